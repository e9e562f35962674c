// Statement splitting at semicolons outside literals and comments.
#include "tools/zoqsql/statement_buffer.h"

#include <cctype>

namespace zoqsql {

namespace {

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::size_t skip_blanks_and_comments(std::string_view s, bool parentheses) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i])) || (parentheses && s[i] == '(')) {
            ++i;
        } else if (s.substr(i, 2) == "--") {
            std::size_t nl = s.find('\n', i);
            i = nl == std::string_view::npos ? s.size() : nl + 1;
        } else if (s.substr(i, 2) == "/*") {
            std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

bool is_blank_sql(std::string_view s) {
    return skip_blanks_and_comments(s) == s.size();
}

void StatementBuffer::add_line(std::string_view line) {
    text_.append(line);
    text_ += '\n';
    drop_if_blank();
}

void StatementBuffer::clear() {
    text_.clear();
    scanned_ = 0;
    quote_ = 0;
    line_comment_ = block_comment_ = false;
}

void StatementBuffer::drop_if_blank() {
    scan();
    if (!block_comment_ && !quote_ && is_blank_sql(text_)) {
        clear();
    }
}

std::optional<std::size_t> StatementBuffer::scan() {
    for (std::size_t i = scanned_; i < text_.size(); ++i) {
        char ch = text_[i];
        char after = i + 1 < text_.size() ? text_[i + 1] : 0;
        if (line_comment_) {
            line_comment_ = ch != '\n';
        } else if (block_comment_) {
            if (ch == '*' && after == '/') {
                block_comment_ = false;
                ++i;
            }
        } else if (quote_) {
            if (ch == quote_) {
                quote_ = 0;
            }
        } else if (ch == '\'' || ch == '"') {
            quote_ = ch;
        } else if (ch == '-' && after == '-') {
            line_comment_ = true;
            ++i;
        } else if (ch == '/' && after == '*') {
            block_comment_ = true;
            ++i;
        } else if (ch == ';') {
            scanned_ = i;
            return i;
        }
    }
    scanned_ = text_.size();
    return std::nullopt;
}

std::optional<std::string> StatementBuffer::next() {
    while (auto end = scan()) {
        std::string stmt = text_.substr(0, *end);
        text_.erase(0, *end + 1);
        scanned_ = 0;
        drop_if_blank();
        if (!is_blank_sql(stmt)) {
            return trim(stmt);
        }
    }
    return std::nullopt;
}

std::optional<std::string> StatementBuffer::rest() {
    std::string left;
    left.swap(text_);
    clear();
    if (is_blank_sql(left)) {
        return std::nullopt;
    }
    return trim(left);
}

Open StatementBuffer::open() const {
    if (block_comment_) {
        return Open::Comment;
    }
    if (quote_ == '\'') {
        return Open::Quote;
    }
    return quote_ == '"' ? Open::DoubleQuote : Open::Nothing;
}

}  // namespace zoqsql
