// zoqdb: administers the databases of an installation and runs SQL on them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "esql/admin.h"
#include "esql/backend.h"
#include "esql/esql.h"
#include "tools/zoqdb/sql_script.h"

namespace {

// kUsage answers a wrong command line, kFailure the other things that go wrong, including a
// refused checkpw login and a failed statement of sql.
constexpr int kOk = 0, kFailure = 1, kUsage = 2;
// The connection message carries at most this many characters of a
// password: a longer one could be stored but never used to log in.
constexpr std::size_t kMaxLoginPassword = 11;

constexpr const char *kUsageText =
    "usage: zoqdb COMMAND [ARGS]\n"
    "  createdb NAME --owner USER     create a database owned by USER\n"
    "  destroydb NAME                 remove a database and its files\n"
    "  upgradedb NAME                 bring the runtime's schema in a database\n"
    "                                 up to this release (PostgreSQL)\n"
    "  createuser NAME [--group GROUP] [--password-stdin]\n"
    "                                 create a user, its default group and password\n"
    "  creategroup NAME               create a group\n"
    "  passwd NAME --password-stdin   give user NAME a new password\n"
    "  createrole NAME --password-stdin\n"
    "                                 create a role with a password\n"
    "  listusers                      list the users and their default groups\n"
    "  listdbs                        list the databases and their owners\n"
    "  checkpw                        exit 0 when ZOQ_PASSWORD is ZOQ_USERID's password\n"
    "  sql NAME                       run the SQL statements on standard input\n"
    "                                 as the database's owner\n"
    "Passwords are read from the first line of standard input (at most 11\n"
    "characters: the longest a login carries).\n"
    "$ZOQ_DB_BACKEND chooses the database: sqlite (the default) or postgresql.\n"
    "  sqlite: the database directory is $II_DATABASE, else\n"
    "    $II_SYSTEM/ingres/data/default.\n"
    "  postgresql: the server is found through libpq's settings (PGHOST, PGPORT,\n"
    "    PGSERVICE, PGSSLMODE...). The commands log in to database postgres as\n"
    "    libpq's default user (PGUSER, PGPASSFILE), which must be a superuser;\n"
    "    checkpw logs in as ZOQ_USERID with ZOQ_PASSWORD instead, and sql as the\n"
    "    database's owner with the password libpq finds for it (PGPASSFILE).\n";

int usage(const std::string &problem) {
    std::fprintf(stderr, "zoqdb: %s\n%s", problem.c_str(), kUsageText);
    return kUsage;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "zoqdb: %s\n", message.c_str());
    return kFailure;
}

int outcome(bool ok, const std::string &err) {
    return ok ? kOk : fail(err);
}

// Arguments after the command: one name and the flags a command allows.
struct Args {
    std::string name;
    std::optional<std::string> owner, group;
    bool password_stdin = false;
};

// An option the command does not allow skips its own branch and reaches the test for a leading
// dash, so "destroydb x --owner y" fails with "unknown option --owner". Options and the name may
// come in either order. On false, problem holds the text for usage() and out may be partly filled.
bool parse_args(const std::vector<std::string> &argv, bool allow_owner, bool allow_group,
                bool allow_password, Args &out, std::string &problem) {
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string &a = argv[i];
        // Steps i past the value, so the loop does not look at it again. The value is taken as it
        // stands, even with a leading dash.
        auto value = [&](std::optional<std::string> &slot) {
            if (i + 1 >= argv.size()) {
                return false;
            }
            slot = argv[++i];
            return true;
        };
        if (a == "--owner" && allow_owner) {
            if (!value(out.owner)) {
                return problem = "--owner needs a user", false;
            }
        } else if (a == "--group" && allow_group) {
            if (!value(out.group)) {
                return problem = "--group needs a group", false;
            }
        } else if (a == "--password-stdin" && allow_password) {
            out.password_stdin = true;
        } else if (!a.empty() && a[0] == '-') {
            return problem = "unknown option " + a, false;
        } else if (out.name.empty()) {
            out.name = a;
        } else {
            return problem = "unexpected argument " + a, false;
        }
    }
    if (out.name.empty()) {
        return problem = "a name is required", false;
    }
    return true;
}

bool read_password(std::string &password, std::string &err) {
    // getline fails when nothing could be read; a last line without a newline still counts as a
    // password.
    if (!std::getline(std::cin, password) && password.empty()) {
        err = "no password on standard input";
        return false;
    }
    // getline removes the newline but not the carriage return of a CR LF ending, which would
    // otherwise count as a character: "secret" would be 7 long instead of 6.
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) {
        password.pop_back();
    }
    if (password.empty()) {
        err = "the password must not be empty";
        return false;
    }
    // The limit counts bytes, so an accented letter in UTF-8 takes two of the 11. Too long a
    // password is refused rather than cut, and its characters are overwritten before the return.
    if (password.size() > kMaxLoginPassword) {
        explicit_bzero(password.data(), password.size());
        err = "password longer than the " + std::to_string(kMaxLoginPassword) +
              " characters a login can carry";
        return false;
    }
    return true;
}

int list(bool users) {
    esql::admin::NamePairs rows;
    std::string err;
    if (!(users ? esql::admin::list_users(rows, err) : esql::admin::list_databases(rows, err))) {
        return fail(err);
    }
    std::printf("%s\n", users ? "name|default_group" : "name|owner");
    for (const auto &[name, other] : rows) {
        // A second column holding a single blank is printed as an empty one, so such a line ends
        // in the bar.
        std::printf("%s|%s\n", name.c_str(), other == " " ? "" : other.c_str());
    }
    return kOk;
}

