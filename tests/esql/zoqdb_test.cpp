// The zoqdb tool, run as a program in a temporary installation.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/pg_installation.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using Result = testsupport::Outcome;

// Runs zoqdb with `args`, `input` on standard input and `env` ("NAME=value"
// entries) added. On PostgreSQL, where every login needs a password, a user
// made without one gets the stand-in password.
Result zoqdb(const std::vector<std::string> &args, const std::string &input = "",
             const std::vector<std::string> &env = {}) {
    // The program's path comes from the ZOQDB environment variable; without it nothing is run and
    // a default Outcome is returned.
    const char *program = std::getenv("ZOQDB");
    if (!program) {
        return {};
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string given = input;
    const bool stand_in = testsupport::pg::active() && args.size() >= 2 &&
                          args[0] == "createuser" &&
                          std::find(args.begin(), args.end(), "--password-stdin") == args.end();
    if (stand_in) {
        argv.push_back("--password-stdin");
        // Replaces the caller's input altogether, since the tool now reads the password from
        // there.
        given = std::string(testsupport::pg::kStandInPassword) + "\n";
    }
    std::map<std::string, std::string> vars;
    for (const std::string &e : env) {
        auto eq = e.find('=');
        // Splits at the first '=', so a value may itself contain that sign. An entry without one
        // becomes a variable with an empty value.
        vars[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
    }
    Result r = testsupport::run(argv, vars, given);
    // Recorded only when the user was really made, so a refused createuser leaves no password
    // behind for that name.
    if (stand_in && r.status == 0) {
        testsupport::pg::remember_password(args[1], testsupport::pg::kStandInPassword);
    }
    return r;
}

class ZoqdbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points the tool at this test's own scratch directory, and drops II_SYSTEM so that a
        // value from the caller's environment plays no part.
        setenv("II_DATABASE", dir_.c_str(), 1);
        unsetenv("II_SYSTEM");
        std::string err;
        ASSERT_TRUE(testsupport::pg::begin_installation(err)) << err;
    }
    // Must stay above dir_, which is initialised from it: members are built in the order of their
    // declaration.
    testsupport::ScratchDir scratch_{"zoqdb_test"};
    std::string dir_ = scratch_.str();
};

