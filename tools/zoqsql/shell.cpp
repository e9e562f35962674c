// Statements, command tags and the shell's backslash commands.
#include "tools/zoqsql/shell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/zoqsql/info_names.h"
#include "tools/zoqsql/interrupt.h"

namespace zoqsql {

// ---- Command tags ----------------------------------------------------------

namespace {

// The cast to unsigned char is required: std::toupper is undefined for the negative values a plain
// char can have.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The words of sql outside literals, comments and parentheses, upper-cased,
// at most max of them.
std::vector<std::string> top_level_words(std::string_view sql, std::size_t max) {
    std::vector<std::string> words;
    int depth = 0;
    std::size_t i = skip_blanks_and_comments(sql, true);
    while (i < sql.size() && words.size() < max) {
        char c = sql[i];
        // Jumps behind the closing quote. A doubled quote needs no special case: 'it''s' is
        // skipped as two literals standing side by side. An unclosed literal ends the scan.
        if (c == '\'' || c == '"') {
            std::size_t end = sql.find(c, i + 1);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '(') {
            ++depth, ++i;
        } else if (c == ')') {
            // An unmatched ')' leaves the depth at 0; a negative depth would hide the words that
            // follow.
            depth = std::max(0, depth - 1), ++i;
        } else if (is_word_char(c)) {
            std::size_t b = i;
            while (i < sql.size() && is_word_char(sql[i])) {
                ++i;
            }
            // Words in parentheses are passed over but not kept: "WITH t AS (SELECT 1) DELETE FROM
            // x" gives WITH, T, AS, DELETE, FROM, X.
            if (depth == 0) {
                words.push_back(upper(sql.substr(b, i - b)));
            }
        } else {
            // After blanks and comments, a character that no branch above handles, such as a
            // comma, a semicolon or an operator, is stepped over singly; without that step the
            // loop would stand still.
            i += skip_blanks_and_comments(sql.substr(i));
            if (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])) &&
                sql[i] != '(' && sql[i] != ')' && sql[i] != '\'' && sql[i] != '"' &&
                !is_word_char(sql[i])) {
                ++i;
            }
        }
    }
    return words;
}

// Verbs whose tag shows the row count. command_tag also uses this to find the main verb behind a
// WITH.
bool counts_rows(std::string_view verb) {
    return verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "SELECT";
}

}  // namespace

// Builds the tag from the statement's text: an INSERT of 3 rows gives "INSERT 3", "create unique
// index i ..." gives "CREATE INDEX", and "commit" gives "COMMIT". Text without a word gives an
// empty tag.
std::string command_tag(std::string_view sql, std::int32_t rowcount) {
    auto words = top_level_words(sql, 64);
    if (words.empty()) {
        return "";
    }
    std::string verb = words[0];
    if (verb == "WITH") {
        // The statement the common table expressions belong to.
        auto it = std::find_if(words.begin() + 1, words.end(), counts_rows);
        // The words in the parenthesized expressions are already gone, so the first counting verb
        // is that of the main statement. If none is among the 64 words, the tag stays "WITH".
        verb = it == words.end() ? verb : *it;
    }
    if (counts_rows(verb)) {
        return verb + " " + std::to_string(rowcount);
    }
    if (verb == "CREATE" || verb == "DROP" || verb == "ALTER") {
        // UNIQUE only qualifies the object, so the word after it is the one to show.
        auto it = std::find_if(words.begin() + 1, words.end(),
                               [](const std::string &w) { return w != "UNIQUE"; });
        return it == words.end() ? verb : verb + " " + *it;
    }
    return verb;
}

// ---- Shell -----------------------------------------------------------------

namespace {

// Wraps a message of the shell in the client library's error type, so that it goes through the
// same fail() and gets the same "ERROR:" prefix as a database error.
zoq::Error usage_error(std::string text) {
    return zoq::Error{zoq::ErrorKind::Usage, 0, zoq::Source::Client, "", std::move(text)};
}

// Words of a command line; a "double-quoted" word keeps its quotes.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::string w;
        bool quoted = false;
        for (; i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i])));
             ++i) {
            // A quote switches the state wherever it stands, and blanks inside quotes belong to
            // the word: "My Table" x gives two words. An unclosed quote takes the rest of the
            // line.
            quoted = line[i] == '"' ? !quoted : quoted;
            w += line[i];
        }
        out.push_back(std::move(w));
    }
    return out;
}

// A name as a command argument: "Quoted" as written, otherwise folded to
// lower case as the database folds unquoted names; with pattern set, * and ?
// of an unquoted name become the catalog's % and _.
std::string object_name(std::string_view word, bool pattern) {
    // The size test keeps a single quote character from being taken as both the opening and the
    // closing one.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < word.size(); ++i) {
            // A doubled quote stands for one: for "a""b" the first inner quote moves i on to the
            // second, which is appended, and the result is a"b.
            if (word[i] != '"' || (i + 2 < word.size() && word[++i] == '"')) {
                out += word[i];
            }
        }
        return out;
    }
    std::string out = lower(word);
    // Reached only by unquoted names; in a quoted one * and ? stay ordinary characters.
    if (pattern) {
        std::replace(out.begin(), out.end(), '*', '%');
        std::replace(out.begin(), out.end(), '?', '_');
    }
    return out;
}

