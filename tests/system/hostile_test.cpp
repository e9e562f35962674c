// Hostile input through the real broker and agent. Malformed connection
// messages are hand-built bytes on raw sockets; malformed session traffic
// goes through the client library's raw level on a logged-in connection.
// Each input gets its defined reply or a clean end, and the broker serves
// the next client normally.
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/framing.h"
#include "tests/system/site.h"

namespace {

using namespace std::chrono_literals;
using systest::Site;
using testsupport::broker_frame;
using testsupport::Bytes;
using testsupport::deflate;
using testsupport::session_frame;

constexpr int kAgentClosed = 0;    // the client closed the connection
constexpr int kAgentFailed = 255;  // the agent's -1 as its parent sees it
constexpr long kAgentMemoryCeilingKb = 256 * 1024;

std::vector<std::uint8_t> valid_packet(const std::string &requestor = "odbc",
                                       const std::string &database = "hostiledb") {
    zoq::LoginFields f;
    f.requestor = requestor;
    f.database = database;
    f.user = "alice";
    f.password = "secret";
    auto p = zoq::connection_packet(f, kDefaultPwdKey);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : std::vector<std::uint8_t>(381, 0);
}

std::vector<std::uint8_t> message(std::int32_t tag, const std::vector<std::uint8_t> &packet) {
    std::vector<std::uint8_t> out;
    systest::put_be32(out, static_cast<std::uint32_t>(tag));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

class SystemHostile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(site_.start_with({"create table t (id integer not null, note varchar(40))",
                                      "insert into t (id, note) values (1, 'one')",
                                      "insert into t (id, note) values (2, 'two')"}))
            << site_.last_error();
    }

