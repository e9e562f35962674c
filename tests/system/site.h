// A whole installation for system tests and benchmarks: a temporary
// directory with a database directory (iidbdb, the user alice with password
// "secret", one database), a broker configuration, the real zoqserver
// listening on a port of its own choice, and drivers started through
// exit_probe, which records the real agent's exit status. Requestor "odbc"
// gets a driver whose logins the agent checks (Auth d), "secure" one whose
// logins the broker checks with zoqdb checkpw (Auth s), "guest" is
// rejected with "Not allowed here".
//
// The programs are those of the build; the environment variables ZOQSERVER,
// INGAGENT and EXIT_PROBE name others.
//
// Every wait is bounded; functions that can fail return false or an empty
// value and leave a reason in the Site's last_error().
#ifndef TESTS_SYSTEM_SITE_H
#define TESTS_SYSTEM_SITE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "client/zoq_client.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sockets.h"

namespace systest {

struct SiteOptions {
    std::string database = "sysdb";
    int lock_timeout_s = 5;         // II_LOCK_TIMEOUT of every agent
    bool probe = true;              // start agents through exit_probe (else directly)
    int statement_timeout_s = 0;    // ZOQ_STATEMENT_TIMEOUT of every agent, 0 none
    std::string tcp_settings = {};  // further lines of [TCP], each ending in '\n'
};

// How a recorded agent ended.
struct AgentEnd {
    pid_t pid = -1;
    bool signalled = false;
    int code = 0;  // exit status (0..255) or signal number
    long max_rss_kb = 0;
};

class Site {
  public:
    explicit Site(SiteOptions o = {});
    ~Site();  // stops the broker (when running), kills leftovers, removes dir
    Site(const Site &) = delete;
    Site &operator=(const Site &) = delete;

    bool ok() const { return ok_; }
    const std::string &last_error() const { return error_; }
    const std::string &dir() const { return dir_; }
    const std::string &db_file() const { return db_file_; }
    const SiteOptions &options() const { return opt_; }

    // Starts the broker and runs each statement through one connection;
    // false, with last_error() set, at the first failure.
    bool start_with(const std::vector<std::string> &statements);
    // Starts zoqserver and waits for its pid file; true when it listens.
    bool start_broker();
    // SIGTERM to the broker; its exit status (0..255), -1 when it ended by a
    // signal or not in time.
    int stop_broker(std::chrono::milliseconds wait = std::chrono::seconds(10));
    pid_t broker_pid() const { return broker_; }
    int port() const { return port_; }
    const std::string &pid_file() const { return pid_file_; }

    // Options for a client of the accepted requestor on this site.
    zoq::ConnectOptions client_options() const;
    // Connects, retrying a refused or reset connection up to `attempts`
    // times with a short pause (the broker's listen backlog is small).
    zoq::Result<zoq::Connection> connect(int attempts = 20) const;
    zoq::Result<zoq::Connection> connect_with(const zoq::ConnectOptions &o,
                                              int attempts = 20) const;
    // A connection and the pid of the agent that serves it (-1 when none
    // appeared within 5 seconds).
    struct Tracked {
        zoq::Result<zoq::Connection> conn;
        pid_t agent;
    };
    Tracked connect_tracked(const zoq::ConnectOptions &o);
    // A raw TCP connection to the broker, or -1.
    int dial() const;

    // Agents that have ended, and the pids of those still running (both
    // known only with SiteOptions::probe).
    std::vector<AgentEnd> ended_agents() const;
    std::vector<pid_t> running_agents() const;
    // Waits until no agent is running and `ended` agents have ended in all.
    bool wait_agents(std::size_t ended, std::chrono::milliseconds wait);
    // Waits for the end of agent pid.
    std::optional<AgentEnd> wait_agent(pid_t pid, std::chrono::milliseconds wait);
    // Waits until exactly one agent runs that was not running before.
    pid_t wait_new_agent(const std::vector<pid_t> &before, std::chrono::milliseconds wait);

    // Live (not zombie) children of the broker: the agents themselves
    // without SiteOptions::probe.
    std::vector<pid_t> broker_children() const;

    std::string broker_log() const;  // srv_log.log
    std::string agent_log() const;   // req_log.log of the agents

  private:
    bool prepare_installation();
    bool write_config();
    SiteOptions opt_;
    bool ok_ = false;
    std::string error_;
    testsupport::ScratchDir scratch_{"zoq_system"};
    std::string dir_, data_, work_, status_, db_file_, pid_file_;
    pid_t broker_ = -1;
    int port_ = 0;
};

// ---- Database checks beside the system ---------------------------------------
// Through the SQLite API on the database file; on PostgreSQL through libpq as
// the cluster's superuser in the database of that name.

// "ok" when the file passes pragma integrity_check (on PostgreSQL: when the
// database answers), else its report.
std::string integrity(const std::string &db_file);
// Rows of a query with one integer (or text) per column, as text joined by
// '|'; a line per row. Empty with *err set on failure.
std::vector<std::string> query_rows(const std::string &db_file, const std::string &sql,
                                    std::string *err = nullptr);

// ---- Raw sockets ------------------------------------------------------------

using testsupport::read_to_close;
using testsupport::send_all;

// Big-endian helpers for hand-built bytes.
using testsupport::put_be16;
using testsupport::put_be32;

// Whether an error is a lock timeout or deadlock reported by the server.
bool is_lock_timeout(const zoq::Error &e);

}  // namespace systest

#endif  // TESTS_SYSTEM_SITE_H
