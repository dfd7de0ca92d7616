#pragma once
// A CD cue sheet read into what the import keeps of it: the album's
// metadata, "track" and "index" labels as property dictionaries, and the
// audio file it names. Pure: it opens nothing, so a sheet naming a device
// or a FIFO is only a URL here.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class CueSheet {
public:
    // Sheets are short text; anything larger is refused before reading.
    static constexpr qint64 maximumLength = qint64(1) << 20;

    static CueSheet parse(const QByteArray& bytes, const QString& folder);

    QVariantMap metadata;
    // Property dictionaries of document labels, in the sheet's order.
    QList<QVariantMap> labels;
    // The last FILE line's audio file, resolved in the folder; empty when none.
    QUrl audioURL;
    // The last track's position in `labels`; -1 without tracks.
    qsizetype currentTrack = -1;

    // Every INDEX line read, in the sheet's order, for the checks the
    // import makes once it knows the audio's length.
    struct Index {
        qint64 line = 0;    // from 1
        qint64 track = 0;   // the TRACK line's number
        qint64 number = 0;  // the INDEX number
        double time = 0;
    };
    QList<Index> indexes;
    // The first index earlier than the one before it; -1 when none.
    qsizetype firstBackwardsIndex() const;

    // Sets a label's end (its length becomes end - location, at least 0).
    static void setEnd(QVariantMap& label, double end);
};
