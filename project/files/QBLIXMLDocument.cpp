/*
 * Converts between the metadata dictionary with its sync and event labels and an iXML document.
 * Writing emits the keys the table marks for iXML, then a USER group, the sync points and a BEXT
 * group; reading runs the text through QBLXMLParser and maps the resulting dictionary back onto
 * metadata keys and new labels. Times are seconds in memory and frame counts in the document, so
 * both directions need the sample rate. Absolute sync points are offset by timeReference, which
 * has to be known before they are handled. Writing also takes the broadcast keys out of the
 * metadata it is given.
 */
#include "project/files/QBLIXMLDocument.h"

#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLMetadataItem.h"
#include "project/files/QBLMetadataText.h"
#include "project/files/QBLXMLParser.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace {

const QString kCR = QStringLiteral("\r");

// Works character by character, so the ampersand of a replacement is not escaped a second time.
// Quotes are left alone because the texts go into element content, not into attributes.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("&#13;");  // survives line-end normalization
        else
            out += c;
    }
    return out;
}

// Whole numbers in full (64 bits where they need them), fractions kept.
QString numberText(const QVariant& value)
{
    // Going through a signed type would turn values from 2^63 up into negative numbers.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
        return QString::number(value.toULongLong());
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // A whole double prints without exponent or fraction, 48000.0 as 48000. The bound lies
        // just below 2^63, beyond which the cast would be undefined.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return QString::number(qint64(d));
        // Seventeen significant digits are enough to read the same double back, at the price of
        // 0.1 appearing as 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    return QString::number(value.toLongLong());
}

// Frames as an unsigned 64-bit count; negatives and NaN give 0.
quint64 frameCount(double frames)
{
    // Written as a negated comparison because NaN fails every comparison and so ends up here too.
    if (!(frames > 0))
        return 0;
    // As a double this constant is 2^64, the first value that no longer fits, and casting it would
    // be undefined.
    if (frames >= 18446744073709551615.0)
        return UINT64_MAX;
    return quint64(frames);
}

// Only the text is escaped; the name goes in as given and must already be a valid element name.
void element(QString& content, const char* name, const QString& text)
{
    content += QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + escaped(text) + QLatin1String("</")
               + QLatin1String(name) + QLatin1Char('>') + kCR;
}

QString ixmlName(const QVariantMap& entry)
{
    return entry.value(QStringLiteral("formats")).toMap().value(QStringLiteral("ixml")).toString();
}

// Being listed for iXML and having a name there are separate questions: an entry with an empty
// name still counts, and document then writes it under its key.
bool hasIXMLEntry(const QVariantMap& entry)
{
    return entry.value(QStringLiteral("formats")).toMap().contains(QStringLiteral("ixml"));
}

bool isSyncLabel(const QBLAudioLabelRef& label)
{
    return label && (label->type() == QLatin1String("sync") || label->type() == QLatin1String("event"));
}

// Needed before QByteArray::fromHex, which skips characters that are not hexadecimal instead of
// failing. An odd number of digits cannot form whole bytes, so "0a1" is refused.
bool isHex(const QString& text)
{
    if (text.isEmpty() || text.size() % 2)
        return false;
    for (QChar c : text) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    }
    return true;
}

}  // namespace

// Metadata keys that document collects in one USER element instead of writing them at the top
// level. They are compared with the key, not with the iXML name.
const QStringList& QBLIXMLDocument::userKeys()
{
    static const QStringList keys = {
        "fullTitle",         "director",          "productionName",  "productionAddress",
        "productionEmail",   "productionPhone",   "productionNote",  "soundMixerName",
        "soundMixerAddress", "soundMixerEmail",   "soundMixerPhone", "soundMixerNote",
        "audioRecorderModel", "audioRecorderSerialNumber", "audioRecorderFirmware",
    };
    return keys;
}

// A single one of these keys is enough for document to write a BEXT element, and all of them are
// removed from the metadata afterwards.
const QStringList& QBLIXMLDocument::broadcastKeys()
{
    static const QStringList keys = {"description",     "originator",    "originatorReference", "originationDate",
                                     "originationTime", "timeReference", "smpteUMID",           "codingHistory"};
    return keys;
}

