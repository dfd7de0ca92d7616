/*
 * Reads and writes a disc image: a folder of fixed-width ASCII records beside one file of 16-bit
 * stereo samples. Reading follows the map, which names the other files: parse checks their
 * lengths, turns PQ entries into labels, lets CD-TEXT replace names and codes, and opens the audio
 * behind its pregap. Writing checks codes, format and layout before it creates the folder, then
 * streams the samples; endWrite pads them to whole sectors and makes the records from labels and
 * metadata. Those must be complete before beginWrite and stay unchanged until endWrite.
 */
#include "project/files/QBLAudioFileDDPContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/files/QBLCRC.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioFileDDPContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileDDPContent>());

namespace {

constexpr double rate = 44100;
// The identifier file is a single record of this size and the map is a row of them, so parse tests
// both against the same width.
constexpr int mapEntryBytes = 128;
constexpr int pqEntryBytes = 64;
constexpr int packBytes = 18;
// Stands for the lead-out in the track column, where it is written as AA. No real track can
// collide with it, because layout stops at 99.
constexpr int64_t leadOut = INT64_MAX;

QString ddpAction(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QString ddpActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// One description serves both reading and writing, and parse counts on its 4 bytes per frame, two
// channels of 16 bits. Without the big-endian flag the samples are little-endian.
QBLAudioStreamDescription storedFormat()
{
    QBLAudioStreamDescription d;
    d.setSampleRate(rate);
    d.setFormat(kAudioFormatLinearPCM);
    d.setFlags(kAudioFormatFlagIsSignedInteger);
    d.setNumberOfChannels(2);
    d.setBitDepth(16);
    return d;
}

// Record fields are ASCII: accents are stripped and other characters
// dropped, so a cut never splits a character and the reader takes the
// field back as it was written.
QByteArray ascii(const QString& value)
{
    QByteArray bytes = QBLExtension::lossyASCIICString(value);
    // The closing zero of the C string is cut off; otherwise it would be copied into a field that
    // is padded with spaces.
    bytes.chop(1);
    return bytes;
}

// `value` left-aligned in the field, cut to its width, spaces after.
void putField(QByteArray& record, int offset, int width, const QByteArray& value)
{
    // The record must already have its full size and be filled with spaces: the copy neither grows
    // it nor writes the padding, and offset + width has to lie inside it.
    const qsizetype n = std::min<qsizetype>(width, value.size());
    std::copy_n(value.constData(), n, record.data() + offset);
}

// A value of 100 or more would be three digits wide and lose its last digit in the field, so
// layout keeps tracks, indexes and minutes below 100.
QByteArray twoDigits(int64_t value)
{
    return QByteArray::number(value).rightJustified(2, '0');
}

// Both ends lose every character outside '!' to '~'.
QByteArray trimmed(const QByteArray& bytes)
{
    // Spaces between printable characters survive: a field with blanks around "AB C" gives "AB C".
    // A field of nothing but blanks or zero bytes gives an empty array.
    qsizetype from = 0, to = bytes.size();
    auto printable = [](char c) { return c >= '!' && c <= '~'; };
    while (from < to && !printable(bytes[from]))
        ++from;
    while (to > from && !printable(bytes[to - 1]))
        --to;
    return bytes.mid(from, to - from);
}

// A blank or malformed number reads as 0, which parse treats as a length that was not stated. A
// minus sign is accepted, so the caller has to deal with negative values.
int64_t integerField(const QByteArray& record, int offset, int width)
{
    bool ok = false;
    const int64_t value = trimmed(record.mid(offset, width)).toLongLong(&ok);
    return ok ? value : 0;
}

QString textField(const QByteArray& record, int offset, int width)
{
    return QString::fromLatin1(trimmed(record.mid(offset, width)));
}

bool isASCII(const QByteArray& bytes)
{
    // A plain char may be signed; the cast makes bytes from 0x80 up compare as large values
    // instead of negative ones.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
}

QString string(const QVariant& value)
{
    return value.isValid() ? value.toString() : QString();
}

// The whole file when it is a regular file of at most `limit` bytes; *tooLarge
// when it holds more.
std::optional<QByteArray> readRecordFile(const QUrl& url, uint64_t limit, bool* tooLarge)
{
    *tooLarge = false;
    auto reader = url.isEmpty() ? nullptr : QBLFileReader::withURL(url);
    if (!reader)
        return std::nullopt;
    // The length is compared before anything is loaded, so an oversized file is never read into
    // memory. An empty file gives an empty array, while an empty URL or a failed read gives
    // nullopt with *tooLarge left false, which lets callers report the two cases differently.
    if (reader->length() > limit) {
        *tooLarge = true;
        return std::nullopt;
    }
    QByteArray bytes;
    if (reader->length() && !reader->getData(&bytes, reader->length()))
        return std::nullopt;
    return bytes;
}

bool fileFailure(QBLErrorRef* error, int code, const char* key, const QString& path)
{
    return QBLFail<QBLFileError>(error, code, cocoaFormat(ddpAction(key), QFileInfo(path).fileName()));
}

// Readers of the image never see a half-written record or checksum file: the
// bytes go to a hidden file beside it that is then renamed.
bool writeFileAtomically(const QString& folder, const QString& name, const QByteArray& bytes, QBLErrorRef* error)
{
    // The hidden file lies in the same folder because rename() only works within one file system.
    // O_EXCL makes the open fail if the name already exists.
    const QString path = QDir(folder).filePath(name);
    const QByteArray temporary =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fileFailure(error, errno, "QBLFile_action_writing", path);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    int failure = 0;
    // write() may take fewer bytes than it was offered, so the loop moves on by what it took. An
    // interrupted call is repeated, and a call that takes nothing counts as EIO, as the loop might
    // otherwise never end.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
    }
    // close() can still report a write error, so it is checked before the rename puts the file in
    // place. The first failure is the one that is kept.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failure = errno;
    // The code was saved in failure because unlink() may change errno. After a failure the hidden
    // file is removed and a file already at the final name is left as it was.
    if (failure) {
        ::unlink(temporary.constData());
        return fileFailure(error, failure, "QBLFile_action_writing", path);
    }
    return true;
}

// Streams the file through the hash: an image of 80 minutes is about 850 MB.
bool md5OfFile(const QString& path, QByteArray* digest, QBLErrorRef* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fileFailure(error, errno, "QBLFile_action_reading", path);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::vector<char> buffer(size_t(1) << 20);
    int failure = 0;
    // A result of 0 is the end of the file and a negative one an error. Both leave through the
    // same break, so the descriptor is closed before either outcome is reported.
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = errno;
        if (n <= 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    ::close(fd);
    if (failure)
        return fileFailure(error, failure, "QBLFile_action_reading", path);
    *digest = hash.result();
    return true;
}

QByteArray checksumLine(const QByteArray& digest, const char* name)
{
    // The hex digest, two spaces and the file name form the line that md5sum prints and can check.
    return digest.toHex() + "  " + name + "\n";
}

// Ties a CD-TEXT block type to the metadata key of the disc and the label key of a track, for
// writing and reading alike. repeatsAsTab lets the writer replace a track's value with a tab when
// it equals the one before.
struct CDTextType {
    int type;
    const char* discKey;
    const char* trackKey;
    bool repeatsAsTab;
};

// The writer emits blocks in this order, and cdTextForTracks puts types 6, 7 and 13 just before
// the row of type 14, so that row has to stay last. On reading, a type without a row here is
// skipped.
constexpr CDTextType cdTextTypes[] = {
    {0, "title", "name", false},          {1, "performers", "performer", true}, {2, "songwriter", "songwriter", true},
    {3, "composer", "composer", true},    {4, "arranger", "arranger", true},    {5, "message", "message", true},
    {14, "ean/upc", "isrc", false},
};

// A track's place in this list is its number, so sorting by location decides the numbering. The
// stable sort keeps labels at the same location in the order they were added, and null labels are
// left out.
QList<QBLAudioLabelRef> labelsOfType(const QList<QBLAudioLabelRef>& labels, const QString& type)
{
    QList<QBLAudioLabelRef> out;
    for (const auto& label : labels)
        if (label && label->type() == type)
            out.append(label);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->location() < b->location(); });
    return out;
}

