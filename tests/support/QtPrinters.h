/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they stay in the global
 * namespace beside Qt's types; strings appear quoted, lists bracketed.
 */
#pragma once
// Readable GoogleTest messages for Qt values.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
inline void PrintTo(const QVariant& v, std::ostream* os)
{
    *os << v.typeName() << '(' << v.toString().toStdString() << ')';
}
