#pragma once
// The printf-style formatter for texts that keep Cocoa's specifiers:
// %@, %d, %i, %u, %ld, %lu, %lld, %qi, %x, %f, %.Nf, %e, %g, %C, %c, %s and %%,
// with flags, width, precision and positions (%1$@). Numbers are
// locale-free. A missing argument formats as nothing.

#include <QString>
#include <QVariant>
#include <QVariantList>

QString cocoaFormat(const QString& format, const QVariantList& arguments);

template <class... Args>
QString cocoaFormat(const QString& format, const Args&... arguments)
{
    return cocoaFormat(format, QVariantList{QVariant::fromValue(arguments)...});
}
