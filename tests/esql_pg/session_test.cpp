// The PostgreSQL session through the runtime's entry points, on a throwaway
// cluster shared by the cases: users alice (password alice-pw, member of
// group staff) and bob (bob-pw), role auditor (role-pw), database shop of
// alice whose server reads dates month first unless told otherwise; carol
// (carol-pw) has the default group staff but is no member of it.
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "esql/pg/schema.h"
#include "tests/esql/fixture.h"
#include "tests/support/pg_cluster.h"

namespace {

using namespace esqltest;
using Clock = std::chrono::steady_clock;

// Owns one libpq connection from construction to destruction. The constructor does not check that
// the connection came up; a failed one shows as a non-empty text from run().
struct Conn {
    explicit Conn(const std::string &conninfo) : c(PQconnectdb(conninfo.c_str())) {}
    ~Conn() { PQfinish(c); }
    // Runs SQL (several statements allowed); the server's error or "".
    std::string run(const std::string &sql) {
        PGresult *r = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        // PQexec hands back only the last result, and a failing statement ends the list, so this
        // one check covers the whole text.
        std::string err = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ? "" : PQerrorMessage(c);
        PQclear(r);
        return err;
    }
    PGconn *c;
};

// The cluster is shared, so committed tables stay for the cases that follow. Tests therefore use
// table names of their own, and some drop or roll back what they made.
class PgSession : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GoogleTest calls this again when the tests are repeated in one process; the roles and
        // the database exist by then and must not be created twice.
        if (cluster_) {
            return;
        }
        cluster_ = std::make_unique<testsupport::PgCluster>();
        ASSERT_TRUE(cluster_->ok()) << cluster_->why();
        Conn admin(cluster_->conninfo());
        // The server applies the zoq settings when the role logs in. alice belongs to staff
        // through GRANT, carol merely names it as her default, so the login cases can tell the two
        // apart. zoq.kind is all that distinguishes auditor from a login user such as bob.
        ASSERT_EQ(admin.run("CREATE ROLE alice LOGIN PASSWORD 'alice-pw';"
                            "CREATE ROLE bob LOGIN PASSWORD 'bob-pw';"
                            "CREATE ROLE staff NOLOGIN; GRANT staff TO alice;"
                            "CREATE ROLE auditor LOGIN PASSWORD 'role-pw';"
                            "ALTER ROLE auditor SET zoq.kind = 'role';"
                            "CREATE ROLE carol LOGIN PASSWORD 'carol-pw';"
                            "ALTER ROLE carol SET zoq.default_group = 'staff'"),
                  "");
        // Sent on its own because CREATE DATABASE cannot run in a transaction block, and several
        // statements in one PQexec form one.
        ASSERT_EQ(admin.run("CREATE DATABASE shop OWNER alice"), "");
        // This makes a day-first date visible if it reaches the server unconverted: 05.03.1999
        // would be read as 3 May, not 5 March. The setting holds for sessions started afterwards.
        ASSERT_EQ(admin.run("ALTER DATABASE shop SET DateStyle = 'ISO, MDY'"), "");
        std::string shop = cluster_->conninfo();
        // 15 is the length of "dbname=postgres". The conninfo must contain that text, since
        // replace throws when find returns npos.
        shop.replace(shop.find("dbname=postgres"), 15, "dbname=shop");
        Conn db(shop);
        ASSERT_EQ(
            db.run(esql::pg::schema_sql() + ";GRANT CREATE, USAGE ON SCHEMA public TO PUBLIC"), "");
        setenv("ZOQ_DB_BACKEND", "postgresql", 1);
        // connect() is given no host or port, so the session finds the cluster through libpq's
        // environment. The empty password file and the two unset variables keep the caller's own
        // credentials from letting in a login that should be refused, such as alice with no
        // password.
        setenv("PGHOST", "127.0.0.1", 1);
        setenv("PGPORT", std::to_string(cluster_->port()).c_str(), 1);
        setenv("PGPASSFILE", "/dev/null", 1);
        unsetenv("PGUSER");
        unsetenv("PGPASSWORD");
    }

    // Runs after an ASSERT has left the test early too, so the next test does not inherit an open
    // session.
    void TearDown() override { disconnect(); }

    static int login(const std::string &options = "") {
        return connect("shop", "alice", options, "alice-pw");
    }

    // alice's own connection to shop, beside the session.
    static std::unique_ptr<Conn> other() {
        // It goes straight through libpq and not through the runtime, so it sees just what the
        // session has committed, and locks it takes make the session wait.
        return std::make_unique<Conn>("host=127.0.0.1 port=" + std::to_string(cluster_->port()) +
                                      " dbname=shop user=alice password=alice-pw");
    }

    // Not reset after the suite: the cluster lives until the program ends, which is what the early
    // return in SetUpTestSuite relies on.
    static std::unique_ptr<testsupport::PgCluster> cluster_;

    void read_two_cursors_beside_other_statements();
};

