// Result tables, tags, diagnostics and the pager.
#include "tools/zoqsql/printer.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zoqsql {

namespace {

// Display width of UTF-8 text: one per character.
std::size_t width_of(std::string_view s) {
    // A byte of the form 10xxxxxx continues a character and any other byte starts one, so the two
    // bytes C3 A4 of "ä" count as 1.
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One sized value that passes this test is enough for print_table to align the whole column to the
// right.
bool is_number(const zoq::Value &v) {
    return std::holds_alternative<std::int32_t>(v) || std::holds_alternative<double>(v);
}

// Quotes a field only where its content calls for it, doubling inner quotes: a"b becomes "a""b".
// Empty text is quoted too, which keeps it apart from NULL, written by print_row as nothing at
// all.
std::string csv_quoted(const std::string &t) {
    // The empty() test has to come first, as front() and back() need at least one character.
    bool quote = t.empty() || t.find_first_of(",\"\r\n") != std::string::npos ||
                 std::isspace(static_cast<unsigned char>(t.front())) ||
                 std::isspace(static_cast<unsigned char>(t.back()));
    if (!quote) {
        return t;
    }
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

// Text wider than width is not cut: it gets no fill and just makes its own line longer.
void pad(std::string &line, std::string_view text, std::size_t width, bool right) {
    std::size_t w = width_of(text);
    // The sizes are unsigned, so without the comparison a width of 3 and a text of 5 would wrap to
    // a huge fill.
    std::string fill(width > w ? width - w : 0, ' ');
    if (right) {
        line += fill;
    }
    line.append(text);
    if (!right) {
        line += fill;
    }
}

void trim_right(std::string &line) {
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
}

// The lines of a value (one, for a value without a newline).
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    // What follows the last newline is pushed even when empty, so the result has at least one
    // line: "" gives one empty line, "a\n" gives "a" and "".
    out.push_back(text.substr(start));
    return out;
}

std::size_t widest_line(const std::string &text) {
    std::size_t w = 0;
    for (const auto &l : lines_of(text)) {
        w = std::max(w, width_of(l));
    }
    return w;
}

std::string rows_footer(std::size_t n) {
    return "(" + std::to_string(n) + (n == 1 ? " row)" : " rows)");
}

}  // namespace

std::string display_text(const zoq::Value &v, const Settings &s) {
    const auto *t = std::get_if<zoq::DateTime>(&v);
    if (!t) {
        return zoq::to_text(v, s.null_text);
    }
    char buf[96];
    if (s.date_style == DateStyle::German) {
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t->day, t->month, t->year);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t->year, t->month, t->day);
    }
    std::string out = buf;
    // 5 March 2024 at midnight prints as 05.03.2024 in the German style, at half past two in the
    // afternoon as 05.03.2024 14:30:00.
    if (t->hour || t->minute || t->second) {
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", t->hour, t->minute, t->second);
        out += buf;
    }
    return out;
}

// Where the lines of one table go. Lines are held until release(): then,
// when the output is a terminal and the held lines do not fit on its
// screen, they and everything after them go through the pager.
class Printer::Sink {
  public:
    Sink(std::FILE *out, bool may_page) : out_(out), may_page_(may_page) {}
    // The destructor closes the pager and restores the SIGINT handler; a copy would do both a
    // second time.
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    // Covers an exit by exception. After an explicit finish() it merely flushes again, since
    // released_ is set and pager_ is null.
    ~Sink() { finish(); }

    void line(std::string_view text) {
        if (released_) {
            std::fprintf(target(), "%.*s\n", static_cast<int>(text.size()), text.data());
            return;
        }
        held_.append(text);
        held_ += '\n';
        ++lines_;
        widest_ = std::max(widest_, width_of(text));
    }

    // Decides about the pager once, from the lines held so far; lines added later go wherever this
    // sent the first ones.
    void release() {
        if (released_) {
            return;
        }
        released_ = true;
        if (may_page_ && !fits_screen()) {
            open_pager();
        }
        std::fwrite(held_.data(), 1, held_.size(), target());
        held_.clear();
    }

