/*
** Host-variable markers: the runtime writes each parameter of a statement
** as `?`; PostgreSQL numbers them $1, $2, ... number_placeholders() rewrites
** every `?` outside string literals, quoted names, dollar-quoted bodies and
** comments, and tells whether the text holds anything but blanks, comments
** and semicolons.
*/
#ifndef ESQL_PG_PLACEHOLDERS_H
#define ESQL_PG_PLACEHOLDERS_H

#include <string>
#include <string_view>

namespace esql::pg {

struct Numbered {
    std::string sql;
    int count = 0;
    bool empty = true;
};

Numbered number_placeholders(std::string_view sql);

}  // namespace esql::pg

#endif  // ESQL_PG_PLACEHOLDERS_H
