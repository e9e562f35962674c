/*
** Owning handles for SQLite objects, and the few helpers every part of the
** runtime needs around them.
**
** DbHandle closes its connection (sqlite3_close_v2) and StmtHandle finalizes
** its statement when they go out of scope. open_existing() opens a file that
** must already exist (never creates one); exec() runs one or more statements
** without results. Both return false and set `err` to SQLite's message.
*/
#ifndef ESQL_SQLITE_HANDLES_H
#define ESQL_SQLITE_HANDLES_H

#include <memory>
#include <sqlite3.h>
#include <string>

namespace esql::sqlite {

struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using DbHandle = std::unique_ptr<sqlite3, DbClose>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

/* Opens `path` read-write (create: also creates it). WAL mode, full sync,
** foreign keys, a busy timeout of `busy_ms`, defensive mode. */
bool open_database(const std::string &path, bool create, int busy_ms, DbHandle &out,
                   std::string &err);

bool exec(sqlite3 *db, const char *sql, std::string &err);

/* Prepares one statement; false with `err` set on failure. */
bool prepare(sqlite3 *db, const std::string &sql, StmtHandle &out, std::string &err);

}  // namespace esql::sqlite

#endif  // ESQL_SQLITE_HANDLES_H
