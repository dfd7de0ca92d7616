/*
 * Turns a short key into a playback value, reading the start of the key for the kind of playback
 * and its end for the roll. A branch sets only what differs from the class defaults, so a field it
 * leaves alone keeps its default.
 */
#include "project/document/PlaybackInstructions.h"

#include <QDebug>

PlaybackInstructions PlaybackInstructions::instructionsForKey(const QString& key)
{
    PlaybackInstructions instructions;
    // At most one of the three holds, since "WithPreRoll" does not itself end in "WithRoll". Only
    // the selectionOnly keys read "WithRoll", as both rolls at once.
    const bool preRoll = key.endsWith(QLatin1String("WithPreRoll"));
    const bool postRoll = key.endsWith(QLatin1String("WithPostRoll"));
    const bool roll = key.endsWith(QLatin1String("WithRoll"));

    // First match wins, in this order.
    if (key.startsWith(QLatin1String("startAtSelectionStart"))) {
        instructions.setStartIdentifier(QStringLiteral("selectionStart"));
        instructions.setStartWithPreRoll(preRoll);
    } else if (key.startsWith(QLatin1String("startAtSelectionEnd"))) {
        instructions.setStartIdentifier(QStringLiteral("selectionEnd"));
        instructions.setStartWithPreRoll(preRoll);
    } else if (key.startsWith(QLatin1String("selectionOnly"))) {
        instructions.setStartIdentifier(QStringLiteral("selectionStart"));
        instructions.setStartWithPreRoll(preRoll || roll);
        instructions.setStopAtSelectionEnd(true);
        instructions.setStopWithPostRoll(postRoll || roll);
    } else if (key.startsWith(QLatin1String("toSelectionStart"))) {
        instructions.setStartIdentifier(0.0);
        instructions.setStopAtSelectionStart(true);
        instructions.setStopWithPostRoll(postRoll);
    } else if (key.startsWith(QLatin1String("toSelectionEnd"))) {
        // No start is set, so this plays from the playhead, whereas toSelectionStart plays from 0.
        instructions.setStopAtSelectionEnd(true);
        instructions.setStopWithPostRoll(postRoll);
    } else if (key == QLatin1String("skipSelection")) {
        // Matched whole: "skipSelectionWithPreRoll" would fall through to the warning.
        instructions.setSelectionStartJumpToIdentifier(QStringLiteral("selectionEnd"));
    } else if (key.startsWith(QLatin1String("loopSelection"))) {
        instructions.setStartIdentifier(QStringLiteral("selectionStart"));
        instructions.setStartWithPreRoll(preRoll);
        instructions.setSelectionEndJumpToIdentifier(QStringLiteral("selectionStart"));
    } else if (key == QLatin1String("loopContent")) {
        instructions.setEndContentJumpToIdentifier(QStringLiteral("beginning"));
        // Stopping at the end of content is on by default, so the loop has to switch it off as
        // well as name its target.
        instructions.setStopAtEndContent(false);
    } else if (key == QLatin1String("startAtBeginning")) {
        instructions.setStartIdentifier(0.0);
    } else if (key == QLatin1String("startAtPreviousStart")) {
        instructions.setStartIdentifier(QStringLiteral("previousStart"));
    } else if (!key.isEmpty()) {
        qWarning().noquote() << QStringLiteral("unrecognized playback instruction key: %1. Using defaults.").arg(key);
    }
    return instructions;
}
