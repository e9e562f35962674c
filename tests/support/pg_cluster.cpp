/*
 * Builds a private PostgreSQL cluster step by step in the constructor, which stops at the first
 * failure with the reason in why_ and ok_ still false. The guard process is forked before initdb,
 * so from then on the end of this process closes the guard's pipe and sets off the clean-up. Shell
 * commands go through run(); pg_ctl() supplies the words for starting and stopping, both to run()
 * and to the guard, which executes them itself.
 */
#include "tests/support/pg_cluster.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A port that was free a moment ago (the server binds it right after).
int free_port() {
    // Port 0 in the zeroed address lets the kernel pick an unused port, which getsockname then
    // reports; 0 comes back when a step fails.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// Single quotes for a shell word.
std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word reopened: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string server_bindir() {
    const char *b = std::getenv("PG_BINDIR");
    return b && *b ? b : ZOQ_PG_BINDIR;
}

// Who may log in how: the superuser without a password on the socket only.
constexpr const char *kHba =
    "local all zoqadmin trust\n"
    "local all all scram-sha-256\n"
    "host all all 127.0.0.1/32 scram-sha-256\n";

}  // namespace

PgCluster::PgCluster(int max_connections) : max_connections_(max_connections) {
    // A fresh password per cluster: nothing outside this process knows it.
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (int i = 0; i < 16 && random; ++i) {
        // The low four bits of each byte choose one hex digit (0xa7 gives 7), so the password
        // needs no quoting in conninfo().
        password_ += "0123456789abcdef"[random.get() & 15];
    }
    bindir_ = server_bindir();
    if (access((bindir_ + "/initdb").c_str(), X_OK) != 0) {
        why_ = "no PostgreSQL server binaries in '" + bindir_ + "' (set PG_BINDIR)";
        return;
    }
    char tmpl[] = "/tmp/zoq_pg.XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "mkdtemp failed";
        return;
    }
    // Set only once the directory exists, because the destructor removes whatever a non-empty dir_
    // names.
    dir_ = tmpl;
    // mkdtemp makes the directory accessible to its creator alone, so nobody could not enter it
    // without the chown.
    if (geteuid() == 0) {
        passwd *pw = getpwnam("nobody");
        if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = "running as root and cannot hand the cluster to nobody";
            return;
        }
        // Must be settled before start_guard(), which builds its stop command from pg_ctl() and so
        // fixes the user at that point.
        as_nobody_ = true;
    }
    if (!start_guard()) {
        why_ = "cannot start the cluster's guard process";
        return;
    }
    const std::string pwfile = dir_ + "/pw";
    { std::ofstream(pwfile) << password_ << "\n"; }
    if (as_nobody_) {
        run({"chown", "nobody", pwfile}, false);
    }
    bool made =
        run({bindir_ + "/initdb", "-D", dir_ + "/data", "-U", kSuperuser, "--pwfile=" + pwfile,
             "-E", "UTF8", "--no-locale", "--no-sync", "--no-instructions"},
            true);
    // Removed whether or not initdb succeeded, so the plain password does not stay on disk.
    std::filesystem::remove(pwfile);
    if (!made) {
        why_ = "initdb failed";
        return;
    }
    if (!configure()) {
        why_ = "cannot write the cluster's configuration";
        return;
    }
    // The free port may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
        // Each attempt asks for a new port, since the last one may be what made the start fail.
        port_ = free_port();
        ok_ = start_server();
    }
    if (!ok_) {
        why_ = "the server did not start (see " + dir_ + "/server.log)";
        return;
    }
    // Only a running cluster gets the mark that permits wiping it.
    setenv(kMark, dir_.c_str(), 1);
}

