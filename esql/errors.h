/*
** The runtime's error table: every error the runtime reports has one stable
** number (esql.h lists them), one fixed text and its standard SQLSTATE.
** SQLite's own failures are mapped onto the table by their result code and
** message, with SQLite's message appended to the text.
**
** error_text(number) returns the table's text, or "" for a number not in
** the table; error_sqlstate(number) its five-character SQLSTATE, or "" for
** an error without a standard class. Both return static texts.
** sqlite_error_number(rc, message, detail) maps a SQLite result code
** (extended or primary) and its message to the table's number, with the
** detail for the error's text in `detail` (the message, or for a column's
** check the column and its type). pg_error_number() maps PostgreSQL's
** SQLSTATEs onto the same numbers.
*/
#ifndef ESQL_ERRORS_H
#define ESQL_ERRORS_H

#include <string>
#include <string_view>

namespace esql {

std::string_view error_text(int number);
std::string_view error_sqlstate(int number);
int sqlite_error_number(int sqlite_rc, std::string_view message, std::string &detail);
/* The same for a PostgreSQL error: its SQLSTATE, primary message and, for a
** failed check, the constraint's name (a column check named by the
** dialect's kCheckPrefix convention reports what it refuses). */
int pg_error_number(std::string_view sqlstate, std::string_view message,
                    std::string_view constraint, std::string &detail);

}  // namespace esql

#endif  // ESQL_ERRORS_H
