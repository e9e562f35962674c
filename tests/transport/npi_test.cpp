// Packet reader and writer on the agent's descriptors.
#include "transport/npi.h"

#include <string>
#include <sys/socket.h>
#include <zlib.h>

#include "tests/transport/wire.h"

namespace {

using testsupport::deflate;
using testsupport::session_frame;
using wire::LogTail;
using wire::noise;

// Adds a destination buffer to the wire fixture and keeps the raw result of the last NPI_read in
// got_.
class PacketTest : public wire::WireTest {
  protected:
    // NPI_read into a fresh destination; returns the content.
    std::string read_packet(short *id = nullptr, int dst_off = 0) {
        short local_id = 0;
        got_ = NPI_read(id ? id : &local_id, dst_, dst_off);
        // An empty packet and a fault both come back as an empty string; tests tell them apart by
        // NPI.error.
        return std::string(dst_ + dst_off, static_cast<std::size_t>(got_ > 0 ? got_ : 0));
    }

    char dst_[NPI_MAX_BLOCK] = {};
    int got_ = 0;
};

// A block length with compression on or off, and the packet type expected: '0' for plain, '1' for
// a zlib stream.
struct WriteCase {
    int zip_on;
    int len;
    char type;
};

// With compression on, 511 bytes still go out plain and 512 are compressed. With it off, even the
// largest block stays plain.
TEST_F(PacketTest, WriterCompressesFromThresholdOnlyWhenSwitchedOn) {
    const WriteCase cases[] = {
        {1, 1, '0'},   {1, 511, '0'},           {1, 512, '1'}, {1, NPI_MAX_BLOCK, '1'},
        {0, 512, '0'}, {0, NPI_MAX_BLOCK, '0'},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "zip " << c.zip_on << " len " << c.len);
        USE_ZIP_COMPRESS = c.zip_on;
        // The three '#' lie before offset 3 and must not be sent; one of them in the content would
        // mean that the offset was ignored.
        const std::string block =
            std::string(3, '#') + std::string(static_cast<std::size_t>(c.len), 'a');
        ASSERT_EQ(NPO_write(0x1234, block.data(), 3, c.len), 1);
        const wire::Packet p = next_packet();
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.id, 0x1234u);
        EXPECT_EQ(p.size, static_cast<int>(p.payload.size()));
        // A payload that does not inflate becomes a text that matches no block, so the comparison
        // below fails instead of the test stopping on an empty optional.
        const std::string content =
            c.type == '1' ? testsupport::inflate(p.payload, NPI_MAX_BLOCK).value_or("<not zlib>")
                          : p.payload;
        EXPECT_EQ(content, block.substr(3));
    }
}

TEST_F(PacketTest, WriterRefusesOversizeBlockAndSendsNothingForEmptyOne) {
    const std::string block(NPI_MAX_BLOCK + 1, 'b');
    LogTail log;
    EXPECT_EQ(NPO_write(1, block.data(), 0, NPI_MAX_BLOCK + 1), 0);
    EXPECT_EQ(NPO.error, 2);
    EXPECT_EQ(log.message(), "Sent block is too big.\n");
    // Resets the code, so the 0 checked after the empty block is not hidden by the refusal above.
    NPO_clear_error();
    // An empty block counts as success, yet no header goes out for it.
    EXPECT_EQ(NPO_write(1, block.data(), 0, 0), 1);
    EXPECT_EQ(NPO.error, 0);
    EXPECT_TRUE(nothing_sent());
}

// With the other end closed the write fails with an error, since SIGPIPE is ignored for the whole
// test program.
TEST_F(PacketTest, WriterReportsFailedWrite) {
    close(peer_out_);
    LogTail log;
    EXPECT_EQ(NPO_write(1, "abc", 0, 3), 0);
    EXPECT_EQ(NPO.error, 2);
    EXPECT_EQ(log.message(), "Error write packet\n");
}

// Random bytes do not shrink, so the zlib stream is longer than the block itself. The reader must
// therefore accept a compressed payload above NPI_MAX_BLOCK, as long as its content fits.
TEST_F(PacketTest, CompressedIncompressibleBlockRoundTrips) {
    loop_back();
    USE_ZIP_COMPRESS = 1;
    const std::string block = noise(NPI_MAX_BLOCK);  // inflates beyond the block size when zipped
    ASSERT_EQ(NPO_write(7, block.data(), 0, NPI_MAX_BLOCK), 1);
    EXPECT_EQ(read_packet(), block);
    EXPECT_EQ(NPI.error, 0);
}