// A second has 75 CD frames and the nearest one is taken: 2.01 s is 150.75 frames and becomes 151.
int64_t cdFramesOf(double seconds)
{
    return int64_t(std::llround(seconds * 75));
}

}  // namespace

// The disc's table in the order it is written, which pqDescription turns into PQ entries one for
// one. Positions are seconds on the disc, two seconds later than the label times. The label is
// null where no track's ISRC or user text is to be written.
struct QBLAudioFileDDPContent::Layout {
    struct Entry {
        double position;
        QBLAudioLabelRef label;
        int64_t track;
        int64_t index;
    };
    QList<QBLAudioLabelRef> tracks;
    std::vector<Entry> entries;
};

QBLAudioFileDDPContent::QBLAudioFileDDPContent()
{
    setEncoding(kAudioFormatLinearPCM);
}

// Either record is enough, whatever the case of its name. A folder that lacks the other one is
// therefore claimed here and then fails in parse with an error of its own.
bool QBLAudioFileDDPContent::supportsURL(const QUrl& url)
{
    if (!QBLExtension::existsAsDirectory(url))
        return false;
    const auto entries = QBLExtension::contentsOfDirectory(url);
    if (!entries)
        return false;
    for (const QUrl& entry : *entries) {
        const QString name = QBLExtension::filename(entry).toLower();
        if (name == QLatin1String("ddpid") || name == QLatin1String("ddpms"))
            return true;
    }
    return false;
}

bool QBLAudioFileDDPContent::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    if (key == QLatin1String("includeCDTEXT")) {
        m_includeCDTEXT = value.toBool();
        return true;
    }
    // The text is stored unchecked. finishWrite knows masterFile, allFiles and audioFileOnly; with
    // anything else it writes no checksums.
    if (key == QLatin1String("md5Method")) {
        m_md5Method = value.toString();
        return true;
    }
    return QBLAudioFileContent::setValueForKey(key, value, error);
}

QVariant QBLAudioFileDDPContent::valueForKey(const QString& key) const
{
    if (key == QLatin1String("includeCDTEXT"))
        return m_includeCDTEXT;
    if (key == QLatin1String("md5Method"))
        return m_md5Method;
    return QBLAudioFileContent::valueForKey(key);
}

// The folder is listed and compared in lower case, so a record is found even if its name differs
// in case from the one asked for. No match gives an empty URL, which readRecordFile and parse take
// for a missing file.
QUrl QBLAudioFileDDPContent::URLForFilename(const QString& name) const
{
    const auto entries = QBLExtension::contentsOfDirectory(URL());
    if (!entries || name.isEmpty())
        return {};
    const QString wanted = name.toLower();
    for (const QUrl& entry : *entries)
        if (entry.fileName().toLower() == wanted)
            return entry;
    return {};
}

// Reading

