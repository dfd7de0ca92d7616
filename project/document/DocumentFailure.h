#pragma once
// What an alert says when a document cannot be opened or saved: the
// message names the document, the reason says what went wrong (naming the
// package entry at fault, when one is) and the suggestion what the user
// can do about it. The system's own words ("Is a directory") say neither.

#include "platform/foundation/PlatformError.h"

#include <QString>
#include <QUrl>

enum class DocumentFailure { Opening, Saving };

// The user-info key of the package entries an open could not read (a
// QStringList, the first one's error being the error's own).
extern const char* const DocumentPackageEntriesKey;

// The cause with its description, reason and suggestion replaced; its
// domain, code and path are kept. `package` is the document opened or the
// place it was saved to.
PlatformError documentFailureError(const PlatformError& cause, DocumentFailure failure, const QUrl& package);
