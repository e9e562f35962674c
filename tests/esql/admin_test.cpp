// Installation administration: names, databases, users, stored passwords.
#include "esql/admin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/esql/fixture.h"

namespace esqltest {
namespace {

namespace admin = esql::admin;
using AdminTest = Installation;

// A file that cannot be opened yields an empty string, which lets callers add an optional file
// such as a WAL without checking for it first.
std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AdminNames, OnlyIdentifiersAreNames) {
    // A name starts with a letter, goes on with letters, digits or underscores, and has at most 32
    // characters. Separators and dots must be refused because a database name becomes part of a
    // file name, as in stock.db.
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {{"shop", true},
                 {"Shop_2", true},
                 {std::string(32, 'a'), true},
                 {std::string(33, 'a'), false},
                 {"", false},
                 {"2shop", false},
                 {"_shop", false},
                 {"../x", false},
                 {"a/b", false},
                 {"a.b", false},
                 {"/etc/passwd", false},
                 {"sh op", false},
                 {"x\ny", false},
                 {"caf\xc3\xa9", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(admin::is_valid_name(c.name), c.valid) << c.name;
    }
}

TEST(AdminDirectory, FromIIDatabaseElseIISystem) {
    std::string dir, err;
    // II_DATABASE is used as it stands and wins while both are set; II_SYSTEM gets the default
    // data path appended. With neither, the call fails and fills err. The variables belong to the
    // whole process, and both are unset when the test ends.
    setenv("II_DATABASE", "/some/where", 1);
    setenv("II_SYSTEM", "/opt/sys", 1);
    ASSERT_TRUE(admin::database_directory(dir, err));
    EXPECT_EQ(dir, "/some/where");
    unsetenv("II_DATABASE");
    ASSERT_TRUE(admin::database_directory(dir, err));
    EXPECT_EQ(dir, "/opt/sys/ingres/data/default");
    unsetenv("II_SYSTEM");
    EXPECT_FALSE(admin::database_directory(dir, err));
    EXPECT_FALSE(err.empty());
}

TEST_F(AdminTest, DatabasesAreCreatedOnceAndDestroyedWithTheirFiles) {
    std::string err, owner;
    EXPECT_FALSE(admin::createdb("shop", "bob", err));
    EXPECT_NE(err.find("exists already"), std::string::npos);
    // An unknown owner must be refused without leaving a database file behind.
    EXPECT_FALSE(admin::createdb("stock", "nobody", err));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/stock.db"));
    EXPECT_FALSE(admin::createdb("../stock", "bob", err));
    EXPECT_FALSE(admin::createdb("iidbdb", "bob", err));
    // The name is given as Stock but found as stock, so names are folded to lower case before they
    // are stored.
    ASSERT_TRUE(admin::createdb("Stock", "alice", err)) << err;
    ASSERT_TRUE(admin::database_owner("stock", owner, err));
    EXPECT_EQ(owner, "alice");
    // A session leaves WAL files behind while open; destroy removes them all.
    ASSERT_EQ(connect("stock"), 0);
    ASSERT_EQ(exec_immediate("create table t(a integer)"), 0);
    ASSERT_EQ(commit(), 0);
    ASSERT_EQ(disconnect(), 0);
    ASSERT_TRUE(admin::destroydb("stock", err)) << err;
    for (const char *f : {"/stock.db", "/stock.db-wal", "/stock.db-shm"}) {
        EXPECT_FALSE(std::filesystem::exists(dir_ + f)) << f;
    }
    // The call succeeds for a database that is gone and reports it by an empty owner; false would
    // mean that the lookup itself failed.
    ASSERT_TRUE(admin::database_owner("stock", owner, err));
    EXPECT_EQ(owner, "");
    EXPECT_FALSE(admin::destroydb("stock", err));
    EXPECT_FALSE(admin::destroydb("iidbdb", err));
    EXPECT_EQ(connect("stock"), -IIERR_NO_DATABASE);
}

TEST_F(AdminTest, UsersGroupsAndRolesAreCheckedAndUnique) {
    std::string err;
    EXPECT_FALSE(admin::createuser("bob", "", nullptr, err));
    // The unknown group must make the whole call fail, so carol must not exist afterwards.
    EXPECT_FALSE(admin::createuser("carol", "nosuch", nullptr, err));
    EXPECT_EQ(admin::user_exists("carol", err), admin::Check::no);
    EXPECT_FALSE(admin::creategroup("staff", err));
    EXPECT_FALSE(admin::createrole("auditor", "x", err));
    EXPECT_FALSE(admin::createrole("empty", "", err));
    ASSERT_TRUE(admin::add_group_member("other", "bob", err)) << err;
    EXPECT_EQ(admin::is_group_member("other", "bob", err), admin::Check::yes);
    EXPECT_FALSE(admin::add_group_member("other", "bob", err));
    EXPECT_FALSE(admin::add_group_member("other", "nobody", err));
}

TEST_F(AdminTest, PasswordsAreStoredOnlyAsSaltedHashes) {
    std::string err, pw = "Correct-Horse-7";
    ASSERT_TRUE(admin::createuser("carol", "", &pw, err)) << err;
    // Two users share one password, so each row needs its own stored hash.
    ASSERT_TRUE(admin::createuser("dave", "", &pw, err)) << err;
    ASSERT_TRUE(admin::createrole("boss", "Role-Secret-9", err)) << err;
    EXPECT_EQ(admin::user_password_matches("carol", pw, err), admin::Check::yes);
    EXPECT_EQ(admin::user_password_matches("carol", "correct-horse-7", err), admin::Check::no);
    EXPECT_EQ(admin::user_password_matches("nobody", pw, err), admin::Check::no);
    EXPECT_EQ(admin::user_password_matches("bob", "", err), admin::Check::no);
    EXPECT_EQ(admin::role_password_matches("boss", "Role-Secret-9", err), admin::Check::yes);
    EXPECT_EQ(admin::role_password_matches("boss", "Role-Secret-", err), admin::Check::no);
    disconnect();
    // The WAL is searched along with the main file because committed pages can stay there until a
    // checkpoint copies them over.
    std::string bytes = file_bytes(dir_ + "/iidbdb.db") + file_bytes(dir_ + "/iidbdb.db-wal");
    EXPECT_EQ(bytes.find(pw), std::string::npos);
    EXPECT_EQ(bytes.find("Role-Secret-9"), std::string::npos);

    std::string h1, h2;
    // A fresh salt per call makes two hashes of the same password differ. Stored text that is not
    // a hash must fail to match, even when it is empty.
    ASSERT_TRUE(admin::hash_password(pw, h1, err));
    ASSERT_TRUE(admin::hash_password(pw, h2, err));
    EXPECT_TRUE(h1.starts_with("$y$"));
    EXPECT_NE(h1, h2);
    EXPECT_TRUE(admin::verify_password(pw, h1));
    EXPECT_FALSE(admin::verify_password(pw, "plain"));
    EXPECT_FALSE(admin::verify_password(pw, ""));
}

// The yescrypt parameter field of a hash: "$y$<params>$salt$hash".
std::string hash_params(const std::string &hash) {
    // The search starts at index 3 to skip the "$y$" prefix, so "$y$p$s$h" yields "$y$p". The salt
    // is left out because it differs from hash to hash.
    return hash.substr(0, hash.find('$', 3));
}

TEST(AdminHashCost, CostComesFromTheEnvironmentAndVerifyReadsItFromTheHash) {
    // The destructor clears the variable even when an ASSERT returns early, so later tests do not
    // inherit a cost. It does not bring back an earlier value.
    struct Restore {
        ~Restore() { unsetenv("ZOQ_HASH_COST"); }
    } restore;
    std::string err, pw = "Cost-Check-3";
    unsetenv("ZOQ_HASH_COST");
    std::string by_default;
    ASSERT_TRUE(admin::hash_password(pw, by_default, err)) << err;

    std::string cheap, dearer;
    setenv("ZOQ_HASH_COST", "1", 1);
    ASSERT_TRUE(admin::hash_password(pw, cheap, err)) << err;
    setenv("ZOQ_HASH_COST", std::to_string(admin::kDefaultHashCost).c_str(), 1);
    std::string same_as_default;
    ASSERT_TRUE(admin::hash_password(pw, same_as_default, err)) << err;
    setenv("ZOQ_HASH_COST", "4", 1);
    ASSERT_TRUE(admin::hash_password(pw, dearer, err)) << err;
    // The parameter fields are compared, not the hashes, which differ by salt even at equal cost.
    EXPECT_EQ(hash_params(by_default), hash_params(same_as_default));
    EXPECT_NE(hash_params(cheap), hash_params(dearer));
    EXPECT_NE(hash_params(cheap), hash_params(by_default));
    // The variable is still 4 here, so the default and cost 1 hashes can verify only if the cost
    // comes from the hash itself.
    for (const std::string *h : {&by_default, &cheap, &dearer}) {
        EXPECT_TRUE(admin::verify_password(pw, *h)) << *h;
        EXPECT_FALSE(admin::verify_password("Cost-Check-4", *h)) << *h;
    }

    // 0 and 12 lie just outside the range, while "3x" and " 3" show that the whole text must be a
    // number. Clearing err each round keeps an earlier message from satisfying the check.
    for (const char *bad : {"0", "12", "-1", "x", "3x", " 3"}) {
        setenv("ZOQ_HASH_COST", bad, 1);
        std::string h;
        err.clear();
        EXPECT_FALSE(admin::hash_password(pw, h, err)) << bad;
        EXPECT_EQ(err, "ZOQ_HASH_COST must be a number from 1 to 11") << bad;
    }
}

}  // namespace
}  // namespace esqltest
