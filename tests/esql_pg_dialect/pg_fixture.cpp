/*
 * Runs Ingres statements against one real PostgreSQL server and hands back texts, column names or
 * error states that tests can compare. The first suite to set up starts the server and opens a
 * session, which conn_ then keeps for all later tests. A statement passes through translate(),
 * then number_placeholders(), then PQexecParams, inside a savepoint; query(), column_names() and
 * error_of() each read the result and free it. The savepoint needs the transaction that SetUp()
 * opens, and TearDown() rolls that transaction back, so tests share the session but not their
 * tables.
 */
#include "pg_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "esql/dialect/syntax.h"
#include "esql/pg/placeholders.h"
#include "esql/pg/schema.h"
#include "esql/pg/translate.h"
#include "tests/support/pg_cluster.h"

namespace {

// Spliced unescaped into both a quoted SQL literal and a conninfo string, so it must stay free of
// quotes, spaces and backslashes.
constexpr const char *kPassword = "alice-pw";

// A failed connection is returned too, not nullptr, so the caller has to PQfinish() the handle in
// either case.
PGconn *connect(const std::string &conninfo) {
    PGconn *c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        ADD_FAILURE() << PQerrorMessage(c);
    }
    return c;
}

// The SQL goes out untranslated through PQexec, which accepts several statements in one string;
// the status checked is that of the last one run.
bool run_admin(PGconn *c, const std::string &sql) {
    PGresult *r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) {
        ADD_FAILURE() << PQresultErrorMessage(r) << sql;
    }
    PQclear(r);
    return ok;
}

std::string translated(const std::string &ingres_sql) {
    std::string sql, err;
    EXPECT_TRUE(esql::pg::translate(ingres_sql, sql, err)) << ingres_sql << ": " << err;
    return sql;
}

/* The statement run in a savepoint of its own; its result, or nullptr with
** the savepoint rolled back. */
PGresult *run(PGconn *c, const std::string &ingres_sql, const std::vector<std::string> &params) {
    PQclear(PQexec(c, "SAVEPOINT s"));
    std::vector<const char *> values;
    for (const std::string &p : params) {
        // These pointers borrow from params, which outlives the PQexecParams call below.
        values.push_back(p.c_str());
    }
    const std::string sql = esql::pg::number_placeholders(translated(ingres_sql)).sql;
    PGresult *r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    // An error aborts the whole PostgreSQL transaction until a rollback, so without ROLLBACK TO
    // every later statement of the test would fail as well. ROLLBACK TO keeps s defined; the next
    // SAVEPOINT s merely hides it.
    const ExecStatusType st = PQresultStatus(r);
    PQclear(
        PQexec(c, st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? "RELEASE s" : "ROLLBACK TO s"));
    // A failed result is handed back as well, since error_of() reads its fields; the caller must
    // PQclear it.
    return r;
}

}  // namespace

PGconn *PgDialectTest::conn_ = nullptr;

namespace {

/* The cluster and the session on it, made by the first test that needs
** them and kept until the program ends. */
struct Server {
    testsupport::PgCluster cluster;
    PGconn *session = nullptr;
    // The body runs before the members are destroyed, so the session closes while the cluster
    // still exists. PQfinish accepts nullptr.
    ~Server() { PQfinish(session); }
};

std::unique_ptr<Server> g_server;

PGconn *start_server() {
    g_server = std::make_unique<Server>();
    testsupport::PgCluster &cluster = g_server->cluster;
    if (!cluster.ok()) {
        ADD_FAILURE() << cluster.why();
        return nullptr;
    }
    PGconn *admin = connect(cluster.conninfo());
    // Each && stops the chain at the first failure, and the order matters: bob must exist before
    // he can own testdb. CREATE DATABASE needs a call of its own because PostgreSQL refuses it
    // inside a multi-statement string.
    const bool made =
        run_admin(admin, "CREATE ROLE bob LOGIN") &&
        run_admin(admin, std::string("CREATE ROLE alice LOGIN PASSWORD '") + kPassword + "'") &&
        run_admin(admin, "CREATE DATABASE testdb OWNER bob") &&
        run_admin(admin, "CREATE ROLE carol; GRANT carol TO alice");
    PQfinish(admin);
    std::string conninfo = cluster.conninfo();
    // 15 is the length of "dbname=postgres". A PostgreSQL session cannot change its database,
    // hence the second admin connection.
    conninfo.replace(conninfo.find("dbname=postgres"), 15, "dbname=testdb");
    admin = connect(conninfo);
    const bool installed = made && run_admin(admin, esql::pg::schema_sql()) &&
                           run_admin(admin, "GRANT CREATE, USAGE ON SCHEMA public TO PUBLIC");
    PQfinish(admin);
    if (!installed) {
        return nullptr;
    }
    // Startup options outlast the rollback after each test. With public first, new tables land
    // there while iizoq functions are still found; DMY reads 05.03.1999 as 5 March.
    g_server->session = connect("host=127.0.0.1 port=" + std::to_string(cluster.port()) +
                                " dbname=testdb user=alice password=" + kPassword +
                                " options='-c DateStyle=ISO,DMY -c search_path=public,iizoq'");
    return g_server->session;
}

}  // namespace

