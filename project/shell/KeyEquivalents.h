#pragma once
// Key equivalents as stored: a 16-bit character code (letters in lower case,
// function keys in the 0xF700 private-use range) and a modifier mask of the
// flag bits below. One table maps Qt's keys to these codes, and back for the
// text a menu shows.

#include <QString>

namespace KeyEquivalents {

inline constexpr quint64 CapsLockFlag = 0x10000;
inline constexpr quint64 ShiftFlag = 0x20000;
inline constexpr quint64 ControlFlag = 0x40000;
inline constexpr quint64 OptionFlag = 0x80000;
inline constexpr quint64 CommandFlag = 0x100000;
inline constexpr quint64 NumericPadFlag = 0x200000;
// The four flags a key equivalent keeps.
inline constexpr quint64 DeviceIndependentMask = 0x1E0000;

inline constexpr char16_t UpArrow = 0xF700;
inline constexpr char16_t DownArrow = 0xF701;
inline constexpr char16_t LeftArrow = 0xF702;
inline constexpr char16_t RightArrow = 0xF703;
inline constexpr char16_t F1 = 0xF704;

// Case changes of key characters: ASCII letters only, every other unit as it
// is (C's tolower on a UTF-16 unit above 0xFF is undefined).
constexpr char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
constexpr char16_t asciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
QString asciiLower(const QString& text);

// The code of a Qt key (QKeyEvent::key()); 0 for keys that give no
// character (modifier keys alone, dead keys, unknown keys).
char16_t codeForQtKey(int key);
// The Qt key of a code; 0 when none.
int qtKeyForCode(char16_t code);
// The mask of Qt's modifiers (Command is Ctrl, Option Alt, Control Meta),
// with the numeric-pad flag for keypad keys.
quint64 flagsForQtModifiers(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiersForFlags(quint64 flags);

// The platform's text of the shortcut, as menus show it ("Ctrl+Shift+A");
// empty for code 0.
QString menuText(char16_t code, quint64 modifiers);
// The text of the shortcut panes: the menus' text.
QString displayString(char16_t code, quint64 modifiers);
// Shortcuts the desktop keeps for itself; compared on the four flags.
bool isReserved(char16_t code, quint64 modifiers);

}  // namespace KeyEquivalents
