// The real broker starting the real agent on the embedded runtime, reached
// with the client library: a login checked by the configured password
// check, a query through the agent's command loop, and the refusals a
// client library reports.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/zoq_client.h"
#include "tests/broker/broker_harness.h"
#include "tests/support/pg_installation.h"

namespace {

using broker_test::Broker;

// Runs zoqdb with the database directory and the given standard input.
int zoqdb(const std::string &data, const std::vector<std::string> &args, const std::string &input) {
    // The input file lies in the data directory and is overwritten by each call, so calls on the
    // same directory must not overlap. The directory reaches the program through II_DATABASE, not
    // as an argument.
    std::string in_path = data + "/.stdin";
    broker_test::write_file(in_path, input);
    return broker_test::run_program(ZOQDB_BIN, args, {{"II_DATABASE", data}}, in_path, "");
}

class BrokerAgent : public testing::Test {
  protected:
    // Runs once for the suite, and the order counts: the user must exist before a database can be
    // owned by her, and the table needs the database. The broker starts last, when everything its
    // agents open is in place.
    static void SetUpTestSuite() {
        broker_ = new Broker;
        data_ = new testsupport::ScratchDir("zoq_broker_data");
        const std::string data = data_->str();
        std::string err;
        ASSERT_TRUE(testsupport::pg::begin_installation(err)) << err;
        ASSERT_EQ(zoqdb(data, {"createuser", "ann", "--password-stdin"}, "s3cret\n"), 0);
        testsupport::pg::remember_password("ann", "s3cret");
        ASSERT_EQ(zoqdb(data, {"createdb", "shop", "--owner", "ann"}, ""), 0);
        ASSERT_EQ(zoqdb(data, {"sql", "shop"},
                        "create table items (id integer not null, name varchar(20));\n"
                        "insert into items values (1, 'apple');\n"
                        "insert into items values (2, 'pear');\n"),
                  0);
        std::string env = "[Environment db]\nII_DATABASE = " + data + "\nII_DATE_FORMAT = GERMAN\n";
        // Port 0 lets the system pick a free port, which options() later takes from the broker.
        // Both drivers run the same agent in the same environment and differ in Auth: requestor
        // "odbc" gets the driver with Auth = s, where the CheckPwd command decides on the
        // password, and "direct" the one with Auth = d, where that check is left out. The quotes
        // keep paths with blanks in one piece for the command.
        std::string cfg = "[TCP]\nPort = 0\n[Communications]\nCheckPwd = II_DATABASE='" + data +
                          "' '" + ZOQDB_BIN + "' checkpw\n" + env +
                          "[driver checked]\nProgram = " INGAGENT_BIN
                          "\nEnvironment = db\nAuth = s\nDirectory = @DIR@\n"
                          "[driver direct]\nProgram = " INGAGENT_BIN
                          "\nEnvironment = db\nAuth = d\nDirectory = @DIR@\n"
                          "[Requestor_List]\nodbc:a:b:c = accept driver checked\ndirect:a:b:c = "
                          "accept driver direct\n";
        ASSERT_TRUE(broker_->start(cfg)) << broker_->stderr_text();
    }
    static void TearDownTestSuite() {
        // The broker goes first, because its agents work in the data directory that is removed
        // after it.
        delete broker_;
        delete data_;
    }

    // Valid after the suite's setup, since the port is known once the broker runs. The time
    // limits, 10 seconds to connect and 20 for input and output, turn a hanging broker or agent
    // into a failed test.
    static zoq::ConnectOptions options(const std::string &requestor, const std::string &password) {
        zoq::ConnectOptions o;
        o.host = "127.0.0.1";
        o.port = broker_->port;
        o.login.requestor = requestor;
        o.login.database = "shop";
        o.login.user = "ann";
        o.login.password = password;
        o.connect_timeout = std::chrono::milliseconds(10000);
        o.timeouts.io = std::chrono::milliseconds(20000);
        return o;
    }

    static Broker *broker_;
    static testsupport::ScratchDir *data_;
};
Broker *BrokerAgent::broker_ = nullptr;
testsupport::ScratchDir *BrokerAgent::data_ = nullptr;

TEST_F(BrokerAgent, CheckedLoginReachesTheCommandLoop) {
    // The same query runs over both ways of checking a password, so a failure of one shows which;
    // the trace adds the requestor's name to the message.
    for (const char *requestor : {"odbc", "direct"}) {
        SCOPED_TRACE(requestor);
        auto conn = zoq::Connection::connect(options(requestor, "s3cret"));
        ASSERT_TRUE(conn.ok()) << conn.error().message() << "\n" << broker_->log();
        auto rows = conn->execute("select name from items order by id");
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        std::vector<std::string> names;
        for (;;) {
            auto row = rows->next();
            ASSERT_TRUE(row.ok()) << row.error().message();
            // next() has three outcomes: an error, a row, or success without a row, which is the
            // end of the result and the way out of the loop.
            if (!row->has_value()) {
                break;
            }
            names.push_back(zoq::to_text((*row)->values.at(0)));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"apple", "pear"}));
    }
}

TEST_F(BrokerAgent, WrongPasswordIsRefused) {
    auto checked = zoq::Connection::connect(options("odbc", "wrong"));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().kind, zoq::ErrorKind::Login) << checked.error().message();
    // This refusal has a fixed text from the broker. For the direct login below just the kind is
    // checked, as the wording comes from the runtime.
    EXPECT_EQ(checked.error().text, "Error auth user...");
    // Without the broker's check the runtime refuses the login itself.
    auto direct = zoq::Connection::connect(options("direct", "wrong"));
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().kind, zoq::ErrorKind::Login) << direct.error().message();
    // The password tried must not show up in the broker's log. The search is for the bare word, so
    // a log message that used "wrong" in another sense would fail here too.
    EXPECT_EQ(broker_->log().find("wrong"), std::string::npos);
}

TEST_F(BrokerAgent, UnknownRequestorIsABrokerRefusal) {
    // User and password are right, so the missing entry in the requestor list is the one reason
    // left for a refusal. The kind must be Broker, which lets a caller tell it from a failed
    // login.
    auto conn = zoq::Connection::connect(options("nobody", "s3cret"));
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().kind, zoq::ErrorKind::Broker);
    EXPECT_EQ(conn.error().text, "Error cannot find your requestor.");
}

}  // namespace
