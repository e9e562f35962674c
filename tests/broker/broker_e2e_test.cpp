// The real broker on a loopback port with a stand-in driver program:
// refusals with their replies and log records, the hand-off (arguments,
// environment, directory, descriptors), the password check, the pid file,
// a second broker on the same port, termination and reaping.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/broker/broker_harness.h"
#include "tests/support/framing.h"

namespace {

using broker_test::Broker;
using broker_test::Login;

// Any 64-byte key with every top bit set works; this one differs from the
// default in every byte.
constexpr const char *kSiteKeyHex =
    "8182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0"
    "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0";

std::string config() {
    std::string probe = PROBE_BIN;
    std::string drv = "Program = " + probe + "\nEnvironment = e\n";
    return std::string("[TCP]\nPort = 0\n[Communications]\n") + "CheckPwd = sh @DIR@/check.sh\n" +
           "PwdKey = " + kSiteKeyHex + "\n" +
           "[Environment e]\nPROBE_SET = from-set\nZOQ_ROLE = from-set\nZOQ_PASSWORD = from-set\n" +
           "[driver probe]\n" + drv + "Auth = d\nCommandLine = -x = y\n" + "[driver checked]\n" +
           drv + "Auth = S\n" + "[driver fixed]\n" + drv +
           "Auth = d\nDatabase = fixeddb\nUserID = fixeduser\nPassword = fixedpw\n" +
           "[driver indir]\n" + drv + "Auth = d\nDirectory = @DIR@/work\n" + "[driver nodir]\n" +
           drv + "Auth = d\nDirectory = /nonexistent/dir\n" +
           "[driver noprog]\nProgram = /nonexistent/program\nEnvironment = e\nAuth = d\n" +
           "[Requestor_List]\n"
           "probe:a:b:c = accept driver probe\n"
           "checked:a:b:c = accept driver checked\n"
           "fixed:a:b:c = accept driver fixed\n"
           "indir:a:b:c = accept driver indir\n"
           "nodir:a:b:c = accept driver nodir\n"
           "noprog:a:b:c = accept driver noprog\n"
           "banned:a:b:c = reject You are not welcome here\n"
           "odd:a:b:c = xenon whatever\n";
}

PwdKey site_key() {
    PwdKey key{};
    EXPECT_TRUE(pwdkey_from_hex(kSiteKeyHex, key));
    return key;
}

Login login_for(const std::string &requestor, const std::string &password = "right") {
    Login l;
    l.requestor = requestor;
    l.database = "  demo db ";
    l.user = "alice";
    l.password = password;
    l.role = " clerk ";
    l.role_password = "rolepw";
    l.group = "staff";
    l.options = "-opt";
    l.spare = "extra";
    return l;
}

class BrokerE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        broker_ = new Broker;
        ASSERT_TRUE(broker_->start(config())) << broker_->stderr_text();
        ASSERT_EQ(mkdir((broker_->dir + "/work").c_str(), 0700), 0);
        // ';' starts a comment in the configuration, so the check is a script.
        broker_test::write_file(broker_->dir + "/check.sh", "env > " + broker_->dir +
                                                                "/check.env\n"
                                                                "ls -l /proc/$$/fd > " +
                                                                broker_->dir +
                                                                "/check.fds\n"
                                                                "test \"$ZOQ_PASSWORD\" = right\n");
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    static Broker *broker_;
};
Broker *BrokerE2E::broker_ = nullptr;

TEST_F(BrokerE2E, RefusalsSendTheirReplyAndLogRecord) {
    const struct {
        const char *name;
        Login login;
        int tag;
        const char *reply;  // null: no error reply, only the empty packet
        std::string record;
        const char *secret;  // must never reach the log
    } cases[] = {
        {"wrong packet size", login_for("probe"), 380, "Error bad size connection packet.",
         "Bad connection parameters..tmp=380\n", nullptr},
        {"unknown requestor", login_for("nobody"), 381, "Error cannot find your requestor.",
         "Error: Cannot find requestor: nobody\n", nullptr},
        {"leading blank is part of the name", login_for(" probe"), 381,
         "Error cannot find your requestor.", "Error: Cannot find requestor:  probe\n", nullptr},
        {"rejected requestor", login_for("banned"), 381, "You are not welcome here",
         "Error: Reject request banned\n", nullptr},
        {"requestor without an action", login_for("odd"), 381,
         "Error your requestor has no driver.", "Error: Requestor odd has no driver\n", nullptr},
        {"password check refuses", login_for("checked", "wrongpw"), 381, "Error auth user...",
         "Bad auth user=alice from host=127.0.0.1(localhost)\n", "wrongpw"},
        {"directory missing", login_for("nodir"), 381, nullptr,
         "Error: Can't chdir to /nonexistent/dir \n", "right"},
        {"program missing", login_for("noprog"), 381, nullptr,
         "cannot exec /nonexistent/program \n", "right"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got =
            broker_test::unframe(broker_->login(c.login, site_key(), c.tag));
        std::vector<std::string> expected;
        if (c.reply) {
            expected.push_back(std::string("E") + c.reply + '\0');
        }
        expected.push_back("");
        EXPECT_EQ(got, expected);
        std::string log = broker_->wait_log(" :" + c.record);
        EXPECT_NE(log.find("Fatal: "), std::string::npos);
        std::size_t at = log.find(" :" + c.record);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.rfind("Fatal: ", at), log.rfind('\n', at) + 1) << "record not marked Fatal";
        if (c.secret) {
            EXPECT_EQ(log.find(c.secret), std::string::npos) << "password in the log";
        }
    }
    EXPECT_EQ(broker_->stderr_text().find("wrongpw"), std::string::npos);
}

