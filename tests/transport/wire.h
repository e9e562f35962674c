// Test fixtures for the agent's transport: the agent's descriptors 6 and 7
// connected to sockets the test controls, packet builders, and a view of what
// the request log gained during a test.
#ifndef TESTS_TRANSPORT_WIRE_H
#define TESTS_TRANSPORT_WIRE_H

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/framing.h"

namespace wire {

// A packet as it travels: header fields and raw payload.
struct Packet {
    int size = 0;
    unsigned id = 0;
    char type = 0;
    std::string payload;
};

// Bytes that compress badly.
std::string noise(std::size_t n, unsigned seed = 1);

// The text appended to "req_log.log" since construction.
class LogTail {
  public:
    LogTail();
    std::string text() const;
    // The text with the prefix of its first entry removed.
    std::string message() const;

  private:
    std::uintmax_t start_;
};

// Runs the test with descriptor 6 fed from peer_in and descriptor 7 read
// from peer_out, both with receive timeouts, and the reader, writer and
// stream freshly initialised with compression off.
class WireTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces descriptor 6 with one end of a socket pair of this type; with
    // SOCK_SEQPACKET every send arrives as a read of its own.
    void open_input(int type);
    // Connects descriptor 7 straight to descriptor 6: what the agent sends,
    // it reads back.
    void loop_back();

    void send_raw(const std::string &bytes);
    void send_packet(char type, unsigned id, const std::string &payload) {
        send_raw(testsupport::session_frame(payload, type, static_cast<std::uint16_t>(id)));
    }
    void end_input();  // the client closes its sending side

    // Next packet the agent wrote; fails the test on a timeout.
    Packet next_packet();
    // Packets the agent wrote that are waiting now.
    std::vector<Packet> waiting_packets();
    bool nothing_sent();

    int peer_in_ = -1;   // the test writes here, the agent reads descriptor 6
    int peer_out_ = -1;  // the agent writes descriptor 7, the test reads here

  private:
    int saved_[2] = {-1, -1};
};

}  // namespace wire

#endif  // TESTS_TRANSPORT_WIRE_H
