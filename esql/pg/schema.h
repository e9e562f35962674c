/*
** The SQL that gives a PostgreSQL database what the runtime needs in it:
** schema iizoq with the Ingres functions the translated statements call and
** the six system catalogs as views (iitables, iicolumns, iiindexes,
** iiindex_columns, iiprocedure, iipermits), readable by every user. Built
** into the program from esql/pg/functions.sql and esql/pg/catalogs.sql.
** Running it again in a database made with the same text changes nothing.
*/
#ifndef ESQL_PG_SCHEMA_H
#define ESQL_PG_SCHEMA_H

#include <string>

namespace esql::pg {

/* The statements, separated by semicolons, for one simple-query call. */
std::string schema_sql();

}  // namespace esql::pg

#endif  // ESQL_PG_SCHEMA_H
