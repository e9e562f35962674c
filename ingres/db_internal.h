/*
** Helpers shared by the files of the access layer; not for other modules.
**
** Messages are the layer's constant status texts. The set_ functions write
** the status of `db`; the esql_ helpers run one embedded-SQL statement and
** leave its outcome in sqlca (not yet in the status).
*/
#ifndef INGRES_DB_INTERNAL_H
#define INGRES_DB_INTERNAL_H

#include "ingres/db_query.h"

namespace dbq {

// Module name passed to the runtime with every file/line pair.
inline constexpr const char *MODULE = "db_query";

inline constexpr const char *MSG_NO_STMT = "ERROR: cannot access not initialised statement.";
inline constexpr const char *MSG_STMT_ALLOC = "ERROR: Cannot alloc memory for statement.";
inline constexpr const char *MSG_STMT_RANGE = "ERROR: statement number is out of range.";

inline constexpr const char *SQLSTATE_GENERAL = "S1000";
inline constexpr const char *SQLSTATE_MEMORY = "S1001";
inline constexpr const char *SQLSTATE_FIELD = "S1002";
inline constexpr const char *SQLSTATE_SEQUENCE = "S1010";

// Agent error: code 1, source 1, state 'E', the given message and SQLSTATE.
void set_agent_error(const char *msg, const char *sqlstate);

// Writes exactly five SQLSTATE characters, the rest of the field NUL.
void set_sqlstate(const char *sqlstate);

// True when number can name a slot now or after one growth step.
bool stmt_number_fits(int number);

// The entry of number, or NULL with the "not initialised" error set.
SC *stmt_or_error(int16_t number);

// DB_add_stmt, setting the agent error on failure; the entry or NULL.
SC *add_stmt_or_error(int16_t number, const char *text);

// PREPARE entry->name FROM entry->text; outcome in sqlca.
void esql_prepare(const SC *entry);

// A fixed statement text, run at once; outcome in sqlca.
void esql_fixed(const char *text);

// CLOSE cursor; outcome in sqlca.
void esql_close(const char *cursor);

}  // namespace dbq

#endif  // INGRES_DB_INTERNAL_H
