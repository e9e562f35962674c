/*
** Result typing before any row is fetched. A result column that SQLite can
** trace to a table column takes that column's declared type and NOT NULL
** constraint. Any other column is typed from its expression in the
** statement's text: the select list of each SELECT is split into items and
** each item typed by what it computes (literal, column of a table in the
** FROM clause, catalog column, function, operator); a compound's column takes
** the type that holds the values of all its SELECTs. Expressions are
** nullable, and so is every column of a compound SELECT or of an outer join.
*/
#include <algorithm>
#include <charconv>
#include <vector>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

// The defaults stand for an unknown type: a nullable varchar of length kLongText. The field order
// matters, because the helpers below and the switch in call() build values by position.
struct Typed {
    short code = kVarchar;
    short length = kLongText;
    short scale = 0;
    bool nullable = true;
    bool null_literal = false; /* a bare NULL, which takes any type */
};

constexpr Typed unknown_text() {
    return {};
}
constexpr Typed text(short length) {
    return {kVarchar, length, 0, true};
}
constexpr Typed integer(short length) {
    return {kInteger, length, 0, true};
}
constexpr Typed floating(short length) {
    return {kFloat, length, 0, true};
}

// A mapped type carries no nullability of its own, so the caller passes it. null_literal stays
// false, since a declared type is never a bare NULL.
Typed from_declared(std::string_view decl, bool nullable) {
    const IngresType t = map_declared_type(decl);
    return {t.code, t.length, t.scale, nullable};
}

bool is_text_code(short code) {
    return code == kChar || code == kVarchar || code == kC || code == kText;
}

/* Length of the text a value of type t turns into. */
short text_length(const Typed &t) {
    switch (t.code) {
        case kInteger:
            // Room for the longest value with its sign: -128 takes 4 characters, -32768 takes 6,
            // -2147483648 takes 11 and the smallest 8-byte integer takes 20.
            return t.length == 1 ? 4 : t.length == 2 ? 6 : t.length == 4 ? 11 : 20;
        case kFloat:
        case kMoney:
        case kDecimal:
            return 32;
        case kDate:
            return 25;
        default:
            return t.length;
    }
}

short add_lengths(short a, short b) {
    // The two shorts are added as int, so the sum cannot wrap before the cap is applied: 20000 and
    // 20000 give 40000, which becomes 32000.
    return static_cast<short>(std::min(32000, a + b));
}

/* The type of arithmetic on numbers of types a and x. */
Typed combine_numbers(Typed a, Typed x) {
    // Float and decimal win over integer and money, so a decimal combined with an integer comes
    // out as an 8-byte float and not as a decimal.
    if (a.code == kFloat || x.code == kFloat || a.code == kDecimal || x.code == kDecimal) {
        return floating(8);
    }
    // Only x is tested here. When operands() folds with this function, a starts as an integer and
    // each step returns integer, money or float, so a text or date operand can only arrive as x.
    if (!(x.code == kInteger || x.code == kMoney)) {
        return floating(8);
    }
    if (a.code == kMoney || x.code == kMoney) {
        return {kMoney, 8, 0, true};
    }
    // Two integers keep the wider length: lengths 2 and 4 give 4.
    return integer(std::max(a.length, x.length));
}

/* The type of a column that takes its values from both a and b. */
Typed merge(const Typed &a, const Typed &b) {
    // The other side is returned unchanged, its nullability included. The callers add nullability
    // themselves: primary() sets it for CASE and calls, describe_column() for compounds.
    if (a.null_literal) {
        return b;
    }
    if (b.null_literal) {
        return a;
    }
    // Within one type the longest length and the largest scale are taken separately, and the
    // result is nullable if either side is.
    if (a.code == b.code) {
        return {a.code, std::max(a.length, b.length), std::max(a.scale, b.scale),
                a.nullable || b.nullable};
    }
    // Two numeric types of different kinds combine as in arithmetic. Once a text or a date is
    // involved, only text can hold both sides: a 4-byte integer and a varchar of 5 give a varchar
    // of 11.
    if (!is_text_code(a.code) && !is_text_code(b.code) && a.code != kDate && b.code != kDate) {
        return combine_numbers(a, b);
    }
    return text(std::max(text_length(a), text_length(b)));
}

struct Source {
    // Empty for a parenthesised source such as a subquery. Typer::column() passes over such
    // entries.
    std::string table;
    std::string alias;
};

/* One SELECT of a statement: its select-list items (token ranges) and the
** tables of its FROM clause. */
struct Arm {
    // Each pair is half open: index of the first token, then the index one past the last. A star
    // item is stored as a single entry even though it may stand for several result columns.
    std::vector<std::pair<std::size_t, std::size_t>> items;
    std::vector<Source> sources;
    bool has_star = false;
};

/* A statement cut into tokens, with the SELECTs of its compound. */
struct Shape {
    // A view of the caller's text, not a copy, so that text has to outlive the Shape. Typer cuts
    // subqueries and CAST types out of it by token position.
    std::string_view sql;
    std::vector<Token> tokens;
    // A token that is not a paired parenthesis holds its own index, so skipping from an unpaired
    // '(' moves on by one token.
    std::vector<std::size_t> match; /* index of the matching parenthesis */
    std::vector<Arm> arms;
    // Set by any SELECT in the statement and applies to all result columns.
    bool outer_join = false;
};

