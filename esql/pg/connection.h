/*
** The session's connection to the PostgreSQL server.
**
** open_connection() logs in with libpq: the database and user of the
** request (an empty user is libpq's default), the password when one is to
** be checked, and libpq's environment (PGHOST, PGPORT, PGSERVICE,
** PGSSLMODE, PGPASSFILE...) for everything else. The database name is only
** a name, compared in lower case as the embedded runtime's file names are;
** it never carries connection settings. Every session starts with dates
** written in ISO form and read day before month, the search path public
** then iizoq, UTF8, the lock timeout given and the session's date style in
** zoq.date_format. A login as an Ingres role (marked by the role setting
** zoq.kind = 'role') is refused as a wrong password. A refused login
** raises IIERR_NO_DATABASE, IIERR_NO_USER, IIERR_BAD_PASSWORD (a wrong
** password and an unknown user alike) or IIERR_NO_SERVER with libpq's
** reason.
**
** check_options() checks the connect flags once logged in: the -G group
** must exist and have the user as a member, the -R role must exist and
** accept its password (a login attempt as the role). PostgreSQL gives a user
** the privileges of all its roles at once, so neither is activated.
**
** Results and connections are owned by the handles below; nothing throws.
*/
#ifndef ESQL_PG_CONNECTION_H
#define ESQL_PG_CONNECTION_H

#include <memory>
#include <string>
#include <string_view>

#include "esql/backend.h"
#include "esql/dialect/dialect.h"
#include "esql/pg/libpq.h"

namespace esql::pg {

struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

/* libpq's reason for a failed login, on one line, without its
** "connection to server ... failed: " lead and the server's "FATAL:" mark. */
std::string login_failure_reason(PGconn *conn);

/* Null with the error raised; `default_group` gets the user's default
** group (the role setting zoq.default_group), or "". */
ConnHandle open_connection(const ConnectRequest &req, int lock_timeout_ms, dialect::DateStyle style,
                           std::string &default_group);

/* The session's date style as the setting zoq.date_format holds it, for
** the iizoq functions that write dates as text: "german", "iso",
** "multinational4" or "us". */
std::string_view date_format_setting(dialect::DateStyle style);

/* False with the error raised; without -G the default group is checked. */
bool check_options(PGconn *conn, const ConnectRequest &req, const ConnectOptions &opt,
                   const std::string &default_group);

/* The lock_timeout setting for a wait of `ms` milliseconds: 0 is no wait,
** which PostgreSQL can only approach (its 0 means no limit). */
std::string lock_timeout_setting(int ms);

}  // namespace esql::pg

#endif  // ESQL_PG_CONNECTION_H