bool QBLAudioFileDDPContent::parse(QBLErrorRef* error)
{
    // The format is fixed and set before any check, so these fields hold even after a failed
    // parse. The bitrate is 44100 * 2 * 16 = 1411200.
    setEncoding(kAudioFormatLinearPCM);
    setNumberOfChannels(2);
    setBitDepth(16);
    setSampleRate(rate);
    setFloatingPoint(false);
    setAudioDataByteOrder(1);
    setBitrate(1411200);
    const QString parsing = ddpActionFor("QBLAudioFileDDPContent_action_parsing", URL());
    auto fail = [&](int code) { return QBLFail<QBLAudioFileDDPContentError>(error, code, parsing); };

    bool tooLarge = false;
    const auto identifier = readRecordFile(URLForFilename(QStringLiteral("DDPID")), mapEntryBytes, &tooLarge);
    const auto map = readRecordFile(URLForFilename(QStringLiteral("DDPMS")), maximumMapEntries * mapEntryBytes, &tooLarge);
    if (!identifier || identifier->size() != mapEntryBytes || !isASCII(*identifier))
        return fail(1);
    // tooLarge speaks for the map here, because the second call reset it. An identifier of more
    // than 128 bytes came back as nullopt and has already failed with code 1.
    if (tooLarge || (map && (map->size() % mapEntryBytes || !isASCII(*map))))
        return fail(2);
    // Without entries the map names no file, so none of its files exists.
    if (!map || map->isEmpty())
        return fail(5);

    QUrl audioURL;
    std::optional<QByteArray> pq;
    std::optional<QByteArray> cdText;
    double pregap = 0;
    uint64_t cdFrames = 0;
    for (qsizetype at = 0; at < map->size(); at += mapEntryBytes) {
        const QByteArray entry = map->mid(at, mapEntryBytes);
        // The named file has to exist whatever the entry's type, as this test comes before the
        // type is looked at.
        const QUrl file = URLForFilename(QString::fromLatin1(trimmed(entry.mid(74, 17))));
        if (file.isEmpty() || !QBLExtension::existsAsFile(file))
            return fail(5);
        const int64_t length = integerField(entry, 14, 8);
        int64_t expected = 0;
        quint64 size = 0;
        // The length field of an audio entry counts sectors and is multiplied into bytes before
        // the comparison; for the two text files below it counts bytes already.
        if (entry[4] == 'D') {
            audioURL = file;
            cdFrames = length > 0 ? uint64_t(length) : 0;
            expected = length * int64_t(sectorBytes);
            // The pregap is stored as two counts of CD frames that add up: 150 and 0 make 2
            // seconds, which become 88200 sample frames or 352800 bytes to skip.
            pregap = double(integerField(entry, 42, 4)) / 75 + double(integerField(entry, 46, 4)) / 75;
            if (!QBLExtension::getSizeOfFile(file, &size))
                return fail(5);
        } else if (entry.mid(30, 8) == "PQ DESCR") {
            pq = readRecordFile(file, maximumPQEntries * pqEntryBytes, &tooLarge);
            // The condition groups as (tooLarge || pq): a file that is over the limit, or was read
            // but is malformed, gives code 3, and one that could not be read gives 5.
            if (!pq || pq->size() % pqEntryBytes || !isASCII(*pq))
                return fail(tooLarge || pq ? 3 : 5);
            expected = length;
            size = quint64(pq->size());
        } else if (entry.mid(30, 6) == "CDTEXT") {
            cdText = readRecordFile(file, maximumCDTextFilePacks * packBytes, &tooLarge);
            if (!cdText)
                return fail(tooLarge ? CDTextSizeError : 5);
            expected = length;
            size = quint64(cdText->size());
        } else {
            continue;
        }
        // A length of 0 was blank or unreadable, so there is nothing to compare. A negative one is
        // refused first, since the cast would turn it into a huge number.
        if (expected != 0 && (expected < 0 || size != quint64(expected)))
            return fail(4);
    }
    if (audioURL.isEmpty())
        return fail(5);

    // Later sources win, because each insert replaces the last: the identifier's EAN gives way to
    // one in the PQ entries, and that one to a code in CD-TEXT.
    const QString ean = textField(*identifier, 8, 13);
    if (!ean.isEmpty())
        metadata().insert(QStringLiteral("ean/upc"), ean);
    const QString masterID = textField(*identifier, 38, 48);
    if (!masterID.isEmpty())
        metadata().insert(QStringLiteral("masterID"), masterID);
    const QString userText = textField(*identifier, 96, 32);
    if (!userText.isEmpty())
        metadata().insert(QStringLiteral("ddpUserText"), userText);

    if (pq)
        takePQEntries(*pq);
    const QList<QBLAudioLabelRef> tracks = labelsOfType(labels(), QStringLiteral("track"));
    // Every track gets a numbered name before CD-TEXT is applied, so a title replaces it and a
    // track without a title still has a name.
    for (qsizetype i = 0; i < tracks.size(); ++i)
        tracks[i]->setValueForKey(QStringLiteral("name"), cocoaFormat(QStringLiteral("Track %ld"), qint64(i + 1)));
    if (cdText)
        applyCDText(*cdText, metadata(), tracks);

    m_audioURL = audioURL;
    m_cdFrames = cdFrames;
    m_pregapLength = pregap;
    m_pregapFrames = pregap > 0 ? uint64_t(pregap * rate) : 0;
    // openReader opens whatever URL() says, so it names the audio file for the length of that
    // call. The folder is put back even after a failure, since URLForFilename and the messages
    // work from it.
    const QUrl imageURL = URL();
    setURL(audioURL);
    const bool opened = openReader(error);
    setURL(imageURL);
    if (!opened)
        return false;
    // Each frame has 4 bytes, so 4000000 bytes with a pregap of 2 seconds leave 1000000 - 88200 =
    // 911800 frames. A file shorter than its pregap gives 0 frames and length 0 instead of a
    // difference that wraps around.
    const uint64_t totalFrames = fileSize() / 4;
    setFrames(totalFrames > m_pregapFrames ? totalFrames - m_pregapFrames : 0);
    m_audioDataPosition = m_pregapFrames * 4;
    m_audioDataLength = fileSize() > m_audioDataPosition ? fileSize() - m_audioDataPosition : 0;
    return true;
}

