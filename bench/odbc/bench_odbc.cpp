// pyodbc fetching a table of 4 columns through the driver (real broker and
// agent on loopback), beside the same table through Debian's PostgreSQL
// ODBC driver on a throwaway cluster and through Debian's SQLite ODBC
// driver in-process, all in the same run:
//
//   bench_odbc [--rows N]
//
// A reference whose driver or database is missing is skipped, with the
// reason.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <libpq-fe.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "tests/support/pg_cluster.h"
#include "tests/system/site.h"

namespace {

[[noreturn]] void fatal(const std::string &what) {
    std::fprintf(stderr, "bench_odbc: %s\n", what.c_str());
    std::exit(1);
}

const char *kCreate =
    "create table ft (id integer not null, name varchar(40), val float, day date)";

// The rows: id, 'name of row ' || id, id * 0.25 and a date.
std::string fill_ours(int rows) {
    // The recursive query counts n from 1 to the row count. Its printf writes day.month.year: n =
    // 1 gives 02.02.1971. The day never exceeds 28, so it exists in every month.
    return "insert into ft (id, name, val, day) with recursive g(n) as (select 1 union all "
           "select n + 1 from g where n < " +
           std::to_string(rows) +
           ") select n, 'name of row ' || n, n * 0.25, printf('%02d.%02d.%04d', n % 28 + 1, "
           "n % 12 + 1, 1970 + n % 50) from g";
}

// Creates, fills and analyzes the table in that order and stops at the first statement that fails.
// False means PostgreSQL cannot serve as a reference, which main turns into a skipped line.
bool fill_pg(testsupport::PgCluster &pg, int rows) {
    if (!pg.ok()) {
        return false;
    }
    PGconn *c = PQconnectdb(pg.conninfo().c_str());
    bool good = PQstatus(c) == CONNECTION_OK;
    for (const std::string &sql :
         {std::string("create table ft (id integer not null, name varchar(40), val float8, "
                      "day date)"),
          "insert into ft select g, 'name of row ' || g, g * 0.25, date '1970-01-01' + "
          "(g % 18000) from generate_series(1, " +
              std::to_string(rows) + ") g",
          std::string("vacuum analyze ft")}) {
        if (!good) {
            break;
        }
        PGresult *r = PQexec(c, sql.c_str());
        // None of the three statements returns rows, so PGRES_COMMAND_OK is the one status that
        // means success.
        good = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    // PQconnectdb hands back an object to be freed even when the connection failed, so this runs
    // on both outcomes.
    PQfinish(c);
    return good;
}

// Runs the create and the insert as one script; kCreate ends without a semicolon, hence the one
// that starts the next literal. The handle is closed after a failed open too, since SQLite
// normally allocates it even then.
bool fill_sqlite(const std::string &file, int rows) {
    sqlite3 *db = nullptr;
    bool good = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
    const std::string sql =
        std::string(kCreate) +
        "; insert into ft with recursive g(n) as (select 1 union all select n + 1 from g where "
        "n < " +
        std::to_string(rows) +
        ") select n, 'name of row ' || n, n * 0.25, date('1970-01-01', '+' || (n % 18000) || "
        "' days') from g";
    good = good && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return good;
}

// "key=value key=value" of libpq as ODBC keywords of the PostgreSQL driver.
std::string pg_connection_string(const std::string &conninfo, const std::string &driver) {
    std::string out = "Driver={" + driver + "};";
    std::size_t i = 0;
    while (i < conninfo.size()) {
        std::size_t sp = conninfo.find(' ', i);
        std::string kv = conninfo.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        std::size_t eq = kv.find('=');
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        const char *odbc = k == "host"       ? "Servername"
                           : k == "port"     ? "Port"
                           : k == "user"     ? "Username"
                           : k == "password" ? "Password"
                                             : "Database";
        out += std::string(odbc) + "=" + v + ";";
        i = sp == std::string::npos ? conninfo.size() : sp + 1;
    }
    return out;
}

// Seconds pyodbc took to fetch every row, or nullopt with *why set.
std::optional<double> pyodbc_fetch(const std::string &connstr, int rows, std::string *why) {
    std::string cmd =
        "/usr/bin/python3 " ZOQ_PYODBC_FETCH " '" + connstr + "' " + std::to_string(rows) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *why = "cannot start python3";
        return std::nullopt;
    }
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        out += buf;
    }
    // The output has been read to its end by now, so the child cannot block on a full pipe while
    // pclose waits for its exit status.
    int status = pclose(p);
    char *end = nullptr;
    double seconds = std::strtod(out.c_str(), &end);
    // A number counts only if the script also exited with 0. Zero or less is refused because
    // measure divides by it.
    if (status != 0 || end == out.c_str() || seconds <= 0) {
        // Without its trailing newlines the text ends in its last line, where Python puts the
        // exception of a traceback. If a single line remains, rfind gives npos, and npos + 1 wraps
        // to 0, which takes all of it.
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        *why = out.empty() ? "pyodbc failed" : out.substr(out.rfind('\n') + 1);
        return std::nullopt;
    }
    return seconds;
}

