// A throwaway PostgreSQL cluster: initdb into a temporary directory, a server
// on a Unix socket in that directory and on a free loopback port, removed
// again by the destructor. Run as root, the cluster belongs to the user
// "nobody" (PostgreSQL refuses to run as root).
//
// The superuser is kSuperuser: trusted on the Unix socket, with password()
// on TCP. Every other role logs in with its password (scram-sha-256) on both.
// The server's own DateStyle is left at "ISO, MDY", messages are in English,
// and nothing is synced to disk.
//
// A started cluster names its directory in $ZOQ_TEST_PG_CLUSTER (for this
// process and what it starts): the mark of a server that tests may wipe.
//
// A guard process outlives a crash of its creator: when the creator ends in
// any way, the server is stopped and the directory removed.
//
// The server binaries come from $PG_BINDIR, else from the directory found
// when the project was configured. When anything fails, ok() is false and
// why() says what.
#ifndef TESTS_SUPPORT_PG_CLUSTER_H
#define TESTS_SUPPORT_PG_CLUSTER_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class PgCluster {
  public:
    static constexpr const char *kSuperuser = "zoqadmin";
    static constexpr const char *kMark = "ZOQ_TEST_PG_CLUSTER";

    // max_connections: enough for every session a test opens at once.
    explicit PgCluster(int max_connections = 400);
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    // The directory of the server's Unix socket (a value for PGHOST).
    const std::string &socket_dir() const { return dir_; }
    const std::string &password() const { return password_; }
    // libpq connection string for the superuser on database "postgres" over TCP.
    std::string conninfo() const;
    // Runs a program of the server's bin directory (a client such as
    // pgbench) against this cluster; its standard output, or empty with
    // why() set when it failed.
    std::string run_client(const std::string &program, const std::vector<std::string> &args);
    // Stops the server (ending every session) and starts it again on the
    // same socket and port; false with why() set when it did not come back.
    bool restart();

  private:
    bool start_guard();
    bool configure();
    bool start_server();
    bool run(const std::vector<std::string> &argv, bool as_owner, std::string *out = nullptr);
    std::vector<std::string> pg_ctl(const std::vector<std::string> &args) const;
    std::string bindir_, dir_, password_;
    bool ok_ = false, as_nobody_ = false;
    std::string why_;
    int port_ = 0, max_connections_;
    int guard_fd_ = -1;
    pid_t guard_ = -1;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PG_CLUSTER_H
