// Administration on a PostgreSQL server: esql::admin and the zoqdb tool
// against the throwaway cluster that with_pg_cluster starts (the server's
// own roles, databases, password verifiers and log).
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "esql/admin.h"
#include "tests/support/pg_installation.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace admin = esql::admin;
using admin::Check;

// Lets unique_ptr close the connection. libpq wants PQfinish for a connection that failed to open
// as well, so callers get such an object too and check PQstatus themselves.
struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// The superuser's connection to `database` (libpq's environment).
Conn superuser(const std::string &database = "postgres") {
    // Only the database is named here; host, port and user come from the environment. The name
    // goes in unquoted, so it must be a plain word without blanks or quotes.
    std::string info = "dbname=" + database;
    return Conn(PQconnectdb(info.c_str()));
}

// The first value of a query, "<none>" without a row, "<error: ...>" on failure.
std::string value(PGconn *conn, const std::string &sql) {
    PGresult *r = PQexec(conn, sql.c_str());
    // Failures come back as text, so an EXPECT_EQ on the result prints the server's message. An
    // SQL null reads as an empty string, as PQgetvalue gives for it. The value is copied before
    // PQclear frees the result it points into.
    std::string v = PQresultStatus(r) != PGRES_TUPLES_OK
                        ? "<error: " + std::string(PQresultErrorMessage(r)) + ">"
                    : PQntuples(r) == 0 ? "<none>"
                                        : PQgetvalue(r, 0, 0);
    PQclear(r);
    return v;
}

void exec(PGconn *conn, const std::string &sql) {
    // The outcome is dropped, so a caller that depends on it must check the effect with a query,
    // as the test with the table of another user does.
    PQclear(PQexec(conn, sql.c_str()));
}

// The first column of every row.
std::vector<std::string> column(PGconn *conn, const std::string &sql) {
    PGresult *r = PQexec(conn, sql.c_str());
    std::vector<std::string> out;
    // The status is part of the loop condition, so a failed query gives an empty vector, the same
    // as a query without rows.
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
        out.emplace_back(PQgetvalue(r, i, 0));
    }
    PQclear(r);
    return out;
}

// Sets log_statement for the sessions that start from now on.
void log_statements(PGconn *su, const std::string &setting) {
    // Sent apart from the reload because ALTER SYSTEM cannot run in a transaction block, which two
    // statements in one PQexec would form.
    exec(su, "alter system set log_statement = '" + setting + "'");
    exec(su, "select pg_reload_conf()");
    // pg_reload_conf() merely signals the server and returns before the setting is in force. New
    // connections are therefore opened until one shows the value, up to 200 times with pauses of
    // 10 ms, so for two seconds and a little more.
    for (int i = 0; i < 200; ++i) {
        Conn fresh = superuser();
        if (value(fresh.get(), "show log_statement") == setting) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "log_statement did not become " << setting;
}

// A login as `user` with `password` over TCP, as a client's session makes it.
Conn login(const std::string &user, const std::string &password, const std::string &database) {
    // Passing arrays and not one conninfo string means that names and passwords need no quoting.
    // Both arrays end with a null pointer and must keep the same order.
    const char *keys[] = {"host", "dbname", "user", "password", nullptr};
    const char *values[] = {"127.0.0.1", database.c_str(), user.c_str(), password.c_str(), nullptr};
    return Conn(PQconnectdbParams(keys, values, 0));
}

testsupport::Outcome zoqdb(const std::vector<std::string> &args, const std::string &input = "",
                           const std::map<std::string, std::string> &env = {}) {
    // ZOQDB must be set, since a std::string cannot be made from a null pointer; SetUp skips the
    // test without it.
    std::vector<std::string> argv{std::getenv("ZOQDB")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, env, input);
}

// Each test begins with reset() and the same accounts: group staff, alice with a password and
// staff as her group, bob with neither, and role auditor. Tests may therefore change or add
// accounts freely.
class PgAdminTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::pg::active() || !std::getenv("ZOQDB")) {
            // The skip returns from SetUp, and GoogleTest then leaves out the test body, which
            // could not work without the server or the tool.
            GTEST_SKIP() << "runs under with_pg_cluster";
        }
        std::string err;
        ASSERT_TRUE(testsupport::pg::reset(err)) << err;
        const std::string alice_pw = "alice-pw1", role_pw = "role-pw1";
        // staff has to be there before alice, because createuser refuses a group that does not
        // exist. The password is passed by pointer: null, as for bob, makes a user without one.
        ASSERT_TRUE(admin::creategroup("staff", err)) << err;
        ASSERT_TRUE(admin::createuser("alice", "staff", &alice_pw, err)) << err;
        ASSERT_TRUE(admin::createuser("bob", "", nullptr, err)) << err;
        ASSERT_TRUE(admin::createrole("auditor", role_pw, err)) << err;
        su_ = superuser();
        ASSERT_EQ(PQstatus(su_.get()), CONNECTION_OK) << PQerrorMessage(su_.get());
    }
    Conn su_;
};

