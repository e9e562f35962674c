#include "transport/net.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/rlog.h"

net_record NET;

namespace {

// Refills in from the next packet; only allowed once in is used up.
int fill() {
    if (NET.in_pos != NET.in_size) {
        NET.error = STREAM_READ_FAILED;
        rlog(" Error in StreamCache \n");
        return 0;
    }
    NET.in_size = 0;
    NET.in_pos = 0;
    NET.in_size = NPI_read(&NET.pkt_id, NET.in, 0);
    if (NPI.error == STREAM_OK) {
        return 1;
    }
    NET.error = NPI.error;
    NPI_clear_error();
    return 0;
}

// Makes at least one unread byte available in in.
bool have_input() {
    if (NET.in_pos < NET.in_size) {
        return true;
    }
    if (!fill()) {
        return false;
    }
    if (NET.in_pos < NET.in_size) {
        return true;
    }
    NET.error = STREAM_READ_FAILED;
    rlog("Error read data\n");
    return false;
}

// Makes size unread bytes available in the current packet; values never
// straddle packets, so fewer means a malformed stream.
bool have_value(int size) {
    if (!have_input()) {
        return false;
    }
    if (NET.in_size - NET.in_pos >= size) {
        return true;
    }
    NET.error = STREAM_READ_FAILED;
    rlog(" Error in StreamCache \n");
    return false;
}

uint32_t take_be(int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = (v << 8) | static_cast<unsigned char>(NET.in[NET.in_pos++]);
    }
    return v;
}

void put_be(uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i) {
        NET.out[NET.out_len++] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void flushBuffer() {
    if (NET.out_len == 0) {
        return;
    }
    if (NPO_write(NET.pkt_id, NET.out, 0, NET.out_len)) {
        NET.out_len = 0;
        return;
    }
    NET.error = NPO.error;
    NPO_clear_error();
}

// Room for a multi-byte value, which must not take the last byte of out.
// Sends out first when needed; false when that send failed.
bool room_for_value(int size) {
    if (NET.out_len + size > NET_BUF_SIZE - 1) {
        flushBuffer();
    }
    return NET.out_len + size <= NET_BUF_SIZE - 1;
}

// Sends out when it is full; false when it stays full after a failed send.
bool out_not_full() {
    if (NET.out_len >= NET_BUF_SIZE) {
        flushBuffer();
    }
    return NET.out_len < NET_BUF_SIZE;
}

}  // namespace

void NET_Init() {
    NET.in_size = 0;
    NET.out_len = 0;
    NET.in_pos = 0;
    NET.error = STREAM_OK;
    NET.pkt_id = 0;
    NPI_Init();
    NPO_Init();
}

void NET_Done() {
    NET_flush(1);
    NPI_Done();
    NPO_Done();
    for (int fd : {NPI_IN_FD, NPO_OUT_FD}) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    NET.error = STREAM_OK;
}

void NET_clear_error() {
    NET.error = STREAM_OK;
    NPI_clear_error();
    NPO_clear_error();
}

int NET_get_char() {
    if (!have_input()) {
        return 0;
    }
    return static_cast<signed char>(NET.in[NET.in_pos++]);
}

short NET_get_int2() {
    if (!have_value(2)) {
        return 0;
    }
    return static_cast<short>(take_be(2));
}

int NET_get_int4() {
    if (!have_value(4)) {
        return 0;
    }
    return static_cast<int>(take_be(4));
}

double NET_get_double() {
    // The low word is not read after a failed high word: that read could
    // otherwise wait for a packet the client never sends.
    if (!have_value(4)) {
        return 0;
    }
    const uint64_t high = take_be(4);
    if (!have_value(4)) {
        return 0;
    }
    const uint64_t bits = (high << 32) | take_be(4);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int NET_get_n_char(char *buf, int n) {
    if (!buf) {
        NET.error = STREAM_NO_BUFFER;
        return 0;
    }
    int copied = 0;
    while (copied < n) {
        if (!have_input()) {
            return 0;
        }
        const int chunk = std::min(n - copied, NET.in_size - NET.in_pos);
        std::memcpy(buf + copied, NET.in + NET.in_pos, static_cast<std::size_t>(chunk));
        NET.in_pos += chunk;
        copied += chunk;
    }
    return 1;
}

int NET_get_string(char *buf, int max) {
    if (!buf) {
        NET.error = STREAM_NO_BUFFER;
        return 0;
    }
    if (max < 1) {
        NET.error = STREAM_READ_FAILED;
        rlog("Error read data\n");
        return 0;
    }
    for (int copied = 0; copied < max; ++copied) {
        if (!have_input()) {
            buf[copied] = '\0';  // keep what arrived terminated
            return 0;
        }
        buf[copied] = NET.in[NET.in_pos++];
        if (buf[copied] == '\0') {
            return 1;
        }
    }
    buf[max - 1] = '\0';
    NET.error = STREAM_READ_FAILED;
    rlog("Error read data\n");
    return 0;
}

void NET_put_char(int c) {
    if (!out_not_full()) {
        return;
    }
    NET.out[NET.out_len++] = static_cast<char>(c);
}

void NET_put_int2(int v) {
    if (room_for_value(2)) {
        put_be(static_cast<uint32_t>(v), 2);
    }
}

void NET_put_int4(int v) {
    if (room_for_value(4)) {
        put_be(static_cast<uint32_t>(v), 4);
    }
}

void NET_put_double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (!room_for_value(8)) {
        return;
    }
    put_be(static_cast<uint32_t>(bits >> 32), 4);
    put_be(static_cast<uint32_t>(bits), 4);
}

void NET_put_n_char(const char *src, int n) {
    if (!src) {
        NET.error = STREAM_NO_BUFFER;
        return;
    }
    if (n < 1 || !out_not_full()) {
        return;
    }
    while (n > 0) {
        const int chunk = std::min(n, NET_BUF_SIZE - NET.out_len);
        std::memcpy(NET.out + NET.out_len, src, static_cast<std::size_t>(chunk));
        NET.out_len += chunk;
        src += chunk;
        n -= chunk;
        if (n > 0 && !out_not_full()) {
            return;  // send failed: the rest is dropped
        }
    }
}

void NET_put_string(const char *s) {
    if (!s) {
        NET.error = STREAM_NO_BUFFER;
        return;
    }
    NET_put_n_char(s, static_cast<int>(std::strlen(s)) + 1);
}

void NET_put_svarchar(const char *s) {
    if (!s) {
        NET.error = STREAM_NO_BUFFER;
        return;
    }
    const std::size_t len = std::strlen(s);
    if (len > 127) {
        NET.error = STREAM_WRITE_FAILED;
        rlog("Sent string is too big.\n");
        return;
    }
    NET_put_char(static_cast<int>(len));
    NET_put_n_char(s, static_cast<int>(len));
}

void NET_flush(int) {
    flushBuffer();
}
