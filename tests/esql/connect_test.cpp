// Connect checks: database, user, group, role and password, each failure
// with its own error number.
#include <filesystem>

#include "tests/esql/fixture.h"

namespace esqltest {
namespace {

using ConnectTest = Installation;

// One row of the connect table; error holds the positive error number, while connect() returns it
// negated in sqlcode.
struct ConnectCase {
    const char *what;
    std::string db, user, options;
    // Null means that connect() names no password at all; an empty string is still handed over and
    // so counts as a wrong one.
    const char *password;
    int error;  // 0: connects
};

// Runs each row as a connect of its own. A password is checked only when one is given: alice has
// one, yet her group rows pass null and connect. An empty user is not sent either, but a password
// without a user is still refused with IIERR_NO_USER.
TEST_F(ConnectTest, ChecksDatabaseUserGroupRoleAndPassword) {
    const ConnectCase cases[] = {
        {"known user", "shop", "bob", "", nullptr, 0},
        {"database name in another case", "SHOP", "bob", "", nullptr, 0},
        {"unknown user", "shop", "mallory", "", nullptr, IIERR_NO_USER},
        {"unknown database", "nosuch", "bob", "", nullptr, IIERR_NO_DATABASE},
        {"parent directory", "../shop", "bob", "", nullptr, IIERR_NO_DATABASE},
        {"absolute path", "/etc/passwd", "bob", "", nullptr, IIERR_NO_DATABASE},
        {"sub directory", "a/b", "bob", "", nullptr, IIERR_NO_DATABASE},
        {"empty name", "", "bob", "", nullptr, IIERR_NO_DATABASE},
        {"group of the user", "shop", "alice", "-Gstaff", nullptr, 0},
        {"group and options as the access layer writes them", "shop", "alice",
         "-Rauditor/role-pw,-Gstaff ", nullptr, 0},
        {"group without the user", "shop", "alice", "-Gother", nullptr, IIERR_NOT_IN_GROUP},
        {"unknown group", "shop", "alice", "-Gnosuch", nullptr, IIERR_NO_GROUP},
        {"role with its password", "shop", "bob", "-Rauditor/role-pw", nullptr, 0},
        {"role with a wrong password", "shop", "bob", "-Rauditor/wrong", nullptr, IIERR_BAD_ROLE},
        {"role without password", "shop", "bob", "-Rauditor", nullptr, IIERR_BAD_ROLE},
        {"unknown role", "shop", "bob", "-Rnobody/role-pw", nullptr, IIERR_BAD_ROLE},
        {"a user is no role", "shop", "bob", "-Ralice/alice-pw", nullptr, IIERR_BAD_ROLE},
        {"right password", "shop", "alice", "", "alice-pw", 0},
        {"wrong password", "shop", "alice", "", "alice-pw2", IIERR_BAD_PASSWORD},
        {"password for a user without one", "shop", "bob", "", "", IIERR_BAD_PASSWORD},
        {"empty password", "shop", "alice", "", "", IIERR_BAD_PASSWORD},
        {"password without a user", "shop", "", "", "alice-pw", IIERR_NO_USER},
        {"empty password without a user", "shop", "", "", "", IIERR_NO_USER},
        {"blank user", "shop", " ", "", "alice-pw", IIERR_NO_USER},
        {"unknown flag", "shop", "bob", "-u$ingres", nullptr, IIERR_BAD_OPTION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int code = connect(c.db, c.user, c.options, c.password);
        if (c.error == 0) {
            EXPECT_EQ(code, 0) << error_text();
            // The session must end here, or the next row would get IIERR_ALREADY_CONNECTED instead
            // of its own result.
            EXPECT_EQ(disconnect(), 0);
        } else {
            EXPECT_EQ(code, -c.error);
            // The inquiry has to agree with sqlcode: a row with error E expects -E above and E
            // here.
            EXPECT_EQ(error_number(), c.error);
            EXPECT_FALSE(error_text().empty());
        }
    }
}

TEST_F(ConnectTest, MissingDatabaseTextAndNoFileCreated) {
    // The user defaults to bob, who exists, so the database is the only thing that can be wrong.
    EXPECT_LT(connect("ghost"), 0);
    EXPECT_EQ(error_text(), "database does not exist");
    // SQLite creates a missing file by default when it opens one, so the failed connect must leave
    // no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/ghost.db"));
}

TEST_F(ConnectTest, PasswordIsForgottenAfterConnect) {
    // This connect has to fail on the password itself, which shows that one had been handed over
    // before the next attempt.
    ASSERT_EQ(connect("shop", "alice", "", "wrong"), -IIERR_BAD_PASSWORD);
    // The next connect names no password: nothing is checked.
    EXPECT_EQ(connect("shop", "alice"), 0) << error_text();
}

// Covers both ways a password enters: after the slash of the -R option and through the separate
// password call. Both connects must fail first, since only then is there an error text to search.
TEST_F(ConnectTest, ErrorTextNeverHoldsThePassword) {
    ASSERT_LT(connect("shop", "bob", "-Rauditor/s3cret-guess"), 0);
    EXPECT_EQ(error_text().find("s3cret"), std::string::npos);
    ASSERT_LT(connect("shop", "alice", "", "s3cret-guess"), 0);
    EXPECT_EQ(error_text().find("s3cret"), std::string::npos);
}

// Walks through the session states in order: no session, one session, a refused second connect,
// and a disconnect that works once. The refused connect must leave the first session in place, or
// the disconnect after it would not return 0.
TEST_F(ConnectTest, SecondConnectAndStatementsWithoutSessionAreErrors) {
    EXPECT_EQ(exec("select 1"), -IIERR_NOT_CONNECTED);
    ASSERT_EQ(connect("shop"), 0);
    EXPECT_EQ(connect("shop"), -IIERR_ALREADY_CONNECTED);
    EXPECT_EQ(disconnect(), 0);
    EXPECT_EQ(disconnect(), -IIERR_NOT_CONNECTED);
}

TEST_F(ConnectTest, DefaultGroupLookupInInstallationDatabase) {
    // The access layer's sequence: connect without user, singleton select
    // with a string parameter, commit, disconnect.
    ASSERT_EQ(connect("iidbdb", ""), 0) << error_text();
    struct Case {
        const char *user;
        // Expected result of IInextget: 1 when a row is there, 0 when the user is not found.
        int next;
        // A user without a default group yields one blank; without a row the buffer keeps its
        // initial empty string.
        const char *group;
    } cases[] = {{"alice", 1, "staff"}, {"bob", 1, " "}, {"nobody", 0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        char group[33] = "";  // 32 characters and the NUL
        IIsqInit(&sqlca);
        IIsqMods(1);
        IIwritio(0, nullptr, 1, IIHOST_STR, 0, "select default_group from iiuser where name=");
        // The statement text stops after "name=", and the value follows as a separate string
        // parameter instead of being quoted into the text.
        IIputdomio(nullptr, 1, IIHOST_STR, 0, c.user);
        IIretinit("test", 0);
        int got = IInextget();
        if (got) {
            IIgetdomio(nullptr, 1, IIHOST_STR, 32, group);
        }
        // The flush is called with or without a row, so that the next pass starts a new select.
        IIsqFlush("test", 0);
        EXPECT_EQ(got, c.next);
        // Only negative codes are errors; a lookup without a row may leave a positive one such as
        // 100.
        EXPECT_GE(sqlca.sqlcode, 0);
        EXPECT_STREQ(group, c.group);
    }
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(disconnect(), 0);
}

// Both alice and the role auditor were created with a password, so the NULL and the count of 0
// show that the column is masked, not that it is empty.
TEST_F(ConnectTest, InstallationSessionsReadNoHashAndWriteNothing) {
    ASSERT_EQ(connect("iidbdb", ""), 0);
    EXPECT_EQ(rows("select name, password from iiuser where name='alice'"),
              std::vector<std::string>{"alice|NULL"});
    EXPECT_EQ(rows("select count(*) from iirole where password is not null"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(exec("insert into iiuser(name) values('eve')"), -IIERR_AUTHORIZATION);
    EXPECT_EQ(exec("update iiuser set password=null"), -IIERR_AUTHORIZATION);
    EXPECT_EQ(exec("pragma query_only=0"), -IIERR_AUTHORIZATION);
}

// Reading a catalog there leaves the installation session as it was.
TEST_F(ConnectTest, InstallationSessionReadsCatalogsAndStillWritesNothing) {
    ASSERT_EQ(connect("iidbdb", ""), 0);
    // scalar() returns -1 on error, so 0 means that the catalog was read and holds no grants.
    EXPECT_EQ(scalar("select count(*) from iipermits"), 0) << error_text();
    EXPECT_EQ(rows("select name, password from iiuser where name='alice'"),
              std::vector<std::string>{"alice|NULL"});
    EXPECT_EQ(exec("insert into iiuser(name) values('eve')"), -IIERR_AUTHORIZATION);
    EXPECT_EQ(exec("create view v as select 1"), -IIERR_AUTHORIZATION);
}

TEST_F(ConnectTest, NoSessionReachesAnotherFile) {
    ASSERT_EQ(connect("shop"), 0);
    const std::string other = dir_ + "/other.db";
    EXPECT_EQ(exec("attach database '" + other + "' as o"), -IIERR_AUTHORIZATION);
    // SQLite does not run VACUUM inside a transaction; autocommit keeps an open one from being the
    // reason for the failure.
    ASSERT_EQ(exec("set autocommit on"), 0);
    EXPECT_EQ(exec("vacuum into '" + other + "'"), -IIERR_AUTHORIZATION) << error_text();
    EXPECT_EQ(exec("begin"), -IIERR_AUTHORIZATION);
    EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace esqltest
