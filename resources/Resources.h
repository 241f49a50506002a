#pragma once

#include <QImage>
#include <string>

// The pictures, button faces and clips built into the program file.
//
// Paths inside the program file:
//   :/pictures/main.png, :/pictures/credits.png (320 x 240), :/pictures/icon.png (32 x 32)
//   :/faces/<button>_<face>.png (32 x 32) for button close, play, pause, stop, about, rec,
//     open and face up, down, disabled (close, stop and about have no disabled face);
//   :/faces/rec_unlit.png, :/faces/rec_lit.png, the Rec button's two blink faces
//   :/clips/F01.wav .. :/clips/F54.wav, and :/clips/default.wav, the sound for a
//     name the bank lacks

// Registers the built-in resources; call once before the first lookup.
void InitParpboxResources();

// A picture or face by its path, as a 24-bit image; a null image when absent.
QImage LoadPicture(const std::string& path);
