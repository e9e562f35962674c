// Test harness for the agent: a scratch installation of the runtime, the
// real ingagent started on one end of a socketpair (descriptors 6 and 7),
// and a raw session that speaks the protocol through the client library.
#ifndef TESTS_AGENT_AGENT_HARNESS_H
#define TESTS_AGENT_AGENT_HARNESS_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "client/zoq_client.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"

namespace agent_test {

// A temporary directory holding a database directory with "iidbdb", the
// user alice (password "secret") and the database demo owned by her; also
// the agent's working directory. Removed by the destructor.
class Installation {
  public:
    Installation();
    const std::string &dir() const { return dir_; }
    const std::string &data_dir() const { return data_; }
    // Contents of the agent's request log, empty when there is none.
    std::string log() const;
    bool log_exists() const;
    void write_file(const std::string &name, const std::string &text) const;

  private:
    testsupport::ScratchDir scratch_{"agent_test"};
    std::string dir_ = scratch_.str();
    std::string data_ = dir_ + "/data";
};

// Environment overrides for the agent: a value, or nullopt to leave the
// variable out.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// One started agent: its pid and the test's end of the connection.
struct Agent {
    pid_t pid = -1;
    int fd = -1;
};

// Starts ingagent in inst.dir() with arguments (default user, host and an
// empty command line) and the ZOQ_ environment with the overrides; a
// non-zero data_limit caps the agent's data segment (RLIMIT_DATA, bytes).
Agent start_agent(const Installation &inst, const EnvOverrides &env = {},
                  std::optional<std::vector<std::string>> args = {}, std::size_t data_limit = 0);

// Starts ingagent as start_agent does, on a connection the caller made:
// agent_end becomes its descriptors 6 and 7 and is closed here; test_end is
// the returned fd. Both must be close-on-exec.
Agent start_agent_on(int agent_end, int test_end, const Installation &inst,
                     const EnvOverrides &env = {},
                     std::optional<std::vector<std::string>> args = {}, std::size_t data_limit = 0);

// A connected pair of TCP sockets on 127.0.0.1, both close-on-exec; false
// (nothing left open) when one cannot be made.
bool loopback_pair(int *agent_end, int *test_end);

// Waits (bounded) for the agent to end; returns its exit status as the
// parent sees it (0..255), or -1 when it ended by a signal or did not end.
int wait_exit(pid_t pid, int timeout_ms = 20000);

// Reads everything the agent sends until it closes its end (bounded).
std::vector<std::uint8_t> read_until_close(int fd, int timeout_ms = 20000);

// A raw protocol session over an agent's descriptor, after the login reply
// has been read by attach_raw().
class Session {
  public:
    explicit Session(int fd);
    zoq::Channel &channel() { return ch_; }
    zoq::Stream &stream() { return ch_.stream(); }

    // Reads the login reply and driver information.
    void login();

    void command(zoq::Code code, std::int16_t stmt_no = 1, std::int16_t int_a = 0,
                 std::int16_t int_b = 0, const std::string &sql = "",
                 const std::string &cursor = "N");
    void command_raw(const zoq::Command &c);
    void params(const std::vector<zoq::Param> &p);
    void args(const std::vector<std::string> &a);
    void sql_text(const std::string &sql);
    void flush();

    // The next message, which must arrive; its bytes are appended to raw().
    zoq::Message next(zoq::Completion completion = zoq::Completion::Count,
                      std::size_t row_values = 0);
    // Reads 'C' int4 and returns the count; fails the test otherwise.
    std::int32_t count();
    // Reads 'C' '0'/'1'; true when more rows remain.
    bool rows_end();
    zoq::Row row(std::size_t values);
    zoq::Diagnostic diagnostic();
    std::vector<zoq::Column> row_description();
    bool result_kind();
    // Rows until the end of rows; *more tells whether more remain.
    std::vector<zoq::Row> rows(std::size_t values, bool *more);

    std::vector<std::uint8_t> &raw() { return raw_; }
    // True when nothing unread waits in what has arrived.
    bool drained() { return ch_.stream().input_drained(); }

  private:
    zoq::Channel ch_;
    std::vector<std::uint8_t> raw_;
};

// Starts an agent on the installation's demo database and logs in.
struct Running {
    Agent agent;
    std::unique_ptr<Session> session;
};
Running start_session(const Installation &inst, const EnvOverrides &env = {},
                      std::size_t data_limit = 0);

// Runs SQL through the session with execute direct and expects success.
void exec_sql(Session &s, const std::string &sql, std::int16_t stmt_no = 15);

// Prepares sql as statement stmt_no and expects its row description and
// 'C', int4 0; returns the columns.
std::vector<zoq::Column> prepare(Session &s, std::int16_t stmt_no, const std::string &sql);

// Byte helpers for comparing replies.
using testsupport::put_be16;
using testsupport::put_be32;
std::vector<std::uint8_t> bytes(std::initializer_list<int> list);
void put_text(std::vector<std::uint8_t> &v, const std::string &s);

std::string value_text(const zoq::Value &v);

}  // namespace agent_test

#endif  // TESTS_AGENT_AGENT_HARNESS_H
