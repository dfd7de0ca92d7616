/*
 * Turns loosely typed metadata values into what pop-ups, fields and image views show, and pop-up
 * choices back into values. Pop-ups rest on item positions: addValueItems puts the clearing item
 * at 0, and valueItemIndex and valueOfItem translate between value and position on that footing,
 * so the three must change together. The readers, such as integerOf and stringIn, test the stored
 * type first and answer with nothing when it does not fit. Image bytes pass through decodedImage,
 * which bounds input size and decoder memory; showImage and isStorableImage both build on it.
 */
#include "project/popovers/MetadataValues.h"

#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLNumberText.h"
#include "project/popovers/PngThumbnail.h"

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace MetadataValues {

QStringList musicalKeys()
{
    // The order is part of the contract: a key's position plus one is its pop-up item, so
    // reordering also breaks the alias numbers in musicalKeyIndex.
    return {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
}

int musicalKeyIndex(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return 0;
    const QString key = value.toString();
    const int own = int(musicalKeys().indexOf(key));
    if (own >= 0)
        return own + 1;
    // The numbers are pop-up items, not list positions: "Db" is the same key as "C#", which sits
    // at position 1 and so is item 2. Matching is exact, so "db" gives 0.
    static const QList<std::pair<QString, int>> aliases = {{"Db", 2}, {"D#", 4}, {"Gb", 7}, {"G#", 9}, {"A#", 11}};
    for (const auto& [alias, index] : aliases)
        if (alias == key)
            return index;
    return 0;
}

namespace {

QString text(const QString& key)
{
    return QBLLocalizedString(key);
}

}  // namespace

QList<Choice> musicalScaleChoices()
{
    // The first choice carries an invalid variant, which clears the value. In the others only the
    // title is localized; the data is the plain word that gets stored.
    QList<Choice> choices{{text("MetadataValues_none"), {}}};
    for (const char* scale : {"minor", "major", "neither", "both"})
        choices.append({text(QStringLiteral("MetadataValues_musicalScale_%1").arg(QLatin1String(scale))), QString::fromLatin1(scale)});
    return choices;
}

QList<Choice> playbackTypeChoices()
{
    QList<Choice> choices{{text("MetadataValues_none"), {}}};
    for (const char* type : {"loop", "oneShot"})
        choices.append({text(QStringLiteral("MetadataValues_playbackType_%1").arg(QLatin1String(type))), QString::fromLatin1(type)});
    return choices;
}

QList<Choice> genreChoices()
{
    // CD-TEXT genre codes 1 to 28; code 0 means none.
    static const char* const genres[] = {
        "Not Defined", "Adult Contemporary", "Alternative Rock", "Children's Music", "Classical",
        "Contemporary Christian", "Country", "Dance", "Easy Listening", "Erotic", "Folk", "Gospel", "Hip Hop", "Jazz",
        "Latin", "Musical", "New Age", "Opera", "Operetta", "Pop Music", "Rap", "Reggae", "Rock Music",
        "Rhythm & Blues", "Sound Effects", "Spoken Word", "World Music"};
    // With none at 0 and codes counting from 1, each item's position equals its code: "Classical"
    // is item 5 and code 5. valueItemIndex and valueOfItem rely on this instead of searching the
    // data.
    QList<Choice> choices{{text("MetadataValues_none"), {}}};
    qint64 code = 1;
    for (const char* genre : genres)
        choices.append({QString::fromUtf8(genre), code++});
    return choices;
}

const QList<Category>& instrumentCategories()
{
    // Built once on the first call and returned by reference, so callers share one list.
    static const QList<Category> categories = {
        {"Bass", {"Electric Bass", "Acoustic Bass", "Synthetic Bass"}},
        {"Drums", {"Drum Kit", "Electronic Beats", "Kick", "Snare", "Tom", "Hi-Hat", "Cymbal"}},
        {"Guitars", {"Electric Guitar", "Acoustic Guitar", "Slide Guitar", "Banjo", "Pedal Steel"}},
        {"Horn/Wind", {"Saxophone", "Trumpet", "Trombone", "French Horn", "Tuba", "Flute", "Clarinet", "Oboe", "Bassoon", "Harmonica"}},
        {"Keyboards", {"Piano", "Electric Piano", "Organ", "Clavinet", "Synthesizer", "Harpsichord", "Accordion"}},
        {"Mallets", {"Vibraphone", "Marimba", "Xylophone", "Glockenspiel", "Steel Drum", "Kalimba", "Bell"}},
        {"Mixed", {}},
        {"Other Instrument", {}},
        {"Percussion", {"Shaker", "Tambourine", "Conga", "Bongo", "Cowbell", "Clap", "Gong", "Timpani"}},
        {"Sound Effect", {"Ambience", "Foley", "Noise", "Machine", "Nature", "Crowd"}},
        {"Strings", {"Violin", "Viola", "Cello", "Harp", "Koto", "Sitar"}},
        {"Texture/Atmosphere", {}},
        {"Vocals", {"Male", "Female", "Choir"}},
    };
    return categories;
}

const QList<std::pair<QString, QString>>& descriptorPairs()
{
    static const QList<std::pair<QString, QString>> pairs = {
        {"Single", "Ensemble"}, {"Part", "Fill"},       {"Acoustic", "Electric"},
        {"Dry", "Processed"},   {"Clean", "Distorted"}, {"Cheerful", "Dark"},
        {"Relaxed", "Intense"}, {"Grooving", "Arrhythmic"}, {"Melodic", "Dissonant"},
    };
    return pairs;
}

const QStringList& trackFunctions()
{
    static const QStringList functions = {"LEFT", "RIGHT", "CENTRE", "MID", "SIDE", "X", "Y", "A", "B",
                                          "W", "MIX", "MIX-L", "MIX-R", "LFE", "LEFT-SURROUND", "RIGHT-SURROUND",
                                          "BOOM", "LAV", "LTC", "NONE"};
    return functions;
}

std::optional<qint64> integerOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULongLong:
        return qint64(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The bound lies just under 2^63, about 9.223e18, so the cast below cannot overflow; NaN
        // and infinities are turned away as well. The cast drops the fraction: 2.9 gives 2 and
        // -2.9 gives -2.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
            return std::nullopt;
        return qint64(d);
    }
    // Strings end here too, even one that spells a number such as "12".
    default:
        return std::nullopt;
    }
}

