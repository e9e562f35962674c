// Faults through the real broker and agent: clients that vanish at awkward
// moments, an agent killed outright, the broker terminated under running
// sessions. After each, nothing committed is lost, nothing uncommitted
// survives, the database file is sound, no lock is left behind (the agents
// run with a lock timeout of 0, so a leftover lock fails the next writer at
// once) and every process has ended with its defined status.
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/system/site.h"

namespace {

using namespace std::chrono_literals;
using systest::Site;

constexpr int kAgentClosed = 0;    // the client closed the connection
constexpr int kAgentFailed = 255;  // the agent's -1: reading the stream failed

std::set<int> ids_in(const Site &site) {
    std::string err;
    std::set<int> ids;
    for (const auto &r : systest::query_rows(site.db_file(), "select id from t", &err)) {
        ids.insert(std::stoi(r));
    }
    EXPECT_TRUE(err.empty()) << err;
    return ids;
}

void exec_ok(zoq::Connection &c, const std::string &sql) {
    auto r = c.execute(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
}

// Gone without a word: both directions shut, nothing more is sent.
void vanish(zoq::Connection &c) {
    ::shutdown(c.channel().transport().fd(), SHUT_RDWR);
}

// Gone with a reset: the socket is closed with a zero linger time (and its
// descriptor number taken over by /dev/null, which the connection may keep).
void reset(zoq::Connection &c) {
    const int fd = c.channel().transport().fd();
    linger now{1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    ASSERT_GE(::dup2(null, fd), 0);
    ::close(null);
}

class SystemFault : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> setup = {"create table t (id integer not null, note varchar(40))",
                                          "create table big (n integer not null, pad varchar(40))"};
        for (int id : kept_) {
            setup.push_back("insert into t (id, note) values (" + std::to_string(id) + ", 'kept')");
        }
        for (int i = 0; i < 60; ++i) {
            setup.push_back("insert into big (n, pad) values (" + std::to_string(i) +
                            ", 'padding padding padding')");
        }
        ASSERT_TRUE(site_.start_with(setup)) << site_.last_error();
    }

    // A connection and the pid of the agent that serves it.
    std::pair<zoq::Connection, pid_t> open_session(std::int16_t fetch_rows = 100) {
        zoq::ConnectOptions o = site_.client_options();
        o.fetch_rows = fetch_rows;
        auto [c, pid] = site_.connect_tracked(o);
        EXPECT_TRUE(c.ok()) << c.error().message() << "\n"
                            << site_.agent_log() << site_.broker_log();
        EXPECT_GT(pid, 0) << "no agent appeared";
        return {c.ok() ? std::move(*c) : zoq::Connection{}, pid};
    }

    // Everything that must hold after a fault: the kept rows and no others,
    // a sound file, and a next writer that gets its lock at once.
    void expect_recovered() {
        EXPECT_EQ(systest::integrity(site_.db_file()), "ok");
        EXPECT_EQ(ids_in(site_), kept_);
        auto [c, pid] = open_session();
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.set_autocommit(false).ok());
        exec_ok(c, "insert into t (id, note) values (99, 'after')");
        auto s = c.commit();
        ASSERT_TRUE(s.ok()) << "the next writer is blocked: " << s.error().message();
        kept_.insert(99);
        EXPECT_EQ(ids_in(site_), kept_);
    }

    void expect_agent_end(pid_t pid, bool signalled, int code) {
        auto end = site_.wait_agent(pid, 20s);
        ASSERT_TRUE(end) << site_.last_error();
        EXPECT_EQ(end->signalled, signalled);
        EXPECT_EQ(end->code, code) << site_.agent_log();
    }

    Site site_{systest::SiteOptions{"faultdb", 0}};
    std::set<int> kept_{1, 2, 3};
};

// Each case leaves uncommitted rows 50 and 51 behind, then vanishes its way.
struct VanishCase {
    const char *name;
    std::function<void(zoq::Connection &)> vanish_after_insert;
    int exit_code;
};