void QBLAudioFileDDPContent::takePQEntries(const QByteArray& pq)
{
    QBLTimeFormatter formatter;
    formatter.setFormat(QBLTimeFormatter::HoursMinutesSecondsCDFrames);
    // The loop carries state from entry to entry, so their order matters: the open track, whether
    // its end is known, and an ISRC that came before the label it belongs to.
    QString pendingISRC;
    QBLAudioLabelRef current;
    bool currentHasEnd = false;
    for (qsizetype at = 0; at + pqEntryBytes <= pq.size(); at += pqEntryBytes) {
        const QByteArray entry = pq.mid(at, pqEntryBytes);
        const QByteArray track = entry.mid(4, 2);
        const int64_t index = integerField(entry, 6, 2);
        const int64_t hours = integerField(entry, 8, 2);
        const int64_t minutes = integerField(entry, 10, 2);
        const int64_t seconds = integerField(entry, 12, 2);
        const int64_t frames = integerField(entry, 14, 2);
        const bool scms = entry[17] == 'S';
        const QString isrc = textField(entry, 20, 12);
        const QString ean = textField(entry, 32, 13);
        const QString userText = textField(entry, 45, 19);
        // A track's code may stand at its index 0 entry, before the label exists, so it waits here
        // for index 1. An index 0 entry without a code clears the wait, so a code left over from
        // earlier cannot land on the next track.
        if (index == 0 || !isrc.isEmpty())
            pendingISRC = isrc;
        QVariant parsed;
        // This sum stays in use when the formatter refuses the text. Disc times include two
        // seconds ahead of the audio, so 03:32.38 is 212.51 s and gives a label at 210.51 s.
        double time = double(hours * 3600 + minutes * 60 + seconds) + double(frames) / 75;
        if (formatter.getObjectValue(&parsed, cocoaFormat(QStringLiteral("%02ld:%02ld:%02ld.%02ld"), hours, minutes,
                                                          seconds, frames)))
            time = parsed.toDouble();
        time -= 2;

        bool isTrack = false;
        const int64_t trackNumber = trimmed(track).toLongLong(&isTrack);
        // The lead-out ends the last track. The second lead-out entry that layout writes has the
        // same position and sets the same end again.
        if (track == "AA") {
            if (current)
                current->setEnd(time);
            currentHasEnd = true;
        } else if (isTrack && trackNumber != 0) {
            // Index 0 opens the pause before a track and so closes the previous track; index 1
            // closes it only if no pause did. The pause thus belongs to neither label: with index
            // 0 at 62 s and index 1 at 64 s of disc time, track 1 ends at 60 s and track 2 starts
            // at 62 s.
            if (index == 0) {
                if (current)
                    current->setEnd(time);
                currentHasEnd = true;
            } else if (index == 1) {
                if (current && !currentHasEnd)
                    current->setEnd(time);
                auto label = QBLAudioLabel::labelOfType(QStringLiteral("track"));
                label->setLocation(time);
                label->setValueForKey(QStringLiteral("scms"), scms);
                if (!pendingISRC.isEmpty()) {
                    label->setValueForKey(QStringLiteral("isrc"), pendingISRC);
                    pendingISRC.clear();
                }
                if (!userText.isEmpty())
                    label->setValueForKey(QStringLiteral("userText"), userText);
                labels().append(label);
                current = label;
                currentHasEnd = false;
            } else {
                // Any other index is a point of its own, so it leaves the open track and its end
                // alone.
                auto label = QBLAudioLabel::labelOfType(QStringLiteral("index"));
                label->setLocation(time);
                labels().append(label);
            }
        } else {
            // Entries of track 00, the lead-in, describe the whole disc, so their codes go to the
            // metadata instead of a label.
            if (!pendingISRC.isEmpty()) {
                metadata().insert(QStringLiteral("isrc"), pendingISRC);
                pendingISRC.clear();
            }
            if (!ean.isEmpty())
                metadata().insert(QStringLiteral("ean/upc"), ean);
        }
    }
}

bool QBLAudioFileDDPContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // Frame 0 is the first one after the pregap, hence the position worked out by parse and not
    // the start of the file.
    return getPCMAudio(list, frame, m_audioDataPosition, storedFormat(), error);
}

// Writing

bool QBLAudioFileDDPContent::layout(Layout* out, QBLErrorRef* error, int64_t imageSectors) const
{
    const QString preparing = ddpActionFor("QBLAudioFileDDPContent_action_preparing", URL());
    auto fail = [&](int code) { return QBLFail<QBLAudioFileDDPContentError>(error, code, preparing); };
    out->tracks = labelsOfType(labels(), QStringLiteral("track"));
    const QList<QBLAudioLabelRef> indexes = labelsOfType(labels(), QStringLiteral("index"));
    const QList<QBLAudioLabelRef>& tracks = out->tracks;
    if (tracks.isEmpty())
        return fail(NoTrackError);
    if (tracks.size() > 99)
        return fail(TrackCountError);
    // The labels count from the image's start, which sits after the two
    // seconds of silence before track 1.
    const double offset = -2;
    // With tracks from 0 to 180 s and from 182 to 400 s the entries are the lead-in and track 1
    // index 0 at 0, track 1 index 1 at 2, track 2 index 0 at 182, track 2 index 1 at 184, and the
    // lead-out twice at 402.
    auto& entries = out->entries;
    entries.clear();
    entries.push_back({0, nullptr, 0, 0});
    entries.push_back({0, tracks.first(), 1, 0});
    for (qsizetype n = 0; n < tracks.size(); ++n) {
        const auto& track = tracks[n];
        entries.push_back({track->start() - offset, track, n + 1, 1});
        // Further indexes count from 2, as 0 is the pause and 1 the start. Only labels strictly
        // inside the track are taken; one on a boundary or in a pause is left out.
        int64_t number = 2;
        for (const auto& index : indexes) {
            if (index->location() > track->start() && index->location() < track->end()) {
                if (number > 99)
                    return fail(TrackCountError);
                entries.push_back({index->location() - offset, nullptr, n + 1, number++});
            }
        }
        // The pause carries the label of the track it leads to, so its entry shows that track's
        // ISRC, which is where takePQEntries may meet the code first. Tracks that touch get no
        // pause entry.
        if (n + 1 < tracks.size() && tracks[n + 1]->start() > track->end())
            entries.push_back({track->end() - offset, tracks[n + 1], n + 2, 0});
    }
    // While the audio's length is unknown, the end of the last track serves as the end of the
    // disc. With a sector count the image decides: 17850 sectors give (150 + 17850) / 75 = 240 s.
    const double end = imageSectors >= 0 ? double(150 + imageSectors) / 75 : tracks.last()->end() - offset;
    entries.push_back({end, nullptr, leadOut, 1});
    entries.push_back({end, nullptr, leadOut, 1});
    // Minutes are a two-digit field that does not fold into hours.
    for (const auto& entry : entries)
        if (!(entry.position >= 0) || cdFramesOf(entry.position) >= 100 * 4500)
            return fail(DiscTooLongError);
    return true;
}

