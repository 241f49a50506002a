/*
 * Turns a Qt key event into a virtual-key code that names the physical key. The one-event overload
 * picks the scan-code kind from the platform name and hands off to the four-argument overload.
 * That overload tries three sources in turn: keypad keys, then the X11 key code table for the main
 * keyboard's printable keys, then the Qt key folded to the unshifted US key. A source that returns
 * 0 passes the key on to the next one.
 */
#include "platform/KeyEvents.h"

#include <QGuiApplication>

namespace {

// X11 key codes (evdev + 8) of the printable keys of the main keyboard, by their
// place on a US keyboard.
uint16_t FromX11KeyCode(quint32 code) {
  static constexpr char kRow1[] = "1234567890";  // 10..19
  static constexpr char kRow2[] = "QWERTYUIOP";  // 24..33
  static constexpr char kRow3[] = "ASDFGHJKL";   // 38..46
  static constexpr char kRow4[] = "ZXCVBNM";     // 52..58
  // Each row string has one character per code in its range, so code 24 gives kRow2[0], which is
  // 'Q', whatever the layout types.
  if (code >= 10 && code <= 19) return static_cast<uint16_t>(kRow1[code - 10]);
  if (code >= 24 && code <= 33) return static_cast<uint16_t>(kRow2[code - 24]);
  if (code >= 38 && code <= 46) return static_cast<uint16_t>(kRow3[code - 38]);
  if (code >= 52 && code <= 58) return static_cast<uint16_t>(kRow4[code - 52]);
  // These are the punctuation codes lying between and after the rows. Any other code gives 0, so
  // the caller falls back to the Qt key.
  switch (code) {
    case 20:
      return vk::OemMinus;
    case 21:
      return vk::OemPlus;
    case 34:
      return vk::Oem4;
    case 35:
      return vk::Oem6;
    case 47:
      return vk::Oem1;
    case 48:
      return vk::Oem7;
    case 49:
      return vk::Oem3;
    case 51:
      return vk::Oem5;
    case 59:
      return vk::OemComma;
    case 60:
      return vk::OemPeriod;
    case 61:
      return vk::Oem2;
    default:
      return 0;
  }
}

uint16_t FromKeypad(int key) {
  // The digit is added as an offset, so Key_7 gives vk::Numpad0 + 7.
  if (key >= Qt::Key_0 && key <= Qt::Key_9)
    return static_cast<uint16_t>(vk::Numpad0 + key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Asterisk:
      return vk::Multiply;
    case Qt::Key_Plus:
      return vk::Add;
    case Qt::Key_Minus:
      return vk::Subtract;
    case Qt::Key_Period:
    // Both keypad separators give Decimal.
    case Qt::Key_Comma:
      return vk::Decimal;
    case Qt::Key_Slash:
      return vk::Divide;
    default:
      // Returning 0 sends the caller on to FromQtKey, so Home, End and the like keep their plain
      // codes.
      return 0;  // navigation keys with Num Lock off: handled as plain keys
  }
}

// Folds a Qt key back to the key that types it on a US keyboard, shifted or not.
uint16_t FromQtKey(int key) {
  // Qt reports one key value per letter whether shifted or not, so 'a' and 'A' both give 'A'.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint16_t>('A' + key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint16_t>('0' + key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    return static_cast<uint16_t>(vk::F1 + key - Qt::Key_F1);
  switch (key) {
    // Shifted digit symbols fold to the digit under them on a US keyboard, for example Key_At
    // (Shift+2) gives '2'.
    case Qt::Key_ParenRight:
      return '0';
    case Qt::Key_Exclam:
      return '1';
    case Qt::Key_At:
      return '2';
    case Qt::Key_NumberSign:
      return '3';
    case Qt::Key_Dollar:
      return '4';
    case Qt::Key_Percent:
      return '5';
    case Qt::Key_AsciiCircum:
      return '6';
    case Qt::Key_Ampersand:
      return '7';
    case Qt::Key_Asterisk:
      return '8';
    case Qt::Key_ParenLeft:
      return '9';
    // Each key's unshifted and shifted symbols share one code.
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      return vk::OemMinus;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      return vk::OemPlus;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
      return vk::Oem4;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
      return vk::Oem6;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
      return vk::Oem1;
    case Qt::Key_Comma:
    case Qt::Key_Less:
      return vk::OemComma;
    case Qt::Key_Period:
    case Qt::Key_Greater:
      return vk::OemPeriod;
    case Qt::Key_Slash:
    case Qt::Key_Question:
      return vk::Oem2;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
      return vk::Oem5;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
      return vk::Oem7;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
      return vk::Oem3;
    case Qt::Key_Backspace:
      return vk::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return vk::Return;
    case Qt::Key_Shift:
      return vk::Shift;
    case Qt::Key_Control:
      return vk::Control;
    case Qt::Key_Alt:
      return vk::Menu;
    case Qt::Key_Escape:
      return vk::Escape;
    case Qt::Key_Space:
      return vk::Space;
    case Qt::Key_PageUp:
      return vk::Prior;
    case Qt::Key_PageDown:
      return vk::Next;
    case Qt::Key_End:
      return vk::End;
    case Qt::Key_Home:
      return vk::Home;
    case Qt::Key_Left:
      return vk::Left;
    case Qt::Key_Up:
      return vk::Up;
    case Qt::Key_Right:
      return vk::Right;
    case Qt::Key_Down:
      return vk::Down;
    case Qt::Key_Insert:
      return vk::Insert;
    case Qt::Key_Delete:
      return vk::Delete;
    default:
      return 0;
  }
}

}  // namespace

uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode,
                        TScanCodes scanCodes) {
  // The keypad is checked first because its keys carry the KeypadModifier. A keypad key FromKeypad
  // does not map still gets its Qt key code.
  if (modifiers & Qt::KeypadModifier) {
    if (uint16_t code = FromKeypad(qtKey)) return code;
    return FromQtKey(qtKey);
  }
  // A scan code of 0 means the event reported none. Keys outside the table, such as F-keys or
  // arrows, also fall through to the Qt key.
  if (scanCodes == TScanCodes::X11 && nativeScanCode != 0) {
    if (uint16_t code = FromX11KeyCode(nativeScanCode)) return code;
  }
  return FromQtKey(qtKey);
}

uint16_t VirtualKeyCode(const QKeyEvent& e) {
  const QString platform = QGuiApplication::platformName();
  // Both xcb and wayland report X11 key codes (evdev + 8). Every other platform relies on the Qt
  // key alone.
  const TScanCodes codes =
      (platform == QLatin1String("xcb") || platform == QLatin1String("wayland")) ? TScanCodes::X11
                                                                                 : TScanCodes::None;
  return VirtualKeyCode(e.key(), e.modifiers(), e.nativeScanCode(), codes);
}