std::unique_ptr<testsupport::PgCluster> PgSession::cluster_;

TEST_F(PgSession, LoginChecksTheUserGroupAndRole) {
    // An unknown user and a wrong password give the same error number. A -G option wins over the
    // stored default group: carol gets IIERR_NOT_IN_GROUP through her default staff, but
    // IIERR_NO_GROUP with -Gnosuch.
    struct Case {
        const char *db, *user, *options, *password;
        int error;
    } cases[] = {
        {"shop", "alice", "", "alice-pw", 0},
        {"shop", "alice", "", "wrong", IIERR_BAD_PASSWORD},
        {"shop", "nosuch", "", "alice-pw", IIERR_BAD_PASSWORD},
        {"shop", "alice", "", "", IIERR_BAD_PASSWORD},
        {"nosuchdb", "alice", "", "alice-pw", IIERR_NO_DATABASE},
        {"shop", "alice", "-Gstaff", "alice-pw", 0},
        {"shop", "alice", "-G nosuch", "alice-pw", IIERR_NO_GROUP},
        {"shop", "bob", "-Gstaff", "bob-pw", IIERR_NOT_IN_GROUP},
        {"shop", "alice", "-Rauditor/role-pw", "alice-pw", 0},
        {"shop", "alice", "-Rauditor/wrong", "alice-pw", IIERR_BAD_ROLE},
        {"shop", "alice", "-Rauditor", "alice-pw", IIERR_BAD_ROLE},
        {"shop", "alice", "-Xyz", "alice-pw", IIERR_BAD_OPTION},
        {"SHOP", "alice", "", "alice-pw", 0},
        // A role is no user.
        {"shop", "auditor", "", "role-pw", IIERR_BAD_PASSWORD},
        {"shop", "carol", "", "carol-pw", IIERR_NOT_IN_GROUP},
        {"shop", "carol", "-Gnosuch", "carol-pw", IIERR_NO_GROUP},
        // The access layer's default-group lookup needs no login.
        {"iidbdb", "", "", nullptr, 0},
    };
    for (const Case &c : cases) {
        const int rc = connect(c.db, c.user, c.options, c.password);
        EXPECT_EQ(rc < 0 ? error_number() : 0, c.error) << c.user << " " << c.options;
        disconnect();
    }
}

