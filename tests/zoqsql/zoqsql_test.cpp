// zoqsql run as a user would, against a real broker and agent on loopback.
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/zoq_client.h"
#include "tests/support/pg_installation.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sockets.h"

namespace {

namespace fs = std::filesystem;

// The programs under test, as the build placed them.
std::string program(std::string_view name) {
    // The three names are tested one by one, and the last return serves ZOQDB, so it also answers
    // for a name that is not tested here.
    if (name == "ZOQSQL") {
        return ZOQSQL_PATH;
    }
    if (name == "ZOQSERVER") {
        return ZOQSERVER_PATH;
    }
    if (name == "INGAGENT") {
        return INGAGENT_PATH;
    }
    return ZOQDB_PATH;
}

using testsupport::Outcome;
using testsupport::run;

// A newline at the very end adds no extra element: "a\nb\n" gives two lines and an empty string
// gives none. Blank lines in between are kept, so the size of the result can be compared with an
// exact number of output lines.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) {
        out.push_back(l);
    }
    return out;
}

// A port on which nothing listens.
int closed_port() {
    // The system picks the port for a real listener, which is closed at once, so a later connect
    // is refused. That holds as long as no other process is given the same number in the meantime.
    int port = 0;
    close(testsupport::loopback_listener(&port));
    return port;
}

