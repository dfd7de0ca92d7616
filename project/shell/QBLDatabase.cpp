#include "project/shell/QBLDatabase.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/OperationQueue.h"
#include "project/shell/SQLiteLibrary.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <unordered_map>

namespace {

QBLErrorRef databaseError(int code, const QString& action)
{
    return QBLDatabaseError::errorWithCode(code, action);
}

}  // namespace

// Two spellings of one file meet here; a file not made yet is named by its
// folder's canonical path.
QString QBLDatabaseConnection::canonicalPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + u'/' + info.fileName();
}

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true};
}

struct ThreadConnection {
    FileIdentity identity;
    std::shared_ptr<QBLDatabaseConnection> connection;
};

// One table per thread: a connection is never used by two threads.
std::unordered_map<QString, ThreadConnection>& threadConnections()
{
    thread_local std::unordered_map<QString, ThreadConnection> connections;
    return connections;
}

}  // namespace

// ---- connection

QBLDatabaseConnection::~QBLDatabaseConnection()
{
    sqlite3_close_v2(m_db);
}

std::shared_ptr<QBLDatabaseConnection> QBLDatabaseConnection::forThread(const QUrl& url, QBLErrorRef* error)
{
    return forThreadAtPath(canonicalPath(url.toLocalFile()), error);
}

std::shared_ptr<QBLDatabaseConnection> QBLDatabaseConnection::forThreadAtPath(const QString& path, QBLErrorRef* error)
{
    auto& connections = threadConnections();
    const auto it = connections.find(path);
    // A nested statement: the file is the one its outer statement reads.
    if (it != connections.end() && it->second.connection->m_openQueries > 0)
        return it->second.connection;
    const FileIdentity identity = identityOf(path);
    if (it != connections.end()) {
        // A file replaced under the same name is another database.
        if (it->second.identity == identity)
            return it->second.connection;
        connections.erase(it);
    }
    if (!sqlitelibrary::available()) {
        if (error)
            *error = databaseError(SQLITE_CANTOPEN, cocoaFormat(QStringLiteral("Could not open database (%@)"),
                                                                QString::fromStdString(sqlitelibrary::failure())));
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (status != SQLITE_OK) {
        const int extended = db ? sqlite3_extended_errcode(db) : status;
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(status));
        sqlite3_close_v2(db);
        if (error)
            *error = databaseError(extended, cocoaFormat(QStringLiteral("Could not open database (%@)"), message));
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // Files come from anywhere: no value far beyond what is ever stored, no
    // functions of the file's own schema with side effects, no schema edits.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maximumValueLength);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    auto connection = std::shared_ptr<QBLDatabaseConnection>(new QBLDatabaseConnection(db));
    connections[path] = {identityOf(path), connection};
    return connection;
}

std::unique_ptr<QBLDatabaseQuery> QBLDatabaseConnection::queryWithStatement(const QString& sql, QBLErrorRef* error)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int status = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr);
    if (status != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        if (error) {
            const int extended = status == SQLITE_OK ? SQLITE_MISUSE : sqlite3_extended_errcode(m_db);
            *error = databaseError(extended, cocoaFormat(QStringLiteral("sqlite3_prepare_v2 failed: %d (%@)"), extended,
                                                         QString::fromUtf8(sqlite3_errmsg(m_db))));
        }
        return nullptr;
    }
    // The query keeps the handle alive; the table keeps the connection.
    return std::make_unique<QBLDatabaseQuery>(statement, shared_from_this());
}

// ---- query

QBLDatabaseQuery::QBLDatabaseQuery(sqlite3_stmt* statement, std::shared_ptr<QBLDatabaseConnection> connection)
    : m_statement(statement), m_connection(std::move(connection))
{
    ++m_connection->m_openQueries;
}

QBLDatabaseQuery::~QBLDatabaseQuery()
{
    sqlite3_finalize(m_statement);
    --m_connection->m_openQueries;
}

