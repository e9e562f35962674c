// Transactions: autocommit, statement-level rollback, statements surviving
// commit, lock waits between processes and durability across a kill.
#include <chrono>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "esql/admin.h"
#include "tests/esql/fixture.h"

namespace esqltest {
namespace {

// Runs transaction tests on a "shop" database through the runtime's session, bringing in a raw
// SQLite connection or a forked child where a second party is needed. Runtime calls give 0 or a
// negated IIERR code, while fetch gives 1 for a row and 0 otherwise, leaving sqlca.sqlcode to tell
// end of data (100) from an error. The basic fixture hands each test an open autocommit session
// and an empty table t; the StatementWatch fixture hands over 60 committed rows and no session, so
// that a test can set the environment before it connects. Tests that fork disconnect first and
// open a new session in each process.
class TransactionTest : public Installation {
  protected:
    void SetUp() override {
        Installation::SetUp();
        ASSERT_EQ(connect("shop"), 0) << error_text();
        // Sets the mode under which an error undoes just the failing statement; the test of the
        // other mode overrides it.
        ASSERT_EQ(exec("set session with ON_ERROR=rollback STATEMENT"), 0);
        ASSERT_EQ(exec("set LOCKMODE session where READLOCK=SHARED"), 0);
        // With autocommit on before the create, the table is committed at once and survives
        // whatever a test rolls back. Tests that need an open transaction switch it off
        // themselves.
        ASSERT_EQ(exec("set AUTOCOMMIT on"), 0);
        ASSERT_EQ(exec_immediate("create table t(id integer primary key, v varchar(10))"), 0)
            << error_text();
    }

