/*
** Rewrites of expressions where SQLite's meaning differs from Ingres's, one
** pass over the tokens each (rewrite_expressions); a result column keeps
** the name its expression as written gives it:
**  - CAST(x AS DATE) becomes date(x), casts to integer and float types the
**    conversion functions, which refuse what is not a number (SQLite makes
**    a year 0 of a date and 0 of 'abc');
**  - date(...) compares, sorts and groups as a date (COLLATE ingresdate);
**  - the right operand of / and % goes through ingres_divisor(), which
**    refuses a zero (SQLite answers NULL);
**  - binary + and - become ingres_plus() and ingres_minus(), which add
**    intervals to dates, subtract dates and refuse integer overflow.
** Statements that define tables and indexes keep their text, so that their
** schema needs none of these functions.
*/
#include <algorithm>
#include <vector>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

/* Words that end an additive expression when met on its left. */
bool ends_expression_leftward(const Token &t) {
    return is_any(
        t, {"select", "distinct", "all",     "where",  "and",     "or",     "not",      "when",
            "then",   "else",     "case",    "set",    "on",      "having", "by",       "values",
            "as",     "between",  "in",      "is",     "like",    "glob",   "regexp",   "match",
            "from",   "join",     "limit",   "offset", "return",  "into",   "exists",   "escape",
            "asc",    "desc",     "collate", "isnull", "notnull", "using",  "returning"});
}

bool is_arithmetic(const Token &t) {
    static constexpr std::string_view ops[] = {"+", "-", "*",  "/",  "%", "||",
                                               "&", "|", "<<", ">>", "~"};
    return t.kind == Tok::op && std::find(std::begin(ops), std::end(ops), t.text) != std::end(ops);
}

/* True when token i ends an operand, so that an operator after it is binary. */
bool ends_operand(const Tokens &ts, std::size_t i) {
    const Token &t = ts[i];
    switch (t.kind) {
        case Tok::number:
        case Tok::string:
        case Tok::param:
        case Tok::quoted_id:
        case Tok::rparen:
            return true;
        case Tok::word:
            return is_word(t, "end") || !ends_expression_leftward(t);
        default:
            return false;
    }
}

