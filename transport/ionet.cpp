/*
 * Buffers a byte stream over two descriptors and carries it in packets: a 4-byte big-endian
 * length, a type byte and the payload. Numbers and strings all pass through NET_get_next_byte and
 * NET_put_next_byte, which refill or flush the one shared state NET when a buffer runs out or
 * fills. A failure sets an error that stays until NET_clear_error, NET_Init or NET_Done, so
 * callers ask NET_error. Output short of a full buffer waits for NET_flush_output.
 */
#include "transport/ionet.h"

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "transport/stream_codes.h"

namespace {

constexpr int kBufSize = 16384;
// Room for compress2: the block, 5 % of it and 12 bytes.
constexpr int kZipRoom = kBufSize + kBufSize / 20 + 12;
constexpr int kZbufSize = kZipRoom + 1;
constexpr int kHeader = 5;
constexpr char kZipped = '1';

struct {
    int in_size;
    int out_len;
    int in_pos;
    unsigned char in[kBufSize];
    unsigned char out[kBufSize];
    unsigned char zbuf[kHeader + kZbufSize];  // a received payload, or header and payload to send
    int error;
} NET;

std::uint32_t be32(const unsigned char *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put_be32(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Limits a read to the buffer whatever length the packet declares. With 17216 bytes of room, a
// declared 20000 reads at most 17216, which refill_zipped then takes as short.
std::size_t capped(std::uint32_t declared, std::size_t room) {
    return declared < room ? declared : room;
}

// Reads the payload of a compressed packet and inflates it into in.
void refill_zipped(std::uint32_t declared) {
    ssize_t got = ::read(STREAM_IN_FD, NET.zbuf, capped(declared, kZbufSize));
    if (got < 0 || static_cast<std::uint32_t>(got) < declared) {
        NET.error = STREAM_CLOSED;
        return;
    }
    // Holds the room in NET.in on entry and the content's length on return; a payload that
    // inflates past 16384 bytes fails here.
    uLongf inflated = kBufSize;
    if (::uncompress(NET.in, &inflated, NET.zbuf, static_cast<uLong>(got)) != Z_OK) {
        NET.error = STREAM_CLOSED;
        return;
    }
    NET.in_size = static_cast<int>(inflated);
}

// Reads a plain payload into in; a short one is kept, with error 6.
void refill_plain(std::uint32_t declared) {
    ssize_t got = ::read(STREAM_IN_FD, NET.in, capped(declared, kBufSize));
    if (got < 0) {
        NET.error = STREAM_READ_FAILED;
        return;
    }
    NET.in_size = static_cast<int>(got);
    if (static_cast<std::uint32_t>(got) < declared) {
        NET.error = STREAM_CLOSED;
    }
}

void refill() {
    // Emptied first, so that a failed refill leaves no old bytes to hand out.
    NET.in_pos = NET.in_size = 0;
    unsigned char len[4];
    unsigned char type;
    if (::read(STREAM_IN_FD, len, sizeof len) != static_cast<ssize_t>(sizeof len) ||
        ::read(STREAM_IN_FD, &type, 1) != 1) {
        NET.error = STREAM_CLOSED;
        return;
    }
    if (type == kZipped) {
        refill_zipped(be32(len));
    } else {
        refill_plain(be32(len));
    }
    if (NET.in_size == 0) {
        NET.error = STREAM_CLOSED;
    }
}

}  // namespace

void NET_Init() {
    NET.in_size = NET.out_len = NET.in_pos = 0;
    NET.error = STREAM_OK;
}

void NET_Done() {
    NET_flush_output();
    ::shutdown(STREAM_IN_FD, SHUT_RDWR);
    ::shutdown(STREAM_OUT_FD, SHUT_RDWR);
    ::close(STREAM_IN_FD);
    ::close(STREAM_OUT_FD);
    NET.error = STREAM_OK;
}

void NET_clear_error() {
    NET.error = STREAM_OK;
}

int NET_error() {
    return NET.error;
}

int NET_get_next_byte() {
    if (NET.in_pos >= NET.in_size) {
        refill();
    }
    // Still empty after the refill: the 0 returned looks like a data byte, so callers need
    // NET_error to tell the two apart.
    if (NET.in_pos >= NET.in_size) {
        return 0;
    }
    return NET.in[NET.in_pos++];
}

void NET_flush_output() {
    uLongf zlen = kZipRoom;
    // Compressed behind the space left for the header, so that one write sends both.
    if (::compress2(NET.zbuf + kHeader, &zlen, NET.out, static_cast<uLong>(NET.out_len), 1) !=
        Z_OK) {
        NET.error = STREAM_WRITE_FAILED;
        return;
    }
    put_be32(NET.zbuf, static_cast<std::uint32_t>(zlen));
    NET.zbuf[4] = kZipped;
    const std::size_t total = kHeader + zlen;
    ssize_t w = ::write(STREAM_OUT_FD, NET.zbuf, total);
    if (w < 4) {
        NET.error = STREAM_WRITE_FAILED;  // not even the length went out: keep the output
        return;
    }
    // The length is already out, so sending the block again would break the packet framing; the
    // output is dropped and the error remains.
    if (static_cast<std::size_t>(w) != total) {
        NET.error = STREAM_WRITE_FAILED;
    }
    NET.out_len = 0;
}

void NET_put_next_byte(int b) {
    if (NET.out_len == kBufSize) {  // a full buffer that could not be sent
        NET.error = STREAM_WRITE_FAILED;
        return;
    }
    NET.out[NET.out_len++] = static_cast<unsigned char>(b);
    if (NET.out_len == kBufSize) {
        NET_flush_output();
    }
}

void NET_get_n_char(char *buf, int n) {
    if (!buf) {
        NET.error = STREAM_NO_BUFFER;
        return;
    }
    for (int i = 0; i < n; ++i) {
        buf[i] = static_cast<char>(NET_get_next_byte());
    }
}

void NET_put_n_char(const char *src, int n) {
    if (!src) {
        NET.error = STREAM_NO_BUFFER;
        return;
    }
    for (int i = 0; i < n; ++i) {
        NET_put_next_byte(static_cast<unsigned char>(src[i]));
    }
}

int NET_get_int4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = v << 8 | static_cast<std::uint32_t>(NET_get_next_byte());
    }
    return static_cast<std::int32_t>(v);
}

void NET_put_int4(int v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) {
        NET_put_next_byte(static_cast<int>(u >> shift & 0xff));
    }
}

int NET_get_int2() {
    // Two statements, because the order of two calls within one expression is not fixed and the
    // high byte comes first. The cast below restores the sign: ff fe is 65534 and returns as -2.
    int hi = NET_get_next_byte();
    int lo = NET_get_next_byte();
    return static_cast<std::int16_t>(hi << 8 | lo);
}

void NET_put_int2(int v) {
    NET_put_next_byte(v >> 8 & 0xff);
    NET_put_next_byte(v & 0xff);
}

void NET_put_string(const char *s) {
    // The terminating zero is sent too, as NET_get_string ends at it.
    NET_put_n_char(s, static_cast<int>(std::strlen(s)) + 1);
}

void NET_get_string(char *buf, int max) {
    if (!buf) {
        NET.error = STREAM_NO_BUFFER;
        return;
    }
    for (int i = 0; i < max; ++i) {
        buf[i] = static_cast<char>(NET_get_next_byte());
        if (buf[i] == '\0') {
            return;
        }
    }
    // No zero came within max bytes, so the last one gives way to the terminator: with max 4,
    // "abcdef" leaves "abc", and the next read goes on at 'e'.
    if (max > 0) {
        buf[max - 1] = '\0';
    }
}
