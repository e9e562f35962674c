// zoqsql: command line, password, connection, then the shell.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "client/zoq_client.h"
#include "tools/zoqsql/shell.h"
#include "tools/zoqsql/terminal.h"

namespace {

constexpr int kExitFailed = 1;
// Also the status for a bad command line, bad settings or an overlong password, all of which end
// the program before a connection exists.
constexpr int kExitConnection = 2;
// The longest password the connection packet carries.
constexpr std::size_t kMaxPassword = 11;

// Connection settings with a default of the shell's own: the bundled
// configuration's port and requestor.
struct ShellDefault {
    // Must name an entry of the option table: parse_args() looks it up there to find its
    // environment variable.
    std::string_view keyword;
    std::string_view value;
};
constexpr ShellDefault kShellDefaults[] = {{"port", "7001"}, {"requestor", "odbc"}};

// A -c text or a -f file, run in the order given.
struct Input {
    bool is_file;
    std::string value;
};

struct Args {
    zoq::OptionValues options;
    std::vector<Input> inputs;
    zoqsql::Settings settings;
    bool force_prompt = false;
    bool never_prompt = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> positional;
};

// Flags of the shell itself; the connection flags come from the option table.
struct ShellFlag {
    char flag;
    std::string_view name;
    std::string_view value;  // placeholder of its value, empty for none
    std::string_view help;
    bool takes_value() const { return !value.empty(); }
};
// apply_shell_flag() matches on the long name and returns true for a name it does not know, so a
// new row needs a branch there too; without one the flag is accepted and has no effect.
constexpr ShellFlag kShellFlags[] = {
    {'c', "command", "TEXT", "run SQL (and backslash commands) from TEXT, then exit"},
    {'f', "file", "FILE", "run the statements of FILE (- for standard input), then exit"},
    {0, "csv", "", "print results as CSV"},
    {0, "null", "TEXT", "show NULL values as TEXT (default NULL)"},
    {0, "timing", "", "show the time each statement takes"},
    {0, "date-style", "STYLE",
     "show dates as german (24.12.2024) or iso (2024-12-24) [ZOQDATESTYLE]"},
    {0, "no-pager", "", "never send long output through the pager ($PAGER, default less -S)"},
    {'q', "quiet", "", "print only results: no row counts, command tags or notices"},
    {0, "on-error-stop", "", "stop at the first failed statement"},
    {'W', "password-prompt", "", "ask for the password before connecting"},
    {'w', "no-password", "", "never ask for a password"},
    {0, "help", "", "show this help, then exit"},
    {'V', "version", "", "show the version, then exit"},
};

void print_help() {
    std::printf(
        "zoqsql: interactive SQL shell for zoq servers.\n\n"
        "Usage: zoqsql [OPTION]... [DATABASE [USER]]\n\n"
        "Connection options (each also read from its environment variable):\n");
    for (const auto &o : zoq::option_table()) {
        // Four blanks stand in for a missing short flag, as wide as "-x, ", so the long names line
        // up.
        std::string flag = o.flag ? std::string("-") + o.flag + ", " : "    ";
        if (o.secret) {
            std::printf("  %-30s %.*s (environment only)\n", std::string(o.env).c_str(),
                        static_cast<int>(o.help.size()), o.help.data());
            continue;
        }
        std::string left = flag + "--" + std::string(o.keyword) + "=VALUE";
        std::string_view help = o.help;
        std::string_view fallback = o.fallback;
        // A default of the shell replaces the table's, and an option that has one is no longer
        // required, so that note is cut from the help. When the note is absent, find() gives npos
        // and substr() keeps the whole text.
        for (const auto &d : kShellDefaults) {
            if (d.keyword == o.keyword) {
                fallback = d.value;
                help = help.substr(0, help.find(" (required)"));
            }
        }
        // The bracket stays open until the default, if there is one, has been added.
        std::printf("  %-30s %.*s [%.*s", left.c_str(), static_cast<int>(help.size()), help.data(),
                    static_cast<int>(o.env.size()), o.env.data());
        if (o.keyword == "key") {
            std::printf(", default the built-in key");
        } else if (!fallback.empty()) {
            std::printf(", default %.*s", static_cast<int>(fallback.size()), fallback.data());
        }
        std::printf("]\n");
    }
    std::printf("\nShell options:\n");
    for (const auto &f : kShellFlags) {
        std::string flag = f.flag ? std::string("-") + f.flag + ", " : "    ";
        std::string left =
            flag + "--" + std::string(f.name) + (f.takes_value() ? "=" + std::string(f.value) : "");
        std::printf("  %-30s %.*s\n", left.c_str(), static_cast<int>(f.help.size()), f.help.data());
    }
    std::printf(
        "\nWithout -c or -f, statements are read from the terminal (with line\n"
        "editing and history in ~/.zoqsql_history) or from standard input.\n"
        "The password comes from ZOQPASSWORD, or the password file (lines\n"
        "host:port:database:user:password, readable by its owner only), or a\n"
        "prompt on the terminal. Type \\? in the shell for its commands.\n"
        "Exit status: 0 success, 1 a statement failed, 2 no connection; interactively\n"
        "0 unless the connection is lost.\n");
}

// Returns false so that a parsing function can print and fail in one statement.
bool usage(const std::string &text) {
    std::fprintf(stderr, "zoqsql: %s\nTry \"zoqsql --help\" for more information.\n", text.c_str());
    return false;
}

// Serves both ZOQDATESTYLE and --date-style. The match is exact, so "ISO" is refused, and a
// refused style leaves the setting as it was.
bool set_date_style(zoqsql::Settings &s, std::string_view style) {
    if (style == "german") {
        s.date_style = zoqsql::DateStyle::German;
    } else if (style == "iso") {
        s.date_style = zoqsql::DateStyle::Iso;
    } else {
        return usage("unknown date style \"" + std::string(style) + "\" (german or iso)");
    }
    return true;
}

bool apply_shell_flag(Args &a, std::string_view name, const std::string &value) {
    if (name == "command") {
        a.inputs.push_back({false, value});
    } else if (name == "file") {
        a.inputs.push_back({true, value});
    } else if (name == "csv") {
        a.settings.format = zoqsql::Format::Csv;
    } else if (name == "null") {
        a.settings.null_text = value;
    } else if (name == "timing") {
        a.settings.timing = true;
    } else if (name == "quiet") {
        a.settings.quiet = true;
    } else if (name == "on-error-stop") {
        a.settings.stop_on_error = true;
    } else if (name == "password-prompt") {
        a.force_prompt = true;
    } else if (name == "no-password") {
        a.never_prompt = true;
    } else if (name == "help") {
        a.help = true;
    } else if (name == "version") {
        a.version = true;
    } else if (name == "no-pager") {
        a.settings.pager = false;
    } else if (name == "date-style") {
        return set_date_style(a.settings, value);
    }
    return true;
}

// Parses argv into a; false (with a message printed) on a bad flag.
bool parse_args(int argc, char **argv, Args &a) {
    // The environment comes first so that a later --date-style replaces it. A bad value here ends
    // the program even if the flag would have replaced it.
    if (const char *style = std::getenv("ZOQDATESTYLE"); style && *style) {
        if (!set_date_style(a.settings, style)) {
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone dash and an empty argument count as positional.
        if (arg.size() < 2 || arg[0] != '-') {
            a.positional.push_back(arg);
            continue;
        }
        std::string name, value;
        bool has_value = false;
        const zoq::OptionSpec *opt = nullptr;
        const ShellFlag *shell = nullptr;
        if (arg.starts_with("--")) {
            name = arg.substr(2);
            // "--port=7002" splits into port and 7002. The value has to be copied before name is
            // shortened. "--null=" counts as having a value, an empty one, so the next argument is
            // not taken.
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                has_value = true;
            }
            opt = zoq::find_option(name);
            if (opt && opt->secret) {
                return usage("the " + name + " cannot be given on the command line; use " +
                             std::string(opt->env));
            }
            for (const auto &f : kShellFlags) {
                if (f.name == name) {
                    shell = &f;
                }
            }
        } else {
            char c = arg[1];
            for (const auto &o : zoq::option_table()) {
                if (o.flag == c) {
                    opt = &o;
                }
            }
            for (const auto &f : kShellFlags) {
                if (f.flag && f.flag == c) {
                    shell = &f;
                }
            }
            if (opt || shell) {
                name = opt ? std::string(opt->keyword) : std::string(shell->name);
            }
            // The rest of the argument is the value: "-fa.sql" reads a.sql. The shell's short
            // flags therefore cannot be joined; "-qV" is q with the value V and is refused, as q
            // takes none.
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        }
        if (!opt && !shell) {
            return usage("unknown option " + arg);
        }
        // Connection options always take a value. shell is read only when opt is null, and the
        // test above has made sure that one of them is set.
        bool wants_value = opt || shell->takes_value();
        if (wants_value && !has_value) {
            if (i + 1 >= argc) {
                return usage("option " + arg + " needs a value");
            }
            // The next argument is taken whatever it looks like, which lets "-f -" name standard
            // input.
            value = argv[++i];
        } else if (!wants_value && has_value) {
            return usage("option " + arg + " takes no value");
        }
        if (opt) {
            a.options[std::string(opt->keyword)] = value;
        } else if (!apply_shell_flag(a, shell->name, value)) {
            return false;
        }
    }
    if (a.positional.size() > 2) {
        return usage("too many arguments: " + a.positional[2]);
    }
    // emplace() does not replace an existing key, so a database or user given by option wins over
    // the positional one. With "--database=a b", b is ignored.
    if (a.positional.size() > 0) {
        a.options.emplace("database", a.positional[0]);
    }
    if (a.positional.size() > 1) {
        a.options.emplace("user", a.positional[1]);
    }
    for (const auto &d : kShellDefaults) {
        // The shell's default goes in only when neither the command line nor the environment has a
        // value: an empty variable counts as unset, and emplace() keeps what a flag has set.
        const char *env = std::getenv(std::string(zoq::find_option(d.keyword)->env).c_str());
        if (!env || !*env) {
            a.options.emplace(std::string(d.keyword), std::string(d.value));
        }
    }
    return true;
}

// Reads a password from the terminal without echo; nullopt without one.
std::optional<std::string> prompt_password(const std::string &user) {
    // The terminal is opened directly, so the prompt works while standard input or output is
    // redirected, as when a script is piped in.
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Echo goes off before the prompt shows, so nothing typed after it is
    // ever echoed.
    termios old{};
    // restore records whether old holds real settings, so that zeroed ones are not written to the
    // terminal at the end.
    bool restore = ::tcgetattr(fd, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string prompt = "Password for user " + user + ": ";
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string pw;
    char ch;
    // Stops at the end of the line, at end of input, on a failed read or at 1024 bytes, and keeps
    // what came before. A line that reaches 1024 is far over the login's limit, so run() refuses
    // it.
    while (pw.size() < 1024 && ::read(fd, &ch, 1) == 1 && ch != '\n' && ch != '\r') {
        pw += ch;
    }
    // This flush also throws away typed input not yet read, such as the rest of a line beyond 1024
    // bytes.
    if (restore) {
        ::tcsetattr(fd, TCSAFLUSH, &old);
    }
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return pw;
}

// A refused login may also be a group the user is not in, or a wrong role
// or role password: the server's answer does not say which.
std::string also_refusable(const zoq::LoginFields &login) {
    std::string more;
    if (!login.group.empty()) {
        more += ", or a group (" + login.group + ") the user is not in";
    }
    if (!login.role.empty()) {
        more += ", or a wrong role (" + login.role + ") or role password";
    }
    return more;
}

// The one line printed when the connection cannot be made.
std::string connection_failure(const zoq::Error &e, const zoq::LoginFields &login) {
    switch (e.kind) {
        case zoq::ErrorKind::Broker:
            return "the server refused the connection: " + e.text;
        case zoq::ErrorKind::Login:
            // 28000 is the SQLSTATE for a refused authorization. With another state the server's
            // text is passed on without the guesses below.
            if (e.sqlstate != "28000") {
                return "login failed: " + e.text;
            }
            if (login.password.empty()) {
                return "no password given (ZOQPASSWORD, ~/.zoqpass or -W)";
            }
            return "login refused: wrong user name or password" + also_refusable(login) +
                   " (server: " + e.text + ")";
        default:
            return e.text;
    }
}

// The result tells only whether a file could not be opened. Failed statements do not show in it;
// run() asks the shell about those at the end.
int run_inputs(zoqsql::Shell &shell, const std::vector<Input> &inputs) {
    for (const auto &in : inputs) {
        if (shell.quit()) {
            break;
        }
        if (!in.is_file) {
            shell.run_text(in.value, {});
            continue;
        }
        if (in.value == "-") {
            shell.run_stream(stdin, "<stdin>");
            continue;
        }
        std::FILE *f = std::fopen(in.value.c_str(), "r");
        if (!f) {
            std::fprintf(stderr, "zoqsql: cannot open %s: %s\n", in.value.c_str(),
                         std::strerror(errno));
            // Inputs before this one have already run; those after it are not tried.
            return kExitFailed;
        }
        shell.run_stream(f, in.value);
        std::fclose(f);
    }
    return 0;
}

int run(int argc, char **argv) {
    Args a;
    if (!parse_args(argc, argv, a)) {
        return kExitConnection;
    }
    if (a.help) {
        print_help();
        return 0;
    }
    if (a.version) {
        std::printf("zoqsql (zoq) %s\n", ZOQ_VERSION);
        return 0;
    }
    std::vector<std::string> warnings;
    auto opts = zoq::resolve_options(a.options, true, &warnings);
    for (const auto &w : warnings) {
        std::fprintf(stderr, "zoqsql: warning: %s\n", w.c_str());
    }
    if (!opts) {
        usage(opts.error().text);
        return kExitConnection;
    }
    // Asked before connecting: a try without one would only be refused
    // (and logged as a refused login at the broker).
    std::string &password = opts->login.password;
    // password refers into opts, so what is typed here is what connect() is given. With both -W
    // and -w, -w wins. Without a terminal the password stays as it was, and the connection is
    // still tried.
    if ((a.force_prompt || password.empty()) && !a.never_prompt) {
        if (auto pw = prompt_password(opts->login.user)) {
            password = *pw;
        }
    }
    if (password.size() > kMaxPassword) {
        std::fprintf(stderr, "zoqsql: password longer than the %zu characters a login can carry\n",
                     kMaxPassword);
        return kExitConnection;
    }
    auto conn = zoq::Connection::connect(*opts);
    if (!conn) {
        std::fprintf(stderr, "zoqsql: %s\n", connection_failure(conn.error(), opts->login).c_str());
        return kExitConnection;
    }

    std::signal(SIGPIPE, SIG_IGN);  // a pager that ends early
    zoqsql::Printer printer(stdout, stderr, a.settings);
    bool interactive = a.inputs.empty() && ::isatty(STDIN_FILENO);
    // Copied now, because opts is moved into the shell on the next line and must not be read after
    // that, nor password, which refers into it.
    std::string name = opts->login.database.empty() ? "zoqsql" : opts->login.database;
    zoqsql::Shell shell(std::move(*opts), std::move(*conn), a.settings, printer);
    int status = 0;
    if (!a.inputs.empty()) {
        status = run_inputs(shell, a.inputs);
    } else if (interactive) {
        zoqsql::run_interactive(shell, name);
    } else {
        shell.run_stream(stdin, "<stdin>");
    }
    // Sent out before the message below, so that results and the error come in the right order
    // when both streams go to one place.
    std::fflush(stdout);
    // A lost connection outranks the other results: if a file could not be opened as well, the
    // status is still 2, not 1.
    if (shell.lost()) {
        std::fprintf(stderr, "zoqsql: the connection to the server was lost\n");
        return kExitConnection;
    }
    if (status != 0) {
        return status;
    }
    return shell.failed() && !interactive ? kExitFailed : 0;
}

}  // namespace

int main(int argc, char **argv) {
    return run(argc, argv);
}
