/*
** The `zoqdb sql` command: statements from a text, run one at a time through
** the embedded-SQL runtime on an open connection, results printed.
**
** split_statements() cuts a script into statements as zoqsql does (at
** semicolons outside quotes, comments and trigger bodies); the pieces come
** back trimmed, empty ones dropped.
** run_script() runs every statement of `script`, printing result rows to
** `out` (columns separated by '|', a header line of names first, NULL for a
** null value) and errors to `err`. Returns the number of failed statements.
*/
#ifndef TOOLS_ZOQDB_SQL_SCRIPT_H
#define TOOLS_ZOQDB_SQL_SCRIPT_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zoqdb {

std::vector<std::string> split_statements(std::string_view script);
int run_script(std::string_view script, std::FILE *out, std::FILE *err);

}  // namespace zoqdb

#endif  // TOOLS_ZOQDB_SQL_SCRIPT_H
