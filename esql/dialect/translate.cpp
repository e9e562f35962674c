/*
** Statement rewriting, one pass over the tokens:
**  - left(...) and right(...) calls become ingres_left/ingres_right (SQLite's
**    grammar reserves the words for joins);
**  - a bare `user` becomes ingres_user();
**  - date columns in CREATE TABLE and ALTER TABLE ... ADD get the date
**    collation and the check that refuses non-dates, other typed columns the
**    check of their type (column_check), decimal and money columns the
**    triggers that round what they store (run after the statement), c(n)
**    columns a type name with text affinity;
**  - GRANT and REVOKE on tables become changes of the grant records
**    (permits.cpp);
**  - a statement wholly in parentheses loses them;
**  - expressions as rewrite_expressions() says.
*/
#include <vector>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

constexpr std::string_view kDateColumnTail = " COLLATE ingresdate CHECK (ingres_date_check(";
/* c(n) under a name that gives the column SQLite's text affinity, so that a
** value like '007' stays text. */
constexpr std::string_view kCharacterC = "c_char";

bool is_constraint_start(const Token &t) {
    for (std::string_view w : {"constraint", "primary", "unique", "check", "foreign"}) {
        if (is_word(t, w)) {
            return true;
        }
    }
    return false;
}

bool is_name(const Token &t) {
    return t.kind == Tok::word || t.kind == Tok::quoted_id;
}

/* Where column definitions are, in the statement being rewritten. */
class ColumnDefs {
  public:
    /* Feeds one token (with its depth before it); true when `t` is the first
    ** word of the type in a column definition, `column` then naming the
    ** column. */
    bool type_word(const Token &t, int depth, Token &column) {
        switch (stage_) {
            case Stage::start:
                stage_ = is_word(t, "create")  ? Stage::create
                         : is_word(t, "alter") ? Stage::alter
                                               : Stage::none;
                return false;
            case Stage::create:
                if (is_word(t, "table")) {
                    stage_ = Stage::create_table;
                } else if (t.kind == Tok::lparen || is_word(t, "as") || is_word(t, "view") ||
                           is_word(t, "index")) {
                    stage_ = Stage::none;
                }
                return false;
            case Stage::create_table:
                if (is_word(t, "as")) {
                    stage_ = Stage::none;
                } else if (t.kind == Tok::lparen && depth == 0) {
                    begin_element(Stage::columns);
                } else if (is_name(t) && !is_word(t, "if") && !is_word(t, "not") &&
                           !is_word(t, "exists")) {
                    table_ = t;  // the last name: t in main.t
                }
                return false;
            case Stage::alter:
                if (is_word(t, "add") && depth == 0) {
                    begin_element(Stage::added_column);
                } else if (is_name(t) && !is_word(t, "table")) {
                    table_ = t;
                }
                return false;
            case Stage::columns:
                if (t.kind == Tok::comma && depth == 1) {
                    begin_element(Stage::columns);
                    return false;
                }
                if (depth != 1) {
                    return false;
                }
                return element_token(t, column);
            case Stage::added_column:
                if (index_ == 0 && is_word(t, "column")) {
                    return false;
                }
                return element_token(t, column);
            case Stage::none:
                return false;
        }
        return false;
    }

    /* The table whose columns are defined; kind end before its name. */
    const Token &table() const { return table_; }

  private:
    enum class Stage { start, create, create_table, columns, alter, added_column, none };

    void begin_element(Stage s) {
        stage_ = s;
        index_ = 0;
        skip_ = false;
    }

    bool element_token(const Token &t, Token &column) {
        const int at = index_++;
        if (skip_) {
            return false;
        }
        if (at == 0) {
            skip_ = !is_name(t) || is_constraint_start(t);
            name_ = t;
            return false;
        }
        if (at == 1) {
            column = name_;
            return t.kind == Tok::word;
        }
        return false;
    }

    Stage stage_ = Stage::start;
    Token table_;
    int index_ = 0;
    bool skip_ = false;
    Token name_;
};