void PgDialectTest::SetUpTestSuite() {
    // g_server is set even when the start fails, so the start is tried once; conn_ then stays null
    // and the check in SetUp() fails every test.
    if (!g_server) {
        conn_ = start_server();
    }
}

// Each test works in a transaction of its own that it never commits.
void PgDialectTest::SetUp() {
    ASSERT_EQ(PQstatus(conn_), CONNECTION_OK);
    PQclear(PQexec(conn_, "BEGIN"));
}

void PgDialectTest::TearDown() {
    PQclear(PQexec(conn_, "ROLLBACK"));
}

void PgDialectTest::exec(const std::string &ingres_sql) {
    EXPECT_EQ(error_of(ingres_sql), "") << ingres_sql;
}

Rows PgDialectTest::query(const std::string &ingres_sql, const std::vector<std::string> &params) {
    PGresult *r = run(conn_, ingres_sql, params);
    Rows rows;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << ingres_sql << ": " << PQresultErrorMessage(r);
    } else {
        for (int i = 0; i < PQntuples(r); ++i) {
            Row row;
            for (int k = 0; k < PQnfields(r); ++k) {
                // PQgetvalue returns an empty string for NULL, so only PQgetisnull tells the two
                // apart.
                row.push_back(PQgetisnull(r, i, k) ? kNull : PQgetvalue(r, i, k));
            }
            rows.push_back(row);
        }
    }
    PQclear(r);
    return rows;
}

Row PgDialectTest::column_names(const std::string &ingres_sql) {
    PGresult *r = run(conn_, ingres_sql, {});
    Row names;
    for (int k = 0; k < PQnfields(r); ++k) {
        names.push_back(PQfname(r, k));
    }
    PQclear(r);
    return names;
}

std::string PgDialectTest::error_of(const std::string &ingres_sql,
                                    const std::vector<std::string> &params) {
    PGresult *r = run(conn_, ingres_sql, params);
    std::string state;
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const char *name = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
        state = s ? s : "?";
        const std::string_view prefix = esql::dialect::kCheckPrefix;
        // The state sits right after the prefix and is five characters long: a check named
        // iizoq:22003:integer1:n yields 22003 in place of the general 23514.
        if (state == "23514" && name && std::string_view(name).starts_with(prefix)) {
            state = std::string(name).substr(prefix.size(), 5);
        }
    }
    PQclear(r);
    return state;
}

namespace {

/* The seconds of an interval as PostgreSQL writes it ("-1 days -12:00:00"),
** or false for a text that is no interval. */
bool interval_seconds(const std::string &text, long long &out) {
    std::istringstream in(text);
    std::string word;
    long long total = 0;
    bool any = false;
    while (in >> word) {
        int h = 0, m = 0, s = 0;
        char sign = word[0] == '-' ? '-' : '+';
        // The sign is taken off first because "%d" would read -00 as 0 and lose it: "-00:30:00"
        // has to give -1800. For "-1 days -12:00:00" the sum is -86400 - 43200 = -129600.
        if (std::sscanf(word.c_str() + (sign == '-'), "%d:%d:%d", &h, &m, &s) == 3) {
            total += (sign == '-' ? -1 : 1) * (h * 3600LL + m * 60LL + s);
        } else {
            std::string unit;
            if (!(in >> unit) || (unit != "day" && unit != "days")) {
                return false;
            }
            total += std::stoll(word) * 86400;
        }
        any = true;
    }
    out = total;
    return any;
}

}  // namespace

bool same_value(const std::string &pg, const std::string &ingres) {
    if (pg == ingres) {
        return true;
    }
    if ((pg == "t" && ingres == "1") || (pg == "f" && ingres == "0")) {
        return true;
    }
    if (pg.size() == 19 && pg.ends_with(" 00:00:00") && pg.substr(0, 10) == ingres) {
        return true;
    }
    // Equal lengths are not enough: "36:00:00" and "1 days 12:00:00" are both 129600 seconds, but
    // the Ingres text must also be spelled as format_interval() spells it.
    if (long long a = 0, b = 0; interval_seconds(pg, a) && interval_seconds(ingres, b)) {
        return a == b && esql::dialect::format_interval(a, true) == ingres;
    }
    char *end_pg = nullptr, *end_ingres = nullptr;
    const double a = std::strtod(pg.c_str(), &end_pg), b = std::strtod(ingres.c_str(), &end_ingres);
    // Both texts must be numbers to their last character, so "1.50" equals "1.5" but "1.5x" does
    // not. The empty() tests matter because strtod reads "" as 0 and already stands at its end.
    return !pg.empty() && !ingres.empty() && *end_pg == '\0' && *end_ingres == '\0' && a == b;
}
