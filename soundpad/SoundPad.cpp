/*
 * Turns a pressed key into a clip number, names that clip's resource and fires it on the sound
 * player; SoundPadKeyDown plans the start once, so any record it writes and the clip itself share
 * that one planned start.
 */
#include "soundpad/SoundPad.h"

#include "platform/VirtualKeys.h"
#include "standard/Standard.h"

int ClipNumberForKey(uint16_t key) {
  // Digits and letters map by key code: '0' (48) gives 1 and '9' gives 10, 'A' (65) gives 11 and
  // 'Z' gives 36.
  if (key >= '0' && key <= '9') return key - 47;
  if (key >= 'A' && key <= 'Z') return key - 54;
  if (key >= vk::Numpad0 && key <= vk::Numpad0 + 9) return key - 59;
  switch (key) {
    case vk::OemMinus:
      return 47;
    case vk::OemPlus:
      return 48;
    case vk::Oem4:
      return 49;
    case vk::Oem6:
      return 50;
    case vk::Oem1:
      return 51;
    case vk::OemComma:
      return 52;
    case vk::OemPeriod:
      return 53;
    default:
      return 0;
  }
}

std::string ClipResourceName(int clipNumber) {
  return "F" + ZeroPadNumber(clipNumber, 2);
}

void FireClip(SoundPlayer& sounds, int clipNumber, TClipStart start) {
  sounds.PlayResource(ClipResourceName(clipNumber), start);
}

void SoundPadKeyDown(uint16_t key, const TSoundPadContext& context) {
  const int clip = ClipNumberForKey(key);
  if (clip == 0) return;
  const TLiveStart start = context.sounds.PlanLiveStart(context.keyMomentNs);
  if (context.recording && context.player.Mode() == TMPModes::mpPlaying && context.writeRecord) {
    // A negative trackMs falls back to the player's current position.
    context.writeRecord(start.trackMs >= 0 ? start.trackMs : context.player.Position(), clip);
  }
  FireClip(context.sounds, clip, start.start);
}