TEST_F(PgAdminTest, AccountsAreToldApartAndPasswordsCheckedByALogin) {
    std::string err;
    struct Case {
        const char *what;
        // got is filled while the table is being built, so all the calls have run, in order,
        // before the loop starts and see the accounts as SetUp left them. The changes to bob come
        // afterwards.
        Check got, want;
    } cases[] = {
        {"alice is a user", admin::user_exists("alice", err), Check::yes},
        {"a role is no user", admin::user_exists("auditor", err), Check::no},
        {"a group is no user", admin::user_exists("staff", err), Check::no},
        {"names are compared with case", admin::user_exists("Alice", err), Check::no},
        {"staff is a group", admin::group_exists("staff", err), Check::yes},
        {"a user is no group", admin::group_exists("alice", err), Check::no},
        {"the server's roles are no groups", admin::group_exists("pg_monitor", err), Check::no},
        {"the default group is joined", admin::is_group_member("staff", "alice", err), Check::yes},
        {"bob is in no group", admin::is_group_member("staff", "bob", err), Check::no},
        {"right password", admin::user_password_matches("alice", "alice-pw1", err), Check::yes},
        {"wrong password", admin::user_password_matches("alice", "alice-pw2", err), Check::no},
        {"unknown user", admin::user_password_matches("ghost", "alice-pw1", err), Check::no},
        {"user without password", admin::user_password_matches("bob", "any-pw1", err), Check::no},
        {"group", admin::user_password_matches("staff", "x", err), Check::no},
        {"a role cannot log in as a user", admin::user_password_matches("auditor", "role-pw1", err),
         Check::no},
        {"role password", admin::role_password_matches("auditor", "role-pw1", err), Check::yes},
        {"wrong role password", admin::role_password_matches("auditor", "role-pw2", err),
         Check::no},
        {"a user is no role", admin::role_password_matches("alice", "alice-pw1", err), Check::no},
        {"unknown role", admin::role_password_matches("nobody1", "role-pw1", err), Check::no},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }

    ASSERT_TRUE(admin::add_group_member("staff", "bob", err)) << err;
    EXPECT_EQ(admin::is_group_member("staff", "bob", err), Check::yes);
    EXPECT_FALSE(admin::add_group_member("staff", "bob", err));
    // auditor exists on the server, but as a role; where a group is wanted it is treated as
    // unknown.
    EXPECT_FALSE(admin::add_group_member("auditor", "bob", err));
    EXPECT_EQ(err, "group 'auditor' does not exist");

    const std::string pw = "x-pw";
    EXPECT_FALSE(admin::createuser("alice", "", &pw, err));
    EXPECT_EQ(err, "user 'alice' exists already");
    // Users, groups and roles share their names on the server, so a new user may not take the name
    // of a group either, and the message says what holds the name.
    EXPECT_FALSE(admin::createuser("staff", "", &pw, err));
    EXPECT_EQ(err, "'staff' exists already as a group");
    // The unknown group must be noticed without leaving carol behind, which the check after it
    // confirms.
    EXPECT_FALSE(admin::createuser("carol", "auditor", &pw, err));
    EXPECT_EQ(err, "group 'auditor' does not exist");
    EXPECT_EQ(admin::user_exists("carol", err), Check::no) << "nothing left half made";
    EXPECT_FALSE(admin::createuser("a\"b", "", &pw, err));
    EXPECT_FALSE(admin::set_password("auditor", pw, err)) << "a role is not a user";

    admin::NamePairs users;
    ASSERT_TRUE(admin::list_users(users, err)) << err;
    // A user without a group is paired with a single blank, not with an empty string. The
    // superuser is listed as a user; groups and roles are left out.
    EXPECT_EQ(users, (admin::NamePairs{{"alice", "staff"}, {"bob", " "}, {"zoqadmin", " "}}));

    // The server sets the default group at the user's own login.
    Conn alice = login("alice", "alice-pw1", "postgres");
    ASSERT_EQ(PQstatus(alice.get()), CONNECTION_OK) << PQerrorMessage(alice.get());
    // The second argument true turns a setting that does not exist into a null, which value()
    // shows as an empty string and not as an error.
    EXPECT_EQ(value(alice.get(), "select current_setting('zoq.default_group', true)"), "staff");
}