TEST_F(SystemFault, VanishingClientLosesOnlyUncommittedWork) {
    const VanishCase cases[] = {
        {"mid-transaction", [](zoq::Connection &c) { vanish(c); }, kAgentClosed},
        {"mid-fetch",
         [](zoq::Connection &c) {
             auto rs = c.execute("select n, pad from big order by n");
             ASSERT_TRUE(rs.ok()) << rs.error().message();
             auto portion = rs->next_portion();
             ASSERT_TRUE(portion.ok());
             ASSERT_FALSE(rs->exhausted());
             vanish(c);
         },
         kAgentClosed},
        {"reset mid-fetch",
         [](zoq::Connection &c) {
             // A result far larger than one portion, abandoned with a reset.
             auto rs = c.execute("select a.n, a.pad, b.pad from big a, big b");
             ASSERT_TRUE(rs.ok()) << rs.error().message();
             ASSERT_FALSE(rs->exhausted());
             reset(c);
         },
         kAgentFailed},
        {"mid-packet",
         [](zoq::Connection &c) {
             // A header announcing 1000 bytes, then 10 of them.
             std::vector<std::uint8_t> part = {0x03, 0xe8, 0x00, 0x01, '0'};
             part.insert(part.end(), 10, 'S');
             ASSERT_TRUE(c.channel().transport().write_all(part).ok());
             vanish(c);
         },
         kAgentClosed},
    };
    for (const auto &vc : cases) {
        SCOPED_TRACE(vc.name);
        {
            auto [c, pid] = open_session(10);
            ASSERT_TRUE(c.connected());
            ASSERT_TRUE(c.set_autocommit(false).ok());
            exec_ok(c, "insert into t (id, note) values (50, 'lost')");
            exec_ok(c, "insert into t (id, note) values (51, 'lost')");
            vc.vanish_after_insert(c);
            expect_agent_end(pid, false, vc.exit_code);
        }
        expect_recovered();
        kept_.erase(99);
        // Remove the probe row again so that every case starts alike.
        auto [c, pid] = open_session();
        exec_ok(c, "delete from t where id = 99");
    }
}

TEST_F(SystemFault, KilledAgentLeavesNoTraceOfItsTransaction) {
    {
        auto [c, pid] = open_session();
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.set_autocommit(false).ok());
        exec_ok(c, "insert into t (id, note) values (60, 'lost')");
        exec_ok(c, "update t set note = 'changed' where id = 1");
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        expect_agent_end(pid, true, SIGKILL);
        auto after = c.commit();
        ASSERT_FALSE(after.ok());
        EXPECT_EQ(after.error().kind, zoq::ErrorKind::Io) << after.error().message();
    }
    auto notes = systest::query_rows(site_.db_file(), "select note from t where id = 1");
    EXPECT_EQ(notes, std::vector<std::string>{"kept"});
    expect_recovered();
}

TEST_F(SystemFault, TerminatedBrokerLeavesRunningSessionsServing) {
    auto [working, working_pid] = open_session();
    auto [leaving, leaving_pid] = open_session();
    ASSERT_TRUE(working.connected() && leaving.connected());
    ASSERT_TRUE(working.set_autocommit(false).ok());
    ASSERT_TRUE(leaving.set_autocommit(false).ok());
    exec_ok(leaving, "insert into t (id, note) values (70, 'lost')");

    const std::string pid_file = site_.pid_file();
    EXPECT_EQ(site_.stop_broker(), 0);
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "pid file left behind";
    EXPECT_LT(site_.dial(), 0) << "nobody should listen any more";

    // The other's work is lost; the running agent still serves its client.
    vanish(leaving);
    expect_agent_end(leaving_pid, false, kAgentClosed);
    exec_ok(working, "insert into t (id, note) values (71, 'kept')");
    ASSERT_TRUE(working.commit().ok());
    kept_.insert(71);
    working = zoq::Connection{};
    expect_agent_end(working_pid, false, kAgentClosed);

    // A new broker on the same site serves the committed data.
    ASSERT_TRUE(site_.start_broker()) << site_.last_error();
    expect_recovered();
}

// 60^5 rows of the 60-row table big: some twenty seconds of work.
constexpr const char *kLongQuery =
    "select count(*) from big a, big b, big c, big d, big e where a.pad = b.pad";

