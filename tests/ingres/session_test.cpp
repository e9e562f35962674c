// Session control: the status forms, connect with role, group and default
// group, the login password, session settings and transaction end.
#include <sqlite3.h>
#include <string>

#include "agent/rlog.h"
#include "tests/ingres/fixture.h"

namespace ingres_test {
namespace {

// No connection is needed here: the test fills the global sqlca by hand, and DB_test_error
// translates it into db. Flag '4' counts as no warning, so state, SQLSTATE and message stay blank
// although source and row count are still taken over. Flag '5' has no text of its own and gets the
// general one.
TEST(StatusFromSqlca, WarningForms) {
    struct Case {
        char flag;   // which sqlwarn flag is set besides sqlwarn0
        char state;  // expected state
        const char *msg;
    } cases[] = {
        {'1', 'W',
         "Warning: truncate of a character string assigment from the database into a host "
         "variable."},
        {'2', 'W', "Warning: elimination of nulls from aggregates."},
        {'3', 'W',
         "Warning: mismatch number of result columns and result host variables in a fetch or "
         "select statement."},
        {'4', ' ', nullptr},
        {'6', 'W', "Warning: abnormal termination of an open transaction."},
        {'5', 'W', "Warning: ..."},
    };
    for (const Case &c : cases) {
        // Clearing first keeps the state and message of the preceding case from passing for the
        // result of this one.
        DB_clear_error(0);
        IIsqInit(&sqlca);
        // sqlwarn0 is the summary flag that says some warning is set. The flags are adjacent
        // characters, so the specific one is reached by its distance from the first: '3' - '0' = 3
        // leads to sqlwarn3.
        sqlca.sqlwarn.sqlwarn0 = 'W';
        (&sqlca.sqlwarn.sqlwarn0)[c.flag - '0'] = 'W';
        sqlca.sqlerrd[2] = 7;
        // The argument comes back unchanged, whatever the sqlca holds. The row count 7 is taken
        // from sqlerrd[2], where SQL puts the number of affected rows.
        EXPECT_EQ(DB_test_error(42), 42);
        EXPECT_EQ(db.code, 0) << c.flag;
        EXPECT_EQ(db.state, c.state) << c.flag;
        EXPECT_EQ(db.source, 2) << c.flag;
        EXPECT_EQ(db.rowcount, 7) << c.flag;
        EXPECT_STREQ(db.sqlstate, c.state == 'W' ? "01000" : "") << c.flag;
        if (c.msg) {
            EXPECT_STREQ(db.msg, c.msg) << c.flag;
        } else {
            EXPECT_EQ(db.msg, nullptr) << c.flag;
        }
    }
}

TEST(StatusFromSqlca, ClearedAndCopiedOut) {
    DB_clear_error(0);
    IIsqInit(&sqlca);
    sqlca.sqlwarn.sqlwarn0 = sqlca.sqlwarn.sqlwarn1 = 'W';
    sqlca.sqlerrd[2] = 3;
    DB_test_error(0);
    db_status st{};
    int32_t rows = 0;
    DB_get_status(&st, &rows);
    EXPECT_EQ(st.state, 'W');
    EXPECT_EQ(st.source, 2);
    EXPECT_STREQ(st.sqlstate, "01000");
    EXPECT_EQ(rows, 3);

    // Like DB_test_error, this function returns its argument, here 9.
    EXPECT_EQ(DB_clear_error(9), 9);
    DB_get_status(&st, &rows);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(st.state, ' ');
    EXPECT_EQ(st.source, 2) << "clearing keeps the source";
    EXPECT_EQ(st.msg, nullptr);
    // The comparison covers the whole array and not just the part before the first zero, so a
    // leftover from "01000" would be noticed. It also fixes the array's size at 8 bytes.
    EXPECT_EQ(std::string(st.sqlstate, sizeof st.sqlstate), std::string(8, '\0'));
    EXPECT_EQ(rows, 0);
    DB_set_rowcount(12);
    DB_get_status(&st, &rows);
    EXPECT_EQ(rows, 12);
}

using SessionControl = Session;

TEST_F(SessionControl, IngresErrorCarriesNumberTextAndIsLogged) {
    // These are writable arrays because the globals take plain char pointers. The two names go
    // into the log line as "carol|far.example", which the search below relies on.
    char user[] = "carol", host[] = "far.example";
    cmd_user = user;
    cmd_host = host;
    int32_t has_result = 0;
    DB_prepare(1, 'O', "update no_such_table set a = 1", nullptr, &has_result);
    EXPECT_EQ(db.code, 0) << "nothing is sent before execution";
    DB_execute(1, "c1", &has_result);
    EXPECT_GT(db.code, 1);
    EXPECT_EQ(db.source, 2);
    EXPECT_EQ(db.state, ' ');
    EXPECT_STREQ(db.sqlstate, "42S02") << "the runtime's SQLSTATE";
    ASSERT_NE(db.msg, nullptr);
    EXPECT_NE(db.msg[0], '\0');
    EXPECT_NE(request_log().find("carol|far.example Error N:" + std::to_string(db.code) + " =>"),
              std::string::npos);
    // The globals point at local arrays, so they must be reset before the test returns and the
    // arrays disappear.
    cmd_user = cmd_host = nullptr;
}

// An error the runtime gives no standard class keeps the general SQLSTATE.
TEST_F(SessionControl, ErrorWithoutClassKeepsGeneralSqlstate) {
    run("create table t1 (a integer)");
    run("create table t2 (a integer)");
    int32_t has_result = 0;
    // Both tables have a column a, so the name is ambiguous. The error already appears at prepare,
    // because a select is described there, unlike an 'O' statement without markers.
    DB_prepare(1, 'S', "select a from t1, t2", nullptr, &has_result);
    EXPECT_GT(db.code, 1);
    EXPECT_STREQ(db.sqlstate, "S1000");
}

TEST_F(SessionControl, LockTimeoutIsSerialisationFailure) {
    run("create table t (a integer)");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/" + kDatabase + ".db").c_str(), &other), SQLITE_OK);
    // A second connection to the same database file takes the write lock. The insert below has to
    // wait for it and gives up after the lock timeout that the fixture sets.
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    int32_t has_result = 0;
    DB_prepare(2, 'O', "insert into t values (1)", nullptr, &has_result);
    DB_execute(2, "c2", &has_result);
    EXPECT_EQ(db.code, IIERR_LOCK_TIMEOUT) << status_text();
    // 40001 is the standard SQLSTATE for a serialisation failure, which tells a client that the
    // transaction may be tried again.
    EXPECT_STREQ(db.sqlstate, "40001");
    // The lock is held until the status has been checked; releasing it earlier could let the
    // insert succeed.
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// Levels 1, 2 and 8 are accepted. Levels 0 and 4 are recognised but refused by name, and all other
// numbers, including the gaps 3, 5 and 7 and the negative one, count as unknown.
TEST_F(SessionControl, IsolationLevels) {
    struct Case {
        int16_t level;
        const char *error;  // NULL: the level is set
    } cases[] = {
        {0, "ERROR: Level TRANSACTION_NONE is not supported."},
        {1, nullptr},
        {2, nullptr},
        {3, "ERROR: This transactions isalation level is unknown."},
        {4, "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported."},
        {5, "ERROR: This transactions isalation level is unknown."},
        {7, "ERROR: This transactions isalation level is unknown."},
        {8, nullptr},
        {-1, "ERROR: This transactions isalation level is unknown."},
    };
    for (const Case &c : cases) {
        int ok = DB_set_txn_isolation(c.level);
        if (c.error) {
            EXPECT_EQ(ok, 0) << c.level;
            EXPECT_EQ(db.code, 1) << c.level;
            EXPECT_EQ(db.state, 'E') << c.level;
            // A refusal comes from the layer itself, hence source 1, while an accepted level ends
            // with source 2, the one for Ingres.
            EXPECT_EQ(db.source, 1) << c.level;
            EXPECT_STREQ(db.sqlstate, "S1001") << c.level;
            EXPECT_STREQ(db.msg, c.error) << c.level;
        } else {
            EXPECT_EQ(ok, 1) << c.level << ": " << status_text();
            EXPECT_EQ(db.code, 0) << c.level;
            EXPECT_EQ(db.source, 2) << c.level;
        }
    }
}

TEST_F(SessionControl, AccessModeOnlyOneIsReadOnly) {
    // Each other value follows a 1, so the flag has to go from set to clear every time. An unknown
    // mode such as 2 or -1 is no error and means read and write.
    for (int16_t mode : {1, 0, 1, 2, 1, -1}) {
        EXPECT_EQ(DB_set_access_mode(mode), 1);
        EXPECT_EQ(db.readonly, mode == 1 ? 1 : 0) << mode;
    }
}

TEST_F(SessionControl, RollbackUndoesWorkWithoutAutocommitAndMarksStatements) {
    run("create table t (a integer)");
    // The table is created before autocommit goes off, so the rollback removes the inserted row
    // but leaves the table for the count below.
    EXPECT_EQ(DB_set_autocommit(0), 1) << status_text();
    run("insert into t values (1)");
    int32_t has_result = 0;
    DB_prepare(3, 'S', "select a from t", nullptr, &has_result);
    DB_execute(3, "c3", &has_result);
    ASSERT_EQ(db.stmts[3]->open, 1);
    EXPECT_EQ(DB_rollback(), 1) << status_text();
    // The rollback closes the cursor that was still open and marks the entry for a new prepare.
    // Entry 31, which belongs to run, is marked as well, although the test never touches it
    // directly.
    EXPECT_EQ(db.stmts[3]->open, 0);
    EXPECT_EQ(db.stmts[3]->reprepare, 1);
    EXPECT_EQ(db.stmts[31]->reprepare, 1);

    DB_prepare(4, 'S', "select count(*) from t", nullptr, &has_result);
    DB_execute(4, "c4", &has_result);
    ASSERT_EQ(DB_fetch(4, "c4"), 1) << status_text();
    db_value v{};
    ASSERT_EQ(DB_get_field_value(4, 0, &v), 1);
    // count(*) yields one row even for an empty table, so the fetch succeeds and the value 0 shows
    // that the insert was undone.
    EXPECT_EQ(v.value.integer, 0);
    EXPECT_EQ(DB_set_autocommit(1), 1);
}

TEST_F(SessionControl, AbortReportsSuccessAfterFailedStatement) {
    run("create table t (a integer)");
    int32_t has_result = 0;
    // Two values for a one-column table make the statement fail, but only at execute, as it has no
    // markers.
    DB_prepare(5, 'O', "insert into t values ('x', 2)", nullptr, &has_result);
    DB_execute(5, "c5", &has_result);
    ASSERT_NE(db.code, 0);
    // The two functions run one after the other, so the second finds nothing left to undo and must
    // still report success. Each also wipes the error of the failed insert from the status.
    for (auto end : {DB_abort, DB_abort_exec}) {
        EXPECT_EQ(end(), 1);
        EXPECT_EQ(db.code, 0);
        EXPECT_EQ(db.msg, nullptr);
        EXPECT_EQ(db.stmts[5]->reprepare, 1);
    }
    EXPECT_EQ(DB_commit(), 1) << status_text();
}

using Connect = Installation;

TEST_F(Connect, RoleGroupAndDefaultGroup) {
    // The last rows combine both options: a correct role password with a group the user belongs to
    // is accepted, while a wrong password fails even though the group is right.
    struct Case {
        const char *user, *role, *role_password, *group;
        bool ok;
    } cases[] = {
        {kUser, "", "", "", true},
        {kGroupedUser, "", "", "", true},  // default group looked up
        {kGroupedUser, "", "", kGroup, true},
        {kUser, "", "", kGroup, false},  // not a member
        {kGroupedUser, "", "", kOtherGroup, false},
        {kUser, kRole, kRolePassword, "", true},
        {kUser, kRole, "wrong", "", false},
        {kGroupedUser, kRole, kRolePassword, kGroup, true},
        {kGroupedUser, kRole, "wrong", kGroup, false},
        {"nobody", "", "", kGroup, false},
    };
    for (const Case &c : cases) {
        // The 5 is a marker: success overwrites it with 0, and these failures leave it as it is.
        int32_t result = 5;
        int ok = connect(c.user, c.role, c.role_password, c.group, kDatabase, &result);
        EXPECT_EQ(ok, c.ok ? 1 : 0)
            << c.user << " " << c.role << " " << c.group << ": " << status_text();
        EXPECT_EQ(result, c.ok ? 0 : 5) << c.user << " " << c.role << " " << c.group;
        if (ok) {
            EXPECT_EQ(db.code, 0);
            // A successful connect leaves a session open, so the layer is ended and started again
            // before the next case. After a failure there is no session to end.
            ASSERT_EQ(DB_Done(), 1);
            ASSERT_EQ(DB_Init(), 1);
        } else {
            EXPECT_NE(db.code, 0);
        }
    }
}

TEST_F(Connect, DefaultGroupComesFromTheInstallationDatabase) {
    struct Case {
        const char *default_group;
        bool ok;
    } cases[] = {
        {kOtherGroup, false},  // looked up and passed on: bob is no member
        {" ", true},           // blank: no default group
        {"", true},
        {kGroup, true},
    };
    sqlite3 *iidbdb = nullptr;
    // The default group is changed directly in the file of the installation database, so that each
    // case meets a different stored value at connect.
    ASSERT_EQ(sqlite3_open((dir_ + "/iidbdb.db").c_str(), &iidbdb), SQLITE_OK);
    for (const Case &c : cases) {
        sqlite3_stmt *update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(iidbdb, "update iiuser set default_group = ? where name = ?",
                                     -1, &update, nullptr),
                  SQLITE_OK);
        // SQLITE_STATIC means that SQLite does not copy the text. Both strings outlive the
        // statement, which is finalised a few lines below.
        sqlite3_bind_text(update, 1, c.default_group, -1, SQLITE_STATIC);
        sqlite3_bind_text(update, 2, kGroupedUser, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        EXPECT_EQ(connect(kGroupedUser), c.ok ? 1 : 0)
            << "'" << c.default_group << "': " << status_text();
        DB_Done();
        DB_Init();
        // Even while the stored default is the group bob does not belong to, naming staff lets him
        // in.
        EXPECT_EQ(connect(kGroupedUser, "", "", kGroup), 1)
            << "an explicit group skips the lookup: " << status_text();
        DB_Done();
        DB_Init();
    }
    sqlite3_close(iidbdb);
}

TEST_F(Connect, OptionWordsCannotAddFlags) {
    // Each row hides a space, comma or slash in a role, role password or group, characters that
    // could otherwise end one option and begin another, such as -R for a role or -G for a group.
    // The layer refuses them with code 1, and the same message serves for a bad role password.
    struct Case {
        const char *role, *role_password, *group;
    } cases[] = {
        {"", "", "staff -Radmin/role-secret"},
        {"", "", "staff,-Radmin/role-secret"},
        {"admin/x", "y", ""},
        {kRole, "role-secret,-Gstaff", ""},
        {kRole, "a b", ""},
    };
    for (const Case &c : cases) {
        int32_t result = 5;
        EXPECT_EQ(connect(kGroupedUser, c.role, c.role_password, c.group, kDatabase, &result), 0)
            << c.group;
        EXPECT_EQ(db.code, 1);
        EXPECT_STREQ(db.msg, "ERROR: bad role or group name.");
        EXPECT_EQ(result, 5);
    }
}

TEST_F(Connect, MissingDatabaseSetsResultCode) {
    int32_t result = 5;
    // The log is shared by all tests of the process, so its present length is kept and the search
    // starts there. Only text written by this connect can match.
    const size_t logged = request_log().size();
    EXPECT_EQ(connect(kUser, "", "", "", "nodb", &result), 0);
    EXPECT_EQ(db.code, IIERR_NO_DATABASE);
    // A missing database is the one failure shown here that sets the result code, to 1; the
    // unknown user below leaves it at 5.
    EXPECT_EQ(result, 1);
    EXPECT_NE(request_log().find(std::string("Error connect: ") + db.msg, logged),
              std::string::npos);

    result = 5;
    EXPECT_EQ(connect("nobody", "", "", "", kDatabase, &result), 0);
    EXPECT_EQ(result, 5) << "any other failure leaves the code";
}

TEST_F(Connect, PasswordIsCheckedWhenGivenAndNeverLogged) {
    // The password is kept for the next connect and used up by it, even when that connect fails.
    // This is why the second attempt, with no password given, succeeds.
    DB_set_password("wrong-one");
    EXPECT_EQ(connect(kUser), 0);
    EXPECT_EQ(connect(kUser), 1) << "a password serves one connect only: " << status_text();
    ASSERT_EQ(DB_Done(), 1);
    ASSERT_EQ(DB_Init(), 1);
    DB_set_password(kUserPassword);
    EXPECT_EQ(connect(kUser), 1) << status_text();
    // The log is read after one wrong and one correct password have been used, so both outcomes
    // are covered.
    std::string log = request_log();
    EXPECT_EQ(log.find("wrong-one"), std::string::npos);
    EXPECT_EQ(log.find(kUserPassword), std::string::npos);
}

// A given password is checked even when it is empty, and only a named user
// can pass the check; none of these is taken for a missing database.
TEST_F(Connect, EveryGivenPasswordIsChecked) {
    struct Case {
        const char *user, *password;
        bool ok;
    } cases[] = {
        {kUser, kUserPassword, true}, {kUser, "", false},
        {kGroupedUser, "", false},    {"", "", false},
        {"", kUserPassword, false},   {" ", kUserPassword, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("user '") + c.user + "' password '" + c.password + "'");
        // The password has to be given anew for every case because one connect consumes it. bob
        // was created without a password, and an empty one does not match that.
        DB_set_password(c.password);
        int32_t result = 5;
        int ok = connect(c.user, "", "", "", kDatabase, &result);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << status_text();
        // The unchanged 5 is what tells a failed password check from a missing database, which
        // would set 1.
        EXPECT_EQ(result, c.ok ? 0 : 5);
        if (ok) {
            ASSERT_EQ(DB_Done(), 1);
            ASSERT_EQ(DB_Init(), 1);
        }
    }
}

}  // namespace
}  // namespace ingres_test
