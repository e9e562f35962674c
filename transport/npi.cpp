/*
 * Turns the byte stream on the input descriptor into whole packets, and blocks of bytes into
 * packets on the output descriptor. NPI_read moves leftover bytes to the front of NPI.buf, reads
 * until the header and then the payload are complete, and copies or inflates the payload into the
 * caller's buffer. NPO_write builds header and payload together in NPO.buf and sends them from
 * there. Both work on global records without locking, so calls on the same record must not
 * overlap.
 */
#include "transport/npi.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "agent/rlog.h"

npi_record NPI;
npo_record NPO;
// Governs sending only: NPI_read goes by the type byte of each packet, whatever this is set to.
int USE_ZIP_COMPRESS = 0;

namespace {

constexpr char TYPE_PLAIN = '0';
constexpr char TYPE_ZIP = '1';

short get_be16(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    // The unsigned view keeps a low byte such as 0xFF from sign-extending over the high one. A
    // size of 0x8000 or more comes out negative, which NPI_read refuses.
    return static_cast<short>((u[0] << 8) | u[1]);
}

void put_be16(char *p, short v) {
    const auto u = static_cast<unsigned short>(v);
    p[0] = static_cast<char>(u >> 8);
    p[1] = static_cast<char>(u & 0xFF);
}

// Moves the unread bytes to the front so the next packet starts at buf[0].
void compact_input() {
    // With limit 125 and pos 105, the 20 unread bytes move to the front, leaving limit 20 and pos
    // 0. The ranges can overlap, hence memmove.
    if (NPI.pos < NPI.limit) {
        const int kept = NPI.limit - NPI.pos;
        std::memmove(NPI.buf, NPI.buf + NPI.pos, static_cast<std::size_t>(kept));
        NPI.limit = kept;
    } else {
        NPI.limit = 0;
    }
    NPI.pos = 0;
}

// One read into the free room of buf. Returns false with the error set.
bool read_more() {
    ssize_t got;
    do {
        got = ::read(NPI_IN_FD, NPI.buf + NPI.limit,
                     static_cast<std::size_t>(NPI_BUF_SIZE - NPI.limit));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        NPI.error = STREAM_READ_FAILED;
        rlog("Error read packet\n");
        return false;
    }
    if (got == 0) {
        NPI.error = STREAM_CLOSED;
        rlog("Error: stream is closed\n");
        return false;
    }
    NPI.limit += static_cast<int32_t>(got);
    return true;
}

// wanted is an end index in NPI.buf, not a count of new bytes. It must not exceed NPI_BUF_SIZE: a
// full buffer would make read ask for 0 bytes and its result pass for a closed stream.
bool fill_to(int wanted) {
    while (NPI.limit < wanted) {
        if (!read_more()) {
            return false;
        }
    }
    return true;
}

int refuse_too_big() {
    NPI.error = STREAM_READ_FAILED;
    rlog("Error: Received data is too big.\n");
    return 0;
}

// Writes the whole buffer, resuming after short writes.
bool write_all(const char *data, std::size_t len) {
    while (len > 0) {
        const ssize_t put = ::write(NPO_OUT_FD, data, len);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure, since retrying without progress could loop forever.
        if (put <= 0) {
            return false;
        }
        data += put;
        len -= static_cast<std::size_t>(put);
    }
    return true;
}

int write_failure(const char *message) {
    NPO.error = STREAM_WRITE_FAILED;
    rlog("%s", message);
    return 0;
}

}  // namespace

void NPI_Init() {
    NPI.limit = 0;
    NPI.pos = 0;
    NPI.error = STREAM_OK;
}

// Buffered input stays in place; only NPI_Init discards it.
void NPI_Done() {
    NPI.error = STREAM_OK;
}
void NPI_clear_error() {
    NPI.error = STREAM_OK;
}

short readSizePacket() {
    const short v = get_be16(NPI.buf + NPI.pos);
    NPI.pos += 2;
    return v;
}

