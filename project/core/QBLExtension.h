#pragma once
// The system's extensions of file URLs and strings: support and temporary
// folders, existence tests, file operations that report QBLErrors and never
// overwrite, and conversions between strings, four-character codes and
// C and Pascal strings. Free functions on QUrl (local files) and QString.

#include "project/core/QBLError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace QBLExtension {

// URLs (all on the URL's local path).

// The application's data folder, created with its parents on the first call
// and remembered for the process: later calls return it without checking.
// An empty URL and the error when the first creation fails.
QUrl supportDirectory(QBLErrorRef* error = nullptr);
// Where that folder is: the application's name in the XDG data folder (one
// level, without the organization's name); not created.
QString dataFolderPath();
// The same folder under each of the system's data folders, the user's first.
QStringList dataFolderPaths();
// Earlier versions kept their data one level deeper, in
// "<data>/<organization>/<application>": its entries move up into the data
// folder, merging folders. An entry the data folder already has stays
// behind, in "<data folder>/<application>.old", so nothing is lost; an
// empty old folder goes. Runs before anything reads the data folder.
void moveOldDataFolder();
QUrl temporaryDirectory();

bool exists(const QUrl& url);
bool existsAsDirectory(const QUrl& url);
bool existsAsFile(const QUrl& url);

// An empty file when there is none; an existing file stays as it is.
bool createFile(const QUrl& url, QBLErrorRef* error = nullptr);
// With its parents; an existing folder is success.
bool createDirectory(const QUrl& url, QBLErrorRef* error = nullptr);
// Moves the item to `name` in its folder, keeping the URL's extension when
// `name` has none. A name that is not a single path component ("a/b",
// "..", "", one holding a NUL) is refused with EINVAL.
bool renameTo(const QUrl& url, const QString& name, QBLErrorRef* error = nullptr);
// Never replace an existing item (EEXIST); the URL itself as target is
// success without touching anything.
bool moveTo(const QUrl& url, const QUrl& target, QBLErrorRef* error = nullptr);
bool copyTo(const QUrl& url, const QUrl& target, QBLErrorRef* error = nullptr);
// A folder with its contents.
bool deleteItem(const QUrl& url, QBLErrorRef* error = nullptr);
// The folder's entries, hidden ones included; none on failure.
std::optional<QList<QUrl>> contentsOfDirectory(const QUrl& url, QBLErrorRef* error = nullptr);
// The error is the platform's, not wrapped.
bool getSizeOfFile(const QUrl& url, quint64* size, QBLErrorRef* error = nullptr);
// The last path component without its extension: "Take 1.wav" gives "Take 1".
QString filename(const QUrl& url);
// A name from a document or a user as one path component: "/" becomes "_",
// NUL characters go, and "", "." and ".." become "_".
QString safeComponent(const QString& text);

// Strings.

// The code's four bytes, most significant first, decoded as Mac OS Roman;
// four spaces when the last byte is not printable ASCII.
QString stringWithFourCharCode(quint32 code);
// Bytes decoded as Mac OS Roman (classic Mac names and codes).
QString stringFromMacOSRoman(const QByteArray& bytes);
// The Mac OS Roman bytes of a string; a character without one gives its
// base letters (accents stripped), else '?'.
QByteArray lossyMacOSRoman(const QString& string);
// The first four bytes of the UTF-8 form, right-aligned when shorter.
quint32 fourCharCode(const QString& string);
// Accents stripped, whatever else is not ASCII dropped; one zero byte appended.
QByteArray lossyASCIICString(const QString& string);
// A length byte and the lossy ASCII bytes; none when they are 256 or more.
std::optional<QByteArray> lossyASCIIPascalString(const QString& string);

// Searching lists.

// The words of a search field: split at every single blank, nothing
// trimmed, so a leading, trailing or doubled blank gives an empty word, and
// an empty word occurs in no text (such a search lists nothing). Callers
// search only when the text is not empty.
QStringList searchWords(const QString& text);
// The form the comparison below uses: decomposed, marks dropped, case folded.
QString foldedForSearch(const QString& text);
// Whether `word` occurs in `text` ignoring case and diacritics ("é" in
// "CAFE"); never for an empty word.
bool containsCaseDiacriticInsensitive(const QString& text, const QString& word);
// Negative, 0 or positive: case-insensitive, runs of digits compared by
// value ("Take 2" before "take 10", "mix" equal to "Mix"), the same in
// every locale.
int naturalCompare(const QString& a, const QString& b);

}  // namespace QBLExtension
