/*
 * Creates a scratch installation, forks the agent onto one end of a connected socket pair and
 * talks to it from the other end. Control runs from an Installation through start_agent to
 * start_agent_on, which builds the child's environment and arguments; start_session adds a Session
 * and the login. A Session sends by putting a command and its data on the stream and then calling
 * flush(), and the reply must be read in the order the agent sends it. After the login, replies
 * pass through next(), which also records their bytes. The readers report a failure to Google Test
 * and return a fallback value, so the caller carries on.
 */
#include "tests/agent/agent_harness.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "esql/admin.h"
#include "tests/support/pg_installation.h"
#include "tests/support/sockets.h"

namespace agent_test {

namespace {

// Limit for each Session's channel; wait_exit and read_until_close take their own.
constexpr std::chrono::milliseconds kIoTimeout{10000};

// execve does not search PATH, and the child has changed to the installation's directory by then,
// so a relative path is resolved from there.
std::string agent_path() {
    const char *p = getenv("INGAGENT");
    return p ? p : "ingagent";
}

}  // namespace

// dir_ and data_ are already set by their initializers in the header. The directory and the two
// variables come first because the setup calls below run in this process, whose environment stays
// changed afterwards. Failed steps are recorded, but construction goes on.
Installation::Installation() {
    mkdir(data_.c_str(), 0700);
    setenv("II_DATABASE", data_.c_str(), 1);
    setenv("II_DATE_FORMAT", "GERMAN", 1);
    std::string err;
    const std::string password = "secret";
    EXPECT_TRUE(testsupport::pg::begin_installation(err)) << err;
    EXPECT_TRUE(esql::admin::ensure_installation(err)) << err;
    EXPECT_TRUE(testsupport::pg::createuser("alice", "", &password, err)) << err;
    EXPECT_TRUE(esql::admin::createdb("demo", "alice", err)) << err;
}

bool Installation::log_exists() const {
    return std::filesystem::exists(dir_ + "/req_log.log");
}

std::string Installation::log() const {
    return testsupport::read_file(dir_ + "/req_log.log");
}

void Installation::write_file(const std::string &name, const std::string &text) const {
    testsupport::write_file(dir_ + "/" + name, text);
}

// The agent gets sv[1] and the test keeps sv[0]. If no pair can be made, the returned Agent has
// pid and fd -1.
Agent start_agent(const Installation &inst, const EnvOverrides &overrides,
                  std::optional<std::vector<std::string>> args, std::size_t data_limit) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return {};
    }
    return start_agent_on(sv[1], sv[0], inst, overrides, std::move(args), data_limit);
}