    // The order matters: held lines must reach the pager before pclose, which waits for it to end,
    // and SIGINT gets its old handler back only after that.
    void finish() {
        release();
        std::fflush(target());
        if (pager_) {
            ::pclose(pager_);
            pager_ = nullptr;
            ::sigaction(SIGINT, &saved_sigint_, nullptr);
        }
    }

    // True once the pager has ended (its reader quit): nothing more to show.
    bool closed() const { return pager_ && std::ferror(pager_); }

  private:
    std::FILE *target() const { return pager_ ? pager_ : out_; }

    // An unknown screen size counts as fitting, which means no pager. The strict comparison keeps
    // one screen row free: 23 lines fit on 24 rows, 24 do not.
    bool fits_screen() const {
        winsize ws{};
        if (::ioctl(::fileno(out_), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) {
            return true;
        }
        return lines_ < ws.ws_row && (ws.ws_col == 0 || widest_ <= ws.ws_col);
    }

    // An unset PAGER means "less -S"; one set to the empty string turns paging off. If popen
    // fails, pager_ stays null and target() remains out_.
    void open_pager() {
        const char *pager = std::getenv("PAGER");
        if (!pager) {
            pager = "less -S";
        }
        if (*pager) {
            // Output still buffered for the terminal has to appear before the pager takes over the
            // screen.
            std::fflush(out_);
            pager_ = ::popen(pager, "w");
        }
        if (pager_) {
            // Ctrl-C is the pager's while it shows the rows.
            struct sigaction ignore {};
            // Ignored only after popen, because a child process inherits ignored signals and the
            // pager would then not see Ctrl-C either.
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGINT, &ignore, &saved_sigint_);
        }
    }

    std::FILE *out_;
    bool may_page_;
    bool released_ = false;
    std::string held_;
    // Measures of the held lines alone, for fits_screen(); width is in characters.
    std::size_t lines_ = 0, widest_ = 0;
    std::FILE *pager_ = nullptr;
    struct sigaction saved_sigint_ {};
};