// Takes these exact lower-case spellings. Anything else, empty text included, gives nullopt, and
// the callers turn that into a usage error.
std::optional<bool> on_off(std::string_view w) {
    if (w == "on" || w == "1" || w == "true") {
        return true;
    }
    if (w == "off" || w == "0" || w == "false") {
        return false;
    }
    return std::nullopt;
}

std::string trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return "";
    }
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

struct IsolationName {
    std::string_view name;
    zoq::Isolation level;
};
// The spellings \isolation accepts, compared exactly and in lower case; restore_settings later
// uses the level, not the name.
constexpr IsolationName kIsolations[] = {
    {"none", zoq::Isolation::None},
    {"read_uncommitted", zoq::Isolation::ReadUncommitted},
    {"read_committed", zoq::Isolation::ReadCommitted},
    {"repeatable_read", zoq::Isolation::RepeatableRead},
    {"serializable", zoq::Isolation::Serializable},
};

// Stops files that include themselves or each other: with 16 files open, the 17th \i is refused.
constexpr int kMaxIncludeDepth = 16;
// The number of \i files being run at the moment. halted() also reads it, to tell whether a
// cancelled statement should stop the input.
int include_depth = 0;

}  // namespace

// One parsed command line. name and where are views of the caller's text, so an Args must not
// outlive the run_command call that made it.
struct Shell::Args {
    std::string_view name;
    std::string rest;  // the text after the command's name, trimmed
    std::vector<std::string> words;
    std::string_view where;
    // Returns a reference to a static empty string past the last word, so callers can ask for an
    // argument without checking the count.
    const std::string &arg(std::size_t i) const {
        static const std::string none;
        return i < words.size() ? words[i] : none;
    }
};

struct Shell::Command {
    std::string_view name;
    // Empty when the command has one name only; both run_command and cmd_help test for that.
    std::string_view alias;
    std::string_view args;
    std::string_view help;
    void (Shell::*run)(const Args &);
};

// The one place where a command is registered: run_command looks names up here and cmd_help prints
// the entries in this order.
const Shell::Command Shell::kCommands[] = {
    {"\\q", "\\quit", "", "quit", &Shell::cmd_quit},
    {"\\?", "\\help", "", "this list", &Shell::cmd_help},
    {"\\r", "\\reset", "", "reset (clear) the statement buffer", &Shell::cmd_reset},
    {"\\p", "\\print", "", "show the statement buffer", &Shell::cmd_print},
    {"\\i", "\\include", "FILE", "run the statements of FILE", &Shell::cmd_include},
    {"\\o", "\\out", "[FILE]", "send results to FILE, or back to the screen", &Shell::cmd_output},
    {"\\x", "", "[on|off]", "expanded display: one column name and value per line",
     &Shell::cmd_expanded},
    {"\\echo", "", "TEXT", "print TEXT", &Shell::cmd_echo},
    {"\\conninfo", "", "", "show host, port, requestor, database and user", &Shell::cmd_conninfo},
    {"\\d", "", "[NAME]", "describe table or view NAME (without NAME: \\dt)", &Shell::cmd_describe},
    {"\\dt", "", "[PATTERN]", "list tables and views", &Shell::cmd_tables},
    {"\\di", "", "[TABLE]", "list indexes (of TABLE)", &Shell::cmd_indexes},
    {"\\dp", "", "[PATTERN]", "list table privileges", &Shell::cmd_privileges},
    {"\\df", "", "[PATTERN]", "list procedures", &Shell::cmd_procedures},
    {"\\dT", "", "[SQLTYPE]", "type information (all types, or one ODBC type code)",
     &Shell::cmd_types},
    {"\\info", "", "", "driver information", &Shell::cmd_info},
    {"\\autocommit", "", "on|off", "switch autocommit", &Shell::cmd_autocommit},
    {"\\readonly", "", "on|off", "switch read-only mode", &Shell::cmd_readonly},
    {"\\isolation", "", "LEVEL",
     "none, read_uncommitted, read_committed, repeatable_read or serializable",
     &Shell::cmd_isolation},
    {"\\commit", "", "", "commit the transaction", &Shell::cmd_commit},
    {"\\rollback", "", "", "roll the transaction back", &Shell::cmd_rollback},
    {"\\timing", "", "[on|off]", "show the time each statement takes", &Shell::cmd_timing},
    {"\\format", "", "aligned|csv", "output format", &Shell::cmd_format},
    {"\\pset", "", "NAME [VALUE]", "output setting: format, null TEXT, pager on|off",
     &Shell::cmd_pset},
};

