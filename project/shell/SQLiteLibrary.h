#pragma once
// Private to the database layer: SQLite's functions, reached through a table
// filled when the first database is opened, so that the library is not
// mapped into every process at start-up. QBLDatabase.cpp includes sqlite3.h
// only through this header; a function missing from the list below fails
// to link (the library is linked with --no-undefined).

#include <sqlite3.h>

#include <string>

#define SONAVEL_SQLITE_FUNCTIONS(X) \
    X(sqlite3_bind_blob64) \
    X(sqlite3_bind_double) \
    X(sqlite3_bind_int) \
    X(sqlite3_bind_int64) \
    X(sqlite3_bind_null) \
    X(sqlite3_bind_parameter_count) \
    X(sqlite3_bind_text64) \
    X(sqlite3_busy_timeout) \
    X(sqlite3_clear_bindings) \
    X(sqlite3_close_v2) \
    X(sqlite3_column_blob) \
    X(sqlite3_column_bytes) \
    X(sqlite3_column_count) \
    X(sqlite3_column_double) \
    X(sqlite3_column_int) \
    X(sqlite3_column_int64) \
    X(sqlite3_column_name) \
    X(sqlite3_column_text) \
    X(sqlite3_column_type) \
    X(sqlite3_db_config) \
    X(sqlite3_errmsg) \
    X(sqlite3_errstr) \
    X(sqlite3_extended_errcode) \
    X(sqlite3_extended_result_codes) \
    X(sqlite3_finalize) \
    X(sqlite3_last_insert_rowid) \
    X(sqlite3_limit) \
    X(sqlite3_open_v2) \
    X(sqlite3_prepare_v2) \
    X(sqlite3_reset) \
    X(sqlite3_sql) \
    X(sqlite3_step)

namespace sqlitelibrary {

struct Functions {
#define SONAVEL_SQLITE_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_SQLITE_FUNCTIONS(SONAVEL_SQLITE_POINTER)
#undef SONAVEL_SQLITE_POINTER
};

// Loads the library on the first call, from any thread. When it cannot be
// loaded every pointer is null and failure() says why: a connection asks
// available() before it opens its file.
const Functions& api();
bool available();
const std::string& failure();

}  // namespace sqlitelibrary

// The calls keep SQLite's own names (the loader alone sees the real
// declarations).
#ifndef SONAVEL_SQLITE_LOADER
#define sqlite3_bind_blob64 (::sqlitelibrary::api().sqlite3_bind_blob64)
#define sqlite3_bind_double (::sqlitelibrary::api().sqlite3_bind_double)
#define sqlite3_bind_int (::sqlitelibrary::api().sqlite3_bind_int)
#define sqlite3_bind_int64 (::sqlitelibrary::api().sqlite3_bind_int64)
#define sqlite3_bind_null (::sqlitelibrary::api().sqlite3_bind_null)
#define sqlite3_bind_parameter_count (::sqlitelibrary::api().sqlite3_bind_parameter_count)
#define sqlite3_bind_text64 (::sqlitelibrary::api().sqlite3_bind_text64)
#define sqlite3_busy_timeout (::sqlitelibrary::api().sqlite3_busy_timeout)
#define sqlite3_clear_bindings (::sqlitelibrary::api().sqlite3_clear_bindings)
#define sqlite3_close_v2 (::sqlitelibrary::api().sqlite3_close_v2)
#define sqlite3_column_blob (::sqlitelibrary::api().sqlite3_column_blob)
#define sqlite3_column_bytes (::sqlitelibrary::api().sqlite3_column_bytes)
#define sqlite3_column_count (::sqlitelibrary::api().sqlite3_column_count)
#define sqlite3_column_double (::sqlitelibrary::api().sqlite3_column_double)
#define sqlite3_column_int (::sqlitelibrary::api().sqlite3_column_int)
#define sqlite3_column_int64 (::sqlitelibrary::api().sqlite3_column_int64)
#define sqlite3_column_name (::sqlitelibrary::api().sqlite3_column_name)
#define sqlite3_column_text (::sqlitelibrary::api().sqlite3_column_text)
#define sqlite3_column_type (::sqlitelibrary::api().sqlite3_column_type)
#define sqlite3_db_config (::sqlitelibrary::api().sqlite3_db_config)
#define sqlite3_errmsg (::sqlitelibrary::api().sqlite3_errmsg)
#define sqlite3_errstr (::sqlitelibrary::api().sqlite3_errstr)
#define sqlite3_extended_errcode (::sqlitelibrary::api().sqlite3_extended_errcode)
#define sqlite3_extended_result_codes (::sqlitelibrary::api().sqlite3_extended_result_codes)
#define sqlite3_finalize (::sqlitelibrary::api().sqlite3_finalize)
#define sqlite3_last_insert_rowid (::sqlitelibrary::api().sqlite3_last_insert_rowid)
#define sqlite3_limit (::sqlitelibrary::api().sqlite3_limit)
#define sqlite3_open_v2 (::sqlitelibrary::api().sqlite3_open_v2)
#define sqlite3_prepare_v2 (::sqlitelibrary::api().sqlite3_prepare_v2)
#define sqlite3_reset (::sqlitelibrary::api().sqlite3_reset)
#define sqlite3_sql (::sqlitelibrary::api().sqlite3_sql)
#define sqlite3_step (::sqlitelibrary::api().sqlite3_step)
#endif