// Broadcast keys count only if the table lists them for iXML, so metadata holding nothing else may
// give false even though document would write a BEXT element for it.
bool QBLIXMLDocument::hasMetadata(const QVariantMap& metadata, const QList<QBLAudioLabelRef>& labels,
                                  const QVariantList& keyTable)
{
    for (const QVariant& item : keyTable) {
        const QVariantMap entry = item.toMap();
        if (hasIXMLEntry(entry) && metadata.contains(entry.value(QStringLiteral("key")).toString()))
            return true;
    }
    for (const QBLAudioLabelRef& label : labels) {
        if (isSyncLabel(label))
            return true;
    }
    return false;
}

// Recurses through maps and lists, so the depth of the elements follows the nesting of the value.
// Element names are the keys in capitals, and map entries come out in the sorted order of
// QVariantMap. A value of an unhandled type leaves an empty element.
void QBLIXMLDocument::appendValue(const QVariant& value, const QString& key, QString& content)
{
    const QString name = key.toUpper();
    content += QLatin1Char('<') + name + QLatin1Char('>');
    if (value.typeId() == QMetaType::QString) {
        content += escaped(value.toString());
    } else if (QBLMetadataText::isNumber(value)) {
        content += numberText(value);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            appendValue(it.value(), it.key(), content);
    } else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        const QVariantList list = value.toList();
        // Take types are one comma-separated text, such as NO_GOOD,WILD_TRACK, which parse splits
        // again. The test uses the key as passed in, before it is put in capitals.
        if (key == QLatin1String("take_type")) {
            QStringList parts;
            for (const QVariant& v : list)
                parts << escaped(v.toString());
            content += parts.join(QLatin1Char(','));
        } else {
            // TRACK_LIST holds TRACK_COUNT and TRACK elements.
            const QString child = name.size() > 5 ? name.left(name.size() - 5) : name;
            // The last five characters are taken to be the _LIST suffix. Two tracks under
            // track_list give a TRACK_COUNT of 2 followed by two TRACK elements.
            content += QLatin1Char('<') + child + QLatin1String("_COUNT>") + QString::number(list.size())
                       + QLatin1String("</") + child + QLatin1String("_COUNT>") + kCR;
            for (const QVariant& v : list)
                appendValue(v, child, content);
        }
    } else if (value.typeId() == QMetaType::QByteArray) {
        // Bytes (a UMID) as hexadecimal text.
        content += QString::fromLatin1(value.toByteArray().toHex());
    }
    content += QLatin1String("</") + name + QLatin1Char('>') + kCR;
}

