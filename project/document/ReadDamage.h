#pragma once
// What reading a document had to change to take a damaged value: a time
// past the time line, a length below zero, a sample file that is missing
// or empty. Each note names its item ("layer “Voice”, channel 1, edit 2")
// and says how the value was read, so that the window can tell the user
// once. Notes are kept only while a Collector lives on the thread; other
// readers (pasteboards, copies, scripts) pay one test per note.

#include <QString>
#include <QStringList>

#include <vector>

class ReadDamage {
public:
    class Collector {
    public:
        Collector();
        ~Collector();
        Collector(const Collector&) = delete;
        Collector& operator=(const Collector&) = delete;
        const QStringList& notes() const { return m_notes; }

    private:
        friend class ReadDamage;
        struct Item {
            const char* key;
            qsizetype number;
            QString name;
        };
        QStringList m_notes;
        std::vector<Item> m_items;
        Collector* m_outer;
    };

    // Names the item being read while it lives, inside the items around it.
    // `key` is a text with "%ld" for the 1-based number, or "%@" for the
    // name when there is one.
    class Item {
    public:
        Item(const char* key, qsizetype index, const QString& name = QString());
        ~Item();
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;

    private:
        bool m_pushed = false;
    };

    static bool collecting();
    // `what` says what was wrong and how it was read.
    static void note(const QString& what);

    // A time as the notes show it: seconds, or what a non-number is.
    static QString seconds(double value);
    // Notes for a time value read from `key` ("location", "length"):
    // `read` is what the model took.
    static void noteTime(const char* key, double saved, double read);
    // A signed time (an offset, a spacing) from `key` held to the time line
    // either side of 0; one that is not finite reads as `fallback`. Noted
    // unless the saved value was taken as it is.
    static double signedTime(const char* key, double saved, double fallback);

    // The notes of a document's last read, kept for the first window that
    // shows it, which takes them so that they are told once. Main thread.
    static void keep(const void* document, const QStringList& notes);
    static QStringList take(const void* document);

    // The asset detail saying why the audio a document holds for an asset
    // could not be read (its sample file missing or empty); set at each
    // read and never saved.
    static const QString assetFailureKey;
};
