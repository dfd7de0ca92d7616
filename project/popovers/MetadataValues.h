#pragma once
// What the metadata rows and the metadata popover's editors share: the
// values a value type's pop-ups carry, reading the loosely typed values
// items hold (anything a file may have given them), and decoding image
// values under a bounded allocation.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QComboBox;
class QLabel;
class QWidget;

namespace MetadataValues {

// The largest image a value may hold: a FLAC picture block's limit.
inline constexpr qsizetype MaximumImageBytes = 16 * 1024 * 1024;
// The decoder's allocation limit in MiB, for every image value.
inline constexpr int ImageAllocationLimitMiB = 256;

// The twelve keys a musical-key value holds, item 1 to 12 of its pop-up.
QStringList musicalKeys();
// The pop-up index for a value: its own item, else an enharmonic alias
// ("Db" 2, "D#" 4, "Gb" 7, "G#" 9, "A#" 11), else 0 (none).
int musicalKeyIndex(const QVariant& value);

struct Choice {
    QString title;
    QVariant data;  // invalid: the item that clears
};
// Item 0 (none) first. genreCode's items are the CD-TEXT genres by code.
QList<Choice> musicalScaleChoices();
QList<Choice> playbackTypeChoices();
QList<Choice> genreChoices();

// The items of a pop-up value type (musicalKey, musicalScale, playbackType,
// genreCode) into `popup`, item 0 (none) first.
void addValueItems(QComboBox& popup, const QString& valueType);
// The item of `popup` (filled by addValueItems) that shows `value`; 0 (none)
// for a value it has no item for.
int valueItemIndex(const QComboBox& popup, const QString& valueType, const QVariant& value);
// The value the item at `index` of `popup` stands for; invalid for none.
QVariant valueOfItem(const QComboBox& popup, const QString& valueType, int index);

// An image value decoded at `side` points square into `imageView`, shown;
// for no image, `noImageView` shown in its place.
void showImage(QLabel& imageView, QWidget& noImageView, const QVariant& value, int side);

// Instrument categories in menu order, each with its instruments (none
// for categories chosen alone).
struct Category {
    QString title;
    QStringList instruments;
};
const QList<Category>& instrumentCategories();
// The nine descriptor pairs: left and right words.
const QList<std::pair<QString, QString>>& descriptorPairs();
// The function words of an iXML track list.
const QStringList& trackFunctions();

// A value read as a whole number or a real; none for anything else
// (a string that is not a number included).
std::optional<qint64> integerOf(const QVariant& value);
std::optional<double> realOf(const QVariant& value);
// A date value; none for anything else.
std::optional<QDateTime> dateOf(const QVariant& value);
// An array value's entries; strings of a dictionary value.
QVariantList listOf(const QVariant& value);
QString stringIn(const QVariant& dictionary, const QString& key);

// "%02X" per byte; grouped puts a blank after every fourth byte (the last
// group too).
QString hexText(const QByteArray& bytes, bool grouped);

// `bytes` decoded to fit `size` (device pixels) keeping its aspect, the
// decoder scaling while it reads; a null image for anything that is not an
// image or needs more than the allocation limit.
QImage decodedImage(const QByteArray& bytes, QSize size);
// Whether bytes may be stored as an image value: at most the maximum, and
// they decode as an image.
bool isStorableImage(const QByteArray& bytes);

}  // namespace MetadataValues