// A closing parenthesis counts as an end because the scanning loops jump over whole groups; one
// that they do meet belongs to something outside the clause.
bool ends_clause(const Token &t) {
    return t.kind == Tok::semicolon || t.kind == Tok::end || t.kind == Tok::rparen ||
           is_any(t, {"where", "group", "having", "order", "limit", "window", "union", "intersect",
                      "except"});
}

bool is_join_word(const Token &t) {
    return is_any(t, {"join", "left", "right", "full", "inner", "cross", "natural", "outer"});
}

// The constructor cuts the text into tokens and pairs the parentheses; parse() then walks the
// tokens once with i_ as its cursor. parse() moves the shape out, so one parser serves one call.
class ShapeParser {
  public:
    explicit ShapeParser(std::string_view sql) {
        s_.sql = sql;
        Lexer lx(sql);
        for (Token t = lx.next();; t = lx.next()) {
            // The end token is stored too. tok() and at() clamp to the last token, so reading past
            // the end keeps yielding it and loops that test for it stop.
            s_.tokens.push_back(t);
            if (t.kind == Tok::end) {
                break;
            }
        }
        s_.match.assign(s_.tokens.size(), 0);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < s_.tokens.size(); ++i) {
            s_.match[i] = i;
            if (s_.tokens[i].kind == Tok::lparen) {
                open.push_back(i);
            }
            // The stack of open parentheses pairs each ')' with the nearest '(' still open. A ')'
            // with none open keeps its own index.
            if (s_.tokens[i].kind == Tok::rparen && !open.empty()) {
                s_.match[open.back()] = i;
                s_.match[i] = open.back();
                open.pop_back();
            }
        }
    }

    Shape parse() {
        i_ = 0;
        skip_with();
        if (is_word(tok(), "values")) {
            values_rows();
        }
        // Each turn handles one SELECT of the compound and adds one arm. select_list() and
        // from_list() write to the last arm, so it must be added before they run.
        while (is_word(tok(), "select")) {
            ++i_;
            if (is_any(tok(), {"distinct", "all"})) {
                ++i_;
            }
            s_.arms.emplace_back();
            select_list();
            if (is_word(tok(), "from")) {
                ++i_;
                from_list();
            }
            // Passes over WHERE, GROUP BY, ORDER BY and the like. Groups are jumped whole, so a
            // UNION inside a subquery is not taken for one of this compound.
            while (tok().kind != Tok::end && !is_any(tok(), {"union", "intersect", "except"})) {
                i_ = skip(i_);
            }
            if (tok().kind == Tok::end) {
                break;
            }
            // Steps over the compound operator and an optional ALL, leaving the cursor on the next
            // SELECT for the loop test.
            ++i_;
            if (is_word(tok(), "all")) {
                ++i_;
            }
        }
        return std::move(s_);
    }

  private:
    /* VALUES (a, b), (c, d): each row an arm whose items are its values. */
    void values_rows() {
        ++i_;
        while (tok().kind == Tok::lparen) {
            const std::size_t close = s_.match[i_];
            s_.arms.emplace_back();
            std::size_t start = i_ + 1;
            // Nested groups are jumped, so only commas of the row itself separate values: (1, f(2,
            // 3)) gives two items. The last value has no comma after it and is added after the
            // loop.
            for (std::size_t k = start; k < close; k = skip(k)) {
                if (at(k).kind == Tok::comma) {
                    add_item(start, k);
                    start = k + 1;
                }
            }
            add_item(start, close);
            i_ = close + 1;
            if (tok().kind != Tok::comma) {
                break;
            }
            ++i_;
        }
    }

    const Token &tok() const { return s_.tokens[std::min(i_, s_.tokens.size() - 1)]; }
    const Token &at(std::size_t i) const { return s_.tokens[std::min(i, s_.tokens.size() - 1)]; }

    /* Index after the token at i, a parenthesised group counting as one. */
    std::size_t skip(std::size_t i) const {
        if (i < s_.tokens.size() && s_.tokens[i].kind == Tok::lparen) {
            // For an unpaired '(' match holds i itself, so the result is i + 1 and the caller
            // still moves forward.
            return s_.match[i] + 1;
        }
        return i + 1;
    }

    void skip_with() {
        if (!is_word(tok(), "with")) {
            return;
        }
        ++i_;
        if (is_word(tok(), "recursive")) {
            ++i_;
        }
        // The bodies of the common table expressions are in parentheses and are jumped whole, so
        // the first SELECT met here is the main one. Their names are not recorded.
        while (i_ < s_.tokens.size() && !is_word(tok(), "select") && tok().kind != Tok::end) {
            i_ = skip(i_);
        }
    }

    void select_list() {
        std::size_t start = i_;
        // A FROM or a comma within parentheses is jumped with its group, so only those of this
        // select list are seen.
        for (; !is_word(tok(), "from") && !ends_clause(tok()); i_ = skip(i_)) {
            if (tok().kind == Tok::comma) {
                add_item(start, i_);
                start = i_ + 1;
            }
        }
        add_item(start, i_);
    }

    void add_item(std::size_t b, std::size_t e) {
        // An empty range adds nothing, as after an empty list.
        if (b >= e) {
            return;
        }
        // Catches both * and t.*, since each ends in the star. A multiplication has an operand
        // after its star and so is not caught.
        if (at(e - 1).kind == Tok::op && at(e - 1).text == "*") {
            s_.arms.back().has_star = true;
        }
        s_.arms.back().items.emplace_back(b, e);
    }

    /* Table names and aliases, up to the end of the FROM clause. */
    void from_list() {
        // True when the next token should open a table or subquery. It is cleared once one is
        // read, so that what follows, such as USING with its column list, is skipped and not read
        // as another source.
        bool expect_source = true;
        while (!ends_clause(tok())) {
            const Token &t = tok();
            // JOIN is tested ahead of the other join words because is_join_word() accepts it too;
            // in that branch it would not ask for a new source.
            if (t.kind == Tok::comma || is_word(t, "join")) {
                expect_source = true;
                ++i_;
            } else if (is_join_word(t)) {
                // Any of these can fill one side with NULLs. Which side is not tracked: the whole
                // statement is marked instead.
                if (is_any(t, {"left", "right", "full"})) {
                    s_.outer_join = true;
                }
                ++i_;
            } else if (is_word(t, "on")) {
                ++i_;
                while (!ends_clause(tok()) && tok().kind != Tok::comma && !is_join_word(tok())) {
                    i_ = skip(i_);
                }
            } else if (expect_source) {
                // Reads at least one token each time, which keeps this loop moving.
                source();
                expect_source = false;
            } else {
                i_ = skip(i_);
            }
        }
    }

    void source() {
        Source src;
        // A subquery or parenthesised join is jumped and its table name left empty, yet the source
        // is still recorded with its alias.
        if (tok().kind == Tok::lparen) {
            i_ = skip(i_);
        } else {
            std::string name = identifier_text(tok());
            ++i_;
            // In main.orders the first name is the schema, and only orders is kept.
            if (tok().kind == Tok::dot) {
                ++i_;
                name = identifier_text(tok());
                ++i_;
            }
            if (tok().kind == Tok::lparen) {
                i_ = skip(i_);  // table-valued function
            }
            src.table = name;
        }
        if (is_word(tok(), "as")) {
            ++i_;
        }
        // A bare word after the table is its alias unless it starts something else: in "t left
        // join u" the word left must not become an alias of t. A quoted name needs no such test,
        // as it is not a keyword.
        if ((tok().kind == Tok::word && !is_join_word(tok()) && !is_any(tok(), {"on", "using"}) &&
             !ends_clause(tok())) ||
            tok().kind == Tok::quoted_id) {
            src.alias = identifier_text(tok());
            ++i_;
        }
        s_.arms.back().sources.push_back(std::move(src));
    }

    Shape s_;
    std::size_t i_ = 0;
};

