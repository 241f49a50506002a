#pragma once

#include <QIcon>
#include <QImage>
#include <string>
#include <vector>

// The pictures and button faces built into the program file (the clips are in the
// clip library beside it: engine/audio/ClipLibrary.h).
//
// Paths inside the program file:
//   :/pictures/main.png, :/pictures/credits.png (320 x 240), :/pictures/icon.png (32 x 32)
//   :/faces/<button>_<face>.png (32 x 32) for button close, play, pause, stop, about, rec,
//     open and face up, down, disabled (close, stop and about have no disabled face);
//   :/faces/rec_unlit.png, :/faces/rec_lit.png, the Rec button's two blink faces
// Every picture and face is also drawn for each ratio of PictureRatios() above 1, as
// NAME@RATIOx.png (:/pictures/main@1.5x.png: 480 x 360 device pixels); the faces there
// are FaceDevicePixels(ratio) square (platform/ButtonGeometry.h).
// Those are the pictures' names. What the main window's first paint shows, the main
// picture and every face, is kept in the program file as raw pixels instead
// (NAME.rgb, resources/RawPicture.h), which LoadPicture wraps without a copy or a
// decoder; the credits and the icon are kept as PNG.

// Registers the built-in pictures; call once before the first lookup.
void InitParpboxResources();

// The device pixel ratios the pictures are drawn for, ascending, 1 first.
const std::vector<double>& PictureRatios();
// The drawn ratio that serves a screen of this ratio: the same one when it is drawn,
// otherwise the next above (the largest for a screen above them all), which Qt
// shrinks to fit.
double PictureRatioFor(double screenRatio);

// A picture or face by its path (the 1x name), as a 24-bit image drawn for the ratio
// PictureRatioFor(screenRatio), that ratio set as its device pixel ratio so that it
// keeps its logical size; a null image when absent. Without a ratio: the primary
// screen's. A raw picture's image reads the program file's bytes (read-only: changing
// it changes a copy); a PNG's is decoded.
QImage LoadPicture(const std::string& path, double screenRatio);
QImage LoadPicture(const std::string& path);

// Decodes one of the built-in pictures from its PNG file: 8 bits a sample, not
// interlaced, RGB (as Format_RGB888), RGBA (Format_RGBA8888) or a palette with its
// alpha values (Format_Indexed8). A null image for anything else, which Qt's image
// reader then decodes. The pictures are read this way because Qt's reader first looks
// through every image format plugin installed and sets up libpng, which delays the
// first paint of the window by several milliseconds; decoding here takes far less.
QImage DecodePicture(const QByteArray& file);

// The window icon: the 32 x 32 one and, on a scaled primary screen, its drawing for that
// screen's ratio.
QIcon WindowIcon();
