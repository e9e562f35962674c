// Arbitrary bytes on the agent's input descriptor, read through the packet
// reader and the typed stream. The first bytes of an input choose the reads;
// the rest is what arrives on descriptor 6.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"
#include "transport/net.h"
#include "transport/npi.h"

namespace {

constexpr std::size_t kPlanBytes = 8;
constexpr int kMaxSteps = 64;
constexpr int kMaxErrors = 4;

char sink[NET_BUF_SIZE + 1];

// One typed read chosen by op; every read that succeeded is echoed, so the
// writer sees the same values.
void read_one(uint8_t op) {
    const int arg = op >> 3;
    switch (op & 7) {
        case 0:
            NET_put_char(NET_get_char());
            break;
        case 1:
            NET_put_int2(NET_get_int2());
            break;
        case 2:
            NET_put_int4(NET_get_int4());
            break;
        case 3:
            NET_put_double(NET_get_double());
            break;
        case 4: {
            const int n = std::min(arg * arg * 32, NET_BUF_SIZE);  // runs spanning packets
            if (NET_get_n_char(sink, n)) {
                NET_put_n_char(sink, n);
            }
            break;
        }
        case 5:
            if (NET_get_string(sink, 1 + arg * 8)) {
                NET_put_string(sink);
            }
            break;
        case 6: {
            short id = 0;
            const int n = NPI_read(&id, sink, arg * 1000);
            NPO_write(id, sink, arg * 1000, n);
            break;
        }
        default:
            NET_flush(1);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const testsupport::ScratchDir work_dir("transport_fuzz");  // removed at exit
    if (chdir(work_dir.str().c_str()) != 0) {
        std::abort();
    }
    if (symlink("/dev/null", "req_log.log") != 0) {
        std::abort();  // keep the log out of the way
    }
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, NPO_OUT_FD) < 0) {
        std::abort();
    }
    close(null_fd);
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < kPlanBytes) {
        return 0;
    }
    const int in = memfd_create("agent-input", 0);
    if (in < 0) {
        std::abort();
    }
    const std::size_t stream = size - kPlanBytes;
    if (write(in, data + kPlanBytes, stream) != static_cast<ssize_t>(stream)) {
        std::abort();
    }
    lseek(in, 0, SEEK_SET);
    dup2(in, NPI_IN_FD);
    close(in);

    NET_Init();
    USE_ZIP_COMPRESS = data[0] & 1;
    int errors = 0;
    for (int step = 0; step < kMaxSteps && errors < kMaxErrors; ++step) {
        read_one(data[step % kPlanBytes]);
        if (NET.error == STREAM_CLOSED || NPI.error == STREAM_CLOSED) {
            break;
        }
        if (NET.error || NPI.error || NPO.error) {
            ++errors;
        }
        NET_clear_error();
    }
    close(NPI_IN_FD);
    return 0;
}
