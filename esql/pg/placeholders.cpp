#include "esql/pg/placeholders.h"

#include <algorithm>
#include <cctype>

#include "esql/dialect/dialect.h"
#include "esql/pg/values.h"

namespace esql::pg {
namespace {

constexpr size_t kLongestDate = 40;  // a date form with blanks, as long as it gets

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The end of a quoted piece starting at i (quote q, doubled to escape).
size_t quoted_end(std::string_view s, size_t i, char q) {
    // E'...' takes backslash escapes.
    const bool escapes = q == '\'' && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                         (i == 1 || !is_word_char(s[i - 2]));
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (escapes && s[j] == '\\') {
            ++j;
            continue;
        }
        if (s[j] == q) {
            if (j + 1 < s.size() && s[j + 1] == q) {
                ++j;
                continue;
            }
            return j + 1;
        }
    }
    return s.size();
}

// A dollar-quoted body starting at i ($tag$ ... $tag$), or i when there is none.
size_t dollar_end(std::string_view s, size_t i) {
    size_t j = i + 1;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) {
        ++j;
    }
    if (j >= s.size() || s[j] != '$' ||
        (j > i + 1 && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
        return i;
    }
    const std::string_view tag = s.substr(i, j - i + 1);
    const size_t close = s.find(tag, j + 1);
    return close == std::string_view::npos ? s.size() : close + tag.size();
}

size_t comment_end(std::string_view s, size_t i) {
    if (s[i] == '-') {
        const size_t nl = s.find('\n', i);
        return nl == std::string_view::npos ? s.size() : nl + 1;
    }
    int depth = 0;
    for (size_t j = i; j + 1 < s.size(); ++j) {
        if (s[j] == '/' && s[j + 1] == '*') {
            ++depth;
            ++j;
        } else if (s[j] == '*' && s[j + 1] == '/') {
            ++j;
            if (--depth == 0) {
                return j + 1;
            }
        }
    }
    return s.size();
}

// The first word of a statement, after blanks, comments and parentheses.
std::string first_word(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == '(') {
            ++i;
        } else if ((s[i] == '-' || s[i] == '/') && i + 1 < s.size() &&
                   s[i + 1] == (s[i] == '-' ? '-' : '*')) {
            i = comment_end(s, i);
        } else {
            break;
        }
    }
    std::string word;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
    }
    return word;
}

bool reads_rows_or_writes(std::string_view s) {
    const std::string w = first_word(s);
    return w == "select" || w == "insert" || w == "update" || w == "delete" || w == "with" ||
           w == "values";
}

// The text of the literal '...' (doubled quotes undone).
std::string literal_text(std::string_view quoted) {
    std::string out;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        out += quoted[i];
        if (quoted[i] == '\'' && quoted[i + 1] == '\'') {
            ++i;
        }
    }
    return out;
}

// Ingres reads it as a date the server would read otherwise, or refuse; or
// the server reads it as a date where Ingres reads none.
bool date_the_server_misreads(const std::string &text) {
    if (text.find_first_not_of(" \t") == std::string::npos || is_server_date_word(text)) {
        return true;
    }
    dialect::Date d;
    return text.find(' ') != std::string::npos && text.size() <= kLongestDate &&
           dialect::parse_date(text, d);
}

}  // namespace

Numbered number_placeholders(std::string_view s, bool date_literals) {
    Numbered out;
    const int client = date_literals && reads_rows_or_writes(s) ? number_placeholders(s).count : -1;
    out.sql.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        size_t end = i + 1;
        if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
            (c == '/' && i + 1 < s.size() && s[i + 1] == '*')) {
            out.sql.append(s.substr(i, comment_end(s, i) - i));
            i = comment_end(s, i);
            continue;
        }
        if (c == '\'' || c == '"') {
            end = quoted_end(s, i, c);
            // A plain literal: not E'', X'', U&'' or a name's part.
            if (c == '\'' && client >= 0 && (i == 0 || !is_word_char(s[i - 1]))) {
                std::string text = literal_text(s.substr(i, end - i));
                if (end > i + 1 && s[end - 1] == '\'' && date_the_server_misreads(text)) {
                    out.literals.push_back(std::move(text));
                    out.sql += '$';
                    out.sql += std::to_string(client + static_cast<int>(out.literals.size()));
                    out.empty = false;
                    i = end;
                    continue;
                }
            }
        } else if (c == '$' && (i == 0 || !is_word_char(s[i - 1]))) {
            end = std::max(dollar_end(s, i), i + 1);
        } else if (c == '?') {
            out.sql += '$';
            out.sql += std::to_string(++out.count);
            out.empty = false;
            ++i;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') {
            out.empty = false;
        }
        out.sql.append(s.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace esql::pg