/* The end (offset in `sql`) of the declared type whose first word `first`
** is: a second word of the two-word types, then "(...)" when it follows. */
std::size_t declared_type_end(std::string_view sql, const Token &first) {
    Lexer lx(sql.substr(first.pos));
    std::size_t end = first.text.size();
    lx.next();
    Token t = lx.peek();
    if (t.kind == Tok::word &&
        ((iequals(first.text, "double") && is_word(t, "precision")) ||
         ((iequals(first.text, "character") || iequals(first.text, "char")) &&
          is_word(t, "varying")))) {
        lx.next();
        end = t.pos + t.text.size();
        t = lx.peek();
    }
    if (t.kind == Tok::lparen) {
        for (lx.next(); (t = lx.next()).kind != Tok::end;) {
            if (t.kind == Tok::rparen) {
                return first.pos + t.pos + 1;
            }
        }
    }
    return first.pos + end;
}

/* A name as a quoted identifier. */
std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

/* The triggers that round what is stored in a decimal or money column to
** its scale, after each insert and each update of the column (a check can
** refuse a value but not change it). They act on the row by its rowid. */
void rounding_triggers(const Token &table, const Token &column, int scale,
                       std::vector<std::string> &out) {
    const std::string t(table.text), c(column.text);
    const std::string rounded = "round(NEW." + c + ", " + std::to_string(scale) + ")";
    const std::string body = " FOR EACH ROW WHEN NEW." + c + " <> " + rounded + " BEGIN UPDATE " +
                             t + " SET " + c + " = " + rounded + " WHERE rowid = NEW.rowid; END";
    const std::string name = std::string(kRoundingTriggerPrefix) + identifier_text(table) + "_" +
                             identifier_text(column);
    out.push_back("CREATE TRIGGER IF NOT EXISTS " + quoted_name(name + "_insert") +
                  " AFTER INSERT ON " + t + body);
    out.push_back("CREATE TRIGGER IF NOT EXISTS " + quoted_name(name + "_update") +
                  " AFTER UPDATE OF " + c + " ON " + t + body);
}

/* The statement inside parentheses that enclose all of it, "(select 3)",
** which SQLite's grammar does not take; `sql` itself otherwise. */
std::string_view unwrap_parentheses(std::string_view sql) {
    for (;;) {
        Lexer lx(sql);
        const Token open = lx.next();
        if (open.kind != Tok::lparen) {
            return sql;
        }
        int depth = 1;
        Token t;
        while (depth > 0 && (t = lx.next()).kind != Tok::end) {
            depth += t.kind == Tok::lparen ? 1 : t.kind == Tok::rparen ? -1 : 0;
        }
        Token after = lx.next();
        if (after.kind == Tok::semicolon) {
            after = lx.next();
        }
        if (depth != 0 || after.kind != Tok::end) {
            return sql;
        }
        sql = sql.substr(open.pos + 1, t.pos - open.pos - 1);
    }
}

/* Skips a parenthesized group that starts at the next token; false when the
** next token does not open one or the group does not close. */
bool skip_group(Lexer &lx) {
    if (lx.peek().kind != Tok::lparen) {
        return false;
    }
    int depth = 0;
    for (Token t = lx.next(); t.kind != Tok::end; t = lx.next()) {
        depth += t.kind == Tok::lparen ? 1 : t.kind == Tok::rparen ? -1 : 0;
        if (depth == 0) {
            return true;
        }
    }
    return false;
}

/* One WITH list, after the WITH: name [(columns)] AS [[NOT] MATERIALIZED]
** (query), separated by commas. */
void read_with_list(Lexer &lx, std::vector<std::string> &out) {
    if (is_word(lx.peek(), "recursive")) {
        lx.next();
    }
    do {
        const Token name = lx.next();
        if (!is_name(name)) {
            return;
        }
        if (lx.peek().kind == Tok::lparen && !skip_group(lx)) {
            return;
        }
        if (!is_word(lx.next(), "as")) {
            return;
        }
        if (is_word(lx.peek(), "not")) {
            lx.next();
        }
        if (is_word(lx.peek(), "materialized")) {
            lx.next();
        }
        out.push_back(name.kind == Tok::word ? ascii_lower(name.text) : identifier_text(name));
        // The query may hold WITH lists of its own.
        if (lx.peek().kind != Tok::lparen) {
            return;
        }
        lx.next();
        int depth = 1;
        for (Token t = lx.next(); t.kind != Tok::end && depth > 0; t = lx.next()) {
            depth += t.kind == Tok::lparen ? 1 : t.kind == Tok::rparen ? -1 : 0;
            if (is_word(t, "with")) {
                read_with_list(lx, out);
            }
            if (depth == 0) {
                break;
            }
        }
    } while (lx.peek().kind == Tok::comma && (lx.next(), true));
}

}  // namespace

