// Start-up, login and the ends of an agent session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/agent/agent_harness.h"
#include "tests/support/bytes.h"

using namespace agent_test;

namespace {

// The contents of every session packet until the agent closes (bounded).
std::vector<std::uint8_t> contents_until_close(int fd) {
    // The Transport gets a duplicate, so fd stays open and remains the caller's to close. The 20
    // second limit keeps a silent agent from blocking the test.
    zoq::Transport t(dup(fd), zoq::Timeouts{std::chrono::milliseconds(20000)});
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 100; ++i) {
        auto p = t.recv_packet();
        // A close, a timeout and a broken packet all end the loop, and what came before is still
        // returned for the comparison.
        if (!p.ok()) {
            break;
        }
        // Contents are joined, so the expected bytes do not depend on how the agent divides them
        // into packets.
        all.insert(all.end(), p->content.begin(), p->content.end());
    }
    return all;
}

// Reads one session packet straight from the descriptor.
zoq::Packet one_packet(int fd) {
    zoq::Transport t(dup(fd), zoq::Timeouts{std::chrono::milliseconds(20000)});
    auto p = t.recv_packet();
    EXPECT_TRUE(p.ok()) << p.error().message();
    // On failure an empty packet is returned, and the caller's size check then stops the test
    // before it indexes anything.
    return p.ok() ? *p : zoq::Packet{};
}

// Takes the first packet apart by hand, without the client library, so an error shared by the
// library and the agent cannot hide here.
TEST(AgentLogin, FirstPacketHoldsLoginAndDriverInformation) {
    Installation inst;
    Agent a = start_agent(inst);
    zoq::Packet p = one_packet(a.fd);
    const auto &c = p.content;
    // Only the packet type tells of the compression; the contents are compared below in their
    // plain form.
    EXPECT_EQ(p.type, '1') << "a block of this size travels compressed";
    // 'A' with a four-byte zero, then 'G' with the item count 98 as a four-byte big-endian number.
    std::vector<std::uint8_t> head = bytes({'A', 0, 0, 0, 0, 'G', 0, 0, 0, 98});
    // The extra byte is the closing 'C'. This has to be an ASSERT, since the next lines index into
    // the contents.
    ASSERT_GE(c.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(c.begin(), c.begin() + head.size()), head);
    EXPECT_EQ(c.back(), 'C');

    // Walk the 98 items: their encodings must account for every byte.
    std::size_t pos = head.size();
    auto u16 = [&](std::size_t at) { return testsupport::get_be16(&c[at]); };
    auto u32 = [&](std::size_t at) { return testsupport::get_be32(&c[at]); };
    std::string dbms_name;
    for (int i = 0; i < 98; ++i) {
        // An item starts with a two-byte id and a type character, and at least one byte must
        // follow. The check stops a wrong walk before it reads past the end.
        ASSERT_LT(pos + 3, c.size());
        int id = u16(pos);
        char type = static_cast<char>(c[pos + 2]);
        pos += 3;
        // Type '2' carries two bytes, '4' carries four, and 's' a four-byte length followed by
        // that many bytes. A wrong width puts the later items out of step, which shows as an
        // unknown type or a wrong end position.
        if (type == '2') {
            pos += 2;
        } else if (type == '4') {
            pos += 4;
        } else {
            ASSERT_EQ(type, 's') << "item " << i;
            std::uint32_t n = u32(pos);
            pos += 4;
            // The text is copied before pos moves past it.
            if (id == 17) {
                dbms_name.assign(c.begin() + pos, c.begin() + pos + n);
            }
            pos += n;
        }
    }
    // Only the closing 'C' may be left after the last item.
    EXPECT_EQ(pos + 1, c.size());
    EXPECT_EQ(dbms_name, "Ingres");
    // Closing our end is what lets the agent finish, so it comes before the wait.
    close(a.fd);
    EXPECT_EQ(wait_exit(a.pid), 0);
}