    // The next ordinary client gets its answer.
    void expect_serving() {
        auto c = site_.connect(3);
        ASSERT_TRUE(c.ok()) << c.error().message();
        auto rs = c->execute("select id from t order by id");
        ASSERT_TRUE(rs.ok()) << rs.error().message();
        std::vector<std::string> ids;
        for (int i = 0; i < 10; ++i) {
            auto row = rs->next();
            ASSERT_TRUE(row.ok()) << row.error().message();
            if (!*row) {
                break;
            }
            ids.push_back(zoq::to_text((*row)->values.at(0)));
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
    }

    zoq::Connection login(pid_t *agent) {
        auto [c, pid] = site_.connect_tracked(site_.client_options());
        EXPECT_TRUE(c.ok()) << c.error().message();
        EXPECT_GT(pid, 0);
        *agent = pid;
        return c.ok() ? std::move(*c) : zoq::Connection{};
    }

    void expect_agent_end(pid_t pid, int code) {
        auto end = site_.wait_agent(pid, 20s);
        ASSERT_TRUE(end) << site_.last_error();
        EXPECT_FALSE(end->signalled) << "killed by signal " << end->code;
        EXPECT_EQ(end->code, code) << site_.agent_log();
    }

    Site site_{systest::SiteOptions{"hostiledb", 2}};
};

// ---- The broker's connection message ----------------------------------------

struct BrokerCase {
    const char *name;
    std::vector<std::uint8_t> bytes;  // sent, then the sending side is shut
    const char *reply;                // the error reply's text
    const char *log;                  // text of the broker's log record
};

TEST_F(SystemHostile, MalformedConnectionMessagesAreRefused) {
    const auto good = valid_packet();
    std::vector<std::uint8_t> ff_packet(381, 0xff);
    std::vector<std::uint8_t> all_ff(385, 0xff);
    std::vector<std::uint8_t> big_content = message(381, good);
    big_content.resize(20000, 'x');
    const std::vector<std::uint8_t> garbage = {0x78, 0x01, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};

    const BrokerCase cases[] = {
        {"tag 380", broker_frame(message(380, good), '0'), "Error bad size connection packet.",
         "Bad connection parameters..tmp=380"},
        {"nothing sent", {}, "Error bad size connection packet.", "Bad connection parameters"},
        {"empty packet", broker_frame(Bytes{}, '0'), "Error bad size connection packet.",
         "Bad connection parameters"},
        {"header cut short",
         {0x00, 0x00, 0x01},
         "Error bad size connection packet.",
         "Bad connection parameters"},
        {"tag cut short", broker_frame(Bytes{0x00, 0x00}, '0'), "Error bad size connection packet.",
         "Bad connection parameters"},
        {"undecodable compressed", broker_frame(garbage, '1'), "Error bad size connection packet.",
         "Bad connection parameters"},
        {"compressed beyond the buffer", broker_frame(deflate(big_content), '1'),
         "Error bad size connection packet.", "Bad connection parameters"},
        {"length beyond what arrives", broker_frame(message(381, good), '0', 100000), nullptr,
         nullptr},
        {"all 0xFF", broker_frame(all_ff, '0'), "Error bad size connection packet.",
         "Bad connection parameters..tmp=-1"},
        {"381 bytes of 0xFF", broker_frame(message(381, ff_packet), '0'),
         "Error cannot find your requestor.", "Error: Cannot find requestor"},
        {"requestor with path characters",
         broker_frame(message(381, valid_packet("../../etc/passwd")), '0'),
         "Error cannot find your requestor.", "Error: Cannot find requestor: ../../etc/passwd"},
        {"requestor with a leading blank", broker_frame(message(381, valid_packet(" odbc")), '0'),
         "Error cannot find your requestor.", "Error: Cannot find requestor"},
        {"rejected requestor", broker_frame(message(381, valid_packet("GUEST")), '0'),
         "Not allowed here", "Error: Reject request GUEST"},
    };
    for (const auto &bc : cases) {
        SCOPED_TRACE(bc.name);
        const std::size_t log_before = site_.broker_log().size();
        int fd = site_.dial();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(systest::send_all(fd, bc.bytes));
        ::shutdown(fd, SHUT_WR);
        bool closed = false;
        auto reply = systest::read_to_close(fd, 10s, &closed);
        ::close(fd);
        EXPECT_TRUE(closed) << "the connection did not end";
        // Declared lengths are only capped: when the whole message did arrive
        // the login goes ahead, and the agent ends when the client has gone.
        if (!bc.reply) {
            continue;
        }
        const auto contents = testsupport::broker_contents(reply);
        ASSERT_TRUE(contents) << "malformed reply of " << reply.size() << " bytes";
        ASSERT_EQ(contents->size(), 2u);
        std::string text((*contents)[0].begin(), (*contents)[0].end());
        EXPECT_EQ(text, std::string("E") + bc.reply + std::string(1, '\0'));
        EXPECT_TRUE((*contents)[1].empty());
        EXPECT_NE(site_.broker_log().find(bc.log, log_before), std::string::npos)
            << site_.broker_log();
    }
    expect_serving();
}

// Connections that never send their message tie up only their own
// children: more of them than the listen backlog, and the broker still
// answers the next client.
TEST_F(SystemHostile, SilentConnectionsDoNotBlockTheBroker) {
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        int fd = site_.dial();
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    expect_serving();
    for (int fd : silent) {
        ::close(fd);
    }
}

TEST_F(SystemHostile, DatabaseNamesCannotLeaveTheDatabaseDirectory) {
    for (const char *name : {"../data/hostiledb", "/etc/passwd", "hostiledb.db", "..",
                             "hostiledb/../iidbdb", "hostiledb; drop table t"}) {
        SCOPED_TRACE(name);
        zoq::ConnectOptions o = site_.client_options();
        o.login.database = name;
        auto c = zoq::Connection::connect(o);
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().kind, zoq::ErrorKind::Login) << c.error().message();
        EXPECT_EQ(c.error().sqlstate, "3D000") << c.error().message();
    }
    expect_serving();
}