std::span<const Shell::Command> Shell::commands() {
    return kCommands;
}

// The options are kept for the life of the shell, because reconnect() logs in with them again
// after a cancelled statement.
Shell::Shell(zoq::ConnectOptions options, zoq::Connection c, Settings &s, Printer &p)
    : options_(std::move(options)), c_(std::move(c)), s_(s), p_(p) {}

Shell::~Shell() {
    // Set only for a file opened by \o; cmd_output stores null for stdout, which is therefore not
    // closed here.
    if (output_file_) {
        std::fclose(output_file_);
    }
}

// Errors of the database and of command usage come through here and get the "ERROR:" prefix; the
// overload below prints its text unchanged. Both set failed_.
void Shell::fail(const zoq::Error &e, std::string_view where) {
    failed_ = true;
    p_.print_error(e, where);
}

void Shell::fail(std::string text, std::string_view where) {
    failed_ = true;
    p_.print_problem(text, where);
}

// Follows the session's state by reading the statements that were run, so SQL typed by the user
// and the matching backslash commands lead to the same flags.
void Shell::note_statement(std::string_view sql) {
    // Three words are enough for the longest form tested: "set autocommit on" gives SET,
    // AUTOCOMMIT, ON.
    auto w = top_level_words(sql, 3);
    std::string verb = w.empty() ? "" : w[0];
    if (verb == "COMMIT" || verb == "ROLLBACK") {
        in_transaction_ = false;
    } else if (verb == "SET" && w.size() == 3 && w[1] == "AUTOCOMMIT") {
        autocommit_ = w[2] == "ON";
        in_transaction_ = false;
    } else if (!autocommit_) {
        // With autocommit off, any other statement counts as having opened a transaction, a SELECT
        // too.
        in_transaction_ = true;
    }
    if (verb == "CREATE" || verb == "DROP" || verb == "ALTER") {
        // The list of names may be out of date now; table_names() loads it again when next asked.
        tables_.reset();
    }
}

// Puts the user's choices onto a fresh connection. Only those that were changed are sent, and the
// first failure skips the others, since s is then no longer ok.
bool Shell::restore_settings() {
    zoq::Status s;
    if (!autocommit_) {
        s = c_.set_autocommit(false);
    }
    if (s && readonly_) {
        s = c_.set_read_only(true);
    }
    if (s && isolation_) {
        s = c_.set_isolation(*isolation_);
    }
    if (!s) {
        p_.print_error(s.error());
    }
    return s.ok();
}

bool Shell::reconnect() {
    // Gives up the old connection before the new one is made. If connecting fails, c_ stays this
    // empty connection.
    c_ = zoq::Connection();
    auto c = zoq::Connection::connect(options_);
    if (!c) {
        p_.print_error(c.error());
        return false;
    }
    c_ = std::move(*c);
    // An open transaction belonged to the old session. autocommit_, readonly_ and isolation_ are
    // kept on purpose, as restore_settings applies them to the new one.
    in_transaction_ = false;
    return restore_settings();
}

// Loops over input ask this before each further step. A cancel stops the input only inside an \i
// file; at the top level the next statement still runs.
bool Shell::halted() const {
    return quit() || (include_depth > 0 && cancelled_);
}

// Cancelling costs the session: the shell drops the connection, opens another and tells the user
// whether work was lost.
void Shell::after_cancel() {
    failed_ = true;
    cancelled_ = true;
    // Must be read before reconnect(), which clears in_transaction_.
    bool rolled_back = in_transaction_;
    if (!reconnect()) {
        p_.print_problem("Statement cancelled; the connection could not be restored.");
        // reconnect() can also fail with a live connection whose settings were not all restored.
        // Dropping it keeps later statements from running under the wrong ones, for example with
        // autocommit on after the user had turned it off.
        c_ = zoq::Connection();
        return;
    }
    p_.print_problem(rolled_back ? "Statement cancelled; the open transaction was rolled back."
                                 : "Statement cancelled.");
}

