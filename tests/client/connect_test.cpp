// Connecting through a hand-driven broker on loopback, the connection
// packet, and the options.
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>

#include "client/zoq_client.h"
#include "tests/client/peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sockets.h"

namespace {

using peer::Bytes;
using peer::Msg;

// A listener on 127.0.0.1 with a system-chosen port that serves one client:
// it reads the connection message and answers with the given bytes.
struct FakeBroker {
    int listener = -1;
    int port = 0;
    Bytes message;  // what the client sent
    std::thread th;

    // The thread gets its own copy of the answer but a pointer to this object, so the object has
    // to stay in place until the thread is joined. The listener is opened first, which lets a
    // client connect even before the thread runs.
    explicit FakeBroker(Bytes answer) {
        listener = testsupport::loopback_listener(&port);
        th = std::thread([this, answer] {
            // Waiting at most 5 seconds lets the thread end when no client comes, so the join in
            // the destructor returns.
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) {
                return;
            }
            int fd = accept(listener, nullptr, nullptr);
            pollfd q{fd, POLLIN, 0};
            // The message is 390 bytes long, a 5-byte header and 385 bytes of content. It may
            // arrive in pieces, so reading goes on until that size, the end of the stream or 5
            // silent seconds.
            while (message.size() < 5 + 385 && poll(&q, 1, 5000) > 0) {
                std::uint8_t buf[1024];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                message.insert(message.end(), buf, buf + n);
            }
            std::size_t done = 0;
            // A write may take just a part of the bytes. An empty answer skips the loop, and the
            // client then sees the connection closed without a reply.
            while (done < answer.size()) {
                ssize_t n = write(fd, answer.data() + done, answer.size() - done);
                if (n <= 0) {
                    break;
                }
                done += std::size_t(n);
            }
            close(fd);
        });
    }
    // The join comes before the close because the thread still uses the listener. A test that
    // needs the message earlier joins the thread itself, and joinable() is then false.
    ~FakeBroker() {
        if (th.joinable()) {
            th.join();
        }
        close(listener);
    }
};

zoq::ConnectOptions options_for(int port) {
    zoq::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.connect_timeout = std::chrono::milliseconds(3000);
    o.timeouts.io = std::chrono::milliseconds(3000);
    o.login.requestor = "ingres";
    o.login.database = "db";
    o.login.user = "ann";
    o.login.password = "s3cret";
    o.login.role = "clerk";
    o.login.role_password = "r";
    o.login.group = "staff";
    o.login.options = "-l";
    return o;
}

TEST(Connect, TellsTheBrokersRefusalFromTheAgentsLogin) {
    Msg refusal;
    refusal.c('E').str("Error cannot find your requestor.");
    // The broker's refusal and the agent's both begin with 'E' and a text. They differ in their
    // framing, broker_packet here and session_packet below, and the client has to report a
    // different error kind for each.
    Bytes broker = testsupport::broker_packet(refusal.b, true);
    Bytes empty = testsupport::broker_packet(Bytes{}, true);
    broker.insert(broker.end(), empty.begin(), empty.end());

    Msg login;
    login.c('A').i4(0).c('G').i4(0).c('C');
    Msg bad;
    bad.c('E').str("Error auth user...");
    struct Case {
        Bytes answer;
        bool ok;
        zoq::ErrorKind kind;
        std::string text;
    } cases[] = {
        {broker, false, zoq::ErrorKind::Broker, "Error cannot find your requestor."},
        {testsupport::session_packet(login.b, 0, true), true, {}, ""},
        {testsupport::session_packet(bad.b), false, zoq::ErrorKind::Login, "Error auth user..."},
        {{},
         false,
         zoq::ErrorKind::Broker,
         "the server closed the connection before the login was answered"},
    };
    for (const auto &t : cases) {
        FakeBroker b(t.answer);
        auto c = zoq::Connection::connect(options_for(b.port));
        EXPECT_EQ(bool(c), t.ok) << t.text;
        if (!c) {
            EXPECT_EQ(c.error().kind, t.kind);
            EXPECT_EQ(c.error().text, t.text);
        }
    }
}