// Each login must be refused by the agent (the driver's Auth is d: the
// broker checks nothing, so the session's connect must).
void expect_logins_refused(const Site &site,
                           std::span<const std::pair<const char *, const char *>> logins) {
    for (const auto &[user, password] : logins) {
        SCOPED_TRACE(std::string("user '") + user + "' password '" + password + "'");
        zoq::ConnectOptions o = site.client_options();
        o.login.user = user;
        o.login.password = password;
        auto c = zoq::Connection::connect(o);
        EXPECT_FALSE(c.ok()) << "logged in";
        if (!c.ok()) {
            EXPECT_EQ(c.error().kind, zoq::ErrorKind::Login) << c.error().message();
        }
    }
}

TEST_F(SystemHostile, LoginsWithoutTheRightPasswordAreRefused) {
    const std::pair<const char *, const char *> logins[] = {
        {"alice", "wrong"}, {"nobody", "secret"}, {"alice' or '1'='1", "x"}, {"ALICE", "wrong"}};
    expect_logins_refused(site_, logins);
    expect_serving();
}

// Logins the broker checks with its CheckPwd command: the login travels in
// the command's environment, so no user name or password can make the
// command do anything else.
TEST_F(SystemHostile, BrokerCheckedLoginsCannotReachTheShell) {
    // The command runs in the broker's directory.
    const std::string marker = site_.dir() + "/p";
    const std::string touch = "touch p";
    const std::pair<std::string, std::string> refused[] = {
        {"alice", "wrong"},
        {"alice", ""},
        {"", ""},
        {"alice;" + touch, "secret"},
        {"$(" + touch + ")", "secret"},
        {"`" + touch + "`", "x"},
        {"alice", "';" + touch + "'"},
        {"alice", "$(" + touch + ")"},
    };
    zoq::ConnectOptions o = site_.client_options();
    o.login.requestor = "secure";
    for (const auto &[user, password] : refused) {
        SCOPED_TRACE(user + " / " + password);
        o.login.user = user;
        o.login.password = password;
        auto c = zoq::Connection::connect(o);
        ASSERT_FALSE(c.ok()) << "logged in";
        EXPECT_EQ(c.error().text, "Error auth user...") << c.error().message();
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a login ran a command";
    o.login.user = "alice";
    o.login.password = "secret";
    auto c = zoq::Connection::connect(o);
    ASSERT_TRUE(c.ok()) << c.error().message() << "\n" << site_.broker_log();
}

// With Auth d the runtime checks every login: an empty password is still a
// password to check, and an empty or blank user must not fall back to the
// agent's own operating-system user.
TEST_F(SystemHostile, LoginsWithEmptyPasswordOrUserAreRefused) {
    const std::pair<const char *, const char *> logins[] = {
        {"alice", ""}, {"", ""}, {" ", "secret"}};
    expect_logins_refused(site_, logins);
}

// ---- Session packets and commands that end the agent ------------------------

struct EndingCase {
    const char *name;
    std::vector<std::uint8_t> bytes;  // raw bytes after the login
    int exit_code;
    const char *log;
};

// A command record with any code, as one plain packet.
std::vector<std::uint8_t> command_packet(std::int16_t code, char id = 'S') {
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(id)};
    systest::put_be16(b, 1);
    b.push_back('N');
    b.push_back(0);
    systest::put_be16(b, static_cast<std::uint16_t>(code));
    b.push_back('N');
    b.push_back(0);
    systest::put_be16(b, 10);
    systest::put_be16(b, 1);
    return session_frame(b, '0', 1);
}