TEST_F(BrokerE2E, HandOffGivesTheDriverConnectionArgumentsAndEnvironment) {
    Login l = login_for("PROBE \t ");  // other case and trailing blanks still match
    auto r = Broker::report(broker_->login(l, site_key()));
    EXPECT_EQ(r["argv1"], "alice");
    EXPECT_EQ(r["argv2"], "localhost");
    EXPECT_EQ(r["argv3"], "-x = y");
    EXPECT_EQ(r["sockets"], "yes");
    EXPECT_EQ(r["fds"], "0,1,2,6,7");
    EXPECT_EQ(r["env PROBE_SET"], "from-set");
    const std::pair<const char *, const char *> vars[] = {
        {"ZOQ_REM_HOST", "localhost"}, {"ZOQ_AUTH", "d"},         {"ZOQ_DATABASE", "demo db"},
        {"ZOQ_USERID", "alice"},       {"ZOQ_PASSWORD", "right"}, {"ZOQ_SERVER_CP", "*"},
        {"ZOQ_CLIENT_CP", ""},         {"ZOQ_PROTO", "1"},        {"ZOQ_ROLE", "clerk"},
        {"ZOQ_ROLEPWD", "rolepw"},     {"ZOQ_GROUP", "staff"},    {"ZOQ_OPTIONS", "-opt"},
        {"ZOQ_UNUSED", "extra"},
    };
    for (auto [name, value] : vars) {
        EXPECT_EQ(r[std::string("env ") + name], value) << name;
    }
    std::string local = r["env ZOQLOCAL"];
    EXPECT_NE(local.find('@'), std::string::npos) << local;
    EXPECT_EQ(local.substr(local.rfind(':') + 1), std::to_string(broker_->port));
}

// A connection message cut short by the end of the client's stream: the
// missing fields never reach a driver.
TEST_F(BrokerE2E, ShortConnectionMessageStartsNoDriver) {
    std::string tag;
    testsupport::put_be32(tag, 381);
    const std::string packet = broker_test::connection_packet(login_for("probe"), site_key());
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"packet holding less than it declares",
         testsupport::broker_frame(tag + packet.substr(0, 100), testsupport::kPlain, 385)},
        {"tag alone", testsupport::broker_packet(tag, false)},
        {"packet in two parts, the second missing",
         testsupport::broker_packet(tag + packet.substr(0, 200), false)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto got = broker_test::unframe(broker_->exchange(c.bytes, true));
        EXPECT_EQ(got, (std::vector<std::string>{
                           std::string("EError bad size connection packet.") + '\0', ""}));
    }
    EXPECT_NE(broker_->wait_log(" :Bad connection parameters..the packet is short\n")
                  .find(" :Bad connection parameters..the packet is short\n"),
              std::string::npos);
}

TEST_F(BrokerE2E, FixedSettingsWinOverThePacket) {
    auto r = Broker::report(broker_->login(login_for("fixed"), site_key()));
    EXPECT_EQ(r["env ZOQ_DATABASE"], "fixeddb");
    EXPECT_EQ(r["env ZOQ_USERID"], "fixeduser");
    EXPECT_EQ(r["env ZOQ_PASSWORD"], "fixedpw");
    EXPECT_EQ(r["argv1"], "alice");
}

TEST_F(BrokerE2E, DriverStartsInItsDirectory) {
    auto r = Broker::report(broker_->login(login_for("indir"), site_key()));
    EXPECT_EQ(r["cwd"], broker_->dir + "/work");
}

