/*
** The Ingres dialect on PostgreSQL: translate() turns one Ingres statement,
** as clients send it, into PostgreSQL's grammar. The statements it writes
** call the functions of schema iizoq (functions.sql, made in every
** database), always by their qualified names.
**
** What it rewrites:
**  - a select-list expression without an alias gets its own text as alias
**    ("a / 2", "count(*)"), the name the embedded runtime gives its column;
**  - column types in CREATE TABLE and ALTER TABLE ... ADD, and the type of
**    CAST(x AS type): integer1 -> smallint with a range check, integer2 ->
**    smallint, integer/integer4 -> integer, integer8 -> bigint, float4/float8
**    -> real/double precision, decimal(p,s) -> numeric(p,s) (decimal alone
**    is decimal(5,0)), money -> numeric(14,2), date -> timestamp(0) with a
**    check of years 1 to 9999 (a DEFAULT text read as date() reads it),
**    c(n) -> char(n), text(n) -> varchar(n); char and varchar columns get a
**    check of their byte length; a cast to an integer or date type is a
**    call of iizoq.int1/int2/int4 or iizoq.date;
**  - LIKE: no backslash escape unless ESCAPE names one (`ESCAPE ''` is
**    added); a pattern with an escaped set `\[...\]` becomes SIMILAR TO, a
**    pattern that is not a literal but has an ESCAPE goes through
**    iizoq.like_pattern() into SIMILAR TO;
**  - calls of the functions whose meaning differs on PostgreSQL (iizoq.log,
**    iizoq.concat, iizoq.locate, iizoq.int4, iizoq.date, iizoq.sum, ...; a
**    call keeps its name), count(...) as an integer, an interval text
**    beside + or - as an interval, X'..' as bytes, the bare word `user` as
**    current_user;
**  - GRANT and REVOKE on tables, checked as the runtime reads them (the
**    shared parse_permit), written for the server (GROUP and ROLE dropped
**    from the grantee lists, names quoted) in a block that lets only the
**    owner of every object run them;
**  - CREATE TEMP TABLE in a block that refuses a name a table or view has,
**    and triggers in the embedded runtime's form (triggers.h).
** It refuses CREATE of a table, view, index, trigger or procedure whose
** name begins with ii (reserved for the system) and temporary views and
** triggers, as the embedded runtime does. Everything else, comments and
** string literals included, passes unchanged.
**
** Checks. Every check translate() adds is named
**     iizoq:<SQLSTATE>:<declared type>:<column>
** (kCheckPrefix of the dialect), e.g. "iizoq:22001:varchar(3):name" or
** "iizoq:22003:integer1:n". PostgreSQL reports a failed check as 23514 with
** the constraint's name: the runtime reports such a failure as the error of
** that SQLSTATE (22001 text too long, 22003 number out of range, 22008 no
** such date).
**
** Dates. Date literals are read by the server, which must read day before
** month (DateStyle ISO, DMY). A literal written with blank-padded fields
** (' 5. 3.1999') or the empty date ('') is left to the session, which sends
** it as a parameter; date() reads both.
*/
#ifndef ESQL_PG_TRANSLATE_H
#define ESQL_PG_TRANSLATE_H

#include <string>
#include <string_view>

namespace esql::pg {

/* Rewrites one Ingres statement into PostgreSQL's dialect in `pg_sql`. True
** with `pg_sql` set; false with `err` set for a statement the runtime
** refuses (a GRANT it cannot carry out, a reserved name). */
bool translate(std::string_view ingres_sql, std::string &pg_sql, std::string &err);

/* As above; on false `error` is the runtime's number for the refusal
** (IIERR_SYNTAX, or IIERR_AUTHORIZATION for a reserved name or a temporary
** view). */
bool translate(std::string_view ingres_sql, std::string &pg_sql, std::string &err, int &error);

/* The schema of the functions translated statements call. */
inline constexpr std::string_view kFunctionSchema = "iizoq";

}  // namespace esql::pg

#endif  // ESQL_PG_TRANSLATE_H