std::optional<double> realOf(const QVariant& value)
{
    // Floating values are handled before integerOf, so they keep their fraction and are not held
    // to its 9.2e18 bound.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (const auto i = integerOf(value))
        return double(*i);
    return std::nullopt;
}

std::optional<QDateTime> dateOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid())
        return value.toDateTime();
    // A plain date becomes the first moment of that day in local time.
    if (value.typeId() == QMetaType::QDate && value.toDate().isValid())
        return value.toDate().startOfDay();
    return std::nullopt;
}

QVariantList listOf(const QVariant& value)
{
    // Only a QVariantList counts; a QStringList, for example, gives an empty list.
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QString stringIn(const QVariant& dictionary, const QString& key)
{
    if (dictionary.typeId() != QMetaType::QVariantMap)
        return {};
    // A missing key gives an invalid variant and so an empty string; a number stored under the key
    // is not converted either.
    const QVariant entry = dictionary.toMap().value(key);
    return entry.typeId() == QMetaType::QString ? entry.toString() : QString();
}

QString hexText(const QByteArray& bytes, bool grouped)
{
    QString text;
    text.reserve(bytes.size() * 2 + bytes.size() / 4 + 1);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The cast through quint8 keeps a byte such as 0xAB from widening as a negative char.
        // Grouped, the bytes 01 AB 02 03 04 give "01AB0203 04".
        text += QStringLiteral("%1").arg(uint(quint8(bytes[i])), 2, 16, QLatin1Char('0')).toUpper();
        if (grouped && i % 4 == 3)
            text += QLatin1Char(' ');
    }
    return text;
}

