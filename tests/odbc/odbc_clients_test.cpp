// Real ODBC clients nobody here wrote, driving the driver through the
// driver manager: unixODBC's isql and iusql (with a DSN and with -k) and
// pyodbc scripts for /usr/bin/python3.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "tests/odbc/odbc_site.h"
#include "tests/support/run_program.h"

namespace {

using odbctest::OdbcSite;

bool have(const char *program) {
    return access(program, X_OK) == 0;
}

class OdbcClients : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new OdbcSite({"create table items (id integer not null, label varchar(20))",
                              "insert into items values (1, 'one')",
                              "insert into items values (2, 'two')"});
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(site_->ok()) << site_->error(); }

    testsupport::Outcome run(const std::vector<std::string> &argv, const std::string &input,
                             std::map<std::string, std::string> extra = {}) {
        auto env = site_->env();
#ifdef ZOQ_ODBC_PRELOAD
        // A driver built with the sanitizers needs their runtime first; the
        // clients' own leaks and string-copy habits are not ours to report.
        env["LD_PRELOAD"] = ZOQ_ODBC_PRELOAD;
        env["ASAN_OPTIONS"] =
            "detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup="
            "0";
#endif
        extra.merge(env);
        return testsupport::run(argv, extra, input, site_->site().dir());
    }
    static OdbcSite *site_;
};

OdbcSite *OdbcClients::site_ = nullptr;

// iusql of unixODBC 2.3.11 takes no -k, and the driver manager cannot read a
// connection string that iusql passes as its DSN argument; it runs by DSN.
TEST_F(OdbcClients, IsqlAndIusqlQueryByDsnAndByConnectionString) {
    if (!have("/usr/bin/isql")) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    const std::string sql = "select id, label from items order by id\n";
    struct Case {
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {{"/usr/bin/isql", "zoqtest", "-b", "-d|"}},
        {{"/usr/bin/iusql", "zoqtest", "-b", "-d|"}},
        {{"/usr/bin/isql", site_->connection_string(), "-k", "-b", "-d|"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[2]);
        auto o = run(c.argv, sql);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "1|one\n2|two\n") << o.err;
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(OdbcClients, IsqlReportsAServerErrorAndGoesOn) {
    if (!have("/usr/bin/isql")) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    auto o = run({"/usr/bin/isql", "zoqtest", "-b", "-v", "-d|"},
                 "select * from missing_table\nselect count(*) from items\n");
    // isql -b exits 0 after a statement error; -v prints the diagnostic.
    EXPECT_NE(o.err.find("Could not SQLPrepare"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("[S0002]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("missing_table"), std::string::npos) << o.out;
    EXPECT_TRUE(o.out.ends_with("\n2\n")) << o.out;
}

TEST_F(OdbcClients, IsqlRefusesAWrongPassword) {
    if (!have("/usr/bin/isql")) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    auto o = run({"/usr/bin/isql", "zoqnopw", "alice", "wrong", "-b", "-v"}, "");
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.out.find("28000"), std::string::npos) << o.out << o.err;
}

TEST_F(OdbcClients, PyodbcDbApiScript) {
    if (!have("/usr/bin/python3") ||
        testsupport::run({"/usr/bin/python3", "-c", "import pyodbc"}, {}).status != 0) {
        GTEST_SKIP() << "pyodbc (python3-pyodbc) is not installed";
    }
    auto o = run({"/usr/bin/python3", ZOQ_ODBC_TEST_DIR "/pyodbc_dbapi.py"}, "",
                 {{"ZOQ_ODBC_CONNSTR", site_->connection_string()}});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "ok\n") << o.err;
}

}  // namespace
