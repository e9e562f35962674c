// zoqsql: an interactive SQL shell over the zoq client library.
//
// Input (a terminal with line editing, -c texts, -f files, \i files or
// standard input) is split into statements by StatementBuffer; a line that
// starts with a backslash is a shell command, also in the middle of a
// statement. The commands come from one table (name, arguments, help text,
// handler) that drives both their dispatch and \?. Each statement runs as
// one direct execution; a statement with rows prints them, one without
// prints its command tag (CREATE TABLE, INSERT 3, ...).
//
// Exit status: 0 when everything ran, 1 when a statement or command failed,
// 2 when the connection could not be made or was lost. Interactively the
// shell ends with 0 unless the connection is lost.
#ifndef TOOLS_ZOQSQL_SHELL_H
#define TOOLS_ZOQSQL_SHELL_H

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/zoq_client.h"
#include "tools/zoqsql/printer.h"
#include "tools/zoqsql/statement_buffer.h"

namespace zoqsql {

// The tag printed after a statement without rows: its leading keywords
// (CREATE TABLE, COMMIT, ...), with the row count for INSERT, UPDATE and
// DELETE.
std::string command_tag(std::string_view sql, std::int32_t rowcount);

class Shell {
  public:
    Shell(zoq::ConnectOptions options, zoq::Connection c, Settings &s, Printer &p);
    ~Shell();

    // Runs one statement; where names the input for messages.
    void run_statement(const std::string &sql, std::string_view where);
    // Runs a backslash command line (with its backslash).
    void run_command(std::string_view line, std::string_view where);
    // Runs every statement of a text or stream, as a script.
    void run_text(std::string_view text, std::string_view name);
    void run_stream(std::FILE *in, std::string_view name);

    // The interactive pieces: one line of input into the current buffer,
    // the prompt for the next line, and the names tab completion offers.
    void feed_line(StatementBuffer &b, std::string_view line, std::string_view where);
    std::string prompt(const std::string &name, const StatementBuffer &b) const;
    const std::vector<std::string> &table_names();
    // Called before feed_line runs a statement or command.
    void set_before_run(std::function<void()> f) { before_run_ = std::move(f); }
    // After a lost connection: connects again with the same settings.
    bool reconnect();

    bool failed() const { return failed_; }
    bool lost() const { return !c_.connected(); }
    bool quit() const { return quit_ || lost() || (failed_ && s_.stop_on_error); }

    struct Command;
    static std::span<const Command> commands();

  private:
    struct Args;
    // True when the input being read is to stop: on quitting, and in a file
    // of \i after a Ctrl-C (as in psql, the rest of the script is not run).
    bool halted() const;
    static const Command kCommands[];
    void fail(const zoq::Error &e, std::string_view where);
    void fail(std::string text, std::string_view where);
    void note_statement(std::string_view sql);
    void after_cancel();
    bool restore_settings();
    // A catalog answer's columns of the given names (all without names),
    // without the table statistics rows of an index listing and the rows
    // that keep (which may change them) refuses; nullopt, with the error
    // printed, when the request failed.
    struct Listing {
        std::vector<std::string> names;
        std::vector<Cells> rows;
    };
    std::optional<Listing> read_catalog(zoq::Result<zoq::ResultSet> rs,
                                        std::vector<std::string_view> names, std::string_view where,
                                        const std::function<bool(Cells &)> &keep = {});
    void print_listing(Listing &l, bool footer = true);
    void print_catalog(zoq::Result<zoq::ResultSet> rs, std::vector<std::string_view> names,
                       std::string_view where, const std::function<bool(Cells &)> &keep = {});
    void set_flag(const Args &a, std::string_view name, bool &flag);

    // The commands' handlers.
    void cmd_quit(const Args &a);
    void cmd_help(const Args &a);
    void cmd_reset(const Args &a);
    void cmd_print(const Args &a);
    void cmd_include(const Args &a);
    void cmd_output(const Args &a);
    void cmd_expanded(const Args &a);
    void cmd_echo(const Args &a);
    void cmd_conninfo(const Args &a);
    void cmd_describe(const Args &a);
    void cmd_tables(const Args &a);
    void cmd_indexes(const Args &a);
    void cmd_privileges(const Args &a);
    void cmd_procedures(const Args &a);
    void cmd_types(const Args &a);
    void cmd_info(const Args &a);
    void cmd_autocommit(const Args &a);
    void cmd_readonly(const Args &a);
    void cmd_isolation(const Args &a);
    void cmd_commit(const Args &a);
    void cmd_rollback(const Args &a);
    void cmd_timing(const Args &a);
    void cmd_format(const Args &a);
    void cmd_pset(const Args &a);

    zoq::ConnectOptions options_;
    zoq::Connection c_;
    Settings &s_;
    Printer &p_;
    StatementBuffer *buffer_ = nullptr;  // the buffer \r and \p work on
    std::FILE *output_file_ = nullptr;   // of \o
    bool failed_ = false;
    bool quit_ = false;
    bool cancelled_ = false;  // a statement was cancelled since the outermost \i began
    // Session settings, restored after a reconnect.
    bool autocommit_ = true;
    bool readonly_ = false;
    std::optional<zoq::Isolation> isolation_;
    bool in_transaction_ = false;  // autocommit off and a statement since the last end
    std::optional<std::vector<std::string>> tables_;
    std::function<void()> before_run_;
};

}  // namespace zoqsql

#endif  // TOOLS_ZOQSQL_SHELL_H
