// Test harness for the broker: runs a real zoqserver in a temporary
// directory (its ZOQHOME), finds its port through the pid file, and talks
// to it over loopback in the broker framing.
#ifndef TESTS_BROKER_BROKER_HARNESS_H
#define TESTS_BROKER_BROKER_HARNESS_H

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "transport/pwdkey.h"

namespace broker_test {

using testsupport::read_file;
using testsupport::write_file;

// The fields of a connection packet, as a client fills them in.
struct Login {
    std::string proto = "1", requestor, database, user, password, role, role_password, group,
                options, spare;
};
// The 381 bytes, passwords scrambled with key.
std::string connection_packet(const Login &l, const PwdKey &key = kDefaultPwdKey);
// Contents of the broker packets in bytes; a trailing partial packet or an
// undecodable one gives the single item "<bad packet>".
std::vector<std::string> unframe(const std::string &bytes);

// Runs program with args and the environment additions, standard input
// from in_path and standard output and error into out_path (each inherited
// when empty); its exit status, or -1 when it did not exit normally.
int run_program(const std::string &program, const std::vector<std::string> &args,
                const std::map<std::string, std::string> &env, const std::string &in_path,
                const std::string &out_path);

class Broker {
  public:
    // Stops the broker; the directory that start made goes with it.
    ~Broker();
    // Starts zoqserver in a new temporary directory holding cfg (every "@DIR@"
    // replaced by that directory); waits until its pid file exists. False
    // (with exit_status set) when it ended first.
    bool start(const std::string &cfg, const std::map<std::string, std::string> &env = {});
    // Starts it in dir (the caller's, which already holds the configuration)
    // and waits for it to end or for its pid file; as start.
    bool run_in(const std::string &dir, const std::map<std::string, std::string> &env);
    // SIGTERM and wait; the exit status (-1 when it would not end).
    int stop();

    // A connection to the broker (reads time out after 10 s), or -1.
    int dial() const;
    // Connects to the broker, sends bytes (then, with then_end, the end of
    // its stream), reads until the peer closes (at most 10 s) and returns
    // everything that arrived.
    std::string exchange(const std::string &bytes, bool then_end = false) const;
    // Sends the connection message: int4 tag and the packet.
    std::string login(const Login &l, const PwdKey &key = kDefaultPwdKey, int tag = 381) const;
    // Parses "key=value" lines of the test driver's report.
    static std::map<std::string, std::string> report(const std::string &text);

    std::string log() const { return read_file(dir + "/srv_log.log"); }
    std::string stderr_text() const { return read_file(dir + "/stderr.txt"); }
    // Waits (bounded) until the log holds text; returns the log.
    std::string wait_log(const std::string &text) const;
    // Number of finished children not yet reaped.
    int zombies() const;
    // Children that are running.
    std::vector<pid_t> live_children() const;

    std::string dir;
    std::string pidfile;
    pid_t pid = -1;
    int port = 0;
    int exit_status = -1;
    bool close_stdin = false;  // start the broker with descriptor 0 closed

  private:
    std::vector<std::pair<pid_t, char>> children() const;  // pid and state
    // True (exit_status set) once the broker has ended.
    bool reaped();
    std::optional<testsupport::ScratchDir> scratch_;
};

}  // namespace broker_test

#endif  // TESTS_BROKER_BROKER_HARNESS_H
