/*
 * Translates between Qt's key and modifier values and the stored pair of 16-bit code and flag
 * mask, turns such a pair into menu text, and tells which pairs the desktop keeps. Both directions
 * of the key mapping search one table of special keys first, then the function-key range, then
 * plain characters. menuText() goes back from the stored pair to Qt and lets QKeySequence write
 * the text. The functions keep no state, so they can be called in any order.
 */
#include "project/shell/KeyEquivalents.h"

#include "platform/ui/MouseEvent.h"  // the modifier table only (header-level)

#include <QKeySequence>

#include <iterator>

namespace KeyEquivalents {

namespace {

struct KeyCode {
    int key;
    char16_t code;
};

// Keys whose code is not their character.
constexpr KeyCode kKeyCodes[] = {
    {Qt::Key_Enter, 3},       {Qt::Key_Tab, 9},         {Qt::Key_Backtab, 25},    {Qt::Key_Return, 13},
    {Qt::Key_Escape, 27},     {Qt::Key_Backspace, 127}, {Qt::Key_Up, 0xF700},     {Qt::Key_Down, 0xF701},
    {Qt::Key_Left, 0xF702},   {Qt::Key_Right, 0xF703},  {Qt::Key_Insert, 0xF727}, {Qt::Key_Delete, 0xF728},
    {Qt::Key_Home, 0xF729},   {Qt::Key_End, 0xF72B},    {Qt::Key_PageUp, 0xF72C}, {Qt::Key_PageDown, 0xF72D},
    {Qt::Key_Print, 0xF72E},  {Qt::Key_ScrollLock, 0xF72F}, {Qt::Key_Pause, 0xF730}, {Qt::Key_SysReq, 0xF731},
    {Qt::Key_Menu, 0xF735},   {Qt::Key_Clear, 0xF739},  {Qt::Key_Help, 0xF746},
};

constexpr quint64 C = CommandFlag, O = OptionFlag, S = ShiftFlag, K = ControlFlag;
constexpr quint64 None = 0;

// A span of codes and the exact masks reserved for it. Only the first `count` masks are valid: the
// rest are zero, which equals None and would reserve the bare key.
struct Reserved {
    char16_t first, last;
    quint64 masks[6];
    int count;
};

// Command with space is reserved whatever else is held (handled apart).
constexpr Reserved kReserved[] = {
    {13, 13, {None}, 1},
    {27, 27, {None, C | O}, 2},
    {9, 9, {S, C, C | S, K, K | S}, 5},
    {0xF704, 0xF706, {K}, 1},
    {0xF707, 0xF707, {K, K | S}, 2},
    {0xF708, 0xF708, {C, K}, 2},
    {0xF709, 0xF709, {K, K | S}, 2},
    {0xF70A, 0xF70A, {K}, 1},
    {0xF70B, 0xF70F, {None}, 1},
    {96, 96, {C, C | S, C | O}, 3},
    {45, 45, {C | O}, 1},
    {43, 43, {C | O}, 1},
    {44, 44, {C | O | K}, 1},
    {46, 46, {C | O | K}, 1},
    {47, 47, {C | O}, 1},
    {51, 52, {C | S, C | K | S}, 2},
    {56, 56, {C | O, C | O | K}, 2},
    {100, 100, {C | O}, 1},
    {113, 113, {C | S, C | O | S}, 2},
};

}  // namespace

QString asciiLower(const QString& text)
{
    QString lowered = text;
    for (QChar& c : lowered)
        c = QChar(asciiLower(c.unicode()));
    return lowered;
}

char16_t codeForQtKey(int key)
{
    for (const KeyCode& k : kKeyCodes)
        if (k.key == key)
            return k.code;
    // The function keys run on without a gap in both numberings, so F5 is 0xF704 + 4 = 0xF708.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return char16_t(F1 + (key - Qt::Key_F1));
    // Qt's character keys are their (upper-case) code points.
    if (key >= 0x20 && key <= 0xFFFF && key != Qt::Key_unknown)
        return asciiLower(char16_t(key));
    return 0;
}

int qtKeyForCode(char16_t code)
{
    // The table must come first: 127 would otherwise pass the character test below and not give
    // Backspace.
    for (const KeyCode& k : kKeyCodes)
        if (k.code == code)
            return k.key;
    if (code >= F1 && code < F1 + 35)
        return Qt::Key_F1 + (code - F1);
    // Stored letters are lower case and Qt's are upper case, so 97 gives 65, Qt::Key_A. Codes from
    // 0xF700 up that neither step above knows give 0.
    if (code >= 0x20 && code < 0xF700)
        return asciiUpper(code);
    return 0;
}

quint64 flagsForQtModifiers(Qt::KeyboardModifiers modifiers)
{
    quint64 flags = 0;
    for (const ModifierKey& key : kModifierKeys)
        if (modifiers & key.qt)
            flags |= key.flag;
    if (modifiers & Qt::KeypadModifier)
        flags |= NumericPadFlag;
    return flags;
}

Qt::KeyboardModifiers qtModifiersForFlags(quint64 flags)
{
    Qt::KeyboardModifiers modifiers;
    for (const ModifierKey& key : kModifierKeys)
        if (flags & key.flag)
            modifiers |= key.qt;
    if (flags & NumericPadFlag)
        modifiers |= Qt::KeypadModifier;
    return modifiers;
}

QString menuText(char16_t code, quint64 modifiers)
{
    const int key = qtKeyForCode(code);
    if (!key)
        return QString();
    // The mask drops the numeric-pad flag, so a keypad key shows the same text as its main-block
    // twin.
    const Qt::KeyboardModifiers qt = qtModifiersForFlags(modifiers & DeviceIndependentMask);
    return QKeySequence(QKeyCombination(qt, Qt::Key(key))).toString(QKeySequence::NativeText);
}

QString displayString(char16_t code, quint64 modifiers)
{
    // One notation wherever a shortcut shows: the menus'.
    return menuText(code, modifiers);
}

// Expects a code as codeForQtKey() gives it: "d" is listed as 100, so an upper-case 68 matches
// nothing.
bool isReserved(char16_t code, quint64 modifiers)
{
    const quint64 mask = modifiers & DeviceIndependentMask;
    if (code == 32)
        return (mask & CommandFlag) != 0;
    for (const Reserved& r : kReserved) {
        if (code < r.first || code > r.last)
            continue;
        for (int i = 0; i < r.count; ++i)
            if (r.masks[i] == mask)
                return true;
        // The spans do not overlap, so no later entry can match this code.
        return false;
    }
    return false;
}

}  // namespace KeyEquivalents
