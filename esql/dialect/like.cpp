/*
** Ingres's LIKE: case-sensitive; '%' any run of characters, '_' any one
** character; after the escape character, '%', '_' and the escape itself stand
** for themselves and an escaped '[' ... ']' pair encloses a set of characters
** (ranges like a-z allowed) that matches any one of them.
*/
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

using Pattern = LikePattern;
using Element = LikePattern::Element;

}  // namespace

// Replaces SQLite's own LIKE on a connection with Ingres matching. compile_like turns the pattern
// text into elements, with the members of its sets kept in one shared list of ranges; matches then
// walks those elements along the string and asks one_matches about single characters.
// like_function, which SQLite calls for an evaluated LIKE, ties the two together and keeps the
// compiled pattern as auxiliary data of the first argument. Both sides are compared as decoded
// characters, not bytes, so '_' takes a whole character even when it is several bytes long.
bool LikePattern::one_matches(const Element &e, char32_t c) const {
    switch (e.kind) {
        case Element::literal:
            return c == e.c;
        case Element::any_one:
            return true;
        case Element::set:
            for (std::size_t r = e.first_range; r < e.first_range + e.range_count; ++r) {
                if (c >= ranges[r].lo && c <= ranges[r].hi) {
                    return true;
                }
            }
            return false;
        case Element::any_run:
            break;
    }
    return false;
}

bool LikePattern::has_set() const {
    for (const Element &e : elements) {
        if (e.kind == Element::set) {
            return true;
        }
    }
    return false;
}

// Appends to `out` without clearing its lists, so it needs a fresh pattern. After a false return
// `out` is partly filled and has to be dropped.
bool compile_like(std::string_view p, std::optional<char32_t> escape, Pattern &out,
                  std::string &err) {
    out.escape = escape;
    std::size_t i = 0;
    while (i < p.size()) {
        char32_t c = next_utf8(p, i);
        // An escape with nothing after it does not count as one and goes on to the tests below:
        // with escape '\', a final backslash matches a backslash.
        if (escape && c == *escape && i < p.size()) {
            c = next_utf8(p, i);
            if (c != '[') {
                out.elements.push_back({Element::literal, c});
                continue;
            }
            Element e{Element::set};
            // The set is held as an index and a count, since the vector may move its storage as it
            // grows. With escape '\', "\[a-c_\]" adds the ranges a-c and _-_ and one element with
            // range_count 2.
            e.first_range = out.ranges.size();
            bool closed = false;
            while (i < p.size()) {
                char32_t m = next_utf8(p, i);
                if (m == *escape && i < p.size()) {
                    m = next_utf8(p, i);
                    // Only the escaped ']' ends the set; a bare one is a member like other
                    // characters.
                    if (m == ']') {
                        closed = true;
                        break;
                    }
                }
                char32_t hi = m;
                // A '-' makes a range unless the escape follows it. In "a-\]" the '-' is left
                // unread here, the next turn adds it as a member, and "\]" still closes the set.
                if (i + 1 < p.size() && p[i] == '-') {
                    std::size_t j = i + 1;
                    const char32_t top = next_utf8(p, j);
                    if (top != *escape) {
                        hi = top;
                        i = j;
                    }
                }
                out.ranges.push_back({m, hi});
            }
            if (!closed) {
                err = "LIKE pattern has an unclosed character set";
                return false;
            }
            e.range_count = out.ranges.size() - e.first_range;
            out.elements.push_back(e);
        } else if (c == '%') {
            // "%%" matches the same strings as "%", so a run of them becomes one element.
            if (out.elements.empty() || out.elements.back().kind != Element::any_run) {
                out.elements.push_back({Element::any_run});
            }
        } else if (c == '_') {
            out.elements.push_back({Element::any_one});
        } else {
            out.elements.push_back({Element::literal, c});
        }
    }
    return true;
}

namespace {

/* Wildcard match with one backtracking point: every element but '%' takes
** exactly one character, so resuming after the latest '%' is enough. */
bool matches(const Pattern &p, std::string_view s) {
    std::size_t e = 0, i = 0;
    std::size_t star = SIZE_MAX, star_i = 0;
    const auto &els = p.elements;
    while (i < s.size()) {
        // Has to come before one_matches, which answers false for a '%'. The run is first tried as
        // empty: e moves on while i stays.
        if (e < els.size() && els[e].kind == Element::any_run) {
            star = e++;
            star_i = i;
            continue;
        }
        std::size_t next = i;
        const char32_t c = next_utf8(s, next);
        if (e < els.size() && p.one_matches(els[e], c)) {
            ++e;
            i = next;
            continue;
        }
        if (star == SIZE_MAX) {
            return false;
        }
        // The latest '%' swallows one more character and the rest is tried again. "%ab" on "aab":
        // 'a' matches, then 'b' fails against the second 'a', so the retry starts at offset 1 and
        // succeeds.
        e = star + 1;
        next_utf8(s, star_i);
        i = star_i;
    }
    // The string is used up, so what remains of the pattern must be able to match nothing.
    while (e < els.size() && els[e].kind == Element::any_run) {
        ++e;
    }
    return e == els.size();
}

/* like(pattern, string [, escape]), the function behind X LIKE Y [ESCAPE Z]. */
void like_function(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    // Returning without setting a result gives SQL NULL, as LIKE does for a NULL operand.
    for (int k = 0; k < argc; ++k) {
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
            return;
        }
    }
    std::optional<char32_t> escape;
    if (argc == 3) {
        const std::string_view e = value_text(argv[2]);
        std::size_t i = 0;
        if (!e.empty()) {
            escape = next_utf8(e, i);
        }
        if (e.empty() || i != e.size()) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    // The compiled pattern stays with the statement while the pattern argument
    // is unchanged, so a scan compiles it once.
    auto *p = static_cast<Pattern *>(sqlite3_get_auxdata(ctx, 0));
    // The cached pattern is tied to argument 0 alone, so a different escape on a later row has to
    // be noticed here.
    if (!p || p->escape != escape) {
        auto fresh = std::make_unique<Pattern>();
        std::string err;
        if (!compile_like(value_text(argv[0]), escape, *fresh, err)) {
            sqlite3_result_error(ctx, err.c_str(), -1);
            return;
        }
        p = fresh.release();
        // SQLite owns the pattern from here and may run the destructor at once, which is why the
        // pointer is fetched again before use.
        sqlite3_set_auxdata(ctx, 0, p, [](void *q) { delete static_cast<Pattern *>(q); });
        p = static_cast<Pattern *>(sqlite3_get_auxdata(ctx, 0));
        if (!p) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    sqlite3_result_int(ctx, matches(*p, value_text(argv[1])) ? 1 : 0);
}

}  // namespace

bool register_like(sqlite3 *db, std::string &err) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // SQLite selects functions by argument count too: two arguments serve plain LIKE, three serve
    // LIKE with ESCAPE.
    int rc =
        sqlite3_create_function(db, "like", 2, flags, nullptr, like_function, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc =
            sqlite3_create_function(db, "like", 3, flags, nullptr, like_function, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        err = std::string("cannot register LIKE: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace esql::dialect
