// Test support: packets of the two framings, built byte by byte so that
// tests can also make malformed ones.
//
// Session framing (client and agent): 2-byte big-endian payload size, 2-byte
// packet id, type byte, payload. Broker framing (client and broker): 4-byte
// big-endian payload size, type byte, payload. In both, type '1' marks a
// payload that is one zlib stream and '0' a plain one.
#ifndef TESTS_SUPPORT_FRAMING_H
#define TESTS_SUPPORT_FRAMING_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace testsupport {

constexpr char kPlain = '0';
constexpr char kZipped = '1';

namespace detail {

template <class B>
B session_frame(const B &payload, char type, std::uint16_t id, std::optional<std::uint16_t> size) {
    B out;
    put_be16(out, size.value_or(static_cast<std::uint16_t>(payload.size())));
    put_be16(out, id);
    out.push_back(static_cast<typename B::value_type>(type));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

template <class B>
B broker_frame(const B &payload, char type, std::optional<std::uint32_t> size) {
    B out;
    put_be32(out, size.value_or(static_cast<std::uint32_t>(payload.size())));
    out.push_back(static_cast<typename B::value_type>(type));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

template <class B>
std::optional<std::vector<B>> broker_contents(const B &bytes, std::size_t room) {
    std::vector<B> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 5) {
            return std::nullopt;
        }
        const std::uint32_t len = get_be32(bytes.data() + pos);
        const char type = static_cast<char>(bytes[pos + 4]);
        if (bytes.size() - pos - 5 < len) {
            return std::nullopt;
        }
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(pos + 5);
        B payload(from, from + static_cast<std::ptrdiff_t>(len));
        if (type == kZipped) {
            auto content = inflate(payload, room);
            if (!content) {
                return std::nullopt;
            }
            payload = std::move(*content);
        }
        out.push_back(std::move(payload));
        pos += 5 + len;
    }
    return out;
}

}  // namespace detail

// Each function comes for both kinds of byte string.

// A session packet around payload as it is; size, when given, replaces the
// payload's length in the header.
inline std::string session_frame(const std::string &payload, char type, std::uint16_t id,
                                 std::optional<std::uint16_t> size = std::nullopt) {
    return detail::session_frame(payload, type, id, size);
}
inline Bytes session_frame(const Bytes &payload, char type, std::uint16_t id,
                           std::optional<std::uint16_t> size = std::nullopt) {
    return detail::session_frame(payload, type, id, size);
}

// A well-formed session packet carrying content, compressed when asked.
inline std::string session_packet(const std::string &content, std::uint16_t id = 0,
                                  bool compressed = false) {
    return session_frame(compressed ? deflate(content) : content, compressed ? kZipped : kPlain,
                         id);
}
inline Bytes session_packet(const Bytes &content, std::uint16_t id = 0, bool compressed = false) {
    return session_frame(compressed ? deflate(content) : content, compressed ? kZipped : kPlain,
                         id);
}

// A broker packet around payload as it is; size, when given, replaces the
// payload's length in the header.
inline std::string broker_frame(const std::string &payload, char type,
                                std::optional<std::uint32_t> size = std::nullopt) {
    return detail::broker_frame(payload, type, size);
}
inline Bytes broker_frame(const Bytes &payload, char type,
                          std::optional<std::uint32_t> size = std::nullopt) {
    return detail::broker_frame(payload, type, size);
}

// A well-formed broker packet carrying content, compressed when asked.
inline std::string broker_packet(const std::string &content, bool compressed) {
    return broker_frame(compressed ? deflate(content) : content, compressed ? kZipped : kPlain);
}
inline Bytes broker_packet(const Bytes &content, bool compressed) {
    return broker_frame(compressed ? deflate(content) : content, compressed ? kZipped : kPlain);
}

// The contents of the broker packets in bytes, in order; nullopt when the
// bytes end inside a packet or a compressed payload does not inflate into
// room bytes.
inline std::optional<std::vector<std::string>> broker_contents(const std::string &bytes,
                                                               std::size_t room = 65536) {
    return detail::broker_contents(bytes, room);
}
inline std::optional<std::vector<Bytes>> broker_contents(const Bytes &bytes,
                                                         std::size_t room = 65536) {
    return detail::broker_contents(bytes, room);
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FRAMING_H
