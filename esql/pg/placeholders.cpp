#include "esql/pg/placeholders.h"

#include <algorithm>
#include <cctype>

namespace esql::pg {
namespace {

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The end of a quoted piece starting at i (quote q, doubled to escape).
size_t quoted_end(std::string_view s, size_t i, char q) {
    for (size_t j = i + 1; j < s.size(); ++j) {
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

}  // namespace

Numbered number_placeholders(std::string_view s) {
    Numbered out;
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
