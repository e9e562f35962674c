/*
 * Builds a private installation in a scratch directory, runs a broker process on it and gives the
 * system tests ways to connect, watch and stop it. The constructor prepares directories, database
 * and configuration; the broker is then forked, and its port is learnt from the pid file it
 * writes, so clients can connect only after that. Agents are followed through files in the status
 * directory, checked against /proc. Waiting is done by polling up to a steady-clock deadline, and
 * most failures leave their reason in error_. The database checks at the end work without a Site,
 * on the file itself or through the pg test installation when that is active.
 */
#include "tests/system/site.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sstream>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "esql/admin.h"
#include "tests/support/pg_installation.h"

extern char **environ;

namespace systest {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A variable that is set but empty counts as unset, so the fallback path is used.
std::string program(const char *var, const char *fallback) {
    const char *p = std::getenv(var);
    return p && *p ? p : fallback;
}

using testsupport::read_file;

// A zombie still has its /proc entry until its parent reaps it, so the entry alone does not prove
// life; states Z and X count as dead.
bool process_alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    // The command name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one: in "42 (a) b) S 7" the state S is two characters after it.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

// Gives -1 when the process has gone, which callers can compare with a real pid without a false
// match.
pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return -1;
    }
    auto close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// Pids named by files "<pid><suffix>" in dir.
std::vector<pid_t> pids_with_suffix(const std::string &dir, const std::string &suffix) {
    std::vector<pid_t> out;
    std::error_code ec;
    // With an error code the iterator does not throw on a missing directory; the loop just has
    // nothing to visit.
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // atoi stops at the first character that is not a digit, so "123.exit" gives 123.
        out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return out;
}

}  // namespace

// Nothing is thrown when the preparation fails: ok_ keeps the result and start_with refuses to
// run. The directories must exist before the installation is prepared, since that step works in
// data_.
Site::Site(SiteOptions o) : opt_(std::move(o)) {
    dir_ = scratch_.str();
    data_ = dir_ + "/data";
    work_ = dir_ + "/work";
    status_ = dir_ + "/status";
    db_file_ = data_ + "/" + opt_.database + ".db";
    for (const auto &d : {data_, work_, status_}) {
        mkdir(d.c_str(), 0700);
    }
    ok_ = prepare_installation() && write_config();
}

Site::~Site() {
    // The broker goes first, so that it cannot start another agent after the list of running ones
    // has been taken.
    if (broker_ > 0) {
        stop_broker(milliseconds(5000));
    }
    for (pid_t p : running_agents()) {
        kill(p, SIGKILL);
    }
}

// The environment variable is process-wide, so the Site built last decides it for the whole test
// program. The steps run in order and stop at the first failure, which has then filled error_. The
// user created here must match the one in client_options.
bool Site::prepare_installation() {
    // The admin functions find the directory through II_DATABASE.
    setenv("II_DATABASE", data_.c_str(), 1);
    const std::string password = "secret";
    if (!testsupport::pg::begin_installation(error_) || !esql::admin::ensure_installation(error_) ||
        !testsupport::pg::createuser("alice", "", &password, error_) ||
        !esql::admin::createdb(opt_.database, "alice", error_)) {
        return false;
    }
    return true;
}