// Returns the code in upper case, or an empty array that also serves as the sign of an invalid
// one. Only the bare form passes: abc122300007 becomes ABC122300007, while the same code with
// hyphens has 15 characters and fails on its length.
QByteArray QBLAudioFileDDPContent::isrcCode(const QString& text)
{
    if (text.size() != 12)
        return {};
    QByteArray code(12, '\0');
    for (qsizetype i = 0; i < 12; ++i) {
        const char16_t c = text[i].toUpper().unicode();
        // The ranges are spelled out, so accented letters and digits of other scripts do not pass
        // and the narrowing to char below loses nothing.
        const bool digit = c >= u'0' && c <= u'9';
        const bool letter = c >= u'A' && c <= u'Z';
        // Country (two letters), owner (three letters or digits), then the
        // year and the number (seven digits).
        if (i < 2 ? !letter : !(digit || (i < 5 && letter)))
            return {};
        code[i] = char(c);
    }
    return code;
}

// An empty code passes, as a track need not have one. The message names the track by its title, or
// by its number when it has none.
bool QBLAudioFileDDPContent::checkISRC(const QString& isrc, const QString& trackName, qsizetype trackNumber,
                                       QBLErrorRef* error)
{
    if (isrc.isEmpty() || !isrcCode(isrc).isEmpty())
        return true;
    const QString name = !trackName.isEmpty()
                             ? trackName
                             : cocoaFormat(ddpAction("QBLAudioFileDDPContent_trackNumber"), qint64(trackNumber));
    return QBLFail<QBLAudioFileDDPContentError>(
        error, 6, cocoaFormat(ddpAction("QBLAudioFileDDPContent_action_isrc"), isrc, name));
}

// What can be refused from the settings and labels is tested before the folder is made, so such a
// refusal leaves nothing on disk and the URL as it was.
bool QBLAudioFileDDPContent::beginWrite(QBLErrorRef* error)
{
    const QString preparing = ddpActionFor("QBLAudioFileDDPContent_action_preparing", URL());
    // Every ISRC is checked before anything is written; the error names the
    // track (or the disc) whose code it refuses.
    const QList<QBLAudioLabelRef> tracks = labelsOfType(labels(), QStringLiteral("track"));
    const QString discISRC = string(metadata().value(QStringLiteral("isrc")));
    if (!discISRC.isEmpty() && isrcCode(discISRC).isEmpty())
        return QBLFail<QBLAudioFileDDPContentError>(
            error, 6, cocoaFormat(ddpAction("QBLAudioFileDDPContent_action_discISRC"), discISRC));
    for (const auto& label : labels())
        if (label
            && !checkISRC(string(label->valueForKey(QStringLiteral("isrc"))),
                          string(label->valueForKey(QStringLiteral("name"))), tracks.indexOf(label) + 1, error))
            return false;
    // The audio is stored as it arrives, without resampling or remixing.
    if (sampleRate() != rate || numberOfChannels() != 2)
        return QBLFail<QBLAudioFileDDPContentError>(error, AudioFormatError, preparing);
    // This layout is a trial. The length of the audio is not known yet, so it tests what the
    // labels say, and finishWrite lays the disc out again with the real length.
    Layout plan;
    if (!layout(&plan, error))
        return false;
    if (m_includeCDTEXT) {
        uint64_t packs = 0;
        // The blocks are built here only to be counted and the bytes are dropped; the count
        // includes the three closing size packs.
        cdTextForTracks(metadata(), plan.tracks, &packs);
        if (packs > maximumCDTextPacks)
            return QBLFail<QBLAudioFileDDPContentError>(error, CDTextSizeError, preparing);
    }

    setEncoding(kAudioFormatLinearPCM);
    setBitDepth(16);
    setFloatingPoint(false);
    setAudioDataByteOrder(1);
    setBitrate(1411200);
    if (!makeWriteConverter(storedFormat(), error))
        return false;

    QString parent = QBLExtension::temporaryDirectory().toLocalFile();
    const QUrl preferred = writingDirectory();
    if (preferred.isLocalFile() && !preferred.toLocalFile().isEmpty() &&
        access(QFile::encodeName(preferred.toLocalFile()).constData(), W_OK) == 0)
        parent = preferred.toLocalFile();
    const QUrl folder = QUrl::fromLocalFile(
        QDir(parent).filePath(QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    // From here on the URL is the folder, not the audio file. finishWrite puts the records into
    // it, and the caller finds the image there.
    setURL(folder);
    m_audioURL = QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(QStringLiteral("image.dat")));
    if (!QBLExtension::createDirectory(folder, error) || !QBLExtension::createFile(m_audioURL, error))
        return false;
    m_fileWriter = QBLFileWriter::withURL(m_audioURL, error);
    setFrames(0);
    return m_fileWriter != nullptr;
}

bool QBLAudioFileDDPContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    return appendConvertedAudio(list, error);
}

bool QBLAudioFileDDPContent::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, ddpActionFor("QBLAudioFileContent_action_finishing", URL()));
    const bool ok = finishWrite(error);
    // The writer is released whether or not finishing worked, so a second call fails with error 5
    // and does not write the records again.
    m_fileWriter.reset();
    return ok;
}