int checkpw() {
    const char *user = std::getenv("ZOQ_USERID");
    const char *password = std::getenv("ZOQ_PASSWORD");
    // An empty password is passed on to the check; only an unset one is refused here. An empty
    // user name counts as unset.
    if (!user || !*user || !password) {
        return fail("ZOQ_USERID and ZOQ_PASSWORD must be set");
    }
    std::string err;
    switch (esql::admin::user_password_matches(user, password, err)) {
        case esql::admin::Check::yes:
            return kOk;
        case esql::admin::Check::no:
            return fail("login refused");
        // Any other answer is neither a match nor a mismatch, so the text in err is printed
        // instead of a refusal.
        default:
            return fail(err);
    }
}

// What a refused login of `sql` needs on a database server, where the
// owner logs in with a password of its own.
std::string login_hint(const std::string &owner) {
    esql::BackendKind kind;
    std::string ignored;
    // The order of the tests matters: kind has no value until backend_from_environment() has
    // returned true, and it is compared only then.
    if (owner.empty() || !esql::backend_from_environment(kind, ignored) ||
        kind != esql::BackendKind::postgresql) {
        return "";
    }
    return " (sql logs in as the owner '" + owner +
           "' with the password libpq finds for it, e.g. in PGPASSFILE)";
}

// Runs as the database's owner, so that what the script creates is the
// owner's.
int sql(const std::string &database) {
    // The whole input is read before the database is opened. The extra parentheses keep the line
    // from being parsed as a function declaration.
    std::string script((std::istreambuf_iterator<char>(std::cin)),
                       std::istreambuf_iterator<char>());
    std::string owner, err;
    if (!esql::admin::database_owner(database, owner, err)) {
        return fail(err);
    }
    IIsqInit(&sqlca);
    // The user has to be set before IIsqConnect, as it applies to the connection about to be made.
    // With no owner known the call is left out, and the connection keeps the runtime's default
    // user.
    if (!owner.empty()) {
        IIsqUser(owner.c_str());
    }
    IIsqConnect(0, database.c_str(), nullptr);
    if (sqlca.sqlcode < 0) {
        char text[1024];
        IILQisInqSqlio(nullptr, 1, IIHOST_STR, sizeof text - 1, text, IILQ_ERRORTEXT);
        return fail(text + login_hint(owner));
    }
    IIsqInit(&sqlca);
    // Has to be sent before the script runs. With it each statement is committed on its own, so
    // those before a failed one stay in effect.
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, "set AUTOCOMMIT on");
    IIsyncup("zoqdb", 0);
    int failures = zoqdb::run_script(script, stdout, stderr);
    IIsqInit(&sqlca);
    IIsqDisconnect();
    // The count itself would not do as an exit status, which keeps only 8 bits: 256 failures would
    // look like success.
    return failures == 0 ? kOk : kFailure;
}

int run(const std::string &command, const std::vector<std::string> &rest) {
    namespace admin = esql::admin;
    std::string err, problem;
    Args a;
    // Commands without arguments are settled first, because parse_args() insists on a name.
    if (command == "checkpw") {
        return rest.empty() ? checkpw() : usage("checkpw takes no arguments");
    }
    if (command == "listusers" || command == "listdbs") {
        return rest.empty() ? list(command == "listusers") : usage(command + " takes no arguments");
    }
    // Which flags parse_args() lets through for this command; a command not listed here gets a
    // name alone.
    bool owner = command == "createdb", group = command == "createuser",
         password = command == "createuser" || command == "createrole" || command == "passwd";
    if (!parse_args(rest, owner, group, password, a, problem)) {
        return usage(problem);
    }
    if (command == "createdb") {
        if (!a.owner) {
            return usage("createdb needs --owner USER");
        }
        return outcome(admin::createdb(a.name, *a.owner, err), err);
    }
    if (command == "destroydb") {
        return outcome(admin::destroydb(a.name, err), err);
    }
    if (command == "upgradedb") {
        return outcome(admin::upgradedb(a.name, err), err);
    }
    if (command == "creategroup") {
        return outcome(admin::creategroup(a.name, err), err);
    }
    if (command == "createrole") {
        if (!a.password_stdin) {
            return usage("createrole needs --password-stdin");
        }
        std::string pw;
        if (!read_password(pw, err)) {
            return fail(err);
        }
        // The result is kept in ok so that the password can be overwritten on success and failure
        // alike. explicit_bzero is used because a plain memset of a string about to be destroyed
        // may be optimized away.
        bool ok = admin::createrole(a.name, pw, err);
        explicit_bzero(pw.data(), pw.size());
        return outcome(ok, err);
    }
    if (command == "passwd") {
        if (!a.password_stdin) {
            return usage("passwd needs --password-stdin");
        }
        std::string pw;
        if (!read_password(pw, err)) {
            return fail(err);
        }
        bool ok = admin::set_password(a.name, pw, err);
        explicit_bzero(pw.data(), pw.size());
        return outcome(ok, err);
    }
    if (command == "createuser") {
        std::string pw;
        // Here the password is optional: without the flag standard input is not touched, and
        // createuser() gets a null pointer rather than an empty password.
        if (a.password_stdin && !read_password(pw, err)) {
            return fail(err);
        }
        bool ok =
            admin::createuser(a.name, a.group.value_or(""), a.password_stdin ? &pw : nullptr, err);
        explicit_bzero(pw.data(), pw.size());
        return outcome(ok, err);
    }
    if (command == "sql") {
        return sql(a.name);
    }
    return usage("unknown command " + command);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for in all arguments before a command is run, so "destroydb x --help" only
    // prints the text.
    for (const std::string &a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
    }
    if (args.empty()) {
        return usage("a command is required");
    }
    return run(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}