// Port 0 leaves the choice of port to the broker; start_broker finds out which it became.
// tcp_settings is pasted into the [TCP] section as it is, so it must consist of whole lines, each
// with its newline. With the probe as driver, ZOQ_TEST_AGENT still names the real agent.
bool Site::write_config() {
    const std::string driver = opt_.probe ? program("EXIT_PROBE", ZOQ_EXIT_PROBE_PATH)
                                          : program("INGAGENT", ZOQ_INGAGENT_PATH);
    std::ofstream cfg(dir_ + "/vantorum.cfg");
    cfg << "; system test site\n"
        << "[TCP]\nPort = 0\n"
        << opt_.tcp_settings << "[Communications]\nCheckPwd = " << ZOQ_CHECKPW << "\n"
        << "[Environment site]\n"
        << "II_DATABASE = " << data_ << "\n"
        << "II_DATE_FORMAT = GERMAN\n"
        << "II_LOCK_TIMEOUT = " << opt_.lock_timeout_s << "\n"
        << "ZOQ_STATEMENT_TIMEOUT = " << opt_.statement_timeout_s << "\n"
        << "ZOQ_TEST_AGENT = " << program("INGAGENT", ZOQ_INGAGENT_PATH) << "\n"
        << "ZOQ_TEST_STATUS = " << status_ << "\n"
        << "[driver ingres]\n"
        << "Program = " << driver << "\n"
        << "Environment = site\nAuth = d\nDatabase = *\n"
        << "Directory = " << work_ << "\n"
        << "[driver checked]\n"
        << "Program = " << driver << "\n"
        << "Environment = site\nAuth = s\nDatabase = *\n"
        << "Directory = " << work_ << "\n"
        << "[Requestor_List]\n"
        << "odbc:any:any:any = accept driver ingres\n"
        << "secure:any:any:any = accept driver checked\n"
        << "guest:any:any:any = reject Not allowed here\n";
    // Closing flushes the buffer, so a write error that shows up only then is still seen by the
    // test below.
    cfg.close();
    if (!cfg) {
        error_ = "cannot write vantorum.cfg";
    }
    return static_cast<bool>(cfg);
}

bool Site::start_broker() {
    const std::string exe = program("ZOQSERVER", ZOQ_ZOQSERVER_PATH);
    const std::string err_file = dir_ + "/broker.err";
    // Everything the child needs is built before the fork: in a program with threads, the child
    // may call only async-signal-safe functions until execve, which rules out allocating.
    std::vector<std::string> env_strings = {"ZOQHOME=" + dir_};
    for (char **e = environ; *e; ++e) {
        // The eight characters include the '=', so an inherited ZOQHOME is dropped in favour of
        // this site's, while a longer name such as ZOQHOME2 is kept.
        if (std::strncmp(*e, "ZOQHOME=", 8) != 0) {
            env_strings.push_back(*e);
        }
    }
    // The pointers refer into env_strings, so they are taken only once it is complete; growing it
    // later would leave them dangling.
    std::vector<char *> envp;
    for (auto &s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(exe.c_str()), nullptr};

    pid_t pid = fork();
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0 || chdir(dir_.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the test program, which
            // would otherwise run or be written twice.
            _exit(120);
        }
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        execve(argv[0], argv, envp.data());
        // Reached only when execve fails; 120 and 121 tell a failed set-up from a failed start.
        _exit(121);
    }
    broker_ = pid;
    const std::string prefix = ".zoqserver.";
    auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir_, ec)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) != 0) {
                continue;
            }
            std::string text = read_file(e.path().string());
            // A file left by an earlier broker holds another pid, and one that is still empty
            // reads as 0; both are passed over until the right content appears.
            if (std::atoi(text.c_str()) != pid) {
                continue;
            }
            // The port is the last part of the file name: ".zoqserver.4711" gives 4711.
            port_ = std::atoi(name.substr(name.rfind('.') + 1).c_str());
            pid_file_ = e.path().string();
            return port_ > 0;
        }
        int status;
        // Noticing an early end here avoids waiting out the ten seconds. The call also reaps the
        // child, so broker_ must be cleared before its pid can be reused.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            broker_ = -1;
            error_ = "zoqserver ended at start-up: " + read_file(err_file);
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    // broker_ stays set here, so the destructor still stops the process.
    error_ = "zoqserver wrote no pid file";
    return false;
}

// The statements share one connection, which costs an agent of its own; a test that counts ended
// agents has to add it, as the load test does with kClients + 1.
bool Site::start_with(const std::vector<std::string> &statements) {
    if (!ok_ || !start_broker()) {
        return false;
    }
    auto c = connect();
    if (!c) {
        error_ = "connect: " + c.error().message() + "\n" + broker_log();
        return false;
    }
    for (const auto &sql : statements) {
        auto r = c->execute(sql);
        if (!r) {
            error_ = sql + ": " + r.error().message();
            return false;
        }
    }
    return true;
}