TEST_F(PgSession, FailedStatementUndoesOnlyItselfWithOrWithoutPipelining) {
    for (const char *pipeline : {"on", "off"}) {
        SCOPED_TRACE(pipeline);
        // Set before login() in each round, and the disconnect at the end of the round makes the
        // next mode start with a new session.
        setenv("ZOQ_PG_PIPELINE", pipeline, 1);
        ASSERT_EQ(login(), 0);
        const std::string t = std::string("undo_") + pipeline;
        ASSERT_EQ(exec("create table " + t + " (k integer not null primary key)"), 0);
        ASSERT_EQ(commit(), 0);
        EXPECT_EQ(exec("insert into " + t + " values (1)"), 0);
        // In plain PostgreSQL this duplicate would abort the transaction and every statement up to
        // the rollback would be refused. That 1 and 2 are both there after the commit shows that
        // the error was confined to its own statement.
        EXPECT_LT(exec("insert into " + t + " values (1)"), 0);
        EXPECT_EQ(error_number(), IIERR_DUPLICATE_KEY);
        // The unknown column is reported by prepare() itself, without waiting for an open, and
        // this failure too must leave the transaction usable.
        EXPECT_LT(prepare("bad", "select nosuch from " + t), 0);
        EXPECT_EQ(error_number(), IIERR_NO_COLUMN);
        EXPECT_EQ(exec("insert into " + t + " values (2)"), 0);
        EXPECT_EQ(commit(), 0);
        EXPECT_EQ(rows("select k from " + t + " order by k"), (std::vector<std::string>{"1", "2"}));

        // From here a failing statement takes the whole transaction with it: 3 goes in, the
        // duplicate 1 fails, and the count after the commit is still 2, not 3.
        ASSERT_EQ(exec("set session with on_error = rollback transaction"), 0);
        EXPECT_EQ(exec("insert into " + t + " values (3)"), 0);
        EXPECT_LT(exec("insert into " + t + " values (1)"), 0);
        EXPECT_EQ(commit(), 0);
        EXPECT_EQ(scalar("select count(*) from " + t), 2);
        disconnect();
    }
    unsetenv("ZOQ_PG_PIPELINE");
}

TEST_F(PgSession, CursorsReadEveryPortionBesideOtherStatements) {
    for (const char *pipeline : {"on", "off"}) {
        SCOPED_TRACE(pipeline);
        setenv("ZOQ_PG_PIPELINE", pipeline, 1);
        // A failing ASSERT in the helper returns from the helper alone, so the disconnect below
        // and the other mode still run.
        read_two_cursors_beside_other_statements();
        disconnect();
    }
    unsetenv("ZOQ_PG_PIPELINE");
}

// Reads two cursors on one prepared statement at different speeds, a in every round and b in every
// second one. After 2500 rounds a has read everything and b 1250 rows, so the two ask for further
// portions at different times while both are open.
void PgSession::read_two_cursors_beside_other_statements() {
    ASSERT_EQ(login(), 0);
    // The commit further down keeps both tables, so the round for the second mode finds them from
    // the first.
    ASSERT_EQ(exec("drop table if exists big"), 0);
    ASSERT_EQ(exec("drop table if exists side"), 0);
    ASSERT_EQ(exec("create table big (k integer not null, name varchar(20))"), 0);
    ASSERT_EQ(exec("insert into big select g, 'n' || g from generate_series(1, 2500) g"), 0);
    ASSERT_EQ(exec("create table side (k integer)"), 0);
    ASSERT_EQ(prepare("all", "select k, name from big order by k"), 0);
    // Each cursor has its own output area, so a fetch from one cannot overwrite the values being
    // checked for the other. describe() supplies the column types before prepare_outputs() is
    // called.
    Area a(2), b(2);
    ASSERT_EQ(describe("all", a), 0);
    ASSERT_EQ(describe("all", b), 0);
    a.prepare_outputs();
    b.prepare_outputs();
    ASSERT_EQ(open_cursor("a", "all"), 0);
    ASSERT_EQ(open_cursor("b", "all"), 0);
    int next_a = 1, next_b = 1;
    for (int i = 1; i <= 2500; ++i) {
        ASSERT_EQ(fetch("a", a), 1);
        EXPECT_EQ(a.int_value(0), next_a++);
        if (i % 2 == 0) {
            ASSERT_EQ(fetch("b", b), 1);
            EXPECT_EQ(b.int_value(0), next_b++);
            // The line above has already moved next_b on, so the row just read is next_b - 1: in
            // round 2 that is key 1 with the name "n1".
            EXPECT_EQ(b.text(1), "n" + std::to_string(next_b - 1));
        }
        // By now a has read 1500 rows and b 750. The good insert must stay and the failing one
        // must undo itself, with neither cursor losing its place.
        if (i == 1500) {
            EXPECT_EQ(exec("insert into side values (1)"), 0);
            EXPECT_LT(exec("insert into side values ('x')"), 0);
            EXPECT_EQ(error_number(), IIERR_INVALID_VALUE);
        }
    }
    // End of data is a return of 0 with sqlcode 100, which is no error. b is independent of it and
    // still has 1250 rows to come.
    EXPECT_EQ(fetch("a", a), 0);
    EXPECT_EQ(sqlca.sqlcode, 100);
    EXPECT_EQ(fetch("b", b), 1);
    // Commit ends the cursors; the statement stays prepared.
    ASSERT_EQ(commit(), 0);
    // fetch() returns 0 here just as at the end of the rows; the error number is what tells a
    // closed cursor apart.
    EXPECT_EQ(fetch("b", b), 0);
    EXPECT_EQ(error_number(), IIERR_CURSOR_NOT_OPEN);
    ASSERT_EQ(open_cursor("a", "all"), 0);
    ASSERT_EQ(fetch("a", a), 1);
    EXPECT_EQ(a.int_value(0), 1);
    EXPECT_EQ(close_cursor("a"), 0);
    // The commit kept the good insert of round 1500 and nothing of the failing one.
    EXPECT_EQ(scalar("select count(*) from side"), 1);
    ASSERT_EQ(rollback(), 0);
}

