/*
 * Names key codes as fixed 16-bit constants.
 */
#pragma once

#include <cstdint>

// Windows-style virtual-key codes for the keys the program tells apart.
namespace vk {
// Key handling compares incoming codes with these values, so changing one changes which physical
// key matches that name.
constexpr uint16_t Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18, Escape = 27,
                   Space = 32, Prior = 33, Next = 34, End = 35, Home = 36, Left = 37, Up = 38,
                   Right = 39, Down = 40, Insert = 45, Delete = 46, Numpad0 = 96, Multiply = 106,
                   Add = 107, Subtract = 109, Decimal = 110, Divide = 111, F1 = 112, Oem1 = 186,
                   OemPlus = 187, OemComma = 188, OemMinus = 189, OemPeriod = 190, Oem2 = 191,
                   Oem3 = 192, Oem4 = 219, Oem5 = 220, Oem6 = 221, Oem7 = 222;
}
