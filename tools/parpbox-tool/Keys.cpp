/*
 * Builds the 53 clip keys once (ten digits, 26 letters, ten keypad digits and seven punctuation
 * keys) and derives from them the printed key table and the exported clip file names, asking
 * ClipNumberForKey which clip each key fires.
 */
#include "tools/parpbox-tool/Keys.h"

#include <cstdio>

#include "platform/VirtualKeys.h"
#include "soundpad/SoundPad.h"

const std::vector<TClipKey>& ClipKeys() {
  // Filled once on first call, and the static keeps the returned reference valid for the program's
  // life.
  static const std::vector<TClipKey> keys = [] {
    std::vector<TClipKey> all;
    for (char c = '0'; c <= '9'; ++c) all.push_back({uint16_t(c), {c}, {c}});
    for (char c = 'A'; c <= 'Z'; ++c) all.push_back({uint16_t(c), {c}, {c}});
    for (int i = 0; i <= 9; ++i) {
      all.push_back({uint16_t(vk::Numpad0 + i), "keypad " + std::to_string(i),
                     "keypad-" + std::to_string(i)});
    }
    all.push_back({vk::OemMinus, "-", "minus"});
    all.push_back({vk::OemPlus, "=", "equals"});
    all.push_back({vk::Oem4, "[", "bracketleft"});
    all.push_back({vk::Oem6, "]", "bracketright"});
    all.push_back({vk::Oem1, ";", "semicolon"});
    all.push_back({vk::OemComma, ",", "comma"});
    all.push_back({vk::OemPeriod, ".", "period"});
    return all;
  }();
  return keys;
}

std::string KeyTable() {
  std::string out = "Key        Noise  Clip\n";
  char line[64];
  for (const TClipKey& k : ClipKeys()) {
    const int clip = ClipNumberForKey(k.key);
    // Pads the key name to 10 columns, the noise to 5; snprintf cuts any row longer than 63
    // characters.
    std::snprintf(line, sizeof line, "%-10s %5d  %s\n", k.name.c_str(), clip,
                  ClipResourceName(clip).c_str());
    out += line;
  }
  out += "(no key)      54  " + ClipResourceName(54) + "\n";
  return out;
}

std::string ClipResourceFileName(int clipNumber) {
  // The first key that fires the clip names the file; a clip no key fires gets "-no-key".
  for (const TClipKey& k : ClipKeys()) {
    if (ClipNumberForKey(k.key) == clipNumber)
      return ClipResourceName(clipNumber) + "-key-" + k.word + ".wav";
  }
  return ClipResourceName(clipNumber) + "-no-key.wav";
}
