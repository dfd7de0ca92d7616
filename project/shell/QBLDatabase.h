#pragma once
// A thin layer over SQLite: a controller per database file hands each
// statement to the connection of the thread that runs it; a query is one
// statement lent to a handler for binding, stepping and reading. Every
// failure is a QBLDatabaseError (the extended result code); nothing here
// asserts on what a file holds, since other programs can write it.

#include "project/core/QBLError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;
class OperationQueue;

QBL_DECLARE_ERROR(QBLDatabaseError);

class QBLDatabaseQuery;

// One open handle, private to one thread; kept in that thread's table under
// the file's canonical path until the thread ends (or the path comes to name
// another file).
class QBLDatabaseConnection : public std::enable_shared_from_this<QBLDatabaseConnection> {
public:
    // Another process holding a lock is waited for this long, then busy is
    // an error.
    static constexpr int busyTimeoutMilliseconds = 3000;
    // The longest text or blob a statement makes or reads.
    static constexpr int maximumValueLength = 64 * 1024 * 1024;

    ~QBLDatabaseConnection();
    QBLDatabaseConnection(const QBLDatabaseConnection&) = delete;
    QBLDatabaseConnection& operator=(const QBLDatabaseConnection&) = delete;

    // The calling thread's connection to the file, opened on first use.
    static std::shared_ptr<QBLDatabaseConnection> forThread(const QUrl& url, QBLErrorRef* error);
    // The same by the file's canonical path (see canonicalPath).
    static std::shared_ptr<QBLDatabaseConnection> forThreadAtPath(const QString& canonicalPath, QBLErrorRef* error);
    // The key of a file: its canonical path, or its folder's with its name
    // while it does not exist.
    static QString canonicalPath(const QString& path);
    // A new statement; none with the error when it does not prepare.
    std::unique_ptr<QBLDatabaseQuery> queryWithStatement(const QString& sql, QBLErrorRef* error);
    sqlite3* connection() const { return m_db; }
    // Queries lent out and not yet finished.
    int openQueries() const { return m_openQueries; }

private:
    friend class QBLDatabaseQuery;
    explicit QBLDatabaseConnection(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
    int m_openQueries = 0;
};

// Argument indexes are 0-based (SQLite's index + 1); columns 0-based.
// Setters and steppers return false after a failure, whose error stays in
// `error()` (the first one); readers give empty values on a bad column.
class QBLDatabaseQuery {
public:
    QBLDatabaseQuery(sqlite3_stmt* statement, std::shared_ptr<QBLDatabaseConnection> connection);
    ~QBLDatabaseQuery();
    QBLDatabaseQuery(const QBLDatabaseQuery&) = delete;
    QBLDatabaseQuery& operator=(const QBLDatabaseQuery&) = delete;

    QString description() const;
    const std::shared_ptr<QBLDatabaseConnection>& connection() const { return m_connection; }

    bool resetArguments();
    int numberOfArguments() const;
    bool setIntValue(qint32 value, int index);
    bool setLongLongValue(qint64 value, int index);
    bool setDoubleValue(double value, int index);
    // A null string binds NULL; the text is bound by its UTF-8 byte length.
    bool setStringValue(const QString& value, int index);
    // A null array binds NULL.
    bool setDataValue(const QByteArray& value, int index);
    bool setNullValue(int index);
    // Strings as text, double and float as doubles, 64-bit integers as such,
    // bool and other integers as 32 bits, byte arrays as blobs, else NULL.
    bool setValue(const QVariant& value, int index);

    bool reset();
    // Steps once and expects the end; a row is an error.
    bool execute();
    // True on a row; false at the end or on an error (see `error()`).
    bool evaluateNextRow();

    int numberOfColumns() const;
    QString nameOfColumnAtIndex(int index) const;
    qint32 intValueAtColumn(int index) const;
    qint64 longLongValueAtColumn(int index) const;
    double doubleValueAtColumn(int index) const;
    // NULL and empty text give "" (never a null string).
    QString stringValueAtColumn(int index) const;
    // NULL gives empty data.
    QByteArray dataValueAtColumn(int index) const;
    // By the column's type: qint64, double, QString, QByteArray, or a
    // std::nullptr_t variant for NULL.
    QVariant valueAtColumn(int index) const;
    // Every remaining row, column names to values; stops at an error.
    QList<QVariantMap> evaluatedRows();
    qint64 lastInsertedRowID() const;

    QBLErrorRef error() const { return m_error; }

private:
    bool bound(int status, const char* call);
    bool stepFailed(int status);

    sqlite3_stmt* m_statement = nullptr;
    std::shared_ptr<QBLDatabaseConnection> m_connection;
    QBLErrorRef m_error;
};

class QBLDatabaseController {
public:
    explicit QBLDatabaseController(const QUrl& url) : m_url(url) {}
    QUrl url() const;

    using QueryHandler = std::function<void(QBLDatabaseQuery&)>;
    // Without a queue the statement runs now on this thread, and the first
    // error (opening, preparing, binding, stepping) comes back; with one it
    // runs there later and its error is logged. Without a handler the query
    // is executed once. Handlers may run further statements: they share the
    // thread's connection.
    QBLErrorRef executeStatement(const QString& sql, OperationQueue* queue = nullptr, QueryHandler handler = {});

private:
    QBLErrorRef run(const QString& sql, const QueryHandler& handler) const;

    QString key() const;

    mutable std::mutex m_lock;
    QUrl m_url;
    // Resolved once the file exists: statements then skip the path walk.
    mutable QString m_canonicalPath;
};
