// Ownership records through the schema's life: renames, drops, rollbacks,
// temporary tables, table-valued functions and grants of older databases.
// (What each user may do is tested end to end in tests/agent.)
#include <cstdlib>
#include <sqlite3.h>

#include "tests/esql/fixture.h"

namespace esqltest {
namespace {

class Ownership : public Installation {
  protected:
    // Ends the session and connects to shop as `user`, in autocommit.
    void as(const std::string &user) {
        disconnect();
        ASSERT_EQ(connect("shop", user), 0) << error_text();
        ASSERT_EQ(exec("set AUTOCOMMIT on"), 0) << error_text();
    }
    void ok(const std::string &sql) {
        EXPECT_EQ(exec_immediate(sql), 0) << sql << ": " << error_text();
    }
    void refused(const std::string &sql, int error = IIERR_AUTHORIZATION) {
        EXPECT_EQ(exec_immediate(sql), -error) << sql << ": " << error_text();
    }
    std::string owner_of(const std::string &table) {
        auto r =
            rows("select varchar(table_owner) from iitables where table_name = '" + table + "'");
        return r.size() == 1 ? r[0] : "";
    }
};

TEST_F(Ownership, RenamedTableKeepsItsOwnerAndGrants) {
    as("alice");
    ok("create table t (a integer)");
    ok("insert into t values (1)");
    ok("grant select on t to bob");
    ok("alter table t rename to u");
    EXPECT_EQ(owner_of("u"), "alice");
    as("bob");
    EXPECT_EQ(scalar("select count(*) from u"), 1) << error_text();
    refused("insert into u values (2)");
}

TEST_F(Ownership, DroppedTableTakesItsGrantsAlong) {
    as("alice");
    ok("create table t (a integer)");
    ok("grant all on t to public");
    ok("drop table t");
    as("bob");
    ok("create table t (a integer)");
    EXPECT_EQ(owner_of("t"), "bob");
    as("alice");
    refused("insert into t values (1)");
    EXPECT_EQ(rows("select object_name from iipermits"), std::vector<std::string>{});
}

TEST_F(Ownership, RolledBackCreateAndGrantLeaveNoRecord) {
    as("alice");
    ASSERT_EQ(exec("set AUTOCOMMIT OFF"), 0);
    ok("create table t (a integer)");
    ok("grant select on t to bob");
    ASSERT_EQ(rollback(), 0);
    ok("create table kept (a integer)");
    ok("grant select on kept to bob");
    ASSERT_EQ(commit(), 0);
    as("bob");
    ok("create table t (a integer)");
    EXPECT_EQ(owner_of("t"), "bob");
    EXPECT_EQ(scalar("select count(*) from kept"), 0) << error_text();
}

TEST_F(Ownership, TemporaryTablesBelongToTheirSession) {
    as("alice");
    ok("create table stock (a integer)");
    as("bob");
    ok("create temp table scratch (a integer)");
    ok("insert into scratch values (1)");
    EXPECT_EQ(scalar("select count(*) from scratch"), 1) << error_text();
    refused("create temp table stock (a integer)", IIERR_TABLE_EXISTS);
    refused("create temp view peek as select * from stock");
    refused("create temp table iitables (a integer)");
}

// A database gets its owner and grant records at its first session; one
// that cannot make them (another holds the write lock) does not start.
TEST_F(Ownership, FirstSessionThatCannotMakeTheRecordsFails) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/shop.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    setenv("II_LOCK_TIMEOUT", "0", 1);
    EXPECT_LT(connect("shop", "bob"), 0);
    EXPECT_NE(error_text().find("records of owners and grants"), std::string::npos) << error_text();
    sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    as("bob");
    ok("create table t (a integer)");
    EXPECT_EQ(owner_of("t"), "bob");
}

// A grant made while a cursor is open, then a second cursor on the same
// statement: the first one reads on where it was.
TEST_F(Ownership, OpenCursorSurvivesAChangeOfTheGrants) {
    as("alice");
    ok("create table t (a integer)");
    ok("insert into t values (1), (2), (3)");
    ASSERT_EQ(prepare("s", "select a from t order by a"), 0) << error_text();
    Area first(1), second(1);
    ASSERT_EQ(describe("s", first), 0);
    ASSERT_EQ(describe("s", second), 0);
    first.set_output(0, IISQ_INT_TYPE, 4, true);
    second.set_output(0, IISQ_INT_TYPE, 4, true);
    ASSERT_EQ(open_cursor("c1", "s"), 0) << error_text();
    ASSERT_EQ(fetch("c1", first), 1) << error_text();
    EXPECT_EQ(first.int_value(0), 1);
    ok("grant select on t to bob");
    ASSERT_EQ(open_cursor("c2", "s"), 0) << error_text();
    ASSERT_EQ(fetch("c1", first), 1) << error_text();
    EXPECT_EQ(first.int_value(0), 2);
    ASSERT_EQ(fetch("c2", second), 1) << error_text();
    EXPECT_EQ(second.int_value(0), 1);
}

TEST_F(Ownership, AutoincrementCountersAreOutOfReach) {
    as("alice");
    ok("create table seq (id integer primary key autoincrement, a integer)");
    ok("insert into seq (a) values (1)");
    as("bob");
    refused("update sqlite_sequence set seq = 0");
    refused("delete from sqlite_sequence");
    EXPECT_EQ(scalar("select seq from sqlite_sequence where name = 'seq'"), 1) << error_text();
}

// A conflict resolved by REPLACE deletes the row in the way, which SQLite's
// authorizer does not report: a grantee needs DELETE for it.
TEST_F(Ownership, ReplacingRowsNeedsDelete) {
    as("alice");
    ok("create table t (id integer not null primary key, a varchar(10))");
    ok("insert into t values (1, 'mine')");
    ok("grant select, insert, update on t to bob");
    as("bob");
    for (const char *sql : {
             "insert or replace into t values (1, 'theirs')",
             "replace into t values (1, 'theirs')",
             "with n(id) as (select 1) replace into t select id, 'theirs' from n",
             "update or replace t set id = 1 where a = 'none'",
         }) {
        refused(sql);
    }
    for (const char *sql : {
             "insert into t values (3, 'or replace')",
             "insert into t select 4, replace(a, 'm', 'r') from t where id = 1",
             "update t set a = 'upd' where id = 3",
         }) {
        ok(sql);
    }
    EXPECT_EQ(rows("select varchar(id) + ':' + a from t order by id"),
              (std::vector<std::string>{"1:mine", "3:upd", "4:rine"}));
    // Nor through a trigger of bob's own, which acts with his rights.
    ok("create table mine (id integer, a varchar(10))");
    ok("create trigger overwrite after insert on mine begin "
       "insert or replace into t values (new.id, new.a); end");
    refused("insert into mine values (1, 'trigger')");
    // Nor into a table whose key replaces on a conflict.
    as("alice");
    ok("create table kept (id integer primary key on conflict replace, a varchar(10))");
    ok("insert into kept values (1, 'mine')");
    ok("grant select, insert on kept to bob");
    as("bob");
    refused("insert into kept values (1, 'theirs')");
    EXPECT_EQ(rows("select a from kept"), std::vector<std::string>{"mine"});
    as("alice");
    ok("replace into t values (3, 'owner')");
    ok("grant delete on t to bob");
    as("bob");
    ok("replace into t values (1, 'theirs')");
    EXPECT_EQ(rows("select a from t where id = 1"), std::vector<std::string>{"theirs"});
}

TEST_F(Ownership, TableValuedFunctionsNeedNoGrant) {
    as("alice");
    EXPECT_EQ(scalar("select count(*) from json_each('[1, 2, 3]')"), 3) << error_text();
}

// Grants recorded before owners were (object, privilege, grantee) are moved
// into the new records and enforced; REFERENCES, never enforced, is dropped.
TEST_F(Ownership, GrantsOfAnOlderDatabaseAreKept) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/shop.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table t (a integer); insert into t values (1); "
                           "create table iizoq_grants (object_name TEXT NOT NULL, privilege TEXT "
                           "NOT NULL, grantee TEXT NOT NULL); "
                           "insert into iizoq_grants values ('t', 'select', 'alice'), "
                           "('t', 'insert', 'public'), ('t', 'references', 'alice')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    as("alice");
    EXPECT_EQ(scalar("select count(*) from t"), 1) << error_text();
    ok("insert into t values (2)");
    refused("delete from t");
    EXPECT_EQ(rows("select varchar(permit_user), text_segment from iipermits order by 2"),
              (std::vector<std::string>{"public|grant insert on t to public",
                                        "alice|grant select on t to alice"}));
}

}  // namespace
}  // namespace esqltest
