#pragma once

// The backing track, looked for in the program's folder (the demo track made
// here is installed under this name).
inline constexpr const char* TrackFileName = "Orvin Quillet - Gridrunner.mp3";
