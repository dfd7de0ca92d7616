/*
 * Turns a status into readable text in three steps: a lookup in a fixed table, then a reading of
 * its four bytes as characters, then its plain decimal number. The function keeps no state between
 * calls, and every status gets some text.
 */
#include "platform/audiounits/AudioUnitStatus.h"

#include <array>
#include <utility>

QString AudioUnitStatusText(OSStatus status)
{
    // The size is written out, so a new entry needs it raised as well.
    static constexpr std::array<std::pair<OSStatus, const char*>, 19> table{{
        {noErr, "no error"},
        {kAudio_ParamError, "invalid argument"},
        {kAudioUnitErr_InvalidProperty, "the property is not supported"},
        {kAudioUnitErr_InvalidParameter, "the parameter is not supported"},
        {kAudioUnitErr_InvalidElement, "the element does not exist"},
        {kAudioUnitErr_NoConnection, "the unit has no input"},
        {kAudioUnitErr_FailedInitialization, "the unit could not be initialized"},
        {kAudioUnitErr_TooManyFramesToProcess, "more frames than the maximum per slice"},
        {kAudioUnitErr_InvalidFile, "the preset file is damaged"},
        {kAudioUnitErr_FormatNotSupported, "the stream format is not supported"},
        {kAudioUnitErr_Uninitialized, "the unit is not initialized"},
        {kAudioUnitErr_InvalidScope, "the scope is not supported"},
        {kAudioUnitErr_PropertyNotWritable, "the property cannot be set"},
        {kAudioUnitErr_CannotDoInCurrentContext, "not possible now"},
        {kAudioUnitErr_InvalidPropertyValue, "the property value is not valid"},
        {kAudioUnitErr_PropertyNotInUse, "the property is not in use"},
        {kAudioUnitErr_Initialized, "not possible while the unit is initialized"},
        {kAudioUnitErr_InvalidOfflineRender, "the unit cannot render offline"},
        {kAudioComponentErr_InstanceInvalidated, "the unit instance is no longer valid"},
    }};
    for (const auto& [code, text] : table) {
        if (code == status)
            return QString::fromLatin1(text);
    }
    // Unsigned, so that the shifts below bring in no sign bits.
    const uint32_t u = uint32_t(status);
    QString characters;
    // Goes from the highest byte down: 0x61626364 reads as 'abcd'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((u >> shift) & 0xFF);
        // One unprintable byte rejects the whole reading: -10 is 0xFFFFFFF6, whose first byte
        // fails, so the text is "-10".
        if (c < 0x20 || c > 0x7E)
            return QString::number(status);
        characters += QLatin1Char(c);
    }
    return QStringLiteral("'%1'").arg(characters);
}