    // Count seen by a fresh session, after this one ends.
    long long committed_count() {
        // Disconnecting drops an open transaction, so the count covers committed rows only. The
        // new session does not get the settings made in SetUp.
        disconnect();
        EXPECT_EQ(connect("shop"), 0);
        return scalar("select count(*) from t");
    }
};

TEST_F(TransactionTest, AutocommitOnCommitsEachStatement) {
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a')"), 0);
    // Nothing is open at this point, and a rollback with nothing to undo still succeeds.
    EXPECT_EQ(rollback(), 0);
    EXPECT_EQ(committed_count(), 1);
}

TEST_F(TransactionTest, AutocommitOffKeepsWorkUntilCommitOrRollback) {
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a')"), 0);
    EXPECT_EQ(rollback(), 0);
    EXPECT_EQ(scalar("select count(*) from t"), 0);
    // No begin is needed: the first statement after a commit or rollback opens the next
    // transaction. Row 1 was rolled back, row 2 gets committed and row 3 stays open, which leaves
    // one row at the end.
    ASSERT_EQ(exec_immediate("insert into t values(2, 'b')"), 0);
    EXPECT_EQ(commit(), 0);
    ASSERT_EQ(exec_immediate("insert into t values(3, 'c')"), 0);
    // Ending the session without commit undoes the open transaction.
    EXPECT_EQ(committed_count(), 1);
}

TEST_F(TransactionTest, AutocommitCannotChangeInsideATransaction) {
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a')"), 0);
    // The insert has opened a transaction, so changing the mode is refused. Setting the value it
    // already has changes nothing and is accepted even here.
    EXPECT_EQ(exec("set AUTOCOMMIT on"), -IIERR_AUTOCOMMIT_IN_TRANSACTION);
    EXPECT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(exec("set AUTOCOMMIT on"), 0);
}

TEST_F(TransactionTest, FailingStatementUndoesOnlyItself) {
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a')"), 0);
    // The second row collides: the first row of this statement goes too.
    EXPECT_EQ(exec_immediate("insert into t values(2, 'b'), (1, 'dup')"), -IIERR_DUPLICATE_KEY);
    // The transaction is still open and usable after the error, so rows 1 and 3 are committed
    // together and row 2 is missing.
    ASSERT_EQ(exec_immediate("insert into t values(3, 'c')"), 0);
    ASSERT_EQ(commit(), 0);
    EXPECT_EQ(rows("select id from t order by id"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(TransactionTest, OnErrorRollbackTransactionUndoesEverything) {
    ASSERT_EQ(exec("set session with ON_ERROR=rollback TRANSACTION"), 0);
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a')"), 0);
    // In this mode the collision also removes the first insert, which had succeeded in a statement
    // of its own. The commit that follows has nothing left to write but returns 0.
    EXPECT_EQ(exec_immediate("insert into t values(1, 'dup')"), -IIERR_DUPLICATE_KEY);
    ASSERT_EQ(commit(), 0);
    EXPECT_EQ(scalar("select count(*) from t"), 0);
}

TEST_F(TransactionTest, PreparedStatementsSurviveCommitAndRollbackCursorsDoNot) {
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    // Both statements are prepared once, before any transaction ends, and never again, so each
    // later use shows that they survived.
    ASSERT_EQ(prepare("ins", "insert into t values(?, 'x')"), 0);
    ASSERT_EQ(prepare("sel", "select id from t order by id"), 0);
    for (int id : {1, 2}) {
        Area in(1);
        in.add_int(id);
        ASSERT_EQ(execute("ins", &in), 0) << error_text();
        // Row 1 is committed and row 2 rolled back. "ins" therefore runs again after a commit, and
        // the table ends up holding row 1 alone.
        ASSERT_EQ(id == 1 ? commit() : rollback(), 0);
    }
    Area out(1);
    out.set_output(0, IISQ_INT_TYPE, 4, false);
    ASSERT_EQ(open_cursor("c", "sel"), 0) << error_text();
    // Fetching one row without closing leaves the cursor open when the commit comes, and the
    // commit closes it.
    ASSERT_EQ(fetch("c", out), 1);
    ASSERT_EQ(commit(), 0);
    // A closed cursor and the end of the data both make fetch return 0; only sqlcode tells them
    // apart, here an error and below 100.
    EXPECT_EQ(fetch("c", out), 0);
    EXPECT_EQ(sqlca.sqlcode, -IIERR_CURSOR_NOT_OPEN);
    ASSERT_EQ(open_cursor("c", "sel"), 0) << error_text();
    ASSERT_EQ(fetch("c", out), 1);
    EXPECT_EQ(out.int_value(0), 1);
    EXPECT_EQ(fetch("c", out), 0);
    EXPECT_EQ(sqlca.sqlcode, 100);
}

// The catalogs are made when a session first reads one, which may be in a
// transaction: they stay after it ends either way, for a statement prepared
// in it and for new ones.
TEST_F(TransactionTest, CatalogsFirstReadInATransactionStayAfterIt) {
    for (bool commits : {false, true}) {
        SCOPED_TRACE(commits ? "commit" : "rollback");
        // Each pass needs a new session, because one that has already read a catalog would not
        // make it inside the transaction under test.
        ASSERT_EQ(disconnect(), 0);
        ASSERT_EQ(connect("shop"), 0) << error_text();
        ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
        // Reading t first opens the transaction, so the catalog is first touched in the middle of
        // one.
        ASSERT_EQ(scalar("select count(*) from t"), 0) << error_text();
        ASSERT_EQ(prepare("cat", "select count(*) from iitables where table_name = 't'"), 0)
            << error_text();
        Area out(1);
        out.set_output(0, IISQ_INT_TYPE, 4, false);
        // The first run ends the transaction in which the catalog was first read; the second opens
        // the same prepared statement after that end.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(open_cursor("c", "cat"), 0) << error_text();
            ASSERT_EQ(fetch("c", out), 1) << error_text();
            EXPECT_EQ(out.int_value(0), 1);
            ASSERT_EQ(close_cursor("c"), 0);
            ASSERT_EQ(commits ? commit() : rollback(), 0);
        }
        // A newly written query on another catalog must work as well. It finds two rows, for the
        // columns id and v.
        EXPECT_EQ(scalar("select count(*) from iicolumns where table_name = 't'"), 2)
            << error_text();
        ASSERT_EQ(commit(), 0);
    }
}

TEST_F(TransactionTest, SessionStatementsAreUnderstood) {
    // Keywords match in either case, blanks around "=" are optional, and timeout may stand alone
    // or beside readlock, from 0 up to the largest 32-bit integer. Commit and rollback are
    // accepted with no transaction open.
    const char *accepted[] = {
        "set LOCKMODE session where READLOCK=NOLOCK",
        "set LOCKMODE session where READLOCK=EXCLUSIVE",
        "set lockmode session where readlock = shared, timeout = 3",
        "set lockmode session where timeout = nowait",
        "set lockmode session where timeout = 0",
        "set lockmode session where timeout = 2147483647",
        "commit work",
        "rollback",
    };
    for (const char *s : accepted) {
        EXPECT_EQ(exec(s), 0) << s << ": " << error_text();
    }
    // These cover an unknown value for each setting, and a lock mode for a single table instead of
    // the session.
    const char *refused[] = {"set LOCKMODE session where READLOCK=sometimes",
                             "set autocommit maybe", "set session with on_error = ignore",
                             "set lockmode on t where readlock=nolock"};
    for (const char *s : refused) {
        EXPECT_EQ(exec(s), -IIERR_SET_STATEMENT) << s;
    }
    // Rolling back to a savepoint is refused with a different code from a bad set statement.
    EXPECT_EQ(exec("rollback to x"), -IIERR_AUTHORIZATION);
}

// A second connection to the same file, beside the runtime's session.
struct RawConnection {
    sqlite3 *db = nullptr;
    explicit RawConnection(const std::string &path) {
        // Without SQLITE_OPEN_CREATE a wrong path fails instead of making an empty database.
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // SQLite retries for up to five seconds on a locked database before it returns
        // SQLITE_BUSY, so a short overlap with the session does not fail a test.
        sqlite3_busy_timeout(db, 5000);
    }
    ~RawConnection() { sqlite3_close(db); }
    int exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    long long count() {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "select count(*) from t", -1, &st, nullptr);
        // A failed query gives -1, which no real count can equal. If the prepare fails, st stays
        // null; the step then reports misuse and finalizing null does nothing.
        long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
};

TEST_F(TransactionTest, AutocommitWriteIsDurableWhileACursorIsOpen) {
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a'), (2, 'b')"), 0);
    ASSERT_EQ(prepare("sel", "select id from t"), 0);
    Area out(1);
    out.set_output(0, IISQ_INT_TYPE, 4, false);
    ASSERT_EQ(open_cursor("c", "sel"), 0);
    // One of two rows is fetched, so the cursor is still in the middle of its result when the
    // insert runs.
    ASSERT_EQ(fetch("c", out), 1);
    ASSERT_EQ(exec_immediate("insert into t values(3, 'c')"), 0);
    RawConnection other(dir_ + "/shop.db");
    EXPECT_EQ(other.count(), 3);
    EXPECT_EQ(other.exec("insert into t values(4, 'd')"), SQLITE_OK);  // no lock left behind
}

TEST_F(TransactionTest, StaleSnapshotThatCannotWriteEndsTheTransaction) {
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    ASSERT_EQ(exec_immediate("insert into t values(1, 'a')"), 0);
    ASSERT_EQ(commit(), 0);
    EXPECT_EQ(scalar("select count(*) from t"), 1);  // reads from a snapshot
    RawConnection other(dir_ + "/shop.db");
    // The raw connection commits at once, so the session's snapshot, which shows one row, is now
    // out of date.
    ASSERT_EQ(other.exec("insert into t values(2, 'theirs')"), SQLITE_OK);
    // SQLite does not let a transaction write from an outdated snapshot, and waiting cannot cure
    // that. The runtime reports it as a lock timeout and ends the transaction.
    EXPECT_EQ(exec_immediate("insert into t values(3, 'mine')"), -IIERR_LOCK_TIMEOUT);
    // The transaction is over: the next statement starts afresh and succeeds.
    ASSERT_EQ(exec_immediate("insert into t values(3, 'mine')"), 0) << error_text();
    ASSERT_EQ(commit(), 0);
    EXPECT_EQ(other.count(), 3);
}

// A child process that holds a write lock on "shop" until told to finish,
// or, with hold_ms above 0, for that long; then it commits or rolls back.
class LockHolder {
  public:
    // Returns only after the child has sent a byte on the ready pipe: 'y' once its insert is done
    // and the write lock is held, 'n' if a step failed.
    LockHolder(bool commit_when_done, int hold_ms) : timed_(hold_ms > 0) {
        int ready[2], go[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
        // A SQLite connection must not be carried across a fork, so the caller has to disconnect
        // before making a LockHolder.
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            bool ok = connect("shop") == 0 && exec("set AUTOCOMMIT OFF") == 0 &&
                      exec_immediate("insert into t values(100, 'held')") == 0;
            char c = ok ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            // A timed child sleeps, for example 300 ms as 300000 microseconds. An untimed one
            // blocks until a byte arrives or the parent closes its end of the pipe.
            if (hold_ms > 0) {
                usleep(static_cast<useconds_t>(hold_ms) * 1000);
            } else {
                (void)!read(go[0], &c, 1);
            }
            // Without the commit, disconnecting undoes the insert of row 100 and frees the lock.
            if (commit_when_done) {
                commit();
            }
            disconnect();
            // _exit skips the exit handlers and static destructors the child inherited from the
            // test program.
            _exit(ok ? 0 : 1);
        }
        // The parent must drop its copy of the write end; otherwise a child that died before
        // reporting would leave the read below blocked instead of at end of file.
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        close(ready[0]);
    }
    void release() {
        // go_ is -1 once released, so repeated calls do nothing.
        if (go_ < 0) {
            return;
        }
        char c = 'g';
        // A timed child never reads this pipe and may have exited already, in which case a write
        // would raise SIGPIPE.
        if (!timed_) {
            (void)!write(go_, &c, 1);
        }
        close(go_);
        go_ = -1;
    }
    // Releases the child first, since waiting for an untimed one would otherwise never end.
    // Returns the raw wait status, 0 when the child exited with code 0.
    int wait() {
        release();
        int status = 0;
        waitpid(pid_, &status, 0);
        return status;
    }
    // Reaps the child even when a failed assertion leaves the test early. After an explicit wait()
    // the second waitpid finds no child and changes nothing.
    ~LockHolder() { wait(); }

  private:
    bool timed_;
    pid_t pid_ = -1;
    int go_ = -1;
};

TEST_F(TransactionTest, WriterWaitsForTheLockThenFailsWith49900) {
    disconnect();
    setenv("II_LOCK_TIMEOUT", "1", 1);
    // This holder is untimed and will not commit: it keeps the lock until wait() is called, so the
    // insert below is certain to meet it.
    LockHolder holder(false, 0);
    ASSERT_EQ(connect("shop"), 0);
    ASSERT_EQ(exec("set AUTOCOMMIT on"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exec_immediate("insert into t values(1, 'mine')"), -IIERR_LOCK_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(500));  // it waited
    EXPECT_EQ(error_number(), IIERR_LOCK_TIMEOUT);
    EXPECT_EQ(holder.wait(), 0);
    // The child left without committing, so the lock is free and the same insert now succeeds in
    // the same session.
    EXPECT_EQ(exec_immediate("insert into t values(1, 'mine')"), 0) << error_text();
}

TEST_F(TransactionTest, WriterGetsTheLockWhenTheHolderCommits) {
    disconnect();
    setenv("II_LOCK_TIMEOUT", "20", 1);
    LockHolder holder(true, 300);
    ASSERT_EQ(connect("shop"), 0);
    ASSERT_EQ(exec("set AUTOCOMMIT on"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exec_immediate("insert into t values(1, 'mine')"), 0) << error_text();
    // The bound is half the 300 ms hold, because part of that time passes while this process
    // connects, before the clock is started.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(150));  // it waited
    EXPECT_EQ(holder.wait(), 0);
    // Row 100 comes from the child's commit, row 1 from the insert that waited for it.
    EXPECT_EQ(rows("select id from t order by id"), (std::vector<std::string>{"1", "100"}));
}

TEST_F(TransactionTest, KilledWriterLosesNothingCommitted) {
    disconnect();
    constexpr int kCommitted = 200;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(ready[0]);
        bool ok = connect("shop") == 0 && exec("set AUTOCOMMIT OFF") == 0;
        for (int i = 0; ok && i < kCommitted; ++i) {
            ok = exec_immediate("insert into t values(" + std::to_string(i) + ", 'kept')") == 0;
            // Commits after rows 9, 19 and so on up to 199, so all 200 rows are committed and no
            // transaction is open when the loop ends.
            if (ok && i % 10 == 9) {
                ok = commit() == 0;
            }
        }
        // Rows 200 to 249 are written without a commit and before the child reports, so the kill
        // finds uncommitted work.
        for (int i = kCommitted; ok && i < kCommitted + 50; ++i) {
            ok = exec_immediate("insert into t values(" + std::to_string(i) + ", 'open')") == 0;
        }
        char c = ok ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        for (int i = kCommitted + 50; ok; ++i) {  // keep writing until killed
            ok = exec_immediate("insert into t values(" + std::to_string(i) + ", 'open')") == 0;
        }
        // Reached only when a statement failed. The parent then sees a normal exit instead of a
        // signal, and its WIFSIGNALED check fails.
        _exit(1);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, 'y');
    // SIGKILL cannot be caught, so the writer gets no chance to roll back or close the database.
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // This session opens the files just as the killed process left them. It must find the 200
    // committed rows, none of the open ones and an intact database.
    ASSERT_EQ(connect("shop"), 0) << error_text();
    EXPECT_EQ(scalar("select count(*) from t"), kCommitted);
    EXPECT_EQ(scalar("select count(*) from t where v = 'open'"), 0);
    EXPECT_EQ(rows("pragma integrity_check"), std::vector<std::string>{"ok"});
}

// ---- The watch over running statements --------------------------------------

// A session whose statements run under ZOQ_STATEMENT_TIMEOUT, or with a
// client connection on descriptor 6 that the test can close.
class StatementWatch : public TransactionTest {
  protected:
    void SetUp() override {
        // Calls the base set-up directly, skipping TransactionTest's, which would create t with
        // other contents and leave a session open.
        Installation::SetUp();
        ASSERT_EQ(connect("shop"), 0) << error_text();
        ASSERT_EQ(exec_immediate("create table t(id integer primary key, v varchar(10))"), 0);
        std::string values;
        for (int i = 0; i < 60; ++i) {
            // Builds "(0, 'x'), (1, 'x')" and so on up to 59. The equal v in each row makes a.v =
            // b.v true for all pairs of them, so that condition does not shorten the long join.
            values += (i ? ", (" : "(") + std::to_string(i) + ", 'x')";
        }
        ASSERT_EQ(exec_immediate("insert into t values " + values), 0) << error_text();
        // Autocommit has not been switched on here, so without this commit the disconnect would
        // undo the rows.
        ASSERT_EQ(commit(), 0);
        disconnect();
    }
    void TearDown() override {
        disconnect();
        // The environment belongs to the whole test process, and a limit left set would apply to
        // later tests.
        unsetenv("ZOQ_STATEMENT_TIMEOUT");
        if (client_ >= 0) {
            close(client_);
            close(6);
        }
        Installation::TearDown();
    }
    // Puts one end of a socket pair on descriptor 6, as the broker hands the
    // agent its connection, and keeps the client's end.
    void give_client_connection() {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // dup2 closes whatever was on descriptor 6 before, so a second call replaces a dead
        // connection.
        ASSERT_EQ(dup2(pair[0], 6), 6);
        close(pair[0]);
        client_ = pair[1];
    }
    // 60^5 rows: some twenty seconds of work, far beyond every limit here.
    static constexpr const char *kLong =
        "select count(*) from t a, t b, t c, t d, t e where a.v = b.v";
    int client_ = -1;
};

TEST_F(StatementWatch, TimeLimitInterruptsTheStepAndTheSessionGoesOn) {
    setenv("ZOQ_STATEMENT_TIMEOUT", "1", 1);
    ASSERT_EQ(connect("shop"), 0) << error_text();
    const struct {
        const char *name;
        std::string statement;  // a select runs through a cursor
        bool keeps_transaction;
    } cases[] = {
        {"select", kLong, true},
        {"insert", "insert into t select 100 + count(*), 'y' from t a, t b, t c, t d, t e", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Row 99 opens a transaction ahead of the long statement. Whether it is still there
        // afterwards shows if the timeout cost the statement alone or the whole transaction.
        ASSERT_EQ(exec_immediate("insert into t values(99, 'open')"), 0);
        const auto start = std::chrono::steady_clock::now();
        int code = 0;
        std::string text;
        if (c.statement.rfind("select", 0) == 0) {
            ASSERT_EQ(prepare("s1", c.statement), 0) << error_text();
            ASSERT_EQ(open_cursor("c1", "s1"), 0) << error_text();
            Area out(1);
            describe("s1", out);
            out.prepare_outputs();
            // count(*) has no row to give until the join is finished, so all the work, and the
            // interruption, falls in this first fetch.
            EXPECT_EQ(fetch("c1", out), 0);
            // Code and text are saved now because the next fetch overwrites them.
            code = sqlca.sqlcode;
            text = error_text();
            EXPECT_EQ(fetch("c1", out), 0);
            EXPECT_EQ(sqlca.sqlcode, 100) << "the cursor must not start again";
            close_cursor("c1");
        } else {
            code = exec_immediate(c.statement);
            text = error_text();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(code, -IIERR_STATEMENT_TIMEOUT) << text;
        EXPECT_NE(text.find("longer than 1 s"), std::string::npos) << text;
        // The message must speak of a rollback exactly when the transaction was lost: not for the
        // select, but for the insert.
        EXPECT_EQ(text.find("rolled back") == std::string::npos, c.keeps_transaction) << text;
        EXPECT_GE(took, std::chrono::seconds(1));
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(scalar("select count(*) from t where id = 99"), c.keeps_transaction ? 1 : 0);
        // Removes row 99 after the select case, so that the next case can insert the same key.
        ASSERT_EQ(rollback(), 0);
    }
}

TEST_F(StatementWatch, ClosedClientInterruptsAndRollsBack) {
    give_client_connection();
    ASSERT_EQ(connect("shop"), 0) << error_text();
    ASSERT_EQ(exec_immediate("insert into t values(99, 'open')"), 0);
    // Closes the client's end while the main thread is busy in the long statement, so the hang-up
    // arrives in the middle of it.
    std::thread leaving([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(client_);
        client_ = -1;
    });
    const auto start = std::chrono::steady_clock::now();
    const int code = exec_immediate(kLong);
    // Joining before client_ is used again keeps the two threads from touching it at the same
    // time.
    leaving.join();
    EXPECT_EQ(code, -IIERR_CLIENT_GONE) << error_text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A live client for the next session, whose watch would see the gone
    // one's hang-up again.
    give_client_connection();
    EXPECT_EQ(committed_count(), 60) << "the open insert must be gone: " << error_text();
    close(6);
}

TEST_F(StatementWatch, TimeLimitMustBeWholeSeconds) {
    for (const char *bad : {"5s", "-1", "1.5"}) {
        setenv("ZOQ_STATEMENT_TIMEOUT", bad, 1);
        // A malformed limit already fails the connect, so no statement ever runs under it.
        EXPECT_EQ(connect("shop"), -IIERR_BAD_STATEMENT_TIMEOUT) << bad;
    }
    for (const char *none : {"", "0"}) {
        setenv("ZOQ_STATEMENT_TIMEOUT", none, 1);
        ASSERT_EQ(connect("shop"), 0) << none << ": " << error_text();
        EXPECT_EQ(scalar("select count(*) from t"), 60);
        disconnect();
    }
}

}  // namespace
}  // namespace esqltest