TEST(Connect, ConnectionMessageLayout) {
    FakeBroker b({});
    (void)zoq::Connection::connect(options_for(b.port));
    // The thread fills the message, so it must have ended before the bytes are read here. The
    // destructor then finds nothing left to join.
    b.th.join();
    const Bytes &m = b.message;
    ASSERT_EQ(m.size(), 5u + 385u);
    // The header holds the content length 0x0181 = 385 and '0'. The content starts with a second
    // length, 0x017d = 381, which is 385 without its own 4 bytes.
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 9), (Bytes{0, 0, 1, 0x81, '0', 0, 0, 1, 0x7d}));
    const std::uint8_t *pkt = m.data() + 9;
    // Reads a zero-padded text field. strnlen stops at the field's width, so a field without a
    // terminator does not run on into the next one.
    auto field = [&](std::size_t off, std::size_t width) {
        return std::string(reinterpret_cast<const char *>(pkt + off),
                           strnlen(reinterpret_cast<const char *>(pkt + off), width));
    };
    // Offsets count from the end of the second length. The fields follow each other by width: 5 +
    // 64 = 69, 69 + 64 = 133, 133 + 32 = 165, where the 12 bytes of the password begin.
    EXPECT_EQ(field(0, 5), "1");
    EXPECT_EQ(field(5, 64), "ingres");
    EXPECT_EQ(field(69, 64), "db");
    EXPECT_EQ(field(133, 32), "ann");
    EXPECT_EQ(field(177, 32), "clerk");
    EXPECT_EQ(field(221, 32), "staff");
    EXPECT_EQ(field(267, 64), "-l");
    std::string pw = "s3cret";
    // Each password byte travels XORed with the key byte at the same index, and the byte after the
    // last one stays a plain 0 as terminator.
    for (std::size_t i = 0; i < pw.size(); ++i) {
        EXPECT_EQ(pkt[165 + i], std::uint8_t(pw[i]) ^ kDefaultPwdKey[i]) << i;
    }
    EXPECT_EQ(pkt[165 + pw.size()], 0);
    // The role password starts again at key byte 0 instead of going on where the password stopped.
    EXPECT_EQ(pkt[209], std::uint8_t('r') ^ kDefaultPwdKey[0]);
}

TEST(Connect, SilentBrokerTimesOutWithinTheConnectTimeout) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at 0 by the initializer, so the system picks a free one and getsockname
    // reads it back below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    listen(listener, 1);  // the handshake completes; nobody ever answers
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    auto o = options_for(ntohs(a.sin_port));
    // The TCP connect succeeds here, so it is the wait for the login answer that has to end after
    // these 200 ms, with no help from the io timeout of 0.
    o.connect_timeout = std::chrono::milliseconds(200);
    o.timeouts.io = std::chrono::milliseconds(0);
    auto start = std::chrono::steady_clock::now();
    auto c = zoq::Connection::connect(o);
    auto waited = std::chrono::steady_clock::now() - start;
    // Closed before the assertions, because a failed ASSERT leaves the function at once and would
    // keep the descriptor open.
    close(listener);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, zoq::ErrorKind::Timeout);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(Connect, RefusedPortGivesOneConnectError) {
    int port;
    {
        FakeBroker b({});
        port = b.port;
        // Serve and close, so nothing listens on the port afterwards.
        (void)zoq::Connection::connect(options_for(port));
    }
    // The block above has ended, so the broker's destructor has closed the listener and the system
    // refuses this second connect.
    auto c = zoq::Connection::connect(options_for(port));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, zoq::ErrorKind::Connect);
    EXPECT_EQ(c.error().sqlstate, "08001");
    EXPECT_EQ(c.error().text,
              "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

// Sets one login field, chosen by a pointer to member, and leaves the others at their defaults, so
// a refusal can come from that field alone.
zoq::LoginFields with(std::string zoq::LoginFields::*field, std::string value) {
    zoq::LoginFields f;
    f.*field = std::move(value);
    return f;
}

TEST(ConnectionPacket, RefusesWhatCannotTravel) {
    PwdKey key = kDefaultPwdKey;
    // XOR of two equal bytes is 0, which would end the password early in its zero-terminated
    // field. Index 2 is reported as character 3, since the messages count from 1.
    key[2] = 'c';  // the third password byte 'c' would scramble to 0
    struct Case {
        zoq::LoginFields f;
        PwdKey key;
        std::string text;
    } cases[] = {
        {with(&zoq::LoginFields::password, "abc"), key,
         "password character 3 cannot be sent with this password key"},
        {with(&zoq::LoginFields::role_password, "xxc"), key,
         "role password character 3 cannot be sent with this password key"},
        {with(&zoq::LoginFields::password, std::string(12, 'p')), kDefaultPwdKey,
         "password is longer than 11 characters"},
        {with(&zoq::LoginFields::requestor, std::string(64, 'r')), kDefaultPwdKey,
         "requestor is longer than 63 characters"},
        {with(&zoq::LoginFields::user, std::string("a\0b", 3)), kDefaultPwdKey,
         "user contains a zero byte"},
    };
    for (const auto &t : cases) {
        auto p = zoq::connection_packet(t.f, t.key);
        ASSERT_FALSE(p) << t.text;
        EXPECT_EQ(p.error().kind, zoq::ErrorKind::Usage);
        EXPECT_EQ(p.error().text, t.text);
    }
    // Eleven characters are the longest password that fits, as the 12-byte field needs one byte
    // for the terminator. The size is the 381 bytes seen in the layout test.
    auto fits = zoq::connection_packet(with(&zoq::LoginFields::password, std::string(11, 'p')),
                                       kDefaultPwdKey);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 381u);
}

// ---- Options -------------------------------------------------------------------

