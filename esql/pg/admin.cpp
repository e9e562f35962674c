/*
 * Runs the administration of databases, users, groups and roles as SQL on a PostgreSQL server.
 * Apart from the password checks, which log in as the account itself, the work goes through a
 * fresh administrator connection that closes when its handle leaves scope, so no state is kept
 * between calls. Accounts of all kinds are PostgreSQL roles, told apart by the LOGIN attribute and
 * a stored `zoq.kind` setting. Creation reads that classification before it writes, and a
 * multi-step account change runs in one transaction. New databases are copies of a template whose
 * name carries a hash of the schema, built on first need.
 */
#include "esql/pg/admin.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "esql/dialect/dialect.h"
#include "esql/pg/connection.h"
#include "esql/pg/schema.h"

namespace esql::pg::admin {
namespace {

using esql::admin::is_valid_name;
using esql::admin::kInstallationDb;
using esql::admin::require_password_text;
using esql::admin::require_valid_name;

constexpr const char *kAdminDatabase = "postgres";
constexpr const char *kNoDatabase = "database does not exist";
// The list has no CASCADE, so PostgreSQL refuses the drop when some other object depends on one of
// these views.
constexpr std::string_view kDropCatalogs =
    "DROP VIEW IF EXISTS iizoq.iitables, iizoq.iicolumns, iizoq.iiindexes, "
    "iizoq.iiindex_columns, iizoq.iiprocedure, iizoq.iipermits;\n";
// Prefix (15 characters) and hash (16) make a 31-character name, under PostgreSQL's 63-byte limit,
// so it is never truncated. list_databases hides names by the shorter prefix `iizoq$`, which this
// one must keep.
constexpr std::string_view kTemplatePrefix = "iizoq$template$";
// Every user may create tables in public beside the others'. The schema is
// the administrator's: its owner could drop every table in it, and only a
// table's owner may do that, as on the embedded backend.
constexpr const char *kPublicSchema =
    "GRANT CREATE, USAGE ON SCHEMA public TO PUBLIC; ALTER SCHEMA public OWNER TO CURRENT_USER";

using dialect::ascii_lower;

// A login to `database`: as libpq's default user (the administrator) when
// `user` is null, else as `user` with `password` and nothing else.
ConnHandle login(const char *database, const char *user, const char *password) {
    // The two arrays run in parallel and end in a null entry each. They hold borrowed pointers, so
    // the caller's strings must live until the connect call returns.
    std::vector<const char *> keys{"dbname", "client_encoding", "fallback_application_name"};
    std::vector<const char *> values{database, "UTF8", "zoqdb"};
    if (user) {
        keys.insert(keys.end(), {"user", "password"});
        values.insert(values.end(), {user, password});
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 0 turns off expansion of dbname: a name such as `a=b` is taken as a database name,
    // not as a connection string that could redirect the login.
    ConnHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
    // The server's notices ("... does not exist, skipping") are no news here.
    PQsetNoticeProcessor(
        conn.get(), [](void *, const char *) {}, nullptr);
    return conn;
}

// Gives either a working connection or null with `err` set, so callers need test only the handle.
// The message text belongs to the connection and is copied into `err` before the handle is
// released.
ConnHandle admin_login(const char *database, std::string &err) {
    ConnHandle conn = login(database, nullptr, nullptr);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        // The whole first line: where libpq tried matters here.
        std::string_view m = conn ? PQerrorMessage(conn.get()) : "out of memory";
        err = "cannot log in to the PostgreSQL server: " + std::string(m.substr(0, m.find('\n')));
        return nullptr;
    }
    return conn;
}

// The SQLSTATE of a failed statement, empty on success; `err` gets the
// server's message.
std::string run(PGconn *conn, const std::string &sql, std::string &err) {
    // Several statements in one text run as a single implicit transaction, unless the text has its
    // own transaction commands. The server stops at the first failure, and the result seen here is
    // that of the last statement run.
    Result r(PQexec(conn, sql.c_str()));
    ExecStatusType st = PQresultStatus(r.get());
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
        return "";
    }
    const char *primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char *state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    err = primary ? primary : login_failure_reason(conn);
    // A lost connection or lack of memory leaves no SQLSTATE. A code is supplied then, because an
    // empty return would read as success.
    return state ? state : "08000";
}

// Rows of a query with text parameters; null with `err` set on failure.
Result query(PGconn *conn, const char *sql, std::vector<std::string_view> params,
             std::string &err) {
    // A string_view need not end in a zero byte, while libpq reads its parameters up to one, hence
    // the copies. `texts` is complete before pointers into it are taken, so no reallocation can
    // move them.
    std::vector<std::string> texts(params.begin(), params.end());
    std::vector<const char *> values;
    for (const std::string &t : texts) {
        values.push_back(t.c_str());
    }
    Result r(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0));
    // Only a statement that returns rows counts as success here; zero rows is still a non-null
    // result. Commands without rows belong in run().
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
        return r;
    }
    err = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn);
    while (!err.empty() && err.back() == '\n') {
        err.pop_back();
    }
    return nullptr;
}

