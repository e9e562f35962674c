// readline in its callback form, so that Ctrl-C at the prompt can clear the
// line without ending the shell.
#include "tools/zoqsql/terminal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include "tools/zoqsql/interrupt.h"
#include "tools/zoqsql/statement_buffer.h"

namespace zoqsql {

namespace {

constexpr std::string_view kStatementKeywords[] = {
    "ALTER",  "COMMIT",   "CREATE", "DELETE", "DROP",   "GRANT",  "INSERT", "MODIFY",
    "REVOKE", "ROLLBACK", "SELECT", "SET",    "UPDATE", "VALUES", "WITH",
};

constexpr std::string_view kKeywords[] = {
    "ALL",     "AND",        "AS",    "ASC",      "AUTOCOMMIT", "BETWEEN", "BY",       "CASE",
    "CHAR",    "COUNT",      "DATE",  "DECIMAL",  "DEFAULT",    "DESC",    "DISTINCT", "ELSE",
    "END",     "EXISTS",     "FLOAT", "FROM",     "GROUP",      "HAVING",  "IN",       "INDEX",
    "INNER",   "INTEGER",    "INTO",  "IS",       "JOIN",       "KEY",     "LEFT",     "LIKE",
    "MONEY",   "NOT",        "NULL",  "OFF",      "ON",         "OR",      "ORDER",    "OUTER",
    "PRIMARY", "REFERENCES", "RIGHT", "SMALLINT", "TABLE",      "THEN",    "UNION",    "UNIQUE",
    "USER",    "VARCHAR",    "VIEW",  "WHEN",     "WHERE",
};

constexpr std::size_t kHistoryEntries = 500;
// A newline inside a history entry is stored as this byte, one entry a line.
constexpr char kStoredNewline = '\x01';

std::string in_case_of(std::string_view keyword, std::string_view typed) {
    std::string out(keyword);
    if (!typed.empty() && std::islower(static_cast<unsigned char>(typed[0]))) {
        for (char &c : out) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// "exit" or "quit" alone on the first line of a statement ends the shell,
// as in psql (neither begins an SQL statement).
bool is_quit_word(std::string_view line) {
    std::size_t b = line.find_first_not_of(" \t");
    std::size_t e = line.find_last_not_of(" \t;");
    if (b == std::string_view::npos || e == std::string_view::npos || e < b) {
        return false;
    }
    std::string_view word = line.substr(b, e - b + 1);
    return word.size() == 4 &&
           (starts_with_nocase(word, "exit") || starts_with_nocase(word, "quit"));
}

// The history file: loaded at start, each new entry appended at once (so
// that no way out loses it), cut to its last entries at the end.
class History {
  public:
    History() {
        const char *home = std::getenv("HOME");
        if (!home || !*home) {
            return;
        }
        path_ = std::string(home) + "/.zoqsql_history";
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            std::replace(line.begin(), line.end(), kStoredNewline, '\n');
            ::add_history(line.c_str());
        }
        ::stifle_history(static_cast<int>(kHistoryEntries));
    }
    ~History() { cut(); }

    void add(const std::string &entry) {
        ::add_history(entry.c_str());
        std::string stored = entry;
        std::replace(stored.begin(), stored.end(), '\n', kStoredNewline);
        stored += '\n';
        write_file(stored, O_APPEND);
    }

  private:
    // Keeps the file's last entries, also those other sessions appended.
    void cut() {
        std::deque<std::string> last;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            last.push_back(line + '\n');
            if (last.size() > kHistoryEntries) {
                last.pop_front();
            }
        }
        std::string all;
        for (const auto &l : last) {
            all += l;
        }
        write_file(all, O_TRUNC);
    }

    void write_file(const std::string &text, int mode) {
        if (path_.empty()) {
            return;
        }
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0600);
        if (fd < 0) {
            return;
        }
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }

