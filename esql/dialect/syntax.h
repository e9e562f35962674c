/*
** The parts of the Ingres dialect that every backend shares: a tokenizer for
** SQL text, where a CREATE TABLE or ALTER TABLE ... ADD defines columns, the
** Ingres type of a declared type, and the reader of Ingres LIKE patterns.
** Plain functions of text; nothing here touches a database.
*/
#ifndef ESQL_DIALECT_SYNTAX_H
#define ESQL_DIALECT_SYNTAX_H

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/* Appends `c` to `out` in UTF-8. */
void append_utf8(std::string &out, char32_t c);

/* Case-insensitive comparison of ASCII words. */
bool iequals(std::string_view a, std::string_view b);
bool is_word(const Token &t, std::string_view w);
/* True when `t` is one of the words. */
bool is_any(const Token &t, std::initializer_list<std::string_view> words);

/* `s` without leading and trailing white space. */
std::string_view trim_blanks(std::string_view s);

/* A statement's tokens with the index of each parenthesis's partner. */
struct Tokens {
    std::vector<Token> list;
    std::vector<std::size_t> partner;

    explicit Tokens(std::string_view sql);
    std::size_t size() const { return list.size(); }
    const Token &operator[](std::size_t i) const { return list[i]; }
    bool is_op(std::size_t i, std::string_view op) const {
        return i < list.size() && list[i].kind == Tok::op && list[i].text == op;
    }
    /* Offset just past token i. */
    std::size_t end_of(std::size_t i) const { return list[i].pos + list[i].text.size(); }
};

/* The index of the AS of CAST(x AS type) whose CAST is token `cast` (a "("
** follows it): the last AS at the cast's own depth, or the index of the
** closing parenthesis when there is none. */
std::size_t cast_as(const Tokens &ts, std::size_t cast);

/* Changes of a statement's text at token boundaries, applied at once. */
class Edits {
  public:
    enum Kind { close, replace, open };  // the order of edits at one offset

    /* Puts `text` at offset `at` in place of the `length` bytes there. */
    void add(std::size_t at, Kind kind, std::string text, std::size_t length = 0) {
        edits_.push_back({at, kind, static_cast<int>(edits_.size()), std::move(text), length});
    }
    /* `sql` with the edits made: at one offset closes, then replacements,
    ** then opens, the opening made last outermost. */
    std::string apply(std::string_view sql);
    bool empty() const { return edits_.empty(); }

  private:
    struct Edit {
        std::size_t at;
        Kind kind;
        int seq;
        std::string text;
        std::size_t length;  // bytes of the statement it replaces
    };
    std::vector<Edit> edits_;
};

/* Quotes `s` as an SQL string literal, doubling single quotes. */
std::string sql_literal(std::string_view s);

/* The name a word or quoted identifier stands for (quotes removed). */
std::string identifier_text(const Token &t);

/* A word or a quoted identifier. */
bool is_name(const Token &t);

/* The name a word or quoted identifier gives an object: regular
** identifiers in lower case, quoted ones as written. */
std::string stored_name(const Token &t);

/* `name` as a quoted identifier, doubling double quotes. */
std::string quoted_identifier(std::string_view name);

/* `sql` with an alias for every select-list item that is neither a column
** nor a star and has none: its own text, the name the embedded runtime
** gives such a column. */
std::string name_expression_columns(std::string_view sql);

/* ---- Column definitions ------------------------------------------------ */

/* Where column definitions are in a statement, fed its tokens in order:
** the columns of CREATE TABLE name (...) and the column of ALTER TABLE name
** ADD [COLUMN]. */
class ColumnDefs {
  public:
    /* Feeds one token (with the parenthesis depth before it); true when `t`
    ** is the first word of the type in a column definition, `column` then
    ** naming the column. */
    bool type_word(const Token &t, int depth, Token &column);

    /* The table whose columns are defined; kind end before its name. */
    const Token &table() const { return table_; }

  private:
    enum class Stage { start, create, create_table, columns, alter, added_column, none };

    void begin_element(Stage s);
    bool element_token(const Token &t, Token &column);

    Stage stage_ = Stage::start;
    Token table_;
    int index_ = 0;
    bool skip_ = false;
    Token name_;
};

/* The end (offset in `sql`) of the declared type whose first word `first`
** is: a second word of the two-word types, then "(...)" when it follows. */
std::size_t declared_type_end(std::string_view sql, const Token &first);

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

/* ---- Intervals --------------------------------------------------------- */

/* A span of time as users write it: "1 day", "2 months", "3 hours",
** "1 year 2 months", "-14 days", "14 days 02:30:00" (units also yr, mo, wk,
** hr, min, sec and their plurals). Months (with years) move the calendar;
** the rest is seconds. */
struct Interval {
    int months = 0;
    long long seconds = 0;
    bool has_time = false; /* hours, minutes or seconds were given */
};

/* Reads an interval text; false, `out` untouched, for anything else. */
bool parse_interval(std::string_view text, Interval &out);

/* The interval between two dates as Ingres writes it: "N days", with
** " hh:mm:ss" when times were involved and the span is not whole days; a
** negative span has both parts negative ("-1 day -12:00:00"). */
std::string format_interval(long long seconds, bool with_time);

/* ---- LIKE patterns ----------------------------------------------------- */

/* An Ingres LIKE pattern: '%' any run of characters, '_' any one character;
** after the escape character, '%', '_' and the escape itself stand for
** themselves and an escaped '[' ... ']' pair encloses a set of characters
** (ranges like a-z allowed) that matches any one of them. */
struct LikePattern {
    struct Range {
        char32_t lo, hi;
    };
    struct Element {
        enum Kind { literal, any_one, any_run, set } kind;
        char32_t c = 0;
        std::size_t first_range = 0, range_count = 0; /* into ranges */
    };
    std::optional<char32_t> escape;
    std::vector<Element> elements;
    std::vector<Range> ranges;

    /* True when `c` matches the one-character element `e`. */
    bool one_matches(const Element &e, char32_t c) const;
    /* True when the pattern holds a set. */
    bool has_set() const;
};

/* Reads pattern `p`; false with `err` for a set that is not closed. */
bool compile_like(std::string_view p, std::optional<char32_t> escape, LikePattern &out,
                  std::string &err);

}  // namespace esql::dialect

#endif  // ESQL_DIALECT_SYNTAX_H
