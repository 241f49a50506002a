#pragma once

// libpipewire, loaded at the first call the way SDL loads it, and never unloaded
// (RTLD_NODELETE): SDL's PipeWire driver unloads the library it loaded itself, and
// a thread it started might still run code of it. Null when the library is missing.
void* PipeWireLibrary();

// What a PipeWire server says of itself, asked through libpipewire: whether one
// answered, and whether it has an audio sink.
//
// SDL 2.26's PipeWire driver and our own PipeWire output are tried only where a
// server answers with a sink. Without a server SDL's driver would load libpipewire,
// start a context, fail to connect, tear it all down and unload the library again,
// on every try (once a second through an outage); with a server that is still
// starting (no session manager, no sink yet) an open would wait for a stream that
// nothing links. This probe finds out the same without either, within three
// seconds at most, so that an output only meets a server that is up.
struct TPipeWireServer {
  bool asked = false;  // false: the library is missing; the output says what it finds
  bool answered = false;
  bool hasSink = false;
};

TPipeWireServer AskPipeWireServer();

// What a PulseAudio server says of itself, asked through libpulse (loaded the way
// SDL loads it): whether one answered, whether it has a default sink, and whether
// it is PipeWire's pipewire-pulse.
//
// SDL 2.26's PulseAudio driver reads the server's default sink name without
// checking it, and a server with no sink at all (its only sink unloaded, a server
// still starting up) has none: SDL then crashes. So that driver is tried only when
// there is one.
struct TPulseServer {
  bool asked = false;  // false: the library is missing
  bool answered = false;
  bool hasSink = false;
  bool onPipeWire = false;
};

TPulseServer AskPulseServer();
