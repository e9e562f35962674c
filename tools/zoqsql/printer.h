// zoqsql's output: result tables (aligned, expanded or CSV), command tags,
// notices and errors, and the pager for long output on a terminal.
//
// Aligned output sizes its columns over the whole result when it holds up to
// kSizedRows rows; a larger result is sized from its first kSizedRows rows
// and the rest streams as it arrives, a wider value widening only its own
// line.
#ifndef TOOLS_ZOQSQL_PRINTER_H
#define TOOLS_ZOQSQL_PRINTER_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/zoq_client.h"

namespace zoqsql {

enum class Format { Aligned, Csv };
enum class DateStyle { German, Iso };

struct Settings {
    Format format = Format::Aligned;
    bool expanded = false;  // one name/value pair per line
    std::string null_text = "NULL";
    DateStyle date_style = DateStyle::German;
    bool timing = false;
    bool quiet = false;          // no row counts, command tags or notices on stdout
    bool stop_on_error = false;  // end at the first failed statement
    bool pager = true;           // long output on a terminal goes through $PAGER
};

inline constexpr std::size_t kSizedRows = 100000;

// Text of a value for display: dates in the chosen style (the time only
// when it is not midnight), NULL as the null text.
std::string display_text(const zoq::Value &v, const Settings &s);

using Cells = std::vector<zoq::Value>;
// The next portion of rows; empty after the last one.
using NextRows = std::function<zoq::Result<std::vector<Cells>>()>;

class Printer {
  public:
    Printer(std::FILE *out, std::FILE *err, const Settings &s) : out_(out), err_(err), s_(s) {}
    // Results go to out (stdout, or a file of \o); the pager is used only
    // when out is a terminal.
    void set_output(std::FILE *out) { out_ = out; }
    std::FILE *output() const { return out_; }

    // Prints a table with the given column names and every row next hands
    // out, then (unless told not to) its footer; false, with the error printed, when next fails.
    bool print_table(const std::vector<std::string> &names, const NextRows &next,
                     bool footer = true);
    void print_tag(std::string_view tag);
    void print_error(const zoq::Error &e, std::string_view where = {});
    // A message of the shell itself, as it is.
    void print_problem(std::string_view text, std::string_view where = {});
    void print_warning(const zoq::Error &e);
    void print_notice(std::string_view text);
    // Text printed as it is (help, \p, \echo) to the results' output.
    void print_text(std::string_view text);

  private:
    class Sink;
    std::FILE *out_, *err_;
    const Settings &s_;
};

}  // namespace zoqsql

#endif  // TOOLS_ZOQSQL_PRINTER_H