/* Which select-list item gives result column `col`; false when a star
** before it makes that unknown. */
bool item_of(const Shape &s, const Arm &arm, int col, int columns, std::size_t &item) {
    const auto n = static_cast<int>(arm.items.size());
    if (!arm.has_star) {
        // Without a star, items and result columns must match one to one. A different count means
        // the list was not cut as SQLite sees it, so no item is trusted to be the right one.
        if (n != columns) {
            return false;
        }
        item = static_cast<std::size_t>(col);
        return true;
    }
    // Stars expand to an unknown number of columns. Positions before the first star can be counted
    // from the front, and positions after the last star from the back.
    int first_star = n, last_star = -1;
    for (int k = 0; k < n; ++k) {
        const Token &last = s.tokens[arm.items[static_cast<std::size_t>(k)].second - 1];
        if (last.kind == Tok::op && last.text == "*") {
            first_star = std::min(first_star, k);
            last_star = k;
        }
    }
    if (col < first_star) {
        item = static_cast<std::size_t>(col);
        return true;
    }
    const int from_end = columns - col;
    // For the items a, t.*, b and 6 result columns, column 5 is 1 from the end, which is within
    // the 1 item after the star, and so maps to item 2. Column 3 is 3 from the end and lies in the
    // star's part.
    if (from_end <= n - 1 - last_star) {
        item = static_cast<std::size_t>(n - from_end);
        return true;
    }
    return false;
}

/* The SELECT of a CREATE VIEW statement. */
std::string view_select(std::string_view create_view) {
    Lexer lx(create_view);
    int depth = 0;
    for (Token t = lx.next(); t.kind != Tok::end; t = lx.next()) {
        if (t.kind == Tok::lparen) {
            ++depth;
        }
        if (t.kind == Tok::rparen) {
            --depth;
        }
        // Only an AS outside parentheses introduces the SELECT. The first one found ends the
        // search, so aliases inside the view's SELECT are not reached. Without any, the empty
        // result later parses to no arms.
        if (depth == 0 && is_word(t, "as")) {
            return std::string(create_view.substr(lx.peek().pos));
        }
    }
    return {};
}

/* Types the items of one statement. */
class Typer {
  public:
    // Keeps references to the shape and the arm, so both must outlive the Typer. depth counts how
    // many scalar subqueries and views have been entered on the way here.
    Typer(sqlite3 *db, const Shape &s, const Arm &arm, int depth)
        : db_(db), s_(s), arm_(arm), depth_(depth) {}

    Typed item(std::size_t index) const {
        auto [b, e] = arm_.items[index];
        // The alias has to go before typing: "price p" must shrink to the single token price, or
        // primary() would not recognise it as a column.
        e = strip_alias(b, e);
        return expression(b, e);
    }

