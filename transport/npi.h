// Session framing: the agent's packet reader (NPI) and writer (NPO).
//
// A packet is a 5-byte header (2-byte big-endian payload size, 2-byte packet
// id, 1 type byte) and its payload. Type '1' means the payload is the block
// as one zlib stream; any other type is plain. The reader takes packets from
// descriptor 6, the writer sends them on descriptor 7; neither opens or
// closes them. Both keep their state in the process-wide records below.
// Failures set the record's error code (STREAM_READ_FAILED, STREAM_WRITE_FAILED
// or STREAM_CLOSED, transport/stream_codes.h), write a line to the request log and stay set until
// cleared.
#ifndef TRANSPORT_NPI_H
#define TRANSPORT_NPI_H

#include <cstdint>

#include "transport/stream_codes.h"

constexpr int NPI_IN_FD = STREAM_IN_FD;
constexpr int NPO_OUT_FD = STREAM_OUT_FD;
constexpr int NPI_HEADER_SIZE = 5;
constexpr int NPI_MAX_BLOCK = 30208;    // largest block sent or delivered
constexpr int NPI_MIN_ZIP_BLOCK = 512;  // smaller blocks always travel plain
constexpr int NPI_MAX_PAYLOAD = 31733;  // largest payload on the wire
constexpr int NPI_BUF_SIZE = NPI_HEADER_SIZE + NPI_MAX_PAYLOAD;

struct npi_record {
    int32_t limit;           // valid bytes in buf
    int32_t pos;             // next unread byte in buf
    char buf[NPI_BUF_SIZE];  // current packet first, then early bytes of later ones
    int32_t error;
};

struct npo_record {
    char buf[NPI_BUF_SIZE];  // header and payload of the packet being sent
    int32_t error;
};

extern npi_record NPI;
extern npo_record NPO;

// When non-zero, blocks of NPI_MIN_ZIP_BLOCK bytes or more are compressed.
extern int USE_ZIP_COMPRESS;

// Reader. NPI_Init empties the buffer and clears the error; NPI_Done and
// NPI_clear_error clear the error.
void NPI_Init();
void NPI_Done();
void NPI_clear_error();

// Makes the next packet available, stores its id through pkt_id and places
// its content (inflated for type '1') in dst from dst_off on; the content may
// be at most NPI_MAX_BLOCK - dst_off bytes. Returns the content length, or 0
// with NPI.error set on failure (an empty packet gives 0 with no error).
// Bytes of later packets that arrived with this one stay for the next call.
int NPI_read(short *pkt_id, char *dst, int dst_off);

// Header fields at NPI.pos (which they advance); they check nothing.
short readSizePacket();
short readPktId();
char readTypePacket();

// Writer. All three clear the error.
void NPO_Init();
void NPO_Done();
void NPO_clear_error();

// Sends len bytes of src from src_off on as one packet with the low 16 bits
// of pkt_id. Returns 1 when sent (also when len < 1: nothing is sent), or 0
// with NPO.error set to 2 (block above NPI_MAX_BLOCK, compression or write
// failure).
int NPO_write(int pkt_id, const char *src, int src_off, int len);

// Store the header fields into NPO.buf.
void writeSizePacket(short size);
void writePktId(short pkt_id);
void writeTypePacket(char type);

#endif  // TRANSPORT_NPI_H
