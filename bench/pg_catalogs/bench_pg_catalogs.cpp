// Catalog queries in a database of 300 tables (the column listing of one
// table, of all, index statistics) on the PostgreSQL catalogs (a throwaway
// cluster) and on the embedded runtime's, beside PostgreSQL reading one
// table's columns from pg_attribute directly.
// Each figure is the median of its runs, planning included, as the runtime
// sends the text each time.
//
// usage: bench_pg_catalogs [tables]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "esql/dialect/dialect.h"
#include "esql/pg/schema.h"
#include "esql/pg/translate.h"
#include "tests/esql_dialect/catalog_queries.h"
#include "tests/support/pg_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;

// The Ingres statements that make table i and its index.
std::vector<std::string> table_statements(int i) {
    const std::string t = "t" + std::to_string(i);
    return {"create table " + t +
                " (id integer not null primary key, a varchar(20), b char(10), c integer1, "
                "d decimal(8,2), e date, f float, g integer, h varchar(200), k bigint)",
            "create index " + t + "_ix on " + t + " (a, g)"};
}

// Median milliseconds of `runs` calls of f, which returns the rows it got.
double median_ms(int runs, const std::function<int()> &f, int &rows) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        rows = f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Serves both commands and queries, hence the two accepted statuses. A result without tuples sets
// *rows to 0.
bool pg_ok(PGconn *c, const std::string &sql, int *rows = nullptr) {
    PGresult *r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
        std::fprintf(stderr, "%s%s\n", PQresultErrorMessage(r), sql.c_str());
    }
    if (rows) {
        *rows = PQntuples(r);
    }
    PQclear(r);
    return ok;
}

// A failed translation is reported on stderr only; the caller gets whatever translate left in sql.
std::string pg_text(const std::string &ingres_sql) {
    std::string sql, err;
    if (!esql::pg::translate(ingres_sql, sql, err)) {
        std::fprintf(stderr, "%s: %s\n", ingres_sql.c_str(), err.c_str());
    }
    return sql;
}

// Translates, prepares and steps through the statement on each call, so all three are part of the
// time median_ms takes. A create statement yields no rows and returns 0; -1 means that translating
// or preparing failed.
int sqlite_rows(sqlite3 *db, const std::string &ingres_sql) {
    std::string sql, err;
    sqlite3_stmt *st = nullptr;
    if (!esql::dialect::translate(ingres_sql, sql, err) ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        // An empty err means the translation went through and SQLite refused the text, so the
        // message comes from the database handle.
        std::fprintf(stderr, "%s: %s\n", ingres_sql.c_str(),
                     err.empty() ? sqlite3_errmsg(db) : err.c_str());
        return -1;
    }
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

}  // namespace

int main(int argc, char **argv) {
    const int tables = argc > 1 ? std::atoi(argv[1]) : 300;
    testsupport::PgCluster cluster;
    if (!cluster.ok()) {
        std::printf("no PostgreSQL cluster: %s\n", cluster.why().c_str());
        return 1;
    }
    PGconn *admin = PQconnectdb(cluster.conninfo().c_str());
    if (!pg_ok(admin, "CREATE DATABASE catalogs")) {
        return 1;
    }
    PQfinish(admin);
    std::string info = cluster.conninfo();
    // Cuts the string at its database name and appends the new one: "host=/tmp port=5433
    // dbname=postgres" keeps host and port. Anything after dbname would be lost. The search path
    // travels in the connection options, so it holds from the session's first statement.
    info = info.substr(0, info.find(" dbname=")) +
           " dbname=catalogs options='-c search_path=public,iizoq'";
    PGconn *pg = PQconnectdb(info.c_str());
    // The schema has to be in place before the tables are made, and its creation relies on the
    // search path set above.
    if (PQstatus(pg) != CONNECTION_OK || !pg_ok(pg, esql::pg::schema_sql())) {
        std::printf("cannot set up the database: %s\n", PQerrorMessage(pg));
        return 1;
    }
    sqlite3 *lite = nullptr;
    std::string err;
    const esql::dialect::Session session{"catalogs", "bench", "bench"};
    if (sqlite3_open(":memory:", &lite) != SQLITE_OK ||
        !esql::dialect::install(lite, session, err)) {
        std::printf("cannot set up SQLite: %s\n", err.c_str());
        return 1;
    }
    // One transaction around all the tables spares PostgreSQL a commit for each statement.
    pg_ok(pg, "BEGIN");
    for (int i = 1; i <= tables; ++i) {
        for (const std::string &s : table_statements(i)) {
            // Both databases get the same statement, each through its own translation, so that
            // their catalogs describe the same tables.
            if (!pg_ok(pg, pg_text(s)) || sqlite_rows(lite, s) < 0) {
                return 1;
            }
        }
    }
    pg_ok(pg, "COMMIT");
    // Without a table name this covers the system catalogs too, which have just grown by hundreds
    // of entries, so the planner estimates from their present size.
    pg_ok(pg, "ANALYZE");

    // A table from the middle of the range, t150 of 300. Two is the smallest count for which it
    // exists.
    const std::string one = "t" + std::to_string(tables / 2);
    // Positive numbers leave out the system columns, and dropped columns keep their entry in
    // pg_attribute, so they are filtered as well.
    const std::string direct =
        "SELECT attname, format_type(atttypid, atttypmod), attnotnull, attnum FROM pg_attribute "
        "WHERE attrelid = '" +
        one + "'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum";
    // Listings of the whole database get fewer runs, 10 against 50, as each one handles many more
    // rows.
    struct Figure {
        const char *what;
        std::string ingres_sql;
        int runs;
    };
    const Figure figures[] = {
        {"columns of one table", catalog_queries::column_list("", one, "%"), 50},
        {"every column", catalog_queries::column_list("", "", ""), 10},
        {"statistics with pages, one table", catalog_queries::statistics("", one, 1, 1), 50},
        {"statistics, every table", catalog_queries::statistics("", "", 1, 0), 10},
    };
    std::printf("catalog queries with %d tables (median ms, planning included)\n", tables);
    std::printf("  %-34s %12s %12s %6s\n", "", "PostgreSQL", "SQLite", "rows");
    for (const Figure &f : figures) {
        // Translated once, outside the timed calls, whereas the SQLite side translates within each
        // of them.
        const std::string pg_sql = pg_text(f.ingres_sql);
        int pg_rows = 0, lite_rows = 0;
        const double pg_ms = median_ms(
            f.runs,
            [&] {
                int n = 0;
                pg_ok(pg, pg_sql, &n);
                return n;
            },
            pg_rows);
        const double lite_ms = median_ms(
            f.runs, [&] { return sqlite_rows(lite, f.ingres_sql); }, lite_rows);
        // The count shown is PostgreSQL's; a differing one from SQLite is flagged, since the two
        // times would then not stand for the same answer.
        std::printf("  %-34s %9.2f ms %9.2f ms %6d%s\n", f.what, pg_ms, lite_ms, pg_rows,
                    pg_rows == lite_rows ? "" : "  (row counts differ)");
    }
    // The baseline for the first figure: the same table's columns without the catalog views in
    // between. It has no SQLite counterpart, so that column stays blank.
    int rows = 0;
    const double ms = median_ms(
        50,
        [&] {
            int n = 0;
            pg_ok(pg, direct, &n);
            return n;
        },
        rows);
    std::printf("  %-34s %9.2f ms %12s %6d\n", "pg_attribute directly, one table", ms, "", rows);
    sqlite3_close(lite);
    PQfinish(pg);
    return 0;
}
