#pragma once

#include <QKeyEvent>
#include <cstdint>

// Windows-style virtual-key codes for the keys the program tells apart.
namespace vk {
constexpr uint16_t Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18, Escape = 27,
                   Space = 32, Prior = 33, Next = 34, End = 35, Home = 36, Left = 37, Up = 38,
                   Right = 39, Down = 40, Insert = 45, Delete = 46, Numpad0 = 96, Multiply = 106,
                   Add = 107, Subtract = 109, Decimal = 110, Divide = 111, F1 = 112, Oem1 = 186,
                   OemPlus = 187, OemComma = 188, OemMinus = 189, OemPeriod = 190, Oem2 = 191,
                   Oem3 = 192, Oem4 = 219, Oem5 = 220, Oem6 = 221, Oem7 = 222;
}

// Where a key event's native scan code names the physical key.
enum class TScanCodes { None, X11 };

// The virtual-key code of a key event, from the physical key: Shift, Caps Lock and
// the keyboard layout do not change it. Keypad digits are the keypad's codes only
// with Num Lock on (with it off they arrive as navigation keys). 0 for a key that
// has no code here.
uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode,
                        TScanCodes scanCodes);

// The same for a Qt event, with the scan codes of the running platform (xcb and
// wayland give X11 key codes).
uint16_t VirtualKeyCode(const QKeyEvent& e);
