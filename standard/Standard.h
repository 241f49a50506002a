#pragma once

#include <cstdint>
#include <string>

// General text routines and the program's own error box.
// Texts are strings of 8-bit characters; counts and widths may be zero or negative.

// The text written count times in a row; empty when count <= 0.
std::string RepeatText(std::string text, int32_t count);

// The last count characters; the whole text when count >= its length; empty when count <= 0.
std::string TakeRight(std::string text, int32_t count);

// Puts the whole fill in front once for each character the text lacks of the width,
// then keeps the last width characters.
std::string PadLeftText(std::string text, int32_t width, std::string fill);

// The number in decimal ("%d"), padded in front with "0" and cut to its last width characters.
std::string ZeroPadNumber(int32_t number, int32_t width);

// The warning beep, then a modal box captioned "Error" with the error icon, the
// message and one OK button. With abort set, then abandons the calling handler
// through the silent abort, which the top-level guard drops without a message.
void ShowErrorBox(const std::string& message, bool abort);
