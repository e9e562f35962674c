#include "esql/pg/connection.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "esql/diag.h"
#include "esql/dialect/dialect.h"

namespace esql::pg {
namespace {

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// A refused login. libpq gives no SQLSTATE for it, only the server's text;
// the server says a database is missing only after a good login.
// A login without a password to check takes one from libpq's password
// file: one that is refused there is a user this runtime does not know.
void raise_login_failure(PGconn *conn, bool checked) {
    const std::string why = login_failure_reason(conn);
    if (contains(why, "password authentication failed") || contains(why, "no password supplied")) {
        diag::raise(checked ? IIERR_BAD_PASSWORD : IIERR_NO_USER);
    } else if (why.starts_with("database \"") && contains(why, "does not exist")) {
        diag::raise(IIERR_NO_DATABASE);
    } else if (why.starts_with("role \"") && contains(why, "does not exist")) {
        diag::raise(IIERR_NO_USER);
    } else {
        diag::raise(IIERR_NO_SERVER, why);
    }
}

struct Login {
    std::string database, user, password, options;
    bool with_password = false;
};

ConnHandle login(const Login &l) {
    std::vector<const char *> keys{"dbname", "options", "client_encoding",
                                   "fallback_application_name"};
    std::vector<const char *> values{l.database.c_str(), l.options.c_str(), "UTF8", "zoq"};
    if (!l.user.empty()) {
        keys.push_back("user");
        values.push_back(l.user.c_str());
    }
    if (l.with_password) {
        keys.push_back("password");
        values.push_back(l.password.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    return ConnHandle(PQconnectdbParams(keys.data(), values.data(), 0));
}

// The server's notices (NOTICE, WARNING) are not the client's business.
void ignore_notice(void *, const char *) {}

bool logged_in(PGconn *conn) {
    return conn && PQstatus(conn) == CONNECTION_OK;
}

// A query with text parameters; null with the error raised.
Result query(PGconn *conn, const char *sql, std::vector<const char *> params) {
    Result r(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(),
                          nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        diag::raise(IIERR_INSTALLATION, r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn));
        return nullptr;
    }
    return r;
}

bool check_group(PGconn *conn, const std::string &group) {
    Result r = query(conn,
                     "SELECT pg_has_role(current_user, oid, 'MEMBER') FROM pg_roles "
                     "WHERE rolname = $1",
                     {group.c_str()});
    if (!r) {
        return false;
    }
    if (PQntuples(r.get()) == 0) {
        diag::raise(IIERR_NO_GROUP, group);
        return false;
    }
    if (PQgetvalue(r.get(), 0, 0)[0] != 't') {
        diag::raise(IIERR_NOT_IN_GROUP, group);
        return false;
    }
    return true;
}

// A role's password is checked by the server: a login as the role, which
// must then be an Ingres role (a user's name and password are none).
bool check_role(const ConnectRequest &req, const ConnectOptions &opt) {
    Login l{req.database, opt.role, opt.role_password, "", true};
    ConnHandle as_role = opt.role.empty() || opt.role_password.empty() ? nullptr : login(l);
    explicit_bzero(l.password.data(), l.password.size());
    if (!logged_in(as_role.get()) || !PQconnectionUsedPassword(as_role.get())) {
        diag::raise(IIERR_BAD_ROLE);
        return false;
    }
    Result r = query(as_role.get(),
                     "SELECT current_setting('zoq.kind', true) IS NOT DISTINCT FROM 'role'", {});
    if (r && PQgetvalue(r.get(), 0, 0)[0] != 't') {
        diag::raise(IIERR_BAD_ROLE);
        return false;
    }
    return r != nullptr;
}

}  // namespace

std::string_view date_format_setting(dialect::DateStyle style) {
    switch (style) {
        case dialect::DateStyle::german:
            return "german";
        case dialect::DateStyle::iso:
            return "iso";
        case dialect::DateStyle::multinational4:
            return "multinational4";
        case dialect::DateStyle::us:
            return "us";
    }
    return "german";
}

std::string login_failure_reason(PGconn *conn) {
    std::string_view m = conn ? PQerrorMessage(conn) : "out of memory";
    if (size_t at = m.rfind("failed: "); at != std::string_view::npos) {
        m.remove_prefix(at + 8);
    }
    if (m.starts_with("FATAL:")) {
        m.remove_prefix(6);
    }
    while (!m.empty() && m.front() == ' ') {
        m.remove_prefix(1);
    }
    return std::string(m.substr(0, m.find('\n')));
}

std::string lock_timeout_setting(int ms) {
    return std::to_string(std::max(ms, 1)) + "ms";
}

ConnHandle open_connection(const ConnectRequest &req, int lock_timeout_ms, dialect::DateStyle style,
                           std::string &default_group) {
    // Without a password to check, libpq finds one itself (PGPASSFILE); a
    // password to check is never taken from anywhere else, and PostgreSQL
    // has no empty passwords.
    if (req.check_password && req.password.empty()) {
        diag::raise(IIERR_BAD_PASSWORD);
        return nullptr;
    }
    Login l{dialect::ascii_lower(req.database), req.user, req.password,
            "-c DateStyle=ISO,DMY -c search_path=public,iizoq -c lock_timeout=" +
                lock_timeout_setting(lock_timeout_ms) +
                " -c zoq.date_format=" + std::string(date_format_setting(style)),
            req.check_password};
    ConnHandle conn = login(l);
    explicit_bzero(l.password.data(), l.password.size());
    if (!logged_in(conn.get())) {
        raise_login_failure(conn.get(), req.check_password);
        return nullptr;
    }
    PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
    if (req.check_password && !PQconnectionUsedPassword(conn.get())) {
        // The server let the user in without asking (trust): nothing was checked.
        diag::raise(IIERR_BAD_PASSWORD, "the server did not check the password");
        return nullptr;
    }
    // The role's own settings: an Ingres role is no user, and a user may
    // have a default group.
    Result r = query(conn.get(),
                     "SELECT current_setting('zoq.kind', true), "
                     "current_setting('zoq.default_group', true)",
                     {});
    if (!r) {
        return nullptr;
    }
    if (std::string_view(PQgetvalue(r.get(), 0, 0)) == "role") {
        diag::raise(IIERR_BAD_PASSWORD);
        return nullptr;
    }
    default_group = PQgetvalue(r.get(), 0, 1);
    return conn;
}

bool check_options(PGconn *conn, const ConnectRequest &req, const ConnectOptions &opt,
                   const std::string &default_group) {
    const std::string &group = opt.group.empty() ? default_group : opt.group;
    if (!group.empty() && !check_group(conn, group)) {
        return false;
    }
    return !opt.has_role || check_role(req, opt);
}

}  // namespace esql::pg