TEST_F(ZoqdbTest, CommandsAndTheirExitCodes) {
    // The expected status follows one scheme: 2 for a command line that is wrong in itself, such
    // as a missing or unknown option, 1 for a well-formed command that cannot be carried out, and
    // 0 for success.
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string in_out, in_err;  // expected substrings
    } steps[] = {
        {{"--help"}, "", 0, "createdb NAME --owner USER", ""},
        {{}, "", 2, "", "a command is required"},
        {{"frobnicate", "x"}, "", 2, "", "unknown command"},
        {{"createdb", "shop"}, "", 2, "", "--owner"},
        {{"createuser", "carol", "--bogus"}, "", 2, "", "unknown option"},
        {{"createrole", "boss"}, "", 2, "", "--password-stdin"},
        {{"createuser", "carol", "--password-stdin"}, "horse-batt\n", 0, "", ""},
        {{"createuser", "carol"}, "", 1, "", "exists already"},
        {{"createuser", "dave", "--password-stdin"}, "\n", 1, "", "must not be empty"},
        {{"createuser", "gina", "--password-stdin"}, "twelve-chars\n", 1, "", "login can carry"},
        {{"passwd", "carol"}, "", 2, "", "--password-stdin"},
        {{"passwd", "carol", "--password-stdin"}, "twelve-chars\n", 1, "", "login can carry"},
        {{"passwd", "nobody", "--password-stdin"}, "pw\n", 1, "", "does not exist"},
        {{"creategroup", "staff"}, "", 0, "", ""},
        {{"createuser", "erin", "--group", "staff"}, "", 0, "", ""},
        {{"createuser", "fred", "--group", "nosuch"}, "", 1, "", "does not exist"},
        {{"createrole", "boss", "--password-stdin"}, "role-pw\n", 0, "", ""},
        {{"createdb", "shop", "--owner", "nobody"}, "", 1, "", "not a known user"},
        {{"createdb", "shop", "--owner", "carol"}, "", 0, "", ""},
        {{"createdb", "shop", "--owner", "carol"}, "", 1, "", "exists already"},
        {{"upgradedb", "shop"}, "", 0, "", ""},
        {{"upgradedb", "nosuch"}, "", 1, "", "database does not exist"},
        {{"listusers"}, "", 0, "name|default_group\ncarol|\nerin|staff\n", ""},
        {{"listdbs"}, "", 0, "name|owner\niidbdb|$ingres\nshop|carol\n", ""},
        {{"listdbs", "x"}, "", 2, "", "takes no arguments"},
        {{"createdb", "../x", "--owner", "carol"}, "", 1, "", "not valid"},
        {{"destroydb", "iidbdb"}, "", 1, "", "cannot be destroyed"},
        {{"destroydb", "shop"}, "", 0, "", ""},
        {{"destroydb", "shop"}, "", 1, "", "database does not exist"},
        {{"sql", "shop"}, "select 1;", 1, "", "database does not exist"},
    };
    // The steps share one installation and depend on their order. The second "createuser carol"
    // fails because the first succeeded, and "createdb shop" needs carol as its owner. The user
    // list shows only carol and erin, because the attempts for dave, gina and fred must leave
    // nothing behind. A new step that makes or removes something can change what later steps
    // expect.
    for (const auto &s : steps) {
        std::string line;
        for (const auto &a : s.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        Result r = zoqdb(s.args, s.input);
        // Output and messages are compared as substrings, so surrounding text may change, while
        // the exit status must match exactly.
        EXPECT_EQ(r.status, s.status) << r.err;
        EXPECT_NE(r.out.find(s.in_out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(s.in_err), std::string::npos) << r.err;
    }
}

TEST_F(ZoqdbTest, CheckpwAcceptsOnlyTheRightPasswordAndPrintsNoSecret) {
    ASSERT_EQ(zoqdb({"createuser", "carol", "--password-stdin"}, "horse-batt\n").status, 0);
    ASSERT_EQ(zoqdb({"createuser", "nopw"}).status, 0);
    // One pair is right. The others are a password one character short, an empty one, an unknown
    // user, a user made without a password, and no password variable at all; they all give the
    // same status 1.
    struct Case {
        std::vector<std::string> env;
        int status;
    } cases[] = {
        {{"ZOQ_USERID=carol", "ZOQ_PASSWORD=horse-batt"}, 0},
        {{"ZOQ_USERID=carol", "ZOQ_PASSWORD=horse-bat"}, 1},
        {{"ZOQ_USERID=carol", "ZOQ_PASSWORD="}, 1},
        {{"ZOQ_USERID=nobody", "ZOQ_PASSWORD=horse-batt"}, 1},
        {{"ZOQ_USERID=nopw", "ZOQ_PASSWORD="}, 1},
        {{"ZOQ_USERID=carol"}, 1},
    };
    for (const auto &c : cases) {
        // The last case has a single entry, so the second is added to the trace only when it
        // exists.
        SCOPED_TRACE(c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : ""));
        // Clears values the test process may have inherited, which would otherwise fill in for the
        // variable that the last case leaves out.
        unsetenv("ZOQ_USERID");
        unsetenv("ZOQ_PASSWORD");
        Result r = zoqdb({"checkpw"}, "", c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // The right password and the near miss both begin with this word, so either one showing up
        // in the messages would be caught.
        EXPECT_EQ(r.err.find("horse"), std::string::npos);
    }
}

TEST_F(ZoqdbTest, PasswdReplacesThePassword) {
    ASSERT_EQ(zoqdb({"createuser", "carol", "--password-stdin"}, "old-pw\n").status, 0);
    Result r = zoqdb({"passwd", "carol", "--password-stdin"}, "new-pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Both are tried after the change: the old password must now fail with 1 and the new one pass
    // with 0, so a passwd that merely added a second password would not do.
    for (auto [password, status] : {std::pair{"old-pw", 1}, {"new-pw", 0}}) {
        unsetenv("ZOQ_USERID");
        unsetenv("ZOQ_PASSWORD");
        EXPECT_EQ(
            zoqdb({"checkpw"}, "", {"ZOQ_USERID=carol", std::string("ZOQ_PASSWORD=") + password})
                .status,
            status)
            << password;
    }
}

TEST_F(ZoqdbTest, SqlRunsStatementsAndPrintsResults) {
    ASSERT_EQ(zoqdb({"createuser", "carol"}).status, 0);
    ASSERT_EQ(zoqdb({"createdb", "shop", "--owner", "carol"}).status, 0);
    // The script holds semicolons inside a quoted string and inside a comment, neither of which
    // may end a statement. Its last statement has no semicolon and must still run.
    const std::string script =
        "create table item(id integer not null, name varchar(20), at date);\n"
        "insert into item values(1, 'semi;colon', '21.03.1999'); -- a comment; with a semicolon\n"
        "insert into item values(2, null, null);\n"
        "select id, name, at from item order by id;\n"
        "select nosuch from item;\n"
        "select left(name, 4) as l from item where id = 1\n";
    Result r = zoqdb({"sql", "shop"}, script);
    // The failing select does not stop the script, as the select after it still prints its row,
    // but the failure decides the exit status.
    EXPECT_EQ(r.status, 1);  // one statement failed
    // Only the selects print anything: a header, the rows with NULL spelled out, and a count that
    // says "row" for one. left('semi;colon', 4) gives "semi".
    EXPECT_EQ(r.out,
              "id|name|at\n1|semi;colon|21.03.1999\n2|NULL|NULL\n(2 rows)\nl\nsemi\n(1 row)\n");
    // The failed statement is reported on standard error with its number, which leaves the results
    // on standard output undisturbed.
    EXPECT_NE(r.err.find("error 2009: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nosuch"), std::string::npos) << r.err;
    // Autocommit: the rows are there for the next run.
    r = zoqdb({"sql", "shop"}, "select count(*) as n from item");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "n\n2\n(1 row)\n");
}

TEST_F(ZoqdbTest, SqlKeepsATriggerBodyWhole) {
    ASSERT_EQ(zoqdb({"createuser", "carol"}).status, 0);
    ASSERT_EQ(zoqdb({"createdb", "shop", "--owner", "carol"}).status, 0);
    // The semicolons between begin and end belong to the trigger, so the tool must send everything
    // up to "end;" as one statement. Cutting at the first one would break the create.
    Result r = zoqdb({"sql", "shop"},
                     "create table item(id integer);\ncreate table log(n integer);\n"
                     "create trigger item_log after insert on item begin\n"
                     "  insert into log values (new.id);\n"
                     "  insert into log values (new.id * 10);\n"
                     "end;\n"
                     "insert into item values (3);\n"
                     "select n from log order by n;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Inserting 3 fires the trigger once, and its two inserts log 3 and 3 * 10 = 30; both rows
    // show that the whole body was kept.
    EXPECT_EQ(r.out, "n\n3\n30\n(2 rows)\n");
}

TEST_F(ZoqdbTest, WithoutDirectoryItSaysWhy) {
    // SetUp has already removed II_SYSTEM, so the tool now has neither variable. SetUp sets
    // II_DATABASE again for the next test.
    unsetenv("II_DATABASE");
    Result r = zoqdb({"createuser", "carol"});
    EXPECT_EQ(r.status, 1);
    // The message has to name the variable, so that the user learns what to set.
    EXPECT_NE(r.err.find("II_DATABASE"), std::string::npos);
}

}  // namespace