std::vector<std::string> with_names(std::string_view sql) {
    std::vector<std::string> out;
    Lexer lx(sql);
    for (Token t = lx.next(); t.kind != Tok::end; t = lx.next()) {
        if (is_word(t, "with")) {
            read_with_list(lx, out);
        }
    }
    return out;
}

bool translate(std::string_view ingres_sql, std::string &out, std::string &err) {
    std::vector<std::string> after;
    return translate(ingres_sql, out, after, err);
}

bool translate(std::string_view ingres_sql, std::string &out, std::vector<std::string> &after,
               std::string &err) {
    after.clear();
    const std::string rewritten = rewrite_expressions(unwrap_parentheses(ingres_sql));
    const std::string_view in = rewritten;
    Lexer lx(in);
    const Token first = lx.peek();
    if (is_word(first, "grant") || is_word(first, "revoke")) {
        Permit p;
        if (!parse_permit(in, p, err)) {
            return false;
        }
        out = permit_sql(p);
        return true;
    }

    out.clear();
    out.reserve(in.size() + 16);
    std::size_t copied = 0;
    ColumnDefs defs;
    Token prev;
    int depth = 0;
    // The checks of a column's type go at the end of its definition: SQLite
    // gives the name of a named constraint to the unnamed ones after it.
    std::string check;
    bool without_rowid = false;
    for (Token t = lx.next(); t.kind != Tok::end; prev = t, t = lx.next()) {
        without_rowid =
            without_rowid || (depth == 0 && is_word(prev, "without") && is_word(t, "rowid"));
        out.append(in.substr(copied, t.pos - copied));
        copied = t.pos + t.text.size();
        if (!check.empty() && ((t.kind == Tok::comma && depth == 1) ||
                               (t.kind == Tok::rparen && depth == 1) || t.kind == Tok::semicolon)) {
            out.append(check);
            check.clear();
        }
        const Token ahead = lx.peek();
        Token column;
        const bool type_word = defs.type_word(t, depth, column);
        if (type_word && !iequals(t.text, "date")) {
            const std::size_t end = declared_type_end(in, t);
            const IngresType type = map_declared_type(in.substr(t.pos, end - t.pos));
            check = column_check(column.text, in.substr(t.pos, end - t.pos));
            if (type.named && (type.code == kDecimal || type.code == kMoney)) {
                rounding_triggers(defs.table(), column, type.code == kMoney ? 2 : type.scale,
                                  after);
            }
        }
        if (type_word && iequals(t.text, "date") && ahead.kind != Tok::lparen) {
            out.append(t.text).append(kDateColumnTail).append(column.text).append("))");
        } else if (type_word && iequals(t.text, "c") && ahead.kind == Tok::lparen) {
            out.append(kCharacterC);
        } else if (t.kind == Tok::word && prev.kind != Tok::dot && ahead.kind == Tok::lparen &&
                   (iequals(t.text, "left") || iequals(t.text, "right"))) {
            out.append("ingres_").append(ascii_lower(t.text));
        } else if (is_word(t, "user") && prev.kind != Tok::dot && ahead.kind != Tok::lparen &&
                   ahead.kind != Tok::dot) {
            out.append("ingres_user()");
        } else {
            out.append(t.text);
        }
        if (t.kind == Tok::lparen) {
            ++depth;
        }
        if (t.kind == Tok::rparen && depth > 0) {
            --depth;
        }
    }
    out.append(check).append(in.substr(copied));
    if (without_rowid || defs.table().kind == Tok::end) {
        after.clear();  // WITHOUT ROWID: its rows have no rowid to round them by
    }
    return true;
}

}  // namespace esql::dialect