// An empty rows_per_s marks a figure that was not measured; why then holds the reason that is
// printed.
struct Figure {
    std::string name;
    std::optional<double> rows_per_s;
    std::string why;
};

Figure measure(const std::string &name, const std::string &connstr, int rows, bool available,
               const std::string &unavailable) {
    if (!available) {
        return {name, std::nullopt, unavailable};
    }
    std::string why;
    auto s = pyodbc_fetch(connstr, rows, &why);
    // 1000000 rows in 2.5 seconds give 400000 rows per second.
    return {name, s ? std::optional<double>(rows / *s) : std::nullopt, why};
}

bool exists(const std::string &path) {
    return access(path.c_str(), R_OK) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    int rows = 1000000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // atoi gives 0 for text that is no number, so such a value ends in the usage message just
        // as zero and negative ones do.
        if (a == "--rows" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            rows = std::atoi(argv[++i]);
        } else {
            fatal("usage: bench_odbc [--rows N]");
        }
    }
    std::printf("setting up: %d rows x 4 columns in the system, PostgreSQL and SQLite\n", rows);
    std::fflush(stdout);

    systest::SiteOptions opt;
    opt.database = "benchdb";
    opt.probe = false;
    systest::Site site(opt);
    if (!site.start_with({kCreate, fill_ours(rows)})) {
        fatal("site: " + site.last_error().substr(0, 200));
    }
    // An empty registration: every driver is named by its path.
    const std::string ini = site.dir() + "/odbc";
    std::filesystem::create_directories(ini);
    // The Python processes inherit these variables, so they must be set before the first measure
    // call.
    setenv("ODBCSYSINI", ini.c_str(), 1);
    setenv("ODBCINI", (ini + "/odbc.ini").c_str(), 1);

    const std::string ours =
        "Driver={" ZOQ_ODBC_DRIVER_PATH "};Host=127.0.0.1;Port=" + std::to_string(site.port()) +
        ";Database=benchdb;UID=alice;PWD=secret";
    const std::string psql = std::string(ZOQ_ODBC_SYSTEM_DIR) + "/psqlodbcw.so";
    const std::string sqliteodbc = std::string(ZOQ_ODBC_SYSTEM_DIR) + "/libsqlite3odbc.so";
    testsupport::PgCluster pg;
    // The driver is looked for first, so that no table is filled for a reference that could not be
    // read anyway.
    bool have_pg = exists(psql) && fill_pg(pg, rows);
    const std::string sqlite_file = site.dir() + "/ft.sqlite";
    bool have_sqlite = exists(sqliteodbc) && fill_sqlite(sqlite_file, rows);

    Figure f_ours = measure("libzoqodbc (broker, agent)", ours, rows, true, "");
    // Every ratio below divides this figure, so its failure ends the run, while a missing
    // reference is just skipped.
    if (!f_ours.rows_per_s) {
        fatal("our driver: " + f_ours.why);
    }
    // The connection strings are built even for an unavailable reference, but measure returns
    // before using them. With the driver present, the reason for a skip comes from the cluster,
    // otherwise it is the missing path.
    Figure refs[] = {
        measure("PostgreSQL ODBC (psqlodbcw)", pg_connection_string(pg.conninfo(), psql), rows,
                have_pg, exists(psql) ? "no PostgreSQL: " + pg.why() : "no " + psql),
        measure("SQLite ODBC (in-process)", "Driver={" + sqliteodbc + "};Database=" + sqlite_file,
                rows, have_sqlite, "no " + sqliteodbc),
    };
    // Matched to refs by index, so both arrays must keep the same order and length. A target of 0
    // prints the ratio without a verdict.
    const double targets[] = {1.0, 0.0};
    std::printf("%-30s %12.0f rows/s\n", ("pyodbc fetch, " + f_ours.name).c_str(),
                *f_ours.rows_per_s);
    for (std::size_t i = 0; i < 2; ++i) {
        const Figure &r = refs[i];
        if (!r.rows_per_s) {
            std::printf("  %-28s %12s         (%s)\n", r.name.c_str(), "skipped", r.why.c_str());
            continue;
        }
        // Above 1 our driver is faster. 300000 against 400000 rows/s gives 0.750, which misses a
        // target of 1.00.
        double ratio = *f_ours.rows_per_s / *r.rows_per_s;
        std::printf("  %-28s %12.0f rows/s  ratio %.3f", r.name.c_str(), *r.rows_per_s, ratio);
        if (targets[i] > 0) {
            std::printf(", target %.2f: %s", targets[i], ratio >= targets[i] ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    return 0;
}