TEST_F(SystemHostile, MalformedSessionTrafficEndsTheAgentCleanly) {
    std::vector<std::uint8_t> huge(40000, 'a');
    const auto inflates_too_far = deflate(huge);
    const std::vector<std::uint8_t> garbage(64, 0x5a);
    const EndingCase cases[] = {
        {"size with the top bit set", session_frame(garbage, '0', 1, 0x8000), kAgentFailed,
         "Error: Received data is too big."},
        {"size 31734", session_frame(garbage, '0', 1, 31734), kAgentFailed,
         "Error: Received data is too big."},
        {"undecodable compressed packet", session_frame(garbage, '1', 1, 64), kAgentClosed,
         "Error uncompress packet"},
        {"compressed beyond the block", session_frame(inflates_too_far, '1', 1), kAgentClosed,
         "Error uncompress packet -5"},
        {"command beginning with Q", command_packet(12, 'Q'), kAgentFailed,
         "Get a bad command. Exiting..."},
        {"command code 0", command_packet(0), kAgentFailed, "Get a bad command. Exiting..."},
        {"command code 25", command_packet(25), kAgentFailed, "Get a bad command. Exiting..."},
        {"command code -3", command_packet(-3), kAgentFailed, "Get a bad command. Exiting..."},
        {"command code 32767", command_packet(32767), kAgentFailed,
         "Get a bad command. Exiting..."},
        {"command code -32768", command_packet(-32768), kAgentFailed,
         "Get a bad command. Exiting..."},
    };
    for (const auto &ec : cases) {
        SCOPED_TRACE(ec.name);
        pid_t agent = -1;
        zoq::Connection c = login(&agent);
        ASSERT_TRUE(c.connected());
        const std::size_t log_before = site_.agent_log().size();
        ASSERT_TRUE(c.channel().transport().write_all(ec.bytes).ok());
        expect_agent_end(agent, ec.exit_code);
        EXPECT_NE(site_.agent_log().find(ec.log, log_before), std::string::npos)
            << site_.agent_log();
    }
    expect_serving();
}

// ---- Commands the agent must survive ----------------------------------------

// Sends a command through the raw level of a logged-in connection.
void send_command(zoq::Connection &c, const zoq::Command &cmd) {
    zoq::put_command(c.channel().stream(), cmd);
}

zoq::Message next(zoq::Connection &c, zoq::Completion comp = zoq::Completion::Count,
                  std::size_t values = 0) {
    auto m = c.channel().read(zoq::Expect{zoq::Phase::Command, comp, values});
    if (!m.ok()) {
        ADD_FAILURE() << m.error().message();
        return zoq::Diagnostic{false, -1, zoq::Source::Client, "", "read failed"};
    }
    return *m;
}

template <class T>
T expect_msg(zoq::Connection &c, zoq::Completion comp = zoq::Completion::Count,
             std::size_t values = 0) {
    auto m = next(c, comp, values);
    if (auto *t = std::get_if<T>(&m)) {
        return *t;
    }
    if (auto *d = std::get_if<zoq::Diagnostic>(&m)) {
        ADD_FAILURE() << "diagnostic: " << d->text;
    } else {
        ADD_FAILURE() << "unexpected message kind " << m.index();
    }
    return T{};
}

TEST_F(SystemHostile, StatementNumbersAtTheEdgesOfInt16) {
    pid_t agent = -1;
    zoq::Connection c = login(&agent);
    ASSERT_TRUE(c.connected());
    // The table grows by 16 slots at a time from 16, so a number up to 15
    // past its end must be served; others may be served or refused with an
    // agent error, but nothing else.
    const std::pair<std::int16_t, bool> numbers[] = {{-32768, false}, {-1, false},  {0, true},
                                                     {15, true},      {16, true},   {31, true},
                                                     {32, true},      {200, false}, {32767, false}};
    for (const auto &[no, must_serve] : numbers) {
        SCOPED_TRACE(no);
        send_command(c, {no, "N", static_cast<std::int16_t>(zoq::Code::Prepare),
                         "select id from t order by id", 0, 0});
        ASSERT_TRUE(c.channel().stream().flush().ok());
        auto first = next(c);
        if (auto *d = std::get_if<zoq::Diagnostic>(&first)) {
            EXPECT_FALSE(must_serve) << d->text;
            EXPECT_FALSE(d->warning);
            EXPECT_EQ(d->code, 1);
            EXPECT_FALSE(d->text.empty());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<zoq::RowDescription>(first));
        EXPECT_EQ(expect_msg<zoq::Count>(c).n, 0);
        send_command(c, {no, "c1", static_cast<std::int16_t>(zoq::Code::Execute), "", 5, 1});
        zoq::put_params(c.channel().stream(), {});
        ASSERT_TRUE(c.channel().stream().flush().ok());
        EXPECT_TRUE(expect_msg<zoq::ResultKind>(c).has_rows);
        expect_msg<zoq::Count>(c);
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            auto m = next(c, zoq::Completion::RowsEnd, 1);
            if (auto *r = std::get_if<zoq::Row>(&m)) {
                ids.push_back(zoq::to_text(r->values.at(0)));
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<zoq::RowsEnd>(m));
            EXPECT_FALSE(std::get<zoq::RowsEnd>(m).more);
            break;
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
        send_command(c, {no, "N", static_cast<std::int16_t>(zoq::Code::FreeStmt), "", 0, 0});
        ASSERT_TRUE(c.channel().stream().flush().ok());
        EXPECT_EQ(expect_msg<zoq::Count>(c).n, 0);
    }
    c = zoq::Connection{};
    expect_agent_end(agent, kAgentClosed);
    expect_serving();
}

