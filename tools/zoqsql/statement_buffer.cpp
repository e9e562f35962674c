// Statement splitting at semicolons outside literals and comments.
#include "tools/zoqsql/statement_buffer.h"

#include <cctype>

namespace zoqsql {

namespace {

std::string trim(std::string_view s) {
    // The casts to unsigned char matter because std::isspace is undefined for a negative char.
    // Text of whitespace alone gives an empty string.
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool same_word(std::string_view a, std::string_view b) {
    // The size check turns the prefix test into equality, so "ending" does not match "end".
    return a.size() == b.size() && starts_with_nocase(a, b);
}

// Takes the word at the start of s (after blanks and comments) off s.
std::string_view take_word(std::string_view &s) {
    // When no word character follows, the result is empty and s stays at that character, so every
    // keyword comparison fails.
    s.remove_prefix(skip_blanks_and_comments(s));
    std::size_t n = 0;
    while (n < s.size() && is_word_char(s[n])) {
        ++n;
    }
    std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

// A CREATE TRIGGER statement holds statements of its own, each ending in a
// ';', between BEGIN and END: a ';' ends it only right after END, as
// sqlite3_complete() decides. `before` is the text before a ';'.
bool inside_trigger_body(std::string_view before) {
    if (!same_word(take_word(before), "create")) {
        return false;
    }
    std::string_view word = take_word(before);
    if (same_word(word, "temp") || same_word(word, "temporary")) {
        word = take_word(before);
    }
    if (!same_word(word, "trigger")) {
        return false;
    }
    // The last word is found backwards from the ';'. In "CREATE TRIGGER t ... BEGIN DELETE FROM a;
    // END;" the first ';' follows "a", so the body goes on; the second follows "END" and closes
    // the statement.
    std::size_t end = before.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(before[end - 1]))) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && is_word_char(before[start - 1])) {
        --start;
    }
    return !same_word(before.substr(start, end - start), "end");
}

}  // namespace

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (prefix.size() > s.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// An unclosed block comment counts as skipped up to the end, so callers that care must check the
// lexer state too.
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
    // The added newline ends a -- comment and keeps two-character tokens from joining across
    // lines.
    text_.append(line);
    text_ += '\n';
    drop_if_blank();
}

void StatementBuffer::clear() {
    text_.clear();
    scanned_ = 0;
    lexer_ = {};
}

void StatementBuffer::drop_if_blank() {
    scan();
    // is_blank_sql accepts an unclosed block comment, so without the lexer check its opening would
    // be dropped while the comment still runs.
    if (!lexer_.block_comment && !lexer_.quote && is_blank_sql(text_)) {
        clear();
    }
}

bool StatementBuffer::Lexer::is_code(std::string_view s, std::size_t &i) {
    char ch = s[i];
    char after = i + 1 < s.size() ? s[i + 1] : 0;
    if (line_comment) {
        line_comment = ch != '\n';
    } else if (block_comment) {
        if (ch == '*' && after == '/') {
            block_comment = false;
            ++i;
        }
    } else if (quote) {
        // A doubled quote needs no special case: 'it''s' closes at the second quote and reopens at
        // the third, with no code in between.
        if (ch == quote) {
            quote = 0;
        }
    } else if (ch == '\'' || ch == '"') {
        quote = ch;
    } else if (ch == '-' && after == '-') {
        line_comment = true;
        ++i;
    } else if (ch == '/' && after == '*') {
        block_comment = true;
        ++i;
    } else {
        return true;
    }
    return false;
}

std::optional<std::size_t> StatementBuffer::scan() {
    for (std::size_t i = scanned_; i < text_.size(); ++i) {
        if (lexer_.is_code(text_, i) && text_[i] == ';' &&
            !inside_trigger_body(std::string_view(text_).substr(0, i))) {
            // The offset stays on the ';', so a repeated scan, such as the one after
            // drop_if_blank, finds the same end until next() erases it.
            scanned_ = i;
            return i;
        }
    }
    scanned_ = text_.size();
    return std::nullopt;
}

std::size_t StatementBuffer::command_start(std::string_view line) const {
    // Working on a copy leaves the buffer's state alone. The start state is right only once the
    // buffered text is fully scanned, as when next() has returned nullopt.
    Lexer lexer = lexer_;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (lexer.is_code(line, i) && line[i] == '\\') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::optional<std::string> StatementBuffer::next() {
    while (auto end = scan()) {
        std::string stmt = text_.substr(0, *end);
        text_.erase(0, *end + 1);
        // Offsets shift with the erase, but lexer_ can stay: a statement ends in code, outside
        // literals and comments.
        scanned_ = 0;
        drop_if_blank();
        // Empty statements are passed over: ";;SELECT 1;" yields just "SELECT 1".
        if (!is_blank_sql(stmt)) {
            return trim(stmt);
        }
    }
    return std::nullopt;
}

std::optional<std::string> StatementBuffer::rest() {
    std::string left;
    // The text is moved out first because clear() empties text_ and also resets any open literal
    // or comment.
    left.swap(text_);
    clear();
    if (is_blank_sql(left)) {
        return std::nullopt;
    }
    return trim(left);
}

Open StatementBuffer::open() const {
    if (lexer_.block_comment) {
        return Open::Comment;
    }
    if (lexer_.quote == '\'') {
        return Open::Quote;
    }
    return lexer_.quote == '"' ? Open::DoubleQuote : Open::Nothing;
}

}  // namespace zoqsql
