/*
 * Builds a private database server by running initdb and pg_ctl as shell commands, with everything
 * kept inside one mkdtemp directory. The constructor goes step by step and returns at the first
 * failure with why_ set; ok_ turns true only after pg_ctl reports a started server. The destructor
 * reads the same state: it stops the server when ok_ is set and removes the directory when dir_ is
 * not empty. Server tools and clients alike are launched through run().
 */
#include "bench/system/pg_cluster.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// A port that was free a moment ago (the server binds it right after).
int free_port() {
    // The zeroed address asks for port 0, which lets the kernel pick an unused port, and
    // getsockname reads that choice back. If any of these calls fails, the result is 0.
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
        // A quote inside the word closes it, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

PgCluster::PgCluster() {
    // A fresh password per cluster: nothing outside this process knows it.
    std::ifstream random("/dev/urandom", std::ios::binary);
    password_.clear();
    for (int i = 0; i < 16 && random; ++i) {
        password_ += "0123456789abcdef"[random.get() & 15];
    }
    const char *b = std::getenv("PG_BINDIR");
    bindir_ = b && *b ? b : "/usr/lib/postgresql/15/bin";
    if (access((bindir_ + "/initdb").c_str(), X_OK) != 0) {
        why_ = "no PostgreSQL server binaries in " + bindir_;
        return;
    }
    char tmpl[] = "/tmp/zoq_pg.XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "mkdtemp failed";
        return;
    }
    // Set as soon as the directory exists, so that the destructor also removes it after the early
    // returns below.
    dir_ = tmpl;
    if (geteuid() == 0) {
        passwd *pw = getpwnam("nobody");
        if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = "running as root and cannot hand the cluster to nobody";
            return;
        }
        as_nobody_ = true;
    }
    port_ = free_port();
    const std::string pwfile = dir_ + "/pw";
    { std::ofstream(pwfile) << password_ << "\n"; }
    // Root created the file but initdb will read it as nobody, so it changes owner first. The
    // chown itself needs root, hence as_owner is false.
    if (as_nobody_) {
        run({"chown", "nobody", pwfile}, false);
    }
    if (!run({bindir_ + "/initdb", "-D", dir_ + "/data", "-U", "bench", "--pwfile=" + pwfile,
              "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--no-sync"},
             true)) {
        why_ = "initdb failed";
        return;
    }
    const std::string opts = "-p " + std::to_string(port_) + " -k " + dir_ +
                             " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200";
    if (!run({bindir_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-o", opts,
              "-w", "-t", "60", "start"},
             true)) {
        why_ = "the server did not start (see " + dir_ + "/server.log)";
        return;
    }
    ok_ = true;
}

PgCluster::~PgCluster() {
    if (ok_) {
        run({bindir_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "stop"}, true);
    }
    std::error_code ec;
    if (!dir_.empty()) {
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PgCluster::conninfo() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=bench password=" + password_ +
           " dbname=postgres";
}

std::string PgCluster::run_client(const std::string &program,
                                  const std::vector<std::string> &args) {
    std::vector<std::string> argv = {bindir_ + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // Clients built on libpq take the password from here, so args need not carry it; host, port
    // and user still have to come from args. The variable stays set in this process.
    setenv("PGPASSWORD", password_.c_str(), 1);
    if (!run(argv, false, &out)) {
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
    // Without out, the command's output is detached from the pipe, so a server left running by
    // pg_ctl cannot hold it open and keep the read loop waiting for end of file.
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