// Works in two phases: rows are first collected to size the columns, then printed, and whatever is
// left is fetched and printed portion by portion.
bool Printer::print_table(const std::vector<std::string> &names, const NextRows &next,
                          bool footer) {
    // CSV takes precedence, so the expanded setting has no effect on it.
    const bool csv = s_.format == Format::Csv;
    const bool expanded = !csv && s_.expanded;
    Sink sink(out_, s_.pager && ::isatty(::fileno(out_)));
    auto text = [&](const zoq::Value &v) { return display_text(v, s_); };

    // The first kSizedRows rows (or all) size the columns.
    std::vector<Cells> sized;
    bool ended = false;
    std::optional<zoq::Error> failure;
    auto fetch = [&]() -> std::vector<Cells> {
        auto portion = next();
        if (!portion) {
            failure = portion.error();
            ended = true;
            return {};
        }
        // Has to be read before the move below empties the portion.
        ended = portion->empty();
        return std::move(*portion);
    };
    // Portions are taken whole, so sized can pass the limit: 99,990 rows plus a portion of 500
    // gives 100,490.
    while (!ended && sized.size() < kSizedRows) {
        for (auto &r : fetch()) {
            sized.push_back(std::move(r));
        }
    }
    std::vector<std::size_t> widths(names.size());
    std::vector<bool> right(names.size(), false);
    std::size_t name_width = 0, value_width = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        widths[i] = width_of(names[i]);
        name_width = std::max(name_width, widths[i]);
    }
    for (const auto &r : sized) {
        for (std::size_t i = 0; i < names.size() && i < r.size(); ++i) {
            std::size_t w = widest_line(text(r[i]));
            widths[i] = std::max(widths[i], w);
            value_width = std::max(value_width, w);
            right[i] = right[i] || is_number(r[i]);
        }
    }

    std::size_t total = 0;
    // Prints one row in the current format. total runs on through both phases, so it numbers the
    // expanded records and feeds the footer.
    auto print_row = [&](const Cells &r) {
        ++total;
        std::string line;
        if (expanded) {
            std::string head = "-[ RECORD " + std::to_string(total) + " ]";
            // The 3 is the " | " between name and value. With names 4 wide and values 10 wide the
            // heading is 17 long, so "-[ RECORD 1 ]" (13) gets 4 more dashes.
            std::size_t want = name_width + 3 + value_width;
            head.append(want > head.size() ? want - head.size() : 0, '-');
            sink.line(head);
            for (std::size_t i = 0; i < names.size(); ++i) {
                auto parts = lines_of(i < r.size() ? text(r[i]) : "");
                for (std::size_t k = 0; k < parts.size(); ++k) {
                    line.clear();
                    pad(line, k == 0 ? names[i] : "", name_width, false);
                    line += " | ";
                    line += parts[k];
                    line += k + 1 < parts.size() ? "+" : "";
                    trim_right(line);
                    sink.line(line);
                }
            }
            return;
        }
        if (csv) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                std::string cell = i < r.size() ? text(r[i]) : "";
                line +=
                    (i ? "," : "") + (i < r.size() && zoq::is_null(r[i]) ? "" : csv_quoted(cell));
            }
            sink.line(line);
            return;
        }
        // A value of several lines takes several output lines, each but its
        // last marked with a '+' after it, as psql does.
        std::vector<std::vector<std::string>> parts(names.size());
        std::size_t height = 1;
        for (std::size_t i = 0; i < names.size(); ++i) {
            parts[i] = lines_of(i < r.size() ? text(r[i]) : "");
            height = std::max(height, parts[i].size());
        }
        for (std::size_t k = 0; k < height; ++k) {
            line.clear();
            for (std::size_t i = 0; i < names.size(); ++i) {
                line += i ? "| " : " ";
                // A cell with fewer lines than its row is padded with blanks, which keeps the
                // columns after it in place.
                pad(line, k < parts[i].size() ? parts[i][k] : "", widths[i], right[i]);
                line += k + 1 < parts[i].size() ? '+' : ' ';
            }
            trim_right(line);
            sink.line(line);
        }
    };

    if (csv) {
        std::string head;
        for (std::size_t i = 0; i < names.size(); ++i) {
            head += (i ? "," : "") + csv_quoted(names[i]);
        }
        sink.line(head);
    } else if (!expanded) {
        std::string head, rule;
        for (std::size_t i = 0; i < names.size(); ++i) {
            head += i ? " | " : " ";
            pad(head, names[i], widths[i], false);
            // The 2 stands for the blank on either side of a cell: widths 2 and 4 give
            // "----+------".
            rule += (i ? "+" : "") + std::string(widths[i] + 2, '-');
        }
        trim_right(head);
        sink.line(head);
        sink.line(rule);
    }
    for (const auto &r : sized) {
        print_row(r);
    }
    sized.clear();
    // Must come before the streaming loop, or the whole rest of a large result would pile up in
    // memory.
    sink.release();
    while (!ended && !sink.closed()) {
        for (const auto &r : fetch()) {
            print_row(r);
        }
    }
    // Expanded records carry their own numbers, so there the footer appears just for an empty
    // result.
    if (footer && !csv && !s_.quiet && (!expanded || total == 0)) {
        sink.line(rows_footer(total));
    }
    // The pager has to be closed before an error is printed, or the message would land on the
    // screen the pager is using.
    sink.finish();
    if (failure) {
        print_error(*failure);
        return false;
    }
    return true;
}

// CSV output gets no tags, so that it holds nothing but data.
void Printer::print_tag(std::string_view tag) {
    if (s_.format != Format::Csv) {
        print_notice(tag);
    }
}

void Printer::print_notice(std::string_view text) {
    if (!s_.quiet) {
        std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
}

void Printer::print_text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
}

void Printer::print_error(const zoq::Error &e, std::string_view where) {
    std::string m = e.message();
    // The agent's own texts already begin with "ERROR:".
    print_problem(m.starts_with("ERROR:") ? m : "ERROR: " + m, where);
}

void Printer::print_problem(std::string_view text, std::string_view where) {
    // Sends pending results out first, so that on a shared terminal the message follows the rows
    // it belongs to.
    std::fflush(out_);
    if (!where.empty()) {
        std::fprintf(err_, "%.*s: ", static_cast<int>(where.size()), where.data());
    }
    std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(err_);
}

void Printer::print_warning(const zoq::Error &e) {
    std::fflush(out_);
    std::fprintf(err_, "WARNING: %s\n", e.message().c_str());
    std::fflush(err_);
}

}  // namespace zoqsql