    Typed column(std::string_view qualifier, std::string_view name) const {
        // Sources are tried in FROM order and the first that has the column wins. A qualifier may
        // match the alias or the table name, ignoring case. With no match the column is long
        // nullable text.
        for (const Source &src : arm_.sources) {
            if (src.table.empty()) {
                continue;
            }
            if (!qualifier.empty() && !iequals(qualifier, src.alias) &&
                !iequals(qualifier, src.table)) {
                continue;
            }
            Typed t;
            if (table_column(src.table, name, t)) {
                return t;
            }
        }
        return unknown_text();
    }

  private:
    const Token &at(std::size_t i) const { return s_.tokens[std::min(i, s_.tokens.size() - 1)]; }
    std::size_t skip(std::size_t i) const {
        return at(i).kind == Tok::lparen ? s_.match[i] + 1 : i + 1;
    }

    // Tells a binary operator from a sign: in "a - 1" the token before the minus ends an operand,
    // in "a * -1" it does not.
    bool ends_operand(const Token &t) const {
        return t.kind == Tok::word || t.kind == Tok::quoted_id || t.kind == Tok::string ||
               t.kind == Tok::number || t.kind == Tok::rparen || t.kind == Tok::param;
    }

    /* Drops "AS name", a bare trailing alias and a COLLATE clause. */
    std::size_t strip_alias(std::size_t b, std::size_t e) const {
        if (e - b >= 2 && is_word(at(e - 2), "collate")) {
            e -= 2;
        }
        if (e - b >= 3 && is_word(at(e - 2), "as")) {
            return e - 2;
        }
        // A trailing name is an alias only if a complete operand stands before it. "count(*) n"
        // loses n, while "x is null" stays whole because null is listed, and "not x" because not
        // precedes x. In t.price the dot does not end an operand.
        const Token &last = at(e - 1);
        if (e - b >= 2 && (last.kind == Tok::word || last.kind == Tok::quoted_id) &&
            ends_operand(at(e - 2)) && at(e - 2).kind != Tok::dot &&
            !is_any(last, {"end", "null", "isnull", "notnull", "true", "false", "current_date",
                           "current_time", "current_timestamp"}) &&
            !is_any(at(e - 2), {"case", "when", "then", "else", "and", "or", "not", "is", "in",
                                "like", "between", "distinct", "collate", "cast", "exists"})) {
            return e - 1;
        }
        return e;
    }

    /* Index after the group at i: a parenthesised group or CASE ... END. */
    std::size_t skip_group(std::size_t i, std::size_t e) const {
        if (!is_word(at(i), "case")) {
            return skip(i);
        }
        // Counts nested CASEs so that the END belonging to the first one is found. Callers thus do
        // not see operators, commas or WHENs inside the CASE. Without an END the rest of the range
        // is taken.
        int depth = 0;
        for (; i < e; i = skip(i)) {
            if (is_word(at(i), "case")) {
                ++depth;
            }
            if (is_word(at(i), "end") && --depth == 0) {
                return i + 1;
            }
        }
        return e;
    }

    Typed expression(std::size_t b, std::size_t e) const {
        if (b >= e) {
            return unknown_text();
        }
        // The opening parenthesis must pair with the last token. In (a) + (b) the range also
        // starts and ends with parentheses, but they belong to different groups.
        if (at(b).kind == Tok::lparen && s_.match[b] == e - 1) {
            if (is_word(at(b + 1), "select")) {
                return scalar_subquery(b + 1, e - 1);
            }
            return expression(b + 1, e - 1);
        }
        bool concat = false, arithmetic = false;
        // Looks only at operators outside groups and CASEs. A comparison or a logical word settles
        // the type at once as a 4-byte integer, even if || or arithmetic was seen before it.
        for (std::size_t i = b; i < e; i = skip_group(i, e)) {
            const Token &t = at(i);
            if (t.kind == Tok::op) {
                static constexpr std::string_view comparisons[] = {"=",  "==", "<",  ">",
                                                                   "<=", ">=", "<>", "!="};
                if (std::find(std::begin(comparisons), std::end(comparisons), t.text) !=
                    std::end(comparisons)) {
                    return integer(4);
                }
                if (t.text == "||") {
                    // An operator with no operand before it is a sign and leaves arithmetic unset,
                    // so "-5" reaches primary().
                    concat = true;
                } else if (i > b && ends_operand(at(i - 1))) {
                    arithmetic = true;
                }
            } else if (is_any(t, {"and", "or", "not", "is", "in", "like", "glob", "between",
                                  "exists", "isnull", "notnull", "regexp", "match"})) {
                return integer(4);
            }
        }
        // Lengths are summed from 0: a varchar of 10, the literal '-' and a 4-byte integer give 10
        // + 1 + 11 = 22.
        if (concat) {
            return operands(
                b, e, "||",
                [](Typed a, Typed x) { return text(add_lengths(a.length, text_length(x))); },
                text(0));
        }
        if (arithmetic) {
            // The fold starts from the narrowest integer, so it does not widen the result: lengths
            // 2 and 4 fold as 1, 2, 4. One money operand among integers makes the result money.
            return operands(b, e, "", combine_numbers, Typed{kInteger, 1, 0, true});
        }
        return primary(b, e);
    }

