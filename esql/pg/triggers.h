/*
** Triggers in the embedded runtime's form on PostgreSQL:
**     CREATE TRIGGER name {BEFORE | AFTER | INSTEAD OF} {INSERT | DELETE |
**         UPDATE [OF columns]} ON table [FOR EACH ROW] [WHEN condition]
**     BEGIN statement; ... END
** becomes one DO block that makes a PL/pgSQL function public."iizoq_trigger_<name>"
** (each statement translated, a SELECT run for its effects) and a row
** trigger that calls it; the statements run with the rights of the
** trigger's owner, as on the embedded runtime. DROP TRIGGER [IF EXISTS] name finds the table the
** trigger is on and drops both. As on the embedded runtime, a trigger's
** name is taken in the one namespace of tables and views.
*/
#ifndef ESQL_PG_TRIGGERS_H
#define ESQL_PG_TRIGGERS_H

#include <string>
#include <string_view>

namespace esql::pg {

/* Names of the functions behind triggers begin so. */
inline constexpr std::string_view kTriggerFunctionPrefix = "iizoq_trigger_";

/* True when `sql` is a CREATE TRIGGER or DROP TRIGGER statement. */
bool is_trigger_statement(std::string_view sql);

/* As translate() for a trigger statement. */
bool translate_trigger(std::string_view sql, std::string &pg_sql, std::string &err, int &error);

}  // namespace esql::pg

#endif  // ESQL_PG_TRIGGERS_H
