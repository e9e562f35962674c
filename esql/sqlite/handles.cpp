#include "esql/sqlite/handles.h"

namespace esql::sqlite {

bool open_database(const std::string &path, bool create, int busy_ms, DbHandle &out,
                   std::string &err) {
    sqlite3 *raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
        err = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return false;
    }
    sqlite3_busy_timeout(db.get(), busy_ms);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // journal_mode=WAL must be read back: SQLite reports the mode it kept.
    StmtHandle st;
    if (!prepare(db.get(), "pragma journal_mode=WAL", st, err)) {
        return false;
    }
    rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW) {
        err = sqlite3_errmsg(db.get());
        return false;
    }
    st.reset();
    // Reads of the database file through a mapping save a pread per page, and
    // a larger page cache keeps a session's working set; neither changes
    // locking or durability.
    if (!exec(db.get(),
              "pragma synchronous=FULL; pragma foreign_keys=ON; pragma mmap_size=268435456; "
              "pragma cache_size=-8192",
              err)) {
        return false;
    }
    out = std::move(db);
    return true;
}

bool exec(sqlite3 *db, const char *sql, std::string &err) {
    char *msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) {
        return true;
    }
    err = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

bool prepare(sqlite3 *db, const std::string &sql, StmtHandle &out, std::string &err) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &raw, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return false;
    }
    out.reset(raw);
    return true;
}

}  // namespace esql::sqlite