// A name as a quoted identifier, a text as a literal.
struct FreeMem {
    // libpq asks for its own deallocator, since its heap can differ from the program's on some
    // platforms.
    void operator()(char *p) const { PQfreemem(p); }
};

// Quoting keeps case and doubles inner quotes: a"b becomes "a""b". When escaping fails, for
// instance on invalid UTF-8, the result is a zero-length identifier, which PostgreSQL rejects, so
// the statement fails instead of hitting another object.
std::string identifier(PGconn *conn, std::string_view name) {
    std::unique_ptr<char, FreeMem> q(PQescapeIdentifier(conn, name.data(), name.size()));
    return q ? q.get() : "\"\"";
}

std::string literal(PGconn *conn, std::string_view text) {
    std::unique_ptr<char, FreeMem> q(PQescapeLiteral(conn, text.data(), text.size()));
    return q ? q.get() : "''";
}

// `none` means that no such account was found, `failed` that the server could not be asked.
// Callers must keep the two apart, since only `failed` comes with an error text from kind_of.
enum class Kind { none, user, group, role, failed };

// What the role `name` is to the installation.
Kind kind_of(PGconn *conn, std::string_view name, std::string &err) {
    // The order of the CASE matters: a role made by createrole can log in too, so its mark is
    // tested before rolcanlogin, or it would pass for a user. setdatabase = 0 picks settings that
    // hold in all databases. The server's predefined pg_ roles are filtered out and come back as
    // `none`.
    Result r = query(conn,
                     "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_db_role_setting s"
                     " WHERE s.setrole = r.oid AND s.setdatabase = 0"
                     " AND 'zoq.kind=role' = ANY (s.setconfig)) THEN 'r'"
                     " WHEN r.rolcanlogin THEN 'u' ELSE 'g' END"
                     " FROM pg_roles r WHERE r.rolname = $1 AND left(r.rolname, 3) <> 'pg_'",
                     {name}, err);
    if (!r) {
        return Kind::failed;
    }
    if (PQntuples(r.get()) == 0) {
        return Kind::none;
    }
    switch (PQgetvalue(r.get(), 0, 0)[0]) {
        case 'u':
            return Kind::user;
        case 'g':
            return Kind::group;
        default:
            return Kind::role;
    }
}

