/*
** Watch over the statement that runs: a time limit, and the client that is
** waiting for it.
**
** The time limit is ZOQ_STATEMENT_TIMEOUT (whole seconds; unset, empty or 0
** means none), read once when the session opens. The client is the agent's
** connection on descriptor 6, watched only when that descriptor is a socket:
** a connection the peer has closed or reset means nobody waits for the
** result any more.
**
** install() sets SQLite's progress handler on a connection when there is
** anything to watch. step() runs one step of a client statement (its
** execution, or the fetch of one row) under the watch: every few thousand
** virtual-machine steps the handler checks the clock and, at most every
** 50 ms, polls the descriptor without blocking. When the step has run longer
** than the limit or the client is gone it interrupts the statement, which
** then fails with SQLITE_INTERRUPT; stop() tells which of the two it was
** until the next step. Other statements (the runtime's own commit and
** rollback) are never interrupted.
**
** A step that waits for a lock is watched too: set_lock_timeout() gives the
** connection a busy handler that waits up to the lock timeout in short
** sleeps and gives up early, failing the step with SQLITE_BUSY, when the
** time is up or the client is gone.
*/
#ifndef ESQL_WATCH_H
#define ESQL_WATCH_H

#include <poll.h>
#include <sqlite3.h>

namespace esql::watch {

enum class Stop { none, timeout, client_gone };

/* False when ZOQ_STATEMENT_TIMEOUT is set to anything but a whole number
** of seconds (nothing is installed then). */
bool install(sqlite3 *db);

/* For a backend that waits for a server instead of stepping SQLite:
** configure() reads the settings as install() does; client_fd() is the
** descriptor to poll for kClientEvents while waiting (-1: none), and
** client_hung_up() tells from its revents that the client is gone. */
bool configure();
int client_fd();
inline constexpr short kClientEvents = POLLRDHUP;
bool client_hung_up(short revents);
/* sqlite3_step under the watch. */
int step(sqlite3_stmt *st);
/* Lock waits of the connection end after ms milliseconds (0: at once). */
void set_lock_timeout(sqlite3 *db, int ms);

/* Why the last step stopped: none unless rc is SQLITE_INTERRUPT or
** SQLITE_BUSY and the watch stopped it. */
Stop stop(int rc);
/* The time limit in seconds, 0 for none. */
int timeout_seconds();

}  // namespace esql::watch

#endif  // ESQL_WATCH_H
