// Feeds arbitrary bytes to the broker stream as the client's connection
// message: the int4 tag, the 381-byte packet and its password fields, as
// the hand-off reads them, then strings until the stream gives up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "broker/listener.h"
#include "transport/ionet.h"

namespace {
// A pipe holds at least this much without a reader.
constexpr std::size_t kMaxInput = 60000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    int p[2];
    if (pipe(p) != 0) {
        return 0;
    }
    if (size > 0 && write(p[1], data, size) != static_cast<ssize_t>(size)) {
        close(p[0]);
        close(p[1]);
        return 0;
    }
    close(p[1]);
    dup2(p[0], 6);
    close(p[0]);
    NET_Init();
    (void)NET_get_int4();
    ConnectionPacket sp;
    NET_get_n_char(reinterpret_cast<char *>(&sp), kConnectionPacketSize);
    decod(sp.password, sizeof sp.password, kDefaultPwdKey);
    decod(sp.role_password, sizeof sp.role_password, kDefaultPwdKey);
    volatile std::size_t sink = field_text(sp.requestor, sizeof sp.requestor).size() +
                                field_text(sp.password, sizeof sp.password).size();
    (void)sink;
    char text[64];
    for (int i = 0; i < 64 && NET_error() != STREAM_CLOSED; ++i) {
        NET_get_string(text, sizeof text);
    }
    close(6);
    return 0;
}