// Answers a yes/no question with its own connection. An invalid name is a plain `no` without
// contacting the server, and `err` is filled only for `failed`.
Check kind_check(std::string_view name, Kind wanted, std::string &err) {
    if (!is_valid_name(name)) {
        return Check::no;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    if (!conn) {
        return Check::failed;
    }
    Kind k = kind_of(conn.get(), name, err);
    return k == Kind::failed ? Check::failed : k == wanted ? Check::yes : Check::no;
}

// True when `name` is the account of kind `wanted`; otherwise `err` says
// `missing` (or why the server could not tell).
bool require_kind(PGconn *conn, std::string_view name, Kind wanted, const std::string &missing,
                  std::string &err) {
    // An invalid name is treated like an unknown one, so the caller's `missing` text serves for
    // both. When the lookup itself failed, the server's message stays in `err`.
    Kind k = is_valid_name(name) ? kind_of(conn, name, err) : Kind::none;
    if (k == wanted) {
        return true;
    }
    if (k != Kind::failed) {
        err = missing;
    }
    return false;
}

// " PASSWORD '<verifier>'": the SCRAM-SHA-256 verifier made here, so that
// the server never sees the password itself.
bool password_clause(PGconn *conn, std::string_view name, std::string_view password,
                     std::string &clause, std::string &err) {
    if (!require_password_text(password, err)) {
        return false;
    }
    // libpq needs zero-terminated strings, so the password is copied. The copy is wiped before the
    // outcome is tested, so both exits leave it cleared; explicit_bzero is used because a plain
    // memset on a dying buffer may be optimized away.
    std::string pw(password), user(name);
    char *verifier = PQencryptPasswordConn(conn, pw.c_str(), user.c_str(), "scram-sha-256");
    explicit_bzero(pw.data(), pw.size());
    if (!verifier) {
        err = "cannot make the password verifier: " + login_failure_reason(conn);
        return false;
    }
    // The leading blank lets callers append the clause straight after `LOGIN` or a role name.
    clause = " PASSWORD " + literal(conn, verifier);
    PQfreemem(verifier);
    return true;
}

// The message for a name that CREATE ROLE found taken.
std::string taken(PGconn *conn, std::string_view what, std::string_view name) {
    // Must run outside the failed transaction, because an aborted one refuses further queries;
    // run_all rolls back first. For example, creating user `sales` when a group has that name
    // gives "'sales' exists already as a group".
    std::string ignored;
    const char *as = "";
    switch (kind_of(conn, name, ignored)) {
        case Kind::user:
            as = "user";
            break;
        case Kind::group:
            as = "group";
            break;
        case Kind::role:
            as = "role";
            break;
        default:
            as = "role of the server";
            break;
    }
    // One side is a string_view, so this compares the text and not the pointers.
    if (what == as) {
        return std::string(what) + " '" + std::string(name) + "' exists already";
    }
    return "'" + std::string(name) + "' exists already as a " + as;
}

// Statements in one transaction; on failure `err` says why and nothing is
// left done. A duplicate name becomes `what`'s "exists already" message.
bool run_all(PGconn *conn, std::string_view what, std::string_view name,
             const std::vector<std::string> &statements, std::string &err) {
    std::string ignored;
    // Not usable for CREATE DATABASE or DROP DATABASE, which PostgreSQL refuses inside a
    // transaction block; those go through run() directly.
    if (!run(conn, "BEGIN", err).empty()) {
        return false;
    }
    for (const std::string &sql : statements) {
        std::string state = run(conn, sql, err);
        if (!state.empty()) {
            // The rollback writes to `ignored` so that the reason for the failure survives in
            // `err`. It also has to precede taken(), which queries on the same connection. 42710
            // is PostgreSQL's code for a duplicate object.
            run(conn, "ROLLBACK", ignored);
            if (state == "42710") {
                err = taken(conn, what, name);
            }
            return false;
        }
    }
    return run(conn, "COMMIT", err).empty();
}

// ---- The template of new databases ------------------------------------

// FNV-1a of the template's SQL: names the template, so a changed schema
// gets a new one.
std::string schema_version(const std::string &sql) {
    // The multiplication is meant to wrap modulo 2^64, which unsigned arithmetic guarantees. Bytes
    // are read as unsigned char, since a negative char would be sign-extended and change the hash
    // from one platform to another.
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : sql) {
        h = (h ^ c) * 1099511628211ULL;
    }
    // Sixteen digits and the final zero. Padding with zeros gives every hash the same length, so
    // 0x2a would print as 000000000000002a.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The return value tells whether the question could be answered, `exists` what the answer was. On
// failure `exists` is false, so it means nothing until the return value has been checked.
bool database_exists(PGconn *conn, std::string_view name, bool &exists, std::string &err) {
    Result r = query(conn, "SELECT 1 FROM pg_database WHERE datname = $1", {name}, err);
    exists = r && PQntuples(r.get()) > 0;
    return r != nullptr;
}

// Drops the templates of other versions of the schema; they are only ever
// copied, so failures (one being copied right now) leave them for later.
void drop_old_templates(PGconn *conn, const std::string &current) {
    std::string ignored;
    Result r = query(conn, "SELECT datname FROM pg_database WHERE starts_with(datname, $1)",
                     {kTemplatePrefix}, ignored);
    for (int i = 0; r && i < PQntuples(r.get()); ++i) {
        std::string name = PQgetvalue(r.get(), i, 0);
        if (name != current) {
            std::string q = identifier(conn, name);
            // PostgreSQL will not drop a database marked as a template, so the mark goes first. If
            // the drop then fails, the name still has the prefix and a later call finds it again.
            run(conn, "ALTER DATABASE " + q + " IS_TEMPLATE false", ignored);
            run(conn, "DROP DATABASE " + q, ignored);
        }
    }
}

// Fills a new database with the schema, then makes it the template under
// its final name. Another process doing the same at once wins or loses the
// rename; the loser's copy is dropped.
bool build_template(PGconn *conn, const std::string &name, const std::string &sql,
                    std::string &err) {
    // The server process id sets this build apart from those of other live sessions. For process
    // 4711 the name is `iizoq$build$4711$` and the hash. Ids are reused, so a leftover of an
    // interrupted build may hold the name already and is dropped before the create.
    const std::string build = "iizoq$build$" + std::to_string(PQbackendPID(conn)) + "$" +
                              name.substr(kTemplatePrefix.size());
    const std::string q = identifier(conn, build);
    std::string ignored;
    run(conn, "DROP DATABASE IF EXISTS " + q, ignored);
    // template0 is used because PostgreSQL permits a different encoding and locale only when
    // copying from it, and because template1 may carry local additions. Locale C makes the default
    // text order plain byte order.
    if (!run(conn,
             "CREATE DATABASE " + q +
                 " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
             err)
             .empty()) {
        return false;
    }
    bool filled = false;
    // The connection lives only inside this `if`. It must be closed before the rename below, which
    // PostgreSQL refuses while another session is in the database.
    if (ConnHandle in_build = admin_login(build.c_str(), err)) {
        filled = run(in_build.get(), sql, err).empty();
    }
    std::string state;
    if (filled) {
        // Both flags are set before the rename, so the final name never shows a half-built
        // template. Barring connections also matters later: CREATE DATABASE cannot copy a source
        // that someone is connected to.
        state = run(conn, "ALTER DATABASE " + q + " WITH IS_TEMPLATE true ALLOW_CONNECTIONS false",
                    err);
        if (state.empty()) {
            state = run(conn, "ALTER DATABASE " + q + " RENAME TO " + identifier(conn, name), err);
        }
    }
    if (!filled || !state.empty()) {
        run(conn, "ALTER DATABASE " + q + " IS_TEMPLATE false", ignored);
        run(conn, "DROP DATABASE " + q, ignored);
        // A lost rename (42P04, or 23505 when both renamed at once) leaves
        // the other process's template in place.
        bool exists = false;
        // Success still, if the schema had loaded and another process has put the template in
        // place. A schema that failed to load returns false at once, with its message kept in
        // `err`.
        return filled && database_exists(conn, name, exists, ignored) && exists;
    }
    drop_old_templates(conn, name);
    return true;
}

// The name of the template for the current schema, built when missing.
bool template_database(PGconn *conn, std::string &name, std::string &err) {
    // The grants on public are part of the hashed text, so changing them gives a new template just
    // as changing the schema does. Databases that already exist are not touched by this.
    const std::string sql = esql::pg::schema_sql() + ";\n" + kPublicSchema;
    name = std::string(kTemplatePrefix) + schema_version(sql);
    bool exists = false;
    if (!database_exists(conn, name, exists, err)) {
        return false;
    }
    return exists || build_template(conn, name, sql, err);
}

// ---- Password checks --------------------------------------------------

// A login as `name` with `password`: yes when the server checked and
// accepted the password and the account is of the kind asked for (a role
// when `as_role`, else a user).
Check login_check(std::string_view name, std::string_view password, bool as_role,
                  std::string &err) {
    // An embedded zero byte would end the C string early: "abc\0x" would be tested as "abc" and
    // could be accepted. Such a password is refused before any login.
    if (!is_valid_name(name) || password.empty() || password.find('\0') != std::string_view::npos) {
        return Check::no;
    }
    std::string user(name), pw(password);
    ConnHandle conn = login(kAdminDatabase, user.c_str(), pw.c_str());
    explicit_bzero(pw.data(), pw.size());
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        // Only these refusals mean `no`. Any other reason, such as an unreachable server, is
        // `failed`, so callers do not mistake an outage for a wrong password. A group, created
        // NOLOGIN, falls under the second text.
        std::string why = login_failure_reason(conn.get());
        for (const char *refusal :
             {"password authentication failed", "is not permitted to log in", "no password"}) {
            if (why.find(refusal) != std::string::npos) {
                return Check::no;
            }
        }
        err = "cannot check the password: " + why;
        return Check::failed;
    }
    // A successful login proves nothing about the password unless the server asked for one, so
    // this case is `failed` and not `yes`.
    if (!PQconnectionUsedPassword(conn.get())) {
        err = "the PostgreSQL server let '" + user +
              "' in without asking for the password (trust in pg_hba.conf): nothing was checked";
        return Check::failed;
    }
    // The session belongs to the account itself, so the setting stored by createrole is already in
    // force. The `true` yields NULL instead of an error when it is unset, and IS NOT DISTINCT FROM
    // turns that NULL into false, so the value read below is 't' or 'f'.
    Result r =
        query(conn.get(), "SELECT current_setting('zoq.kind', true) IS NOT DISTINCT FROM 'role'",
              {}, err);
    if (!r) {
        return Check::failed;
    }
    bool is_role = PQgetvalue(r.get(), 0, 0)[0] == 't';
    return is_role == as_role ? Check::yes : Check::no;
}

