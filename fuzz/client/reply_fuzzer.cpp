// Arbitrary bytes as the agent's side of a session: packets, then replies
// read in every context the client reads them in. Nothing may crash, read
// out of bounds or loop; every failure must come back as an Error.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "client/zoq_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The bytes must fit in a pipe so that writing them never blocks.
    if (size < 1 || size > 60000) {
        return 0;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 16);
    std::size_t done = 0;
    while (done < size - 1) {
        ssize_t n = write(fds[1], data + 1 + done, size - 1 - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fds[1]);

    // The first byte picks the context of the messages.
    zoq::Expect e;
    e.phase = (data[0] & 1) ? zoq::Phase::Login : zoq::Phase::Command;
    e.completion = (data[0] & 2) ? zoq::Completion::RowsEnd : zoq::Completion::Count;
    e.row_values = data[0] >> 2;
    zoq::Channel ch(fds[0]);
    for (int i = 0; i < 10000; ++i) {
        if (!ch.read(e)) {
            break;
        }
    }
    return 0;
}
