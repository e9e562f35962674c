// Test support: loopback sockets, whole-stream reads and writes, and the
// connection's descriptors 6 and 7 for code that runs in process.
#ifndef TESTS_SUPPORT_SOCKETS_H
#define TESTS_SUPPORT_SOCKETS_H

#include <chrono>
#include <cstdint>
#include <vector>

namespace testsupport {

// A listening TCP socket on 127.0.0.1 with a port the system chose, stored
// through port; extra_type is or-ed into the socket type (SOCK_CLOEXEC).
// -1 (nothing left open) when one cannot be made.
int loopback_listener(int *port, int extra_type = 0);

// Writes all bytes, resuming after signals; false on failure. A peer that
// has gone raises no SIGPIPE.
bool send_all(int fd, const std::vector<std::uint8_t> &bytes);

// Everything until the peer closes, at most `wait`; *closed tells whether it
// did.
std::vector<std::uint8_t> read_to_close(int fd, std::chrono::milliseconds wait,
                                        bool *closed = nullptr);

// fd moved above descriptors 6 and 7 (close-on-exec, the old number
// closed), so that putting a stream there cannot replace it; -1 when it
// cannot be moved or fd is -1.
int above_stream_fds(int fd);

// /dev/null on descriptors 6 and 7 while no stream is there, so that no
// other file takes those numbers (SQLite keeps the descriptor of a closed
// database file for reuse; libFuzzer opens pipes); false when it fails.
bool hold_stream_fds();

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SOCKETS_H