// Runs one statement and prints all it yields: diagnostics, then rows or a tag. The guard covers
// the printing as well, because rows are still being fetched from the connection meanwhile.
void Shell::run_statement(const std::string &sql, std::string_view where) {
    auto start = std::chrono::steady_clock::now();
    {
        // lost() is asked first, so the channel of a lost connection is not touched; -1 stands for
        // no descriptor.
        interrupt::WhileRunning guard(lost() ? -1 : c_.channel().transport().fd());
        auto rs = c_.execute(sql);
        bool ok = rs.ok();
        if (!rs) {
            // An error after a cancel is just its consequence, and after_cancel() prints the
            // message for that.
            if (!guard.cancelled()) {
                fail(rs.error(), where);
            }
        } else {
            // Counts the diagnostics already printed. The lambda runs once after execute and again
            // after each portion, and prints only those that were added since.
            std::size_t seen = 0;
            auto diagnostics = [&] {
                for (; seen < rs->diagnostics().size(); ++seen) {
                    const auto &d = rs->diagnostics()[seen];
                    d.warning ? p_.print_warning(d.to_error()) : p_.print_error(d.to_error());
                }
            };
            diagnostics();
            if (rs->has_rows()) {
                std::vector<std::string> names;
                for (const auto &col : rs->columns()) {
                    names.push_back(col.name);
                }
                ok = p_.print_table(names, [&]() -> zoq::Result<std::vector<Cells>> {
                    // A portion of nothing but row errors does not end the rows.
                    for (;;) {
                        auto portion = rs->next_portion();
                        if (!portion) {
                            return portion.error();
                        }
                        // Printed before the portion is looked at, so the messages of a portion
                        // without rows are not lost when the loop goes on.
                        diagnostics();
                        if (portion->empty() && !rs->exhausted()) {
                            continue;
                        }
                        std::vector<Cells> rows;
                        for (auto &r : *portion) {
                            rows.push_back(std::move(r.values));
                        }
                        return rows;
                    }
                });
                // A table cut short by a cancel is not recorded as a failure here; after_cancel()
                // sets the flag itself.
                failed_ = failed_ || (!ok && !guard.cancelled());
            } else {
                p_.print_tag(command_tag(sql, rs->rowcount()));
            }
        }
        if (guard.cancelled()) {
            rs = zoq::Error{};  // its statement belongs to the session being dropped
            return after_cancel();
        }
        // With autocommit off, a statement that failed is noted too, so the prompt shows a
        // transaction even if its first statement went wrong.
        if (ok || !autocommit_) {
            note_statement(sql);
        }
    }
    // The time covers execution, fetching and printing, including any time spent in the pager. A
    // cancelled statement has returned above and shows none.
    if (s_.timing) {
        std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        std::fprintf(stdout, "Time: %.3f ms\n", ms.count());
    }
}

void Shell::run_command(std::string_view line, std::string_view where) {
    // Without a blank, end is npos, and the substr below then takes the whole line as the name.
    std::size_t end = line.find_first_of(" \t");
    std::string_view name = line.substr(0, end);
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Command &c) {
        return c.name == name || (!c.alias.empty() && c.alias == name);
    });
    if (it == std::end(kCommands)) {
        return fail(
            usage_error("unknown command " + std::string(name) + " (\\? lists the commands)"),
            where);
    }
    // For "\pset null a b" the name is "\pset", rest is "null a b" and words holds null, a and b.
    Args a{name, trimmed(end == std::string_view::npos ? "" : line.substr(end)), {}, where};
    a.words = split_words(a.rest);
    if (it->run == &Shell::cmd_include) {
        return cmd_include(a);  // each of its statements is interruptible on its own
    }
    // Held for the whole command, since many of them query the catalog; a cancel there replaces
    // the connection just as it does for a statement.
    interrupt::WhileRunning guard(lost() ? -1 : c_.channel().transport().fd());
    (this->*(it->run))(a);
    if (guard.cancelled()) {
        after_cancel();
    }
}

// Adds input to the buffer line by line, running each statement as soon as it is complete and then
// the line's command, if it has one.
void Shell::feed_line(StatementBuffer &b, std::string_view text, std::string_view where) {
    // Tells \p and \r which buffer they act on while this input is being read.
    buffer_ = &b;
    // A line recalled from history may hold a whole statement of many lines.
    std::size_t start = 0;
    // The <= lets an empty text count as one empty line. For "a\nb" start takes the values 0 and
    // 2, and at 4 the loop ends.
    while (start <= text.size() && !halted()) {
        std::size_t nl = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        // As in psql, a command may also follow SQL on its line ("select 1; \x").
        std::size_t command = b.command_start(line);
        std::string_view sql = line.substr(0, command);
        // A line that holds nothing but a command adds nothing to the buffer, so \p in the middle
        // of a statement leaves it as it was. A blank line without a command is added, as it may
        // be part of a literal.
        if (command == std::string_view::npos || !is_blank_sql(sql)) {
            b.add_line(sql);
        }
        // One line may complete several statements. They all run before the line's command, so in
        // "select 1; \x" the new display applies from the next statement on.
        while (!halted()) {
            auto stmt = b.next();
            if (!stmt) {
                break;
            }
            if (before_run_) {
                before_run_();
            }
            run_statement(*stmt, where);
        }
        if (command != std::string_view::npos && !halted()) {
            if (before_run_) {
                before_run_();
            }
            run_command(line.substr(command), where);
        }
    }
}