    /* Folds the types of the operands between operators (`op`, or any
    ** arithmetic operator when empty). */
    template <typename Fold>
    Typed operands(std::size_t b, std::size_t e, std::string_view op, Fold fold,
                   Typed start) const {
        Typed acc = start;
        std::size_t from = b;
        // The walk includes i == e once, because the last operand has no operator after it to
        // close it.
        for (std::size_t i = b; i <= e; i = i < e ? skip_group(i, e) : e + 1) {
            // With an empty op the same test as in expression() decides what splits, so a sign
            // stays with its operand: "a * -1" splits into a and -1.
            const bool split =
                i == e || (at(i).kind == Tok::op &&
                           (op.empty() ? i > b && ends_operand(at(i - 1)) : at(i).text == op));
            if (!split) {
                continue;
            }
            if (i > from) {
                // Each operand is a full expression again, so a piece between two || may itself
                // hold arithmetic or a parenthesised subquery.
                acc = fold(acc, expression(from, i));
            }
            from = i + 1;
        }
        return acc;
    }

    Typed primary(std::size_t b, std::size_t e) const {
        const Token &t = at(b);
        // A leading sign does not change the type of what follows, so it is dropped.
        if ((t.text == "-" || t.text == "+") && t.kind == Tok::op) {
            return primary(b + 1, e);
        }
        // A single token returns from this switch, which lets a plain column keep its NOT NULL;
        // literals are reported as nullable.
        if (e - b == 1) {
            switch (t.kind) {
                case Tok::string:
                    return text(literal_length(t.text));
                case Tok::number:
                    return number_literal(t.text);
                case Tok::word:
                    if (is_word(t, "null")) {
                        // The last field marks the bare NULL, so that merge() gives way to the
                        // type on the other side.
                        return {kVarchar, 0, 0, true, true};
                    }
                    if (is_any(t, {"current_date", "current_time", "current_timestamp"})) {
                        // Long enough for the longest of the three, a timestamp in the form
                        // YYYY-MM-DD HH:MM:SS.
                        return text(19);
                    }
                    return column({}, identifier_text(t));
                case Tok::quoted_id:
                    return column({}, identifier_text(t));
                default:
                    return unknown_text();
            }
        }
        // Handles table.column here and schema.table.column next; the schema is ignored in the
        // second.
        if (is_name(t) && at(b + 1).kind == Tok::dot && e - b == 3) {
            return column(identifier_text(t), identifier_text(at(b + 2)));
        }
        if (is_name(t) && at(b + 1).kind == Tok::dot && at(b + 3).kind == Tok::dot && e - b == 5) {
            return column(identifier_text(at(b + 2)), identifier_text(at(b + 4)));
        }
        Typed r = unknown_text();
        if (is_word(t, "case")) {
            r = case_expression(b, e);
        } else if (t.kind == Tok::word && at(b + 1).kind == Tok::lparen) {
            // Only the name and its parenthesised arguments count. Tokens after the closing
            // parenthesis, such as an OVER clause, do not affect the type.
            r = call(b, s_.match[b + 1]);
        }
        // Set for calls and CASE alike, whatever their arguments: a CASE without ELSE, for
        // example, gives NULL when no branch applies.
        r.nullable = true;
        return r;
    }

    static bool is_name(const Token &t) { return t.kind == Tok::word || t.kind == Tok::quoted_id; }

    /* Bytes of the value of a quoted literal ('' stands for one quote). */
    static short literal_length(std::string_view quoted) {
        short n = 0;
        // The bounds leave out the enclosing quotes, and the second quote of a doubled pair is
        // stepped over: 'it''s' counts 4.
        for (std::size_t i = 1; i + 1 < quoted.size(); ++i, ++n) {
            if (quoted[i] == '\'') {
                ++i;
            }
        }
        return n;
    }

