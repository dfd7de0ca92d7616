#pragma once
// DDP 2.00 image folders: the identification record (DDPID), the stream map
// (DDPMS), the PQ subcode description (PQ_DESCR), optional CD-TEXT
// (CDTEXT.BIN), the audio (image.dat, 44.1 kHz 16-bit stereo little-endian)
// and optional MD5 checksum files. CD tracks and indexes are labels, disc
// data is metadata. A write builds the image in a hidden folder that the
// writer head moves into place or deletes.

#include "project/files/QBLAudioFileContent.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <optional>

QBL_DECLARE_ERROR(QBLAudioFileDDPContentError);

class QBLAudioFileDDPContent : public QBLAudioFileContent {
public:
    QBL_CLASS(QBLAudioFileDDPContent)

    // Error codes beyond the format's six.
    enum : int {
        NoTrackError = 7,            // a write without any "track" label
        TrackCountError = 8,         // more than 99 tracks or index numbers above 99
        DiscTooLongError = 9,        // the lead-out lies at 100 minutes or later
        AudioFormatError = 10,       // input that is not 44.1 kHz stereo
        CDTextSizeError = 11,        // more CD-TEXT packs than a block (or a file) holds
    };

    static constexpr uint64_t sectorBytes = 2352;
    static constexpr uint64_t sectorFrames = 588;
    // Most of each record a valid image can hold; larger files are refused.
    static constexpr uint64_t maximumMapEntries = 256;
    static constexpr uint64_t maximumPQEntries = 10240;
    static constexpr uint64_t maximumCDTextPacks = 256;
    static constexpr uint64_t maximumCDTextFilePacks = 8 * 256;

    QBLAudioFileDDPContent();

    static QString format() { return QStringLiteral("DDP"); }
    // An existing folder holding an entry named "ddpid" or "ddpms" (any case,
    // any extension).
    static bool supportsURL(const QUrl& url);

    double pregapLength() const { return m_pregapLength; }
    uint64_t pregapFrames() const { return m_pregapFrames; }
    uint64_t cdFrames() const { return m_cdFrames; }
    QUrl audioURL() const { return m_audioURL; }
    bool includeCDTEXT() const { return m_includeCDTEXT; }
    void setIncludeCDTEXT(bool include) { m_includeCDTEXT = include; }
    QString md5Method() const { return m_md5Method; }
    void setMd5Method(const QString& method) { m_md5Method = method; }

    bool setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error = nullptr) override;
    QVariant valueForKey(const QString& key) const override;

    // The entry of the image folder whose name equals `name` without regard
    // to case; empty when none. Names read from the map are only ever
    // compared, never joined onto a path.
    QUrl URLForFilename(const QString& name) const;

    bool parse(QBLErrorRef* error = nullptr) override;
    bool getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error = nullptr) override;
    bool beginWrite(QBLErrorRef* error = nullptr) override;
    bool writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error = nullptr) override;
    bool endWrite(QBLErrorRef* error = nullptr) override;

    // One 64-byte PQ entry. trackNumber INT64_MAX is the lead-out ("AA").
    QByteArray pqDescriptionForPosition(double position, const QBLAudioLabelRef& track, int64_t trackNumber,
                                        int64_t indexNumber) const;

    // CD-TEXT: the packs of one type (0-14) over the disc string and one
    // string per track, CRCs included; *sequence advances by their count.
    static QByteArray cdTextPacksForType(int type, const QStringList& titles, uint32_t* sequence);
    // The same over byte strings (binary blocks such as the genre).
    static QByteArray cdTextPacksForStrings(int type, const QList<QByteArray>& strings, uint32_t* sequence);
    // Stores the CCITT-16 CRC of bytes 0-15 in bytes 16-17, most significant first.
    static void addCRCToPack(unsigned char* pack);
    // An ISRC as a disc, a DDP image and a cue sheet hold it: twelve
    // characters, letters upper-cased: the country (two letters), the owner
    // (three letters or digits), the year and the number (seven digits).
    // Empty for anything else.
    static QByteArray isrcCode(const QString& text);
    // False, with error 6 naming the track (its name, else "track <number>",
    // counted from 1), when `isrc` is given and is not an ISRC.
    static bool checkISRC(const QString& isrc, const QString& trackName, qsizetype trackNumber,
                          QBLErrorRef* error = nullptr);
    // The whole CD-TEXT of the metadata and the tracks (in location order),
    // size information last; its pack count in *packs. discInformation adds
    // what a burnt disc carries beyond a DDP image: the disc's
    // "identification", its "genre" with "genreCode", and the closed
    // information of the disc ("private") and of each track ("other").
    static QByteArray cdTextForTracks(const QVariantMap& metadata, const QList<QBLAudioLabelRef>& tracks,
                                      uint64_t* packs = nullptr, bool discInformation = false);
    // Takes CD-TEXT back into metadata and the tracks (in location order).
    static void applyCDText(const QByteArray& packs, QVariantMap& metadata, const QList<QBLAudioLabelRef>& tracks);

private:
    struct Layout;
    // The tracks and indexes of the labels in location order, checked
    // against the two-digit fields; false with the error when they do not fit.
    // Positions count from the image's first sector (at 00:02:00); the
    // lead-out follows the image's last sector once its count is known (0
    // or more), else the last track's end.
    bool layout(Layout* layout, QBLErrorRef* error, int64_t imageSectors = -1) const;
    QByteArray ddpIdentifier() const;
    QByteArray pqDescription(const Layout& layout) const;
    void takePQEntries(const QByteArray& pq);
    bool finishWrite(QBLErrorRef* error);

    double m_pregapLength = 0;
    uint64_t m_pregapFrames = 0;
    uint64_t m_cdFrames = 0;
    QUrl m_audioURL;
    uint64_t m_audioDataPosition = 0;
    uint64_t m_audioDataLength = 0;
    bool m_includeCDTEXT = false;
    QString m_md5Method;
};