// An installation with user alice (password "secret"), database demo with
// the tables t and big, and a broker serving it on a system-chosen port.
class System : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so scratch has to stand before dir,
    // which takes its path from it.
    testsupport::ScratchDir scratch{"zoqsql_test"};
    std::string dir = scratch.str(), data, home;
    // Stays -1 until start_broker() has forked. TearDown() tests for this, because it also runs
    // when an assertion has ended SetUp() early.
    pid_t broker = -1;
    // Zero means not yet known. The loop in start_broker() runs until this changes, and env()
    // hands the value to the client.
    int port = 0;

    void SetUp() override {
        data = dir + "/data";
        home = dir + "/home";
        fs::create_directories(data);
        fs::create_directories(home);
        // The administration commands below and the broker must see the same II_DATABASE, or the
        // broker would not find the user and tables made here.
        std::map<std::string, std::string> env = {{"II_DATABASE", data}};
        std::string zoqdb = program("ZOQDB"), err;
        ASSERT_TRUE(testsupport::pg::begin_installation(err)) << err;
        ASSERT_EQ(run({zoqdb, "createuser", "alice", "--password-stdin"}, env, "secret\n").status,
                  0);
        testsupport::pg::remember_password("alice", "secret");
        ASSERT_EQ(run({zoqdb, "createdb", "demo", "--owner", "alice"}, env).status, 0);
        // The recursive select starts at 1 and adds 1 as long as x is below 10000, so big holds
        // exactly the numbers 1 to 10000. Table t gets one row with a text and one with a NULL;
        // tests rely on these two rows and their values.
        Outcome sql = run({zoqdb, "sql", "demo"}, env,
                          "create table t (a integer, b varchar(20));\n"
                          "insert into t values (1, 'one');\n"
                          "insert into t values (2, NULL);\n"
                          "create table big (n integer);\n"
                          "insert into big with recursive c(x) as (select 1 union all "
                          "select x + 1 from c where x < 10000) select x from c;\n");
        ASSERT_EQ(sql.status, 0) << sql.err;
        // The stream is a temporary that is closed at the end of this statement, so the
        // configuration is complete on disk before the broker starts. Port 0 leaves the choice to
        // the system. The requestor list accepts odbc and rejects guest with the very text that
        // the test of connection failures expects.
        std::ofstream(dir + "/vantorum.cfg")
            << "[TCP]\nPort = 0\n"
            << "[Communications]\nCheckPwd = " << zoqdb << " checkpw\n"
            << "[Environment ing]\nII_DATABASE = " << data << "\n"
            << "[driver ingres]\nProgram = " << program("INGAGENT") << "\n"
            << "Environment = ing\nAuth = s\nServer_CP = *\nClient_CP = *\n"
            << "[Requestor_List]\n"
            << "odbc:any:any:any = accept driver ingres\n"
            << "guest:any:any:any = reject Not allowed here\n";
        // A fatal assertion inside start_broker() returns only from that function. This must
        // therefore stay the last step of SetUp(); GoogleTest then skips the test body by itself.
        start_broker();
    }

    void start_broker() {
        broker = fork();
        if (broker == 0) {
            // The broker's pid file appears in ZOQHOME, and the parent looks for it in the same
            // directory to learn the port.
            setenv("ZOQHOME", home.c_str(), 1);
            setenv("II_DATABASE", data.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            // Standard input and output go to /dev/null; standard error is left as it is, so the
            // broker's messages there still reach whoever runs the tests.
            dup2(null, 0);
            dup2(null, 1);
            // The configuration file was written to dir, and the broker's log is later read from
            // there, so the broker has to run in that directory. The child leaves with _exit() so
            // that it does not run the exit handlers or flush the buffers it copied from the test
            // process.
            if (chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            std::string server = program("ZOQSERVER");
            execl(server.c_str(), server.c_str(), static_cast<char *>(nullptr));
            // Reached only when execl() fails. The parent does not look at this status; it notices
            // the failure because no port turns up.
            _exit(127);
        }
        // The pid file's name ends with the port the broker listens on.
        for (int i = 0; i < 200 && port == 0; ++i) {
            for (const auto &e : fs::directory_iterator(home)) {
                std::string name = e.path().filename();
                if (name.starts_with(".zoqserver.")) {
                    // Only what follows the last dot counts: a name ending in ".41234" gives
                    // 41234. Text that is not a number gives 0, and the search goes on.
                    port = std::atoi(name.substr(name.rfind('.') + 1).c_str());
                }
            }
            if (port == 0) {
                // With 200 rounds of 25 ms the broker has about 5 seconds to come up before the
                // assertion below fails.
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_NE(port, 0) << "the broker did not start";
    }

    void TearDown() override {
        if (broker > 0) {
            kill(broker, SIGTERM);
            int st;
            // Waiting for the broker to end leaves no zombie behind and makes sure that it no
            // longer writes into the scratch directory when that is removed.
            waitpid(broker, &st, 0);
        }
        // Agents end on their own once their client is gone and may still be
        // writing their log for a moment.
        EXPECT_TRUE(scratch.remove()) << dir;
    }

    std::map<std::string, std::string> env(std::string password = "secret") const {
        std::map<std::string, std::string> e = {
            {"HOME", home},           {"ZOQPORT", std::to_string(port)}, {"ZOQHOST", "127.0.0.1"},
            {"ZOQREQUESTOR", "odbc"}, {"ZOQDATABASE", "demo"},           {"ZOQUSER", "alice"},
            {"ZOQTIMEOUT", "30"}};
        // An empty password leaves the variable out altogether instead of setting it to nothing.
        // Tests use env("") to make the client turn to its password file, its prompt or its error
        // message.
        if (!password.empty()) {
            e["ZOQPASSWORD"] = password;
        }
        return e;
    }

    Outcome zoqsql(std::vector<std::string> args, const std::string &input = "",
                   std::map<std::string, std::string> e = {}) {
        // An empty map stands for the default environment, so this helper cannot run the client
        // with no variables at all; the tests that want that call run() directly.
        if (e.empty()) {
            e = env();
        }
        args.insert(args.begin(), program("ZOQSQL"));
        // The client works in dir, which is why tests can write dir + "/script.sql" and then name
        // the file simply as script.sql.
        return run(args, e, input, dir);
    }
};

// The same NULL is checked in three forms: as the word NULL in the aligned table, as an empty
// field in CSV, and as the text given with --null.
TEST_F(System, OneStatementWithANull) {
    Outcome r = zoqsql({"-c", "select a, b from t order by a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " a | b\n"
              "---+------\n"
              " 1 | one\n"
              " 2 | NULL\n"
              "(2 rows)\n");
    EXPECT_EQ(r.err, "");

    Outcome csv = zoqsql({"--csv", "-c", "select a, b from t order by a"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "a,b\n1,one\n2,\n");

    // The replacement text counts for the column width: "(null)" has 6 characters, and one blank
    // on each side makes the rule 8 dashes long. With -q the row count is left out.
    Outcome other = zoqsql({"--null=(null)", "-q", "-c", "select b from t where a = 2"});
    EXPECT_EQ(other.out, " b\n--------\n (null)\n");
}

TEST_F(System, ValuesOfSeveralLinesKeepTheirColumns) {
    // The \n inside the literals are real newlines by the time the client sees them, so the values
    // 'it\ns' and 'two\nlines' each take up two lines of output.
    const std::string query =
        "select 'it\ns' as a, 1 as b, 'x' as c union all select 'one', 22, 'two\nlines';";
    // One query runs before and after \x, so the same rows pass through both layouts. In each, a
    // plus sign marks a value that continues on the next line, and the other columns stay blank
    // there. The expanded form ends without a row count.
    Outcome r = zoqsql({"-c", query + "\n\\x\n" + query});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " a   | b  | c\n"
              "-----+----+-------\n"
              " it +|  1 | x\n"
              " s   |    |\n"
              " one | 22 | two  +\n"
              "     |    | lines\n"
              "(2 rows)\n"
              "expanded display is on\n"
              "-[ RECORD 1 ]\n"
              "a | it+\n"
              "  | s\n"
              "b | 1\n"
              "c | x\n"
              "-[ RECORD 2 ]\n"
              "a | one\n"
              "b | 22\n"
              "c | two+\n"
              "  | lines\n");
}

// The script has a good insert, a statement that fails, and a count. The default is to carry on
// after the error but still to end with status 1.
TEST_F(System, ScriptWithAnErrorGoesOnAndFails) {
    std::ofstream(dir + "/script.sql") << "insert into t values (3, 'three');\n"
                                          "select nosuch\n  from t;\n"
                                          "select count(*) from t;\n";
    Outcome r = zoqsql({"-q", "-f", "script.sql"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("script.sql:3: ERROR: ")) << r.err;
    EXPECT_NE(r.err.find("nosuch"), std::string::npos) << r.err;
    // The fixture's two rows and the one inserted by the script make 3, which shows both that the
    // insert worked and that the count ran after the error.
    EXPECT_NE(r.out.find("        3\n"), std::string::npos) << r.out;

    // The script runs a second time on the same table. Its insert succeeds again, but -q hides the
    // tag, so the output is empty only if the final count is not reached.
    Outcome stop = zoqsql({"-q", "--on-error-stop", "-f", "script.sql"});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.out, "") << "nothing after the failed statement runs";

    // Statements read from standard input are reported under the name <stdin>, with the line
    // number counted in the same way as for a file.
    Outcome piped = zoqsql({"-q"}, "select a from t where a = 1;\nselect a from nowhere;\n");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, " a\n---\n 1\n");
    EXPECT_TRUE(piped.err.starts_with("<stdin>:2: ERROR: ")) << piped.err;
}

TEST_F(System, CatalogListings) {
    Outcome tables = zoqsql({"-c", "\\dt"});
    EXPECT_EQ(tables.status, 0) << tables.err;
    auto l = lines(tables.out);
    // Five lines are the heading, the rule, the two tables and the row count. The size is asserted
    // first because the checks below index into the vector.
    ASSERT_EQ(l.size(), 5u) << tables.out;
    EXPECT_EQ(l[0], " TABLE_SCHEM | TABLE_NAME | TABLE_TYPE");
    EXPECT_EQ(l[2], " alice       | big        | TABLE");
    EXPECT_EQ(l[3], " alice       | t          | TABLE");

    Outcome columns = zoqsql({"-q", "-c", "\\d t"});
    EXPECT_EQ(columns.status, 0) << columns.err;
    EXPECT_EQ(columns.out,
              "Table \"alice.t\"\n"
              " Column | Type        | Nullable\n"
              "--------+-------------+----------\n"
              " a      | integer     |\n"
              " b      | varchar(20) |\n");

    // In ODBC the number 4 is the type code of SQL_INTEGER, so the listing is narrowed to one
    // type: a heading and one row.
    Outcome types = zoqsql({"--csv", "-c", "\\dT 4"});
    EXPECT_EQ(types.status, 0) << types.err;
    ASSERT_EQ(lines(types.out).size(), 2u) << types.out;
    EXPECT_TRUE(lines(types.out)[1].starts_with("INTEGER,4,10,,,,1,0,2,0,0,0,INTEGER"));

    Outcome info = zoqsql({"-c", "\\info"});
    EXPECT_NE(info.out.find("   17  SQL_DBMS_NAME                    \"Ingres\"\n"),
              std::string::npos)
        << info.out;
}

// At 250 rows a portion, 10000 rows take 40 portions. The places checked would show rows lost,
// repeated or put in the wrong order between them.
TEST_F(System, TenThousandRowsInPortions) {
    Outcome r = zoqsql({"--csv", "--fetch=250", "-c", "select n from big order by n"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto l = lines(r.out);
    // The heading is at index 0, so the row with number n is found at index n, and 10000 rows give
    // 10001 lines.
    ASSERT_EQ(l.size(), 10001u);
    EXPECT_EQ(l[1], "1");
    EXPECT_EQ(l[5000], "5000");
    EXPECT_EQ(l[10000], "10000");

    // The widest value in the first portion is 250, which would give a rule of 5 dashes. The 7
    // dashes expected below come from 10000, with 5 digits and a blank on each side.
    Outcome aligned = zoqsql({"--fetch=250", "-c", "select n from big order by n"});
    EXPECT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_TRUE(aligned.out.ends_with("(10000 rows)\n"));
    // Sized over the whole result, not its first portion.
    EXPECT_TRUE(aligned.out.starts_with(" n\n-------\n     1\n")) << aligned.out.substr(0, 40);
}

TEST_F(System, SettingsAndTiming) {
    // The insert fails, yet the lines after it still run: the rollback clears the transaction, and
    // the count then shows that no row with 9 was stored. The later success does not reset the
    // exit status.
    Outcome r = zoqsql({"-c",
                        "\\autocommit off\n\\isolation serializable\n\\readonly on\n"
                        "insert into t values (9, 'nine');\n\\readonly off\n\\rollback\n\\timing\n"
                        "select count(*) from t where a = 9;"});
    EXPECT_EQ(r.status, 1) << "the insert fails while read-only";
    EXPECT_NE(r.err.find("readonly"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("autocommit is off\nisolation is serializable\nreadonly is on\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("        0\n(1 row)\nTime: "), std::string::npos) << r.out;

    // Errors from a -c text carry no file name or line number, unlike those from -f or standard
    // input, so the whole message can be compared.
    Outcome bad = zoqsql({"-c", "\\isolation repeatable_read"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(
        bad.err,
        "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported. (SQLSTATE S1001, code 1)\n");
}

TEST_F(System, EachConnectionFailureIsOneLine) {
    std::string p = std::to_string(port);
    std::string closed = std::to_string(closed_port());
    // An empty password means that none is passed on, and an empty line means that only the start
    // of the message is checked. The last case has a password of 12 characters, one more than the
    // 11 that a login can carry.
    struct Case {
        std::vector<std::string> args;
        std::string password;
        std::string line;
    } cases[] = {
        {{"-p", closed},
         "secret",
         "zoqsql: cannot connect to 127.0.0.1:" + closed + ": Connection refused"},
        {{"-h", "no-such-host.invalid"}, "secret", ""},
        {{"-r", "guest"}, "secret", "zoqsql: the server refused the connection: Not allowed here"},
        {{"-r", "nobody"},
         "secret",
         "zoqsql: the server refused the connection: Error cannot find your requestor."},
        {{},
         "wrong",
         "zoqsql: login refused: wrong user name or password (server: Error auth user...)"},
        {{"-g", "nogroup"},
         "secret",
         "zoqsql: login refused: wrong user name or password, or a group (nogroup) the user "
         "is not in (server: Error auth user...)"},
        {{"-R", "norole"},
         "secret",
         "zoqsql: login refused: wrong user name or password, or a wrong role (norole) or role "
         "password (server: Error auth user...)"},
        {{}, "", "zoqsql: no password given (ZOQPASSWORD, ~/.zoqpass or -W)"},
        {{}, "twelve-chars", "zoqsql: password longer than the 11 characters a login can carry"},
    };
    for (const auto &t : cases) {
        auto args = t.args;
        // Each case would run the same harmless statement if it got through, so empty output and
        // status 2 show that it stopped at the connection. Status 1 is what a failed statement
        // gives.
        args.insert(args.end(), {"-c", "select 1"});
        Outcome r = zoqsql(args, "", env(t.password));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        // The message for an unknown host ends with the system resolver's own words, which vary
        // from one system to another, so that case compares only the part before them.
        if (!t.line.empty()) {
            EXPECT_EQ(lines(r.err)[0], t.line);
        } else {
            EXPECT_TRUE(r.err.starts_with("zoqsql: cannot connect to no-such-host.invalid:"))
                << r.err;
        }
    }
}

TEST_F(System, PasswordFileOnlyWhenPrivate) {
    std::string file = home + "/.zoqpass";
    std::ofstream(file) << "127.0.0.1:" << port << ":demo:alice:secret\n";
    // The mode of a newly created file depends on the umask, so it is set explicitly. With 0600
    // only the owner can read the file, and the password in it is used without a word.
    chmod(file.c_str(), 0600);
    Outcome ok = zoqsql({"-q", "-c", "select a from t where a = 1"}, "", env(""));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");

    // Now everyone may read the file, although its contents are unchanged. The client is expected
    // to warn, ignore the file and then report that it has no password, which makes two lines.
    chmod(file.c_str(), 0644);
    Outcome open = zoqsql({"-q", "-c", "select a from t where a = 1"}, "", env(""));
    EXPECT_EQ(open.status, 2);
    auto l = lines(open.err);
    ASSERT_EQ(l.size(), 2u) << open.err;
    EXPECT_TRUE(l[0].starts_with("zoqsql: warning: password file")) << l[0];
    EXPECT_EQ(l[1], "zoqsql: no password given (ZOQPASSWORD, ~/.zoqpass or -W)");
}

TEST_F(System, CommandTagsNotLeftOverCounts) {
    // Statements with a row count alternate with statements that have none, so a count left over
    // from the one before would show. The insert copies 1, 2 and 3; the update finds nothing above
    // 10 and must say 0; the delete removes 1 and 2. The last statement starts with a comment,
    // which must not hide its tag.
    Outcome r = zoqsql({"-c",
                        "create table tags (n integer);\n"
                        "insert into tags select n from big where n <= 3;\n"
                        "create table after_insert (x integer);\n"
                        "update tags set n = 0 where n > 10;\n"
                        "delete from tags where n < 3;\n"
                        "set autocommit off;\n"
                        "commit;\n"
                        "/* gone */ drop table after_insert;"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "CREATE TABLE\nINSERT 3\nCREATE TABLE\nUPDATE 0\nDELETE 2\nSET\nCOMMIT\n"
              "DROP TABLE\n");
}

TEST_F(System, DatesInTheSessionStyleOrIso) {
    ASSERT_EQ(zoqsql({"-q", "-c",
                      "create table days (d date);\n"
                      "insert into days values ('24.12.2024');\n"
                      "insert into days values ('24.12.2024 10:20:30');"})
                  .status,
              0);
    // This environment asks for ISO dates through the variable; the cases below set it against the
    // command line option to show that the option wins over the variable.
    auto iso = env();
    iso["ZOQDATESTYLE"] = "iso";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
    } cases[] = {
        {{}, env(), "24.12.2024\n24.12.2024 10:20:30\n"},
        {{"--date-style", "iso"}, env(), "2024-12-24\n2024-12-24 10:20:30\n"},
        {{}, iso, "2024-12-24\n2024-12-24 10:20:30\n"},
        {{"--date-style=german"}, iso, "24.12.2024\n24.12.2024 10:20:30\n"},
    };
    for (auto &c : cases) {
        // A date without a time sorts before the same day at 10:20:30, so the order of the two
        // rows is fixed.
        c.args.insert(c.args.end(), {"--csv", "-c", "select d from days order by d"});
        Outcome r = zoqsql(c.args, "", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "d\n" + c.out) << c.args[0];
    }
    Outcome bad = zoqsql({"--date-style", "us", "-c", "select 1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.starts_with("zoqsql: unknown date style \"us\"")) << bad.err;
}

TEST_F(System, DescribeFormsFoldNamesAndFailOnUnknownOnes) {
    // Table axb is there to catch a mistake: in an SQL pattern the underscore matches any one
    // character, so a_b taken as a pattern would find axb too and list its column q.
    ASSERT_EQ(zoqsql({"-q", "-c",
                      "create table keyed (id integer not null primary key, name varchar(10));\n"
                      "create index keyed_name on keyed (name);\n"
                      "create view tv as select a from t;\n"
                      "create table a_b (p integer);\n"
                      "create table axb (q integer);"})
                  .status,
              0);
    // Each test gets an installation of its own, so the full list for \d can be written out: the
    // two tables of the fixture and the four relations created above. Names typed in capitals must
    // find the ones stored in lower case.
    struct Case {
        std::string command;
        std::vector<std::string> out;  // after the header
    } cases[] = {
        {"\\d",
         {"alice,a_b,TABLE", "alice,axb,TABLE", "alice,big,TABLE", "alice,keyed,TABLE",
          "alice,t,TABLE", "alice,tv,VIEW"}},
        {"\\dt K*", {"alice,keyed,TABLE"}},
        {"\\d KEYED", {"id,integer,not null", "name,varchar(10),\"\""}},
        {"\\d tv", {"a,integer,\"\""}},
        {"\\d a_b", {"p,integer,\"\""}},  // a name, not a pattern
        {"\\di Keyed", {"keyed,(primary key),0,1,id,A", "keyed,keyed_name,1,1,name,A"}},
    };
    for (const auto &c : cases) {
        Outcome r = zoqsql({"--csv", "-c", c.command});
        EXPECT_EQ(r.status, 0) << c.command << r.err;
        auto l = lines(r.out);
        // Erasing the first element of an empty vector is undefined, so the test stops here if the
        // command printed nothing.
        ASSERT_FALSE(l.empty()) << c.command;
        l.erase(l.begin());
        EXPECT_EQ(l, c.out) << c.command;
    }
    // This message has no "ERROR: " in front and goes to standard error, but the status is 1 as
    // for a failed statement.
    Outcome none = zoqsql({"-c", "\\d nosuch"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "Did not find any relation named \"nosuch\".\n");
}

TEST_F(System, BufferFilesOutputAndExpandedDisplay) {
    std::ofstream(dir + "/part.sql") << "select b from t where a = 1;\n\\echo from the file\n";
    // The commands are mixed into unfinished statements on purpose. \p shows the buffer without
    // running it, \r throws it away, and \x takes effect at once while "select a," stays in the
    // buffer and is completed by the next line. \o moves query results to a file until a bare \o
    // moves them back.
    Outcome r = zoqsql({"-c",
                        "select a\n"
                        "\\p\n"
                        "\\r\n"
                        "select 'after reset' as s;\n"
                        "select a,\n"
                        "\\x\n"
                        "b from t where a = 1;\n"
                        "\\x off\n"
                        "\\o result.txt\n"
                        "\\i part.sql\n"
                        "\\o\n"
                        "\\echo back"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "select a\n"
              "Query buffer reset (cleared).\n"
              " s\n-------------\n after reset\n(1 row)\n"
              "expanded display is on\n"
              "-[ RECORD 1 ]\na | 1\nb | one\n"
              "expanded display is off\n"
              "from the file\n"
              "back\n");
    // The file gets the query result only; the \echo in part.sql ran while \o was in force, yet
    // its text is expected on standard output.
    std::ifstream file(dir + "/result.txt");
    std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, " b\n-----\n one\n(1 row)\n");

    Outcome missing = zoqsql({"-c", "\\i nosuch.sql"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ERROR: nosuch.sql: No such file or directory\n");
}

TEST_F(System, ACommandMayFollowSqlOnItsLine) {
    // A command in the middle of a statement runs at once, so "inside two" comes before the result
    // of the statement around it. The backslash inside the quotes belongs to the value and starts
    // no command. After \q nothing more is read, so the last select leaves no output.
    Outcome r = zoqsql({"-q", "--csv", "-c",
                        "select a from t where a = 1; \\echo after one\n"
                        "select b from t \\echo inside two\n"
                        "where a = 1;\n"
                        "select 'a\\b' as s; \\q\n"
                        "select 'not run' as s;"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\n1\nafter one\ninside two\nb\none\ns\na\\b\n");
}

TEST_F(System, DefaultRequestorAndVersion) {
    auto e = env();
    // With the variable removed, the client has to fall back on its built-in requestor, which
    // \conninfo must show as odbc.
    e.erase("ZOQREQUESTOR");
    Outcome r = zoqsql({"-q", "-c", "\\conninfo"}, "", e);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "You are connected to database \"demo\" as user \"alice\" on host "
              "\"127.0.0.1\" at port \"" +
                  std::to_string(port) + "\" through requestor \"odbc\".\n");

    // The environment is empty here, so no host, user or password is given, and the version must
    // still be printed.
    Outcome v = run({program("ZOQSQL"), "--version"}, {});
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(v.out.starts_with("zoqsql (zoq) ")) << v.out;
}

// zoqsql on a terminal (the slave side of a pty), driven from its master.
class Terminal {
  public:
    // The number of rows is the screen height that the shell sees; the pager test makes it small
    // so that a result of 20 rows no longer fits.
    explicit Terminal(const std::map<std::string, std::string> &env, unsigned short rows = 24) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = 80;
        // forkpty() gives the child the slave side as its controlling terminal and standard
        // streams, so the shell behaves as it does for a person at a keyboard. In the child it
        // returns 0.
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            for (const auto &[k, v] : env) {
                setenv(k.c_str(), v.c_str(), 1);
            }
            // Set after the loop, so it wins over a TERM in env and over the one inherited from
            // the test process.
            setenv("TERM", "dumb", 1);
            std::string sql = program("ZOQSQL");
            execl(sql.c_str(), sql.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        // A result of 0 means that the shell is still running, for instance after a failed
        // assertion, and it is then killed and reaped. After wait() or kill_now() has reaped it,
        // pid_ is -1 and must not be passed on, since waitpid() takes -1 as any child.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    // The negation uses the result of write(); a plain cast to void does not silence the warning
    // about an ignored result in GCC.
    void send(std::string_view text) { (void)!write(master_, text.data(), text.size()); }

    // Reads until want appears after what the last expect() matched (at most
    // 20 s); true when it did.
    bool expect(const std::string &want) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::size_t at;
        // The search starts at mark_, so a prompt that has been matched once cannot satisfy a
        // later call. Text that arrived together with an earlier match is still found without
        // reading again.
        while ((at = seen.find(want, mark_)) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pollfd p{master_, POLLIN, 0};
            // Waiting at most 200 ms at a time brings the loop back to the deadline even when the
            // shell prints nothing.
            if (poll(&p, 1, 200) <= 0) {
                continue;
            }
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            // On Linux, reading the master fails once the shell has ended and closed its side, so
            // the call gives up at once instead of waiting out the 20 seconds.
            if (n <= 0) {
                return false;
            }
            seen.append(buf, std::size_t(n));
        }
        // Only a match moves the mark; after a failed call the next one searches the same text
        // again.
        mark_ = at + want.size();
        return true;
    }

    void kill_now() {
        // SIGKILL cannot be caught, so the shell has no chance to save anything on its way out.
        // Whatever is found in its history afterwards was written earlier.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The exit status, or -1 when the shell has not ended within 10 s.
    int wait() {
        int st = 0;
        for (int i = 0; i < 400; ++i) {
            char buf[4096];
            pollfd p{master_, POLLIN, 0};
            // Output read here is thrown away and not added to seen, so a test that wants to check
            // a text must call expect() for it first.
            if (poll(&p, 1, 0) > 0 && read(master_, buf, sizeof buf) > 0) {
                continue;  // keeps the shell from blocking on a full terminal
            }
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                // A shell ended by a signal also gives -1, so comparing with 0 accepts only a
                // normal exit.
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // The shell is still running, and pid_ keeps its number so that the destructor can kill
        // it.
        return -1;
    }

    // Holds all that expect() has read: the output, the echo of what was typed, and line ends as
    // \r\n, since the terminal turns each \n into that pair. It is public so that tests can search
    // it and print it on failure.
    std::string seen;

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::size_t mark_ = 0;
};

std::string history_of(const std::string &home) {
    // If the file does not exist, the stream yields no characters and the result is an empty
    // string.
    std::ifstream history(home + "/.zoqsql_history");
    return std::string((std::istreambuf_iterator<char>(history)), std::istreambuf_iterator<char>());
}

TEST_F(System, InteractiveWithPasswordPromptAndHistory) {
    // No password is in the environment and there is no password file, so the shell has to ask on
    // the terminal.
    Terminal term(env(""));
    EXPECT_TRUE(term.expect("Password for user alice: ")) << term.seen;
    term.send("secret\n");
    EXPECT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("select a\n");
    EXPECT_TRUE(term.expect("demo-> ")) << term.seen;
    term.send("from t where a = 2;\n");
    EXPECT_TRUE(term.expect("(1 row)")) << term.seen;
    term.send("\\q\n");
    EXPECT_EQ(term.wait(), 0) << term.seen;
    // A terminal normally echoes what is typed, so the password would show up in seen if the shell
    // had not turned the echo off for the prompt.
    EXPECT_EQ(term.seen.find("secret"), std::string::npos) << "the password is not echoed";
    EXPECT_NE(history_of(home).find("from t where a = 2;"), std::string::npos);
    // The broker runs in dir and its log is read from there. A rejected login in it would mean
    // that the shell had tried to connect before asking for the password.
    std::ifstream log(dir + "/srv_log.log");
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("Bad auth"), std::string::npos) << "no try without the password";
}

TEST_F(System, PromptShowsOpenQuoteCommentAndTransaction) {
    Terminal term(env());
    // A step with empty input sends nothing and only waits for the next text, as when both a
    // command tag and the prompt after it are to be checked. Before the ">", "=" stands for an
    // empty buffer, "-" for an unfinished statement and a quote for an open literal. An open
    // comment shows "*" in place of "=", an open transaction adds "*" after the sign.
    struct Step {
        std::string input, then;
    } steps[] = {
        {"", "demo=> "},
        {"-- a comment line stays out of the buffer\n", "demo=> "},
        {"select 'open\n", "demo'> "},
        {"quote' as q;\n", "demo=> "},
        {"/* open\n", "demo*> "},
        {"comment */\n", "demo=> "},
        {"select 1\n", "demo-> "},
        {";\n", "demo=> "},
        {"\\autocommit off\n", "demo=> "},
        {"insert into t values (5, 'five');\n", "INSERT 1"},
        {"", "demo=*> "},
        {"select a\n", "demo-*> "},
        {"from t where a = 5;\n", "demo=*> "},
        {"rollback;\n", "ROLLBACK"},
        {"", "demo=> "},
    };
    for (const auto &s : steps) {
        term.send(s.input);
        // Each step waits for its prompt before the next line is sent, and it stops at the first
        // mismatch, as the later steps depend on the state left by this one.
        ASSERT_TRUE(term.expect(s.then)) << s.input << " then " << s.then << "\n" << term.seen;
    }
    term.send("\\q\n");
    EXPECT_EQ(term.wait(), 0);
}

TEST_F(System, CtrlCAtThePromptClearsAndHistoryKeepsStatementsWhole) {
    Terminal term(env());
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("select nosuch\n");
    ASSERT_TRUE(term.expect("demo-> ")) << term.seen;
    term.send("\x03");  // Ctrl-C drops the unfinished statement
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("select b\nfrom t\nwhere a = 1;\n");
    ASSERT_TRUE(term.expect("(1 row)")) << term.seen;
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    // These bytes are what a terminal sends for the up arrow. The newline then runs the recalled
    // statement, all three lines of it.
    term.send("\x1b[A\n");  // the up arrow brings the whole statement back
    ASSERT_TRUE(term.expect(" one\r\n")) << term.seen;
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("select 1 from nowhere;\n");
    ASSERT_TRUE(term.expect("ERROR: ")) << term.seen;
    term.send("\\q\n");
    EXPECT_EQ(term.wait(), 0) << "a failed statement does not change \\q's status";
    // Equal positions from both ends mean that the word does not occur twice. The first time is
    // the echo of the typing; an error message about it would be the second.
    EXPECT_EQ(term.seen.find("nosuch"), term.seen.rfind("nosuch")) << "never sent";
    std::string h = history_of(home);
    // Inside an entry the line breaks are stored as the byte 1, so that each statement takes one
    // line of the file. The literal is split after \x01 because a hex escape takes in all hex
    // digits that follow, and the f of "from" is one.
    EXPECT_NE(h.find("select b\x01"
                     "from t\x01"
                     "where a = 1;\n"),
              std::string::npos)
        << h;
}

TEST_F(System, ExitOrQuitAloneEndsTheShellAsInPsql) {
    // The second word shows that leading blanks, capitals and a closing semicolon make no
    // difference.
    for (const char *word : {"exit", "  QUIT;"}) {
        Terminal term(env());
        ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
        // With a statement already begun, "exit" becomes the alias of table t. The query then
        // returns both rows, which shows that the shell neither ended nor dropped the line.
        term.send("select a from t\nexit\n");  // inside a statement: SQL (an alias)
        ASSERT_TRUE(term.expect("demo-> ")) << term.seen;
        term.send(";\n");
        ASSERT_TRUE(term.expect("(2 rows)")) << term.seen;
        ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
        term.send(std::string(word) + "\n");
        EXPECT_EQ(term.wait(), 0) << term.seen;
    }
}

TEST_F(System, TwoSessionsAtOnceKeepBothHistories) {
    Terminal a(env()), b(env());
    ASSERT_TRUE(a.expect("demo=> ") && b.expect("demo=> ")) << a.seen << b.seen;
    a.send("select 1 as from_a;\n");
    b.send("select 2 as from_b;\n");
    ASSERT_TRUE(a.expect("(1 row)") && b.expect("(1 row)")) << a.seen << b.seen;
    // The sessions overlap and end one after the other. If b wrote back just the history it had
    // read at its start and its own lines, the line from a would be lost.
    a.send("\\q\n");
    EXPECT_EQ(a.wait(), 0);
    b.send("\\q\n");
    EXPECT_EQ(b.wait(), 0);
    std::string h = history_of(home);
    EXPECT_NE(h.find("select 1 as from_a;\n"), std::string::npos) << h;
    EXPECT_NE(h.find("select 2 as from_b;\n"), std::string::npos) << h;
}

TEST_F(System, TabCompletesTableNamesAndLearnsNewOnes) {
    Terminal term(env());
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("create table customers (id integer);\n");
    ASSERT_TRUE(term.expect("CREATE TABLE")) << term.seen;
    // The tab completes the name and adds a blank, so the semicolon typed after it lands as
    // "customers ;".
    term.send("select count(*) from cust\t;\n");
    ASSERT_TRUE(term.expect("customers ;")) << term.seen;
    ASSERT_TRUE(term.expect("(1 row)")) << term.seen;
    // This table is created after a completion has already taken place, so it is found only if the
    // shell does not keep using the names it knew then. "cud" does not fit customers, so the match
    // is unique.
    term.send("create table cuddly (x integer);\n");
    ASSERT_TRUE(term.expect("CREATE TABLE")) << term.seen;
    // Two completions in one line: "sel" becomes the keyword select with a blank, and "cud"
    // becomes the new table.
    term.send("sel\t* from cud\t;\n");
    ASSERT_TRUE(term.expect("select * from cuddly ;")) << term.seen;
    ASSERT_TRUE(term.expect("(0 rows)")) << term.seen;
    term.send("\\q\n");
    EXPECT_EQ(term.wait(), 0);
}

TEST_F(System, LongOutputGoesThroughThePagerUnlessTurnedOff) {
    struct Case {
        std::string first;  // a command before the query, or nothing
        bool paged;
    } cases[] = {{"", true}, {"\\pset pager off\n", false}};
    for (const auto &c : cases) {
        auto e = env();
        // This pager puts a mark in front of each line that passes through it. The rows of the
        // table start with a blank, hence "paged: 20".
        e["PAGER"] = "sed s/^/paged:/";
        Terminal term(e, 10);
        ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
        term.send(c.first + "select n from big where n <= 20 order by n;\n");
        // In the echo of the query, 20 is followed by a blank and not by a line end, so this
        // matches the last row of the result and not the typed text.
        ASSERT_TRUE(term.expect("20\r\n")) << term.seen;
        EXPECT_EQ(term.seen.find("paged: 20\r\n") != std::string::npos, c.paged) << term.seen;
        // This result has four lines, a heading, a rule, a row and the count, which fit on the 10
        // rows of the screen, so no mark may appear even where the pager is on.
        term.send("select 'short' as s;\n");
        ASSERT_TRUE(term.expect("(1 row)")) << term.seen;
        EXPECT_EQ(term.seen.find("paged: short"), std::string::npos) << "fits the screen";
        term.send("\\q\n");
        EXPECT_EQ(term.wait(), 0);
    }
}

TEST_F(System, CtrlCDuringAStatementReconnects) {
    Terminal term(env());
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    // With autocommit off the insert leaves a transaction open, which the star in the prompt
    // confirms before the long statement is sent.
    term.send("\\autocommit off\ninsert into t values (9, 'nine');\n");
    ASSERT_TRUE(term.expect("demo=*> ")) << term.seen;
    // Joining big with itself without a condition gives 10000 times 10000, or 100 million,
    // combinations to count, which keeps the statement running long enough to be interrupted.
    term.send("select count(*) from big x, big y;\n");
    // The pause lets the statement get under way; a Ctrl-C sent too early would only clear the
    // prompt, which is another test.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    term.send("\x03");
    ASSERT_TRUE(term.expect("Statement cancelled; the open transaction was rolled back.\r\n"))
        << term.seen;
    // The prompt has no star now: the new connection has no open transaction. The count that
    // follows must be 0, because the insert went with the old one.
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("select count(*) from t where a = 9;\n");
    ASSERT_TRUE(term.expect("        0\r\n(1 row)")) << term.seen;
    // Autocommit is still off on the new connection.
    ASSERT_TRUE(term.expect("demo=*> ")) << term.seen;
    // Even a shell killed while its statement runs has saved it in its history.
    term.send("select count(*) from big x, big y where x.n > 1;\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The shell is killed in the middle of the statement, so its line can be in the history only
    // if it was saved before the statement finished.
    term.kill_now();
    EXPECT_NE(history_of(home).find("select count(*) from big x, big y where x.n > 1;\n"),
              std::string::npos);
}

TEST_F(System, CtrlCDuringAFileOfBackslashIStopsTheFile) {
    const std::string file = dir + "/long.sql";
    // The slow statement stands between two quick ones: the first shows that the file has started,
    // and the third must not run once the second is cancelled.
    std::ofstream(file) << "select 'one' as first;\n"
                           "select count(*) from big x, big y;\n"
                           "select 'three' as third;\n";
    Terminal term(env());
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    term.send("\\i " + file + "\n");
    ASSERT_TRUE(term.expect(" one\r\n(1 row)")) << term.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    term.send("\x03");
    // No transaction was open here, so the first sentence ends without the part about a rollback
    // that the previous test expects.
    ASSERT_TRUE(term.expect("Statement cancelled.\r\nThe rest of " + file + " was not run.\r\n"))
        << term.seen;
    ASSERT_TRUE(term.expect("demo=> ")) << term.seen;
    // A new statement must work after the cancel, which shows that the shell is connected again
    // and has not ended with the file.
    term.send("select 'four' as fourth;\n");
    ASSERT_TRUE(term.expect(" four\r\n(1 row)")) << term.seen;
    term.send("\\q\n");
    EXPECT_EQ(term.wait(), 0) << term.seen;
    // The word stands only in the file and was not typed, so the terminal has no echo of it. If it
    // appears at all, the third statement has run.
    EXPECT_EQ(term.seen.find("three"), std::string::npos) << term.seen;
}

TEST(RunScript, SaysThatItsPortIsInUseBeforeItsBanner) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address are left at zero, so the system picks a free port on all interfaces.
    // getsockname() then tells which one, in network byte order, hence the ntohs() below.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 1), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    std::string port = std::to_string(ntohs(a.sin_port));
    const testsupport::ScratchDir scratch("zoqsql_run");
    const std::string tmpl = scratch.str();
    // The home and demo directories lie in the scratch directory, so the check at the end can see
    // whether the script created anything before it stopped.
    Outcome r = run({"/bin/bash", std::string(ZOQ_SOURCE_DIR) + "/scripts/run.sh"},
                    {{"ZOQ_PORT", port}, {"HOME", tmpl}, {"ZOQ_DEMO_DIR", tmpl + "/demo"}});
    close(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no banner, nothing built";
    EXPECT_EQ(r.err, "run.sh: port " + port +
                         " is already in use (a running zoqserver? stop it with zoqstop " + port +
                         ", or set ZOQ_PORT)\n");
    EXPECT_FALSE(fs::exists(tmpl + "/demo"));
}

// The demo set-up of run.sh on a directory that already holds other users'
// work: it adds what of the demo is missing and removes nothing.
TEST(RunScript, DemoSetUpKeepsWhatTheDirectoryHolds) {
    const testsupport::ScratchDir scratch("zoqsql_demo");
    const std::string home = scratch.str(), data = home + "/data";
    const std::map<std::string, std::string> env{{"HOME", home}, {"II_DATABASE", data}};
    // No broker is started in this test. The port 7001 matters only as a part of the line that the
    // script writes to the password file.
    auto demo_db = [&] {
        return run({"/bin/bash", std::string(ZOQ_SOURCE_DIR) + "/scripts/demo-db.sh",
                    program("ZOQDB"), data, "7001"},
                   env);
    };
    auto zoqdb = [&](std::vector<std::string> args, const std::string &input = "") {
        args.insert(args.begin(), program("ZOQDB"));
        return run(args, env, input);
    };
    auto password = [&] {
        std::string file = testsupport::read_file(home + "/.zoqpass");
        const std::string prefix = "localhost:7001:demo:demo:";
        EXPECT_TRUE(file.starts_with(prefix)) << file;
        // Takes what lies between the prefix and the end of the first line. For
        // "localhost:7001:demo:demo:stale" the prefix is 25 characters long and the newline is at
        // position 30, so 5 characters are taken.
        return file.substr(prefix.size(), file.find('\n') - prefix.size());
    };
    // The check reads the user and the password from these two variables and answers with its exit
    // status. It is the same zoqdb command that the fixture's broker is configured to use for
    // logins.
    auto password_works = [&](const std::string &pw) {
        auto e = env;
        e["ZOQ_USERID"] = "demo";
        e["ZOQ_PASSWORD"] = pw;
        return run({program("ZOQDB"), "checkpw"}, e).status == 0;
    };

    Outcome first = demo_db();
    ASSERT_EQ(first.status, 0) << first.err;
    // 11 is the most that a login can carry, as the test of connection failures shows with a
    // password of 12.
    EXPECT_EQ(password().size(), 11u);
    EXPECT_TRUE(password_works(password()));
    EXPECT_EQ(zoqdb({"sql", "demo"}, "select count(*) as n from customers;").out,
              "n\n3\n(1 row)\n");

    // Someone else's user and table, a sample table dropped, a stale password.
    ASSERT_EQ(zoqdb({"createuser", "alice"}).status, 0);
    ASSERT_EQ(zoqdb({"sql", "demo"}, "drop table customers; create table mine (a integer);").status,
              0);
    // The user demo still has the password from the first run, so the file and the installation
    // now disagree. The script must notice this and set a new password, not trust the file just
    // because it is there.
    testsupport::write_file(home + "/.zoqpass", "localhost:7001:demo:demo:stale\n");
    Outcome again = demo_db();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "gave user 'demo' a new password (in " + home +
                             "/.zoqpass)\nkeeping database 'demo'\n");
    EXPECT_TRUE(password_works(password()));
    EXPECT_NE(zoqdb({"listusers"}).out.find("\nalice|"), std::string::npos);
    // The answer 0 shows that the other user's table is still there and empty; had it been
    // removed, the query would fail.
    EXPECT_EQ(zoqdb({"sql", "demo"}, "select count(*) as n from mine;").out, "n\n0\n(1 row)\n");

    // Nothing has changed since the second run and the password in the file is right, so this time
    // the user must be kept as well.
    Outcome third = demo_db();
    EXPECT_EQ(third.out,
              "keeping user 'demo' (password in " + home + "/.zoqpass)\nkeeping database 'demo'\n");
}

TEST(Help, ExplainsEveryOption) {
    Outcome r = run({program("ZOQSQL"), "--help"}, {});
    EXPECT_EQ(r.status, 0);
    // The names come from the client library's own table, so an option added there without a place
    // in the help text makes this test fail.
    for (const auto &o : zoq::option_table()) {
        // A secret option is looked for under the name of its environment variable, the others as
        // a keyword with an equals sign.
        std::string shown = o.secret ? std::string(o.env) : "--" + std::string(o.keyword) + "=";
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
    }
    // These switches are looked for by name, in the spelling the help text uses, apart from the
    // loop over the table.
    for (const char *f : {"-c, --command", "-f, --file", "--csv", "--on-error-stop"}) {
        EXPECT_NE(r.out.find(f), std::string::npos) << f;
    }

    // A wrong option gives status 2, like a failed connection, so that scripts can tell it from a
    // failed statement, which gives 1.
    Outcome bad = run({program("ZOQSQL"), "--colour"}, {});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "zoqsql: unknown option --colour\nTry \"zoqsql --help\" for more information.\n");
}

}  // namespace
