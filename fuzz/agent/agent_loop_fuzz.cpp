// Feeds arbitrary client bytes to the agent's command loop in process: the
// request layer brought up as ingagent does, one session on a scratch
// database of the embedded runtime, the input on descriptor 6 (then its
// end) and the replies on descriptor 7 into /dev/null. Every input starts
// from the same database files, so a finding replays alone.
//
// The first input byte chooses the form: the rest goes raw (so framing is
// exercised too) or as plain session packets (so the bytes reach the
// message layer), optionally after a prologue that prepares a select or an
// insert, so that fetch, execute and parameter handling are reached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "agent/rlog.h"
#include "agent/rq.h"
#include "esql/admin.h"
#include "ingres/db_query.h"
#include "tests/support/framing.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sockets.h"
#include "transport/npi.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr const char *kDatabase = "scratch";
constexpr const char *kUser = "fuzz";

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "agent_loop_fuzz: %s\n", what);
    std::abort();
}

// The database directory, its files as every input finds them, and the
// agent's working directory (its request log is a link to /dev/null).
struct Scratch {
    testsupport::ScratchDir scratch{"agent_fuzz"};
    fs::path dir = scratch.path(), data, pristine;
};

// One agent session as ingagent runs it, up to the command loop; the
// caller runs the loop and ends the session.
void open_session() {
    RQ_Init("*", "*", "");
    USE_ZIP_COMPRESS = 1;
    DB_set_password(nullptr);  // the broker checked the login
    std::int32_t result = 0;
    if (!DB_Connect(kDatabase, kUser, "", "", "", "", &result)) {
        db_status status{};
        std::int32_t rows = 0;
        DB_get_status(&status, &rows);
        std::fprintf(stderr, "agent_loop_fuzz: %s\n", status.msg ? status.msg : "");
        fail("cannot open a session on the scratch database");
    }
}

// Holds descriptors 6 and 7 from the start, as the broker hands them to a
// real agent: otherwise the runtime's first files land there and the
// session's stream is later put on top of them.
void reserve_stream_descriptors() {
    int sink = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (sink < 0 || dup2(sink, NPI_IN_FD) < 0 || dup2(sink, NPO_OUT_FD) < 0) {
        fail("cannot reserve descriptors 6 and 7");
    }
    if (sink != NPI_IN_FD && sink != NPO_OUT_FD) {
        close(sink);
    }
}

const Scratch &scratch() {
    static const Scratch s = [] {
        reserve_stream_descriptors();
        Scratch sc;
        sc.data = sc.dir / "data";
        sc.pristine = sc.dir / "pristine";
        std::error_code ec;
        fs::create_directory(sc.data, ec);
        fs::create_symlink("/dev/null", sc.dir / "req_log.log", ec);
        if (ec) {
            fail("cannot make the scratch directory");
        }
        // ingagent has its stream on 6 and 7 before it opens any file.
        if (!testsupport::hold_stream_fds()) {
            fail("cannot hold descriptors 6 and 7");
        }
        setenv("II_DATABASE", sc.data.c_str(), 1);
        setenv("II_DATE_FORMAT", "GERMAN", 1);
        std::string err;
        if (!esql::admin::ensure_installation(err) ||
            !esql::admin::createuser(kUser, "", nullptr, err) ||
            !esql::admin::createdb(kDatabase, kUser, err)) {
            fail(err.c_str());
        }
        static char user[] = "fuzz", host[] = "127.0.0.1";
        cmd_user = user;
        cmd_host = host;
        return sc;
    }();
    return s;
}

