// Statement splitting, result printing and the shell's commands.
#include "tools/zoqsql/shell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <readline/history.h>
#include <readline/readline.h>
#include <sstream>

#include "tools/zoqsql/info_names.h"

namespace zoqsql {

// ---- Statements ------------------------------------------------------------

namespace {

// True when s holds nothing but blanks and -- comments.
bool is_blank_sql(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            std::size_t nl = s.find('\n', i);
            if (nl == std::string_view::npos) {
                return true;
            }
            i = nl;
        } else if (!std::isspace(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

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

void StatementBuffer::add_line(std::string_view line) {
    text_.append(line);
    text_ += '\n';
}

std::optional<std::string> StatementBuffer::next() {
    for (std::size_t i = scanned_; i < text_.size(); ++i) {
        char ch = text_[i];
        if (comment_) {
            if (ch == '\n') {
                comment_ = false;
            }
        } else if (quote_) {
            if (ch == quote_) {
                quote_ = 0;
            }
        } else if (ch == '\'' || ch == '"') {
            quote_ = ch;
        } else if (ch == '-' && i + 1 < text_.size() && text_[i + 1] == '-') {
            comment_ = true;
        } else if (ch == ';') {
            std::string stmt = text_.substr(0, i);
            text_.erase(0, i + 1);
            scanned_ = 0;
            i = static_cast<std::size_t>(-1);  // rescan what is left from its start
            if (!is_blank_sql(stmt)) {
                return trim(stmt);
            }
        }
    }
    scanned_ = text_.size();
    return std::nullopt;
}

std::optional<std::string> StatementBuffer::rest() {
    std::string left;
    left.swap(text_);
    scanned_ = 0;
    quote_ = 0;
    comment_ = false;
    if (is_blank_sql(left)) {
        return std::nullopt;
    }
    return trim(left);
}

bool StatementBuffer::empty() const {
    return is_blank_sql(text_);
}

// ---- Printing --------------------------------------------------------------

namespace {

// Display width of UTF-8 text: one per character.
std::size_t width_of(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_number(const zoq::Value &v) {
    return std::holds_alternative<std::int32_t>(v) || std::holds_alternative<double>(v);
}

std::string csv_field(const zoq::Value &v) {
    if (zoq::is_null(v)) {
        return "";
    }
    std::string t = zoq::to_text(v);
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

std::string csv_name(std::string_view name) {
    return csv_field(zoq::Value{std::string(name)});
}

void pad(std::string &line, std::string_view text, std::size_t width, bool right) {
    std::size_t w = width_of(text);
    std::string fill(width > w ? width - w : 0, ' ');
    if (right) {
        line += fill;
    }
    line.append(text);
    if (!right) {
        line += fill;
    }
}

}  // namespace

void Printer::print_notice(std::string_view text) {
    if (!s_.quiet) {
        std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
}

void Printer::print_error(const zoq::Error &e, std::string_view where) {
    if (!where.empty()) {
        std::fprintf(err_, "%.*s: ", static_cast<int>(where.size()), where.data());
    }
    std::string m = e.message();
    // The agent's own texts already begin with "ERROR:".
    std::fprintf(err_, "%s%s\n", m.starts_with("ERROR:") ? "" : "ERROR: ", m.c_str());
    std::fflush(err_);
}

void Printer::print_diagnostics(const zoq::ResultSet &rs) {
    for (const auto &d : rs.diagnostics()) {
        if (!d.warning) {
            print_error(d.to_error());
        } else {
            std::fprintf(err_, "WARNING: %s\n", d.to_error().message().c_str());
        }
    }
}

void Printer::print_outcome(const zoq::ResultSet &rs) {
    print_diagnostics(rs);
    if (s_.format == Format::Csv) {
        return;
    }
    std::int32_t n = rs.rowcount();
    print_notice("(" + std::to_string(n) + (n == 1 ? " row" : " rows") + " affected)");
}

bool Printer::print_rows(zoq::ResultSet &rs, const std::vector<std::size_t> &pick_in) {
    std::vector<std::size_t> pick = pick_in;
    if (pick.empty()) {
        for (std::size_t i = 0; i < rs.columns().size(); ++i) {
            pick.push_back(i);
        }
    }
    auto cell = [&](const zoq::Row &r, std::size_t i) -> std::string {
        if (pick[i] >= r.values.size()) {
            return "";
        }
        return zoq::to_text(r.values[pick[i]], s_.null_text);
    };
    std::vector<std::size_t> widths(pick.size());
    std::vector<bool> right(pick.size(), false);
    bool header_done = false;
    long total = 0;
    print_diagnostics(rs);
    std::size_t diags_seen = rs.diagnostics().size();
    for (;;) {
        auto portion = rs.next_portion();
        if (!portion) {
            std::fflush(out_);
            print_error(portion.error());
            return false;
        }
        if (rs.diagnostics().size() > diags_seen) {
            for (std::size_t i = diags_seen; i < rs.diagnostics().size(); ++i) {
                print_error(rs.diagnostics()[i].to_error());
            }
            diags_seen = rs.diagnostics().size();
        }
        if (!header_done) {
            header_done = true;
            if (s_.format == Format::Csv) {
                std::string line;
                for (std::size_t i = 0; i < pick.size(); ++i) {
                    line += (i ? "," : "") + csv_name(rs.columns()[pick[i]].name);
                }
                std::fprintf(out_, "%s\n", line.c_str());
            } else {
                // The first portion sizes the columns; wider values later on
                // simply widen their own line.
                for (std::size_t i = 0; i < pick.size(); ++i) {
                    widths[i] = width_of(rs.columns()[pick[i]].name);
                    for (const auto &r : *portion) {
                        widths[i] = std::max(widths[i], width_of(cell(r, i)));
                        if (pick[i] < r.values.size() && is_number(r.values[pick[i]])) {
                            right[i] = true;
                        }
                    }
                }
                std::string head, rule;
                for (std::size_t i = 0; i < pick.size(); ++i) {
                    head += i ? " | " : " ";
                    pad(head, rs.columns()[pick[i]].name, widths[i], false);
                    rule += (i ? "+" : "") + std::string(widths[i] + 2, '-');
                }
                while (!head.empty() && head.back() == ' ') {
                    head.pop_back();
                }
                std::fprintf(out_, "%s\n%s\n", head.c_str(), rule.c_str());
            }
        }
        if (portion->empty()) {
            break;
        }
        for (const auto &r : *portion) {
            std::string line;
            for (std::size_t i = 0; i < pick.size(); ++i) {
                if (s_.format == Format::Csv) {
                    if (i) {
                        line += ',';
                    }
                    line += pick[i] < r.values.size() ? csv_field(r.values[pick[i]]) : "";
                } else {
                    line += i ? " | " : " ";
                    pad(line, cell(r, i), widths[i], right[i]);
                }
            }
            if (s_.format == Format::Aligned) {
                while (!line.empty() && line.back() == ' ') {
                    line.pop_back();
                }
            }
            std::fprintf(out_, "%s\n", line.c_str());
            ++total;
        }
        std::fflush(out_);
    }
    if (s_.format == Format::Aligned) {
        print_notice("(" + std::to_string(total) + (total == 1 ? " row)" : " rows)"));
    }
    return true;
}

// ---- Shell -----------------------------------------------------------------

void Shell::fail(const zoq::Error &e, std::string_view where) {
    failed_ = true;
    p_.print_error(e, where);
}

void Shell::run_statement(const std::string &sql, std::string_view where) {
    auto start = std::chrono::steady_clock::now();
    auto rs = c_.execute(sql);
    if (!rs) {
        fail(rs.error(), where);
    } else if (rs->has_rows()) {
        if (!p_.print_rows(*rs)) {
            failed_ = true;
        }
    } else {
        p_.print_outcome(*rs);
    }
    if (s_.timing) {
        std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        std::fprintf(stdout, "Time: %.3f ms\n", ms.count());
    }
}

namespace {

std::vector<std::string> words(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> out;
    for (std::string w; out.size() < 16 && in >> w;) {
        out.push_back(w);
    }
    return out;
}

std::optional<bool> on_off(const std::string &w) {
    if (w == "on" || w == "1" || w == "true") {
        return true;
    }
    if (w == "off" || w == "0" || w == "false") {
        return false;
    }
    return std::nullopt;
}

struct IsolationName {
    std::string_view name;
    zoq::Isolation level;
};
constexpr IsolationName kIsolations[] = {
    {"none", zoq::Isolation::None},
    {"read_uncommitted", zoq::Isolation::ReadUncommitted},
    {"read_committed", zoq::Isolation::ReadCommitted},
    {"repeatable_read", zoq::Isolation::RepeatableRead},
    {"serializable", zoq::Isolation::Serializable},
};

constexpr std::string_view kCommandHelp =
    "Commands:\n"
    "  \\q                      quit\n"
    "  \\? or \\help             this list\n"
    "  \\dt [PATTERN]           list tables (and views) matching PATTERN\n"
    "  \\d TABLE                describe the columns of TABLE\n"
    "  \\di TABLE               list the indexes of TABLE\n"
    "  \\dp [PATTERN]           list table privileges\n"
    "  \\df [PATTERN]           list procedures\n"
    "  \\dT [SQLTYPE]           type information (all types, or one ODBC type code)\n"
    "  \\info                   driver information\n"
    "  \\autocommit on|off      switch autocommit\n"
    "  \\readonly on|off        switch read-only mode\n"
    "  \\isolation LEVEL        none, read_uncommitted, read_committed,\n"
    "                          repeatable_read or serializable\n"
    "  \\commit, \\rollback      end the transaction\n"
    "  \\timing [on|off]        show the time each statement takes\n"
    "  \\format aligned|csv     output format\n"
    "Statements end with ';'.\n";

zoq::Error usage_error(std::string text) {
    return zoq::Error{zoq::ErrorKind::Usage, 0, zoq::Source::Client, "", std::move(text)};
}

}  // namespace

void Shell::list(zoq::Result<zoq::ResultSet> rs, std::vector<std::string_view> names,
                 std::string_view where) {
    if (!rs) {
        return fail(rs.error(), where);
    }
    std::vector<std::size_t> pick;
    for (auto n : names) {
        for (std::size_t i = 0; i < rs->columns().size(); ++i) {
            if (rs->columns()[i].name == n) {
                pick.push_back(i);
            }
        }
    }
    if (!p_.print_rows(*rs, pick)) {
        failed_ = true;
    }
}

void Shell::run_command(std::string_view line, std::string_view where) {
    auto w = words(line);
    if (w.empty()) {
        return;
    }
    const std::string &cmd = w[0];
    std::string arg = w.size() > 1 ? w[1] : "";
    auto setting = [&](auto call) {
        auto v = on_off(arg);
        if (!v) {
            return fail(usage_error(cmd + " needs on or off"), where);
        }
        if (auto s = call(*v); !s) {
            return fail(s.error(), where);
        }
        p_.print_notice(cmd.substr(1) + " is " + (*v ? "on" : "off"));
    };
    if (cmd == "\\q" || cmd == "\\quit") {
        quit_ = true;
    } else if (cmd == "\\?" || cmd == "\\help") {
        std::fputs(kCommandHelp.data(), stdout);
    } else if (cmd == "\\dt") {
        list(c_.tables("", "", arg.empty() ? "%" : arg, ""),
             {"TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE"}, where);
    } else if (cmd == "\\d") {
        if (arg.empty()) {
            return fail(usage_error("\\d needs a table name"), where);
        }
        list(c_.columns("", arg, "%"),
             {"COLUMN_NAME", "TYPE_NAME", "COLUMN_SIZE", "DECIMAL_DIGITS", "IS_NULLABLE"}, where);
    } else if (cmd == "\\di") {
        if (arg.empty()) {
            return fail(usage_error("\\di needs a table name"), where);
        }
        list(c_.statistics("", arg, false, false),
             {"INDEX_NAME", "NON_UNIQUE", "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC"}, where);
    } else if (cmd == "\\dp") {
        list(c_.table_privileges("", arg.empty() ? "%" : arg),
             {"TABLE_SCHEM", "TABLE_NAME", "GRANTEE", "PRIVILEGE"}, where);
    } else if (cmd == "\\df") {
        list(c_.procedures("", arg.empty() ? "%" : arg), {"PROCEDURE_SCHEM", "PROCEDURE_NAME"},
             where);
    } else if (cmd == "\\dT") {
        int type = arg.empty() ? 0 : std::atoi(arg.c_str());
        list(c_.type_info(static_cast<std::int16_t>(type)), {}, where);
    } else if (cmd == "\\info") {
        for (const auto &item : c_.driver_info().items) {
            std::string v = std::visit(
                [](const auto &x) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) {
                        return "\"" + x + "\"";
                    } else {
                        return std::to_string(x);
                    }
                },
                item.value);
            std::string_view name = info_name(item.id);
            std::fprintf(stdout, "%5d  %-32.*s %s\n", item.id, static_cast<int>(name.size()),
                         name.data(), v.c_str());
        }
    } else if (cmd == "\\autocommit") {
        setting([&](bool on) { return c_.set_autocommit(on); });
    } else if (cmd == "\\readonly") {
        setting([&](bool on) { return c_.set_read_only(on); });
    } else if (cmd == "\\isolation") {
        auto it = std::find_if(std::begin(kIsolations), std::end(kIsolations),
                               [&](const IsolationName &n) { return n.name == arg; });
        if (it == std::end(kIsolations)) {
            return fail(usage_error("\\isolation needs none, read_uncommitted, read_committed, "
                                    "repeatable_read or serializable"),
                        where);
        }
        if (auto s = c_.set_isolation(it->level); !s) {
            return fail(s.error(), where);
        }
        p_.print_notice("isolation is " + arg);
    } else if (cmd == "\\commit") {
        if (auto s = c_.commit(); !s) {
            fail(s.error(), where);
        }
    } else if (cmd == "\\rollback") {
        if (auto s = c_.rollback(); !s) {
            fail(s.error(), where);
        }
    } else if (cmd == "\\timing") {
        auto v = arg.empty() ? std::optional<bool>(!s_.timing) : on_off(arg);
        if (!v) {
            return fail(usage_error("\\timing needs on or off"), where);
        }
        s_.timing = *v;
        p_.print_notice(std::string("timing is ") + (*v ? "on" : "off"));
    } else if (cmd == "\\format") {
        if (arg == "aligned") {
            s_.format = Format::Aligned;
        } else if (arg == "csv") {
            s_.format = Format::Csv;
        } else {
            return fail(usage_error("\\format needs aligned or csv"), where);
        }
    } else {
        fail(usage_error("unknown command " + cmd + " (\\? lists the commands)"), where);
    }
}

void Shell::feed_line(StatementBuffer &b, const std::string &line, std::string_view where) {
    std::size_t first = line.find_first_not_of(" \t");
    if (b.empty() && first != std::string::npos && line[first] == '\\') {
        run_command(std::string_view(line).substr(first), where);
        return;
    }
    b.add_line(line);
    while (!quit()) {
        if (auto stmt = b.next()) {
            run_statement(*stmt, where);
        } else {
            break;
        }
    }
}

void Shell::run_text(std::string_view text, std::string_view name) {
    StatementBuffer b;
    std::istringstream in{std::string(text)};
    std::string line;
    while (!quit() && std::getline(in, line)) {
        feed_line(b, line, name);
    }
    if (!quit()) {
        if (auto stmt = b.rest()) {
            run_statement(*stmt, name);
        }
    }
}

void Shell::run_stream(std::FILE *in, std::string_view name) {
    StatementBuffer b;
    std::string line;
    for (long n = 1; !quit(); ++n) {
        line.clear();
        int ch;
        while ((ch = std::fgetc(in)) != EOF && ch != '\n') {
            line += static_cast<char>(ch);
        }
        if (ch == EOF && line.empty()) {
            break;
        }
        feed_line(b, line, std::string(name) + ":" + std::to_string(n));
        if (ch == EOF) {
            break;
        }
    }
    if (!quit()) {
        if (auto stmt = b.rest()) {
            run_statement(*stmt, name);
        }
    }
}

void Shell::run_interactive(const std::string &prompt_name) {
    std::string history;
    if (const char *home = std::getenv("HOME"); home && *home) {
        history = std::string(home) + "/.zoqsql_history";
        read_history(history.c_str());
    }
    StatementBuffer b;
    while (!quit()) {
        std::string prompt = prompt_name + (b.empty() ? "=> " : "-> ");
        std::unique_ptr<char, decltype(&std::free)> line(readline(prompt.c_str()), std::free);
        if (!line) {
            std::fputc('\n', stdout);
            break;
        }
        if (*line) {
            add_history(line.get());
        }
        feed_line(b, line.get(), {});
    }
    if (!history.empty()) {
        write_history(history.c_str());
    }
}

}  // namespace zoqsql
