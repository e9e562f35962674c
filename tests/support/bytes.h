// Test support: big-endian integers and zlib blocks, on byte strings of
// either kind the tests use (std::string or std::vector<std::uint8_t>).
//
// Header-only, so that fuzzers can use it without the support library. The
// compressor is zlib's compress2 at level 1, the level both peers send.
#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

template <class B>
void put_be16(B &out, std::uint16_t v) {
    out.push_back(static_cast<typename B::value_type>(v >> 8));
    out.push_back(static_cast<typename B::value_type>(v));
}

template <class B>
void put_be32(B &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<typename B::value_type>(v >> shift));
    }
}

// The value at p, which must have 2 (4) readable bytes.
inline std::uint16_t get_be16(const void *p) {
    const auto *u = static_cast<const std::uint8_t *>(p);
    return static_cast<std::uint16_t>(u[0] << 8 | u[1]);
}

inline std::uint32_t get_be32(const void *p) {
    const auto *u = static_cast<const std::uint8_t *>(p);
    return std::uint32_t{u[0]} << 24 | std::uint32_t{u[1]} << 16 | std::uint32_t{u[2]} << 8 | u[3];
}

// content as one zlib stream; throws when zlib fails (it cannot run out of
// room: the buffer has compressBound's size).
template <class B>
B deflate(const B &content, int level = 1) {
    uLongf n = compressBound(static_cast<uLong>(content.size()));
    B out(n, 0);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &n,
                  reinterpret_cast<const Bytef *>(content.data()),
                  static_cast<uLong>(content.size()), level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(n);
    return out;
}

// The content of the zlib stream zipped when it fits in room bytes;
// nullopt when it is not a whole stream or inflates to more.
template <class B>
std::optional<B> inflate(const B &zipped, std::size_t room) {
    uLongf n = static_cast<uLongf>(room);
    B out(room, 0);
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &n,
                   reinterpret_cast<const Bytef *>(zipped.data()),
                   static_cast<uLong>(zipped.size())) != Z_OK) {
        return std::nullopt;
    }
    out.resize(n);
    return out;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_BYTES_H
