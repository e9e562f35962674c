// zoqsql: an interactive SQL shell over the zoq client library.
//
// Input (a terminal with line editing, -c texts, -f files or standard input)
// is split into statements at semicolons outside quotes and comments; lines
// that start with a backslash are shell commands. Each statement runs as one
// direct execution; result rows are printed portion by portion as they
// arrive, aligned (column widths sized from the first portion) or as CSV.
//
// Exit status: 0 when everything ran, 1 when a statement or command failed,
// 2 when the connection could not be made or was lost.
#ifndef TOOLS_ZOQSQL_SHELL_H
#define TOOLS_ZOQSQL_SHELL_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/zoq_client.h"

namespace zoqsql {

enum class Format { Aligned, Csv };

struct Settings {
    Format format = Format::Aligned;
    std::string null_text = "NULL";
    bool timing = false;
    bool quiet = false;          // no row counts or notices on stdout
    bool stop_on_error = false;  // end at the first failed statement
};

// Collects input lines and hands out complete statements: text up to a ';'
// that is outside '...' and "..." literals and -- comments.
class StatementBuffer {
  public:
    void add_line(std::string_view line);
    // The next complete statement (without its ';'), if one is complete.
    std::optional<std::string> next();
    // Whatever is left at the end of input, if it holds more than blanks.
    std::optional<std::string> rest();
    bool empty() const;

  private:
    std::string text_;
    std::size_t scanned_ = 0;
    char quote_ = 0;
    bool comment_ = false;
};

// Prints results and diagnostics.
class Printer {
  public:
    Printer(std::FILE *out, std::FILE *err, const Settings &s) : out_(out), err_(err), s_(s) {}
    // Prints every row of rs (fetching further portions) and its footer;
    // false, with the error printed, when a fetch fails.
    bool print_rows(zoq::ResultSet &rs, const std::vector<std::size_t> &pick = {});
    void print_outcome(const zoq::ResultSet &rs);
    void print_error(const zoq::Error &e, std::string_view where = {});
    void print_notice(std::string_view text);
    void print_diagnostics(const zoq::ResultSet &rs);

  private:
    std::FILE *out_, *err_;
    const Settings &s_;
};

// The part of the shell that runs statements and backslash commands.
class Shell {
  public:
    Shell(zoq::Connection &c, Settings &s, Printer &p) : c_(c), s_(s), p_(p) {}
    // Runs one statement or command; where names the input for messages.
    void run_statement(const std::string &sql, std::string_view where);
    // Runs a backslash command line (with its backslash).
    void run_command(std::string_view line, std::string_view where);
    // Runs every statement of a text or stream, as a script.
    void run_text(std::string_view text, std::string_view name);
    void run_stream(std::FILE *in, std::string_view name);
    // Reads statements from a terminal with line editing and history.
    void run_interactive(const std::string &prompt_name);

    bool failed() const { return failed_; }
    bool lost() const { return !c_.connected(); }
    bool quit() const { return quit_ || lost() || (failed_ && s_.stop_on_error); }

  private:
    void fail(const zoq::Error &e, std::string_view where);
    void feed_line(StatementBuffer &b, const std::string &line, std::string_view where);
    void list(zoq::Result<zoq::ResultSet> rs, std::vector<std::string_view> names,
              std::string_view where);
    zoq::Connection &c_;
    Settings &s_;
    Printer &p_;
    bool failed_ = false;
    bool quit_ = false;
};

}  // namespace zoqsql

#endif  // TOOLS_ZOQSQL_SHELL_H