bool QBLAudioFileDDPContent::finishWrite(QBLErrorRef* error)
{
    uint64_t size = 0;
    if (!m_fileWriter->setPositionToEnd(error) || !m_fileWriter->getPosition(&size, error))
        return false;
    // Only whole sectors can be described, and a reader refuses the rest.
    if (size % sectorBytes) {
        // An image of one and a half sectors gets half a sector of zeros, which are silent
        // samples. size has to follow, because the sector count is taken from it.
        const QByteArray zeros(qsizetype(sectorBytes - size % sectorBytes), '\0');
        if (!m_fileWriter->writeData(zeros, error))
            return false;
        size += uint64_t(zeros.size());
    }
    if (!m_fileWriter->flush(error))
        return false;
    // md5OfFile opens the image by its path, so the samples have to be flushed and the writer let
    // go before that.
    m_fileWriter.reset();
    const uint64_t sectors = size / sectorBytes;

    // The lead-out now comes from the padded length on disk and no longer from the last label, so
    // the PQ entries agree with the sector count in the map.
    Layout plan;
    if (!layout(&plan, error, int64_t(sectors)))
        return false;
    const QString folder = URL().toLocalFile();
    // Each choice includes the next: masterFile covers all files in one ddp.md5, allFiles covers
    // the same files with a checksum file each, and audioFileOnly covers image.dat alone.
    const bool master = m_md5Method == QLatin1String("masterFile");
    const bool allFiles = master || m_md5Method == QLatin1String("allFiles");
    const bool audioFile = allFiles || m_md5Method == QLatin1String("audioFileOnly");
    QByteArray masterText;
    auto checksum = [&](const QByteArray& digest, const char* lineName, const QString& fileName) {
        const QByteArray line = checksumLine(digest, lineName);
        // In master mode the lines are only collected, in the order the files are finished, and
        // the last statement of the function writes them.
        if (master) {
            masterText += line;
            return true;
        }
        return writeFileAtomically(folder, fileName, line, error);
    };
    // The checksum is taken from the bytes in memory, which are the ones just written, so the
    // record is not read back.
    auto record = [&](const char* name, const QByteArray& bytes, const QString& checksumName) {
        if (!writeFileAtomically(folder, QString::fromLatin1(name), bytes, error))
            return false;
        return !allFiles || checksum(QCryptographicHash::hash(bytes, QCryptographicHash::Md5), name, checksumName);
    };

    if (audioFile) {
        QByteArray digest;
        if (!md5OfFile(m_audioURL.toLocalFile(), &digest, error) ||
            !checksum(digest, "image.dat", QStringLiteral("image.dat.md5")))
            return false;
    }
    if (!record("DDPID", ddpIdentifier(), QStringLiteral("DDPID.md5")))
        return false;
    const QByteArray pq = pqDescription(plan);
    if (!record("PQ_DESCR", pq, QStringLiteral("PQDESCR.md5")))
        return false;
    QByteArray cdText;
    if (m_includeCDTEXT) {
        cdText = cdTextForTracks(metadata(), plan.tracks);
        if (!record("CDTEXT.BIN", cdText, QStringLiteral("CDTEXT.BIN.md5")))
            return false;
    }

    // An entry starts as blanks, so a field that is not set reads back as 0 or empty; the audio
    // entry sets no pregap counts, and parse finds no pregap in a written image. The offsets have
    // to match those parse uses: 14 for the length, 30 for the descriptor, 74 for the name.
    auto mapEntry = [](const char* type, int64_t length, const char* descriptor, const char* name) {
        QByteArray entry(mapEntryBytes, ' ');
        putField(entry, 0, 4, "VVVM");
        putField(entry, 4, 2, type);
        putField(entry, 14, 8, QByteArray::number(length).rightJustified(8, ' '));
        putField(entry, 30, 8, descriptor);
        putField(entry, 71, 3, "017");
        putField(entry, 74, 17, name);
        return entry;
    };
    // The map is made after the files it describes, because their sizes go into it.
    QByteArray map = mapEntry("S0", pq.size(), "PQ DESCR", "PQ_DESCR");
    if (m_includeCDTEXT) {
        QByteArray entry = mapEntry("S0", cdText.size(), "CDTEXT", "CDTEXT.BIN");
        putField(entry, 55, 2, "00");
        map += entry;
    }
    // Unlike the entries above, the audio's length is given in sectors, which is how parse reads
    // an entry of type D.
    QByteArray data = mapEntry("D0", int64_t(sectors), "", "image.dat");
    // 150 sectors at 75 a second are the two seconds before track 1 that layout also adds to its
    // positions.
    putField(data, 22, 8, "     150");
    putField(data, 38, 2, "DA");
    putField(data, 40, 2, "00");
    map += data;
    if (!record("DDPMS", map, QStringLiteral("DDPMS.md5")))
        return false;
    return !master || writeFileAtomically(folder, QStringLiteral("ddp.md5"), masterText, error);
}

QByteArray QBLAudioFileDDPContent::ddpIdentifier() const
{
    QByteArray record(mapEntryBytes, ' ');
    putField(record, 0, 8, "DDP 2.00");
    putField(record, 8, 13, ascii(string(metadata().value(QStringLiteral("ean/upc")))));
    putField(record, 38, 48, ascii(string(metadata().value(QStringLiteral("masterID")))));
    putField(record, 87, 2, "CD");
    // The text is cut to 32 before it is measured, so the two digits in front state the length
    // that is stored: 40 characters are entered as 32. Without a text both fields stay blank.
    const QByteArray userText = ascii(string(metadata().value(QStringLiteral("ddpUserText")))).left(32);
    if (!userText.isEmpty()) {
        putField(record, 94, 2, twoDigits(userText.size()));
        putField(record, 96, 32, userText);
    }
    return record;
}