/* Index after the operand that starts at i: unary signs, then a literal,
** a (qualified) name, a call, a parenthesised group or CASE ... END, then
** what binds tighter than multiplication (|| and COLLATE). */
std::size_t operand_end(const Tokens &ts, std::size_t i) {
    while (ts.is_op(i, "-") || ts.is_op(i, "+") || ts.is_op(i, "~")) {
        ++i;
    }
    if (i >= ts.size()) {
        return i;
    }
    if (ts[i].kind == Tok::lparen) {
        i = ts.partner[i] + 1;
    } else if (is_word(ts[i], "case")) {
        for (int depth = 0; i < ts.size(); ++i) {
            depth += is_word(ts[i], "case") ? 1 : is_word(ts[i], "end") ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        ++i;
    } else {
        ++i;
        while (i + 1 < ts.size() && ts[i].kind == Tok::dot) {
            i += 2;
        }
        if (i < ts.size() && ts[i].kind == Tok::lparen && ts[i - 1].kind == Tok::word) {
            i = ts.partner[i] + 1;
        }
    }
    if (ts.is_op(i, "||")) {
        return operand_end(ts, i + 1);
    }
    if (i + 1 < ts.size() && is_word(ts[i], "collate")) {
        return i + 2;
    }
    return i;
}

/* Index after the multiplicative term that starts at i. */
std::size_t term_end(const Tokens &ts, std::size_t i) {
    i = operand_end(ts, i);
    while (ts.is_op(i, "*") || ts.is_op(i, "/") || ts.is_op(i, "%")) {
        i = operand_end(ts, i + 1);
    }
    return i;
}

/* Index of the first token of the additive expression whose operator is at
** i: back over operands and tighter operators to what ends it leftward. */
std::size_t chain_start(const Tokens &ts, std::size_t i) {
    std::size_t j = i;
    while (j > 0) {
        const Token &t = ts[j - 1];
        if (t.kind == Tok::rparen && ts.partner[j - 1] != j - 1) {
            j = ts.partner[j - 1];
        } else if (is_word(t, "end")) {
            int depth = 0;
            std::size_t k = j;
            for (; k > 0; --k) {
                depth += is_word(ts[k - 1], "end") ? 1 : is_word(ts[k - 1], "case") ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            if (k == 0) {
                return 0;  // an END without its CASE
            }
            j = k - 1;
        } else if (t.kind == Tok::word || t.kind == Tok::quoted_id || t.kind == Tok::string ||
                   t.kind == Tok::number || t.kind == Tok::param || t.kind == Tok::dot ||
                   is_arithmetic(t)) {
            if (t.kind == Tok::word && ends_expression_leftward(t)) {
                return j;
            }
            --j;
        } else {
            return j;
        }
    }
    return j;
}

bool defines_schema(const Tokens &ts) {
    if (ts.size() < 2) {
        return false;
    }
    if (is_word(ts[0], "alter")) {
        return true;
    }
    return is_word(ts[0], "create") && !is_word(ts[1], "view") &&
           !(ts.size() > 2 && is_any(ts[1], {"temp", "temporary"}) && is_word(ts[2], "view"));
}

/* CAST(x AS type) of a date, integer or float type. */
std::string casts(std::string_view sql) {
    const Tokens ts(sql);
    Edits edits;
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        if (!is_word(ts[i], "cast") || ts[i + 1].kind != Tok::lparen) {
            continue;
        }
        const std::size_t close = ts.partner[i + 1];
        const std::size_t as = cast_as(ts, i);
        if (as + 1 >= close) {
            continue;
        }
        const std::string_view type = sql.substr(ts[as + 1].pos, ts[close].pos - ts[as + 1].pos);
        const IngresType t = map_declared_type(type);
        std::string_view fn;
        if (t.named && t.code == kDate) {
            fn = "date";
        } else if (t.named && t.code == kInteger && t.length < 8) {
            fn = t.length == 1 ? "int1" : t.length == 2 ? "int2" : "int4";
        } else if (t.named && t.code == kFloat) {
            fn = t.length == 4 ? "float4" : "float8";
        } else {
            continue;
        }
        edits.add(ts[i].pos, Edits::replace, std::string(fn), ts[i].text.size());
        edits.add(ts[as].pos, Edits::replace, "", ts[close].pos - ts[as].pos);
    }
    return edits.empty() ? std::string(sql) : edits.apply(sql);
}

/* date(...) COLLATE ingresdate, so that it compares with texts as a date. */
std::string dates_compare_as_dates(std::string_view sql) {
    const Tokens ts(sql);
    Edits edits;
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        if (is_word(ts[i], "date") && ts[i + 1].kind == Tok::lparen &&
            !(i > 0 && ts[i - 1].kind == Tok::dot)) {
            edits.add(ts[i].pos, Edits::open, "(");
            edits.add(ts.end_of(ts.partner[i + 1]), Edits::close, " COLLATE ingresdate)");
        }
    }
    return edits.empty() ? std::string(sql) : edits.apply(sql);
}

std::string checked_division(std::string_view sql) {
    const Tokens ts(sql);
    Edits edits;
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        if (!ts.is_op(i, "/") && !ts.is_op(i, "%")) {
            continue;
        }
        const std::size_t end = operand_end(ts, i + 1);
        if (end > ts.size() || end <= i + 1) {
            continue;
        }
        edits.add(ts[i + 1].pos, Edits::open, "ingres_divisor(");
        edits.add(ts.end_of(end - 1), Edits::close, ")");
    }
    return edits.empty() ? std::string(sql) : edits.apply(sql);
}

std::string date_arithmetic(std::string_view sql) {
    const Tokens ts(sql);
    Edits edits;
    for (std::size_t i = 1; i + 1 < ts.size(); ++i) {
        const bool plus = ts.is_op(i, "+");
        if ((!plus && !ts.is_op(i, "-")) || !ends_operand(ts, i - 1)) {
            continue;
        }
        const std::size_t end = term_end(ts, i + 1);
        if (end > ts.size() || end <= i + 1) {
            continue;
        }
        edits.add(ts[chain_start(ts, i)].pos, Edits::open,
                  plus ? "(ingres_plus(" : "(ingres_minus(");
        edits.add(ts[i].pos, Edits::replace, ",", 1);
        edits.add(ts.end_of(end - 1), Edits::close, ") COLLATE ingresdate)");
    }
    return edits.empty() ? std::string(sql) : edits.apply(sql);
}

