#pragma once

#include <algorithm>
#include <cmath>

// A bitmap button is 34 x 34 logical pixels: a one-pixel outline around a 32 x 32 face.
// On a screen of device pixel ratio r those sizes are seldom whole device pixels (34 x 1.5
// is 51, of which no even outline leaves 48), so the button is drawn in whole device
// pixels instead: the outline as wide on all four sides, and the face (drawn for that
// size by the picture generator) filling exactly what the outline leaves.

// The outline's width in device pixels: one logical pixel, rounded, at least 1.
inline int OutlineDevicePixels(double ratio) {
  return std::max(1, static_cast<int>(std::floor(ratio + 0.5)));
}

// The whole device pixels that a 34-pixel button covers at this ratio.
inline int ButtonDevicePixels(double ratio) {
  return static_cast<int>(std::floor(34 * ratio + 1e-6));
}

// The face's width and height in device pixels.
inline int FaceDevicePixels(double ratio) {
  return ButtonDevicePixels(ratio) - 2 * OutlineDevicePixels(ratio);
}