// Whether the user is a direct member of the group.
Check membership(PGconn *conn, std::string_view group, std::string_view user, std::string &err) {
    // In pg_auth_members `roleid` is the group and `member` the one belonging to it. Membership
    // through another group is not followed, and unknown names simply match no row, which gives
    // `no`.
    Result r = query(conn,
                     "SELECT 1 FROM pg_auth_members m"
                     " JOIN pg_roles g ON g.oid = m.roleid AND NOT g.rolcanlogin"
                     " JOIN pg_roles u ON u.oid = m.member"
                     " WHERE g.rolname = $1 AND u.rolname = $2",
                     {group, user}, err);
    if (!r) {
        return Check::failed;
    }
    return PQntuples(r.get()) > 0 ? Check::yes : Check::no;
}

// `sql` must return two columns and take no parameters. `out` is emptied first, so after a failure
// it holds no rows from an earlier call.
bool list_pairs(const char *sql, NamePairs &out, std::string &err) {
    out.clear();
    ConnHandle conn = admin_login(kAdminDatabase, err);
    if (!conn) {
        return false;
    }
    Result r = query(conn.get(), sql, {}, err);
    for (int i = 0; r && i < PQntuples(r.get()); ++i) {
        out.emplace_back(PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1));
    }
    return r != nullptr;
}

}  // namespace