/* True when the select-list item [b, e) will be rewritten: it holds a cast,
** a date(...) call or an arithmetic operator the passes below change. */
bool rewritten_item(const Tokens &ts, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
        if (is_word(ts[i], "cast") ||
            (is_word(ts[i], "date") && i + 1 < e && ts[i + 1].kind == Tok::lparen) ||
            ts.is_op(i, "/") || ts.is_op(i, "%") ||
            ((ts.is_op(i, "+") || ts.is_op(i, "-")) && i > b && ends_operand(ts, i - 1))) {
            return true;
        }
    }
    return false;
}

/* True when the item [b, e) ends in an alias: AS name, or a name after an
** operand. */
bool has_alias(const Tokens &ts, std::size_t b, std::size_t e) {
    if (e - b < 2) {
        return false;
    }
    const Token &last = ts[e - 1];
    if (last.kind != Tok::word && last.kind != Tok::quoted_id && last.kind != Tok::string) {
        return false;
    }
    const Token &before = ts[e - 2];
    if (is_word(before, "as")) {
        return true;
    }
    return last.kind != Tok::string && !ends_expression_leftward(last) && !is_word(last, "end") &&
           !is_any(before, {"collate", "over"}) && ends_operand(ts, e - 2) &&
           before.kind != Tok::dot;
}

/* True when the item [b, e) is a column (qualified or not) or a star. */
bool plain_item(const Tokens &ts, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; i += 2) {
        const bool last = i + 1 == e;
        const bool part = is_name(ts[i]) || (last && ts.is_op(i, "*"));
        if (!part || (!last && ts[i + 1].kind != Tok::dot)) {
            return false;
        }
    }
    return e > b;
}

/* Every select-list item that the passes will rewrite (every expression,
** with `every_expression`), without an alias, gets its own text as alias:
** its column keeps the name SQLite gives the text as written. */
std::string keep_column_names(std::string_view sql, bool every_expression) {
    const Tokens ts(sql);
    Edits edits;
    auto close_item = [&](std::size_t b, std::size_t e) {
        const bool named = every_expression ? !plain_item(ts, b, e) : rewritten_item(ts, b, e);
        if (e > b && named && !has_alias(ts, b, e)) {
            const std::size_t from = ts[b].pos, to = ts.end_of(e - 1);
            std::string alias = " AS \"";
            for (char c : sql.substr(from, to - from)) {
                alias += c;
                if (c == '"') {
                    alias += '"';
                }
            }
            edits.add(to, Edits::close, alias + "\"");
        }
    };
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (!is_word(ts[i], "select")) {
            continue;
        }
        std::size_t b = i + 1;
        if (b < ts.size() && is_any(ts[b], {"distinct", "all"})) {
            ++b;
        }
        std::size_t k = b;
        for (; k < ts.size(); ++k) {
            const Token &t = ts[k];
            if (t.kind == Tok::rparen || t.kind == Tok::semicolon ||
                is_any(t, {"from", "where", "group", "having", "order", "limit", "window", "union",
                           "intersect", "except", "into"})) {
                break;
            }
            if (t.kind == Tok::comma) {
                close_item(b, k);
                b = k + 1;
            } else if (t.kind == Tok::lparen) {
                k = ts.partner[k];
            }
        }
        close_item(b, k);
    }
    return edits.empty() ? std::string(sql) : edits.apply(sql);
}

}  // namespace

std::string rewrite_expressions(std::string_view sql) {
    if (defines_schema(Tokens(sql))) {
        return std::string(sql);
    }
    return date_arithmetic(
        checked_division(dates_compare_as_dates(casts(keep_column_names(sql, false)))));
}

std::string name_expression_columns(std::string_view sql) {
    return keep_column_names(sql, true);
}

}  // namespace esql::dialect
