/*
** Pieces shared inside the dialect module: a tokenizer for SQL text, the
** mapping of declared column types to Ingres types, the catalogs' column
** types and the registration of SQL functions. Not used outside esql/dialect.
*/
#ifndef ESQL_DIALECT_INTERNAL_H
#define ESQL_DIALECT_INTERNAL_H

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "esql/dialect/dialect.h"

namespace esql::dialect {

/* ---- Tokenizer --------------------------------------------------------- */

enum class Tok {
    word,      /* identifier or keyword */
    quoted_id, /* "x", [x] or `x` */
    string,    /* 'x' (also X'..' blobs) */
    number,
    param, /* ?, ?1, :x, @x, $x */
    op,    /* operators and other punctuation */
    lparen,
    rparen,
    comma,
    dot,
    semicolon,
    end,
};

struct Token {
    Tok kind = Tok::end;
    std::string_view text;
    std::size_t pos = 0; /* offset of text in the scanned SQL */
};

/* Splits SQL into tokens, skipping blanks and comments. An unterminated
** quote or comment runs to the end of the text. */
class Lexer {
  public:
    explicit Lexer(std::string_view sql) : sql_(sql) {}
    Token next();
    Token peek();

  private:
    Token scan();
    std::string_view sql_;
    std::size_t at_ = 0;
    bool peeked_ = false;
    Token ahead_;
};

/* Decodes the UTF-8 character at s[i] (i < s.size()) and moves i past it; a
** malformed byte stands for itself. */
char32_t next_utf8(std::string_view s, std::size_t &i);

/* Case-insensitive comparison of ASCII words. */
bool iequals(std::string_view a, std::string_view b);
bool is_word(const Token &t, std::string_view w);
/* True when `t` is one of the words. */
bool is_any(const Token &t, std::initializer_list<std::string_view> words);

/* `s` without leading and trailing white space. */
std::string_view trim_blanks(std::string_view s);

/* The text of an SQL function argument (empty for NULL); valid until the
** argument is read again in another form. */
std::string_view value_text(sqlite3_value *v);

/* Sets the function result to a copy of `s`. */
void result_text(sqlite3_context *ctx, std::string_view s);

/* Fails the function with `msg`, recording `number` (IIERR_...) for
** take_value_error(). */
void result_value_error(sqlite3_context *ctx, int number, const std::string &msg);

/* Quotes `s` as an SQL string literal, doubling single quotes. */
std::string sql_literal(std::string_view s);

/* The name a word or quoted identifier stands for (quotes removed). */
std::string identifier_text(const Token &t);

/* ---- Types ------------------------------------------------------------- */

struct IngresType {
    short code = kVarchar;
    short length = 0;
    short scale = 0;
    std::string_view name; /* as iicolumns spells it: "INTEGER", "CHAR", ... */
    bool named = true;     /* false when mapped by SQLite's affinity rules */
};

/* Maps an SQLite declared type ("integer", "varchar(20)", "decimal(8,2)",
** "date", "" ...) to its Ingres type. Unknown names go by SQLite's affinity
** rules; a column without a declared type is a varchar of kLongText. */
IngresType map_declared_type(std::string_view decl);

/* Digits of a money value, two of them after the point. */
constexpr int kMoneyPrecision = 14;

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
