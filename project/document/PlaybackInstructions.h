#pragma once
// How one start of playback begins and ends: where to start, whether to
// pre-roll, where to stop or jump (with or without post-roll) and where the
// playhead goes after the stop. A plain value; the transport reads every
// field. Menu items and the document carry short keys that
// instructionsForKey() turns into instructions.

#include <QString>
#include <QVariant>

class PlaybackInstructions {
public:
    // Plays from the playhead and stops at the end of content.
    static PlaybackInstructions instructions() { return {}; }
    // The instructions a key names (a row's text, optionally followed by
    // "WithPreRoll", "WithPostRoll" or "WithRoll"). A key that names nothing
    // gives the defaults with one log line; a null or empty key silently.
    static PlaybackInstructions instructionsForKey(const QString& key);

    // A number (seconds), one of "beginning", "selectionStart",
    // "selectionEnd", "previousStart" (another string means the playhead),
    // or none (invalid): the playhead, or 0 when it stands at the end.
    QVariant startIdentifier() const { return m_startIdentifier; }
    void setStartIdentifier(const QVariant& identifier) { m_startIdentifier = identifier; }
    bool startWithPreRoll() const { return m_startWithPreRoll; }
    void setStartWithPreRoll(bool preRoll) { m_startWithPreRoll = preRoll; }
    // Any non-null value turns the jump on; the target is always the other
    // end of the selection.
    QString selectionStartJumpToIdentifier() const { return m_selectionStartJumpToIdentifier; }
    void setSelectionStartJumpToIdentifier(const QString& identifier) { m_selectionStartJumpToIdentifier = identifier; }
    bool stopAtSelectionStart() const { return m_stopAtSelectionStart; }
    void setStopAtSelectionStart(bool stop) { m_stopAtSelectionStart = stop; }
    QString selectionEndJumpToIdentifier() const { return m_selectionEndJumpToIdentifier; }
    void setSelectionEndJumpToIdentifier(const QString& identifier) { m_selectionEndJumpToIdentifier = identifier; }
    bool stopAtSelectionEnd() const { return m_stopAtSelectionEnd; }
    void setStopAtSelectionEnd(bool stop) { m_stopAtSelectionEnd = stop; }
    bool stopAtStopLocation() const { return m_stopAtStopLocation; }
    void setStopAtStopLocation(bool stop) { m_stopAtStopLocation = stop; }
    double stopLocation() const { return m_stopLocation; }
    void setStopLocation(double seconds) { m_stopLocation = seconds; }
    float midiVarispeedCents() const { return m_midiVarispeedCents; }
    void setMidiVarispeedCents(float cents) { m_midiVarispeedCents = cents; }
    // "beginning" jumps from the end of content to 0.
    QString endContentJumpToIdentifier() const { return m_endContentJumpToIdentifier; }
    void setEndContentJumpToIdentifier(const QString& identifier) { m_endContentJumpToIdentifier = identifier; }
    bool stopAtEndContent() const { return m_stopAtEndContent; }
    void setStopAtEndContent(bool stop) { m_stopAtEndContent = stop; }
    bool stopWithPostRoll() const { return m_stopWithPostRoll; }
    void setStopWithPostRoll(bool postRoll) { m_stopWithPostRoll = postRoll; }
    // "beginning", "selectionStart", "selectionEnd", "previousStart"; anything
    // else leaves the playhead where playback stopped.
    QString onStopJumpToIdentifier() const { return m_onStopJumpToIdentifier; }
    void setOnStopJumpToIdentifier(const QString& identifier) { m_onStopJumpToIdentifier = identifier; }

    friend bool operator==(const PlaybackInstructions&, const PlaybackInstructions&) = default;

private:
    QVariant m_startIdentifier;
    bool m_startWithPreRoll = false;
    QString m_selectionStartJumpToIdentifier;
    bool m_stopAtSelectionStart = false;
    QString m_selectionEndJumpToIdentifier;
    bool m_stopAtSelectionEnd = false;
    bool m_stopAtStopLocation = false;
    double m_stopLocation = 0;
    float m_midiVarispeedCents = 0;
    QString m_endContentJumpToIdentifier;
    bool m_stopAtEndContent = true;
    bool m_stopWithPostRoll = false;
    QString m_onStopJumpToIdentifier;
};
