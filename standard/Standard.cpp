/*
 * Padding is built from repetition and truncation: ZeroPadNumber formats the number with snprintf
 * and hands the digits to PadLeftText, which puts RepeatText copies of the fill in front and trims
 * with TakeRight.
 */
#include "standard/Standard.h"

#include <cstdio>

std::string RepeatText(std::string text, int32_t count) {
  std::string result;
  if (count <= 0) return result;
  result.reserve(text.size() * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) result += text;
  return result;
}

std::string TakeRight(std::string text, int32_t count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

std::string PadLeftText(std::string text, int32_t width, std::string fill) {
  // The subtraction is done in 64 bits, so a negative width cannot overflow it.
  const int64_t shortfall = static_cast<int64_t>(width) - static_cast<int64_t>(text.size());
  if (shortfall > 0) text = RepeatText(fill, static_cast<int32_t>(shortfall)) + text;
  // Text that needed no padding is still trimmed, so "100" at width 2 becomes "00".
  return TakeRight(text, width);
}

std::string ZeroPadNumber(int32_t number, int32_t width) {
  // Sixteen bytes hold any int32 in decimal, with its sign and terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", number);
  return PadLeftText(digits, width, "0");
}
