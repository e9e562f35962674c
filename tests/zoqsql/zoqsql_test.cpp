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
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// The programs under test, as the build placed them.
std::string program(std::string_view name) {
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
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// An installation with user alice (password "secret"), database demo with
// the tables t and big, and a broker serving it on a system-chosen port.
class System : public ::testing::Test {
  protected:
    std::string dir, data, home;
    pid_t broker = -1;
    int port = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/zoqsql_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        data = dir + "/data";
        home = dir + "/home";
        fs::create_directories(data);
        fs::create_directories(home);
        std::map<std::string, std::string> env = {{"II_DATABASE", data}};
        std::string zoqdb = program("ZOQDB");
        ASSERT_EQ(run({zoqdb, "createuser", "alice", "--password-stdin"}, env, "secret\n").status,
                  0);
        ASSERT_EQ(run({zoqdb, "createdb", "demo", "--owner", "alice"}, env).status, 0);
        Outcome sql = run({zoqdb, "sql", "demo"}, env,
                          "create table t (a integer, b varchar(20));\n"
                          "insert into t values (1, 'one');\n"
                          "insert into t values (2, NULL);\n"
                          "create table big (n integer);\n"
                          "insert into big with recursive c(x) as (select 1 union all "
                          "select x + 1 from c where x < 10000) select x from c;\n");
        ASSERT_EQ(sql.status, 0) << sql.err;
        std::ofstream(dir + "/vantorum.cfg")
            << "[TCP]\nPort = 0\n"
            << "[Communications]\nCheckPwd = " << zoqdb << " checkpw\n"
            << "[Environment ing]\nII_DATABASE = " << data << "\n"
            << "[driver ingres]\nProgram = " << program("INGAGENT") << "\n"
            << "Environment = ing\nAuth = s\nServer_CP = *\nClient_CP = *\n"
            << "[Requestor_List]\n"
            << "odbc:any:any:any = accept driver ingres\n"
            << "guest:any:any:any = reject Not allowed here\n";
        start_broker();
    }

    void start_broker() {
        broker = fork();
        if (broker == 0) {
            setenv("ZOQHOME", home.c_str(), 1);
            setenv("II_DATABASE", data.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            std::string server = program("ZOQSERVER");
            execl(server.c_str(), server.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The pid file's name ends with the port the broker listens on.
        for (int i = 0; i < 200 && port == 0; ++i) {
            for (const auto &e : fs::directory_iterator(home)) {
                std::string name = e.path().filename();
                if (name.starts_with(".zoqserver.")) {
                    port = std::atoi(name.substr(name.rfind('.') + 1).c_str());
                }
            }
            if (port == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_NE(port, 0) << "the broker did not start";
    }

    void TearDown() override {
        if (broker > 0) {
            kill(broker, SIGTERM);
            int st;
            waitpid(broker, &st, 0);
        }
        // Agents end on their own once their client is gone and may still be
        // writing their log for a moment.
        std::error_code ec;
        for (int i = 0; i < 100 && !dir.empty(); ++i) {
            fs::remove_all(dir, ec);
            if (!ec) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(ec) << ec.message();
    }

    std::map<std::string, std::string> env(std::string password = "secret") const {
        std::map<std::string, std::string> e = {
            {"HOME", home},           {"ZOQPORT", std::to_string(port)}, {"ZOQHOST", "127.0.0.1"},
            {"ZOQREQUESTOR", "odbc"}, {"ZOQDATABASE", "demo"},           {"ZOQUSER", "alice"},
            {"ZOQTIMEOUT", "30"}};
        if (!password.empty()) {
            e["ZOQPASSWORD"] = password;
        }
        return e;
    }

    Outcome zoqsql(std::vector<std::string> args, const std::string &input = "",
                   std::map<std::string, std::string> e = {}) {
        if (e.empty()) {
            e = env();
        }
        args.insert(args.begin(), program("ZOQSQL"));
        return run(args, e, input, dir);
    }
};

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

    Outcome other = zoqsql({"--null=(null)", "-q", "-c", "select b from t where a = 2"});
    EXPECT_EQ(other.out, " b\n--------\n (null)\n");
}

TEST_F(System, ScriptWithAnErrorGoesOnAndFails) {
    std::ofstream(dir + "/script.sql") << "insert into t values (3, 'three');\n"
                                          "select nosuch\n  from t;\n"
                                          "select count(*) from t;\n";
    Outcome r = zoqsql({"-q", "-f", "script.sql"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("script.sql:3: ERROR: ")) << r.err;
    EXPECT_NE(r.err.find("nosuch"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("        3\n"), std::string::npos) << r.out;

    Outcome stop = zoqsql({"-q", "--on-error-stop", "-f", "script.sql"});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.out, "") << "nothing after the failed statement runs";

    Outcome piped = zoqsql({"-q"}, "select a from t where a = 1;\nselect a from nowhere;\n");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, " a\n---\n 1\n");
    EXPECT_TRUE(piped.err.starts_with("<stdin>:2: ERROR: ")) << piped.err;
}

TEST_F(System, CatalogListings) {
    Outcome tables = zoqsql({"-c", "\\dt"});
    EXPECT_EQ(tables.status, 0) << tables.err;
    auto l = lines(tables.out);
    ASSERT_EQ(l.size(), 5u) << tables.out;
    EXPECT_EQ(l[0], " TABLE_SCHEM | TABLE_NAME | TABLE_TYPE");
    EXPECT_EQ(l[2], " alice       | big        | TABLE");
    EXPECT_EQ(l[3], " alice       | t          | TABLE");

    Outcome columns = zoqsql({"-q", "-c", "\\d t"});
    EXPECT_EQ(columns.status, 0) << columns.err;
    auto c = lines(columns.out);
    ASSERT_EQ(c.size(), 4u) << columns.out;
    EXPECT_TRUE(c[2].starts_with(" a           | INTEGER")) << c[2];
    EXPECT_TRUE(c[3].starts_with(" b           | VARCHAR")) << c[3];

    Outcome types = zoqsql({"--csv", "-c", "\\dT 4"});
    EXPECT_EQ(types.status, 0) << types.err;
    ASSERT_EQ(lines(types.out).size(), 2u) << types.out;
    EXPECT_TRUE(lines(types.out)[1].starts_with("INTEGER,4,10,,,,1,0,2,0,0,0,INTEGER"));

    Outcome info = zoqsql({"-c", "\\info"});
    EXPECT_NE(info.out.find("   17  SQL_DBMS_NAME                    \"Ingres\"\n"),
              std::string::npos)
        << info.out;
}

TEST_F(System, TenThousandRowsInPortions) {
    Outcome r = zoqsql({"--csv", "--fetch=250", "-c", "select n from big order by n"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 10001u);
    EXPECT_EQ(l[1], "1");
    EXPECT_EQ(l[5000], "5000");
    EXPECT_EQ(l[10000], "10000");

    Outcome aligned = zoqsql({"-c", "select n from big"});
    EXPECT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_TRUE(aligned.out.ends_with("(10000 rows)\n"));
}

TEST_F(System, SettingsAndTiming) {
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

    Outcome bad = zoqsql({"-c", "\\isolation repeatable_read"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(
        bad.err,
        "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported. (SQLSTATE S1001, code 1)\n");
}

TEST_F(System, EachConnectionFailureIsOneLine) {
    std::string p = std::to_string(port);
    std::string closed = std::to_string(closed_port());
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
        {{}, "wrong", "zoqsql: login failed: Error auth user..."},
        {{}, "", "zoqsql: login failed: Error auth user..."},
    };
    for (const auto &t : cases) {
        auto args = t.args;
        args.insert(args.end(), {"-c", "select 1"});
        Outcome r = zoqsql(args, "", env(t.password));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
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
    chmod(file.c_str(), 0600);
    Outcome ok = zoqsql({"-q", "-c", "select a from t where a = 1"}, "", env(""));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");

    chmod(file.c_str(), 0644);
    Outcome open = zoqsql({"-q", "-c", "select a from t where a = 1"}, "", env(""));
    EXPECT_EQ(open.status, 2);
    auto l = lines(open.err);
    ASSERT_EQ(l.size(), 2u) << open.err;
    EXPECT_TRUE(l[0].starts_with("zoqsql: warning: password file")) << l[0];
    EXPECT_EQ(l[1], "zoqsql: login failed: Error auth user...");
}

// Reads from a terminal's master side until want appears (bounded).
bool read_until(int fd, std::string &seen, const std::string &want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        seen.append(buf, std::size_t(n));
    }
    return true;
}

TEST_F(System, InteractiveWithPasswordPromptAndHistory) {
    int master = -1;
    auto e = env("");
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const auto &[k, v] : e) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        setenv("TERM", "dumb", 1);
        std::string sql = program("ZOQSQL");
        execl(sql.c_str(), sql.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    EXPECT_TRUE(read_until(master, seen, "Password for user alice: ")) << seen;
    (void)!write(master, "secret\n", 7);
    EXPECT_TRUE(read_until(master, seen, "demo=> ")) << seen;
    (void)!write(master, "select a\n", 9);
    EXPECT_TRUE(read_until(master, seen, "demo-> ")) << seen;
    (void)!write(master, "from t where a = 2;\n", 20);
    EXPECT_TRUE(read_until(master, seen, "(1 row)")) << seen;
    (void)!write(master, "\\q\n", 3);
    int st = 0;
    for (int i = 0; i < 400 && waitpid(pid, &st, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
    EXPECT_EQ(seen.find("secret"), std::string::npos) << "the password is not echoed";
    std::ifstream history(home + "/.zoqsql_history");
    std::string h((std::istreambuf_iterator<char>(history)), std::istreambuf_iterator<char>());
    EXPECT_NE(h.find("from t where a = 2;"), std::string::npos) << h;
}

TEST(Help, ExplainsEveryOption) {
    Outcome r = run({program("ZOQSQL"), "--help"}, {});
    EXPECT_EQ(r.status, 0);
    for (const auto &o : zoq::option_table()) {
        std::string shown = o.secret ? std::string(o.env) : "--" + std::string(o.keyword) + "=";
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
    }
    for (const char *f : {"-c, --command", "-f, --file", "--csv", "--on-error-stop"}) {
        EXPECT_NE(r.out.find(f), std::string::npos) << f;
    }

    Outcome bad = run({program("ZOQSQL"), "--colour"}, {});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "zoqsql: unknown option --colour\nTry \"zoqsql --help\" for more information.\n");
}

}  // namespace
