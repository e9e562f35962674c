/*
** Pieces shared inside the dialect module: the catalogs' column types and
** the registration of SQL functions. Not used outside esql/dialect; what
** other backends share is in syntax.h.
*/
#ifndef ESQL_DIALECT_INTERNAL_H
#define ESQL_DIALECT_INTERNAL_H

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "esql/dialect/dialect.h"
#include "esql/dialect/syntax.h"

namespace esql::dialect {

/* The text of an SQL function argument (empty for NULL); valid until the
** argument is read again in another form. */
std::string_view value_text(sqlite3_value *v);

/* Sets the function result to a copy of `s`. */
void result_text(sqlite3_context *ctx, std::string_view s);

/* Fails the function with `msg`, recording `number` (IIERR_...) for
** take_value_error(). */
void result_value_error(sqlite3_context *ctx, int number, const std::string &msg);

/* ---- Types ------------------------------------------------------------- */

/* `sql` with the expressions whose meaning in SQLite differs from Ingres's
** rewritten (expressions.cpp); statements that define tables and indexes
** unchanged. */
std::string rewrite_expressions(std::string_view sql);

/* The checks translate() puts after the declared type `decl` of `column`
** (" CONSTRAINT ... CHECK (...)", see checks.cpp and kCheckPrefix), or ""
** for a type without them. */
std::string column_check(std::string_view column, std::string_view decl);

/* Length given to texts whose size the statement does not fix. */
constexpr short kLongText = 2000;
/* Padded width of the names in the catalogs. */
constexpr std::size_t kNameWidth = 32;

/* One column of a catalog, as the catalog views compute it. */
struct CatalogColumn {
    std::string_view catalog;
    std::string_view column;
    std::string_view declared; /* declared type, mapped by map_declared_type */
};
std::span<const CatalogColumn> catalog_columns();

/* ---- Functions --------------------------------------------------------- */

/* How a call's result type follows from the call (describe.cpp). */
enum class ResultType {
    unknown, /* not typed: described as text */
    int1,    /* integer of 1, 2 or 4 bytes */
    int2,
    int4,
    float4, /* float of 4 or 8 bytes */
    float8,
    arg_text, /* the first argument's text type */
    arg,      /* the first argument's type */
    date,
    name,        /* a 32-byte name */
    sum,         /* integer of 4 or more bytes, money, decimal or float */
    first_known, /* the first argument that is not NULL, as wide as the widest */
    mod,         /* integer or float */
    concat,      /* text as long as both arguments */
    decimal,     /* decimal(x, precision, scale) */
    char_arg,    /* char(x, length) */
    varchar_arg, /* varchar(x, length) */
    pad,         /* a padded name */
    plus,        /* date, interval, text or number */
    minus,
    replaced, /* replace(x, from, to): x's text, grown where `to` is longer */
};

using SqlFunction = void (*)(sqlite3_context *, int, sqlite3_value **);

/* One function of the dialect's SQL: its name, result type and, for the
** functions registered from this table, the numbers of arguments taken,
** the implementation and whether it is deterministic. fn is nullptr for
** SQLite's own functions and those registered by dates.cpp. */
struct FunctionEntry {
    std::string_view name;
    ResultType result;
    SqlFunction fn = nullptr;
    int min_args = 0, max_args = 0;
    bool deterministic = true;
};

/* The entry named name (any case), or nullptr. */
const FunctionEntry *find_function(std::string_view name);

/* ---- Registration ------------------------------------------------------ */

/* Per-connection state reached by the SQL functions. */
struct Context {
    Session session;
};

/* Registers the functions; takes ownership of ctx (allocated with new). */
bool register_functions(sqlite3 *db, Context *ctx, std::string &err);
bool register_dates(sqlite3 *db, std::string &err);
bool register_like(sqlite3 *db, std::string &err);
/* Creates the runtime's own tables where the database can take them. */
bool install_runtime_tables(sqlite3 *db, std::string &err);

/* Ingres's name padding: `name` followed by blanks up to kNameWidth, and by
** at least one blank. */
std::string pad_name(std::string_view name);

/* Where grants were recorded before owners were (object_name, privilege,
** grantee); moved into kGrantTable when found. */
constexpr std::string_view kLegacyGrantTable = "iizoq_grants";

}  // namespace esql::dialect

#endif  // ESQL_DIALECT_INTERNAL_H