// A select whose rows came in one portion last time runs again without a
// cursor; whatever it returns then, every row comes, in autocommit and in a
// transaction alike, and a failing run undoes only itself.
TEST_F(PgSession, RepeatedSelectReadsEveryRowWithOrWithoutCursor) {
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(exec("create table rep (k integer not null)"), 0);
    ASSERT_EQ(exec("insert into rep select g from generate_series(1, 2500) g"), 0);
    ASSERT_EQ(commit(), 0);
    for (const char *autocommit : {"on", "off"}) {
        SCOPED_TRACE(autocommit);
        ASSERT_EQ(exec(std::string("set autocommit ") + autocommit), 0);
        // Prepared once for all five limits, so each run follows on the history of the one before:
        // 2500 comes after two short runs and has to deliver the rows beyond the first portion
        // too, while 1200 comes after a long one.
        ASSERT_EQ(prepare("upto", "select k from rep where k <= ? order by k"), 0);
        Area out(1);
        ASSERT_EQ(describe("upto", out), 0);
        out.prepare_outputs();
        // Short, short again, longer than a portion, long again, short.
        for (int limit : {3, 5, 2500, 1200, 1}) {
            SCOPED_TRACE(limit);
            Area in(1);
            in.add_int(limit);
            ASSERT_EQ(open_cursor("c", "upto", &in), 0);
            int n = 0;
            while (fetch("c", out) == 1) {
                // n steps on inside the comparison, so a lost, doubled or misplaced row fails at
                // once, and n ends as the number of rows read.
                ASSERT_EQ(out.int_value(0), ++n);
            }
            EXPECT_EQ(sqlca.sqlcode, 100);
            EXPECT_EQ(n, limit);
            EXPECT_EQ(close_cursor("c"), 0);
        }
        ASSERT_EQ(prepare("tenth", "select 10 / (k - ?) from rep where k = 1"), 0);
        Area q(1);
        ASSERT_EQ(describe("tenth", q), 0);
        q.prepare_outputs();
        // For k = 1 and parameter 0 the query gives 10 / (1 - 0) = 10. Two good runs come first so
        // that the failing one below, with parameter 1 and thus a division by zero, is a repeated
        // run.
        for (int i = 0; i < 2; ++i) {
            Area in(1);
            in.add_int(0);
            ASSERT_EQ(open_cursor("t", "tenth", &in), 0);
            ASSERT_EQ(fetch("t", q), 1);
            EXPECT_EQ(q.int_value(0), 10);
            EXPECT_EQ(close_cursor("t"), 0);
        }
        // With autocommit off this insert shares a transaction with the failing select. Finding
        // the row after the commit shows that the failure did not take it along.
        ASSERT_EQ(exec("insert into rep values (0)"), 0);
        Area zero(1);
        zero.add_int(1);
        ASSERT_EQ(open_cursor("t", "tenth", &zero), 0);
        EXPECT_EQ(fetch("t", q), 0);
        EXPECT_LT(sqlca.sqlcode, 0);
        EXPECT_EQ(error_number(), IIERR_DIVISION_BY_ZERO);
        close_cursor("t");
        ASSERT_EQ(commit(), 0);
        EXPECT_EQ(scalar("select count(*) from rep where k = 0"), 1);
        // Restores rep to 1 to 2500 for the next round; a 0 left behind would be the first row of
        // "upto", which is expected to start at 1.
        ASSERT_EQ(exec("delete from rep where k = 0"), 0);
        ASSERT_EQ(commit(), 0);
    }
}