short readPktId() {
    return readSizePacket();
}

char readTypePacket() {
    return NPI.buf[NPI.pos++];
}

int NPI_read(short *pkt_id, char *dst, int dst_off) {
    compact_input();
    if (!fill_to(NPI_HEADER_SIZE)) {
        return 0;
    }
    const short size = readSizePacket();
    *pkt_id = readPktId();
    const char type = readTypePacket();
    // Checked before filling: pos is 5 here, so the largest size, 31733, ends exactly at
    // NPI_BUF_SIZE.
    if (size < 0 || size > NPI_MAX_PAYLOAD) {
        return refuse_too_big();
    }
    if (!fill_to(NPI.pos + size)) {
        return 0;
    }

    const int room = dst_off < 0 || dst_off > NPI_MAX_BLOCK ? 0 : NPI_MAX_BLOCK - dst_off;
    if (type == TYPE_ZIP) {
        uLongf out_len = static_cast<uLongf>(room);
        const int rc = room == 0 ? Z_BUF_ERROR
                                 : uncompress(reinterpret_cast<Bytef *>(dst + dst_off), &out_len,
                                              reinterpret_cast<const Bytef *>(NPI.buf + NPI.pos),
                                              static_cast<uLong>(size));
        if (rc != Z_OK) {
            rlog("Error uncompress packet %d\n", rc);
            NPI.error = STREAM_CLOSED;
            return 0;
        }
        NPI.pos += size;
        return static_cast<int>(out_len);
    }
    // A plain payload of 31000 bytes passes the wire limit above but exceeds the 30208 bytes of
    // room at offset 0.
    if (size > room) {
        return refuse_too_big();
    }
    std::memcpy(dst + dst_off, NPI.buf + NPI.pos, static_cast<std::size_t>(size));
    NPI.pos += size;
    return size;
}

void NPO_Init() {
    NPO.error = STREAM_OK;
}
void NPO_Done() {
    NPO.error = STREAM_OK;
}
void NPO_clear_error() {
    NPO.error = STREAM_OK;
}

void writeSizePacket(short size) {
    put_be16(NPO.buf, size);
}
void writePktId(short pkt_id) {
    put_be16(NPO.buf + 2, pkt_id);
}
void writeTypePacket(char type) {
    NPO.buf[4] = type;
}

int NPO_write(int pkt_id, const char *src, int src_off, int len) {
    if (len < 1) {
        return 1;
    }
    if (len > NPI_MAX_BLOCK) {
        return write_failure("Sent block is too big.\n");
    }

    char *payload = NPO.buf + NPI_HEADER_SIZE;
    const char type = USE_ZIP_COMPRESS && len >= NPI_MIN_ZIP_BLOCK ? TYPE_ZIP : TYPE_PLAIN;
    int payload_len = len;
    if (type == TYPE_ZIP) {
        // The limit is 1525 bytes above the largest block, leaving room for data that grows when
        // compressed, and still fits the signed 16-bit size field.
        uLongf zipped = NPI_MAX_PAYLOAD;
        const int rc =
            compress2(reinterpret_cast<Bytef *>(payload), &zipped,
                      reinterpret_cast<const Bytef *>(src + src_off), static_cast<uLong>(len), 1);
        if (rc != Z_OK) {
            NPO.error = STREAM_WRITE_FAILED;
            rlog("Error compress packet %d\n", rc);
            return 0;
        }
        payload_len = static_cast<int>(zipped);
    } else {
        std::memcpy(payload, src + src_off, static_cast<std::size_t>(len));
    }
    // The header comes last because the payload size is known only after compression.
    writeSizePacket(static_cast<short>(payload_len));
    writePktId(static_cast<short>(pkt_id & 0xFFFF));
    writeTypePacket(type);
    if (!write_all(NPO.buf, static_cast<std::size_t>(NPI_HEADER_SIZE + payload_len))) {
        return write_failure("Error write packet\n");
    }
    return 1;
}