// The metadata is changed: once the BEXT element is written, the broadcast keys are gone from the
// caller's map. Anything else that needs them has to read them before this call.
QByteArray QBLIXMLDocument::document(QVariantMap& metadata, const QList<QBLAudioLabelRef>& labels,
                                     double sampleRate, const QVariantList& keyTable)
{
    QString content = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + kCR
                      + QStringLiteral("<BWFXML>") + kCR + QStringLiteral("<IXML_VERSION>2.0</IXML_VERSION>") + kCR;
    // Gathered during the walk and written after it, so that the user keys share one element
    // wherever they stand in the table.
    QVariantMap user;
    for (const QVariant& item : keyTable) {
        const QVariantMap entry = item.toMap();
        const QString key = entry.value(QStringLiteral("key")).toString();
        if (!hasIXMLEntry(entry) || !metadata.contains(key))
            continue;
        // The user map is filled under the iXML name too, because appendValue makes the element
        // names from the map's keys.
        const QString name = ixmlName(entry).isEmpty() ? key : ixmlName(entry);
        if (userKeys().contains(key))
            user.insert(name, metadata.value(key));
        else
            appendValue(metadata.value(key), name, content);
    }
    if (!user.isEmpty())
        appendValue(user, QStringLiteral("user"), content);

    // Read here because the BEXT part below removes the key. A missing value gives 0 and leaves
    // absolute points unshifted.
    const double timeReference = metadata.value(QStringLiteral("timeReference")).toDouble();
    bool listOpen = false;
    for (const QBLAudioLabelRef& label : labels) {
        if (!isSyncLabel(label))
            continue;
        // The list is opened at the first matching label, so a file without sync points gets no
        // empty list.
        if (!listOpen) {
            content += QStringLiteral("<SYNC_POINT_LIST>") + kCR;
            listOpen = true;
        }
        content += QStringLiteral("<SYNC_POINT>");
        const QVariant name = label->valueForKey(QStringLiteral("name"));
        const QVariant function = label->valueForKey(QStringLiteral("function"));
        const QVariant type = label->valueForKey(QStringLiteral("locationType"));
        if (name.isValid())
            element(content, "SYNC_POINT_COMMENT", name.toString());
        if (function.isValid())
            element(content, "SYNC_POINT_FUNCTION", function.toString());
        if (type.isValid())
            element(content, "SYNC_POINT_TYPE", type.toString());
        const bool absolute = type.toString().compare(QLatin1String("absolute"), Qt::CaseInsensitive) == 0;
        // Label locations count from the start of the file, and an absolute point adds the file's
        // own start time. At 48000 Hz a label at 2 s with a timeReference of 3600 s becomes 3602 *
        // 48000 = 172896000 frames.
        const quint64 n = frameCount(std::round((label->location() + (absolute ? timeReference : 0)) * sampleRate));
        // The 64-bit count is split into two 32-bit halves: 4800000000 frames give 1 here and
        // 505032704 in the low element.
        element(content, "SYNC_POINT_HIGH", QString::number(quint32(n >> 32)));
        element(content, "SYNC_POINT_LOW", QString::number(quint32(n & 0xFFFFFFFF)));
        element(content, "SYNC_POINT_EVENT_DURATION", QString::number(frameCount(std::round(label->length() * sampleRate))));
        content += QStringLiteral("</SYNC_POINT>") + kCR;
    }
    if (listOpen)
        content += QStringLiteral("</SYNC_POINT_LIST>") + kCR;

    bool hasBroadcast = false;
    for (const QString& key : broadcastKeys())
        hasBroadcast = hasBroadcast || metadata.contains(key);
    if (hasBroadcast) {
        content += QStringLiteral("<BEXT>") + kCR;
        element(content, "BWF_VERSION", QStringLiteral("1.0"));
        // A key that is absent produces no element, while one with an empty text produces an empty
        // element. On reading, parse treats these two cases differently.
        auto text = [&](const char* key, const char* name) {
            if (metadata.contains(QLatin1String(key)))
                element(content, name, metadata.value(QLatin1String(key)).toString());
        };
        text("description", "BWF_DESCRIPTION");
        text("originator", "BWF_ORIGINATOR");
        text("originatorReference", "BWF_ORIGINATOR_REFERENCE");
        if (metadata.contains(QStringLiteral("originationDate")))
            element(content, "BWF_ORIGINATION_DATE",
                    QBLMetadataText::dateText(metadata.value(QStringLiteral("originationDate")), QStringLiteral("yyyy-MM-dd")));
        if (metadata.contains(QStringLiteral("originationTime")))
            element(content, "BWF_ORIGINATION_TIME",
                    QBLMetadataText::dateText(metadata.value(QStringLiteral("originationTime")), QStringLiteral("HH:mm:ss")));
        if (metadata.contains(QStringLiteral("timeReference"))) {
            // Truncated to whole frames, unlike the sync points above, which are rounded. The
            // halves are split in the same way.
            const quint64 n = frameCount(std::trunc(timeReference * sampleRate));
            element(content, "BWF_TIME_REFERENCE_LOW", QString::number(quint32(n & 0xFFFFFFFF)));
            element(content, "BWF_TIME_REFERENCE_HIGH", QString::number(quint32(n >> 32)));
        }
        if (metadata.contains(QStringLiteral("smpteUMID"))) {
            // Bytes are written as hexadecimal text, and a value of another type as its own text.
            const QVariant umid = metadata.value(QStringLiteral("smpteUMID"));
            element(content, "BWF_UMID",
                    umid.typeId() == QMetaType::QByteArray ? QString::fromLatin1(umid.toByteArray().toHex())
                                                           : umid.toString());
        }
        text("codingHistory", "BWF_CODING_HISTORY");
        content += QStringLiteral("</BEXT>") + kCR;
        // Also drops broadcast keys that had no value worth an element; removing an absent key
        // does nothing.
        for (const QString& key : broadcastKeys())
            metadata.remove(key);
    }
    content += QStringLiteral("</BWFXML>");
    return content.toUtf8();
}