    static Typed number_literal(std::string_view s) {
        if (s.find_first_of(".eE") != std::string_view::npos) {
            return floating(8);
        }
        long long v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
            return integer(8);
        }
        // Four bytes if the value fits a 32-bit integer: 2147483647 gives 4 and 2147483648 gives
        // 8.
        return integer(v >= -2147483648LL && v <= 2147483647LL ? 4 : 8);
    }

    /* (SELECT x ...): the type of x, nullable as the subquery may be empty. */
    Typed scalar_subquery(std::size_t b, std::size_t e) const {
        // Bounds the recursion. view_column() uses the same counter and limit, so subqueries and
        // views nested in each other count together.
        if (depth_ >= 8) {
            return unknown_text();
        }
        // The subquery's text, without its closing parenthesis, is parsed again as a statement of
        // its own. The copy must live until item() returns, because the new shape views it.
        const std::string inner(s_.sql.substr(at(b).pos, at(e).pos - at(b).pos));
        const Shape shape = ShapeParser(inner).parse();
        // A star could stand for any column, so item 0 would say nothing definite.
        if (shape.arms.empty() || shape.arms[0].items.empty() || shape.arms[0].has_star) {
            return unknown_text();
        }
        Typed t = Typer(db_, shape, shape.arms[0], depth_ + 1).item(0);
        t.nullable = true;
        return t;
    }

    /* The type that holds every THEN and ELSE branch. */
    Typed case_expression(std::size_t b, std::size_t e) const {
        // Starting as a bare NULL makes merge() return the first real branch unchanged. "case when
        // a then 1 else null end" thus ends as a 4-byte integer.
        Typed t{kVarchar, 0, 0, true, true};
        std::size_t branch = 0;
        // Starts after the CASE word, since skip_group() on that word would jump the whole
        // expression. Nested CASEs are jumped.
        for (std::size_t i = b + 1; i < e; i = skip_group(i, e)) {
            // A branch is closed before a new one is opened, because ELSE does both. 0 means no
            // branch is open; a real branch starts at least two tokens after CASE.
            if (branch && is_any(at(i), {"when", "else", "end"})) {
                t = merge(t, expression(branch, i));
                branch = 0;
            }
            if (is_any(at(i), {"then", "else"})) {
                branch = i + 1;
            }
        }
        // If all branches are bare NULLs there is no type to take.
        return t.null_literal ? unknown_text() : t;
    }

    /* Arguments of the call whose '(' is at open, ')' at close. */
    std::vector<std::pair<std::size_t, std::size_t>> arguments(std::size_t open,
                                                               std::size_t close) const {
        std::vector<std::pair<std::size_t, std::size_t>> args;
        std::size_t from = open + 1;
        // Commas within nested groups or CASEs do not split. The stop at close adds the last
        // argument, and an empty pair of parentheses gives no arguments.
        for (std::size_t i = open + 1; i <= close;
             i = i < close ? skip_group(i, close) : close + 1) {
            if (i == close || at(i).kind == Tok::comma) {
                if (i > from) {
                    args.emplace_back(from, i);
                }
                from = i + 1;
            }
        }
        // In count(distinct x) the argument is x. The word is removed only if something follows
        // it, so an argument made of that one token is kept.
        if (!args.empty() && is_any(at(args[0].first), {"distinct", "all"}) &&
            args[0].second - args[0].first > 1) {
            ++args[0].first;
        }
        return args;
    }

    Typed call(std::size_t name_at, std::size_t close) const {
        const std::string_view name = at(name_at).text;
        const std::size_t open = name_at + 1;
        // CAST is handled apart because its result comes from the type after AS and not from its
        // operand. The loop jumps groups, so the AS of a nested CAST is not picked up.
        if (iequals(name, "cast")) {
            for (std::size_t i = open + 1; i < close; i = skip(i)) {
                if (is_word(at(i), "as")) {
                    // The declared type is the source text up to the closing parenthesis, so
                    // "cast(x as varchar(20))" passes "varchar(20)" with its length.
                    const std::size_t from = at(i + 1).pos;
                    return from_declared(s_.sql.substr(from, at(close).pos - from), true);
                }
            }
            return unknown_text();
        }
        const auto args = arguments(open, close);
        // A missing argument counts as long nullable text, so the cases below need no check of the
        // argument count.
        auto arg = [&](std::size_t k) {
            return k < args.size() ? expression(args[k].first, args[k].second) : unknown_text();
        };
        // Only an argument that is one number token is read. Anything computed, missing or too
        // large for a short leaves the fallback in place.
        auto int_arg = [&](std::size_t k, short fallback) {
            if (k >= args.size() || args[k].second - args[k].first != 1 ||
                at(args[k].first).kind != Tok::number) {
                return fallback;
            }
            short v = fallback;
            const std::string_view s = at(args[k].first).text;
            std::from_chars(s.data(), s.data() + s.size(), v);
            return v;
        };
        auto same_text = [&](const Typed &a) {
            return is_text_code(a.code) ? Typed{a.code, a.length, 0, true} : unknown_text();
        };

        const FunctionEntry *function = find_function(name);
        if (function == nullptr) {
            return unknown_text();
        }
        switch (function->result) {
            case ResultType::unknown:
                return unknown_text();
            case ResultType::int1:
                return integer(1);
            case ResultType::int2:
                return integer(2);
            case ResultType::int4:
                return integer(4);
            case ResultType::float4:
                return floating(4);
            case ResultType::float8:
                return floating(8);
            case ResultType::arg_text:
                return same_text(arg(0));
            case ResultType::arg:
                return arg(0);
            case ResultType::date:
                return {kDate, 12, 0, true};
            case ResultType::name:
                return text(32);
            case ResultType::sum: {
                const Typed a = arg(0);
                if (a.code == kInteger) {
                    // Sums of 1- and 2-byte integers are widened to 4 bytes, while 8 stays 8.
                    return integer(std::max<short>(a.length, 4));
                }
                if (a.code == kMoney || a.code == kDecimal) {
                    return a;
                }
                return floating(8);
            }
            case ResultType::first_known: {
                // Any argument may give the value: the type holds them all.
                Typed t{kVarchar, 0, 0, true, true};
                for (std::size_t k = 0; k < args.size(); ++k) {
                    // A literal NULL adds nothing to the type and is left out before the text rule
                    // can see it as a varchar.
                    if (!(args[k].second - args[k].first == 1 &&
                          is_word(at(args[k].first), "null"))) {
                        const Typed o = arg(k);
                        // Texts of different codes keep the code of the first one and only grow: a
                        // char of 5 and a varchar of 10 give a char of 10, where merge() would
                        // give a varchar.
                        if (!t.null_literal && is_text_code(t.code) && is_text_code(o.code)) {
                            t.length = std::max(t.length, o.length);
                        } else {
                            t = merge(t, o);
                        }
                    }
                }
                return t.null_literal ? text(0) : t;
            }
            case ResultType::replaced: {
                const Typed a = same_text(arg(0));
                // A replacement no longer than what it replaces cannot make the text grow.
                // Otherwise the bound assumes that every byte is replaced: length 10 with a
                // replacement of 3 gives 30. The product is computed as long and capped at 32000.
                const short to = text_length(arg(2)), from = text_length(arg(1));
                return to <= from
                           ? a
                           : text(static_cast<short>(std::min<long>(
                                 32000, static_cast<long>(a.length) * std::max<short>(to, 1))));
            }
            case ResultType::mod:
                return combine_numbers(arg(0), arg(1)).code == kInteger ? integer(4) : floating(8);
            case ResultType::concat:
                return text(add_lengths(text_length(arg(0)), text_length(arg(1))));
            case ResultType::decimal:
                // The second argument becomes the length and the third the scale, with 15 and 0
                // when they are absent or not plain numbers.
                return {kDecimal, int_arg(1, 15), int_arg(2, 0), true};
            case ResultType::char_arg:
                // Without a length argument the result must hold the first argument as text, so a
                // 4-byte integer gives a char of 11.
                return {kChar, int_arg(1, text_length(arg(0))), 0, true};
            case ResultType::varchar_arg:
                return text(int_arg(1, text_length(arg(0))));
            case ResultType::pad:
                return {kChar, static_cast<short>(kNameWidth), 0, true};
            case ResultType::plus:
            case ResultType::minus: {
                // Dates move by intervals; two dates differ by an interval.
                const Typed a = arg(0), b = arg(1);
                // This test must come before the next one, which would type any expression with a
                // date on the left as a date.
                if (a.code == kDate && b.code == kDate && function->result == ResultType::minus) {
                    return text(32);
                }
                if (a.code == kDate || (b.code == kDate && function->result == ResultType::plus)) {
                    return {kDate, 12, 0, true};
                }
                // Adding two texts joins them, so the lengths add up: 20 and 30 give 50. Other
                // mixes with text take the longer length. Neither goes below 32, so subtracting
                // those same two gives 32.
                if (is_text_code(a.code) && is_text_code(b.code) &&
                    function->result == ResultType::plus) {
                    return text(std::max<short>(32, add_lengths(a.length, b.length)));
                }
                if (is_text_code(a.code) || is_text_code(b.code)) {
                    return text(std::max<short>(32, std::max(a.length, b.length)));
                }
                return combine_numbers(a, b);
            }
        }
        return unknown_text();
    }

    // Both are defined further down, after the helpers they use. They return false and leave out
    // untouched when the column is not found, which lets column() try the next source.
    bool table_column(const std::string &table, std::string_view name, Typed &out) const;
    bool view_column(const std::string &view, const std::string &column, Typed &out) const;

    sqlite3 *db_;
    const Shape &s_;
    const Arm &arm_;
    int depth_;
};