QByteArray QBLAudioFileDDPContent::pqDescriptionForPosition(double position, const QBLAudioLabelRef& track,
                                                            int64_t trackNumber, int64_t indexNumber) const
{
    QByteArray entry(pqEntryBytes, ' ');
    // 212.5 s is 15937.5 CD frames, rounded to 15938: 15938 / 4500 gives 3 minutes, 15938 / 75 %
    // 60 gives 32 seconds and 15938 % 75 gives 38 frames. Rounding the whole position first means
    // that a field never shows 75 frames or 60 seconds.
    const int64_t f = cdFramesOf(position);
    putField(entry, 0, 4, "VVVS");
    putField(entry, 4, 2, trackNumber == leadOut ? QByteArray("AA") : twoDigits(trackNumber));
    putField(entry, 6, 2, twoDigits(indexNumber));
    putField(entry, 8, 2, "00");
    putField(entry, 10, 2, twoDigits(f / 4500));
    putField(entry, 12, 2, twoDigits((f / 75) % 60));
    putField(entry, 14, 2, twoDigits(f % 75));
    putField(entry, 16, 1, "0");
    const bool scms = track && track->valueForKey(QStringLiteral("scms")).toBool();
    putField(entry, 17, 1, scms ? "S" : "1");
    // Entries with a label carry that track's code, and the lead-in carries the disc's. The
    // lead-out and the indexes from 2 up have no label, so their field stays blank.
    QString isrc;
    if (track)
        isrc = string(track->valueForKey(QStringLiteral("isrc")));
    else if (trackNumber == 0)
        isrc = string(metadata().value(QStringLiteral("isrc")));
    // isrcCode supplies the upper-case form. If its result is empty, putField copies nothing and
    // the blanks remain.
    putField(entry, 20, 12, isrcCode(isrc));
    if (trackNumber == 0 && !track)
        putField(entry, 32, 13, ascii(string(metadata().value(QStringLiteral("ean/upc")))));
    if (track)
        putField(entry, 45, 19, ascii(string(track->valueForKey(QStringLiteral("userText")))));
    return entry;
}

QByteArray QBLAudioFileDDPContent::pqDescription(const Layout& plan) const
{
    QByteArray pq;
    for (const auto& entry : plan.entries)
        pq += pqDescriptionForPosition(entry.position, entry.label, entry.track, entry.index);
    return pq;
}

// CD-TEXT

namespace {

// The genre block of the disc: the code, most significant byte first, then
// its text. A text without a code is of the "not defined" genre.
QByteArray genreOf(const QVariantMap& metadata)
{
    const QString text = string(metadata.value(QStringLiteral("genre")));
    const QVariant codeValue = metadata.value(QStringLiteral("genreCode"));
    bool hasCode = false;
    const qlonglong number = codeValue.isValid() ? codeValue.toLongLong(&hasCode) : 0;
    if (!hasCode && text.isEmpty())
        return {};
    // The code is held to two bytes: 11 is stored as 00 0B, a negative number as 00 00 and one
    // above 65535 as FF FF.
    const quint16 code = hasCode ? quint16(std::clamp<qlonglong>(number, 0, 0xFFFF)) : quint16(1);
    QByteArray bytes;
    bytes += char(code >> 8);
    bytes += char(code & 0xFF);
    bytes += text.toLatin1().left(text.size()).leftJustified(text.size(), '\0');
    return bytes;
}

}  // namespace

// The sum covers the 4 header bytes and the 12 bytes of text and goes into the last two, high byte
// first. It has to run after everything else in the pack is final.
void QBLAudioFileDDPContent::addCRCToPack(unsigned char* pack)
{
    QBLCRC crc = QBLCRC::crcForCCITT16();
    const uint32_t value = crc.crcForBuffer(pack, 16);
    pack[16] = uchar(value >> 8);
    pack[17] = uchar(value);
}

QByteArray QBLAudioFileDDPContent::cdTextPacksForType(int type, const QStringList& titles, uint32_t* sequence)
{
    QList<QByteArray> strings;
    for (const QString& title : titles) {
        // Characters outside ISO 8859-1 become '?', one byte each, so every
        // string keeps its slot.
        strings.append(title.toLatin1().left(title.size()).leftJustified(title.size(), '\0'));
    }
    return cdTextPacksForStrings(type, strings, sequence);
}

// Joins the strings, each with a closing zero, and cuts the stream into pieces of 12 bytes without
// regard to where a string ends. If all strings are empty there is no block and the sequence does
// not move. If only some are, each still adds its zero, so string k stays with track k when the
// text is read back.
QByteArray QBLAudioFileDDPContent::cdTextPacksForStrings(int type, const QList<QByteArray>& strings, uint32_t* sequence)
{
    qsizetype characters = 0;
    for (const QByteArray& string : strings)
        characters += string.size();
    if (characters == 0)
        return {};
    QByteArray stream;
    std::vector<qsizetype> slotStarts;
    for (const QByteArray& string : strings) {
        slotStarts.push_back(stream.size());
        stream += string;
        stream += '\0';
    }
    // "Album", "First song" and "Two" take 6 + 11 + 4 = 21 bytes, so (21 + 11) / 12 gives 2 packs.
    // The 3 bytes left over in the second stay zero.
    const qsizetype packs = (stream.size() + 11) / 12;
    QByteArray out(packs * packBytes, '\0');
    qsizetype string = 0;
    for (qsizetype i = 0; i < packs; ++i) {
        auto* pack = reinterpret_cast<unsigned char*>(out.data() + i * packBytes);
        const qsizetype first = 12 * i;
        // Finds the string that the pack's first byte belongs to. In the example the strings start
        // at 0, 6 and 17, so the second pack, from byte 12, belongs to string 1 and has 12 - 6 = 6
        // of its characters in the pack before.
        while (string + 1 < qsizetype(slotStarts.size()) && slotStarts[size_t(string + 1)] <= first)
            ++string;
        pack[0] = uchar(0x80 + type);
        pack[1] = uchar(string);
        // The counter belongs to the caller and runs on from block to block, so packs are numbered
        // through the whole text and not within their type.
        pack[2] = uchar((*sequence)++);
        // The count of characters already sent stops at 15, so a pack that starts 20 characters
        // into its string also shows 15.
        pack[3] = uchar(std::min<qsizetype>(15, first - slotStarts[size_t(string)]));
        const QByteArray text = stream.mid(first, 12);
        std::copy_n(text.constData(), text.size(), pack + 4);
        addCRCToPack(pack);
    }
    return out;
}

