/* Token lists and their edits, where a statement defines columns, and how
** far a declared type reaches. */
#include "esql/dialect/syntax.h"

#include <algorithm>

namespace esql::dialect {

namespace {

// Answers questions about SQL text from its tokens, without a full parse. Tokens lexes a whole
// statement and pairs its parentheses, which lets cast_as step over nested groups; Edits collects
// changes by offset in the original text and makes them in one pass. ColumnDefs instead takes
// tokens one at a time, in order, and its stage remembers where in a CREATE TABLE or ALTER TABLE
// they stand. A token for which type_word answers true can go to declared_type_end, which finds
// where the type stops.
bool is_constraint_start(const Token &t) {
    for (std::string_view w : {"constraint", "primary", "unique", "check", "foreign"}) {
        if (is_word(t, w)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_name(const Token &t) {
    return t.kind == Tok::word || t.kind == Tok::quoted_id;
}

// The word Emp gives emp, while the quoted "Emp" keeps its capital.
std::string stored_name(const Token &t) {
    return t.kind == Tok::word ? ascii_lower(t.text) : identifier_text(t);
}

std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// A token starts as its own partner, and only matched parentheses are changed, so an unmatched one
// points to itself. In "f(a(b))" tokens 1 and 6 are partners, and so are 3 and 5.
Tokens::Tokens(std::string_view sql) {
    Lexer lx(sql);
    std::vector<std::size_t> open;
    for (Token t = lx.next(); t.kind != Tok::end; t = lx.next()) {
        partner.push_back(list.size());
        if (t.kind == Tok::lparen) {
            open.push_back(list.size());
        } else if (t.kind == Tok::rparen && !open.empty()) {
            partner[open.back()] = list.size();
            partner.back() = open.back();
            open.pop_back();
        }
        list.push_back(t);
    }
}

// Token cast + 1 must exist. If that parenthesis is never closed it is its own partner, the loop
// does not run and cast + 1 is returned.
std::size_t cast_as(const Tokens &ts, std::size_t cast) {
    const std::size_t close = ts.partner[cast + 1];
    std::size_t as = close;
    // Jumping past inner groups hides their AS. In CAST(CAST(a AS int) AS text) with cast 0, k
    // goes 2, 3, 8 and the result is 8, not the inner 5.
    for (std::size_t k = cast + 2; k < close;
         k = ts[k].kind == Tok::lparen ? ts.partner[k] + 1 : k + 1) {
        if (is_word(ts[k], "as")) {
            as = k;
        }
    }
    return as;
}

std::string Edits::apply(std::string_view sql) {
    std::sort(edits_.begin(), edits_.end(), [](const Edit &a, const Edit &b) {
        if (a.at != b.at) {
            return a.at < b.at;
        }
        if (a.kind != b.kind) {
            return a.kind < b.kind;
        }
        // Suits wrapping from the inside out: with an inner pair added before an outer one, the
        // outer opening is written first and the inner closing first.
        return a.kind == open ? a.seq > b.seq : a.seq < b.seq;
    });
    std::string out;
    std::size_t copied = 0;
    for (const Edit &e : edits_) {
        // Offsets refer to the original text, so text inserted earlier does not shift the edits
        // after it.
        out.append(sql.substr(copied, e.at - copied)).append(e.text);
        copied = e.at + e.length;
    }
    return out.append(sql.substr(copied));
}

bool ColumnDefs::type_word(const Token &t, int depth, Token &column) {
    switch (stage_) {
        case Stage::start:
            stage_ = is_word(t, "create")  ? Stage::create
                     : is_word(t, "alter") ? Stage::alter
                                           : Stage::none;
            return false;
        case Stage::create:
            // Other words, such as TEMP, leave the stage as it is, so TABLE may come later.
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
            // The depth test keeps the comma of decimal(8,2), which is at depth 2, from starting a
            // new column.
            if (t.kind == Tok::comma && depth == 1) {
                begin_element(Stage::columns);
                return false;
            }
            if (depth != 1) {
                return false;
            }
            return element_token(t, column);
        case Stage::added_column:
            // Returns before element_token counts the word, so the column's name still gets index
            // 0.
            if (index_ == 0 && is_word(t, "column")) {
                return false;
            }
            return element_token(t, column);
        case Stage::none:
            return false;
    }
    return false;
}

void ColumnDefs::begin_element(Stage s) {
    stage_ = s;
    index_ = 0;
    skip_ = false;
}

bool ColumnDefs::element_token(const Token &t, Token &column) {
    const int at = index_++;
    if (skip_) {
        return false;
    }
    if (at == 0) {
        // An element that opens with a constraint word, such as PRIMARY KEY (a), defines no
        // column; skip_ holds until begin_element clears it.
        skip_ = !is_name(t) || is_constraint_start(t);
        name_ = t;
        return false;
    }
    if (at == 1) {
        // Written even when the answer is false, so a caller should read `column` only after true.
        column = name_;
        return t.kind == Tok::word;
    }
    return false;
}

// `first` must come from this same `sql`. The lexer starts at its offset, so positions below are
// relative and first.pos is added back on return.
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
        // For "a double precision", first.pos is 2 and precision starts at 7 with 9 characters:
        // end is 16 and the result 18.
        end = t.pos + t.text.size();
        t = lx.peek();
    }
    if (t.kind == Tok::lparen) {
        // Stops at the first closing parenthesis: "a varchar(20)" gives 2 + 10 + 1 = 13. If none
        // is found, the type ends before the opening one.
        for (lx.next(); (t = lx.next()).kind != Tok::end;) {
            if (t.kind == Tok::rparen) {
                return first.pos + t.pos + 1;
            }
        }
    }
    return first.pos + end;
}

}  // namespace esql::dialect
