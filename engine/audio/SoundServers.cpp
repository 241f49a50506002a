#include "engine/audio/SoundServers.h"

#include <dlfcn.h>
#include <pipewire/core.h>
#include <pipewire/keys.h>
#include <pipewire/loop.h>
#include <pipewire/pipewire.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/audio/AudioSink.h"
#include "engine/audio/LibraryTable.h"
#include "engine/audio/PipeWireApi.h"
#include "engine/audio/PulseApi.h"

void* PipeWireLibrary() {
  // Kept loaded once loaded (RTLD_NODELETE), so that no unloading of it by SDL
  // ever takes away code that a thread it started might still run.
  static void* lib = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return lib;
}

const TPipeWireApi* PipeWireApi(std::string* why) {
  static const auto loaded = [] {
    TLoadedTable<TPipeWireApi> table;
    table.lib = PipeWireLibrary();
    // Missing: asked once more, with the same flags, for the loader's words.
    if (table.lib == nullptr) {
      table.Load("libpipewire-0.3.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE, "PipeWire");
    }
#define PARPBOX_PW_FIND(name) table.Find(table.api.name, #name, "libpipewire");
    PARPBOX_PW_FUNCTIONS(PARPBOX_PW_FIND)
#undef PARPBOX_PW_FIND
    return table;
  }();
  return loaded.Get(why);
}

const TPulseApi* PulseApi(std::string* why) {
  static const auto loaded = [] {
    TLoadedTable<TPulseApi> table;
    table.Load("libpulse.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE, "PulseAudio");
#define PARPBOX_PA_FIND(name) table.Find(table.api.name, #name, "libpulse");
    PARPBOX_PA_FUNCTIONS(PARPBOX_PA_FIND)
#undef PARPBOX_PA_FIND
    return table;
  }();
  return loaded.Get(why);
}

namespace {

// Whether anything listens on PipeWire's socket, found the way libpipewire finds it
// (PIPEWIRE_REMOTE, else pipewire-0, in PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR or
// USERPROFILE). A server that was killed leaves its socket file behind; a connect
// to it is refused at once. Unknown (true) where no folder is set or the path is
// too long: the library then finds out for itself.
bool PipeWireSocketListens() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::string name = remote && *remote ? remote : "pipewire-0";
  std::string path = name;
  if (name[0] != '/') {
    const char* dir = nullptr;
    for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
      if (const char* value = std::getenv(var); value && *value) {
        dir = value;
        break;
      }
    }
    if (dir == nullptr) return true;
    path = std::string(dir) + "/" + name;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return true;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int error = errno;
  close(fd);
  // A full backlog (EAGAIN) is a server that is there but busy.
  return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

}  // namespace

TPipeWireServer AskPipeWireServer() {
  TPipeWireServer server;
  if (!PipeWireSocketListens()) {
    server.asked = true;
    return server;
  }
  const TPipeWireApi* pw = PipeWireApi();
  if (pw == nullptr) return server;
  server.asked = true;
  pw->pw_init(nullptr, nullptr);
  pw_loop* loop = pw->pw_loop_new(nullptr);
  pw_context* context = loop ? pw->pw_context_new(loop, nullptr, 0) : nullptr;
  pw_core* core = context ? pw->pw_context_connect(context, nullptr, 0) : nullptr;
  if (core != nullptr) {
    struct TAnswer {
      int seq = -1;
      bool done = false;
      bool failed = false;
      bool hasSink = false;
    } answer;
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_events registryEvents{};
    registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents.global = [](void* user, uint32_t, uint32_t, const char* type, uint32_t,
                               const spa_dict* props) {
      if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
      const char* kind = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
      if (kind != nullptr && std::strcmp(kind, "Audio/Sink") == 0) {
        static_cast<TAnswer*>(user)->hasSink = true;
      }
    };
    pw_core_events coreEvents{};
    coreEvents.version = PW_VERSION_CORE_EVENTS;
    coreEvents.done = [](void* user, uint32_t id, int seq) {
      auto* a = static_cast<TAnswer*>(user);
      if (id == PW_ID_CORE && seq == a->seq) a->done = true;
    };
    coreEvents.error = [](void* user, uint32_t id, int, int, const char*) {
      if (id == PW_ID_CORE) static_cast<TAnswer*>(user)->failed = true;
    };
    spa_hook registryListener{};
    spa_hook coreListener{};
    if (registry != nullptr) {
      pw_registry_add_listener(registry, &registryListener, &registryEvents, &answer);
      pw_core_add_listener(core, &coreListener, &coreEvents, &answer);
      // Every global the server has is announced before the answer to this sync.
      answer.seq = pw_core_sync(core, PW_ID_CORE, 0);
      // At most two seconds for the answer. A server that has answered without a
      // sink is still starting, as a rule: its sink is waited for up to a second
      // more, in place of a try a second later.
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      bool answered = false;
      pw_loop_enter(loop);
      while (!answer.failed && !answer.hasSink && std::chrono::steady_clock::now() < giveUp) {
        pw_loop_iterate(loop, 5);
        if (answer.done && !answered) {
          answered = true;
          giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
      }
      pw_loop_leave(loop);
      spa_hook_remove(&coreListener);
      spa_hook_remove(&registryListener);
      pw->pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    server.answered = answer.done || answer.hasSink;
    server.hasSink = answer.hasSink;
    pw->pw_core_disconnect(core);
  }
  if (context != nullptr) pw->pw_context_destroy(context);
  if (loop != nullptr) pw->pw_loop_destroy(loop);
  pw->pw_deinit();
  return server;
}

TPulseServer AskPulseServer() {
  const TPulseApi* pa = PulseApi();
  if (pa == nullptr) return {};  // SDL will say for itself what is missing
  TPulseServer server;
  server.asked = true;
  pa_mainloop* loop = pa->pa_mainloop_new();
  if (loop == nullptr) return server;
  pa_context* context = pa->pa_context_new(pa->pa_mainloop_get_api(loop), kStreamAppName);
  if (context != nullptr &&
      pa->pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // At most two seconds for the answers, looked at every 5 ms.
    struct TAnswer {
      bool done = false;
      TPulseServer server;
    } answer;
    pa_operation* op = nullptr;
    for (int i = 0; i < 400 && !answer.done; ++i) {
      pa->pa_mainloop_iterate(loop, 0, nullptr);
      const pa_context_state_t state = pa->pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;  // SDL says why
      if (state == PA_CONTEXT_READY && op == nullptr) {
        op = pa->pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* user) {
              auto* a = static_cast<TAnswer*>(user);
              a->server.answered = info != nullptr;
              a->server.hasSink = info != nullptr && info->default_sink_name != nullptr &&
                                  info->default_sink_name[0] != '\0';
              a->server.onPipeWire = info != nullptr && info->server_name != nullptr &&
                                     std::strstr(info->server_name, "PipeWire") != nullptr;
              a->done = true;
            },
            &answer);
        if (op == nullptr) break;
      }
      if (!answer.done) usleep(5000);
    }
    if (op != nullptr) pa->pa_operation_unref(op);
    if (answer.done) {
      server = answer.server;
      server.asked = true;
    }
    pa->pa_context_disconnect(context);
  }
  if (context != nullptr) pa->pa_context_unref(context);
  pa->pa_mainloop_free(loop);
  return server;
}