QString QBLDatabaseQuery::description() const
{
    return QString::fromUtf8(sqlite3_sql(m_statement));
}

bool QBLDatabaseQuery::bound(int status, const char* call)
{
    if (status == SQLITE_OK)
        return true;
    if (!m_error) {
        const int extended = sqlite3_extended_errcode(m_connection->connection());
        m_error = databaseError(status == SQLITE_RANGE ? status : extended,
                                cocoaFormat(QStringLiteral("%@ failed: %d"), QString::fromLatin1(call), status));
    }
    return false;
}

bool QBLDatabaseQuery::stepFailed(int status)
{
    if (!m_error) {
        sqlite3* db = m_connection->connection();
        const int extended = sqlite3_extended_errcode(db);
        m_error = databaseError(extended, cocoaFormat(QStringLiteral("sqlite3_step failed: %d [%d] (%@)"), status, extended,
                                                      QString::fromUtf8(sqlite3_errmsg(db))));
    }
    return false;
}

bool QBLDatabaseQuery::resetArguments()
{
    return bound(sqlite3_clear_bindings(m_statement), "sqlite3_clear_bindings");
}

int QBLDatabaseQuery::numberOfArguments() const
{
    return sqlite3_bind_parameter_count(m_statement);
}

bool QBLDatabaseQuery::setIntValue(qint32 value, int index)
{
    return bound(sqlite3_bind_int(m_statement, index + 1, value), "sqlite3_bind_int");
}

bool QBLDatabaseQuery::setLongLongValue(qint64 value, int index)
{
    return bound(sqlite3_bind_int64(m_statement, index + 1, value), "sqlite3_bind_int64");
}

bool QBLDatabaseQuery::setDoubleValue(double value, int index)
{
    return bound(sqlite3_bind_double(m_statement, index + 1, value), "sqlite3_bind_double");
}

bool QBLDatabaseQuery::setStringValue(const QString& value, int index)
{
    if (value.isNull())
        return setNullValue(index);
    const QByteArray utf8 = value.toUtf8();
    return bound(sqlite3_bind_text64(m_statement, index + 1, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8),
                 "sqlite3_bind_text");
}

bool QBLDatabaseQuery::setDataValue(const QByteArray& value, int index)
{
    if (value.isNull())
        return setNullValue(index);
    // A zero-length blob, not NULL, for empty data.
    return bound(sqlite3_bind_blob64(m_statement, index + 1, value.isEmpty() ? "" : value.constData(),
                                     sqlite3_uint64(value.size()), SQLITE_TRANSIENT),
                 "sqlite3_bind_blob");
}

bool QBLDatabaseQuery::setNullValue(int index)
{
    return bound(sqlite3_bind_null(m_statement, index + 1), "sqlite3_bind_null");
}

bool QBLDatabaseQuery::setValue(const QVariant& value, int index)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return setStringValue(value.toString(), index);
    case QMetaType::Double:
    case QMetaType::Float:
        return setDoubleValue(value.toDouble(), index);
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return setLongLongValue(value.toLongLong(), index);
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return setIntValue(value.toInt(), index);
    case QMetaType::QByteArray:
        return setDataValue(value.toByteArray(), index);
    default:
        return setNullValue(index);
    }
}

bool QBLDatabaseQuery::reset()
{
    // A reset repeats the last step's code; only a failure of its own counts.
    const int status = sqlite3_reset(m_statement);
    return status == SQLITE_OK || m_error;
}

bool QBLDatabaseQuery::execute()
{
    if (m_error)
        return false;
    const int status = sqlite3_step(m_statement);
    if (status == SQLITE_DONE)
        return true;
    if (status == SQLITE_ROW) {
        m_error = databaseError(SQLITE_MISUSE, QStringLiteral("execute: misuse. Should not return rows."));
        return false;
    }
    return stepFailed(status);
}

bool QBLDatabaseQuery::evaluateNextRow()
{
    if (m_error)
        return false;
    const int status = sqlite3_step(m_statement);
    if (status == SQLITE_ROW)
        return true;
    if (status != SQLITE_DONE)
        stepFailed(status);
    return false;
}

