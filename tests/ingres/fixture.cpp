/*
 * Builds a throwaway Ingres installation for each test and wraps the access layer in short
 * helpers. The set-up points the environment at the test's own directory, creates groups before
 * the user that belongs to one and the owner before the database, and starts the layer last; a
 * session test then connects on top of that. The helpers share the layer's single global status,
 * so its text has to be read before another call replaces it.
 */
#include "tests/ingres/fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "esql/admin.h"
#include "tests/support/pg_installation.h"

namespace ingres_test {

namespace {

// A failed step is recorded as fatal, and GoogleTest then skips the test body.
void check(bool ok, const std::string &err) {
    ASSERT_TRUE(ok) << err;
}

// The request log stays open once written, so every test of a process
// shares one working directory.
const std::string &log_dir() {
    static const testsupport::ScratchDir dir("ingres_log");
    static const std::string path = dir.str();
    return path;
}

}  // namespace

void Installation::SetUp() {
    ASSERT_EQ(chdir(log_dir().c_str()), 0);
    // The final 1 replaces the directory left by the preceding test.
    setenv("II_DATABASE", dir_.c_str(), 1);
    setenv("II_DATE_FORMAT", "GERMAN", 1);
    setenv("II_LOCK_TIMEOUT", "1", 1);
    std::string err;
    namespace admin = esql::admin;
    const std::string user_password = kUserPassword;
    check(testsupport::pg::begin_installation(err), err);
    check(admin::ensure_installation(err), err);
    check(admin::creategroup(kGroup, err), err);
    check(admin::creategroup(kOtherGroup, err), err);
    check(testsupport::pg::createuser(kUser, "", &user_password, err), err);
    check(testsupport::pg::createuser(kGroupedUser, kGroup, nullptr, err), err);
    check(admin::createrole(kRole, kRolePassword, err), err);
    check(admin::createdb(kDatabase, kUser, err), err);
    ASSERT_EQ(DB_Init(), 1);
}

void Installation::TearDown() {
    DB_Done();
}

void Session::SetUp() {
    Installation::SetUp();
    ASSERT_EQ(connect(kUser), 1) << status_text();
}

int connect(const char *user, const char *role, const char *role_password, const char *group,
            const char *database, int32_t *result) {
    // Callers that want no result code still hand DB_Connect a valid address.
    int32_t ignored = 5;
    return DB_Connect(database, user, role, role_password, group, "", result ? result : &ignored);
}

std::string request_log() {
    std::ifstream in(std::string(log_dir()) + "/req_log.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string status_text() {
    db_status st{};
    int32_t rows = 0;
    DB_get_status(&st, &rows);
    return "code " + std::to_string(st.code) + " state '" + std::string(1, st.state) + "' source " +
           std::to_string(st.source) + " sqlstate " + std::string(st.sqlstate) + " msg " +
           (st.msg ? st.msg : "(none)");
}

void run(const char *sql) {
    int32_t has_result = -1;
    // Both steps are checked, since a faulty statement without markers fails only at execute.
    DB_prepare(31, 'O', sql, nullptr, &has_result);
    ASSERT_EQ(db.code, 0) << sql << ": " << status_text();
    DB_execute(31, "c31", &has_result);
    ASSERT_EQ(db.code, 0) << sql << ": " << status_text();
}

}  // namespace ingres_test
