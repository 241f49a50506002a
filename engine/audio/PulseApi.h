#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <string>

// The functions of libpulse that the program calls (the server's probe and our own
// stream), found by name in the library; the installed headers give their types.
// clang-format off
#define PARPBOX_PA_FUNCTIONS(X)                                                             \
  X(pa_mainloop_new) X(pa_mainloop_get_api) X(pa_mainloop_iterate) X(pa_mainloop_free)      \
  X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)    \
  X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)  \
  X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal)                               \
  X(pa_threaded_mainloop_get_api)                                                           \
  X(pa_proplist_new) X(pa_proplist_free) X(pa_proplist_sets)                                \
  X(pa_context_new) X(pa_context_new_with_proplist) X(pa_context_unref)                     \
  X(pa_context_connect) X(pa_context_disconnect) X(pa_context_get_state)                    \
  X(pa_context_errno) X(pa_context_get_server_info)                                         \
  X(pa_context_set_state_callback) X(pa_context_rttime_new) X(pa_rtclock_now) X(pa_strerror)\
  X(pa_stream_new_with_proplist) X(pa_stream_unref) X(pa_stream_connect_playback)           \
  X(pa_stream_disconnect) X(pa_stream_get_state) X(pa_stream_set_state_callback)            \
  X(pa_stream_set_write_callback) X(pa_stream_begin_write) X(pa_stream_write)               \
  X(pa_stream_cork) X(pa_operation_get_state) X(pa_operation_unref)
// clang-format on

struct TPulseApi {
#define PARPBOX_PA_FIELD(name) decltype(&::name) name = nullptr;
  PARPBOX_PA_FUNCTIONS(PARPBOX_PA_FIELD)
#undef PARPBOX_PA_FIELD
};

// libpulse's functions, looked up once at the first call from the library, which is
// then kept loaded (RTLD_NODELETE: SDL's PulseAudio driver unloads the copy it loaded
// itself, and the code of a thread loop must stay). Null when the library or one of
// the functions is missing; why then says which.
const TPulseApi* PulseApi(std::string* why = nullptr);
