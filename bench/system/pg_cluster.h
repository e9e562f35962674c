// A throwaway PostgreSQL cluster for reference figures: initdb into a
// temporary directory, a server on a free loopback port, removed again by
// the destructor. Run as root, the cluster belongs to the user "nobody"
// (PostgreSQL refuses to run as root). Password authentication
// (scram-sha-256) on TCP, like the system's own checked logins.
//
// The server binaries come from $PG_BINDIR, default
// /usr/lib/postgresql/15/bin. When anything fails, ok() is false and
// why() says what; callers then skip their reference figure.
#ifndef BENCH_SYSTEM_PG_CLUSTER_H
#define BENCH_SYSTEM_PG_CLUSTER_H

#include <string>
#include <vector>

namespace bench {

class PgCluster {
  public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    // libpq connection string for the database "postgres" over TCP.
    std::string conninfo() const;
    // Runs a program of the server's bin directory (a client such as
    // pgbench) against this cluster; its standard output, or empty with
    // why() set when it failed.
    std::string run_client(const std::string &program, const std::vector<std::string> &args);

  private:
    bool run(const std::vector<std::string> &argv, bool as_owner, std::string *out = nullptr);
    std::string bindir_, dir_, password_;
    bool ok_ = false, as_nobody_ = false;
    std::string why_;
    int port_ = 0;
};

}  // namespace bench

#endif  // BENCH_SYSTEM_PG_CLUSTER_H
