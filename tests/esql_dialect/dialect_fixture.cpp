/*
 * Runs Ingres SQL against a fresh in-memory database for each test. exec, error_of and query share
 * run(), which translates, prepares, binds, steps and finalizes, and hands back an error text.
 * prepare() stops before the first step and leaves the statement to its caller, who must finalize
 * it before TearDown closes the connection.
 */
#include "dialect_fixture.h"

void DialectTest::SetUp() {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    std::string err;
    ASSERT_TRUE(esql::dialect::install(db_, session_, err)) << err;
}

void DialectTest::TearDown() {
    sqlite3_close(db_);
}

sqlite3_stmt *DialectTest::prepare(const std::string &ingres_sql) {
    std::string sql, err;
    EXPECT_TRUE(esql::dialect::translate(ingres_sql, sql, err)) << err;
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << "\n"
        << sql;
    return st;
}

void DialectTest::exec(const std::string &ingres_sql) {
    EXPECT_EQ(error_of(ingres_sql), "") << ingres_sql;
}

// Returns "" on success. With a null rows pointer the statement is still stepped to its end, so
// its effects happen and late errors surface.
static std::string run(sqlite3 *db, const std::string &ingres_sql,
                       const std::vector<std::string> &params, Rows *rows) {
    std::string sql, err;
    if (!esql::dialect::translate(ingres_sql, sql, err)) {
        return err;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return err;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, hence i + 1.
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!rows) {
            continue;
        }
        Row row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            // Taking the byte count keeps texts with embedded zero bytes whole, and a null pointer
            // marks SQL NULL.
            row.emplace_back(
                t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : kNull);
        }
        rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        err = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return err;
}

std::string DialectTest::error_of(const std::string &ingres_sql,
                                  const std::vector<std::string> &params) {
    return run(db_, ingres_sql, params, nullptr);
}

Rows DialectTest::query(const std::string &ingres_sql, const std::vector<std::string> &params) {
    Rows rows;
    const std::string err = run(db_, ingres_sql, params, &rows);
    EXPECT_EQ(err, "") << ingres_sql;
    return rows;
}
