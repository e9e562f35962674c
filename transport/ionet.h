// The broker's stream to its client (broker framing).
//
// A packet is a 4-byte big-endian payload length, a type byte and the
// payload; type '1' means the payload is one zlib stream, anything else
// plain. The broker always sends '1'. Input comes from descriptor 6, output
// goes to descriptor 7, each part of a packet with a single system call.
// Failures never end the process: they set NET_error() to a code of
// transport/stream_codes.h (read or write failure, missing buffer, stream
// closed or undecodable packet), which stays set until NET_clear_error or
// NET_Init.
#ifndef TRANSPORT_IONET_H
#define TRANSPORT_IONET_H

#include "transport/stream_codes.h"

// Zeroes the stream state (counts and error).
void NET_Init();
// Flushes pending output, shuts down and closes descriptors 6 and 7 and
// clears the error.
void NET_Done();
void NET_clear_error();
// The current error code (0 none).
int NET_error();

// Next content byte 0..255; refills from the next packet when the current
// one is used up. After a failed refill it returns 0 with the error set.
int NET_get_next_byte();
// Appends one byte; a full 16384-byte buffer is sent as one packet. While
// a full buffer cannot be sent, further bytes are dropped with error 2.
void NET_put_next_byte(int b);
// Sends what is pending as one packet now, also when nothing is pending
// (the zlib form of an empty block). On failure the output is kept.
void NET_flush_output();

// n bytes through the two functions above; a null buffer sets error 3.
void NET_get_n_char(char *buf, int n);
void NET_put_n_char(const char *src, int n);
int NET_get_int4();  // big-endian 32 bits
void NET_put_int4(int v);
int NET_get_int2();  // big-endian 16 bits, sign-extended
void NET_put_int2(int v);
// The bytes of s and its terminator.
void NET_put_string(const char *s);
// Bytes up to and including a 0 byte, at most max; when max bytes come
// without a 0 the last byte of buf is set to 0. A null buffer sets error 3.
void NET_get_string(char *buf, int max);

#endif  // TRANSPORT_IONET_H