TEST_F(PacketTest, PacketIdKeepsAllSixteenBits) {
    for (unsigned id : {0u, 1u, 0x7FFFu, 0x8000u, 0xABCDu, 0xFFFFu}) {
        SCOPED_TRACE(id);
        send_packet('0', id, "x");
        short got_id = 0;
        EXPECT_EQ(read_packet(&got_id), "x");
        // The id travels through a short, so 0xABCD arrives as -21555; the cast turns it back into
        // 43981 for the comparison. Writing the same negative short must give the original header
        // bytes again.
        EXPECT_EQ(static_cast<unsigned short>(got_id), id);
        ASSERT_EQ(NPO_write(got_id, "y", 0, 1), 1);
        EXPECT_EQ(next_packet().id, id);
    }
}

TEST_F(PacketTest, SeveralPacketsInOneReadAreDeliveredInTurn) {
    // All three packets can reach the reader in a single read, so it has to keep the bytes behind
    // the first packet for the later calls.
    send_raw(session_frame("first", '0', 1) +
             session_frame(deflate(std::string(600, 'z')), '1', 2) + session_frame("", '0', 3));
    end_input();  // a further read would meet the end of the stream
    short id = 0;
    EXPECT_EQ(read_packet(&id), "first");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(read_packet(&id), std::string(600, 'z'));
    EXPECT_EQ(id, 2);
    EXPECT_EQ(read_packet(&id), "");
    EXPECT_EQ(NPI.error, 0);  // an empty packet is not an error
    EXPECT_EQ(id, 3);
    EXPECT_EQ(read_packet(), "");
    EXPECT_EQ(NPI.error, 6);
}

TEST_F(PacketTest, PacketSplitAcrossReadsIsAssembled) {
    open_input(SOCK_SEQPACKET);  // each send below is one read of its own
    // With a 5-byte header the first packet takes bytes 0 to 9. The cuts at 3, 7 and 15 fall
    // inside its header, inside its payload and right behind the second header.
    const std::string bytes =
        session_frame("hello", '0', 9) + session_frame(std::string(20000, 'p'), '0', 10);
    send_raw(bytes.substr(0, 3));
    send_raw(bytes.substr(3, 4));  // rest of the header and two payload bytes
    send_raw(bytes.substr(7, 8));  // rest of "hello" and part of the next header
    send_raw(bytes.substr(15));    // the 20000-byte payload in one read
    EXPECT_EQ(read_packet(), "hello");
    EXPECT_EQ(read_packet(), std::string(20000, 'p'));
    EXPECT_EQ(NPI.error, 0);
}

// Offset 100 plus a content of NPI_MAX_BLOCK - 100 fills dst_ to its last byte. One byte more
// would run past its end, so the packet is refused with code 1.
TEST_F(PacketTest, DestinationOffsetShrinksTheRoom) {
    send_packet('0', 0, std::string(NPI_MAX_BLOCK - 100, 'o'));
    EXPECT_EQ(read_packet(nullptr, 100).size(), static_cast<std::size_t>(NPI_MAX_BLOCK - 100));
    send_packet('0', 0, std::string(NPI_MAX_BLOCK - 99, 'o'));
    EXPECT_EQ(read_packet(nullptr, 100), "");
    EXPECT_EQ(NPI.error, 1);
}