/* Whether SQLite keeps NULL out of the key column of `table` even without
** NOT NULL: the rowid alias and the key of a WITHOUT ROWID table. */
bool key_never_null(sqlite3 *db, const std::string &table, std::string_view column) {
    sqlite3_stmt *q = nullptr;
    const std::string sql =
        "SELECT column_nulls FROM iicolumns WHERE table_name = ?1 AND column_name = ?2";
    // A failed query counts as "may be NULL", so the answer errs towards nullable.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(q, 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT);
    // No row, or a NULL in the row, also gives false; only a value starting with N says that the
    // column refuses NULL.
    const bool never = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) &&
                       sqlite3_column_text(q, 0)[0] == 'N';
    sqlite3_finalize(q);
    return never;
}

/* Declared type and nullability of a table's column; false when the table
** (a view, say) has no such column. */
bool table_column_info(sqlite3 *db, const char *dbname, const std::string &table,
                       const std::string &column, const char *&decl, bool &nullable) {
    int notnull = 0, pk = 0;
    decl = nullptr;
    if (sqlite3_table_column_metadata(db, dbname, table.c_str(), column.c_str(), &decl, nullptr,
                                      &notnull, &pk, nullptr) != SQLITE_OK) {
        return false;
    }
    // key_never_null() is asked only for a primary key column without NOT NULL, because SQLite
    // lets other such keys hold NULL.
    nullable = !notnull && !(pk && key_never_null(db, table, column));
    return true;
}

bool Typer::table_column(const std::string &table, std::string_view name, Typed &out) const {
    // The catalog list is searched before SQLite is asked, so its declared type wins, and its
    // columns are reported as not nullable.
    for (const CatalogColumn &c : catalog_columns()) {
        if (iequals(c.catalog, table) && iequals(c.column, name)) {
            out = from_declared(c.declared, false);
            return true;
        }
    }
    const std::string column(name);
    const char *decl = nullptr;
    bool nullable = true;
    // A null database name makes SQLite search all attached databases. A column declared without a
    // type has a null decl, which is passed on as an empty declaration.
    if (table_column_info(db_, nullptr, table, column, decl, nullable)) {
        out = from_declared(decl ? decl : "", nullable);
        return true;
    }
    return view_column(table, column, out);
}

