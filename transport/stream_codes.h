// The connection's descriptors and the stream error codes, shared by the
// agent's streams (npi, net), the broker's (ionet) and their callers.
//
// A connection is read on descriptor 6 and written on descriptor 7. A failed
// stream call leaves one of the codes below in its stream record (or in
// NET_error() for the broker's stream), where it stays until cleared.
#ifndef TRANSPORT_STREAM_CODES_H
#define TRANSPORT_STREAM_CODES_H

constexpr int STREAM_IN_FD = 6;
constexpr int STREAM_OUT_FD = 7;

constexpr int STREAM_OK = 0;
constexpr int STREAM_READ_FAILED = 1;   // read failure or malformed input
constexpr int STREAM_WRITE_FAILED = 2;  // write failure or block too big
constexpr int STREAM_NO_BUFFER = 3;     // missing buffer
constexpr int STREAM_CLOSED = 6;        // stream closed or undecodable packet

#endif  // TRANSPORT_STREAM_CODES_H