// The character after the name shows what the input is waiting for, and a star after it marks an
// open transaction: "db=> " is ready for a statement, "db-*> " continues one inside a transaction.
std::string Shell::prompt(const std::string &name, const StatementBuffer &b) const {
    char state = '=';
    switch (b.open()) {
        case Open::Quote:
            state = '\'';
            break;
        case Open::DoubleQuote:
            state = '"';
            break;
        case Open::Comment:
            state = '*';
            break;
        case Open::Nothing:
            state = b.empty() ? '=' : '-';
            break;
    }
    return name + state + (in_transaction_ ? "*" : "") + "> ";
}

const std::vector<std::string> &Shell::table_names() {
    // A lost connection gives an empty list that is not stored in tables_, so the names can still
    // be loaded once there is a connection again.
    if (tables_ || lost()) {
        static const std::vector<std::string> none;
        return tables_ ? *tables_ : none;
    }
    // Filled in before the query, so a failed query leaves an empty list and is not repeated on
    // each call; the next CREATE, DROP or ALTER resets it.
    tables_.emplace();
    auto rs = c_.tables("", "", "%", "");
    if (!rs) {
        return *tables_;
    }
    std::size_t col = 0;
    // If there is no such column, col ends up equal to the column count and the size test below
    // skips the rows.
    while (col < rs->columns().size() && rs->columns()[col].name != "TABLE_NAME") {
        ++col;
    }
    for (;;) {
        auto row = rs->next();
        if (!row || !*row) {
            break;
        }
        if (col < (*row)->values.size()) {
            tables_->push_back(trimmed(zoq::to_text((*row)->values[col], "")));
        }
    }
    return *tables_;
}

void Shell::run_text(std::string_view text, std::string_view name) {
    StatementBuffer b;
    feed_line(b, text, name);
    buffer_ = &b;
    // Asks quit() rather than halted(): after a cancel at the top level the remaining text still
    // runs, as further statements do.
    if (!quit()) {
        if (auto stmt = b.rest()) {
            run_statement(*stmt, name);
        }
    }
    // b ends with this function, so \p and \r must not find a pointer to it later.
    buffer_ = nullptr;
}

void Shell::run_stream(std::FILE *in, std::string_view name) {
    StatementBuffer b;
    // With a nested \i this is the including file's buffer; it is put back at the end, so that \p
    // and \r there see their own statement again.
    StatementBuffer *outer = buffer_;
    std::string line;
    for (long n = 1; !halted(); ++n) {
        line.clear();
        int ch;
        // Reading by character puts no limit on the length of a line.
        while ((ch = std::fgetc(in)) != EOF && ch != '\n') {
            line += static_cast<char>(ch);
        }
        // A file that ends in a newline has no further line, while a last line without one is
        // still run before the loop ends.
        if (ch == EOF && line.empty()) {
            break;
        }
        feed_line(b, line, std::string(name) + ":" + std::to_string(n));
        if (ch == EOF) {
            break;
        }
    }
    // An unfinished statement at the end of the file is run as well, unless \q or a cancel has
    // stopped the file.
    if (!halted()) {
        if (auto stmt = b.rest()) {
            run_statement(*stmt, name);
        }
    }
    buffer_ = outer;
}

// ---- The commands ----------------------------------------------------------

void Shell::cmd_quit(const Args &) {
    // Only sets the flag; the reading loops see it through halted() and end by themselves.
    quit_ = true;
}

void Shell::cmd_help(const Args &) {
    std::string text = "Commands:\n";
    for (const auto &c : kCommands) {
        std::string left = std::string(c.name);
        if (!c.alias.empty()) {
            left += ", " + std::string(c.alias);
        }
        if (!c.args.empty()) {
            left += " " + std::string(c.args);
        }
        char line[256];
        // Names, alias and arguments share a column of 26 characters, and a longer text pushes its
        // help to the right. snprintf cuts the line to fit the array.
        std::snprintf(line, sizeof line, "  %-26s %.*s\n", left.c_str(),
                      static_cast<int>(c.help.size()), c.help.data());
        text += line;
    }
    text +=
        "Statements end with ';'. A command starts at a backslash, also after SQL on its line.\n";
    p_.print_text(text);
}

void Shell::cmd_reset(const Args &) {
    if (buffer_) {
        buffer_->clear();
    }
    p_.print_notice("Query buffer reset (cleared).");
}

void Shell::cmd_print(const Args &) {
    if (!buffer_ || buffer_->empty()) {
        p_.print_text("Query buffer is empty.\n");
    } else {
        p_.print_text(buffer_->text());
    }
}