// Works in one thread because the kernel completes connect() against the listener's backlog before
// accept4 is called.
bool loopback_pair(int *agent_end, int *test_end) {
    int port = 0;
    int listener = testsupport::loopback_listener(&port, SOCK_CLOEXEC);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = listener >= 0;
    *test_end = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    // ok carries the first failure forward, so no later step runs on a bad descriptor.
    ok = ok && *test_end >= 0 && connect(*test_end, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    *agent_end = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    // An accepted connection does not depend on the listener, so it is closed on success and
    // failure alike.
    if (listener >= 0) {
        close(listener);
    }
    if (*agent_end >= 0) {
        return true;
    }
    // Here agent_end is -1, so the test's socket is the only one that can still be open.
    if (*test_end >= 0) {
        close(*test_end);
    }
    *test_end = -1;
    return false;
}

Agent start_agent_on(int agent_end, int test_end, const Installation &inst,
                     const EnvOverrides &overrides, std::optional<std::vector<std::string>> args,
                     std::size_t data_limit) {
    // The child receives this map and nothing else from the test's environment. Later writes
    // replace earlier ones: defaults, then the server variables, then the overrides.
    std::map<std::string, std::optional<std::string>> env = {
        {"ZOQ_AUTH", "s"},
        {"ZOQ_SERVER_CP", "*"},
        {"ZOQ_CLIENT_CP", "*"},
        {"ZOQ_PROTO", "1"},
        {"ZOQ_DATABASE", "demo"},
        {"ZOQ_USERID", "alice"},
        {"ZOQ_PASSWORD", ""},
        {"ZOQ_ROLE", ""},
        {"ZOQ_ROLEPWD", ""},
        {"ZOQ_GROUP", ""},
        {"ZOQ_OPTIONS", ""},
        {"ZOQ_UNUSED", ""},
        {"ZOQ_REM_HOST", "127.0.0.1"},
        {"II_DATABASE", inst.data_dir()},
        {"II_DATE_FORMAT", "GERMAN"},
        {"PATH", "/usr/bin:/bin"},
    };
    // The PostgreSQL server, when the tests run on one (never its superuser).
    for (const char *name : {"ZOQ_DB_BACKEND", "PGHOST", "PGPORT", "PGPASSFILE"}) {
        if (const char *value = getenv(name)) {
            env[name] = value;
        }
    }
    // A nullopt override stays in the map as an empty optional and is skipped when the strings are
    // built, which removes a default.
    for (const auto &[k, v] : overrides) {
        env[k] = v;
    }
    // As a broker that checked the login, give the server the user's password.
    if (testsupport::pg::active() && env["ZOQ_PASSWORD"] == "" && env["ZOQ_USERID"] &&
        env["ZOQ_AUTH"] == "s") {
        // Only an empty password is filled in; one given by an override stays, and one removed
        // with nullopt does not compare equal to "". The check on ZOQ_USERID guards the
        // dereference here.
        env["ZOQ_PASSWORD"] = testsupport::pg::remembered_password(*env["ZOQ_USERID"]);
    }
    std::vector<std::string> env_strings;
    for (const auto &[k, v] : env) {
        if (v) {
            env_strings.push_back(k + "=" + *v);
        }
    }
    std::vector<std::string> argv_strings = {agent_path()};
    std::vector<std::string> extra =
        args ? *args : std::vector<std::string>{"alice", "127.0.0.1", ""};
    argv_strings.insert(argv_strings.end(), extra.begin(), extra.end());

    // These arrays point into the strings' own buffers, so argv_strings and env_strings must not
    // change from here on. Both end with the null pointer that execve requires.
    std::vector<char *> argv, envp;
    for (auto &s : argv_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    for (auto &s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        close(test_end);
        // Moves the socket to 10 or above before 6 and 7 are filled. If agent_end were already 6,
        // dup2(6, 6) would do nothing and leave close-on-exec set, and the agent would start
        // without it.
        int s = fcntl(agent_end, F_DUPFD, 10);
        close(agent_end);
        if (s < 0 || dup2(s, 6) < 0 || dup2(s, 7) < 0 || chdir(inst.dir().c_str()) != 0) {
            // The codes 120, 121 and 122 tell a failed setup, exec and limit apart in wait_exit.
            // _exit skips the exit handlers and stdio buffers copied from the test process.
            _exit(120);
        }
        // F_DUPFD gives a descriptor without close-on-exec, so it has to be closed by hand.
        close(s);
        // Resource limits survive execve, so the cap set here holds for the agent.
        if (data_limit != 0) {
            rlimit limit{data_limit, data_limit};
            if (setrlimit(RLIMIT_DATA, &limit) != 0) {
                _exit(122);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(121);
    }
    // While the parent held this copy, the test would not see the connection close when the agent
    // ends.
    close(agent_end);
    return Agent{pid, test_end};
}

// Polls every 5 ms without blocking. The call that sees the exit also reaps the child, so a second
// call for the same pid returns -1.
int wait_exit(pid_t pid, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Past the deadline the agent is killed and then reaped, so that it does not outlive the test
    // or remain a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "agent did not end in time";
    return -1;
}

// On a timeout the test fails, but the bytes received so far are still returned.
std::vector<std::uint8_t> read_until_close(int fd, int timeout_ms) {
    bool closed = false;
    auto out = testsupport::read_to_close(fd, std::chrono::milliseconds(timeout_ms), &closed);
    if (!closed) {
        ADD_FAILURE() << "connection did not close in time";
    }
    return out;
}

Session::Session(int fd) : ch_(fd, zoq::Timeouts{kIoTimeout}) {}

// Expects two messages in order: a login result with code 0, then the driver information. A failed
// ASSERT leaves only this method, so the caller goes on. These bytes are not added to raw().
void Session::login() {
    auto a = ch_.read({zoq::Phase::Login});
    ASSERT_TRUE(a.ok()) << a.error().message();
    ASSERT_TRUE(std::holds_alternative<zoq::LoginResult>(*a));
    ASSERT_EQ(std::get<zoq::LoginResult>(*a).code, 0);
    auto g = ch_.read({zoq::Phase::Login});
    ASSERT_TRUE(g.ok()) << g.error().message();
    ASSERT_TRUE(std::holds_alternative<zoq::DriverInfo>(*g));
}

void Session::command(zoq::Code code, std::int16_t stmt_no, std::int16_t int_a, std::int16_t int_b,
                      const std::string &sql, const std::string &cursor) {
    command_raw(zoq::Command{stmt_no, cursor, static_cast<std::int16_t>(code), sql, int_a, int_b});
}

// Clearing raw_ here means raw() holds just the replies read since the latest command.
void Session::command_raw(const zoq::Command &c) {
    raw_.clear();
    zoq::put_command(stream(), c);
}

void Session::params(const std::vector<zoq::Param> &p) {
    zoq::put_params(stream(), p);
}

void Session::args(const std::vector<std::string> &a) {
    zoq::put_args(stream(), a);
}

void Session::sql_text(const std::string &sql) {
    zoq::put_sql_text(stream(), sql);
}

void Session::flush() {
    auto st = stream().flush();
    EXPECT_TRUE(st.ok()) << st.error().message();
}

// A count and an end of rows both start with 'C', so the caller must say through completion which
// one to expect. When nothing can be read, the Count of -12345 lets count() return a number that
// stands out.
zoq::Message Session::next(zoq::Completion completion, std::size_t row_values) {
    auto m = ch_.read({zoq::Phase::Command, completion, row_values});
    if (!m.ok()) {
        ADD_FAILURE() << "no message: " << m.error().message();
        return zoq::Message{zoq::Count{-12345}};
    }
    raw_.insert(raw_.end(), ch_.last_raw().begin(), ch_.last_raw().end());
    return *m;
}

std::int32_t Session::count() {
    auto m = next();
    if (auto *d = std::get_if<zoq::Diagnostic>(&m)) {
        ADD_FAILURE() << "diagnostic instead of a count: " << d->text;
    }
    EXPECT_TRUE(std::holds_alternative<zoq::Count>(m));
    auto *c = std::get_if<zoq::Count>(&m);
    return c ? c->n : -1;
}

// Returns false for any other message too, after recording the failure.
bool Session::rows_end() {
    auto m = next(zoq::Completion::RowsEnd);
    EXPECT_TRUE(std::holds_alternative<zoq::RowsEnd>(m));
    auto *e = std::get_if<zoq::RowsEnd>(&m);
    return e && e->more;
}

zoq::Row Session::row(std::size_t values) {
    auto m = next(zoq::Completion::RowsEnd, values);
    EXPECT_TRUE(std::holds_alternative<zoq::Row>(m));
    auto *r = std::get_if<zoq::Row>(&m);
    return r ? *r : zoq::Row{};
}

zoq::Diagnostic Session::diagnostic() {
    auto m = next();
    EXPECT_TRUE(std::holds_alternative<zoq::Diagnostic>(m));
    auto *d = std::get_if<zoq::Diagnostic>(&m);
    return d ? *d : zoq::Diagnostic{};
}

std::vector<zoq::Column> Session::row_description() {
    auto m = next();
    if (auto *d = std::get_if<zoq::Diagnostic>(&m)) {
        ADD_FAILURE() << "diagnostic instead of a row description: " << d->text;
    }
    EXPECT_TRUE(std::holds_alternative<zoq::RowDescription>(m));
    auto *rd = std::get_if<zoq::RowDescription>(&m);
    return rd ? rd->columns : std::vector<zoq::Column>{};
}

bool Session::result_kind() {
    auto m = next();
    if (auto *d = std::get_if<zoq::Diagnostic>(&m)) {
        ADD_FAILURE() << "diagnostic instead of a result kind: " << d->text;
    }
    EXPECT_TRUE(std::holds_alternative<zoq::ResultKind>(m));
    auto *k = std::get_if<zoq::ResultKind>(&m);
    return k && k->has_rows;
}

// *more is written only when the end of rows arrives; after an error it keeps the caller's value.
// The guard stops the loop after 40000 messages.
std::vector<zoq::Row> Session::rows(std::size_t values, bool *more) {
    std::vector<zoq::Row> out;
    for (int guard = 0; guard < 40000; ++guard) {
        auto m = next(zoq::Completion::RowsEnd, values);
        if (auto *r = std::get_if<zoq::Row>(&m)) {
            out.push_back(*r);
            continue;
        }
        if (auto *e = std::get_if<zoq::RowsEnd>(&m)) {
            if (more) {
                *more = e->more;
            }
            return out;
        }
        if (auto *d = std::get_if<zoq::Diagnostic>(&m)) {
            ADD_FAILURE() << "diagnostic among rows: " << d->text;
        } else {
            ADD_FAILURE() << "unexpected message among rows";
        }
        return out;
    }
    return out;
}

// The empty braces leave args unset, which selects the default arguments.
Running start_session(const Installation &inst, const EnvOverrides &env, std::size_t data_limit) {
    Running r;
    r.agent = start_agent(inst, env, {}, data_limit);
    r.session = std::make_unique<Session>(r.agent.fd);
    r.session->login();
    return r;
}

// The statement text and an empty parameter list follow the command before the flush. The reply is
// then a row description, a result kind and a count, whose value is not checked.
void exec_sql(Session &s, const std::string &sql, std::int16_t stmt_no) {
    s.command(zoq::Code::ExecuteDirect, stmt_no, 10);
    s.sql_text(sql);
    s.params({});
    s.flush();
    s.row_description();
    bool has_rows = s.result_kind();
    ASSERT_FALSE(has_rows) << sql;
    s.count();
}

// Unlike exec_sql, the text travels inside the command itself.
std::vector<zoq::Column> prepare(Session &s, std::int16_t stmt_no, const std::string &sql) {
    s.command(zoq::Code::Prepare, stmt_no, 0, 0, sql);
    s.flush();
    auto columns = s.row_description();
    EXPECT_EQ(s.count(), 0) << sql;
    return columns;
}

// Taking int lets characters and numbers mix without casts, as in bytes({'C', 0}).
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> v;
    for (int b : list) {
        v.push_back(static_cast<std::uint8_t>(b));
    }
    return v;
}

void put_text(std::vector<std::uint8_t> &v, const std::string &s) {
    v.insert(v.end(), s.begin(), s.end());
}

// A null and the text "NULL" look the same here; use zoq::is_null where that matters.
std::string value_text(const zoq::Value &v) {
    return zoq::to_text(v, "NULL");
}

}  // namespace agent_test
