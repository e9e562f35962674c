/*
** The runtime's error table: every error the runtime reports has one stable
** number (esql.h lists those a caller may need to tell apart) and one fixed
** text. SQLite's own failures are mapped onto the table by their result
** code, with SQLite's message appended to the text.
**
** error_text(number) returns the table's text, or "" for a number not in
** the table; the returned text is static.
** sqlite_error_number(rc) maps a SQLite result code (extended or primary)
** to the table's number.
*/
#ifndef ESQL_ERRORS_H
#define ESQL_ERRORS_H

#include <string_view>

namespace esql {

std::string_view error_text(int number);
int sqlite_error_number(int sqlite_rc);

}  // namespace esql

#endif  // ESQL_ERRORS_H