void Shell::cmd_include(const Args &a) {
    // The whole rest of the line is the file name, so it may contain blanks without being quoted.
    if (a.rest.empty()) {
        return fail(usage_error("\\i needs a file name"), a.where);
    }
    if (include_depth >= kMaxIncludeDepth) {
        return fail(usage_error("\\i " + a.rest + ": files include each other too deeply"),
                    a.where);
    }
    std::FILE *f = std::fopen(a.rest.c_str(), "r");
    if (!f) {
        return fail(usage_error(a.rest + ": " + std::strerror(errno)), a.where);
    }
    // Only the outermost \i clears the flag. If a nested one did, a cancel in an earlier file
    // could be forgotten and the outer file would go on.
    if (include_depth == 0) {
        cancelled_ = false;
    }
    // Has to be raised before run_stream, because halted() heeds a cancel only at a depth above 0.
    ++include_depth;
    run_stream(f, a.rest);
    --include_depth;
    std::fclose(f);
    // The files all stop together, and the outermost alone reports it, so the message appears
    // once.
    if (include_depth == 0 && cancelled_ && !quit()) {
        p_.print_problem("The rest of " + a.rest + " was not run.");
    }
}

// The new file is opened before the old one is closed, so a name that can't be opened leaves the
// output where it was.
void Shell::cmd_output(const Args &a) {
    std::FILE *f = stdout;
    if (!a.rest.empty()) {
        f = std::fopen(a.rest.c_str(), "w");
        if (!f) {
            return fail(usage_error(a.rest + ": " + std::strerror(errno)), a.where);
        }
    }
    if (output_file_) {
        std::fclose(output_file_);
    }
    // Null stands for stdout, which keeps the next \o and the destructor from closing it.
    output_file_ = f == stdout ? nullptr : f;
    p_.set_output(f);
}

void Shell::set_flag(const Args &a, std::string_view name, bool &flag) {
    // No argument flips the flag; \autocommit and \readonly differ here and insist on one.
    auto v = a.rest.empty() ? std::optional<bool>(!flag) : on_off(a.rest);
    if (!v) {
        return fail(usage_error(std::string(a.name) + " needs on or off"), a.where);
    }
    flag = *v;
    p_.print_notice(std::string(name) + " is " + (flag ? "on" : "off"));
}

void Shell::cmd_expanded(const Args &a) {
    set_flag(a, "expanded display", s_.expanded);
}

void Shell::cmd_timing(const Args &a) {
    set_flag(a, "timing", s_.timing);
}

void Shell::cmd_echo(const Args &a) {
    std::fprintf(stdout, "%s\n", a.rest.c_str());
}

void Shell::cmd_conninfo(const Args &) {
    const auto &l = options_.login;
    p_.print_text("You are connected to database \"" + l.database + "\" as user \"" + l.user +
                  "\" on host \"" + options_.host + "\" at port \"" +
                  std::to_string(options_.port) + "\" through requestor \"" + l.requestor +
                  "\".\n");
}

// Reads a catalog result to its end and keeps the named columns in the order of names. keep sees
// the picked cells, not the raw row, and may change them before they are stored.
std::optional<Shell::Listing> Shell::read_catalog(zoq::Result<zoq::ResultSet> rs,
                                                  std::vector<std::string_view> names,
                                                  std::string_view where,
                                                  const std::function<bool(Cells &)> &keep) {
    if (!rs) {
        fail(rs.error(), where);
        return std::nullopt;
    }
    Listing out;
    std::vector<std::size_t> pick;
    for (auto n : names) {
        // A name the result does not have is left out and moves the later cells forward, so
        // callers that use fixed positions depend on all their columns being there.
        for (std::size_t i = 0; i < rs->columns().size(); ++i) {
            if (rs->columns()[i].name == n) {
                pick.push_back(i);
                out.names.emplace_back(n);
            }
        }
    }
    // No names means every column, as \dT asks for.
    if (names.empty()) {
        for (std::size_t i = 0; i < rs->columns().size(); ++i) {
            pick.push_back(i);
            out.names.push_back(rs->columns()[i].name);
        }
    }
    // The index listing's table statistics row (TYPE 0) describes no index.
    std::optional<std::size_t> type_col;
    for (std::size_t i = 0; i < rs->columns().size(); ++i) {
        if (rs->columns()[i].name == "TYPE") {
            type_col = i;
        }
    }
    for (;;) {
        auto row = rs->next();
        if (!row) {
            // An error in the middle discards the rows read so far: the caller gets nullopt and
            // prints no partial listing.
            fail(row.error(), where);
            return std::nullopt;
        }
        if (!*row) {
            break;
        }
        const auto &v = (*row)->values;
        if (type_col && *type_col < v.size() && v[*type_col] == zoq::Value{std::int32_t{0}}) {
            continue;
        }
        Cells cells;
        for (std::size_t i : pick) {
            // A row that is too short is filled up, so each stored row has one cell per picked
            // column.
            cells.push_back(i < v.size() ? v[i] : zoq::Value{});
        }
        if (!keep || keep(cells)) {
            out.rows.push_back(std::move(cells));
        }
    }
    return out;
}

