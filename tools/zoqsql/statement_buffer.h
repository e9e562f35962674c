// zoqsql's input buffer: collects lines and hands out complete statements.
//
// A statement ends at a ';' outside '...' and "..." literals, -- comments and
// /* ... */ comments; in CREATE TRIGGER only a ';' right after END ends it,
// so the statements of its body stay in it. Text that holds nothing but blanks and comments is
// dropped as soon as it is complete, so a comment line before a statement
// never stays in the buffer (nor goes to the server with it).
#ifndef TOOLS_ZOQSQL_STATEMENT_BUFFER_H
#define TOOLS_ZOQSQL_STATEMENT_BUFFER_H

#include <optional>
#include <string>
#include <string_view>

namespace zoqsql {

// Where the end of the buffered text stands, for the prompt.
enum class Open { Nothing, Quote, DoubleQuote, Comment };

class StatementBuffer {
  public:
    void add_line(std::string_view line);
    // The next complete statement (without its ';'), if one is complete.
    std::optional<std::string> next();
    // Whatever is left at the end of input, if it holds more than blanks.
    std::optional<std::string> rest();
    bool empty() const { return text_.empty(); }
    void clear();
    // The buffered text, as \p shows it.
    const std::string &text() const { return text_; }
    // What is open at the end of the text scanned so far.
    Open open() const;
    // Where a backslash command starts in `line`, the next line of input:
    // at its first backslash outside literals and comments (npos if none).
    std::size_t command_start(std::string_view line) const;

  private:
    // Where the text stands: inside a literal or a comment, or in code.
    struct Lexer {
        char quote = 0;
        bool line_comment = false;
        bool block_comment = false;
        // Moves over s[i] (and i over the rest of a two-character token);
        // true when s[i] is code outside literals and comments.
        bool is_code(std::string_view s, std::size_t &i);
    };

    // Scans from scanned_ on; the offset of the first statement end, if any.
    std::optional<std::size_t> scan();
    void drop_if_blank();
    std::string text_;
    std::size_t scanned_ = 0;
    Lexer lexer_;
};

// True when s begins with prefix, in any case.
bool starts_with_nocase(std::string_view s, std::string_view prefix);

// True when s holds nothing but blanks and comments.
bool is_blank_sql(std::string_view s);

// The offset of the first character of s that is not a blank, a comment or
// an opening parenthesis (s.size() when there is none).
std::size_t skip_blanks_and_comments(std::string_view s, bool parentheses = false);

}  // namespace zoqsql

#endif  // TOOLS_ZOQSQL_STATEMENT_BUFFER_H
