/*
 * Splits SQL text into tokens and supplies the text helpers the dialect's functions build on. Both
 * ways of reading a token end in one scanner, which moves the position forward and keeps at most
 * one token in reserve. A token keeps its text as written, quotes included; the quotes come off in
 * a separate step that must follow the same doubling rule as the scanner. The helpers treat text
 * as UTF-8 bytes and decode characters only where they must be counted or changed.
 */
#include <algorithm>
#include <cctype>

#include "esql/dialect/internal.h"

namespace esql::dialect {

namespace {

// Bytes from 0x80 up count as letters, so names with UTF-8 characters stay one word without being
// decoded.
bool is_ident_start(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool is_ident_char(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

/* Offset just past the quoted run starting at `at` (the opening quote), a
** doubled closing quote standing for itself. */
std::size_t skip_quoted(std::string_view s, std::size_t at, char close) {
    std::size_t i = at + 1;
    while (i < s.size()) {
        if (s[i] == close) {
            // A doubled quote is part of the run, so 'it''s' is one token. A ] cannot be doubled
            // and ends the run at once. A run that is not closed extends to the end of s.
            if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

}  // namespace

Token Lexer::next() {
    if (peeked_) {
        peeked_ = false;
        return ahead_;
    }
    return scan();
}

// After a peek, at_ already lies behind the reserved token, so next() must hand out ahead_ before
// scanning again. Repeated peeks return the same token.
Token Lexer::peek() {
    if (!peeked_) {
        ahead_ = scan();
        peeked_ = true;
    }
    return ahead_;
}

Token Lexer::scan() {
    const std::string_view s = sql_;
    std::size_t i = at_;
    // Blanks and comments may alternate, so skipping repeats until neither is found.
    for (;;) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        if (s.substr(i, 2) == "--") {
            while (i < s.size() && s[i] != '\n') {
                ++i;
            }
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 2;
        } else {
            break;
        }
    }
    Token t;
    t.pos = i;
    if (i >= s.size()) {
        // at_ stays at the end, so further calls keep returning an end token with empty text.
        at_ = s.size();
        t.kind = Tok::end;
        t.text = s.substr(s.size());
        return t;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t e = i + 1;
    // Must be tested before words, since x is a letter too; otherwise x'4142' would split into a
    // word and a string.
    if ((c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'') {
        t.kind = Tok::string;
        e = skip_quoted(s, i + 1, '\'');
    } else if (is_ident_start(c)) {
        t.kind = Tok::word;
        while (e < s.size() && is_ident_char(static_cast<unsigned char>(s[e]))) {
            ++e;
        }
    } else if (c == '\'') {
        t.kind = Tok::string;
        e = skip_quoted(s, i, '\'');
    } else if (c == '"' || c == '`' || c == '[') {
        t.kind = Tok::quoted_id;
        e = skip_quoted(s, i, c == '[' ? ']' : static_cast<char>(c));
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() &&
                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
        t.kind = Tok::number;
        // A sign belongs to the number only directly after e or E: 1e-5 is one token, while 1-5 is
        // three.
        while (e < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[e]);
            if (std::isalnum(d) || d == '.') {
                ++e;
            } else if ((d == '+' || d == '-') && (s[e - 1] == 'e' || s[e - 1] == 'E')) {
                ++e;
            } else {
                break;
            }
        }
    } else if (c == '?' || c == ':' || c == '@' || c == '$') {
        t.kind = Tok::param;
        while (e < s.size() && is_ident_char(static_cast<unsigned char>(s[e]))) {
            ++e;
        }
    } else if (c == '(') {
        t.kind = Tok::lparen;
    } else if (c == ')') {
        t.kind = Tok::rparen;
    } else if (c == ',') {
        t.kind = Tok::comma;
    } else if (c == '.') {
        t.kind = Tok::dot;
    } else if (c == ';') {
        t.kind = Tok::semicolon;
    } else {
        t.kind = Tok::op;
        // Two-character operators are tried first, so "<=" is not split into "<" and "=";
        // otherwise e stays at i + 1 and the token is a single byte.
        static constexpr std::string_view two[] = {
            "||", "<=", ">=", "<>", "!=", "==", "<<", ">>", "->"};
        for (std::string_view op : two) {
            if (s.substr(i, 2) == op) {
                e = i + 2;
                break;
            }
        }
    }
    at_ = e;
    t.text = s.substr(i, e - i);
    return t;
}

/* Decodes the UTF-8 character at s[i], advancing i; a malformed byte stands
** for itself. */
char32_t next_utf8(std::string_view s, std::size_t &i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
    // If the text ends before the last byte the lead byte calls for, the lead byte is taken alone,
    // which avoids reading past the end.
    if (extra && i + static_cast<std::size_t>(extra) >= s.size()) {
        extra = 0;
    }
    // The mask keeps the payload bits of the lead byte: five, four or three for 1, 2 or 3 further
    // bytes. For C3 A9 it leaves 3, and the loop gives (3 << 6) | 0x29 = 0xE9, é.
    char32_t c = extra ? b0 & (0x3F >> extra) : b0;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // Not a continuation byte: only the lead byte is consumed, and decoding resumes at the
        // next one.
        if ((b & 0xC0) != 0x80) {
            extra = 0;
            c = b0;
            break;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += 1 + static_cast<std::size_t>(extra);
    return c;
}

// The reverse of next_utf8() for well-formed text: 0xE9 becomes C3 A9.
void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A quoted identifier has another kind, so "select" in double quotes does not match the keyword.
bool is_word(const Token &t, std::string_view w) {
    return t.kind == Tok::word && iequals(t.text, w);
}

bool is_any(const Token &t, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return is_word(t, w); });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view value_text(sqlite3_value *v) {
    // The text is fetched before the size, because the fetch may convert the value and the size
    // must be that of the UTF-8 form.
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)))
             : std::string_view();
}

void result_text(sqlite3_context *ctx, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may pass views of local
    // strings.
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string sql_literal(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '\'';
    for (char c : s) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    out += '\'';
    return out;
}

std::string identifier_text(const Token &t) {
    if (t.kind != Tok::quoted_id || t.text.size() < 2) {
        return std::string(t.text);
    }
    const char close = t.text.front() == '[' ? ']' : t.text.front();
    std::string out;
    std::string_view inner = t.text.substr(1, t.text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        // Skips the second of two doubled quotes, so "a""b" yields a"b. As in skip_quoted(), ] has
        // no doubled form.
        if (inner[i] == close && close != ']' && i + 1 < inner.size() && inner[i + 1] == close) {
            ++i;
        }
    }
    return out;
}

}  // namespace esql::dialect
