// The whole system (client library, broker, agent, runtime) on a PostgreSQL
// server that the test starts and controls.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "client/zoq_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_installation.h"
#include "tests/support/scratch_dir.h"
#include "tests/system/site.h"

namespace {

using Clock = std::chrono::steady_clock;

// One cluster for the program; the runtime of this process and of every
// agent points at it.
class Server : public ::testing::Environment {
  public:
    void SetUp() override {
        cluster = std::make_unique<testsupport::PgCluster>();
        ASSERT_TRUE(cluster->ok()) << cluster->why();
        testsupport::pg::point_at(*cluster, passfile_dir.file("pgpass"));
    }
    void TearDown() override { cluster.reset(); }

    static inline std::unique_ptr<testsupport::PgCluster> cluster;
    testsupport::ScratchDir passfile_dir{"zoq_pgpass"};
};

const auto *const kServer = ::testing::AddGlobalTestEnvironment(new Server);

// The rows of a query as text, columns joined by '|'; an error as "error: ...".
std::vector<std::string> rows(zoq::Connection &c, const std::string &sql) {
    auto r = c.execute(sql);
    if (!r.ok()) {
        return {"error: " + r.error().message()};
    }
    std::vector<std::string> out;
    for (;;) {
        auto row = r->next();
        if (!row.ok()) {
            out.push_back("error: " + row.error().message());
            break;
        }
        if (!*row) {
            break;
        }
        std::string line;
        for (const auto &v : (*row)->values) {
            line += (line.empty() ? "" : "|") + zoq::to_text(v);
        }
        out.push_back(line);
    }
    return out;
}

// A site whose table days holds the 5th of March and the 3rd of May, both
// written in the German style.
void start_with_days(systest::Site &site) {
    ASSERT_TRUE(site.ok()) << site.last_error();
    ASSERT_TRUE(site.start_with({"create table days (k integer, d date)",
                                 "insert into days values (1, '05.03.1999')",
                                 "insert into days values (2, '03.05.1999 10:11:12')"}))
        << site.last_error();
}

// A server that reads dates month first (its own default, ISO, MDY) still
// stores and gives back the dates a client writes in the German style: the
// 5th of March, never the 3rd of May.
TEST(PgServer, GermanDatesHoldWhereTheServerReadsMonthFirst) {
    std::string err;
    auto style = testsupport::pg::query("postgres", "show DateStyle", err);
    ASSERT_EQ(style, std::vector<std::string>{"ISO, MDY"}) << err;

    systest::Site site;
    start_with_days(site);
    auto c = site.connect();
    ASSERT_TRUE(c.ok()) << c.error().message();
    const zoq::Param day{std::string("05.03.1999")};
    auto insert = c->execute("insert into days values (3, ?)", std::span(&day, 1));
    ASSERT_TRUE(insert.ok()) << insert.error().message();
    // Dates travel as date-time values.
    EXPECT_EQ(rows(*c, "select k, d from days order by k"),
              (std::vector<std::string>{"1|1999-03-05 00:00:00", "2|1999-05-03 10:11:12",
                                        "3|1999-03-05 00:00:00"}));
    EXPECT_EQ(rows(*c, "select k from days where d = '05.03.1999' order by k"),
              (std::vector<std::string>{"1", "3"}));

    // What the server holds, read beside the system.
    auto held = testsupport::pg::query(
        site.options().database,
        "select k, to_char(d, 'YYYY-MM-DD HH24:MI:SS') from days order by k", err);
    EXPECT_EQ(held, (std::vector<std::string>{"1|1999-03-05 00:00:00", "2|1999-05-03 10:11:12",
                                              "3|1999-03-05 00:00:00"}))
        << err;
}

// Dates made texts in SQL are in the session's style (GERMAN), whatever the
// server's own DateStyle.
TEST(PgServer, DateTextsAreInTheSessionStyle) {
    systest::Site site;
    start_with_days(site);
    auto c = site.connect();
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(rows(*c, "select k, varchar(d), char(d) from days order by k"),
              (std::vector<std::string>{"1|05.03.1999|05.03.1999",
                                        "2|03.05.1999 10:11:12|03.05.1999 10:11:12"}));
}

// The server restarts while a client is connected: the client's next
// statement fails at once with an error saying the connection to the server
// is gone, and a new login works as before.
TEST(PgServer, RestartEndsTheSessionCleanlyAndTheNextLoginWorks) {
    systest::Site site;
    ASSERT_TRUE(site.ok()) << site.last_error();
    ASSERT_TRUE(site.start_with({"create table items (k integer)", "insert into items values (1)"}))
        << site.last_error();
    auto before = site.connect();
    ASSERT_TRUE(before.ok()) << before.error().message();
    ASSERT_EQ(rows(*before, "select k from items"), std::vector<std::string>{"1"});

    ASSERT_TRUE(Server::cluster->restart()) << Server::cluster->why();

    const auto start = Clock::now();
    auto failed = before->execute("select k from items");
    ASSERT_FALSE(failed.ok());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    const zoq::Error &e = failed.error();
    EXPECT_EQ(e.sqlstate.substr(0, 2), "08") << e.message();
    EXPECT_EQ(e.text.find('\n'), std::string::npos) << "one line: " << e.message();

    auto after = site.connect();
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(rows(*after, "select k from items"), std::vector<std::string>{"1"});
    auto write = after->execute("insert into items values (2)");
    EXPECT_TRUE(write.ok()) << write.error().message();
    EXPECT_EQ(rows(*after, "select k from items order by k"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