int QBLDatabaseQuery::numberOfColumns() const
{
    return sqlite3_column_count(m_statement);
}

QString QBLDatabaseQuery::nameOfColumnAtIndex(int index) const
{
    const char* name = sqlite3_column_name(m_statement, index);
    return name ? QString::fromUtf8(name) : QString();
}

qint32 QBLDatabaseQuery::intValueAtColumn(int index) const
{
    return sqlite3_column_int(m_statement, index);
}

qint64 QBLDatabaseQuery::longLongValueAtColumn(int index) const
{
    return sqlite3_column_int64(m_statement, index);
}

double QBLDatabaseQuery::doubleValueAtColumn(int index) const
{
    return sqlite3_column_double(m_statement, index);
}

QString QBLDatabaseQuery::stringValueAtColumn(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const int bytes = sqlite3_column_bytes(m_statement, index);
    if (!text || bytes <= 0)
        return QStringLiteral("");
    return QString::fromUtf8(text, bytes);
}

QByteArray QBLDatabaseQuery::dataValueAtColumn(int index) const
{
    const void* blob = sqlite3_column_blob(m_statement, index);
    const int bytes = sqlite3_column_bytes(m_statement, index);
    if (!blob || bytes <= 0)
        return QByteArray("");
    return QByteArray(static_cast<const char*>(blob), bytes);
}

QVariant QBLDatabaseQuery::valueAtColumn(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(longLongValueAtColumn(index)));
    case SQLITE_FLOAT:
        return QVariant(doubleValueAtColumn(index));
    case SQLITE_TEXT:
        return QVariant(stringValueAtColumn(index));
    case SQLITE_BLOB:
        return QVariant(dataValueAtColumn(index));
    case SQLITE_NULL:
        return QVariant::fromValue(nullptr);
    default:
        return {};
    }
}

QList<QVariantMap> QBLDatabaseQuery::evaluatedRows()
{
    QList<QVariantMap> rows;
    while (evaluateNextRow()) {
        QVariantMap row;
        const int columns = numberOfColumns();
        for (int i = 0; i < columns; ++i)
            row.insert(nameOfColumnAtIndex(i), valueAtColumn(i));
        rows.append(row);
    }
    return rows;
}

qint64 QBLDatabaseQuery::lastInsertedRowID() const
{
    return sqlite3_last_insert_rowid(m_connection->connection());
}

// ---- controller

QUrl QBLDatabaseController::url() const
{
    std::lock_guard guard(m_lock);
    return m_url;
}

QString QBLDatabaseController::key() const
{
    std::lock_guard guard(m_lock);
    if (!m_canonicalPath.isEmpty())
        return m_canonicalPath;
    const QString local = m_url.toLocalFile();
    const QString path = QBLDatabaseConnection::canonicalPath(local);
    if (QFileInfo::exists(local))
        m_canonicalPath = path;
    return path;
}

QBLErrorRef QBLDatabaseController::run(const QString& sql, const QueryHandler& handler) const
{
    QBLErrorRef error;
    const auto connection = QBLDatabaseConnection::forThreadAtPath(key(), &error);
    if (!connection)
        return error;
    const auto query = connection->queryWithStatement(sql, &error);
    if (!query)
        return error;
    if (handler)
        handler(*query);
    else
        query->execute();
    return query->error();
}

QBLErrorRef QBLDatabaseController::executeStatement(const QString& sql, OperationQueue* queue, QueryHandler handler)
{
    if (!queue)
        return run(sql, handler);
    // The block holds what it needs, not the controller, which may go first.
    auto controller = std::make_shared<QBLDatabaseController>(url());
    queue->addOperationWithBlock([controller, sql, handler = std::move(handler)] {
        if (const QBLErrorRef error = controller->run(sql, handler))
            qWarning().noquote() << "database statement failed:" << error->localizedDescription();
    });
    return nullptr;
}
