/*
 * Socket and descriptor helpers that report failure by return value, not by exception. The first
 * three open a loopback listener and move whole byte sequences through blocking loops that survive
 * signals. The last two keep the stream descriptors free of unrelated files, either by moving a
 * file above them or by occupying them.
 */
#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/stream_codes.h"

namespace testsupport {

int loopback_listener(int *port, int extra_type) {
    const int fd = socket(AF_INET, SOCK_STREAM | extra_type, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 here, which lets the system pick one; getsockname then reads the choice
    // back into a.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool send_all(int fd, const std::vector<std::uint8_t> &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::uint8_t> read_to_close(int fd, std::chrono::milliseconds wait, bool *closed) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> out;
    if (closed) {
        *closed = false;
    }
    // One limit for the whole read: arriving data does not extend it, and the 20 ms polls let it
    // overrun only slightly.
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        std::uint8_t buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read error such as a reset ends the stream like an orderly close, so *closed becomes
        // true for both.
        if (n <= 0) {
            if (closed) {
                *closed = true;
            }
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

int above_stream_fds(int fd) {
    const int high = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, STREAM_OUT_FD + 1);
    // The old number is closed even when the duplication failed, so the caller must not use fd
    // again.
    if (fd >= 0) {
        close(fd);
    }
    return high;
}

bool hold_stream_fds() {
    for (int fd : {STREAM_IN_FD, STREAM_OUT_FD}) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || dup2(null, fd) < 0) {
            return false;
        }
        // open may return the wanted number itself; dup2 then changes nothing, and closing it
        // would free the slot again.
        if (null != fd) {
            close(null);
        }
    }
    return true;
}

}  // namespace testsupport
