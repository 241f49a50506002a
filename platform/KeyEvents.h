#pragma once

#include <QKeyEvent>
#include <cstdint>

#include "platform/VirtualKeys.h"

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