QImage decodedImage(const QByteArray& bytes, QSize size)
{
    // Checked before any decoder runs, so oversized input costs nothing.
    if (bytes.isEmpty() || bytes.size() > MaximumImageBytes || size.isEmpty())
        return {};
    // The pixels the allocation limit allows at four bytes each.
    if (std::optional<QImage> thumbnail = pngThumbnail(bytes, size, qint64(ImageAllocationLimitMiB) << 18))
        return *thumbnail;
    // Reached only when pngThumbnail returns no value; a null image it does return is final. Its
    // pixel limit is 256 << 18 = 67,108,864.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(ImageAllocationLimitMiB);
    // Applies the orientation stored in the file, so a photo taken sideways appears upright.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // JPEG scales while it decodes (the reduced IDCT); other decoders would
    // smooth-scale the whole image after it, which costs more than the
    // two steps below.
    if (full.isValid() && !full.isEmpty() && reader.format() == "jpeg") {
        // boundedTo keeps a small picture from being enlarged: 4000 by 3000 for 100 by 100 becomes
        // 100 by 75, while 40 by 30 stays as it is.
        const QSize fitted = full.scaled(size, Qt::KeepAspectRatio).boundedTo(full);
        // A very long, thin picture can round to a side of 0; it is then read unscaled and reduced
        // below.
        if (!fitted.isEmpty())
            reader.setScaledSize(fitted);
        if (fitted.width() * 4 <= full.width())
            reader.setQuality(25);
    }
    QImage image = reader.read();
    // A failed read returns the null image, and a picture that already fits is returned without
    // enlarging.
    if (image.isNull() || (image.width() <= size.width() && image.height() <= size.height()))
        return image;
    // Sampling down to twice the size first, then smoothing, looks the same
    // at thumbnail size as smoothing all of it.
    if (image.width() > size.width() * 4 && image.height() > size.height() * 4)
        image = image.scaled(size * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
    // A 4000 by 3000 picture the reader did not scale arrives here as 200 by 150 for a 100 by 100
    // target and leaves as 100 by 75.
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool isStorableImage(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > MaximumImageBytes)
        return false;
    // A small decode proves the bytes an image without paying for all of it.
    return !decodedImage(bytes, QSize(16, 16)).isNull();
}

// Items are appended, so `popup` has to be empty for the positions to hold. A type other than the
// three tested by name gets the genres.
void addValueItems(QComboBox& popup, const QString& valueType)
{
    if (valueType == QLatin1String("musicalKey")) {
        // Added without data, unlike the keys, whose data is the key itself.
        popup.addItem(QBLLocalizedString(QStringLiteral("MetadataValues_none")));
        for (const QString& key : musicalKeys())
            popup.addItem(key, key);
        return;
    }
    const QList<Choice> choices = valueType == QLatin1String("musicalScale")   ? musicalScaleChoices()
                                  : valueType == QLatin1String("playbackType") ? playbackTypeChoices()
                                                                                : genreChoices();
    for (const Choice& choice : choices)
        popup.addItem(choice.title, choice.data);
}

int valueItemIndex(const QComboBox& popup, const QString& valueType, const QVariant& value)
{
    if (valueType == QLatin1String("musicalKey"))
        return musicalKeyIndex(value);
    if (valueType == QLatin1String("genreCode")) {
        const auto code = integerOf(value);
        // A code past the list shows as none.
        return code && *code > 0 && *code < popup.count() ? int(*code) : 0;
    }
    // findData gives -1 for an unknown word, which max turns into item 0.
    if (value.typeId() == QMetaType::QString)
        return std::max(0, popup.findData(value));
    return 0;
}

QVariant valueOfItem(const QComboBox& popup, const QString& valueType, int index)
{
    // Covers the clearing item at 0 and also -1, the index of a combo box with no selection.
    if (index <= 0)
        return {};
    return valueType == QLatin1String("genreCode") ? QVariant(qint64(index)) : popup.itemData(index);
}

void showImage(QLabel& imageView, QWidget& noImageView, const QVariant& value, int side)
{
    // Decoding in device pixels keeps the picture sharp: a side of 64 at ratio 2 decodes to fit
    // 128 pixels, and setting the ratio on the pixmap brings it back to 64 points.
    const qreal ratio = imageView.devicePixelRatioF();
    const QImage image = value.typeId() == QMetaType::QByteArray
                             ? decodedImage(value.toByteArray(), QSize(int(side * ratio), int(side * ratio)))
                             : QImage();
    // Values that are not bytes and bytes that fail to decode both end here; clear drops the
    // picture of an earlier value.
    if (image.isNull()) {
        imageView.clear();
        imageView.hide();
        noImageView.show();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    imageView.setPixmap(pixmap);
    imageView.show();
    noImageView.hide();
}

}  // namespace MetadataValues