TEST_F(BrokerE2E, PasswordCheckGetsTheLoginOnlyThroughItsEnvironment) {
    unlink((broker_->dir + "/check.env").c_str());
    auto r = Broker::report(broker_->login(login_for("probe"), site_key()));
    EXPECT_EQ(r["argv1"], "alice");
    EXPECT_NE(access((broker_->dir + "/check.env").c_str(), F_OK), 0) << "Auth d ran the check";

    r = Broker::report(broker_->login(login_for("checked"), site_key()));
    EXPECT_EQ(r["env ZOQ_AUTH"], "s");
    EXPECT_EQ(r["env ZOQ_PASSWORD"], "right");
    auto check = Broker::report(broker_test::read_file(broker_->dir + "/check.env"));
    EXPECT_EQ(check["ZOQ_USERID"], "alice");
    EXPECT_EQ(check["ZOQ_PASSWORD"], "right");
    EXPECT_EQ(check["ZOQ_REM_HOST"], "localhost");
    EXPECT_EQ(check["ZOQ_DATABASE"], "demo db");
    // The shell keeps descriptors of its own; of the broker's it has none:
    // neither the client connection nor the listening socket nor the log.
    std::string fds = broker_test::read_file(broker_->dir + "/check.fds");
    EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("srv_log.log"), std::string::npos) << fds;
}

TEST_F(BrokerE2E, PasswordScrambledWithAnotherKeyIsRefused) {
    auto got = broker_test::unframe(broker_->login(login_for("checked"), kDefaultPwdKey));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], std::string("EError auth user...") + '\0');
}

TEST_F(BrokerE2E, FinishedChildrenAreReaped) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i) {
        clients.emplace_back([] { broker_->login(login_for("nobody"), site_key()); });
    }
    for (auto &t : clients) {
        t.join();
    }
    int zombies = -1;
    for (int i = 0; i < 200 && (zombies = broker_->zombies()) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(zombies, 0);
}

// ---- start-up and end ----

constexpr const char *kMinimal = "[TCP]\nPort = 0\n[Communications]\nCheckPwd = false\n";

TEST(BrokerLifecycle, TerminationRemovesThePidFile) {
    Broker b;
    ASSERT_TRUE(b.start(kMinimal)) << b.stderr_text();
    EXPECT_GT(b.port, 0);
    std::string content = broker_test::read_file(b.pidfile);
    EXPECT_EQ(content, std::to_string(b.pid) + '\0');
    struct stat st {};
    ASSERT_EQ(stat(b.pidfile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(b.pidfile, b.dir + "/.zoqserver." + host + "." + std::to_string(getuid()) + "." +
                             std::to_string(b.port));
    EXPECT_EQ(b.stop(), 0);
    EXPECT_NE(access(b.pidfile.c_str(), F_OK), 0);
    EXPECT_EQ(b.stderr_text(), "exit zoqserver...\n");
}

TEST(BrokerLifecycle, SecondBrokerOnTheSamePortFails) {
    Broker first;
    ASSERT_TRUE(first.start(kMinimal)) << first.stderr_text();
    Broker second;
    std::string cfg =
        "[TCP]\nPort = " + std::to_string(first.port) + "\n[Communications]\nCheckPwd = false\n";
    EXPECT_FALSE(second.start(cfg));
    EXPECT_EQ(second.exit_status, 9);
    EXPECT_EQ(second.stderr_text(), "Fatal:cannot bind server socket: Address already in use\n");
    EXPECT_EQ(second.pidfile, "");
    EXPECT_EQ(broker_test::read_file(first.pidfile), std::to_string(first.pid) + '\0');
}

TEST(BrokerLifecycle, StartUpFailures) {
    const struct {
        const char *name;
        std::string cfg;
        std::map<std::string, std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {"configuration error",
         "[Communications]\nCheckPwd = x\n",
         {},
         1,
         "Warning: TCP port is undefined...\nFatal:the error in a file of a configuration is "
         "found.\n"},
        {"empty password check",
         "[TCP]\nPort = 0\n[Communications]\nCheckPwd =\n",
         {},
         1,
         "Warning: parameter 'CheckPwd' in [Communications] section is empty...4\nFatal:the error "
         "in "
         "a file of a configuration is found.\n"},
        {"no configuration",
         "",
         {{"ZOQ_NO_CFG", "1"}},
         1,
         "Warning: Can't open file: vantorum.cfg\nFatal:the error in a file of a configuration is "
         "found.\n"},
        {"nowhere for the pid file",
         kMinimal,
         {{"ZOQHOME", ""}, {"HOME", ""}},
         1,
         "Fatal:cannot record process id for zoqkiller\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScratchDir scratch("zoq_broker");
        const std::string dir = scratch.str();
        Broker b;
        if (!c.env.count("ZOQ_NO_CFG")) {
            broker_test::write_file(dir + "/vantorum.cfg", c.cfg);
        }
        EXPECT_FALSE(b.run_in(dir, c.env));
        EXPECT_EQ(b.exit_status, c.status);
        EXPECT_EQ(b.stderr_text(), c.err);
    }
}

// ---- connection limits and descriptors ----

std::string limits_config(const std::string &tcp) {
    return "[TCP]\nPort = 0\n" + tcp + "[Communications]\nCheckPwd = false\n[Environment e]\n" +
           "[driver probe]\nProgram = " + PROBE_BIN + "\nEnvironment = e\nAuth = d\n" +
           "[Requestor_List]\nprobe:a:b:c = accept driver probe\n";
}

template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Descriptors of a process that are sockets.
std::vector<int> socket_descriptors(pid_t pid) {
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256];
        ssize_t n = readlink((dir + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind("socket:", 0) == 0) {
            fds.push_back(fd);
        }
    }
    return fds;
}

Login probe_login() {
    Login l;
    l.requestor = "probe";
    l.user = "alice";
    return l;
}

TEST(BrokerLimits, SilentConnectionsEndAfterLoginTimeout) {
    Broker b;
    ASSERT_TRUE(b.start(limits_config("LoginTimeout = 1\n"))) << b.stderr_text();
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        int fd = b.dial();
        ASSERT_GE(fd, 0) << "connection " << i;
        silent.push_back(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int fd : silent) {
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
        }
        EXPECT_EQ(n, 0) << "not closed by the broker";
        close(fd);
    }
    EXPECT_TRUE(wait_until([&] { return b.live_children().empty() && b.zombies() == 0; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())))
        << b.live_children().size() << " children left";
    EXPECT_NE(b.log().find(" :Error: no connection message from host=127.0.0.1(localhost) within "
                           "1 s\n"),
              std::string::npos)
        << b.log();
    EXPECT_EQ(Broker::report(b.login(probe_login()))["argv1"], "alice");
}

// The kernel completes handshakes into the listen queue while the broker
// is busy (here: stopped); a short queue drops the rest of a burst, whose
// clients then wait a second or more to try again.
TEST(BrokerLimits, ABurstOfConnectionsWaitsInTheListenQueue) {
    Broker b;
    ASSERT_TRUE(b.start(limits_config(""))) << b.stderr_text();
    ASSERT_EQ(kill(b.pid, SIGSTOP), 0);
    constexpr int kBurst = 64;
    std::vector<pollfd> burst;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(b.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kBurst; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        burst.push_back({fd, POLLOUT, 0});
    }
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
        poll(burst.data(), burst.size(), 50);
        connected = 0;
        for (const auto &p : burst) {
            int err = -1;
            socklen_t len = sizeof err;
            getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            connected += (p.revents & POLLOUT) && err == 0;
        }
    }
    kill(b.pid, SIGCONT);
    for (const auto &p : burst) {
        close(p.fd);
    }
    EXPECT_EQ(connected, kBurst);
    EXPECT_EQ(Broker::report(b.login(probe_login()))["argv1"], "alice");
}

