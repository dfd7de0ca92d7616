#pragma once
// A note played by a voice: pitch in MIDI numbering (69 = A 440 Hz,
// fractions allowed) and level in dB. Performers take sets of notes from any
// thread (MIDI input, the interface) while their voice renders.

#include <QList>

class QBLMusicalNote {
public:
    QBLMusicalNote() = default;
    QBLMusicalNote(float semitone, float level) : m_semitone(semitone), m_level(level) {}

    float semitone() const { return m_semitone; }
    void setSemitone(float semitone) { m_semitone = semitone; }
    float level() const { return m_level; }
    void setLevel(float level) { m_level = level; }

    // 440 x 2^((semitone - 69) / 12) Hz, in double, stored as float.
    static float frequencyForSemitone(double semitone);

private:
    float m_semitone = 0;
    float m_level = 0;
};

using QBLMusicalNoteSet = QList<QBLMusicalNote>;

// A voice that plays one note of each set it is given (the first). The calls
// may come from any thread; they only store values the render thread reads.
class QBLMusicalNotePerformer {
public:
    virtual ~QBLMusicalNotePerformer() = default;
    virtual void notesBegan(const QBLMusicalNoteSet& notes) = 0;
    virtual void notesChanged(const QBLMusicalNoteSet& notes) = 0;
    virtual void notesEnded(const QBLMusicalNoteSet& notes) = 0;
};