TEST_F(PgSession, AutocommitCursorHasItsOwnTransaction) {
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(exec("set autocommit on"), 0);
    ASSERT_EQ(exec("create table ac (k integer)"), 0);
    ASSERT_EQ(exec("insert into ac values (1)"), 0);
    auto peer = other();
    // The peer sees only committed rows, so a count of 1 shows that the insert was committed
    // without a call of commit().
    PGresult *r = PQexec(peer->c, "select count(*) from ac");
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "1");
    PQclear(r);
    ASSERT_EQ(prepare("q", "select k from ac"), 0);
    Area a(1);
    ASSERT_EQ(describe("q", a), 0);
    a.prepare_outputs();
    ASSERT_EQ(open_cursor("c", "q"), 0);
    EXPECT_EQ(fetch("c", a), 1);
    EXPECT_EQ(close_cursor("c"), 0);
    // The cursor's transaction ended with it.
    EXPECT_EQ(exec("set autocommit off"), 0);
    EXPECT_EQ(exec("drop table ac"), 0);
    EXPECT_EQ(commit(), 0);
}

TEST_F(PgSession, DatesComeInTheSessionStyleWhateverTheServerReads) {
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(exec("create table days (k integer, d date)"), 0);
    ASSERT_EQ(prepare("ins", "insert into days values (?, ?)"), 0);
    // As parameters: a day-first date with blanks, the empty date and a date with a time.
    for (auto [k, d] : {std::pair{1, " 5. 3.1999"}, {2, ""}, {3, "1999-12-31 10:11:12"}}) {
        Area in(2);
        in.add_int(k);
        in.add_text(d);
        EXPECT_EQ(execute("ins", &in), 0) << d;
    }
    // Left to the server's month-first setting this would become 3 May and come back as
    // 03.05.1999; the list below expects the same day as row 1.
    EXPECT_EQ(exec("insert into days values (4, '05.03.1999')"), 0);
    // Literals that are Ingres dates but not the server's.
    EXPECT_EQ(exec("insert into days values (5, ' 5. 3.1999'), (6, '')"), 0) << error_text();
    // Rows 2 and 6 hold the empty date, rows 1, 4 and 5 hold 5 March 1999, which makes 5; row 3 is
    // another day.
    EXPECT_EQ(scalar("select count(*) from days where d = '' or d = ' 5. 3.1999'"), 5);
    // An empty literal that is not used as a date must stay an empty text, hence nothing before
    // the bar.
    EXPECT_EQ(rows("select '', k from days where k = 6"), std::vector<std::string>{"|6"});
    EXPECT_EQ(exec("delete from days where k > 4"), 0);
    EXPECT_EQ(commit(), 0);
    // The empty date sorts before the real ones, so row 2 leads; rows 1 and 4 are the same day and
    // are ordered by k.
    const std::vector<std::string> german{"2|", "1|05.03.1999", "4|05.03.1999",
                                          "3|31.12.1999 10:11:12"};
    EXPECT_EQ(rows("select k, d from days order by d, k"), german);
    disconnect();
    // The session takes the format over at login, so the variable can go right after it. It is
    // removed before the ASSERT so that a failed login does not leave it set for later tests.
    setenv("II_DATE_FORMAT", "sweden", 1);
    const int rc = login();
    unsetenv("II_DATE_FORMAT");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(rows("select d from days where k = 1"), std::vector<std::string>{"1999-03-05"});
    // The server's functions that write dates as text know the style too.
    EXPECT_EQ(rows("select current_setting('zoq.date_format')"), std::vector<std::string>{"iso"});
    EXPECT_EQ(exec("drop table days"), 0);
    EXPECT_EQ(commit(), 0);
}

