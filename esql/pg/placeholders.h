/*
** Host-variable markers: the runtime writes each parameter of a statement
** as `?`; PostgreSQL numbers them $1, $2, ... number_placeholders() rewrites
** every `?` outside string literals, quoted names, dollar-quoted bodies and
** comments, and tells whether the text holds anything but blanks, comments
** and semicolons.
**
** With `date_literals`, in a SELECT, INSERT, UPDATE, DELETE, WITH or VALUES
** statement, each string literal that Ingres would read as a date where
** the server reads it otherwise (an empty or blank text: the empty date; a
** date form written with blanks, ' 5. 3.1999') becomes a parameter after
** the client's, its text kept in `literals`: the session sends it as a
** date where the server types the parameter as one, else as the text.
*/
#ifndef ESQL_PG_PLACEHOLDERS_H
#define ESQL_PG_PLACEHOLDERS_H

#include <string>
#include <string_view>
#include <vector>

namespace esql::pg {

struct Numbered {
    std::string sql;
    int count = 0; /* the client's parameters */
    bool empty = true;
    std::vector<std::string> literals; /* parameters count + 1, count + 2, ... */
};

Numbered number_placeholders(std::string_view sql, bool date_literals = false);

}  // namespace esql::pg

#endif  // ESQL_PG_PLACEHOLDERS_H
