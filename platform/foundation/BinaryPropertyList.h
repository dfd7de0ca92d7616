#pragma once
// The binary property-list form ("bplist00"), as the platform's keyed
// archiver and other programs write it; read only, since we write XML.
// Gives the values and tables the XML reader gives, a UID as the dictionary
// {"CF$UID": n} it stands for, and refuses what that refuses (nesting past
// PropertyList::maximumDepth, text XML cannot carry, dates outside the years
// 1 to 9999), so everything read can be written back. Internal to the
// foundation library: PropertyList::read and the archive reader choose it by
// the first bytes.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QVariant>

namespace propertylisttree {
struct Tree;
}

namespace binarypropertylist {

bool isBinary(QByteArrayView data);
QVariant read(const QByteArray& data, PlatformError* error);
bool read(const QByteArray& data, propertylisttree::Tree* tree, PlatformError* error);

} // namespace binarypropertylist