/* A view's column: the type of the expression in the view's select list. */
bool Typer::view_column(const std::string &view, const std::string &column, Typed &out) const {
    // Bounds views defined on other views, each level adding one to depth_.
    if (depth_ >= 8) {
        return false;
    }
    sqlite3_stmt *q = nullptr;
    // Returns the view's text, the zero-based position of the column and the number of columns.
    // The position is NULL if the view lacks the column. Temporary views are searched as well, and
    // names match without regard to case.
    const char *sql =
        "SELECT v.sql, (SELECT c.cid FROM pragma_table_info(v.name) c WHERE c.name = ?2 COLLATE "
        "NOCASE), "
        "(SELECT count(*) FROM pragma_table_info(v.name)) "
        "FROM (SELECT name, sql, type FROM sqlite_master UNION ALL "
        "SELECT name, sql, type FROM sqlite_temp_master) v "
        "WHERE v.type = 'view' AND v.name = ?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db_, sql, -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    sqlite3_bind_text(q, 1, view.data(), static_cast<int>(view.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(q, 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT);
    bool found = false;
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 1) != SQLITE_NULL) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
        // The shape views this string, so it must stay alive until item() has returned. The Typed
        // that comes out holds plain values and can outlive both.
        const std::string select = view_select(text ? text : "");
        const Shape shape = ShapeParser(select).parse();
        std::size_t item = 0;
        // Only the first SELECT of the view is used. item_of() needs both the position and the
        // column count to see past a star in the list.
        if (!shape.arms.empty() && item_of(shape, shape.arms[0], sqlite3_column_int(q, 1),
                                           sqlite3_column_int(q, 2), item)) {
            out = Typer(db_, shape, shape.arms[0], depth_ + 1).item(item);
            found = true;
        }
    }
    sqlite3_finalize(q);
    return found;
}

/* The shape of the statement last described, kept while its columns are
** described one by one. */
struct Cache {
    sqlite3_stmt *st = nullptr;
    // An owned copy, because the cached shape holds views into it and must not depend on the
    // statement's own text.
    std::string sql;
    Shape shape;
};

const Shape &shape_of(sqlite3_stmt *st, Cache &cache) {
    const char *sql = sqlite3_sql(st);
    const std::string_view text = sql ? sql : "";
    // The pointer alone is not enough: after a statement is finalized, a new one may get the same
    // address. Comparing the text detects that.
    if (cache.st != st || cache.sql != text) {
        cache.st = st;
        // The text must be stored before parsing, since the shape has to view the cache's copy.
        cache.sql.assign(text);
        cache.shape = ShapeParser(cache.sql).parse();
    }
    return cache.shape;
}

ColumnInfo describe_column(sqlite3_stmt *st, int col) {
    // Each thread has its own cache, so no lock is needed. Only the parsed text is kept; types are
    // worked out on every call and follow changes to the tables.
    thread_local Cache cache;
    sqlite3 *db = sqlite3_db_handle(st);
    const Shape &shape = shape_of(st, cache);
    const int columns = sqlite3_column_count(st);
    Typed t;
    bool typed = false;
    // Each SELECT or VALUES row gives its own type for this column and the results are merged. An
    // arm whose item cannot be located is left out.
    for (const Arm &arm : shape.arms) {
        std::size_t item = 0;
        if (!item_of(shape, arm, col, columns, item)) {
            continue;
        }
        const Typed here = Typer(db, shape, arm, 0).item(item);
        t = typed ? merge(t, here) : here;
        typed = true;
    }
    // A column SQLite traces to a table column (in the first SELECT) takes
    // that column's declared type, the other SELECTs widening it.
    if (const char *decl = sqlite3_column_decltype(st, col)) {
        const char *table = sqlite3_column_table_name(st, col);
        const char *origin = sqlite3_column_origin_name(st, col);
        const char *dbname = sqlite3_column_database_name(st, col);
        const char *ignored = nullptr;
        bool nullable = true;
        // If the origin is not known, nullable keeps its initial true. The declaration from this
        // lookup is dropped because decl already holds it.
        if (table && origin) {
            table_column_info(db, dbname, table, origin, ignored, nullable);
        }
        Typed declared = from_declared(decl, nullable);
        // SQLite also traces (SELECT col ...) to col; the expression may still
        // lack a value.
        declared.nullable = declared.nullable || (typed && t.nullable);
        // With one SELECT the declared type stands alone. In a compound a declared varchar of 10
        // merged with a varchar of 30 from another SELECT gives 30.
        t = shape.arms.size() > 1 && typed ? merge(declared, t) : declared;
        typed = true;
    }
    // Last resort, for instance for SELECT * from a view with a computed column: no item can be
    // located and there is no declared type, so the result column's name is looked up in the first
    // SELECT's sources.
    if (!typed && !shape.arms.empty()) {
        if (const char *name = sqlite3_column_name(st, col)) {
            t = Typer(db, shape, shape.arms[0], 0).column({}, name);
        }
    }
    const bool forced_nullable = shape.arms.size() > 1 || shape.outer_join;
    // ColumnInfo takes nullable before scale, the reverse of the order in Typed.
    return {t.code, t.length, t.nullable || forced_nullable, t.scale};
}

}  // namespace

ColumnInfo describe(sqlite3_stmt *st, int col) {
    // A missing statement or a column out of range is answered with long nullable text, the same
    // as an unknown type, and not with an error.
    if (!st || col < 0 || col >= sqlite3_column_count(st)) {
        return {kVarchar, kLongText, true};
    }
    return describe_column(st, col);
}

}  // namespace esql::dialect
