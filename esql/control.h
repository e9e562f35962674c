/*
** Statements the runtime answers itself instead of passing them to SQLite:
** transaction end, the session statements (SET AUTOCOMMIT, SET SESSION WITH
** ON_ERROR, SET LOCKMODE SESSION), EXECUTE PROCEDURE, and SQLite's own
** transaction statements, which a client may not use.
**
** parse_control() classifies one statement text; kind `sql` means the text is
** ordinary SQL for SQLite. It never fails: a SET statement it cannot read is
** kind `unsupported_set`.
*/
#ifndef ESQL_CONTROL_H
#define ESQL_CONTROL_H

#include <string_view>

namespace esql {

enum class ReadLock { nolock, shared, exclusive };

struct Control {
    enum Kind {
        sql, /* not a control statement */
        commit,
        rollback,
        autocommit,      /* flag: on */
        on_error,        /* flag: rollback the transaction, not the statement */
        lockmode,        /* readlock and/or timeout_s */
        procedure,       /* EXECUTE PROCEDURE */
        unsupported_set, /* a SET statement not understood */
        refused          /* BEGIN, END, SAVEPOINT, RELEASE, ROLLBACK TO ... */
    } kind = sql;
    bool flag = false;
    bool has_readlock = false;
    ReadLock readlock = ReadLock::shared;
    int timeout_s = kTimeoutUnchanged; /* seconds; 0 no wait */

    static constexpr int kTimeoutUnchanged = -1;
    static constexpr int kTimeoutDefault = -2; /* TIMEOUT=0: no own limit */
};

Control parse_control(std::string_view text);

}  // namespace esql

#endif  // ESQL_CONTROL_H
