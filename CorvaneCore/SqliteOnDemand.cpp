// The SQLite functions the mail index calls, each loading the library on first
// use (SqliteOnDemand.hpp, OnDemand.hpp).

#include "SqliteOnDemand.hpp"

#include <sqlite3.h>

#include "OnDemand.hpp"

namespace corvane::sqliteOnDemand {

namespace {
namespace SqliteOnDemand_cpp {

// A function-local static, built on the first call and safe to reach from several threads. load,
// failure and the SQLite functions below all go through this one object, so they agree on whether
// the library is there and on the reason when it is not.
onDemand::Library& library() {
    static onDemand::Library shared(libraryName, "the SQLite library");
    return shared;
}

}  // namespace SqliteOnDemand_cpp
}  // namespace

bool load(const char* file) { return SqliteOnDemand_cpp::library().load(file); }

const std::string& failure() { return SqliteOnDemand_cpp::library().failure(); }

}  // namespace corvane::sqliteOnDemand

// Gives a pointer to the loaded library's function of this name, or null when there is none to
// call. The functions below carry SQLite's own names and signatures, so callers written against
// sqlite3.h reach them unchanged. A new one must keep the exact name and signature, test the
// pointer and choose a fallback its callers can handle.
#define CORVANE_SQLITE(name) CORVANE_ON_DEMAND(corvane::sqliteOnDemand::SqliteOnDemand_cpp::library(), name)

extern "C" {

int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
    if (auto* f = CORVANE_SQLITE(sqlite3_open_v2)) return f(filename, db, flags, vfs);
    // Clears the handle, so that a caller which closes it after the failure passes null and not an
    // unset pointer.
    if (db) *db = nullptr;
    return SQLITE_ERROR;
}

int sqlite3_close_v2(sqlite3* db) {
    if (auto* f = CORVANE_SQLITE(sqlite3_close_v2)) return f(db);
    // Without the library no connection was opened, so there is nothing to close and success is
    // the right answer.
    return SQLITE_OK;
}

int sqlite3_busy_handler(sqlite3* db, int (*handler)(void*, int), void* context) {
    if (auto* f = CORVANE_SQLITE(sqlite3_busy_handler)) return f(db, handler, context);
    return SQLITE_ERROR;
}

const char* sqlite3_errmsg(sqlite3* db) {
    if (auto* f = CORVANE_SQLITE(sqlite3_errmsg)) return f(db);
    // No connection holds a message here, so the loader's reason stands in for it. The text
    // belongs to the library object; the caller must not free it.
    return corvane::sqliteOnDemand::SqliteOnDemand_cpp::library().failure().c_str();
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                 char** error) {
    if (auto* f = CORVANE_SQLITE(sqlite3_exec)) return f(db, sql, callback, context, error);
    // Callers pass a message that is not null to sqlite3_free, so it must not stay unset.
    if (error) *error = nullptr;
    return SQLITE_ERROR;
}

int sqlite3_get_autocommit(sqlite3* db) {
    if (auto* f = CORVANE_SQLITE(sqlite3_get_autocommit)) return f(db);
    // 1 is SQLite's answer when no transaction is open, so a caller that asks before rolling back
    // finds nothing to undo.
    return 1;
}

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail) {
    if (auto* f = CORVANE_SQLITE(sqlite3_prepare_v2)) return f(db, sql, bytes, stmt, tail);
    // Finalizing a null statement does no harm in SQLite, so the caller's usual cleanup still
    // works.
    if (stmt) *stmt = nullptr;
    return SQLITE_ERROR;
}

int sqlite3_finalize(sqlite3_stmt* stmt) {
    if (auto* f = CORVANE_SQLITE(sqlite3_finalize)) return f(stmt);
    return SQLITE_OK;
}

int sqlite3_reset(sqlite3_stmt* stmt) {
    if (auto* f = CORVANE_SQLITE(sqlite3_reset)) return f(stmt);
    return SQLITE_OK;
}

int sqlite3_clear_bindings(sqlite3_stmt* stmt) {
    if (auto* f = CORVANE_SQLITE(sqlite3_clear_bindings)) return f(stmt);
    return SQLITE_OK;
}

int sqlite3_step(sqlite3_stmt* stmt) {
    if (auto* f = CORVANE_SQLITE(sqlite3_step)) return f(stmt);
    // Neither SQLITE_ROW nor SQLITE_DONE: a loop over rows ends, and the missing library is not
    // mistaken for an empty result.
    return SQLITE_MISUSE;
}

int sqlite3_bind_int(sqlite3_stmt* stmt, int index, int value) {
    if (auto* f = CORVANE_SQLITE(sqlite3_bind_int)) return f(stmt, index, value);
    return SQLITE_MISUSE;
}

int sqlite3_bind_int64(sqlite3_stmt* stmt, int index, sqlite3_int64 value) {
    if (auto* f = CORVANE_SQLITE(sqlite3_bind_int64)) return f(stmt, index, value);
    return SQLITE_MISUSE;
}

int sqlite3_bind_text(sqlite3_stmt* stmt, int index, const char* value, int bytes, void (*destructor)(void*)) {
    if (auto* f = CORVANE_SQLITE(sqlite3_bind_text)) return f(stmt, index, value, bytes, destructor);
    return SQLITE_MISUSE;
}

int sqlite3_column_type(sqlite3_stmt* stmt, int column) {
    if (auto* f = CORVANE_SQLITE(sqlite3_column_type)) return f(stmt, column);
    // Agrees with the column functions below, which give 0, null text and zero bytes.
    return SQLITE_NULL;
}

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* stmt, int column) {
    if (auto* f = CORVANE_SQLITE(sqlite3_column_int64)) return f(stmt, column);
    return 0;
}

const unsigned char* sqlite3_column_text(sqlite3_stmt* stmt, int column) {
    if (auto* f = CORVANE_SQLITE(sqlite3_column_text)) return f(stmt, column);
    return nullptr;
}

int sqlite3_column_bytes(sqlite3_stmt* stmt, int column) {
    if (auto* f = CORVANE_SQLITE(sqlite3_column_bytes)) return f(stmt, column);
    return 0;
}

int sqlite3_create_function_v2(sqlite3* db, const char* name, int arguments, int encoding, void* context,
                               void (*call)(sqlite3_context*, int, sqlite3_value**),
                               void (*step)(sqlite3_context*, int, sqlite3_value**), void (*final)(sqlite3_context*),
                               void (*destroy)(void*)) {
    if (auto* f = CORVANE_SQLITE(sqlite3_create_function_v2))
        return f(db, name, arguments, encoding, context, call, step, final, destroy);
    return SQLITE_ERROR;
}

void* sqlite3_aggregate_context(sqlite3_context* context, int bytes) {
    if (auto* f = CORVANE_SQLITE(sqlite3_aggregate_context)) return f(context, bytes);
    // SQLite also returns null when it cannot allocate, so an aggregate has to test for it in any
    // case.
    return nullptr;
}

sqlite3_int64 sqlite3_value_int64(sqlite3_value* value) {
    if (auto* f = CORVANE_SQLITE(sqlite3_value_int64)) return f(value);
    return 0;
}

void sqlite3_result_int64(sqlite3_context* context, sqlite3_int64 value) {
    if (auto* f = CORVANE_SQLITE(sqlite3_result_int64)) f(context, value);
}

sqlite3_vfs* sqlite3_vfs_find(const char* name) {
    if (auto* f = CORVANE_SQLITE(sqlite3_vfs_find)) return f(name);
    // The same answer SQLite gives for a name it does not know.
    return nullptr;
}

}  // extern "C"
