// The agent's typed stream over real packets.
#include "transport/net.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/transport/wire.h"

namespace {

using wire::LogTail;

class StreamTest : public wire::WireTest {
  protected:
    // Lists the content sizes of the packets sent so far. It takes them off the socket, so a
    // second call sees just what was sent after the first.
    std::vector<int> sent_sizes() {
        std::vector<int> sizes;
        for (const wire::Packet &p : waiting_packets()) {
            sizes.push_back(p.size);
        }
        return sizes;
    }
};

enum class Value { Char, Int2, Int4, Double };

void put(Value v) {
    switch (v) {
        case Value::Char:
            NET_put_char('c');
            break;
        case Value::Int2:
            NET_put_int2(2);
            break;
        case Value::Int4:
            NET_put_int4(4);
            break;
        case Value::Double:
            NET_put_double(8.0);
            break;
    }
}

// One value put behind a run of waiting bytes, and the packets that must result.
struct StraddleCase {
    int waiting;  // bytes already in out
    Value value;
    std::vector<int> packets;  // content sizes sent, the last one by the flush
};

// A packet holds 30208 bytes. With 30203 waiting, a four-byte value makes 30207 and stays in the
// same packet; with 30204 it would fill the packet to the last byte and already moves to the next
// one. A single char may take that last byte, as 30207 plus 1 shows. No value is ever split
// between two packets.
TEST_F(StreamTest, ValueThatWouldNotFitGoesToTheNextPacket) {
    const StraddleCase cases[] = {
        {30207, Value::Int4, {30207, 4}},   {30204, Value::Int4, {30204, 4}},
        {30203, Value::Int4, {30207}},      {30205, Value::Int2, {30207}},
        {30206, Value::Int2, {30206, 2}},   {30199, Value::Double, {30207}},
        {30200, Value::Double, {30200, 8}}, {30207, Value::Char, {30208}},
        {30208, Value::Char, {30208, 1}},
    };
    for (const StraddleCase &c : cases) {
        SCOPED_TRACE(c.waiting);
        const std::string run(static_cast<std::size_t>(c.waiting), 'r');
        NET_put_n_char(run.data(), c.waiting);
        put(c.value);
        NET_flush(1);
        // Reading the sizes also empties the socket, so the next case starts with no packets left
        // over.
        EXPECT_EQ(sent_sizes(), c.packets);
        EXPECT_EQ(NET.out_len, 0);
    }
}

// Sends and reads back in one thread: everything written has to wait in the socket until the reads
// begin. Random content makes a lost, repeated or swapped piece visible.
TEST_F(StreamTest, LongRunIsCutIntoFullPackets) {
    loop_back();
    const std::string run = wire::noise(70000);
    NET_put_n_char(run.data(), 70000);
    // Two full packets have left by now, 60416 bytes, and 9584 bytes wait for the flush.
    EXPECT_EQ(NET.out_len, 70000 - 2 * NET_BUF_SIZE);
    NET_flush(1);
    std::string back(70000, '\0');
    EXPECT_EQ(NET_get_n_char(back.data(), 70000), 1);
    EXPECT_EQ(back, run);
    EXPECT_EQ(NET.error, 0);
}

// The first 108 bytes of tail complete the packet, 30100 + 108 = 30208, and the other 92 stay in
// out.
TEST_F(StreamTest, RunFillsTheWaitingPacketFirst) {
    const std::string head(30100, 'h'), tail(200, 't');
    NET_put_n_char(head.data(), 30100);
    NET_put_n_char(tail.data(), 200);
    EXPECT_EQ(sent_sizes(), std::vector<int>{NET_BUF_SIZE});
    EXPECT_EQ(NET.out_len, 92);
}

// Doubles are compared by their bits, because == treats 0.0 and -0.0 as equal and a NaN as
// different from itself.
uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// The stream carries no type marks, so the gets must follow the puts in the same order and with
// the same types. A wrong width in one of them would shift everything after it.
TEST_F(StreamTest, TypedValuesRoundTrip) {
    loop_back();
    // The last two values are NaNs. The second has its sign bit set and its quiet bit clear, so
    // the exact pattern has to survive, not just the fact of being a NaN.
    const double doubles[] = {
        0.0,
        -0.0,
        1.5,
        -2.25e300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        from_bits(0x7FF8000000000001ULL),
        from_bits(0xFFF4000000000000ULL),
    };
    // 127 is the longest length accepted, and the largest that a signed char can hold.
    const std::string longest_svarchar(127, 's');
    NET_put_char(0xFF);
    NET_put_int2(-2);
    NET_put_int2(0x7FFF);
    NET_put_int4(std::numeric_limits<int>::min());
    NET_put_int4(0x01020304);
    for (double d : doubles) {
        NET_put_double(d);
    }
    NET_put_string("text");
    NET_put_svarchar(longest_svarchar.c_str());
    NET_flush(1);
    ASSERT_EQ(NET.error, 0);

    // The byte 0xFF comes back sign-extended, as -1 and not 255.
    EXPECT_EQ(NET_get_char(), -1);
    EXPECT_EQ(NET_get_int2(), -2);
    EXPECT_EQ(NET_get_int2(), 0x7FFF);
    EXPECT_EQ(NET_get_int4(), std::numeric_limits<int>::min());
    EXPECT_EQ(NET_get_int4(), 0x01020304);
    for (double d : doubles) {
        EXPECT_EQ(bits_of(NET_get_double()), bits_of(d));
    }
    // Exactly room for the four letters and the terminator.
    char text[5];
    EXPECT_EQ(NET_get_string(text, sizeof text), 1);
    EXPECT_STREQ(text, "text");
    // An svarchar travels as a length byte followed by its characters without a terminator, so it
    // is read here as a char and then a run.
    EXPECT_EQ(NET_get_char(), 127);
    std::string back(127, '\0');
    EXPECT_EQ(NET_get_n_char(back.data(), 127), 1);
    EXPECT_EQ(back, longest_svarchar);
    EXPECT_EQ(NET.error, 0);
}

// Each byte has a different value, so any swap shows. The payload is 2 + 4 + 8 = 14 bytes, with no
// padding between the values.
TEST_F(StreamTest, IntegersTravelBigEndian) {
    NET_put_int2(0x0102);
    NET_put_int4(0x03040506);
    NET_put_double(from_bits(0x0708090A0B0C0D0EULL));
    NET_flush(1);
    EXPECT_EQ(next_packet().payload,
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", 14));
}

// The id is 0 until a packet has been read. 0x9ABC has its top bit set, so an id that was
// sign-extended on its way into the header would not match.
TEST_F(StreamTest, SentPacketsCarryTheLastReceivedId) {
    NET_put_char('a');
    NET_flush(1);
    EXPECT_EQ(next_packet().id, 0u);
    send_packet('0', 0x9ABC, "q");
    EXPECT_EQ(NET_get_char(), 'q');
    NET_put_char('b');
    NET_flush(1);
    EXPECT_EQ(next_packet().id, 0x9ABCu);
}

// The run takes "ab" from a plain packet and "cd" from a compressed one, and the string then
// starts in the middle of that second packet. Unlike numbers, runs and strings may cross packet
// borders.
TEST_F(StreamTest, RunsAndStringsSpanPackets) {
    send_packet('0', 0, "ab");
    send_packet('1', 0, testsupport::deflate("cd" + std::string(600, 'e') + std::string(1, '\0')));
    send_packet('0', 0, "tail");
    char run[4];
    EXPECT_EQ(NET_get_n_char(run, 4), 1);
    EXPECT_EQ(std::string(run, 4), "abcd");
    std::string text(700, '\0');
    EXPECT_EQ(NET_get_string(text.data(), 700), 1);
    EXPECT_EQ(text.c_str(), std::string(600, 'e'));
    char str[8];
    end_input();
    EXPECT_EQ(NET_get_string(str, sizeof str), 0);
    EXPECT_STREQ(str, "tail");  // cut short by the end of the stream, still terminated
    EXPECT_EQ(NET.error, 6);
}

// A buffer of 8 holds seven characters and the terminator. The first string fits exactly; the
// second has eight, so it is cut to seven and the call returns 0 with code 1.
TEST_F(StreamTest, StringLongerThanBufferIsCutAndReported) {
    send_packet('0', 0, std::string("1234567", 8) + "12345678" + std::string(1, '\0'));
    char buf[8];
    EXPECT_EQ(NET_get_string(buf, 8), 1);
    EXPECT_STREQ(buf, "1234567");
    LogTail log;
    EXPECT_EQ(NET_get_string(buf, 8), 0);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(NET.error, 1);
    EXPECT_EQ(log.message(), "Error read data\n");
}

struct ReadFault {
    const char *what;
    std::vector<std::string> packets;
    int code;
    std::string message;
};

TEST_F(StreamTest, ReadFaultsSetTheirCode) {
    const ReadFault cases[] = {
        {"value straddling packets", {"ab", "cd"}, 1, " Error in StreamCache \n"},
        {"empty packet", {""}, 1, "Error read data\n"},
        {"end of stream", {}, 6, "Error: stream is closed\n"},
    };
    for (const ReadFault &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new socket, since the one before had its sending side closed, and
        // NET_Init clears the code and any bytes left over.
        open_input(SOCK_STREAM);
        NET_Init();
        for (const std::string &p : c.packets) {
            send_packet('0', 0, p);
        }
        end_input();
        LogTail log;
        EXPECT_EQ(NET_get_int4(), 0);
        EXPECT_EQ(NET.error, c.code);
        EXPECT_EQ(log.message(), c.message);
    }
}

TEST_F(StreamTest, FailedDoubleReadsNoFurther) {
    send_packet('0', 0, "");  // and then nothing: a further read would wait
    LogTail log;
    EXPECT_EQ(bits_of(NET_get_double()), 0u);
    EXPECT_EQ(NET.error, 1);
    // message() removes just the first prefix, so a second log entry from a further read would
    // make this comparison fail.
    EXPECT_EQ(log.message(), "Error read data\n");
}

TEST_F(StreamTest, MissingBufferAndOversizeSvarcharAreRefused) {
    EXPECT_EQ(NET_get_n_char(nullptr, 3), 0);
    EXPECT_EQ(NET.error, 3);
    // Clears code 3, so the code 2 below can come from the svarchar alone.
    NET_clear_error();
    LogTail log;
    const std::string too_long(128, 'x');
    NET_put_svarchar(too_long.c_str());
    EXPECT_EQ(NET.error, 2);
    // The string is refused before its length byte is written; a lone length byte would put the
    // reader out of step.
    EXPECT_EQ(NET.out_len, 0);
    EXPECT_EQ(log.message(), "Sent string is too big.\n");
    NET_flush(1);
    EXPECT_TRUE(nothing_sent());
}

// The payload is four bytes because NET_put_string sends the terminator too.
TEST_F(StreamTest, DoneFlushesAndClosesBothDescriptors) {
    NET_put_string("bye");
    NET_Done();
    EXPECT_EQ(next_packet().payload, std::string("bye", 4));
    char byte;
    // A read of 0 means end of stream; a connection still open would give -1 after the timeout.
    EXPECT_EQ(read(peer_out_, &byte, 1), 0);  // the connection is shut down
    EXPECT_EQ(fcntl(NPI_IN_FD, F_GETFD), -1);
    EXPECT_EQ(fcntl(NPO_OUT_FD, F_GETFD), -1);
    EXPECT_EQ(NET.error, 0);
}

TEST_F(StreamTest, ErrorsStayUntilCleared) {
    end_input();
    EXPECT_EQ(NET_get_char(), 0);
    EXPECT_EQ(NET.error, 6);
    EXPECT_EQ(NPI.error, 0);  // the stream took over the reader's code
    NET_clear_error();
    EXPECT_EQ(NET.error, 0);
}

// With the client gone, a full output buffer cannot be sent: the writers keep
// within out, drop what does not fit, and try the send once per call.
TEST_F(StreamTest, WritersDropValuesWhenTheSendFails) {
    // Writes to descriptor 7 now fail with an error. They do not end the process, because the test
    // environment ignores SIGPIPE.
    close(peer_out_);
    const std::string run(100000, 'w');
    NET_put_n_char(run.data(), 100000);
    // The first 30208 bytes fill out, the send fails, and the remaining 69792 are dropped.
    EXPECT_EQ(NET.out_len, NET_BUF_SIZE);
    EXPECT_EQ(NET.error, 2);
    NET_put_char('c');
    NET_put_int2(1);
    NET_put_int4(1);
    NET_put_double(1.0);
    NET_put_string("s");
    EXPECT_EQ(NET.out_len, NET_BUF_SIZE);
    NET_flush(1);
    EXPECT_EQ(NET.out_len, NET_BUF_SIZE);  // kept for the caller to see
    EXPECT_EQ(NET.error, 2);
}

}  // namespace