// Hands the listing to print_table as one portion followed by an empty one, which marks the end.
// The rows are moved out, so a listing can be printed once.
void Shell::print_listing(Listing &l, bool footer) {
    bool given = false;
    if (!p_.print_table(
            l.names,
            [&]() -> zoq::Result<std::vector<Cells>> {
                if (given) {
                    return std::vector<Cells>{};
                }
                given = true;
                return std::move(l.rows);
            },
            footer)) {
        failed_ = true;
    }
}

void Shell::print_catalog(zoq::Result<zoq::ResultSet> rs, std::vector<std::string_view> names,
                          std::string_view where, const std::function<bool(Cells &)> &keep) {
    // On failure read_catalog has already reported the error, so nothing is left to do.
    if (auto l = read_catalog(std::move(rs), std::move(names), where, keep)) {
        print_listing(*l);
    }
}

namespace {

// For comparing and composing catalog values: NULL becomes empty text, and blanks around a name do
// not count.
std::string text_of(const zoq::Value &v) {
    return trimmed(zoq::to_text(v, ""));
}

// A column's type as it is declared: varchar(20), decimal(10,2), date.
std::string declared_type(const Cells &c) {
    // Expects the cells as cmd_describe leaves them: column name, type name, size, decimal digits,
    // nullable.
    std::string type = lower(text_of(c[1]));
    if (type == "char" || type == "varchar") {
        return type + "(" + text_of(c[2]) + ")";
    }
    if (type == "decimal") {
        return type + "(" + text_of(c[2]) + "," + text_of(c[3]) + ")";
    }
    return type;
}

}  // namespace

void Shell::cmd_describe(const Args &a) {
    if (a.words.empty()) {
        return cmd_tables(a);
    }
    // Catalog arguments are patterns: only the rows of this very name count.
    std::string name = object_name(a.words[0], false);
    auto exact = [&](Cells &row) { return text_of(row[1]) == name; };
    auto relation = read_catalog(c_.tables("", "", name, ""),
                                 {"TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE"}, a.where, exact);
    if (!relation) {
        return;
    }
    if (relation->rows.empty()) {
        return fail("Did not find any relation named \"" + a.words[0] + "\".", a.where);
    }
    auto columns = read_catalog(
        c_.columns("", name, "%"),
        {"TABLE_NAME", "COLUMN_NAME", "TYPE_NAME", "COLUMN_SIZE", "DECIMAL_DIGITS", "IS_NULLABLE"},
        a.where, [&](Cells &row) {
            if (text_of(row[0]) != name) {
                return false;
            }
            // The table name was needed only for the test. Without it the row has the five cells
            // declared_type and the loop below count on.
            row.erase(row.begin());
            return true;
        });
    if (!columns) {
        return;
    }
    Listing shown{{"Column", "Type", "Nullable"}, {}};
    for (const auto &c : columns->rows) {
        // Holds when the catalog result had all six columns asked for; otherwise the fixed
        // positions would not be right.
        if (c.size() == 5) {
            shown.rows.push_back(
                {c[0], declared_type(c), std::string(text_of(c[4]) == "NO" ? "not null" : "")});
        }
    }
    // The heading is not part of the table, so it is left out of CSV.
    if (s_.format != Format::Csv) {
        const Cells &r = relation->rows[0];
        std::string kind = text_of(r[2]) == "VIEW" ? "View" : "Table";
        p_.print_text(kind + " \"" + text_of(r[0]) + "." + text_of(r[1]) + "\"\n");
    }
    print_listing(shown, false);
}

void Shell::cmd_tables(const Args &a) {
    // "ord*" becomes "ord%", and no argument lists everything. \dp and \df treat their argument
    // the same way.
    std::string pattern = a.words.empty() ? "%" : object_name(a.words[0], true);
    print_catalog(c_.tables("", "", pattern, ""), {"TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE"},
                  a.where);
}

void Shell::cmd_indexes(const Args &a) {
    // Folded like other names but without wildcards: * and ? are passed on as they are.
    std::string table = a.words.empty() ? "" : object_name(a.words[0], false);
    // The catalog names a table's own key "None" (a name the database would
    // fold to lower case, so no index has it).
    print_catalog(c_.statistics("", table, false, false),
                  {"TABLE_NAME", "INDEX_NAME", "NON_UNIQUE", "ORDINAL_POSITION", "COLUMN_NAME",
                   "ASC_OR_DESC"},
                  a.where, [](Cells &row) {
                      if (row.size() > 1 && row[1] == zoq::Value{std::string("None")}) {
                          row[1] = std::string("(primary key)");
                      }
                      return true;
                  });
}

void Shell::cmd_privileges(const Args &a) {
    std::string pattern = a.words.empty() ? "%" : object_name(a.words[0], true);
    print_catalog(c_.table_privileges("", pattern),
                  {"TABLE_SCHEM", "TABLE_NAME", "GRANTEE", "PRIVILEGE"}, a.where);
}

