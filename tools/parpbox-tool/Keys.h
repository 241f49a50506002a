#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The clip keys as a user names them.
struct TClipKey {
  uint16_t key;      // virtual-key code
  std::string name;  // as printed on a US keyboard: "0", "A", "keypad 0", "-"
  std::string word;  // for file names: "0", "A", "keypad-0", "minus"
};

// The 53 clip keys, in the order of the noises they fire.
const std::vector<TClipKey>& ClipKeys();

// The table of keys and noises: key, noise number, clip name.
std::string KeyTable();

// The file name a clip is exported under: "F01-key-0.wav", "F54-no-key.wav".
std::string ClipResourceFileName(int clipNumber);
