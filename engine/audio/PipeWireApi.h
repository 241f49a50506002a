#pragma once

#include <pipewire/pipewire.h>
#include <pipewire/thread-loop.h>

#include <string>

// The functions of libpipewire that the program calls (the server's probe and our own
// stream), found by name in the library; the installed headers give their types.
// clang-format off
#define PARPBOX_PW_FUNCTIONS(X)                                                          \
  X(pw_init) X(pw_deinit) X(pw_properties_new)                                           \
  X(pw_loop_new) X(pw_loop_destroy) X(pw_proxy_destroy)                                  \
  X(pw_thread_loop_new) X(pw_thread_loop_destroy) X(pw_thread_loop_start)                \
  X(pw_thread_loop_stop) X(pw_thread_loop_lock) X(pw_thread_loop_unlock)                 \
  X(pw_thread_loop_signal) X(pw_thread_loop_get_time) X(pw_thread_loop_timed_wait_full)  \
  X(pw_thread_loop_get_loop)                                                             \
  X(pw_context_new) X(pw_context_destroy) X(pw_context_connect) X(pw_core_disconnect)    \
  X(pw_stream_new) X(pw_stream_destroy) X(pw_stream_add_listener) X(pw_stream_connect)   \
  X(pw_stream_dequeue_buffer) X(pw_stream_queue_buffer) X(pw_stream_get_time_n)          \
  X(pw_stream_set_active)
// clang-format on

struct TPipeWireApi {
#define PARPBOX_PW_FIELD(name) decltype(&::name) name = nullptr;
  PARPBOX_PW_FUNCTIONS(PARPBOX_PW_FIELD)
#undef PARPBOX_PW_FIELD
};

// libpipewire's functions, looked up once at the first call from the library
// (PipeWireLibrary, never unloaded). Null when the library or one of the functions is
// missing; why then says which.
const TPipeWireApi* PipeWireApi(std::string* why = nullptr);