// A zlib stream of content padded with empty stored blocks to exactly size
// bytes, whatever content deflates to.
std::string padded_zlib(const std::string &content, std::size_t size) {
    // For "ok" the fixed part is 2 + 5 + 2 + 4 = 13 bytes. The rest is filled with blocks of 5
    // bytes, so size - 13 must be a multiple of 5.
    const std::size_t fixed = 2 + 5 + content.size() + 4;  // header, last block, checksum
    EXPECT_EQ((size - fixed) % 5, 0u) << "no whole number of empty blocks fills the stream";
    // The two bytes of a zlib header, read as one big-endian number, must be a multiple of 31:
    // 0x7801 is 30721, or 31 * 991.
    std::string z = "\x78\x01";
    for (std::size_t pad = size - fixed; pad >= 5; pad -= 5) {
        z += std::string("\x00\x00\x00\xff\xff", 5);  // not last, stored, 0 bytes
    }
    const auto len = static_cast<std::uint16_t>(content.size());
    z += '\x01';  // last, stored
    // A stored block gives its length and then the inverted length, low byte first: 02 00 FD FF
    // for "ok". Inflate rejects the block if the two do not match.
    for (std::uint16_t v : {len, static_cast<std::uint16_t>(~len)}) {
        z += static_cast<char>(v & 0xff);
        z += static_cast<char>(v >> 8);
    }
    z += content;
    // The inner call with a null pointer returns the starting value of the checksum.
    const uLong sum =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(content.data()),
                static_cast<uInt>(content.size()));
    // The checksum goes out high byte first, the opposite of the block length above.
    for (int shift = 24; shift >= 0; shift -= 8) {
        z += static_cast<char>(sum >> shift & 0xff);
    }
    return z;
}

// The largest payload size is itself allowed; one byte more is refused in the malformed cases
// below. The content is two bytes long, so it is the size on the wire alone that is tested here.
TEST_F(PacketTest, CompressedPayloadOfTheLargestSizeIsRead) {
    const std::string payload = padded_zlib("ok", NPI_MAX_PAYLOAD);
    ASSERT_EQ(payload.size(), static_cast<std::size_t>(NPI_MAX_PAYLOAD));
    send_raw(session_frame(payload, '1', 4));
    short id = 0;
    EXPECT_EQ(read_packet(&id), "ok");
    EXPECT_EQ(id, 4);
    EXPECT_EQ(NPI.error, 0);
}

// Raw input bytes with the error code and the log text they must lead to.
struct BadInput {
    const char *what;
    std::string bytes;
    int code;
    std::string message;
};

TEST_F(PacketTest, MalformedInputIsRefusedWithItsCode) {
    // The last argument of session_frame, where given, is the size written in the header instead
    // of the real one. 0x8000 would be negative as a signed 16-bit number and slip under an upper
    // limit. In the log texts, -3 is zlib's Z_DATA_ERROR and -5 its Z_BUF_ERROR.
    const BadInput cases[] = {
        {"size above the limit", session_frame("", '0', 0, NPI_MAX_PAYLOAD + 1), 1,
         "Error: Received data is too big.\n"},
        {"size with top bit set", session_frame("abc", '0', 0, 0x8000), 1,
         "Error: Received data is too big.\n"},
        {"plain payload above the block size",
         session_frame(std::string(NPI_MAX_BLOCK + 1, 'x'), '0', 0), 1,
         "Error: Received data is too big.\n"},
        {"corrupt compressed payload", session_frame("not a zlib stream", '1', 0), 6,
         "Error uncompress packet -3\n"},
        {"compressed content above the block size",
         session_frame(deflate(std::string(NPI_MAX_BLOCK + 1, 'x')), '1', 0), 6,
         "Error uncompress packet -5\n"},
        {"end of stream before any header", "", 6, "Error: stream is closed\n"},
        {"end of stream inside the header", std::string("\x00\x05\x00", 3), 6,
         "Error: stream is closed\n"},
        {"end of stream inside the payload", session_frame("abc", '0', 0, 10), 6,
         "Error: stream is closed\n"},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.what);
        // A refused packet can leave unread bytes behind, so each case gets a new socket and a
        // reader reset by NPI_Init.
        open_input(SOCK_STREAM);
        NPI_Init();
        send_raw(c.bytes);
        end_input();
        LogTail log;
        EXPECT_EQ(read_packet(), "");
        EXPECT_EQ(got_, 0);
        EXPECT_EQ(NPI.error, c.code);
        EXPECT_EQ(log.message(), c.message);
    }
}

// A read that fails is told apart from the end of the stream, which gives code 6. TearDown puts
// the saved descriptor back in place of the closed one.
TEST_F(PacketTest, ReadFailureIsCodeOne) {
    close(NPI_IN_FD);
    LogTail log;
    EXPECT_EQ(read_packet(), "");
    EXPECT_EQ(NPI.error, 1);
    EXPECT_EQ(log.message(), "Error read packet\n");
}

}  // namespace