// An underscore is dropped and the character after it is capitalised, so sound_mixer_name becomes
// soundMixerName. By the same rule file_uid would give fileUid, which is why parse renames that
// key by hand.
QString QBLIXMLDocument::camelCaseForSnakeCase(const QString& key)
{
    QString out;
    bool upper = false;
    for (QChar c : key) {
        if (c == QLatin1Char('_')) {
            upper = true;
            continue;
        }
        out += upper ? c.toUpper() : c;
        upper = false;
    }
    return out;
}

// The snake-case entry decides: its value replaces one under the camel-case key, and without it
// the camel-case key is removed as well. Only the given dictionary is touched, so values already
// in the metadata survive.
void QBLIXMLDocument::replaceSnakeCaseKey(const QString& key, QVariantMap& dictionary)
{
    const QString camel = camelCaseForSnakeCase(key);
    if (dictionary.contains(key))
        dictionary.insert(camel, dictionary.value(key));
    else
        dictionary.remove(camel);
    // A key without underscores maps to itself, and removing it would lose the value just
    // inserted.
    if (camel != key)
        dictionary.remove(key);
}

// Values found in the document replace those in metadata, and keys it does not mention mostly
// stay. Labels are appended to the list, so parsing the same document twice would add them twice.
void QBLIXMLDocument::parse(const QByteArray& data, double sampleRate, QVariantMap& metadata,
                            QList<QBLAudioLabelRef>& labels)
{
    if (data.isEmpty())
        return;
    // A chunk may end in its pad byte or a terminator.
    QByteArray text = data;
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);

    QBLXMLParser parser;
    parser.setArrayElements({QStringLiteral("SYNC_POINT_LIST"), QStringLiteral("TRACK_LIST")});
    parser.setIgnoredElements({QStringLiteral("BWFXML"), QStringLiteral("TRACK_COUNT"), QStringLiteral("SYNC_POINT_COUNT")});
    parser.setIgnoredContainers({QStringLiteral("STEINBERG")});
    parser.setMakeKeysLowercase(true);
    parser.setRootClass(QBLXMLParser::RootClass::Dictionary);
    // The text is parsed twice because the version decides how USER is read: as plain text in
    // version 1, as a dictionary of elements otherwise. Only the first character counts, so "2.0"
    // gives "2", and a document without a version is treated like a later one.
    const QString version = parser.objectForData(text).toMap().value(QStringLiteral("ixml_version")).toString().left(1);
    QStringList dictionaries = {"SPEED", "TRACK", "HISTORY", "FILE_SET", "SYNC_POINT", "BEXT"};
    if (version != QLatin1String("1"))
        dictionaries << QStringLiteral("USER");
    parser.setDictionaryElements(dictionaries);
    QVariantMap d = parser.objectForData(text).toMap();
    // Taken out so that it does not reach the metadata with the remaining keys at the end.
    d.remove(QStringLiteral("ixml_version"));
    // Every division by the sample rate below depends on this. Without a usable rate the time
    // reference is left as it was and no labels are made.
    const bool hasRate = sampleRate > 0 && std::isfinite(sampleRate);

    if (d.contains(QStringLiteral("bext"))) {
        const QVariantMap bext = d.take(QStringLiteral("bext")).toMap();
        // Element texts lose their surrounding white space; a broadcast
        // chunk's copy of the same text read before keeps its own.
        auto copy = [&](const char* from, const char* to) {
            if (!bext.contains(QLatin1String(from)))
                return;
            const QString text = bext.value(QLatin1String(from)).toString();
            if (metadata.value(QLatin1String(to)).toString().trimmed() != text)
                metadata.insert(QLatin1String(to), text);
        };
        copy("bwf_description", "description");
        copy("bwf_originator", "originator");
        copy("bwf_originator_reference", "originatorReference");
        if (bext.contains(QStringLiteral("bwf_origination_date"))) {
            const QDate date = QDate::fromString(bext.value(QStringLiteral("bwf_origination_date")).toString(),
                                                 QStringLiteral("yyyy-MM-dd"));
            // A date that is present but unreadable clears the old value, whereas a missing
            // element leaves it alone.
            if (date.isValid())
                metadata.insert(QStringLiteral("originationDate"), QDateTime(date, QTime(0, 0)));
            else
                metadata.remove(QStringLiteral("originationDate"));
        }
        if (bext.contains(QStringLiteral("bwf_origination_time"))) {
            const QTime time = QTime::fromString(bext.value(QStringLiteral("bwf_origination_time")).toString(),
                                                 QStringLiteral("HH:mm:ss"));
            // The day is a fixed filler, since only the time of day is written out again.
            if (time.isValid())
                metadata.insert(QStringLiteral("originationTime"), QDateTime(QDate(2000, 1, 1), time));
            else
                metadata.remove(QStringLiteral("originationTime"));
        }
        // Puts the two halves back together: 1 and 505032704 give 4800000000 frames, which is
        // 100000 s at 48000 Hz. Missing or unreadable halves count as 0, and a total of 0 leaves
        // an earlier timeReference in place.
        const quint64 n = (bext.value(QStringLiteral("bwf_time_reference_high")).toString().toULongLong() << 32)
                          + bext.value(QStringLiteral("bwf_time_reference_low")).toString().toULongLong();
        if (n != 0 && hasRate)
            metadata.insert(QStringLiteral("timeReference"), double(n) / sampleRate);
        if (bext.contains(QStringLiteral("bwf_umid"))) {
            const QString umid = bext.value(QStringLiteral("bwf_umid")).toString();
            // The result is a byte array in both cases: decoded digits if the text is hexadecimal,
            // otherwise the UTF-8 bytes of the text.
            metadata.insert(QStringLiteral("smpteUMID"), isHex(umid) ? QByteArray::fromHex(umid.toLatin1()) : umid.toUtf8());
        }
        copy("bwf_coding_history", "codingHistory");
    }

    // Taken out of the dictionary even if no rate is known, so the raw points do not end up in the
    // metadata.
    const QVariantList points = d.take(QStringLiteral("sync_point_list")).toList();
    qint64 syncCount = 0, eventCount = 0;
    for (const QVariant& item : points) {
        if (!hasRate)
            break;
        const QVariantMap point = item.toMap();
        const quint64 n = (quint64(point.value(QStringLiteral("sync_point_high")).toString().toUInt()) << 32)
                          + point.value(QStringLiteral("sync_point_low")).toString().toUInt();
        const QString type = point.value(QStringLiteral("sync_point_type")).toString();
        double location = double(n) / sampleRate;
        // Reverses the shift made in document: 172896000 frames at 48000 Hz are 3602 s, less a
        // timeReference of 3600 s gives 2 s. The BEXT part must have run first, as it may have
        // just set that reference.
        if (type.compare(QLatin1String("absolute"), Qt::CaseInsensitive) == 0)
            location -= metadata.value(QStringLiteral("timeReference")).toDouble();
        const double length =
            point.value(QStringLiteral("sync_point_event_duration")).toString().toULongLong() / sampleRate;
        // The document has no separate label kinds; a duration above zero makes an event, anything
        // else a sync point.
        auto label = QBLAudioLabel::labelOfType(length > 0 ? QStringLiteral("event") : QStringLiteral("sync"));
        label->setLocation(location);
        label->setLength(length);
        QString name = point.value(QStringLiteral("sync_point_comment")).toString();
        // Events and sync points are numbered separately, and only unnamed ones advance the
        // counters.
        if (name.isEmpty())
            name = length > 0 ? QStringLiteral("Event %1").arg(++eventCount) : QStringLiteral("Sync %1").arg(++syncCount);
        label->setValueForKey(QStringLiteral("name"), name);
        if (point.contains(QStringLiteral("sync_point_function")))
            label->setValueForKey(QStringLiteral("function"), point.value(QStringLiteral("sync_point_function")));
        // Kept so that document can tell an absolute point again and add the time reference back.
        if (point.contains(QStringLiteral("sync_point_type")))
            label->setValueForKey(QStringLiteral("locationType"), type);
        labels.append(label);
    }

    // The user entries move up to the top level, replacing entries of the same name. It has to
    // happen before the renaming below, which looks for these keys there.
    if (version != QLatin1String("1") && d.contains(QStringLiteral("user"))) {
        const QVariant user = d.take(QStringLiteral("user"));
        const QVariantMap userMap = user.toMap();
        for (auto it = userMap.cbegin(); it != userMap.cend(); ++it)
            d.insert(it.key(), it.value());
    }

    QStringList takeTypes;
    const QString takeType = d.value(QStringLiteral("take_type")).toString();
    if (!takeType.isEmpty()) {
        takeTypes = takeType.split(QLatin1Char(','));
        d.remove(QStringLiteral("take_type"));
    }
    // Separate flag elements are folded into the take types if their text is exactly TRUE and the
    // type is not listed yet. The flags are removed whatever they say, so takeType is the only
    // form that reaches the metadata.
    for (const char* name : {"CIRCLED", "NO_GOOD", "FALSE_START", "WILD_TRACK"}) {
        const QString key = QString::fromLatin1(name).toLower();
        if (d.value(key).toString() == QLatin1String("TRUE") && !takeTypes.contains(QLatin1String(name)))
            takeTypes << QLatin1String(name);
        d.remove(key);
    }
    if (!takeTypes.isEmpty())
        d.insert(QStringLiteral("takeType"), takeTypes);

    for (const char* key : {"audio_recorder_model", "audio_recorder_serial_number", "audio_recorder_firmware",
                            "full_title", "file_set", "production_name", "production_address", "production_email",
                            "production_phone", "production_note", "sound_mixer_name", "sound_mixer_address",
                            "sound_mixer_email", "sound_mixer_phone", "sound_mixer_note", "track_list"})
        replaceSnakeCaseKey(QLatin1String(key), d);
    // Handled apart because the general rule would not produce the capitals of fileUID.
    if (d.contains(QStringLiteral("file_uid")))
        d.insert(QStringLiteral("fileUID"), d.take(QStringLiteral("file_uid")));
    if (d.contains(QStringLiteral("director_name")))
        d.insert(QStringLiteral("director"), d.take(QStringLiteral("director_name")));
    // Whatever is left is stored, including elements unknown to the code above, which keep their
    // lower-case names.
    for (auto it = d.cbegin(); it != d.cend(); ++it)
        metadata.insert(it.key(), it.value());
}

bool QBLIXMLDocument::hasIXMLMetadata(const QBLAudioFileContent& content)
{
    return hasMetadata(content.metadata(), content.labels(), QBLMetadataItem::metadataKeyTable());
}

// The content's own metadata is passed in, so its broadcast keys are gone after this call. A chunk
// that is built from them has to be filled earlier.
void QBLIXMLDocument::appendIXMLToChunk(QBLAudioFileContent& content, QBLAudioFileChunk& chunk)
{
    chunk.appendData(document(content.metadata(), content.labels(), content.sampleRate(),
                              QBLMetadataItem::metadataKeyTable()));
    chunk.appendPadByte();
}

void QBLIXMLDocument::parseIXMLChunk(QBLAudioFileContent& content, const QBLAudioFileChunk& chunk)
{
    // Checked before the data is fetched, so an oversized chunk is ignored without being read into
    // memory here.
    if (chunk.dataLength() == 0 || chunk.dataLength() > maximumDocumentLength)
        return;
    parse(chunk.dataAtPosition(0, chunk.dataLength()), content.sampleRate(), content.metadata(), content.labels());
}