TEST_F(PgAdminTest, PasswordsReachTheServerOnlyAsScramVerifiers) {
    // Logging is on before the first password is set and goes off after the last, so the log holds
    // the statements the admin calls really sent.
    log_statements(su_.get(), "all");
    std::string err;
    const std::string user_pw = "Clear-Text9", role_pw = "Role-Text9", new_pw = "Newer-Text9";
    ASSERT_TRUE(admin::createuser("dora", "", &user_pw, err)) << err;
    ASSERT_TRUE(admin::createrole("boss", role_pw, err)) << err;
    // Kept to show further down that set_password replaced the stored verifier.
    std::string before = value(su_.get(), "select rolpassword from pg_authid where rolname='dora'");
    ASSERT_TRUE(admin::set_password("dora", new_pw, err)) << err;
    log_statements(su_.get(), "none");

    for (const char *name : {"dora", "boss"}) {
        // 14 is the length of "SCRAM-SHA-256$". This check alone would not do, because a server
        // can also turn a clear password into such a verifier itself; the search in the log below
        // shows what was sent.
        EXPECT_EQ(value(su_.get(), std::string("select left(rolpassword, 14) from pg_authid "
                                               "where rolname='") +
                                       name + "'"),
                  "SCRAM-SHA-256$")
            << name;
    }
    // Verifiers are salted, so a different one does not yet prove a different password. The two
    // login checks that follow do: the new password works and the old one no longer does.
    EXPECT_NE(value(su_.get(), "select rolpassword from pg_authid where rolname='dora'"), before);
    EXPECT_EQ(admin::user_password_matches("dora", new_pw, err), Check::yes);
    EXPECT_EQ(admin::user_password_matches("dora", user_pw, err), Check::no);

    // PGHOST names a directory here, not a host, and the server's log lies in it.
    const std::string log =
        testsupport::read_file(std::string(std::getenv("PGHOST")) + "/server.log");
    // Without this the search below would prove nothing, since a log without the statements would
    // hold no password either.
    ASSERT_NE(log.find("CREATE ROLE \"dora\" LOGIN PASSWORD 'SCRAM-SHA-256$"), std::string::npos)
        << "the statements were logged";
    for (const std::string &secret : {user_pw, role_pw, new_pw}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(PgAdminTest, CheckpwRefusesAWrongPasswordAndAnUnknownUserAlike) {
    // A wrong password, an unknown user, a user without a password, a role and an empty password
    // all end with the same status and text, so the answer does not tell which names exist.
    struct Case {
        const char *user, *password;
        int status;
        const char *err;
    } cases[] = {
        {"alice", "alice-pw1", 0, ""},
        {"alice", "alice-pw2", 1, "zoqdb: login refused\n"},
        {"ghost", "alice-pw1", 1, "zoqdb: login refused\n"},
        {"bob", "any-pw1", 1, "zoqdb: login refused\n"},
        {"auditor", "role-pw1", 1, "zoqdb: login refused\n"},
        {"alice", "", 1, "zoqdb: login refused\n"},
    };
    for (const Case &c : cases) {
        // Over TCP, where pg_hba.conf asks every user for a password.
        auto r =
            zoqdb({"checkpw"}, "",
                  {{"ZOQ_USERID", c.user}, {"ZOQ_PASSWORD", c.password}, {"PGHOST", "127.0.0.1"}});
        EXPECT_EQ(r.status, c.status) << c.user << "/" << c.password;
        EXPECT_EQ(r.err, c.err) << c.user << "/" << c.password;
        EXPECT_EQ(r.out, "");
    }
    // The superuser is trusted on the socket: the server checks nothing, so
    // neither is anything accepted.
    auto r = zoqdb({"checkpw"}, "", {{"ZOQ_USERID", "zoqadmin"}, {"ZOQ_PASSWORD", "anything"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("without asking for the password"), std::string::npos) << r.err;
}

TEST_F(PgAdminTest, DatabasesAreCopiesOfTheSchemaTemplateOwnedByTheirUser) {
    // No template of this version yet, one of an older one; then two
    // createdbs at once: both build the template, one keeps it.
    for (const std::string &name : column(su_.get(),
                                          "select quote_ident(datname) from pg_database "
                                          "where datname like 'iizoq$template$%'")) {
        // The server does not drop a database that is marked as a template, so the mark goes
        // first. The query has already put the name through quote_ident, so it can be used as it
        // is.
        exec(su_.get(), "alter database " + name + " is_template false");
        exec(su_.get(), "drop database " + name);
    }
    // Plays the template of the older version, which the calls of createdb below must remove.
    exec(su_.get(), "create database \"iizoq$template$0000000000000000\" is_template true");
    std::string err1, err2;
    bool ok1 = false, ok2 = false;
    // Each thread writes to its own result and error text, so the two share no variable.
    std::thread t1([&] { ok1 = admin::createdb("Shop", "alice", err1); });
    std::thread t2([&] { ok2 = admin::createdb("depot", "alice", err2); });
    // Both joins come before the first ASSERT: an early return with a running thread would end the
    // program, and the results may be read only after the threads have finished.
    t1.join();
    t2.join();
    ASSERT_TRUE(ok1) << err1;
    ASSERT_TRUE(ok2) << err2;
    // One row of "f" says two things: a single template is left, and it is not the older one.
    EXPECT_EQ(column(su_.get(),
                     "select datname like '%$0000000000000000' from pg_database "
                     "where datname like 'iizoq$%'"),
              std::vector<std::string>{"f"})
        << "one template, the older version's dropped";

    std::string err, owner;
    // Created as "Shop", asked for as "SHOP" and listed below as "shop": the name is kept in lower
    // case and found in any case.
    ASSERT_TRUE(admin::database_owner("SHOP", owner, err)) << err;
    EXPECT_EQ(owner, "alice");
    // A database that does not exist is no failure: the call succeeds and clears owner, which
    // still held "alice".
    ASSERT_TRUE(admin::database_owner("none", owner, err)) << err;
    EXPECT_EQ(owner, "");
    admin::NamePairs dbs;
    ASSERT_TRUE(admin::list_databases(dbs, err)) << err;
    // The installation database is listed with its own owner; the template and the server's
    // postgres are not.
    EXPECT_EQ(dbs,
              (admin::NamePairs{{"depot", "alice"}, {"iidbdb", "$ingres"}, {"shop", "alice"}}));

    // Any user may create tables in public beside the runtime's schema, in
    // byte order and with A-Z alone case-folded, as Ingres does.
    const std::string bob_pw = "bob-pw1";
    ASSERT_TRUE(admin::set_password("bob", bob_pw, err)) << err;
    Conn bob = login("bob", bob_pw, "shop");
    ASSERT_EQ(PQstatus(bob.get()), CONNECTION_OK) << PQerrorMessage(bob.get());
    EXPECT_EQ(value(bob.get(), "select count(*) from pg_namespace where nspname = 'iizoq'"), "1");
    exec(bob.get(), "create table public.t(a integer)");
    EXPECT_EQ(value(bob.get(), "select tableowner from pg_tables where tablename = 't'"), "bob");
    // With A to Z alone folded, lower() changes the B and leaves the umlaut. In byte order 'B'
    // (66) comes before 'a' (97), where the order of a language would usually put a first, so the
    // whole is the umlaut, "b" and "true".
    EXPECT_EQ(value(bob.get(), "select lower('\u00c4B') || ('B' < 'a')::text"), "\u00c4btrue");
    // Closed here and not at the end of the test, because the server normally refuses to drop a
    // database while others are connected, and destroydb comes last. The alice connection and the
    // block with in_shop are ended early as well.
    bob.reset();
    // Not even the database's owner may drop another user's table.
    Conn alice = login("alice", "alice-pw1", "shop");
    ASSERT_EQ(PQstatus(alice.get()), CONNECTION_OK) << PQerrorMessage(alice.get());
    // alice owns the database but not the table. exec() does not report the refusal, so the table
    // still being there under bob's name is the check.
    exec(alice.get(), "drop table public.t");
    EXPECT_EQ(value(alice.get(), "select tableowner from pg_tables where tablename = 't'"), "bob");
    alice.reset();

    struct Refusal {
        // Stored as a function and called in the loop, so that each call gets a fresh error text
        // to compare in full.
        std::function<bool(std::string &)> call;
        std::string want;
    } refusals[] = {
        {[](std::string &e) { return admin::createdb("shop", "alice", e); },
         "database 'shop' exists already"},
        {[](std::string &e) { return admin::createdb("other", "auditor", e); },
         "owner 'auditor' is not a known user"},
        {[](std::string &e) { return admin::createdb("iidbdb", "alice", e); },
         "the installation database is created on its own"},
        {[](std::string &e) { return admin::destroydb("iidbdb", e); },
         "the installation database cannot be destroyed"},
        {[](std::string &e) { return admin::destroydb("postgres", e); },
         "the administration database 'postgres' cannot be destroyed"},
        {[](std::string &e) { return admin::destroydb("nothing", e); }, "database does not exist"},
        {[](std::string &e) { return admin::destroydb("iizoq$template$0000000000000000", e); },
         "database does not exist"},
    };
    for (const Refusal &r : refusals) {
        std::string e;
        EXPECT_FALSE(r.call(e)) << r.want;
        EXPECT_EQ(e, r.want);
    }

    // A database made by an older release lacks what this one calls: the
    // upgrade brings it back and keeps the user's tables.
    {
        // Stays connected across the upgrade and looks at its result, so upgradedb has to work
        // while the database is in use.
        Conn in_shop = superuser("shop");
        exec(in_shop.get(), "create table public.kept(a integer)");
        // An older catalog whose column has another type, a function gone.
        exec(in_shop.get(), "drop view iizoq.iitables cascade");
        // The 1 makes table_name an integer. PostgreSQL cannot change a column's type with CREATE
        // OR REPLACE VIEW, so replacing the views in place would fail on this one.
        exec(in_shop.get(), "create view iizoq.iitables as select 1 as table_name");
        exec(in_shop.get(), "drop function iizoq.locate(text, text)");
        ASSERT_TRUE(admin::upgradedb("SHOP", err)) << err;
        EXPECT_EQ(
            value(in_shop.get(), "select count(*) from iizoq.iitables where table_name = 'kept'"),
            "1");
        // locate gives the position counted from 1, so 'c' in 'abc' is 3; if the function were
        // still gone, an error text would come back.
        EXPECT_EQ(value(in_shop.get(), "select iizoq.locate('abc', 'c')"), "3");
        // The table was created empty, so 0 means that it is still there. Had the upgrade lost it,
        // value() would return its error text.
        EXPECT_EQ(value(in_shop.get(), "select count(*) from public.kept"), "0");
    }
    // iidbdb and postgres are refused with the same words as a name that does not exist.
    for (const char *missing : {"nothing", "iidbdb", "postgres", "../x"}) {
        std::string e;
        EXPECT_FALSE(admin::upgradedb(missing, e)) << missing;
        EXPECT_EQ(e, "database does not exist") << missing;
    }
    ASSERT_TRUE(admin::destroydb("Shop", err)) << err;
    // The second call fails because the first has removed the database, whatever the case of the
    // name.
    EXPECT_FALSE(admin::destroydb("shop", err));
}

TEST_F(PgAdminTest, ZoqdbCommandsWorkOnTheServer) {
    // The steps build on one another and must stay in order: sales is needed for erin, erin for
    // books, and books is created, refused a second time, destroyed and then missing. in_out and
    // in_err are pieces to look for, not whole texts; an empty one is found in any output and so
    // checks nothing.
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string in_out, in_err;
    } steps[] = {
        {{"creategroup", "sales"}, "", 0, "", ""},
        {{"createuser", "erin", "--group", "sales", "--password-stdin"}, "erin-pw1\n", 0, "", ""},
        {{"createrole", "clerk", "--password-stdin"}, "clerk-pw1\n", 0, "", ""},
        {{"passwd", "erin", "--password-stdin"}, "erin-pw2\n", 0, "", ""},
        {{"createdb", "books", "--owner", "erin"}, "", 0, "", ""},
        {{"listusers"}, "", 0, "erin|sales\n", ""},
        {{"listdbs"}, "", 0, "name|owner\nbooks|erin\niidbdb|$ingres\n", ""},
        {{"createdb", "books", "--owner", "erin"}, "", 1, "", "exists already"},
        {{"destroydb", "books"}, "", 0, "", ""},
        {{"destroydb", "books"}, "", 1, "", "database does not exist"},
    };
    for (const Step &s : steps) {
        auto r = zoqdb(s.args, s.input);
        std::string what;
        for (const std::string &a : s.args) {
            what += a + " ";
        }
        EXPECT_EQ(r.status, s.status) << what << ": " << r.err;
        EXPECT_NE(r.out.find(s.in_out), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.err.find(s.in_err), std::string::npos) << what << ": " << r.err;
    }
    EXPECT_EQ(value(su_.get(), "select left(rolpassword, 14) from pg_authid where rolname='clerk'"),
              "SCRAM-SHA-256$");
    std::string err;
    // The password that counts is the one from passwd, not the one from createuser, and the line
    // break that ended it on standard input is not part of it.
    EXPECT_EQ(admin::user_password_matches("erin", "erin-pw2", err), Check::yes);
    EXPECT_EQ(admin::is_group_member("sales", "erin", err), Check::yes);
}

TEST_F(PgAdminTest, ZoqdbSqlRunsAsTheOwnerWithThePasswordLibpqFinds) {
    std::string err;
    ASSERT_TRUE(admin::createdb("notes", "alice", err)) << err;
    // The command below is given neither a user nor a password, so the owner's password has to be
    // in place before it starts.
    testsupport::pg::remember_password("alice", "alice-pw1");
    // The script goes in on standard input. The select at its end makes the inserted text show up
    // in the output, which proves that all three statements ran.
    auto r = zoqdb({"sql", "notes"},
                   "create table memo(id integer, body varchar(20));\n"
                   "insert into memo values(1, 'hello');\n"
                   "select body from memo;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hello"), std::string::npos) << r.out;
    Conn notes = superuser("notes");
    // The environment would connect as the superuser, so alice as the owner of the table shows
    // that the tool ran the script as the owner of the database.
    EXPECT_EQ(value(notes.get(), "select tableowner from pg_tables where tablename='memo'"),
              "alice");
}

}  // namespace
