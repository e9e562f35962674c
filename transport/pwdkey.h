// The 64-byte key that scrambles the two password fields of the connection
// packet (byte i of a field is XORed with key[i % 64]). Broker and client
// must use the same key; sites set their own with PwdKey in [Communications]
// (128 hexadecimal digits) and the client's matching option. Scrambling only
// keeps passwords from being readable at a glance on the wire: it is not
// encryption.
//
// Every byte of the default key has its top bit set, so no byte of an ASCII
// password scrambles to 0 (a 0 byte would end the field early).
#ifndef TRANSPORT_PWDKEY_H
#define TRANSPORT_PWDKEY_H

#include <array>
#include <cstdint>
#include <string_view>

#include "transport/hex.h"

using PwdKey = std::array<std::uint8_t, 64>;

inline constexpr PwdKey kDefaultPwdKey = {
    0xfb, 0xea, 0x8a, 0xe7, 0xca, 0xc3, 0xa8, 0xa9, 0xfd, 0xf6, 0x92, 0xdf, 0xbd, 0xfc, 0xd2, 0xa8,
    0x91, 0xd4, 0x93, 0xc5, 0x9c, 0xdc, 0x8d, 0xc7, 0x86, 0xba, 0xea, 0xc4, 0xbd, 0xb4, 0x89, 0xaa,
    0x81, 0x9b, 0xfc, 0xe0, 0xa3, 0xd3, 0xef, 0xbc, 0x8c, 0xa7, 0xc2, 0x96, 0xb0, 0xfe, 0xea, 0xbd,
    0xa4, 0xba, 0xa0, 0xff, 0xce, 0x94, 0x9b, 0xe0, 0x80, 0xe0, 0xfd, 0xee, 0xa6, 0xd5, 0xd6, 0x8b,
};

// The default key in the form PwdKey takes in the configuration.
inline constexpr std::string_view kDefaultPwdKeyHex =
    "fbea8ae7cac3a8a9fdf692dfbdfcd2a891d493c59cdc8dc786baeac4bdb489aa819bfce0a3d3efbc8ca7c296b0feea"
    "bda4baa0ffce949be080e0fdeea6d5d68b";

// Parses 128 hexadecimal digits into key; false (key unchanged) otherwise.
inline bool pwdkey_from_hex(std::string_view hex, PwdKey &key) {
    if (hex.size() != 2 * key.size()) {
        return false;
    }
    PwdKey parsed{};
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        int hi = hex_digit_value(hex[2 * i]), lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        parsed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    key = parsed;
    return true;
}

#endif  // TRANSPORT_PWDKEY_H