TEST_F(PgSession, TimeLimitStopsTheStatementAndKeepsTheTransaction) {
    // One second, taken over at login: the limit still holds below although the variable is gone
    // by then.
    setenv("ZOQ_STATEMENT_TIMEOUT", "1", 1);
    ASSERT_EQ(login(), 0);
    unsetenv("ZOQ_STATEMENT_TIMEOUT");
    ASSERT_EQ(exec("create table kept (k integer)"), 0);
    ASSERT_EQ(exec("insert into kept values (1)"), 0);
    const auto start = Clock::now();
    EXPECT_LT(exec("select pg_sleep(20)"), 0);
    EXPECT_EQ(error_number(), IIERR_STATEMENT_TIMEOUT);
    // Well under the 20 seconds asked for, so the statement was stopped and not waited for.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // Neither the table nor its row is committed yet, so finding the row proves that the
    // transaction outlived the stopped statement.
    EXPECT_EQ(scalar("select count(*) from kept"), 1);

    // A cursor whose first rows run out of time reports it at its first
    // fetch; the transaction goes on.
    ASSERT_EQ(prepare("slow", "select k from kept where pg_sleep(20) is not null"), 0);
    Area one(1);
    ASSERT_EQ(describe("slow", one), 0);
    one.prepare_outputs();
    ASSERT_EQ(open_cursor("s", "slow"), 0);
    EXPECT_EQ(fetch("s", one), 0);
    EXPECT_EQ(error_number(), IIERR_STATEMENT_TIMEOUT);
    EXPECT_EQ(close_cursor("s"), 0);
    EXPECT_EQ(scalar("select count(*) from kept"), 1);

    // The limit runs while a statement runs, not while its client thinks:
    // the next portion of a cursor, asked for ahead and 2.5 s in coming, is
    // given its second from when the session waits for it.
    ASSERT_EQ(prepare("all",
                      "select g from generate_series(1, 1500) g "
                      "where pg_sleep(case when g = 1001 then 2.5 else 0 end) is not null"),
              0);
    ASSERT_EQ(describe("all", one), 0);
    ASSERT_EQ(open_cursor("a", "all"), 0);
    ASSERT_EQ(fetch("a", one), 1);
    // This pause alone is longer than the limit. Afterwards about 0.5 of the 2.5 seconds are left,
    // which fits into a second counted from the prepare below, but would not if the limit ran from
    // the request.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(prepare("other", "select 1"), 0) << error_text();
    // Starts at 1 for the row fetched before the pause.
    int rows = 1;
    while (fetch("a", one) == 1) {
        ++rows;
    }
    EXPECT_EQ(rows, 1500) << error_text();
    EXPECT_EQ(rollback(), 0);
}