TEST(AgentLogin, ClientLibraryAttachesAndReadsDriverInformation) {
    Installation inst;
    Agent a = start_agent(inst);
    // attach() works on the descriptor that is already connected and reads the login and driver
    // information from it.
    auto conn = zoq::Connection::attach(a.fd);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    const zoq::InfoItem *quote = conn->driver_info().find(29);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(quote, nullptr);
    EXPECT_EQ(std::get<std::string>(quote->value), "\"");
    EXPECT_EQ(conn->driver_info().items.size(), 98u);
    // Assigning an empty connection ends the attached one. Without it the agent would still have a
    // client and wait_exit would not see it end.
    conn = zoq::Connection{};
    EXPECT_EQ(wait_exit(a.pid), 0);
}

// Every way a session can end: exit status, what the log says and what the
// client receives.
struct EndCase {
    // Also becomes the test's name, so it must be unique in the table and made of letters, digits
    // or underscores.
    const char *name;
    // A value replaces the variable for this agent; nullopt removes it.
    EnvOverrides env;
    // Empty means that the agent gets its usual arguments.
    std::optional<std::vector<std::string>> args;
    // What the client does after the login (when it logs in at all).
    enum Action { kNothing, kLoginThenClose, kLoginThenBytes } action;
    std::vector<std::uint8_t> sent;      // for kLoginThenBytes: one packet
    std::vector<std::uint8_t> received;  // for kNothing: every byte received
    // In the table 0 is a normal end, 1 a wrong argument list and 255 a refused start or a bad
    // command.
    int exit_status;
    std::optional<std::string> log_line;  // nullopt: no log file at all
};

// Builds the packet by hand so that codes outside zoq::Code can be sent. Numbers are big-endian
// and two bytes long: 24 becomes 00 18, and -3 becomes FF FD in two's complement.
std::vector<std::uint8_t> command_bytes(std::int16_t code) {
    std::vector<std::uint8_t> v = {'S'};
    put_be16(v, 1);
    // The zero byte is added with +, because a string built from a literal would stop at it.
    put_text(v, std::string("N") + '\0');
    put_be16(v, code);
    v.push_back(0);
    put_be16(v, 8);
    put_be16(v, 0);
    return v;
}

// 4 + 66 = 70 characters, 7 more than the 63 that are kept.
const std::string kLong70 = "demo" + std::string(66, 'x');

// Prints the name alone, which keeps the byte vectors and settings of a case out of the test
// output.
void PrintTo(const EndCase &e, std::ostream *os) {
    *os << e.name;
}

class AgentEnds : public ::testing::TestWithParam<EndCase> {};

// One body serves two kinds of case. Without a login the client only reads until the agent hangs
// up and compares every byte; otherwise it logs in, may send one packet, and then leaves. Exit
// status and log are checked last, when the agent has ended and its log is complete.
TEST_P(AgentEnds, ExitStatusLogAndReply) {
    const EndCase &e = GetParam();
    Installation inst;
    Agent a = start_agent(inst, e.env, e.args);
    if (e.action == EndCase::kNothing) {
        // Reads before closing, so the agent can finish its reply and hang up first.
        EXPECT_EQ(contents_until_close(a.fd), e.received);
        close(a.fd);
    } else {
        Session s(a.fd);
        s.login();
        if (e.action == EndCase::kLoginThenBytes) {
            // The bytes go to the stream as they are, not through command(), since most of them
            // are meant to be no valid command.
            s.stream().put_bytes(std::span<const std::uint8_t>(e.sent));
            s.flush();
            if (e.exit_status == 0) {
                // A served command: its reply comes before we close.
                EXPECT_EQ(s.count(), 0);
            }
        }
        if (e.exit_status == 0) {
            // Shutting the sending side gives the agent the end of its input. Cases that expect
            // 255 skip this, because there the bad command has to end the agent.
            shutdown(a.fd, SHUT_WR);
        }
    }
    EXPECT_EQ(wait_exit(a.pid), e.exit_status);
    // With no log line expected, the log file itself must not exist; an empty one would fail too.
    if (!e.log_line) {
        EXPECT_FALSE(inst.log_exists()) << inst.log();
    } else {
        // A substring search, so other text in the log does not matter.
        EXPECT_NE(inst.log().find(*e.log_line), std::string::npos) << inst.log();
    }
}