// Creates nothing: it only proves that the administrator can log in, and the connection closes on
// return.
bool ensure_installation(std::string &err) {
    return admin_login(kAdminDatabase, err) != nullptr;
}

bool createdb(std::string_view name, std::string_view owner, std::string &err) {
    if (!require_valid_name("database", name, err)) {
        return false;
    }
    // Quoted identifiers keep their case in PostgreSQL, so folding is done here: `Sales` and
    // `SALES` both name the database `sales`. The other functions that take a database name fold
    // it the same way.
    const std::string db = ascii_lower(name);
    if (db == kInstallationDb) {
        err = "the installation database is created on its own";
        return false;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    std::string tmpl;
    // The tests stop at the first failure, so a template is built only once the owner is known to
    // be a user.
    if (!conn ||
        !require_kind(conn.get(), owner, Kind::user,
                      "owner '" + std::string(owner) + "' is not a known user", err) ||
        !template_database(conn.get(), tmpl, err)) {
        return false;
    }
    std::string state =
        run(conn.get(),
            "CREATE DATABASE " + identifier(conn.get(), db) + " OWNER " +
                identifier(conn.get(), owner) + " TEMPLATE " + identifier(conn.get(), tmpl),
            err);
    // 42P04 is PostgreSQL's code for a duplicate database. Letting the server decide avoids a gap
    // between a check and the creation, in which another session could take the name.
    if (state == "42P04") {
        err = "database '" + std::string(name) + "' exists already";
    }
    return state.empty();
}

bool destroydb(std::string_view name, std::string &err) {
    if (!is_valid_name(name)) {
        err = kNoDatabase;
        return false;
    }
    const std::string db = ascii_lower(name);
    if (db == kInstallationDb) {
        err = "the installation database cannot be destroyed";
        return false;
    }
    if (db == kAdminDatabase) {
        err = "the administration database 'postgres' cannot be destroyed";
        return false;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    if (!conn) {
        return false;
    }
    // There is no FORCE, so the drop fails while sessions are connected, and the server's message
    // is passed on. Code 3D000 means that no such database exists.
    std::string state = run(conn.get(), "DROP DATABASE " + identifier(conn.get(), db), err);
    if (state == "3D000") {
        err = kNoDatabase;
    }
    return state.empty();
}

bool upgradedb(std::string_view name, std::string &err) {
    const std::string db = ascii_lower(name);
    bool exists = false;
    // Invalid names and the two reserved databases skip the lookup, leave `exists` false and are
    // reported as not existing. The administrator connection closes at the end of this block,
    // before the login to the database itself.
    if (is_valid_name(name) && db != kInstallationDb && db != kAdminDatabase) {
        ConnHandle conn = admin_login(kAdminDatabase, err);
        if (!conn || !database_exists(conn.get(), db, exists, err)) {
            return false;
        }
    }
    if (!exists) {
        err = kNoDatabase;
        return false;
    }
    // The catalogs go first: a view cannot change the types of its columns
    // in place. One text, so one transaction: a failure changes nothing.
    ConnHandle in_db = admin_login(db.c_str(), err);
    // Apart from the dropped views, the objects of an earlier schema are still there, so the text
    // of schema_sql() has to be able to run over them.
    return in_db &&
           run(in_db.get(), std::string(kDropCatalogs) + esql::pg::schema_sql(), err).empty();
}

// An empty `group` means no default group, and a null `password` creates the user without a
// PASSWORD clause.
bool createuser(std::string_view name, std::string_view group, const std::string *password,
                std::string &err) {
    if (!require_valid_name("user", name, err)) {
        return false;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    if (!conn) {
        return false;
    }
    PGconn *c = conn.get();
    if (!group.empty() && !require_kind(c, group, Kind::group,
                                        "group '" + std::string(group) + "' does not exist", err)) {
        return false;
    }
    std::string pw;
    if (password && !password_clause(c, name, *password, pw, err)) {
        return false;
    }
    const std::string user = identifier(c, name);
    // For user ann in group sales without a password this gives CREATE ROLE "ann" LOGIN, then
    // GRANT "sales" TO "ann", then the default_group setting. The grant makes the membership; the
    // setting is what list_users reads back. One transaction keeps the two from disagreeing.
    std::vector<std::string> statements{"CREATE ROLE " + user + " LOGIN" + pw};
    if (!group.empty()) {
        statements.push_back("GRANT " + identifier(c, group) + " TO " + user);
        statements.push_back("ALTER ROLE " + user +
                             " SET zoq.default_group = " + literal(c, group));
    }
    return run_all(c, "user", name, statements, err);
}

bool creategroup(std::string_view name, std::string &err) {
    if (!require_valid_name("group", name, err)) {
        return false;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    // NOLOGIN is what makes the account a group: kind_of and membership both go by it.
    return conn && run_all(conn.get(), "group", name,
                           {"CREATE ROLE " + identifier(conn.get(), name) + " NOLOGIN"}, err);
}

bool add_group_member(std::string_view group, std::string_view user, std::string &err) {
    ConnHandle conn = admin_login(kAdminDatabase, err);
    if (!conn ||
        !require_kind(conn.get(), group, Kind::group,
                      "group '" + std::string(group) + "' does not exist", err) ||
        !require_kind(conn.get(), user, Kind::user,
                      "user '" + std::string(user) + "' does not exist", err)) {
        return false;
    }
    // Checked beforehand because PostgreSQL answers a repeated GRANT with a mere notice, which
    // login() discards, and the duplicate would look like a success.
    Check member = membership(conn.get(), group, user, err);
    if (member != Check::no) {
        if (member == Check::yes) {
            err = "membership '" + std::string(user) + "' exists already";
        }
        return false;
    }
    return run(conn.get(),
               "GRANT " + identifier(conn.get(), group) + " TO " + identifier(conn.get(), user),
               err)
        .empty();
}

bool createrole(std::string_view name, std::string_view password, std::string &err) {
    if (!require_valid_name("role", name, err)) {
        return false;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    std::string pw;
    if (!conn || !password_clause(conn.get(), name, password, pw, err)) {
        return false;
    }
    const std::string role = identifier(conn.get(), name);
    // Both statements must take effect together: without the zoq.kind mark the new account would
    // be classed as a user. NOINHERIT means that privileges of roles granted to it are not used
    // automatically.
    return run_all(conn.get(), "role", name,
                   {"CREATE ROLE " + role + " LOGIN NOINHERIT" + pw,
                    "ALTER ROLE " + role + " SET zoq.kind = 'role'"},
                   err);
}

Check user_exists(std::string_view user, std::string &err) {
    return kind_check(user, Kind::user, err);
}

Check group_exists(std::string_view group, std::string &err) {
    return kind_check(group, Kind::group, err);
}

Check is_group_member(std::string_view group, std::string_view user, std::string &err) {
    ConnHandle conn = admin_login(kAdminDatabase, err);
    // The names are not checked first, so an unknown user or group gives `no`, without an error
    // text.
    return conn ? membership(conn.get(), group, user, err) : Check::failed;
}

Check role_password_matches(std::string_view role, std::string_view password, std::string &err) {
    return login_check(role, password, true, err);
}

Check user_password_matches(std::string_view user, std::string_view password, std::string &err) {
    return login_check(user, password, false, err);
}

// An unknown database is not an error: the result is true and `owner` stays empty. False is kept
// for a failed login or query.
bool database_owner(std::string_view name, std::string &owner, std::string &err) {
    owner.clear();
    ConnHandle conn = admin_login(kAdminDatabase, err);
    if (!conn) {
        return false;
    }
    Result r =
        query(conn.get(), "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = $1",
              {ascii_lower(name)}, err);
    if (r && PQntuples(r.get()) > 0) {
        owner = PQgetvalue(r.get(), 0, 0);
    }
    return r != nullptr;
}

bool set_password(std::string_view name, std::string_view password, std::string &err) {
    if (!require_valid_name("user", name, err)) {
        return false;
    }
    ConnHandle conn = admin_login(kAdminDatabase, err);
    std::string pw;
    if (!conn ||
        !require_kind(conn.get(), name, Kind::user,
                      "user '" + std::string(name) + "' does not exist", err) ||
        !password_clause(conn.get(), name, password, pw, err)) {
        return false;
    }
    return run(conn.get(), "ALTER ROLE " + identifier(conn.get(), name) + pw, err).empty();
}

bool list_users(NamePairs &users, std::string &err) {
    // Stored settings have the form name=value. The prefix `zoq.default_group=` is 18 characters
    // long, so the value starts at 19: `zoq.default_group=sales` gives `sales`. A user without the
    // setting gets a single blank. Marked roles can log in too and are therefore excluded by hand.
    return list_pairs(
        "SELECT r.rolname, coalesce((SELECT substr(c, 19) FROM pg_db_role_setting s,"
        " unnest(s.setconfig) c WHERE s.setrole = r.oid AND s.setdatabase = 0"
        " AND starts_with(c, 'zoq.default_group=')), ' ')"
        " FROM pg_roles r WHERE r.rolcanlogin AND left(r.rolname, 3) <> 'pg_'"
        " AND NOT EXISTS (SELECT 1 FROM pg_db_role_setting s WHERE s.setrole = r.oid"
        " AND s.setdatabase = 0 AND 'zoq.kind=role' = ANY (s.setconfig))"
        " ORDER BY r.rolname COLLATE \"C\"",
        users, err);
}

bool list_databases(NamePairs &databases, std::string &err) {
    // The installation database is the server's own catalogs; it is listed
    // as the embedded backend lists its file.
    return list_pairs(
        "SELECT name, owner FROM ("
        "SELECT datname::text AS name, pg_get_userbyid(datdba)::text AS owner"
        " FROM pg_database WHERE NOT datistemplate"
        " AND datname NOT IN ('postgres', 'iidbdb')"
        " AND NOT starts_with(datname, 'iizoq$')"
        " UNION ALL SELECT 'iidbdb', '$ingres') d ORDER BY name COLLATE \"C\"",
        databases, err);
}

}  // namespace esql::pg::admin
