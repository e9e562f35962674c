/*
 * Puts one end of a socket pair on each of the agent's two descriptors and keeps the other ends,
 * so a test can play the client within the same process. SetUp saves the old descriptors, attaches
 * the sockets and then initialises the stream; TearDown restores what was saved. Bytes sent
 * through peer_in_ are what the agent reads, and packets are decoded from peer_out_. Log checks
 * remember the file's length and look at what was added since, which relies on the one working
 * directory shared by all tests.
 */
#include "tests/transport/wire.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"
#include "transport/net.h"
#include "transport/npi.h"

namespace fs = std::filesystem;

namespace wire {

namespace {

// Limits how long a socket call may block, so a missing packet fails a test instead of hanging it.
constexpr int kTimeoutMs = 5000;

// Every test of this binary runs in one private working directory, where
// the request log and table files go.
class WorkDir : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_.emplace("zoq-transport");
        fs::current_path(dir_->path());
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        // Moves out of the scratch directory before it is removed.
        fs::current_path(fs::temp_directory_path());
        dir_.reset();
    }

  private:
    std::optional<testsupport::ScratchDir> dir_;
};

// The initialiser registers the environment before main runs. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] auto *const work_dir = ::testing::AddGlobalTestEnvironment(new WorkDir);

void set_timeout(int fd) {
    timeval tv{kTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Moves a descriptor above the agent's 6 and 7 so dup2 onto them is safe.
int lift(int fd) {
    const int high = fcntl(fd, F_DUPFD, 10);
    close(fd);
    return high;
}

// Socket pair with timeouts, both ends above descriptor 7.
bool socket_pair(int type, int (&sv)[2]) {
    if (socketpair(AF_UNIX, type, 0, sv) != 0) {
        return false;
    }
    for (int &fd : sv) {
        fd = lift(fd);
        set_timeout(fd);
    }
    return true;
}

// Socket pair whose first end becomes agent_fd; returns the other end.
int attach(int agent_fd, int type) {
    int sv[2];
    if (!socket_pair(type, sv)) {
        return -1;
    }
    // The timeouts belong to the socket, so the copy keeps them. The original must be closed, or
    // the peer would not see the end of the stream when the agent closes its descriptor.
    dup2(sv[0], agent_fd);
    close(sv[0]);
    return sv[1];
}

bool read_exact(int fd, char *buf, std::size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, buf, n);
        // Covers both end of stream and a timeout. A count of 0 succeeds without reading, as an
        // empty payload needs.
        if (got <= 0) {
            return false;
        }
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char &c : out) {
        c = static_cast<char>(gen());
    }
    return out;
}

LogTail::LogTail() {
    std::error_code ec;
    start_ = fs::file_size("req_log.log", ec);
    // No log file yet means that everything written later is new.
    if (ec) {
        start_ = 0;
    }
}

std::string LogTail::text() const {
    std::ifstream in("req_log.log", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    return s.size() > start_ ? s.substr(start_) : std::string();
}

std::string LogTail::message() const {
    const std::string all = text();
    // Cuts at the first " :" only, so the prefixes of later entries stay visible.
    const std::size_t end = all.find(" :");
    return end == std::string::npos ? all : all.substr(end + 2);
}

void WireTest::SetUp() {
    for (int i = 0; i < 2; ++i) {
        const int fd = i == 0 ? NPI_IN_FD : NPO_OUT_FD;
        // Gives -1 if the descriptor was not open; TearDown then just closes it.
        saved_[i] = fcntl(fd, F_DUPFD, 10);
    }
    open_input(SOCK_STREAM);
    peer_out_ = attach(NPO_OUT_FD, SOCK_STREAM);
    ASSERT_GE(peer_out_, 0);
    USE_ZIP_COMPRESS = 0;
    NET_Init();
}

void WireTest::TearDown() {
    close(peer_in_);
    close(peer_out_);
    for (int i = 0; i < 2; ++i) {
        const int fd = i == 0 ? NPI_IN_FD : NPO_OUT_FD;
        if (saved_[i] >= 0) {
            dup2(saved_[i], fd);
            close(saved_[i]);
        } else {
            close(fd);
        }
    }
    USE_ZIP_COMPRESS = 0;
}

void WireTest::open_input(int type) {
    if (peer_in_ >= 0) {
        close(peer_in_);
    }
    peer_in_ = attach(NPI_IN_FD, type);
    ASSERT_GE(peer_in_, 0);
}

// Afterwards peer_in_ and peer_out_ no longer reach the agent.
void WireTest::loop_back() {
    int sv[2];
    ASSERT_TRUE(socket_pair(SOCK_STREAM, sv));
    dup2(sv[0], NPO_OUT_FD);
    dup2(sv[1], NPI_IN_FD);
    close(sv[0]);
    close(sv[1]);
}

void WireTest::send_raw(const std::string &bytes) {
    ASSERT_EQ(write(peer_in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void WireTest::end_input() {
    // Bytes already sent can still be read before the end is seen.
    shutdown(peer_in_, SHUT_WR);
}

Packet WireTest::next_packet() {
    Packet p;
    char header[NPI_HEADER_SIZE];
    if (!read_exact(peer_out_, header, sizeof header)) {
        ADD_FAILURE() << "no packet from the agent";
        return p;
    }
    // Unsigned bytes keep values above 0x7F from being sign-extended when they are combined.
    const auto *u = reinterpret_cast<const unsigned char *>(header);
    p.size = (u[0] << 8) | u[1];
    p.id = (static_cast<unsigned>(u[2]) << 8) | u[3];
    p.type = header[4];
    p.payload.resize(static_cast<std::size_t>(p.size));
    if (!read_exact(peer_out_, p.payload.data(), p.payload.size())) {
        ADD_FAILURE() << "short payload from the agent";
    }
    return p;
}

bool WireTest::nothing_sent() {
    pollfd pfd{peer_out_, POLLIN, 0};
    return poll(&pfd, 1, 0) == 0;
}

std::vector<Packet> WireTest::waiting_packets() {
    std::vector<Packet> out;
    // A closed connection always counts as readable, so without the limit of 64 this loop would
    // not end.
    while (!nothing_sent() && out.size() < 64) {
        out.push_back(next_packet());
    }
    return out;
}

}  // namespace wire