void Shell::cmd_procedures(const Args &a) {
    std::string pattern = a.words.empty() ? "%" : object_name(a.words[0], true);
    print_catalog(c_.procedures("", pattern), {"PROCEDURE_SCHEM", "PROCEDURE_NAME"}, a.where);
}

void Shell::cmd_types(const Args &a) {
    // A word that is not a number gives 0 from atoi, the same as no argument, which in ODBC stands
    // for all types.
    int type = a.words.empty() ? 0 : std::atoi(a.words[0].c_str());
    print_catalog(c_.type_info(static_cast<std::int16_t>(type)), {}, a.where);
}

void Shell::cmd_info(const Args &) {
    std::string text;
    for (const auto &item : c_.driver_info().items) {
        // Text items are shown in quotes and numbers without, so an empty text is still visible.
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
        char line[512];
        std::snprintf(line, sizeof line, "%5d  %-32.*s %s\n", item.id,
                      static_cast<int>(name.size()), name.data(), v.c_str());
        text += line;
    }
    p_.print_text(text);
}

void Shell::cmd_autocommit(const Args &a) {
    auto v = on_off(a.rest);
    if (!v) {
        return fail(usage_error("\\autocommit needs on or off"), a.where);
    }
    if (auto s = c_.set_autocommit(*v); !s) {
        return fail(s.error(), a.where);
    }
    // The flags change only after the connection accepted the setting, so restore_settings will
    // not repeat one that was refused.
    autocommit_ = *v;
    // Switching counts as the end of the transaction, as in note_statement for SET AUTOCOMMIT.
    in_transaction_ = false;
    p_.print_notice(std::string("autocommit is ") + (*v ? "on" : "off"));
}

void Shell::cmd_readonly(const Args &a) {
    auto v = on_off(a.rest);
    if (!v) {
        return fail(usage_error("\\readonly needs on or off"), a.where);
    }
    if (auto s = c_.set_read_only(*v); !s) {
        return fail(s.error(), a.where);
    }
    readonly_ = *v;
    p_.print_notice(std::string("readonly is ") + (*v ? "on" : "off"));
}

void Shell::cmd_isolation(const Args &a) {
    auto it = std::find_if(std::begin(kIsolations), std::end(kIsolations),
                           [&](const IsolationName &n) { return n.name == a.rest; });
    if (it == std::end(kIsolations)) {
        return fail(usage_error("\\isolation needs none, read_uncommitted, read_committed, "
                                "repeatable_read or serializable"),
                    a.where);
    }
    if (auto s = c_.set_isolation(it->level); !s) {
        return fail(s.error(), a.where);
    }
    // Empty until the first successful \isolation; up to then restore_settings leaves a new
    // connection at its default level.
    isolation_ = it->level;
    p_.print_notice("isolation is " + a.rest);
}

void Shell::cmd_commit(const Args &a) {
    if (auto s = c_.commit(); !s) {
        return fail(s.error(), a.where);
    }
    // This call does not pass through note_statement, so the flag is cleared here, and only on
    // success; after an error the prompt still shows the transaction.
    in_transaction_ = false;
}

void Shell::cmd_rollback(const Args &a) {
    if (auto s = c_.rollback(); !s) {
        return fail(s.error(), a.where);
    }
    in_transaction_ = false;
}

void Shell::cmd_format(const Args &a) {
    if (a.rest == "aligned") {
        s_.format = Format::Aligned;
    } else if (a.rest == "csv") {
        s_.format = Format::Csv;
    } else {
        // a.name is the command as typed, so through \pset the message names \pset, not \format.
        fail(usage_error(std::string(a.name) + " needs aligned or csv"), a.where);
    }
}

void Shell::cmd_pset(const Args &a) {
    const std::string &what = a.arg(0);
    // what refers to a word of a, so the changes are made to a copy; erasing from a itself would
    // alter the name while it is still being compared.
    Args value = a;
    // rest is trimmed and begins with what, so cutting its length leaves the value. Taken from
    // rest, not from words, it keeps inner blanks: "null a  b" gives "a  b".
    value.rest = trimmed(std::string_view(a.rest).substr(what.size()));
    // Without any word there is nothing to erase, and begin() + 1 would lie beyond the end.
    value.words.erase(value.words.begin(), value.words.begin() + (a.words.empty() ? 0 : 1));
    if (what == "format") {
        cmd_format(value);
    } else if (what == "null") {
        // Without a value, \pset null makes NULL display as empty text.
        s_.null_text = value.rest;
        p_.print_notice("null display is \"" + s_.null_text + "\"");
    } else if (what == "pager") {
        set_flag(value, "pager", s_.pager);
    } else if (what == "expanded") {
        set_flag(value, "expanded display", s_.expanded);
    } else {
        fail(usage_error("\\pset needs format, null, pager or expanded"), a.where);
    }
}

}  // namespace zoqsql
