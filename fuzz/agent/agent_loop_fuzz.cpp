// Feeds arbitrary client bytes to the command loop of the real ingagent,
// started per input on a socketpair and connected to a scratch database.
// The agent must answer without crashing or hanging and end with one of its
// exit statuses (0 closed by the client, 255 for every other end).
//
// The first input byte chooses the form: the rest goes raw (so framing is
// exercised too) or as plain session packets (so the bytes reach the
// message layer), optionally after a prologue that prepares a select or an
// insert, so that fetch, execute and parameter handling are reached.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/zoq_client.h"
#include "esql/admin.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr int kAgentTimeMs = 5000;

struct Scratch {
    std::string dir, data;
};

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "agent_loop_fuzz: %s\n", what);
    abort();
}

const Scratch &scratch() {
    static Scratch s = [] {
        Scratch sc;
        char tmpl[] = "/tmp/agent_fuzz.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            fail("mkdtemp");
        }
        sc.dir = tmpl;
        // A plain buffer outlives every static object, so the removal at exit
        // never reads a destroyed string.
        static char removed_at_exit[sizeof tmpl];
        memcpy(removed_at_exit, tmpl, sizeof tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed_at_exit, ec);
        });
        sc.data = sc.dir + "/data";
        if (mkdir(sc.data.c_str(), 0700) != 0) {
            fail("mkdir");
        }
        setenv("II_DATABASE", sc.data.c_str(), 1);
        std::string err;
        if (!esql::admin::ensure_installation(err) ||
            !esql::admin::createuser("fuzz", "", nullptr, err) ||
            !esql::admin::createdb("scratch", "fuzz", err)) {
            fail(err.c_str());
        }
        return sc;
    }();
    return s;
}

// Client messages encoded as the agent reads them.
struct Encoder {
    std::vector<std::uint8_t> out;
    void c(char v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void i2(int v) {
        c(static_cast<char>(v >> 8));
        c(static_cast<char>(v));
    }
    void str(const std::string &v) {
        out.insert(out.end(), v.begin(), v.end());
        c(0);
    }
    void command(int stmt, int code, const std::string &sql, int a, int b) {
        c('S');
        i2(stmt);
        str("N");
        i2(code);
        str(sql);
        i2(a);
        i2(b);
    }
};

std::vector<std::uint8_t> prologue(int form) {
    Encoder e;
    if (form == 2) {
        e.command(1, 3, "select a, b from t order by a", 0, 0);
        e.command(1, 5, "", 1, 2);
        e.c('?');
        e.i2(0);
    } else if (form == 3) {
        e.command(2, 3, "insert into t values (?, ?)", 0, 0);
    }
    return e.out;
}

pid_t start_agent(int *fd) {
    const Scratch &sc = scratch();
    const char *agent = getenv("INGAGENT");
    if (agent == nullptr) {
        fail("INGAGENT is not set");
    }
    std::vector<std::string> env = {
        "ZOQ_AUTH=s",
        "ZOQ_SERVER_CP=*",
        "ZOQ_CLIENT_CP=*",
        "ZOQ_PROTO=1",
        "ZOQ_DATABASE=scratch",
        "ZOQ_USERID=fuzz",
        "ZOQ_PASSWORD=",
        "ZOQ_ROLE=",
        "ZOQ_ROLEPWD=",
        "ZOQ_GROUP=",
        "ZOQ_OPTIONS=",
        "ZOQ_UNUSED=",
        "ZOQ_REM_HOST=127.0.0.1",
        "II_DATABASE=" + sc.data,
        "II_DATE_FORMAT=GERMAN",
    };
    std::vector<char *> envp;
    for (auto &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string a0 = agent, a1 = "fuzz", a2 = "127.0.0.1", a3;
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        fail("socketpair");
    }
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        close(sv[0]);
        int s = fcntl(sv[1], F_DUPFD, 10);
        if (s < 0 || dup2(s, 6) < 0 || dup2(s, 7) < 0 || chdir(sc.dir.c_str()) != 0) {
            _exit(120);
        }
        execve(argv[0], argv, envp.data());
        _exit(121);
    }
    close(sv[1]);
    *fd = sv[0];
    return pid;
}

std::vector<std::uint8_t> framed(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::uint16_t id = 1;
    for (std::size_t at = 0; at < size;) {
        std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 200);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(id >> 8));
        out.push_back(static_cast<std::uint8_t>(id));
        out.push_back('0');
        out.insert(out.end(), data + at, data + at + n);
        at += n;
        ++id;
    }
    return out;
}

// Writes what can be written and reads whatever the agent sends, until the
// agent closes its end or the time runs out. False on timeout.
bool converse(int fd, const std::vector<std::uint8_t> &bytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAgentTimeMs);
    std::size_t written = 0;
    bool write_open = true;
    for (;;) {
        if (write_open && written == bytes.size()) {
            shutdown(fd, SHUT_WR);
            write_open = false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (write_open ? POLLOUT : 0)), 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            std::uint8_t buf[8192];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                return true;
            }
        }
        if (write_open && (p.revents & POLLOUT)) {
            ssize_t n = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (n < 0) {
                write_open = false;  // the agent has gone; read what is left
                shutdown(fd, SHUT_WR);
            } else {
                written += static_cast<std::size_t>(n);
            }
        }
    }
}

int wait_agent(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAgentTimeMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    fail("the agent did not end");
}

}  // namespace

// The table the prologues use, made once through an agent session.
void populate() {
    int fd = -1;
    pid_t pid = start_agent(&fd);
    {
        auto conn = zoq::Connection::attach(fd);
        if (!conn.ok()) {
            fail("cannot log in to the scratch database");
        }
        for (const char *sql :
             {"create table t (a integer, b varchar(20))", "insert into t values (1, 'one')",
              "insert into t values (2, 'two')", "insert into t values (3, NULL)"}) {
            if (!conn->execute(sql).ok()) {
                fail(sql);
            }
        }
    }
    wait_agent(pid);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > kMaxInput) {
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    static const bool populated = (populate(), true);
    (void)populated;
    int fd = -1;
    pid_t pid = start_agent(&fd);
    int form = data[0] % 4;
    std::vector<std::uint8_t> bytes;
    if (form == 1) {
        bytes.assign(data + 1, data + size);
    } else {
        std::vector<std::uint8_t> content = prologue(form);
        content.insert(content.end(), data + 1, data + size);
        bytes = framed(content.data(), content.size());
    }
    bool ended = converse(fd, bytes);
    close(fd);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        fail("the agent kept the connection open");
    }
    int status = wait_agent(pid);
    if (WIFSIGNALED(status)) {
        fail("the agent ended by a signal");
    }
    if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 255) {
        fail("unexpected exit status");
    }
    return 0;
}