// 'A' with the four-byte number 3, where a successful login has 0 in the same place.
std::vector<std::uint8_t> missing_db_reply() {
    return bytes({'A', 0, 0, 0, 3});
}
// An unknown user, a wrong password and an empty one all get this same reply, so the client cannot
// tell which of them was wrong.
std::vector<std::uint8_t> bad_auth_reply() {
    std::vector<std::uint8_t> v = {'E'};
    put_text(v, std::string("Error auth user...") + '\0');
    return v;
}

// Cases without a login and with an empty reply must close without sending a byte. With ZOQ_AUTH
// "d" the password is checked by the agent, and an unknown value such as "x" is handled alike, so
// a value it does not know never skips the check. The 70-character database name appears in the
// log as "demo" and 59 x. Codes 24 and 25 mark the upper edge: 24 is served and 25 is refused, as
// are 0 and -3. The lambda names the tests after the cases.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentEnds,
    ::testing::Values(EndCase{"TwoArguments",
                              {},
                              std::vector<std::string>{"alice", "h"},
                              EndCase::kNothing,
                              {},
                              {},
                              1,
                              std::nullopt},
                      EndCase{"EmptyThirdArgumentStartsNormally",
                              {},
                              std::vector<std::string>{"alice", "h", ""},
                              EndCase::kLoginThenClose,
                              {},
                              {},
                              0,
                              "Error: stream is closed\n"},
                      EndCase{"MissingUnused",
                              {{"ZOQ_UNUSED", std::nullopt}},
                              {},
                              EndCase::kNothing,
                              {},
                              {},
                              255,
                              "Bad programm enviroment.Can't work."},
                      EndCase{"MissingAuth",
                              {{"ZOQ_AUTH", std::nullopt}},
                              {},
                              EndCase::kNothing,
                              {},
                              {},
                              255,
                              "Bad programm enviroment.Can't work."},
                      EndCase{"NoSuchDatabase",
                              {{"ZOQ_DATABASE", "nosuch"}},
                              {},
                              EndCase::kNothing,
                              {},
                              missing_db_reply(),
                              255,
                              "No such database = user:alice database:nosuch requestor:\n"},
                      EndCase{"DatabaseNameCutTo63",
                              {{"ZOQ_DATABASE", kLong70}},
                              {},
                              EndCase::kNothing,
                              {},
                              missing_db_reply(),
                              255,
                              "database:" + kLong70.substr(0, 63) + " requestor:\n"},
                      EndCase{"UnknownUser",
                              {{"ZOQ_USERID", "mallory"}},
                              {},
                              EndCase::kNothing,
                              {},
                              bad_auth_reply(),
                              255,
                              "Bad auth user:mallory database:demo requestor:\n"},
                      EndCase{"WrongPasswordWhenBrokerCheckedNothing",
                              {{"ZOQ_AUTH", "d"}, {"ZOQ_PASSWORD", "wrong"}},
                              {},
                              EndCase::kNothing,
                              {},
                              bad_auth_reply(),
                              255,
                              "Bad auth user:alice database:demo requestor:\n"},
                      EndCase{"EmptyPasswordWhenBrokerCheckedNothing",
                              {{"ZOQ_AUTH", "d"}, {"ZOQ_PASSWORD", ""}},
                              {},
                              EndCase::kNothing,
                              {},
                              bad_auth_reply(),
                              255,
                              "Bad auth user:alice database:demo requestor:\n"},
                      EndCase{"NoUserWhenBrokerCheckedNothing",
                              {{"ZOQ_AUTH", "d"}, {"ZOQ_USERID", ""}, {"ZOQ_PASSWORD", ""}},
                              {},
                              EndCase::kNothing,
                              {},
                              bad_auth_reply(),
                              255,
                              "Bad auth user: database:demo requestor:\n"},
                      EndCase{"BlankUserWhenBrokerCheckedNothing",
                              {{"ZOQ_AUTH", "d"}, {"ZOQ_USERID", " "}, {"ZOQ_PASSWORD", "secret"}},
                              {},
                              EndCase::kNothing,
                              {},
                              bad_auth_reply(),
                              255,
                              "Bad auth user:  database:demo requestor:\n"},
                      EndCase{"UnknownAuthIsChecked",
                              {{"ZOQ_AUTH", "x"}, {"ZOQ_PASSWORD", "wrong"}},
                              {},
                              EndCase::kNothing,
                              {},
                              bad_auth_reply(),
                              255,
                              "Bad auth user:alice database:demo requestor:\n"},
                      EndCase{"RightPasswordWhenBrokerCheckedNothing",
                              {{"ZOQ_AUTH", "d"}, {"ZOQ_PASSWORD", "secret"}},
                              {},
                              EndCase::kLoginThenClose,
                              {},
                              {},
                              0,
                              "Error: stream is closed\n"},
                      EndCase{"ClientCloses",
                              {},
                              {},
                              EndCase::kLoginThenClose,
                              {},
                              {},
                              0,
                              "Error: stream is closed\n"},
                      EndCase{"CommandNotStartingWithS",
                              {},
                              {},
                              EndCase::kLoginThenBytes,
                              bytes({'Q', 0, 1}),
                              {},
                              255,
                              "Get a bad command. Exiting...\n"},
                      EndCase{"CodeZero",
                              {},
                              {},
                              EndCase::kLoginThenBytes,
                              command_bytes(0),
                              {},
                              255,
                              "Get a bad command. Exiting...\n"},
                      EndCase{"Code25",
                              {},
                              {},
                              EndCase::kLoginThenBytes,
                              command_bytes(25),
                              {},
                              255,
                              "Get a bad command. Exiting...\n"},
                      EndCase{"CodeMinus3",
                              {},
                              {},
                              EndCase::kLoginThenBytes,
                              command_bytes(-3),
                              {},
                              255,
                              "Get a bad command. Exiting...\n"},
                      EndCase{"Code24IsServed",
                              {},
                              {},
                              EndCase::kLoginThenBytes,
                              command_bytes(24),
                              {},
                              0,
                              "Error: stream is closed\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AgentLogin, PasswordNeverReachesTheLog) {
    Installation inst;
    Agent a = start_agent(inst, {{"ZOQ_AUTH", "d"}, {"ZOQ_PASSWORD", "Wr0ngPw"}});
    // The refusal is read to its end, so the agent is not disturbed while it still writes its
    // reply and log.
    read_until_close(a.fd);
    close(a.fd);
    // 255 shows that the login was refused. Without this check, an agent that never looked at the
    // password would pass the search below as well.
    EXPECT_EQ(wait_exit(a.pid), 255);
    EXPECT_EQ(inst.log().find("Wr0ngPw"), std::string::npos) << inst.log();
}

// Code-page names: no table is looked for when both begin with '*'.
struct CodePageCase {
    const char *server, *client;
    // Whether the log must hold the message about a missing table.
    bool logged;
};

void PrintTo(const CodePageCase &c, std::ostream *os) {
    *os << c.server << " <=> " << c.client;
}

class AgentCodePageNames : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(AgentCodePageNames, TableLookedForUnlessBothAreStars) {
    const CodePageCase &c = GetParam();
    Installation inst;
    // The login has to succeed in all three cases: a missing table is logged but does not stop the
    // session.
    Running r = start_session(inst, {{"ZOQ_SERVER_CP", c.server}, {"ZOQ_CLIENT_CP", c.client}});
    r.session.reset();
    EXPECT_EQ(wait_exit(r.agent.pid), 0);
    // Built with the server name first, so swapped names in the message would fail.
    std::string line = std::string("Cannot find the table for conversion between '") + c.server +
                       "' <=> '" + c.client + "'.\n";
    // Compares two booleans, which tests for the line's absence as strictly as for its presence.
    EXPECT_EQ(inst.log().find(line) != std::string::npos, c.logged) << inst.log();
}

// "*x" shows that the first character decides, not the whole name. The other two cases put a real
// name on one side each, and one star is not enough to skip the lookup.
INSTANTIATE_TEST_SUITE_P(Table, AgentCodePageNames,
                         ::testing::Values(CodePageCase{"*", "*x", false},
                                           CodePageCase{"*", "cp850", true},
                                           CodePageCase{"latin1", "*", true}));

// The agent ignores broken pipes: a client that vanishes while a large reply
// is being written ends the agent through its stream, never by a signal.
TEST(AgentLogin, VanishingClientDoesNotKillTheAgent) {
    Installation inst;
    Running r = start_session(inst);
    Session &s = *r.session;
    exec_sql(s, "create table big (a integer, b varchar(200))");
    // 40 rows with 190 letters each hold 7,600 bytes of text, so fifty runs over them ask for
    // about 380,000 bytes.
    for (int i = 0; i < 40; ++i) {
        exec_sql(s, "insert into big values (" + std::to_string(i) + ", '" + std::string(190, 'q') +
                        "')");
    }
    prepare(s, 1, "select a, b from big");
    // The requests are written without reading a single reply. The cursor is closed after each run
    // so that the same statement can be executed again.
    for (int i = 0; i < 50; ++i) {
        s.command(zoq::Code::Execute, 1, 32767, 2);
        s.params({});
        s.command(zoq::Code::CloseCursor, 1);
    }
    s.flush();
    r.session.reset();  // closes our end with replies unread
    int status = wait_exit(r.agent.pid);
    // Both are accepted because it depends on timing whether the agent meets the closed stream
    // while reading or while writing.
    EXPECT_TRUE(status == 0 || status == 255) << "ended by a signal";
}

// A reply that cannot be written ends the session with that cause in the
// log; the next command is not mistaken for a bad one.
TEST(AgentLogin, FailedReplyEndsTheSessionNamingTheWrite) {
    Installation inst;
    Running r = start_session(inst);
    Session &s = *r.session;
    ASSERT_EQ(shutdown(r.agent.fd, SHUT_RD), 0);  // on a socketpair the agent's writes now fail
    // Two commands go out together: the reply to the first cannot be written, and the second is
    // there to be read if the agent wrongly carried on.
    s.command(zoq::Code::Commit, 0);
    s.command(zoq::Code::Commit, 0);
    s.flush();
    // The session is still open at this point, so the agent must end by itself and not because the
    // client left.
    EXPECT_EQ(wait_exit(r.agent.pid), 255);
    const std::string log = inst.log();
    EXPECT_NE(log.find("Error write packet\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot send a reply to the client. Exiting...\n"), std::string::npos)
        << log;
    // This line would mean that the agent went on reading after the failed write and blamed the
    // client.
    EXPECT_EQ(log.find("Get a bad command"), std::string::npos) << log;
}

// On TCP the agent sends every packet at once: a reply of several packets
// must not wait for the client's delayed acknowledgement.
TEST(AgentLogin, TcpConnectionSendsWithoutDelay) {
    Installation inst;
    int agent_end = -1, test_end = -1;
    ASSERT_TRUE(loopback_pair(&agent_end, &test_end));
    // The agent's socket as the test sees it: options set there show here.
    int probe = fcntl(agent_end, F_DUPFD_CLOEXEC, 0);
    // The copy is closed on exec, so the agent does not inherit it, and it still refers to the
    // same socket after agent_end has been handed over.
    ASSERT_GE(probe, 0);
    Agent a = start_agent_on(agent_end, test_end, inst);
    {
        Session s(a.fd);
        // The login comes first, since only an agent that has answered is sure to have set up its
        // socket.
        s.login();
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(getsockopt(probe, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        // Any value other than zero counts as on; systems need not return 1.
        EXPECT_NE(on, 0);
        // Otherwise the test would keep the agent's socket open after the agent has ended.
        close(probe);
    }
    // The block above has ended the session by now, which gives the agent the close it waits for.
    EXPECT_EQ(wait_exit(a.pid), 0);
}

}  // namespace
