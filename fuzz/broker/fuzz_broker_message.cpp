// Runs the broker's hand-off in process on arbitrary client bytes: the
// connection message read from descriptor 6, the requestor looked up in a
// fixed configuration, refusals with their replies on descriptor 7, the
// password check run through CheckPwd, and the driver's environment put.
//
// The first input byte chooses the form: the rest goes raw (so the stream's
// framing is exercised too), or as the content of plain packets, or as the
// fields of a connection message whose requestor is one of the configured
// names, so that every outcome of the hand-off is reached.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "broker/cfg_data.h"
#include "broker/cfg_lex.h"
#include "broker/env.h"
#include "broker/listener.h"
#include "tests/support/sockets.h"
#include "transport/ionet.h"
#include "transport/stream_codes.h"

namespace {

// A pipe holds at least this much without a reader.
constexpr std::size_t kMaxInput = 60000;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_broker_message: %s\n", what);
    std::abort();
}

// The requestors of the configuration and what the hand-off does with each.
struct Requestor {
    const char *name;
    enum { kChecked, kOpen, kBadDirectory, kRejected, kNoDriver } outcome;
};
constexpr Requestor kRequestors[] = {
    {"checked", Requestor::kChecked},    {"open", Requestor::kOpen},
    {"fixed", Requestor::kBadDirectory}, {"rejected", Requestor::kRejected},
    {"nodriver", Requestor::kNoDriver},
};

// The configuration, read once. CheckPwd accepts a password equal to the
// user name; the drivers that pass change to the current directory.
void load_configuration() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        fail("getcwd");
    }
    char path[] = "/tmp/zoq_fuzz_broker_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        fail("mkstemp");
    }
    std::string cfg =
        std::string("[TCP]\nPort = 0\n") +
        "[Communications]\n"
        "CheckPwd = test \"$ZOQ_PASSWORD\" = \"$ZOQ_USERID\"\n"
        "[Environment site]\nFUZZ_SITE = one\n[Environment bare]\nFUZZ_BARE = 1\n"
        "[driver checked]\nProgram = /bin/true\nEnvironment = site\nAuth = s\n"
        "Directory = " +
        cwd +
        "\n"
        "[driver open]\nProgram = /bin/true\nEnvironment = bare\nAuth = d\n"
        "Server_CP = 1252\n"
        "[driver fixed]\nProgram = /bin/true\nEnvironment = bare\nAuth = d\nDirectory = "
        "/nonexistent/zoq\nDatabase = fixeddb\nUserID = fixeduser\n"
        "[Requestor_List]\n"
        "checked:any:any:any = accept driver checked\n"
        "open:any:any:any = accept driver open\n"
        "fixed:any:any:any = accept driver fixed\n"
        "rejected:any:any:any = reject Go away.\n"
        "nodriver:any:any:any = ignore\n";
    bool written = write(fd, cfg.data(), cfg.size()) == static_cast<ssize_t>(cfg.size());
    close(fd);
    if (!written || !load_cfg_file(path)) {
        fail("the configuration does not load");
    }
    unlink(path);
    if (env_init() != 0) {
        fail("env_init");
    }
}

void put_be32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// content as plain packets of the broker stream, sized by its own bytes.
std::vector<std::uint8_t> framed(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < size;) {
        std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 400);
        put_be32(out, static_cast<std::uint32_t>(n));
        out.push_back('0');
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    }
    return out;
}

// A connection message for one of the configured requestors, the other
// fields from the input; flags bit 0 makes the password the user name.
std::vector<std::uint8_t> connection_message(const Requestor &req, std::uint8_t flags,
                                             const std::uint8_t *data, std::size_t size) {
    ConnectionPacket p{};
    std::memcpy(&p, data, std::min(size, sizeof p));
    std::memset(p.requestor, 0, sizeof p.requestor);
    std::memcpy(p.requestor, req.name, std::strlen(req.name));
    if (flags & 1) {
        std::memset(p.password, 0, sizeof p.password);
        std::memcpy(p.password, p.user, strnlen(p.user, sizeof p.password - 1));
    }
    decod(p.password, sizeof p.password, kDefaultPwdKey);
    decod(p.role_password, sizeof p.role_password, kDefaultPwdKey);
    std::vector<std::uint8_t> content;
    put_be32(content, static_cast<std::uint32_t>(kConnectionPacketSize));
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&p);
    content.insert(content.end(), bytes, bytes + sizeof p);
    if (size > sizeof p) {
        content.insert(content.end(), data + sizeof p, data + size);
    }
    return framed(content.data(), content.size());
}