PgCluster::~PgCluster() {
    // The guard stops the server and removes the directory.
    if (guard_fd_ >= 0) {
        // Closing the pipe gives the guard its end of file; waiting for it means that the clean-up
        // has finished when the destructor returns.
        close(guard_fd_);
        waitpid(guard_, nullptr, 0);
    } else if (!dir_.empty()) {
        // Without a guard no server was started, so the directory is all there is to remove. The
        // error code keeps remove_all from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool PgCluster::start_guard() {
    int p[2];
    // Close-on-exec keeps the write end out of the programs started later: a server that held it
    // would keep the guard waiting after this process had died.
    if (pipe2(p, O_CLOEXEC) != 0) {
        return false;
    }
    // Waits for the end of the pipe, then runs the stop command and removes
    // the directory.
    std::vector<std::string> words = {
        "/bin/sh", "-c", "cat >/dev/null; d=$1; shift; \"$@\" >/dev/null 2>&1; rm -rf \"$d\"",
        "zoq-pg-guard", dir_};
    for (auto &w : pg_ctl({"-m", "immediate", "stop"})) {
        words.push_back(w);
    }
    // The pointers lead into words, which must not change from here until the exec.
    std::vector<char *> argv;
    for (auto &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    guard_ = fork();
    if (guard_ == 0) {
        dup2(p[0], 0);
        setsid();  // not in the creator's process group: survives its kill
        // Drops other inherited descriptors, which the guard would otherwise hold open for as long
        // as it waits.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(p[0]);
    if (guard_ < 0) {
        close(p[1]);
        return false;
    }
    // Far above the descriptors tests move things onto (the agent's 6 and 7).
    guard_fd_ = fcntl(p[1], F_DUPFD_CLOEXEC, 500);
    close(p[1]);
    return guard_fd_ >= 0;
}

bool PgCluster::configure() {
    const std::string data = dir_ + "/data";
    // Replaces initdb's rules. Truncating keeps the file's owner, so nobody can still read it.
    std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
    hba << kHba;
    // Appended, because the last setting of a name wins over initdb's earlier ones.
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\n"
         << "unix_socket_directories = '" << dir_ << "'\n"
         << "max_connections = " << max_connections_ << "\n"
         << "shared_buffers = 16MB\n"
         << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
         << "password_encryption = scram-sha-256\n"
         << "datestyle = 'iso, mdy'\n"
         << "lc_messages = 'C'\n";
    // Closing flushes, so that a failed write shows in the stream states tested below.
    hba.close();
    conf.close();
    return hba && conf;
}

std::vector<std::string> PgCluster::pg_ctl(const std::vector<std::string> &args) const {
    std::vector<std::string> argv;
    // The change of user is part of the words because the guard does not go through run(); callers
    // that do pass as_owner as false, or it would be added twice.
    if (as_nobody_) {
        argv = {"runuser", "-u", "nobody", "--"};
    }
    argv.push_back(bindir_ + "/pg_ctl");
    argv.push_back("-D");
    argv.push_back(dir_ + "/data");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool PgCluster::start_server() {
    return run(pg_ctl({"-l", dir_ + "/server.log", "-o", "-p " + std::to_string(port_), "-w", "-t",
                       "60", "start"}),
               false);
}

bool PgCluster::restart() {
    // The result is ignored: stopping fails when the server is already down, and it should still
    // be started.
    run(pg_ctl({"-m", "fast", "-w", "stop"}), false);
    ok_ = start_server();
    if (!ok_) {
        why_ = "the server did not start again (see " + dir_ + "/server.log)";
    }
    return ok_;
}

std::string PgCluster::conninfo() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kSuperuser +
           " password=" + password_ + " dbname=postgres";
}

std::string PgCluster::run_client(const std::string &program,
                                  const std::vector<std::string> &args) {
    // Apart from the password, the connection settings must come from args or from libpq's
    // environment.
    std::vector<std::string> argv = {bindir_ + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // The superuser's password only for this client: programs started
    // later (brokers, agents) must not inherit it.
    setenv("PGPASSWORD", password_.c_str(), 1);
    const bool ok = run(argv, false, &out);
    unsetenv("PGPASSWORD");
    if (!ok) {
        why_ = program + " failed";
        return "";
    }
    return out;
}

bool PgCluster::run(const std::vector<std::string> &argv, bool as_owner, std::string *out) {
    std::string cmd;
    if (as_owner && as_nobody_) {
        cmd = "runuser -u nobody -- ";
    }
    for (const auto &a : argv) {
        cmd += quoted(a) + " ";
    }
    cmd += out ? "2>/dev/null" : ">/dev/null 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return false;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        if (out) {
            out->append(buf, n);
        }
    }
    int status = pclose(p);
    // Death by a signal counts as failure, as does the shell's 127 for a command it cannot find.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