// Client messages encoded as the agent reads them.
struct Encoder {
    std::vector<std::uint8_t> out;
    void c(char v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void i2(int v) {
        c(static_cast<char>(v >> 8));
        c(static_cast<char>(v));
    }
    void str(const std::string &v) {
        out.insert(out.end(), v.begin(), v.end());
        c(0);
    }
    void command(int stmt, int code, const std::string &sql, int a, int b) {
        c('S');
        i2(stmt);
        str("N");
        i2(code);
        str(sql);
        i2(a);
        i2(b);
    }
};

std::vector<std::uint8_t> prologue(int form) {
    Encoder e;
    if (form == 2) {
        e.command(1, 3, "select a, b from t order by a", 0, 0);
        e.command(1, 5, "", 1, 2);
        e.c('?');
        e.i2(0);
    } else if (form == 3) {
        e.command(2, 3, "insert into t values (?, ?)", 0, 0);
    }
    return e.out;
}

// content as plain session packets, sized by its own bytes.
std::vector<std::uint8_t> framed(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::uint16_t id = 1;
    for (std::size_t at = 0; at < size;) {
        std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 200);
        const testsupport::Bytes piece =
            testsupport::session_frame(testsupport::Bytes(data + at, data + at + n), '0', id);
        out.insert(out.end(), piece.begin(), piece.end());
        at += n;
        ++id;
    }
    return out;
}

// Puts bytes on descriptor 6, followed by the end of the stream, and
// /dev/null on descriptor 7.
void connect_stream(const std::vector<std::uint8_t> &bytes) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        fail("socketpair");
    }
    const int client = testsupport::above_stream_fds(sv[0]);
    const int agent = testsupport::above_stream_fds(sv[1]);
    if (client < 0 || agent < 0) {
        fail("cannot move the socket pair above descriptors 6 and 7");
    }
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = write(client, bytes.data() + at, bytes.size() - at);
        if (n <= 0) {
            fail("the input does not fit the socket buffer");
        }
        at += static_cast<std::size_t>(n);
    }
    close(client);
    const int sink = testsupport::above_stream_fds(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (sink < 0 || dup2(agent, NPI_IN_FD) < 0 || dup2(sink, NPO_OUT_FD) < 0) {
        fail("cannot set up descriptors 6 and 7");
    }
    close(agent);
    close(sink);
}

// Runs the session's command loop over bytes in the scratch directory,
// where the request log goes; libFuzzer's own files stay where they were.
void serve(const Scratch &sc, const std::vector<std::uint8_t> &bytes) {
    const fs::path cwd = fs::current_path();
    fs::current_path(sc.dir);
    connect_stream(bytes);
    open_session();
    req = rq_request{};
    rq_command command{};
    RQ_serve(&command);
    RQ_Done();
    if (!testsupport::hold_stream_fds()) {
        fail("cannot hold descriptors 6 and 7");
    }
    fs::current_path(cwd);
}

// The table the prologues use, made once; its files are then kept as every
// input finds them.
void populate(const Scratch &sc) {
    Encoder e;
    for (const char *sql :
         {"create table t (a integer, b varchar(20))", "insert into t values (1, 'one')",
          "insert into t values (2, 'two')", "insert into t values (3, NULL)"}) {
        e.command(15, 3, sql, 0, 0);  // prepare
        e.command(15, 5, "", 10, 0);  // execute without parameters
        e.c('?');
        e.i2(0);
    }
    e.command(0, 6, "", 0, 0);  // commit
    serve(sc, framed(e.out.data(), e.out.size()));
    std::error_code ec;
    fs::create_directory(sc.pristine, ec);
    fs::copy(sc.data, sc.pristine,
             fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    if (ec) {
        fail("cannot keep the database files");
    }
}

void restore(const Scratch &sc) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(sc.data, ec)) {
        if (!fs::exists(sc.pristine / entry.path().filename())) {
            fs::remove(entry.path(), ec);
        }
    }
    fs::copy(sc.pristine, sc.data,
             fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    if (ec) {
        fail("cannot restore the database files");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > kMaxInput) {
        return 0;
    }
    const Scratch &sc = scratch();
    static const bool populated = (populate(sc), true);
    (void)populated;
    int form = data[0] % 4;
    std::vector<std::uint8_t> bytes;
    if (form == 1) {
        bytes.assign(data + 1, data + size);
    } else {
        std::vector<std::uint8_t> content = prologue(form);
        content.insert(content.end(), data + 1, data + size);
        bytes = framed(content.data(), content.size());
    }
    serve(sc, bytes);
    restore(sc);
    return 0;
}