    std::string path_;
};

// What the readline callbacks work with.
struct Session {
    Shell *shell = nullptr;
    StatementBuffer *buffer = nullptr;
    bool have_line = false;
    std::optional<std::string> line;  // nullopt at the end of input
    std::vector<std::string> matches;
};
Session session;

extern "C" void on_line(char *line) {
    session.have_line = true;
    session.line = line ? std::optional<std::string>(line) : std::nullopt;
    std::free(line);
    ::rl_callback_handler_remove();
}

extern "C" char *next_match(const char *, int state) {
    static std::size_t i;
    if (state == 0) {
        i = 0;
    }
    return i < session.matches.size() ? ::strdup(session.matches[i++].c_str()) : nullptr;
}

extern "C" char **complete(const char *text, int start, int) {
    ::rl_attempted_completion_over = 1;
    std::string_view before(::rl_line_buffer, static_cast<std::size_t>(start));
    bool command = before.find_first_not_of(" \t") != std::string_view::npos &&
                   before[before.find_first_not_of(" \t")] == '\\';
    bool statement_start =
        !command && session.buffer->empty() && before.find_first_not_of(" \t(") == before.npos;
    if (command) {
        // \d and its kin take table names.
        session.matches.clear();
        for (const auto &t : session.shell->table_names()) {
            if (starts_with_nocase(t, text)) {
                session.matches.push_back(t);
            }
        }
    } else {
        session.matches = completions(text, statement_start, session.shell->table_names());
    }
    return ::rl_completion_matches(text, next_match);
}

constexpr int kInterrupted = -2;

// poll() on p, or kInterrupted after a Ctrl-C. SIGINT is blocked from the
// check of its flag until ppoll() waits, so that none slips in between.
int wait_for_input(pollfd &p) {
    sigset_t sigint, old;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    ::sigprocmask(SIG_BLOCK, &sigint, &old);
    int r = interrupt::take_at_prompt() ? kInterrupted : ::ppoll(&p, 1, nullptr, &old);
    if (interrupt::take_at_prompt()) {
        r = kInterrupted;
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return r;
}

// Waits for one line; Ctrl-C meanwhile clears the line and the buffer.
std::optional<std::string> read_line(Shell &shell, StatementBuffer &b, const std::string &name,
                                     std::string &entry) {
    session.have_line = false;
    interrupt::take_at_prompt();  // a Ctrl-C between statements is spent
    ::rl_callback_handler_install(shell.prompt(name, b).c_str(), on_line);
    while (!session.have_line) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = wait_for_input(p);
        if (r == kInterrupted) {
            ::rl_free_line_state();
            ::rl_callback_sigcleanup();
            ::rl_replace_line("", 1);
            ::rl_callback_handler_remove();
            std::fputs("\n", stdout);
            std::fflush(stdout);
            b.clear();
            entry.clear();
            ::rl_callback_handler_install(shell.prompt(name, b).c_str(), on_line);
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            ::rl_callback_handler_remove();
            return std::nullopt;
        }
        ::rl_callback_read_char();
    }
    return session.line;
}

}  // namespace

std::vector<std::string> completions(std::string_view word, bool statement_start,
                                     const std::vector<std::string> &tables) {
    std::vector<std::string> out;
    for (auto k : kStatementKeywords) {
        if (starts_with_nocase(k, word)) {
            out.push_back(in_case_of(k, word));
        }
    }
    if (statement_start) {
        return out;
    }
    for (auto k : kKeywords) {
        if (starts_with_nocase(k, word)) {
            out.push_back(in_case_of(k, word));
        }
    }
    for (const auto &t : tables) {
        if (starts_with_nocase(t, word)) {
            out.push_back(t);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void run_interactive(Shell &shell, const std::string &prompt_name) {
    interrupt::install();
    ::rl_catch_signals = 0;
    ::rl_readline_name = "zoqsql";
    ::rl_attempted_completion_function = complete;
    History history;
    StatementBuffer b;
    session.shell = &shell;
    session.buffer = &b;
    std::string entry;  // the lines of the statement being typed
    for (;;) {
        if (shell.lost()) {
            std::fprintf(stderr, "The connection to the server was lost. Reconnecting: ");
            std::fflush(stderr);
            if (!shell.reconnect()) {
                break;
            }
            std::fprintf(stderr, "done.\n");
        }
        if (shell.quit()) {
            break;
        }
        auto line = read_line(shell, b, prompt_name, entry);
        if (!line) {
            std::fputc('\n', stdout);
            break;
        }
        entry += (entry.empty() ? "" : "\n") + *line;
        if (b.empty() && is_quit_word(*line)) {
            history.add(entry);
            break;
        }
        // Saved before anything runs, so that no way out loses it.
        bool saved = false;
        auto save = [&] {
            if (!saved && entry.find_first_not_of(" \t\n") != std::string::npos) {
                history.add(entry);
            }
            saved = true;
        };
        shell.set_before_run(save);
        shell.feed_line(b, *line, {});
        shell.set_before_run({});
        if (b.empty()) {
            save();
        }
        if (saved) {
            entry.clear();
        }
    }
    session = Session{};
}

}  // namespace zoqsql
