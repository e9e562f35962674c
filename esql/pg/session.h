/*
** The runtime's session on a PostgreSQL server: esql::Backend over one
** libpq connection, with the behaviour, errors and SQLSTATEs of the SQLite
** session for the same calls.
**
** Statements are translated from Ingres SQL, their `?` parameters numbered,
** and prepared on the server (prepared statements survive commit). Inside a
** transaction every statement runs under a savepoint, so that a failing one
** undoes only itself (ON_ERROR=rollback STATEMENT) or, by the setting, the
** whole transaction; the savepoint, the statement and its release go in one
** round trip (libpq's pipeline mode, unless ZOQ_PG_PIPELINE=off asks for
** one command at a time, for servers that cannot pipeline).
**
** Cursors are server cursors (DECLARE ... NO SCROLL CURSOR), opened in the
** session's transaction, or in autocommit mode in one of their own that
** ends when the last cursor closes. Rows come in binary portions, the next
** portion requested as soon as one arrives. Commit and rollback close every
** cursor.
**
** READLOCK=NOLOCK and SHARED read at READ COMMITTED, EXCLUSIVE at
** SERIALIZABLE; lock waits, deadlocks and serialization failures are
** IIERR_LOCK_TIMEOUT. While a statement runs, its client (descriptor 6) and
** ZOQ_STATEMENT_TIMEOUT are watched; either cancels it on the server.
**
** connect() to "iidbdb" without a user opens the installation session of
** esql/pg/installation.h instead.
*/
#ifndef ESQL_PG_SESSION_H
#define ESQL_PG_SESSION_H

#include <memory>

#include "esql/backend.h"

namespace esql::pg {

/* Checks and opens; null with the error raised on failure. */
std::unique_ptr<esql::Backend> connect(const esql::ConnectRequest &req);

}  // namespace esql::pg

#endif  // ESQL_PG_SESSION_H