TEST(BrokerLimits, ConnectionBeyondMaxConnectionsIsRefused) {
    Broker b;
    ASSERT_TRUE(b.start(limits_config("MaxConnections = 5\n"))) << b.stderr_text();
    std::vector<int> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(b.dial());
        ASSERT_GE(waiting.back(), 0);
    }
    ASSERT_TRUE(wait_until([&] { return b.live_children().size() == 5; }, std::chrono::seconds(5)));
    EXPECT_EQ(broker_test::unframe(b.login(probe_login())),
              (std::vector<std::string>{std::string("EError too many connections.") + '\0', ""}));
    EXPECT_NE(b.wait_log("refused host 127.0.0.1\n").find("Warning: "), std::string::npos);
    EXPECT_NE(b.log().find(" :Error: too many connections (5), refused host 127.0.0.1\n"),
              std::string::npos)
        << b.log();
    close(waiting.back());
    waiting.pop_back();
    ASSERT_TRUE(wait_until([&] { return b.live_children().size() == 4 && b.zombies() == 0; },
                           std::chrono::seconds(5)));
    EXPECT_EQ(Broker::report(b.login(probe_login()))["argv1"], "alice");
    for (int fd : waiting) {
        close(fd);
    }
}

TEST(BrokerDescriptors, NoChildGetsTheListeningSocketEvenWithInputClosed) {
    Broker b;
    b.close_stdin = true;
    ASSERT_TRUE(b.start(limits_config(""))) << b.stderr_text();
    int silent = b.dial();
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(wait_until([&] { return b.live_children().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(socket_descriptors(b.live_children().front()), (std::vector<int>{6, 7}));
    auto r = Broker::report(b.login(probe_login()));
    EXPECT_EQ(r["socket_fds"], "6,7");
    EXPECT_EQ(r["fds"], "0,1,2,6,7");
    close(silent);
}

}  // namespace
