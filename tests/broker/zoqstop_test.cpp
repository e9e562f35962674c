// The stop tool against a real broker: it stops the broker of a port and
// reports clearly when there is none.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/broker/broker_harness.h"

namespace {

using broker_test::Broker;

struct ToolRun {
    int status;
    std::string out;  // standard output and error together
};

ToolRun zoqstop(const std::string &home, const std::vector<std::string> &args) {
    std::string out_path = home + "/zoqstop.out";
    int status = broker_test::run_program(ZOQSTOP_BIN, args, {{"ZOQHOME", home}}, "", out_path);
    return {status, broker_test::read_file(out_path)};
}

TEST(Zoqstop, StopsTheBrokerOfAPort) {
    Broker b;
    ASSERT_TRUE(b.start("[TCP]\nPort = 0\n[Communications]\nCheckPwd = false\n"))
        << b.stderr_text();
    char host[256] = "";
    gethostname(host, sizeof host);
    ToolRun other_host = zoqstop(b.dir, {"--host", "elsewhere", std::to_string(b.port)});
    EXPECT_EQ(other_host.status, 1) << other_host.out;
    ToolRun run = zoqstop(b.dir, {"--host", host, std::to_string(b.port)});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("stopped"), std::string::npos) << run.out;
    EXPECT_EQ(b.stop(), 0);
    EXPECT_NE(access(b.pidfile.c_str(), F_OK), 0);
}

TEST(Zoqstop, ReportsWhenThereIsNoBroker) {
    const testsupport::ScratchDir scratch("zoq_broker_home");
    const std::string home = scratch.str();
    ToolRun none = zoqstop(home, {"7001"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("no broker"), std::string::npos) << none.out;
    // A pid file whose process has ended is stale: reported and removed.
    std::string stale = home + "/.zoqserver.somehost." + std::to_string(getuid()) + ".7002";
    pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    broker_test::write_file(stale, std::to_string(gone) + '\0');
    ToolRun old = zoqstop(home, {"7002"});
    EXPECT_EQ(old.status, 1);
    EXPECT_NE(old.out.find("stale"), std::string::npos) << old.out;
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    // A live process that is not a broker is left alone.
    std::string other = home + "/.zoqserver.somehost." + std::to_string(getuid()) + ".7003";
    broker_test::write_file(other, std::to_string(getpid()) + '\0');
    ToolRun foreign = zoqstop(home, {"7003"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.out.find("not a zoqserver"), std::string::npos) << foreign.out;
    for (const char *bad : {"", "0", "70000", "port"}) {
        EXPECT_EQ(zoqstop(home, {bad}).status, 2) << bad;
    }
}

}  // namespace
