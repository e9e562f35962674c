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
    out.push_back("CREATE TRIGGER IF NOT EXISTS " + quoted_identifier(name + "_insert") +
                  " AFTER INSERT ON " + t + body);
    out.push_back("CREATE TRIGGER IF NOT EXISTS " + quoted_identifier(name + "_update") +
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