TEST_F(SystemFault, ClientGoneMidStatementStopsItsAgentAndFreesItsLocks) {
    auto [c, pid] = open_session();
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.set_autocommit(false).ok());
    exec_ok(c, "insert into t (id, note) values (50, 'lost')");
    std::thread query([&c] { (void)c.execute(kLongQuery); });
    std::this_thread::sleep_for(1s);
    vanish(c);
    auto end = site_.wait_agent(pid, 3s);
    query.join();
    ASSERT_TRUE(end) << "the agent still runs 3 s after its client left\n" << site_.agent_log();
    EXPECT_FALSE(end->signalled);
    // The next writer gets the table's lock at once (lock timeout 0).
    expect_recovered();
}

// A site whose agents wait up to 30 s for a lock, and the table big.
std::unique_ptr<Site> patient_site(const char *database, int statement_timeout_s) {
    auto site = std::make_unique<Site>(systest::SiteOptions{
        .database = database, .lock_timeout_s = 30, .statement_timeout_s = statement_timeout_s});
    std::vector<std::string> setup = {"create table big (n integer not null, pad varchar(40))"};
    for (int i = 0; i < 60; ++i) {
        setup.push_back("insert into big (n, pad) values (" + std::to_string(i) + ", 'pad')");
    }
    EXPECT_TRUE(site->start_with(setup)) << site->last_error();
    return site;
}

// A session that holds a write lock on row 0 of big (and on SQLite, the
// database's write lock); kWaiter is a statement that waits for it.
constexpr const char *kWaiter = "update big set pad = 'x' where n = 0";
zoq::Connection lock_holder(Site &site) {
    auto holder = site.connect();
    EXPECT_TRUE(holder.ok()) << holder.error().message();
    if (!holder.ok()) {
        return {};
    }
    EXPECT_TRUE(holder->set_autocommit(false).ok());
    exec_ok(*holder, "update big set pad = 'held' where n = 0");
    return std::move(*holder);
}

TEST(SystemFaultLocks, ClientGoneWhileWaitingForALockStopsItsAgent) {
    auto site = patient_site("lockdb", 0);
    zoq::Connection holder = lock_holder(*site);
    ASSERT_TRUE(holder.connected());
    auto [c, pid] = site->connect_tracked(site->client_options());
    ASSERT_TRUE(c.ok()) << c.error().message();
    std::thread waiting([&c] { (void)c->execute(kWaiter); });
    std::this_thread::sleep_for(1s);
    vanish(*c);
    auto end = site->wait_agent(pid, 3s);
    waiting.join();
    EXPECT_TRUE(end) << "the agent still waits 3 s after its client left\n" << site->agent_log();
}

TEST(SystemStatementTimeout, InterruptedStatementAnswersHYT00AndTheSessionGoesOn) {
    auto site_holder = patient_site("timeoutdb", 1);
    Site &site = *site_holder;
    auto c = site.connect();
    ASSERT_TRUE(c.ok()) << c.error().message();
    const auto start = std::chrono::steady_clock::now();
    auto interrupted = c->execute(kLongQuery);
    ASSERT_FALSE(interrupted.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(interrupted.error().sqlstate, "HYT00") << interrupted.error().message();
    auto next = c->execute("select count(*) from big");
    ASSERT_TRUE(next.ok()) << next.error().message();
    auto row = next->next();
    ASSERT_TRUE(row.ok() && row->has_value()) << "no row";
    EXPECT_EQ(std::get<std::int32_t>((*row)->values.at(0)), 60);

    // A lock wait is bounded by the time limit too, not only by the lock
    // timeout of 30 s.
    zoq::Connection holder = lock_holder(site);
    ASSERT_TRUE(holder.connected());
    const auto wait_start = std::chrono::steady_clock::now();
    auto waited = c->execute(kWaiter);
    ASSERT_FALSE(waited.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - wait_start, 5s);
    EXPECT_EQ(waited.error().sqlstate, "HYT00") << waited.error().message();
}

}  // namespace