TEST_F(PgSession, ClientGoneStopsTheStatementAndRollsBack) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The session notices on descriptor 6 that its client has gone, so one end of the socket pair
    // is put there before login() and pair[1] plays the client.
    ASSERT_EQ(dup2(pair[0], 6), 6);
    close(pair[0]);
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(exec("create table gone (k integer)"), 0);
    ASSERT_EQ(commit(), 0);
    ASSERT_EQ(exec("insert into gone values (1)"), 0);
    // The hang-up needs a thread of its own because exec() below blocks this one until the
    // statement ends.
    std::thread hang_up([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(pair[1]);
    });
    const auto start = Clock::now();
    // An EXPECT and not an ASSERT: returning before the join would destroy a running std::thread,
    // which ends the program.
    EXPECT_LT(exec("select pg_sleep(20)"), 0);
    hang_up.join();
    EXPECT_EQ(error_number(), IIERR_CLIENT_GONE);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    disconnect();
    // Closed before the next login, so that the new session does not find the client that hung up.
    close(6);
    ASSERT_EQ(login(), 0);
    // The table was committed but its row was not, so 0 shows the rollback.
    EXPECT_EQ(scalar("select count(*) from gone"), 0);
}

TEST_F(PgSession, LockWaitEndsAfterTheSessionTimeout) {
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(exec("create table locked (k integer, v integer)"), 0);
    ASSERT_EQ(exec("insert into locked values (1, 1)"), 0);
    ASSERT_EQ(commit(), 0);
    auto holder = other();
    // The open transaction keeps the row locked until the ROLLBACK further down.
    ASSERT_EQ(holder->run("BEGIN; UPDATE locked SET v = 2 WHERE k = 1"), "");
    ASSERT_EQ(exec("set lockmode session where timeout = 1"), 0);
    const auto start = Clock::now();
    EXPECT_LT(exec("update locked set v = 3 where k = 1"), 0);
    EXPECT_EQ(error_number(), IIERR_LOCK_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // The failure undid only itself.
    EXPECT_EQ(scalar("select v from locked"), 1);
    holder->run("ROLLBACK");
    EXPECT_EQ(rollback(), 0);
}

TEST_F(PgSession, ReadlockChoosesTheIsolationOfEachTransaction) {
    ASSERT_EQ(login(), 0);
    for (auto [readlock, isolation] : {std::pair{"exclusive", "serializable"},
                                       {"nolock", "read committed"},
                                       {"shared", "read committed"}}) {
        ASSERT_EQ(exec(std::string("set lockmode session where readlock = ") + readlock), 0);
        EXPECT_EQ(rows("select current_setting('transaction_isolation')"),
                  std::vector<std::string>{isolation})
            << readlock;
        // Ends the transaction the select began, so that the next readlock applies to a new one.
        EXPECT_EQ(commit(), 0);
    }
}

TEST_F(PgSession, DescribeTypesColumnsTheIngresWay) {
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(exec("create table typed (a integer1 not null, b smallint, c integer, d bigint, "
                   "e float4, f float, g decimal(10,2), h date not null, i char(5), j varchar(7))"),
              0);
    ASSERT_EQ(prepare("t",
                      "select a, b, c, d, e, f, g, h, i, j, c + 1, count(*), sum(c), d + 1 "
                      "from typed group by a, b, c, d, e, f, g, h, i, j"),
              0);
    Area da(14);
    ASSERT_EQ(describe("t", da), 0);
    // Pairs of type code and length. A nullable column has the negative code: a and h, declared
    // not null, are the positive ones, and the expressions count as nullable. count(*) and sum(c)
    // are bigint on the server but must come as 4 bytes, while d + 1 keeps its 8.
    const std::pair<short, short> expected[] = {
        {30, 1}, {-30, 2}, {-30, 4}, {-30, 8}, {-31, 4}, {-31, 8}, {-10, 10},
        {3, 12}, {-20, 5}, {-21, 7}, {-30, 4}, {-30, 4}, {-30, 4}, {-30, 8},
    };
    ASSERT_EQ(da.get()->sqld, 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(da.slot(i).sqltype, expected[i].first) << i;
        EXPECT_EQ(da.slot(i).sqllen, expected[i].second) << i;
    }
    // The name is taken with its stored length, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(da.slot(9).sqlname.sqlnamec, da.slot(9).sqlname.sqlnamel), "j");
    EXPECT_EQ(rollback(), 0);
}

}  // namespace