QByteArray QBLAudioFileDDPContent::cdTextForTracks(const QVariantMap& metadata, const QList<QBLAudioLabelRef>& tracks,
                                                   uint64_t* packCount, bool discInformation)
{
    uint32_t sequence = 0;
    QByteArray out;
    unsigned char payload[36] = {};
    // Besides joining the blocks this notes how many packs each type has, in byte 4 + type of the
    // size information. That is why the size packs can only be made at the end.
    auto append = [&](int type, const QByteArray& packs) {
        payload[4 + type] = uchar(packs.size() / packBytes);
        out += packs;
    };
    for (const CDTextType& t : cdTextTypes) {
        // Blocks go out in type order: the disc's identification and genre
        // after the messages, the closed information before the codes.
        if (discInformation && t.type == 14) {
            append(6, cdTextPacksForType(6, {string(metadata.value(QStringLiteral("identification")))}, &sequence));
            append(7, cdTextPacksForStrings(7, {genreOf(metadata)}, &sequence));
            // String 0 is the disc's text and one string for each track follows, the empty ones
            // included, so that a string's place stays its track number.
            QStringList closed{string(metadata.value(QStringLiteral("private")))};
            for (const QBLAudioLabelRef& track : tracks)
                closed.append(string(track->valueForKey(QStringLiteral("other"))));
            append(13, cdTextPacksForType(13, closed, &sequence));
        }
        QStringList strings{string(metadata.value(QString::fromLatin1(t.discKey)))};
        QString previous;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            QString value = string(tracks[i]->valueForKey(QString::fromLatin1(t.trackKey)));
            // A code that isrcCode refuses goes out as an empty string, which still keeps the
            // track's place.
            if (t.type == 14)
                value = QString::fromLatin1(isrcCode(value));
            // A repeated value shrinks to a single tab: A, A, B goes out as A, tab, B. previous
            // passes over empty values, so A, empty, A also ends in a tab, and applyCDText
            // resolves it the same way. The first track is written in full even if it equals the
            // disc's value.
            if (t.repeatsAsTab && i > 0 && !value.isEmpty() && value == previous)
                strings.append(QStringLiteral("\t"));
            else
                strings.append(value);
            if (!value.isEmpty())
                previous = value;
        }
        append(t.type, cdTextPacksForType(t.type, strings, &sequence));
    }
    payload[0] = 0x00;
    payload[1] = 1;
    payload[2] = uchar(tracks.size());
    payload[3] = 0;
    // The size packs count themselves too: type 15 has the three made below.
    payload[4 + 15] = 3;
    // This is the number of the last pack, the size packs included. After ten text packs, numbered
    // 0 to 9, sequence is 10 and the field holds 12.
    payload[20] = uchar(sequence + 2);
    payload[28] = 0x09;
    // The 36 bytes of size information fill exactly three packs of 12. Their second byte counts
    // the packs 0 to 2 instead of naming a string.
    for (int k = 0; k < 3; ++k) {
        unsigned char pack[packBytes] = {};
        pack[0] = 0x8F;
        pack[1] = uchar(k);
        pack[2] = uchar(sequence++);
        std::copy_n(payload + 12 * k, 12, pack + 4);
        addCRCToPack(pack);
        out.append(reinterpret_cast<const char*>(pack), packBytes);
    }
    // sequence started at 0 and has moved on once for each pack, so by now it is the total.
    if (packCount)
        *packCount = sequence;
    return out;
}

void QBLAudioFileDDPContent::applyCDText(const QByteArray& packs, QVariantMap& metadata,
                                         const QList<QBLAudioLabelRef>& tracks)
{
    // Splits the joined text of one type at its zeros. String 0 goes to the disc's metadata and
    // string k to track k, through the keys in cdTextTypes.
    auto apply = [&](int type, const QByteArray& buffer) {
        const CDTextType* t = nullptr;
        for (const CDTextType& candidate : cdTextTypes)
            if (candidate.type == type)
                t = &candidate;
        if (!t)
            return;
        QString previous;
        bool hasPrevious = false;
        qsizetype k = 0;
        for (qsizetype from = 0;;) {
            // The zeros that fill up the last pack of a block show up as further empty strings,
            // which set nothing. Text without a closing zero is not used.
            const qsizetype nul = buffer.indexOf('\0', from);
            if (nul < 0)
                break;
            const QByteArray piece = buffer.mid(from, nul - from);
            from = nul + 1;
            QString value;
            // A tab stands for the last value that was not empty, which undoes the writer's
            // shortening. With no value before it, the tab is taken as text.
            if (piece.startsWith('\t') && hasPrevious) {
                value = previous;
            } else if (!piece.isEmpty()) {
                value = QString::fromLatin1(piece);
                previous = value;
                hasPrevious = true;
            }
            // Empty values are passed over, so they do not wipe a name or code that came from the
            // PQ entries. Strings beyond the number of tracks are dropped.
            if (!value.isEmpty()) {
                if (k == 0)
                    metadata.insert(QString::fromLatin1(t->discKey), value);
                else if (k <= tracks.size())
                    tracks[k - 1]->setValueForKey(QString::fromLatin1(t->trackKey), value);
            }
            ++k;
        }
    };
    int current = 0;
    QByteArray buffer;
    for (qsizetype at = 0; at + packBytes <= packs.size(); at += packBytes) {
        // The low four bits are the type, so 0x80 is 0 and 0x8E is 14, the numbers used in
        // cdTextTypes.
        const int type = uchar(packs[at]) & 0x0F;
        // A string may run across several packs, so the text of neighbouring packs of one type is
        // gathered first and split only when the type changes.
        if (type != current) {
            apply(current, buffer);
            buffer.clear();
            current = type;
        }
        // The 4 header bytes and the 2 checksum bytes are left out, so the buffer holds the same
        // stream that cdTextPacksForStrings cut up.
        buffer += packs.mid(at + 4, 12);
    }
}
