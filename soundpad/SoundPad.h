#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/MediaPlayer.h"
#include "engine/SoundPlayer.h"

// The clip number a virtual-key code fires, 1 to 53; 0 for a key outside the map.
// Digits follow their key codes (key 0 fires clip 1), letters the alphabet.
int ClipNumberForKey(uint16_t key);

// "F" followed by the number padded to two digits, keeping only the last two
// characters: 1 -> "F01", 54 -> "F54", 100 -> "F00", -5 -> "F-5".
std::string ClipResourceName(int clipNumber);

// Starts the named clip on the one clip voice and returns at once; whether it could
// play is not looked at.
void FireClip(SoundPlayer& sounds, int clipNumber, TClipStart start = TClipStart::Now());

// What the key path needs of the main window.
struct TSoundPadContext {
  bool recording;        // a recording is armed or running
  TMediaPlayer& player;  // its Mode and Position
  SoundPlayer& sounds;   // where clips are fired
  // Writes one record of a clip fired at a track position; raises on failure.
  std::function<void(int32_t position, int clipNumber)> writeRecord;
  // The key's own moment, CLOCK_MONOTONIC nanoseconds.
  int64_t keyMomentNs = 0;
};

// One key-down of the main window: looks the key up, has the sound player place
// its clip a constant latency after the key's moment, records the clip while a
// recording runs and the track plays (at the track position of the frame the clip
// will start on, where the player knows it), then fires it. A failed write raises
// before the clip is fired. The key itself is never changed.
void SoundPadKeyDown(uint16_t key, const TSoundPadContext& context);