struct TempDir {
    // Must stay above path, which is initialized from it: members are built in the order of their
    // declaration.
    testsupport::ScratchDir dir{"zoqclient"};
    std::string path = dir.str();
    // The unnamed stream is destroyed at the end of its statement, so the text is on file before
    // the mode changes. chmod sets the exact mode, which the umask could otherwise narrow.
    std::string write(const std::string &name, const std::string &text, mode_t mode) {
        std::string p = path + "/" + name;
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
};

TEST(Options, GivenThenEnvironmentThenDefaults) {
    setenv("ZOQPORT", "4711", 1);
    setenv("ZOQDATABASE", "fromenv", 1);
    auto o = zoq::resolve_options(
        {{"database", "given"}, {"passfile", ""}, {"fetch", "7"}, {"fetch_ahead", "0"}}, true,
        nullptr);
    // Removed before the first assertion, so a failure here cannot leave the variables behind for
    // later tests in the same process.
    unsetenv("ZOQPORT");
    unsetenv("ZOQDATABASE");
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(o->port, 4711);
    EXPECT_EQ(o->login.database, "given");
    EXPECT_EQ(o->host, "localhost");
    EXPECT_EQ(o->fetch_rows, 7);
    EXPECT_FALSE(o->fetch_ahead);
    EXPECT_EQ(o->key, kDefaultPwdKey);
}

TEST(Options, BadValuesAreRefused) {
    struct Case {
        zoq::OptionValues given;
        std::string text;
    } cases[] = {
        {{{"port", "1"}, {"colour", "red"}}, "unknown option \"colour\""},
        {{}, "no port given: use the port option or ZOQPORT"},
        {{{"port", "70000"}}, "invalid port \"70000\": expected a number from 1 to 65535"},
        {{{"port", "1"}, {"fetch", "0"}}, "invalid fetch \"0\": expected a number from 1 to 32767"},
        {{{"port", "1"}, {"fetch_ahead", "2"}},
         "invalid fetch_ahead \"2\": expected a number from 0 to 1"},
        {{{"port", "1"}, {"key", "abc"}}, "invalid key: expected 128 hexadecimal digits"},
    };
    // The text is compared in full because it names the option, the refused value and the accepted
    // range.
    for (const auto &t : cases) {
        auto o = zoq::resolve_options(t.given, false, nullptr);
        ASSERT_FALSE(o) << t.text;
        EXPECT_EQ(o.error().text, t.text);
    }
}

TEST(Options, PasswordFile) {
    TempDir d;
    // The fields are host, port, database, user and password. A star matches any value, and a
    // backslash makes the following colon part of the field.
    std::string lines =
        "# comment\n"
        "otherhost:*:*:*:wrong\n"
        "db\\:host:5000:sales:ann:colon\n"
        "*:5000:*:ann:pw\\:1\n";
    std::string good = d.write("pass", lines, 0600);
    std::string open = d.write("open", lines, 0644);
    std::vector<std::string> warnings;
    // Host "h" fits neither "otherhost" nor "db:host", so the last line answers, and its escaped
    // colon comes back as a plain one.
    EXPECT_EQ(zoq::passfile_lookup(good, "h", 5000, "x", "ann", &warnings), "pw:1");
    // Both the third and the last line match this login; the earlier one wins.
    EXPECT_EQ(zoq::passfile_lookup(good, "db:host", 5000, "sales", "ann", &warnings), "colon");
    // No line has port 5001, and the next lookup has no file at all. Both give an empty result
    // without a warning.
    EXPECT_EQ(zoq::passfile_lookup(good, "h", 5001, "x", "ann", &warnings), std::nullopt);
    EXPECT_EQ(zoq::passfile_lookup(d.path + "/missing", "h", 5000, "x", "ann", &warnings),
              std::nullopt);
    EXPECT_TRUE(warnings.empty());
    // Readable by its group or by everyone: ignored with a warning each.
    std::string group = d.write("group", lines, 0640);
    for (const std::string &shared : {open, group}) {
        warnings.clear();
        // The same lookup finds a password in the file of mode 0600, so the empty result here
        // comes from the mode alone.
        EXPECT_EQ(zoq::passfile_lookup(shared, "h", 5000, "x", "ann", &warnings), std::nullopt)
            << shared;
        ASSERT_EQ(warnings.size(), 1u) << shared;
        EXPECT_NE(warnings[0].find("can be read by others"), std::string::npos);
    }
    // Lines ending in CR LF, as an editor on another system writes them.
    std::string crlf = d.write("crlf", "# comment\r\n*:5000:*:ann:pw\r\n", 0600);
    // The carriage return must not become part of the password. A null warnings pointer is
    // accepted.
    EXPECT_EQ(zoq::passfile_lookup(crlf, "h", 5000, "x", "ann", nullptr), "pw");

    // Without a password option the one from the file is used, looked up with the resolved port
    // and user.
    auto o = zoq::resolve_options({{"port", "5000"}, {"user", "ann"}, {"passfile", good}}, false,
                                  nullptr);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->login.password, "pw:1");
}

}  // namespace
