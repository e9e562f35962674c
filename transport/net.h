// The agent's typed stream over the session framing.
//
// Reads and writes characters, big-endian int2/int4, doubles (high word
// first), byte runs, zero-terminated strings and svarchar (length byte and
// bytes). Input comes packet by packet from NPI_read into NET.in; output
// collects in NET.out and goes out through NPO_write when full or on
// NET_flush. A 2-, 4- or 8-byte value never straddles two packets. Every
// packet sent carries the id of the last packet received (NET.pkt_id).
// Failures leave an error code in NET.error (transport/stream_codes.h) until
// NET_clear_error; readers then return 0.
#ifndef TRANSPORT_NET_H
#define TRANSPORT_NET_H

#include <cstdint>

#include "transport/npi.h"

constexpr int NET_BUF_SIZE = NPI_MAX_BLOCK;

struct net_record {
    int32_t in_size;  // content bytes of the last packet received
    int32_t out_len;  // bytes waiting in out
    int32_t in_pos;   // next unread byte in in
    char in[NET_BUF_SIZE];
    char out[NET_BUF_SIZE];
    int32_t error;
    int16_t pkt_id;  // id of the last packet received, 0 before the first
};

extern net_record NET;

// Zeroes the record and initialises the packet reader and writer.
void NET_Init();
// Flushes out, ends reader and writer, shuts down and closes descriptors 6
// and 7, clears the error.
void NET_Done();
// Clears NET.error and the packet reader's and writer's codes.
void NET_clear_error();

// Readers: the value, or 0 with NET.error set.
int NET_get_char();  // signed byte, -128..127
short NET_get_int2();
int NET_get_int4();
double NET_get_double();
// Fills buf with the next n bytes. Returns 1, or 0 with NET.error set (3 when
// buf is NULL) and buf partly filled.
int NET_get_n_char(char *buf, int n);
// Reads a string of at most max bytes including its terminator. Returns 1, or
// 0 with NET.error set; a string longer than the buffer is cut and
// terminated at buf[max - 1].
int NET_get_string(char *buf, int max);

// Writers: append to out, sending full packets as needed. When a send fails
// (NET.error 2) and out has no room, what does not fit is dropped; each call
// tries to send at most once, so nothing is written past out and nothing spins.
void NET_put_char(int c);
void NET_put_int2(int v);
void NET_put_int4(int v);
void NET_put_double(double v);
void NET_put_n_char(const char *src, int n);
void NET_put_string(const char *s);
// Refuses strings above 127 bytes (NET.error 2, nothing written).
void NET_put_svarchar(const char *s);

// Room in out for n bytes of values that the writers above would place
// there without sending anything first: the place to write them at, with
// out_len already counting them; or nullptr, and the caller writes value by
// value. Lets a message be written in one piece without moving any packet
// boundary.
inline char *NET_reserve(int n) {
    if (NET.out_len + n > NET_BUF_SIZE - 1) {
        return nullptr;
    }
    char *at = NET.out + NET.out_len;
    NET.out_len += n;
    return at;
}

// Sends what waits in out as one packet (nothing when empty); the argument
// is not used. On failure the bytes stay in out with NET.error set.
void NET_flush(int unused);

#endif  // TRANSPORT_NET_H