// Returns the exit code only for a normal exit within the wait. No broker, death by a signal and a
// forced kill all give -1.
int Site::stop_broker(milliseconds wait) {
    if (broker_ <= 0) {
        return -1;
    }
    kill(broker_, SIGTERM);
    auto deadline = Clock::now() + wait;
    int status = 0;
    while (Clock::now() < deadline) {
        pid_t r = waitpid(broker_, &status, WNOHANG);
        if (r == broker_) {
            broker_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    kill(broker_, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is short; it keeps the broker from staying
    // behind as a zombie.
    waitpid(broker_, &status, 0);
    broker_ = -1;
    return -1;
}

// The requestor "odbc" selects the "ingres" driver section in write_config. port_ is meaningful
// only once start_broker has succeeded.
zoq::ConnectOptions Site::client_options() const {
    zoq::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port_;
    o.login.requestor = "odbc";
    o.login.database = opt_.database;
    o.login.user = "alice";
    o.login.password = "secret";
    o.timeouts.io = milliseconds(30000);
    return o;
}

zoq::Result<zoq::Connection> Site::connect(int attempts) const {
    return connect_with(client_options(), attempts);
}

// Tries at least once, even with attempts at 0. The pause grows with each round: with 3 attempts
// it sleeps 20 ms, then 40 ms, and returns the third result whatever it is.
zoq::Result<zoq::Connection> Site::connect_with(const zoq::ConnectOptions &o, int attempts) const {
    for (int i = 1;; ++i) {
        auto c = zoq::Connection::connect(o);
        if (c.ok() || i >= attempts) {
            return c;
        }
        // Only refusals of the TCP connection and a connection closed before
        // the login are worth another try; the broker's own answers are final.
        const auto kind = c.error().kind;
        // The second case is recognised by its wording, so changing that message in the client
        // would end these retries.
        bool dropped = kind == zoq::ErrorKind::Connect ||
                       (kind == zoq::ErrorKind::Broker &&
                        c.error().text.find("closed the connection") != std::string::npos);
        if (!dropped) {
            return c;
        }
        std::this_thread::sleep_for(milliseconds(20 * i));
    }
}

// The agent is found by comparing the running ones before and after, so no other client may
// connect meanwhile. The pid is -1 if the login failed or no new agent showed up in time.
Site::Tracked Site::connect_tracked(const zoq::ConnectOptions &o) {
    auto before = running_agents();
    auto c = connect_with(o);
    pid_t pid = c.ok() ? wait_new_agent(before, milliseconds(5000)) : -1;
    return {std::move(c), pid};
}

// A bare TCP connection without any login; the caller owns the descriptor and must close it.
int Site::dial() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<AgentEnd> Site::ended_agents() const {
    std::vector<AgentEnd> out;
    for (pid_t pid : pids_with_suffix(status_, ".exit")) {
        // The file holds a word, a number and the peak memory: "signal 9 5120" means killed by
        // signal 9, while with any other word the number is taken as the exit code.
        std::istringstream in(read_file(status_ + "/" + std::to_string(pid) + ".exit"));
        std::string how;
        AgentEnd e;
        e.pid = pid;
        if (!(in >> how >> e.code >> e.max_rss_kb)) {
            continue;  // still being written
        }
        e.signalled = how == "signal";
        out.push_back(e);
    }
    return out;
}

std::vector<pid_t> Site::running_agents() const {
    std::vector<pid_t> out;
    for (pid_t pid : pids_with_suffix(status_, ".run")) {
        // A .run file can outlast its process, so the file alone is not enough.
        if (process_alive(pid)) {
            out.push_back(pid);
        }
    }
    return out;
}

bool Site::wait_agents(std::size_t ended, milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        // The broker's children are checked too, because an agent that has not yet written its
        // .run file shows up nowhere else. The number ended is a minimum; more are accepted.
        if (running_agents().empty() && ended_agents().size() >= ended &&
            broker_children().empty()) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    error_ = "agents still running: " + std::to_string(running_agents().size()) + ", ended " +
             std::to_string(ended_agents().size()) + " of " + std::to_string(ended);
    return false;
}

std::optional<AgentEnd> Site::wait_agent(pid_t pid, milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        for (const auto &e : ended_agents()) {
            if (e.pid == pid) {
                return e;
            }
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    error_ = "agent " + std::to_string(pid) + " did not end";
    return std::nullopt;
}

// An agent that starts and ends between two polls is missed, since only live ones are looked at.
// Unlike the other waits, a timeout leaves error_ alone.
pid_t Site::wait_new_agent(const std::vector<pid_t> &before, milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        for (pid_t p : running_agents()) {
            if (std::find(before.begin(), before.end(), p) == before.end()) {
                return p;
            }
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return -1;
}

std::vector<pid_t> Site::broker_children() const {
    std::vector<pid_t> out;
    if (broker_ <= 0) {
        return out;
    }
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t pid = std::atoi(name.c_str());
        // A process may vanish between the listing and this read; parent_of then gives -1, which
        // never equals the positive broker_.
        if (parent_of(pid) == broker_ && process_alive(pid)) {
            out.push_back(pid);
        }
    }
    return out;
}

std::string Site::broker_log() const {
    return read_file(dir_ + "/srv_log.log");
}
std::string Site::agent_log() const {
    return read_file(work_ + "/req_log.log");
}

// ---- Database checks --------------------------------------------------------

namespace {

struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db open_read_only(const std::string &file, std::string *err) {
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands out a handle even when opening fails, and it must be closed as well.
    // Owning it before the check does that, and keeps it alive while the message is read.
    Db db(raw);
    if (rc != SQLITE_OK) {
        if (err) {
            *err = raw ? sqlite3_errmsg(raw) : "cannot open " + file;
        }
        return nullptr;
    }
    // Agents may still hold locks on the file, so a read waits up to five seconds before it
    // reports busy.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

}  // namespace

// Each row becomes one string with its columns joined by '|'. An error is reported only through
// err, which the SQLite path leaves untouched on success, so callers should pass in an empty
// string.
std::vector<std::string> query_rows(const std::string &db_file, const std::string &sql,
                                    std::string *err) {
    if (testsupport::pg::active()) {
        std::string why;
        // The server knows databases by name, not by file: "data/loaddb.db" becomes "loaddb".
        auto rows = testsupport::pg::query(std::filesystem::path(db_file).stem(), sql, why);
        if (err) {
            *err = why;
        }
        return rows;
    }
    std::vector<std::string> rows;
    Db db = open_read_only(db_file, err);
    if (!db) {
        return rows;
    }
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        if (err) {
            *err = sqlite3_errmsg(db.get());
        }
        return rows;
    }
    // Declared after db, so the statement is finalized before the database is closed.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> st(raw, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st.get()); ++i) {
            if (i) {
                row += '|';
            }
            const unsigned char *t = sqlite3_column_text(st.get(), i);
            // A null column becomes the text NULL, which cannot be told from a stored string of
            // that content.
            row += t ? reinterpret_cast<const char *>(t) : "NULL";
        }
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error; the rows read up to then are still returned, so a caller has
    // to look at err.
    if (rc != SQLITE_DONE && err) {
        *err = sqlite3_errmsg(db.get());
    }
    return rows;
}

// Returns "ok" for a sound database, otherwise the findings joined by "; " or the error text, so a
// caller needs only one comparison.
std::string integrity(const std::string &db_file) {
    std::string err;
    // A server keeps its files itself: there, that the database answers.
    auto rows = query_rows(
        db_file, testsupport::pg::active() ? "select 'ok'" : "pragma integrity_check", &err);
    if (!err.empty()) {
        return err;
    }
    std::string out;
    for (const auto &r : rows) {
        out += (out.empty() ? "" : "; ") + r;
    }
    return out;
}

// ---- Raw sockets ------------------------------------------------------------

bool is_lock_timeout(const zoq::Error &e) {
    // The kind must match as well as the state. The load test carries on after such an error with
    // a rollback, but ends the client on others.
    return e.kind == zoq::ErrorKind::Server && e.sqlstate == "40001";
}

}  // namespace systest
