// Ownership and grants end to end: real agents for three users on one
// database, each statement allowed or refused as the grants of the moment
// say, and nothing changed by a refused one.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "esql/admin.h"
#include "esql/esql.h"
#include "tests/agent/agent_harness.h"
#include "tests/support/pg_installation.h"

using namespace agent_test;

namespace {

// Statements about the embedded database's own objects (the tables that
// record owners and grants, its table-valued pragmas), which a PostgreSQL
// database has not, and its own rule that a WITH inside a view
// reads with the session's rights (a server's view reads with its owner's).
bool embedded_only(std::string_view sql) {
    for (std::string_view word : {"iizoq_", "pragma_", "sneaky"}) {
        if (sql.find(word) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// alice owns the database and creates the shared tables; bob belongs to the
// group staff; carol connects without a role and with the role auditor.
class Privileges : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(esql::admin::creategroup("staff", err)) << err;
        ASSERT_TRUE(testsupport::pg::createuser("bob", "staff", nullptr, err)) << err;
        ASSERT_TRUE(testsupport::pg::createuser("carol", "", nullptr, err)) << err;
        ASSERT_TRUE(esql::admin::createrole("auditor", "role-pw", err)) << err;
        open("alice", {{"ZOQ_USERID", "alice"}});
        open("bob", {{"ZOQ_USERID", "bob"}});
        open("carol", {{"ZOQ_USERID", "carol"}});
        open("carol+auditor",
             {{"ZOQ_USERID", "carol"}, {"ZOQ_ROLE", "auditor"}, {"ZOQ_ROLEPWD", "role-pw"}});
        for (const char *sql :
             {"create table items (id integer not null primary key, name varchar(20), qty integer)",
              "insert into items values (1, 'bolt', 10)", "insert into items values (2, 'nut', 20)",
              "create table audit (item integer, note varchar(20))",
              "create view cheap as select id, name from items where qty < 15",
              "create view names as select id, name from items",
              "create trigger items_audit after update on items begin "
              "insert into audit values (new.id, 'updated'); end"}) {
            if (testsupport::pg::active() && embedded_only(sql)) {
                continue;
            }
            ASSERT_TRUE(run("alice", sql).ok()) << sql;
        }
    }

    void TearDown() override {
        for (auto &[name, c] : conns_) {
            c = zoq::Connection();
        }
        for (pid_t pid : pids_) {
            EXPECT_EQ(wait_exit(pid), 0) << inst_.log();
        }
    }

    void open(const std::string &name, const EnvOverrides &env) {
        Agent a = start_agent(inst_, env);
        pids_.push_back(a.pid);
        auto c = zoq::Connection::attach(a.fd);
        ASSERT_TRUE(c.ok()) << name << ": " << c.error().message();
        conns_[name] = std::move(c.value());
    }

    zoq::Connection &as(const std::string &user) { return conns_.at(user); }

    // Runs a statement and reads all of its rows.
    zoq::Result<std::vector<zoq::Row>> run(const std::string &user, const std::string &sql) {
        auto r = as(user).execute(sql);
        if (!r.ok()) {
            return r.error();
        }
        std::vector<zoq::Row> rows;
        while (r.value().has_rows()) {
            auto row = r.value().next();
            if (!row.ok()) {
                return row.error();
            }
            if (!row.value()) {
                break;
            }
            rows.push_back(*row.value());
        }
        return rows;
    }

    // Everything stored in the database, read beside the agents.
    std::string contents() const {
        if (testsupport::pg::active()) {
            std::string out, err;
            for (const char *sql :
                 {"select relname, relkind from pg_class where relnamespace = "
                  "'public'::regnamespace order by 1",
                  "select * from items order by id", "select * from audit",
                  "select table_name, privilege_type, grantee from "
                  "information_schema.role_table_grants where table_schema = 'public' "
                  "order by 1, 2, 3"}) {
                for (const auto &row : testsupport::pg::query("demo", sql, err)) {
                    out += row + "\n";
                }
                out += err;
            }
            return out;
        }
        sqlite3 *db = nullptr;
        const std::string path = inst_.data_dir() + "/demo.db";
        std::string out;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            for (const char *sql : {"select type, name, sql from sqlite_master order by name",
                                    "select * from items order by id", "select * from audit",
                                    "select * from iizoq_permits order by 1, 2, 3, 4",
                                    "select * from iizoq_owners order by 1"}) {
                sqlite3_exec(
                    db, sql,
                    [](void *o, int n, char **v, char **) {
                        for (int i = 0; i < n; ++i) {
                            *static_cast<std::string *>(o) += v[i] ? v[i] : "NULL";
                            *static_cast<std::string *>(o) += '|';
                        }
                        *static_cast<std::string *>(o) += '\n';
                        return 0;
                    },
                    &out, nullptr);
            }
        }
        sqlite3_close(db);
        return out;
    }

    Installation inst_;
    std::map<std::string, zoq::Connection> conns_;
    std::vector<pid_t> pids_;
};

// A statement of one user, with what it must show: allowed (refusal empty)
// or refused with error `code`, `sqlstate` and a message holding `refusal`.
struct Case {
    const char *user;
    const char *sql;
    const char *refusal;
    int code = IIERR_AUTHORIZATION;
    const char *sqlstate = "42501";
};

// The wording is the embedded database's; a PostgreSQL server words its
// refusals itself.
void expect_refusal(const zoq::Error &e, const std::string &fragment,
                    int code = IIERR_AUTHORIZATION, const char *sqlstate = "42501") {
    EXPECT_EQ(e.kind, zoq::ErrorKind::Server);
    EXPECT_EQ(e.code, code) << e.text;
    EXPECT_EQ(e.sqlstate, sqlstate) << e.text;
    if (!testsupport::pg::active()) {
        EXPECT_NE(e.text.find(fragment), std::string::npos) << e.text;
    }
}

TEST_F(Privileges, EachStatementAsTheGrantsOfTheMomentAllow) {
    const Case cases[] = {
        // Nothing granted: only the owner uses the table.
        {"carol", "select * from items", "user carol has no SELECT privilege on items"},
        {"carol", "insert into items values (3, 'washer', 5)", "no INSERT privilege on items"},
        {"carol", "update items set qty = 0", "no UPDATE privilege on items"},
        {"carol", "delete from items", "no DELETE privilege on items"},
        {"alice", "select * from items", ""},
        // A grant to a user.
        {"alice", "grant select on items to carol", ""},
        {"carol", "select * from items", ""},
        {"carol", "insert into items values (3, 'washer', 5)", "no INSERT privilege on items"},
        {"bob", "select name from items", "user bob has no SELECT privilege on items"},
        // A grant to a group counts for its members' sessions only.
        {"alice", "grant insert on items to group staff", ""},
        {"bob", "insert into items values (3, 'washer', 5)", ""},
        {"carol", "insert into items values (4, 'gear', 1)", "no INSERT privilege on items"},
        // A grant to a role counts for a session with that role only.
        {"carol+auditor", "delete from items where id = 3", "no DELETE privilege on items"},
        {"alice", "grant delete, select on items to role auditor", ""},
        {"carol+auditor", "delete from items where id = 3", ""},
        {"carol", "delete from items where id = 2", "no DELETE privilege on items"},
        // A grant to PUBLIC; an update fires the owner's trigger, which writes
        // a table bob has no grant on.
        {"bob", "update items set qty = 11", "no UPDATE privilege on items"},
        {"alice", "grant update on items to public", ""},
        {"bob", "update items set qty = 11", ""},
        {"bob", "update items set qty = 12 where id = 1", "no SELECT privilege on items"},
        {"bob", "select * from audit", "no SELECT privilege on audit"},
        {"bob", "insert into audit values (1, 'forged')", "no INSERT privilege on audit"},
        // A view reads its table with its owner's rights.
        {"bob", "select * from cheap", "no SELECT privilege on cheap"},
        {"alice", "grant select on cheap, names to bob", ""},
        {"bob", "select * from cheap", ""},
        {"bob", "select count(*) from names", ""},
        {"bob", "select * from items", "no SELECT privilege on items"},
        {"bob", "select count(*) from items", "no SELECT privilege on items"},
        // A WITH query named like a view, or like a catalog, reads with the
        // session's rights, also inside a view.
        {"bob", "with cheap as (select * from items) select * from cheap",
         "user bob has no SELECT privilege on items"},
        {"bob", "with iitables as (select * from items) select * from iitables",
         "user bob has no SELECT privilege on items"},
        {"carol", "create view sneaky as with names as (select * from items) select * from names",
         ""},
        {"carol", "grant select on sneaky to bob", ""},
        {"bob", "select * from sneaky", "no SELECT privilege on items"},
        {"carol", "drop view sneaky", ""},
        // A view of bob's over alice's table reads with bob's rights.
        {"bob", "create view mine as select qty from items", ""},
        {"bob", "select * from mine", "bob (owner of view mine) has no SELECT privilege on items"},
        {"bob", "drop view mine", ""},
        // Revoke.
        {"alice", "revoke update on items from public", ""},
        {"bob", "update items set qty = 13", "no UPDATE privilege on items"},
        {"alice", "revoke all on items from carol", ""},
        {"carol", "select * from items", "no SELECT privilege on items"},
        // Only the owner drops, alters, indexes, puts triggers or grants on it.
        {"bob", "drop table items", "only the owner alice may DROP items"},
        {"carol", "alter table items add column note integer",
         "only the owner alice may ALTER items"},
        {"bob", "create index items_name on items (name)",
         "only the owner alice may CREATE INDEX on items"},
        {"bob", "create trigger spy after insert on items begin delete from items; end",
         "only the owner alice may CREATE TRIGGER on items"},
        {"bob", "drop trigger items_audit", "only the owner alice may DROP items_audit"},
        {"bob", "drop view cheap", "only the owner alice may DROP cheap"},
        {"bob", "grant select on items to bob", "only the owner alice may GRANT on items"},
        {"carol", "revoke select on items from role auditor",
         "only the owner alice may REVOKE on items"},
        {"bob", "create table refs (id integer references items (id))",
         "no REFERENCES privilege on items"},
        {"alice", "create index items_name on items (name)", ""},
        // One namespace: the name of alice's table is taken for everyone.
        {"bob", "create table items (a integer)", "items already exists, owned by alice",
         IIERR_TABLE_EXISTS, "42S01"},
        {"alice", "grant select on nothing to bob", "nothing", IIERR_NO_TABLE, "42S02"},
        {"alice", "create trigger audit after delete on items begin select 1; end",
         "audit already exists, owned by alice", IIERR_TABLE_EXISTS, "42S01"},
        {"bob", "create index items_name2 on audit (item)",
         "only the owner alice may CREATE INDEX"},
        // What bob creates is his, not the database owner's.
        {"bob", "create table notes (t varchar(10))", ""},
        {"bob", "insert into notes values ('mine')", ""},
        {"alice", "insert into notes values ('dba')",
         "user alice has no INSERT privilege on notes"},
        {"alice", "drop table notes", "only the owner bob may DROP notes"},
        {"bob", "grant select on notes to alice", ""},
        {"alice", "select * from notes", ""},
        {"bob", "drop table notes", ""},
        // The catalogs and the runtime's tables: not for client SQL.
        {"alice", "insert into iizoq_permits values ('items', 'select', 'U', 'bob')",
         "iizoq_permits is changed only by GRANT and REVOKE"},
        {"alice", "update iizoq_owners set owner = 'bob'", "iizoq_owners is changed only by GRANT"},
        {"bob", "delete from iizoq_owners", "iizoq_owners is changed only by GRANT and REVOKE"},
        {"alice", "drop table iizoq_permits", "iizoq_permits is changed only by GRANT and REVOKE"},
        {"bob", "drop view iitables", "iitables is a system catalog and cannot be changed"},
        {"alice", "create table iirelation (a integer)",
         "names beginning with ii are reserved for the system"},
        {"bob", "create table pragma_notes (a integer)", "is the name of a table of the database"},
        {"bob", "select count(*) from iipermits", ""},
    };
    // On PostgreSQL a session with a role does not get the role's grants
    // (no SET ROLE): the role's cases are the embedded database's there.
    const auto skipped = [](const Case &c) {
        return testsupport::pg::active() &&
               (embedded_only(c.sql) || std::string_view(c.user) == "carol+auditor");
    };
    for (const Case &c : cases) {
        if (skipped(c)) {
            continue;
        }
        SCOPED_TRACE(std::string(c.user) + ": " + c.sql);
        const std::string before = contents();
        auto r = run(c.user, c.sql);
        if (*c.refusal == '\0') {
            EXPECT_TRUE(r.ok()) << r.error().message();
            continue;
        }
        if (r.ok()) {
            ADD_FAILURE() << "allowed";
            continue;
        }
        expect_refusal(r.error(), c.refusal, c.code, c.sqlstate);
        EXPECT_EQ(contents(), before);
    }
    // Every allowed change happened, the trigger's included.
    auto items = run("alice", "select id, qty from items order by id");
    ASSERT_TRUE(items.ok()) << items.error().message();
    // Row 3 is bob's, deleted by carol with the role where roles count.
    ASSERT_EQ(items.value().size(), testsupport::pg::active() ? 3u : 2u);
    EXPECT_EQ(zoq::to_text(items.value()[0].values[1]), "11");
    auto audit = run("alice", "select count(*) from audit");
    ASSERT_TRUE(audit.ok()) << audit.error().message();
    // The trigger wrote one row for each row bob's update reached.
    EXPECT_EQ(zoq::to_text(audit.value()[0].values[0]), std::to_string(items.value().size()));
}

TEST_F(Privileges, RefusalInATransactionKeepsItsEarlierWork) {
    ASSERT_TRUE(run("alice", "grant insert on items to group staff").ok());
    ASSERT_TRUE(as("bob").set_autocommit(false).ok());
    ASSERT_TRUE(run("bob", "insert into items values (3, 'washer', 5)").ok());
    const std::string before = contents();
    auto refused = run("bob", "delete from items");
    ASSERT_FALSE(refused.ok());
    expect_refusal(refused.error(), "no DELETE privilege on items");
    EXPECT_EQ(contents(), before);
    ASSERT_TRUE(run("bob", "insert into items values (4, 'gear', 1)").ok());
    ASSERT_TRUE(as("bob").commit().ok());
    auto rows = run("alice", "select id from items order by id");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(rows.value().size(), 4u);
}

// A statement prepared while a grant held is checked again when it runs.
TEST_F(Privileges, PreparedStatementFollowsARevoke) {
    ASSERT_TRUE(run("alice", "grant select on items to carol").ok());
    auto st = as("carol").prepare("select name from items order by id");
    ASSERT_TRUE(st.ok()) << st.error().message();
    ASSERT_TRUE(st.value().execute().ok());
    ASSERT_TRUE(run("alice", "revoke select on items from carol").ok());
    auto again = st.value().execute();
    ASSERT_FALSE(again.ok());
    expect_refusal(again.error(), "no SELECT privilege on items");
}

// Each grant and revoke of another session holds from carol's next
// statement in autocommit, and from her next transaction otherwise: for a
// point select prepared once and run again (checked in the snapshot it
// reads), a statement prepared anew, and a prepared write. The changes come
// one after another, so none is hidden by the one before.
TEST_F(Privileges, GrantsOfAnotherSessionHoldFromTheNextStatement) {
    ASSERT_TRUE(run("alice", "grant select on items to carol").ok());
    ASSERT_TRUE(run("alice", "grant insert on audit to carol").ok());
    auto point = as("carol").prepare("select name from items where id = ?");
    auto write = as("carol").prepare("insert into audit values (?, 'carol')");
    ASSERT_TRUE(point.ok()) << point.error().message();
    ASSERT_TRUE(write.ok()) << write.error().message();
    const zoq::Param id[] = {zoq::Param{std::int32_t{1}, 0}};
    const auto reads = [&](bool expected, const char *when) {
        auto prepared = point.value().execute(id);
        ASSERT_EQ(prepared.ok(), expected) << when;
        if (expected) {
            auto row = prepared.value().next();
            ASSERT_TRUE(row.ok() && row.value()) << when;
            EXPECT_EQ(zoq::to_text(row.value()->values[0]), "bolt") << when;
        } else {
            expect_refusal(prepared.error(), "no SELECT privilege on items");
        }
        EXPECT_EQ(run("carol", "select count(*) from items").ok(), expected) << when;
    };
    const auto writes = [&](bool expected, const char *when) {
        auto r = write.value().execute(id);
        ASSERT_EQ(r.ok(), expected) << when;
        if (!expected) {
            expect_refusal(r.error(), "no INSERT privilege on audit");
        }
    };
    struct Step {
        const char *change;
        bool may_read, may_write;
    } steps[] = {
        {"revoke select on items from carol", false, true},
        {"grant select on items to carol", true, true},
        {"revoke insert on audit from carol", true, false},
        {"revoke select on items from carol", false, false},
        {"grant all on audit to public", false, true},
        {"grant all on items to public", true, true},
        {"revoke all on items from public", false, true},
        {"revoke all on audit from public", false, false},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(run("alice", s.change).ok()) << s.change;
        reads(s.may_read, s.change);
        writes(s.may_write, s.change);
    }
    ASSERT_TRUE(run("alice", "grant select on items to carol").ok());
    ASSERT_TRUE(as("carol").set_autocommit(false).ok());
    reads(true, "in a transaction");
    ASSERT_TRUE(as("carol").commit().ok());
    ASSERT_TRUE(run("alice", "revoke select on items from carol").ok());
    reads(false, "in the next transaction");
}

// The table-privileges catalog lists the grants as they are enforced.
TEST_F(Privileges, TablePrivilegesListWhatIsEnforced) {
    ASSERT_TRUE(run("alice", "grant select, insert on items to carol, group staff").ok());
    ASSERT_TRUE(run("alice", "grant select on cheap to public").ok());
    ASSERT_TRUE(run("alice", "revoke insert on items from carol").ok());
    auto r = as("bob").table_privileges("", "%");
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::vector<std::string> listed;
    while (true) {
        auto row = r.value().next();
        ASSERT_TRUE(row.ok()) << row.error().message();
        if (!row.value()) {
            break;
        }
        const auto &v = row.value()->values;
        listed.push_back(zoq::to_text(v[1]) + " " + zoq::to_text(v[2]) + " " + zoq::to_text(v[4]) +
                         " " + zoq::to_text(v[5]));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{"alice cheap public SELECT", "alice items carol SELECT",
                                        "alice items staff INSERT", "alice items staff SELECT"}));
}

// The rounding of a decimal column acts with its owner's rights: a user
// who may only insert stores rounded values.
TEST_F(Privileges, InsertedDecimalIsRoundedForAGrantee) {
    ASSERT_TRUE(run("alice", "create table price (id integer, amount decimal(10,2))").ok());
    ASSERT_TRUE(run("alice", "grant insert, select on price to bob").ok());
    auto inserted = run("bob", "insert into price values (1, 2.675)");
    ASSERT_TRUE(inserted.ok()) << inserted.error().text;
    auto rows = run("bob", "select amount from price");
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(zoq::to_text(rows.value()[0].values[0]), "2.68");
    expect_refusal(run("bob", "update price set amount = 1").error(), "UPDATE");
}

}  // namespace
