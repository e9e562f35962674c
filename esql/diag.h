/*
** The outcome of the statement in progress: the process-wide SQLCA, the last
** error that INQUIRE_SQL reports, and the installed error handler.
**
** begin_statement() starts a statement: the last error is forgotten.
** raise() records an error (number from esql.h, text from the error table
** plus an optional detail), fills the SQLCA and calls the handler; only the
** first error of a statement is raised, later ones are ignored. Each
** function leaves the SQLCA as Ingres programs expect it.
*/
#ifndef ESQL_DIAG_H
#define ESQL_DIAG_H

#include <sqlite3.h>
#include <string>
#include <string_view>

namespace esql::diag {

void begin_statement();

void raise(int number, std::string_view detail = {});
/* Raises the error for SQLite result code `rc` with the message of `db`. */
void raise_sqlite(sqlite3 *db, int rc);
/* True when the statement in progress has raised an error. */
bool failed();

void set_rows(int rows);
void set_end_of_rows();
void warn_truncated();
void warn_column_count();

int last_number();
const std::string &last_text();

void set_handler(int (*handler)(void));

}  // namespace esql::diag

#endif  // ESQL_DIAG_H
