/*
 * Directs libpq to a test cluster through environment variables, clears what earlier tests left
 * there and keeps a password file for the users it creates. The shared state is the environment:
 * ZOQ_DB_BACKEND decides whether createuser() and begin_installation() do PostgreSQL work, and
 * PGPASSFILE names the file that point_at() creates, reset() empties and the two password
 * functions append to and read. point_at() therefore comes first, then begin_installation(), then
 * the creation of users.
 */
#include "tests/support/pg_installation.h"

#include <cstdlib>
#include <fstream>
#include <libpq-fe.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "esql/admin.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scratch_dir.h"

namespace testsupport::pg {

namespace {

// Owns the connection. A failed one needs PQfinish too, and its error message must be copied
// before the scope ends.
struct Conn {
    PGconn *c;
    ~Conn() { PQfinish(c); }
};

struct Result {
    PGresult *r;
    ~Result() { PQclear(r); }
    // A null result, which PQexec gives when memory runs out, reads as a fatal error here, and
    // PQclear accepts it.
    bool ok() const {
        ExecStatusType s = PQresultStatus(r);
        return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
    }
};

// The first column of every row of query.
bool column(PGconn *c, const char *query, std::vector<std::string> &values, std::string &err) {
    Result r{PQexec(c, query)};
    if (!r.ok()) {
        err = PQerrorMessage(c);
        return false;
    }
    for (int i = 0; i < PQntuples(r.r); ++i) {
        values.emplace_back(PQgetvalue(r.r, i, 0));
    }
    return true;
}

// Names go into the SQL as they are, so callers fetch them through quote_ident. Each name is a
// statement of its own, since DROP DATABASE cannot run in a transaction block; the first failure
// ends the loop and earlier drops stay done.
bool run_each(PGconn *c, const std::string &prefix, const std::vector<std::string> &names,
              const std::string &suffix, std::string &err) {
    for (const auto &n : names) {
        const std::string sql = prefix + n + suffix;
        Result r{PQexec(c, sql.c_str())};
        if (!r.ok()) {
            err = sql + ": " + PQerrorMessage(c);
            return false;
        }
    }
    return true;
}

// A field of a password file line: ':' and '\' escaped.
std::string passfile_field(std::string_view s) {
    // For example, a:b becomes a\:b.
    std::string out;
    for (char ch : s) {
        if (ch == ':' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

const char *passfile() {
    const char *p = std::getenv("PGPASSFILE");
    return p && *p ? p : nullptr;
}

}  // namespace

void point_at(const PgCluster &cluster, const std::string &passfile) {
    write_file(passfile, "");
    // libpq ignores a password file that group or others can access.
    chmod(passfile.c_str(), 0600);
    // These would win over the settings below: PGPASSWORD over the password file, PGHOSTADDR over
    // PGHOST.
    for (const char *name : {"PGPASSWORD", "PGDATABASE", "PGSERVICE", "PGOPTIONS", "PGHOSTADDR"}) {
        unsetenv(name);
    }
    setenv("ZOQ_DB_BACKEND", "postgresql", 1);
    setenv("PGHOST", cluster.socket_dir().c_str(), 1);
    setenv("PGPORT", std::to_string(cluster.port()).c_str(), 1);
    setenv("PGUSER", PgCluster::kSuperuser, 1);
    setenv("PGPASSFILE", passfile.c_str(), 1);
}

bool active() {
    const char *b = std::getenv("ZOQ_DB_BACKEND");
    return b && std::string_view(b) == "postgresql";
}

bool reset(std::string &err) {
    // Connects to "postgres" because a session cannot drop the database it is in; the other
    // settings come from the environment.
    Conn conn{PQconnectdb("dbname=postgres")};
    if (PQstatus(conn.c) != CONNECTION_OK) {
        err = std::string("cannot reach the PostgreSQL server: ") + PQerrorMessage(conn.c);
        return false;
    }
    const char *mark = std::getenv(PgCluster::kMark);
    std::vector<std::string> data_dir;
    // Asks the server itself where its data is, so a changed PGHOST or PGPORT cannot lead to
    // another server: the mark /tmp/zoq_pg.Ab12Cd demands /tmp/zoq_pg.Ab12Cd/data.
    if (!mark || !column(conn.c, "select current_setting('data_directory')", data_dir, err) ||
        data_dir.size() != 1 || data_dir[0] != std::string(mark) + "/data") {
        err =
            "refusing to wipe a PostgreSQL server that is not a test cluster (run the tests "
            "through with_pg_cluster)";
        return false;
    }
    // Oid 10 is the bootstrap superuser; roles from 16384 on were made after
    // initdb.
    std::vector<std::string> databases, roles;
    // The order matters: a role cannot be dropped while it owns a database or other objects or
    // holds privileges. Databases go first, with force ending their remaining sessions, then what
    // the roles still own in "postgres", then the roles.
    if (!column(conn.c,
                "select quote_ident(datname) from pg_database where datdba <> 10 "
                "order by datname",
                databases, err) ||
        !run_each(conn.c, "drop database ", databases, " with (force)", err) ||
        !column(conn.c, "select quote_ident(rolname) from pg_roles where oid >= 16384", roles,
                err) ||
        !run_each(conn.c, "drop owned by ", roles, " cascade", err) ||
        !run_each(conn.c, "drop role ", roles, "", err)) {
        return false;
    }
    // The passwords of dropped roles must not be offered for new ones of the same name.
    if (const char *path = passfile()) {
        std::ofstream(path, std::ios::trunc);
        chmod(path, 0600);
    }
    return true;
}

void remember_password(std::string_view user, std::string_view password) {
    if (const char *path = passfile()) {
        // Host, port and database are wildcards, so a line applies to the user in whichever
        // database a test makes.
        std::ofstream(path, std::ios::app)
            << "*:*:*:" << passfile_field(user) << ":" << passfile_field(password) << "\n";
        chmod(path, 0600);
    }
}

std::string remembered_password(std::string_view user) {
    const char *path = passfile();
    std::ifstream in(path ? path : "");
    std::string found;
    for (std::string line; std::getline(in, line);) {
        // Five fields split at unescaped ':'; the last line for a user counts.
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A backslash takes the next character literally, so a\:b stays one field, a:b; one at
            // the end of the line is kept.
            if (line[i] == '\\' && i + 1 < line.size()) {
                fields.back() += line[++i];
            } else if (line[i] == ':') {
                fields.emplace_back();
            } else {
                fields.back() += line[i];
            }
        }
        if (fields.size() == 5 && fields[3] == user) {
            found = fields[4];
        }
    }
    return found;
}

bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err) {
    if (!active()) {
        return esql::admin::createuser(name, group, password, err);
    }
    const std::string given = password ? *password : kStandInPassword;
    if (!esql::admin::createuser(name, group, &given, err)) {
        return false;
    }
    // Recorded after the creation succeeded, so a failed one leaves no line behind.
    remember_password(name, given);
    return true;
}

std::vector<std::string> query(const std::string &database, const std::string &sql,
                               std::string &err) {
    const char *keys[] = {"dbname", nullptr};
    const char *values[] = {database.c_str(), nullptr};
    // The final 0 keeps libpq from expanding dbname as a connection string, so the name is taken
    // literally.
    Conn conn{PQconnectdbParams(keys, values, 0)};
    if (PQstatus(conn.c) != CONNECTION_OK) {
        err = PQerrorMessage(conn.c);
        return {};
    }
    Result r{PQexec(conn.c, sql.c_str())};
    if (!r.ok()) {
        err = PQerrorMessage(conn.c);
        return {};
    }
    std::vector<std::string> rows;
    // The values 1, null and x give the row 1|NULL|x. A query without rows also returns an empty
    // vector but leaves err alone, so callers should pass err empty to tell the two apart.
    for (int i = 0; i < PQntuples(r.r); ++i) {
        std::string row;
        for (int j = 0; j < PQnfields(r.r); ++j) {
            row += (j ? "|" : "") +
                   std::string(PQgetisnull(r.r, i, j) ? "NULL" : PQgetvalue(r.r, i, j));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool begin_installation(std::string &err) {
    return !active() || reset(err);
}

}  // namespace testsupport::pg
