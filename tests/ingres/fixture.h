// A temporary installation for the access-layer tests: a database
// directory with the installation database, users, groups, a role and one
// database, and an initialised access layer.
#ifndef TESTS_INGRES_FIXTURE_H
#define TESTS_INGRES_FIXTURE_H

#include <gtest/gtest.h>
#include <string>

#include "ingres/db_query.h"
#include "tests/support/scratch_dir.h"

namespace ingres_test {

inline constexpr const char *kDatabase = "testdb";
inline constexpr const char *kUser = "alice";
inline constexpr const char *kUserPassword = "alice-secret";
inline constexpr const char *kGroupedUser = "bob";  // default group "staff"
inline constexpr const char *kGroup = "staff";
inline constexpr const char *kOtherGroup = "audit";  // nobody is a member
inline constexpr const char *kRole = "admin";
inline constexpr const char *kRolePassword = "role-secret";

// Sets up the installation in a fresh temporary directory and initialises
// the layer; tears both down afterwards. The working directory, which
// receives the request log, is one temporary directory per process.
class Installation : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    testsupport::ScratchDir scratch_{"ingres_test"};
    std::string dir_ = scratch_.str();
};

// An installation with a session open as kUser on kDatabase.
class Session : public Installation {
  protected:
    void SetUp() override;
};

// Runs one statement through prepare and execute (statement number 31),
// expecting success.
void run(const char *sql);

// What the request log holds so far.
std::string request_log();

// The status as one text, for failure messages.
std::string status_text();

// Connects as user with the given role, role password and group; the
// status tells why it failed.
int connect(const char *user, const char *role = "", const char *role_password = "",
            const char *group = "", const char *database = kDatabase, int32_t *result = nullptr);

}  // namespace ingres_test

#endif  // TESTS_INGRES_FIXTURE_H