// A pipe whose ends are above descriptors 6 and 7, which may be free now.
void high_pipe(int ends[2], int flags) {
    int low[2];
    if (pipe2(low, flags) != 0) {
        fail("pipe");
    }
    for (int i = 0; i < 2; ++i) {
        ends[i] = testsupport::above_stream_fds(low[i]);
        if (ends[i] < 0) {
            fail("fcntl");
        }
    }
}

// Puts bytes on descriptor 6 (then its end) and a pipe on descriptor 7;
// returns the pipe's read end.
int open_connection(const std::vector<std::uint8_t> &bytes) {
    int in[2], out[2];
    high_pipe(in, 0);
    if (!bytes.empty() &&
        write(in[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fail("write");
    }
    close(in[1]);
    high_pipe(out, O_NONBLOCK);
    if (dup2(in[0], STREAM_IN_FD) < 0 || dup2(out[1], STREAM_OUT_FD) < 0) {
        fail("dup2");
    }
    close(in[0]);
    close(out[1]);
    return out[0];
}

bool replied(int fd) {
    std::uint8_t buf[4096];
    return read(fd, buf, sizeof buf) > 0;
}

std::string env_text(const char *name) {
    const char *v = env_get(name);
    return v ? v : "";
}

// What the configuration promises for a requestor.
void check_outcome(const Requestor &req, const HandOff &h, bool reply) {
    switch (req.outcome) {
        case Requestor::kChecked:
            if (h.driver && env_text("ZOQ_PASSWORD") != env_text("ZOQ_USERID")) {
                fail("the driver starts with a password the check did not accept");
            }
            if (h.driver && env_text("FUZZ_SITE") != "one") {
                fail("the driver's environment set is missing");
            }
            if (!h.driver && h.refusal.rfind("Bad auth user=", 0) != 0) {
                fail("a checked requestor refused for another reason");
            }
            break;
        case Requestor::kOpen:
            if (!h.driver || env_text("ZOQ_SERVER_CP") != "1252" || env_text("ZOQ_AUTH") != "d") {
                fail("an open requestor is not handed to its driver as configured");
            }
            break;
        case Requestor::kBadDirectory:
            if (h.driver || reply || h.refusal.find("/nonexistent/zoq") == std::string::npos) {
                fail("a driver whose directory is missing is not refused quietly");
            }
            break;
        case Requestor::kRejected:
        case Requestor::kNoDriver:
            if (h.driver) {
                fail("a requestor without a driver is accepted");
            }
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2 || size > kMaxInput / 2) {
        return 0;
    }
    static const bool loaded = (load_configuration(), true);
    (void)loaded;
    const int form = data[0] % 3;
    const Requestor &req = kRequestors[data[1] % std::size(kRequestors)];
    std::vector<std::uint8_t> bytes;
    if (form == 0) {
        bytes.assign(data + 1, data + size);
    } else if (form == 1) {
        bytes = framed(data + 1, size - 1);
    } else {
        bytes = connection_message(req, data[0] / 3, data + 2, size - 2);
    }
    int replies = open_connection(bytes);
    NET_Init();
    HandOff h = serve_connection_message("client.example", "192.0.2.1");
    bool reply = replied(replies);
    NET_Done();
    close(replies);
    if (!testsupport::hold_stream_fds()) {
        fail("cannot hold descriptors 6 and 7");
    }
    if (h.driver ? (!h.refusal.empty() || reply) : h.refusal.empty()) {
        fail("a hand-off is neither a clean acceptance nor a recorded refusal");
    }
    if (!h.driver && !reply && h.refusal.find("chdir") == std::string::npos) {
        fail("a refusal sent no error reply");
    }
    if (form == 2) {
        check_outcome(req, h, reply);
    }
    return 0;
}