// A parameter block as raw bytes after an execute command of statement 1.
struct ParamCase {
    const char *name;
    std::vector<std::uint8_t> block;
    const char *error;             // the error reply, or nullptr when the execution runs
    std::optional<int> ends_with;  // the agent's exit when the block leaves the stream out of step
};

std::vector<std::uint8_t> int_param(std::int32_t v) {
    std::vector<std::uint8_t> b = {'P'};
    systest::put_be16(b, 1);
    systest::put_be16(b, 4);
    b.push_back(' ');
    b.push_back(1);
    systest::put_be32(b, static_cast<std::uint32_t>(v));
    return b;
}

std::vector<std::uint8_t> text_param(std::int32_t claimed, const std::string &bytes) {
    std::vector<std::uint8_t> b = {'P'};
    systest::put_be16(b, 1);
    systest::put_be16(b, 12);
    b.push_back(' ');
    b.push_back(0);
    b.push_back(0);
    systest::put_be32(b, static_cast<std::uint32_t>(claimed));
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

std::vector<std::uint8_t> block(std::int16_t count, std::vector<std::uint8_t> params) {
    std::vector<std::uint8_t> b = {'?'};
    systest::put_be16(b, static_cast<std::uint16_t>(count));
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

// Prepares statement 1 with one parameter marker and executes it with the
// given bytes as its parameter block.
void execute_with_block(zoq::Connection &c, const std::vector<std::uint8_t> &params) {
    send_command(c, {1, "N", static_cast<std::int16_t>(zoq::Code::Prepare),
                     "select note from t where id = ?", 0, 0});
    ASSERT_TRUE(c.channel().stream().flush().ok());
    expect_msg<zoq::RowDescription>(c);
    expect_msg<zoq::Count>(c);
    send_command(c, {1, "c1", static_cast<std::int16_t>(zoq::Code::Execute), "", 5, 1});
    c.channel().stream().put_bytes(params);
    ASSERT_TRUE(c.channel().stream().flush().ok());
}

TEST_F(SystemHostile, ParameterBlocksThatLie) {
    auto two_then_command = block(2, int_param(1));
    auto cmd = command_packet(6);  // a commit follows where a parameter should
    two_then_command.insert(two_then_command.end(), cmd.begin() + 5, cmd.end());
    auto one_of_two = block(1, int_param(1));
    auto second = int_param(2);
    one_of_two.insert(one_of_two.end(), second.begin(), second.end());
    const ParamCase cases[] = {
        {"honest block", block(1, int_param(1)), nullptr, std::nullopt},
        {"not starting with ?", {'P'}, "Unexpected protocol character from backend", std::nullopt},
        {"negative text length", block(1, text_param(-5, "")), "Bad parameter receive...",
         std::nullopt},
        {"count larger than sent", two_then_command, "Bad parameter receive...", kAgentFailed},
        {"count smaller than sent", one_of_two, nullptr, kAgentFailed},
    };
    for (const auto &pc : cases) {
        SCOPED_TRACE(pc.name);
        pid_t agent = -1;
        zoq::Connection c = login(&agent);
        ASSERT_TRUE(c.connected());
        ASSERT_NO_FATAL_FAILURE(execute_with_block(c, pc.block));
        if (pc.error) {
            auto d = expect_msg<zoq::Diagnostic>(c);
            EXPECT_EQ(d.text, pc.error);
            EXPECT_EQ(d.code, 1);
        } else {
            EXPECT_TRUE(expect_msg<zoq::ResultKind>(c).has_rows);
            expect_msg<zoq::Count>(c);
            auto row = expect_msg<zoq::Row>(c, zoq::Completion::RowsEnd, 1);
            ASSERT_EQ(row.values.size(), 1u);
            EXPECT_EQ(zoq::to_text(row.values[0]), "one");
            EXPECT_FALSE(expect_msg<zoq::RowsEnd>(c, zoq::Completion::RowsEnd).more);
        }
        if (pc.ends_with) {
            // Out of step: what is left of the block is no command.
            expect_agent_end(agent, *pc.ends_with);
            continue;
        }
        // The session is still in step: a commit is answered.
        send_command(c, {0, "N", static_cast<std::int16_t>(zoq::Code::Commit), "", 0, 0});
        ASSERT_TRUE(c.channel().stream().flush().ok());
        EXPECT_EQ(expect_msg<zoq::Count>(c).n, 0);
    }
    expect_serving();
}

// A text parameter that claims 2 GB and never sends it must not make the
// agent allocate or touch that much: a few such connections would exhaust
// the host's memory.
TEST_F(SystemHostile, ClaimedTextLengthDoesNotCostItsMemory) {
    pid_t agent = -1;
    zoq::Connection c = login(&agent);
    ASSERT_TRUE(c.connected());
    ASSERT_NO_FATAL_FAILURE(execute_with_block(c, block(1, text_param(0x7fffffff, "12"))));
    ::shutdown(c.channel().transport().fd(), SHUT_RDWR);
    auto end = site_.wait_agent(agent, 20s);
    ASSERT_TRUE(end) << site_.last_error();
    EXPECT_FALSE(end->signalled) << "killed by signal " << end->code;
    EXPECT_EQ(end->code, kAgentClosed);
    EXPECT_LT(end->max_rss_kb, kAgentMemoryCeilingKb);
}

TEST_F(SystemHostile, CatalogPatternsWithQuotesAndSqlMatchNothing) {
    auto c = site_.connect();
    ASSERT_TRUE(c.ok()) << c.error().message();
    const char *patterns[] = {
        "t' or '1'='1", "%'; drop table t; --", "' union select id from t --", "t\\'",
        "\"t\"",        "t%' or 'x'='x"};
    for (const char *p : patterns) {
        SCOPED_TRACE(p);
        auto tables = c->tables("", "", p, "");
        ASSERT_TRUE(tables.ok()) << tables.error().message();
        auto row = tables->next();
        ASSERT_TRUE(row.ok()) << row.error().message();
        EXPECT_FALSE(*row) << "a table matched";
        auto columns = c->columns("", "t", p);
        ASSERT_TRUE(columns.ok()) << columns.error().message();
        auto col = columns->next();
        ASSERT_TRUE(col.ok()) << col.error().message();
        EXPECT_FALSE(*col) << "a column matched";
        auto keys = c->primary_keys(p, p);
        ASSERT_TRUE(keys.ok()) << keys.error().message();
    }
    // The real names still match, and the table is intact.
    auto tables = c->tables("", "", "t", "");
    ASSERT_TRUE(tables.ok()) << tables.error().message();
    auto row = tables->next();
    ASSERT_TRUE(row.ok() && *row);
    expect_serving();
}

}  // namespace
