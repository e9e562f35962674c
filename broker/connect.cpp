/*
 * Sends a client its error reply, cut first in a local buffer so that msg itself stays unchanged.
 */
#include "broker/connect.h"

#include <cstring>

#include "broker/misc.h"
#include "transport/ionet.h"

namespace {
constexpr std::size_t kMaxText = 4095;
}

void CC_send_error(const char *msg) {
    char text[kMaxText + 1];
    std::strncpy(text, msg, kMaxText);
    text[kMaxText] = '\0';
    NET_put_next_byte('E');
    NET_put_string(trunc_string(text, kMaxText));
    NET_flush_output();
}
