// The libdeflate-backed zlib calls against zlib itself: each side reads what
// the other writes, and both give the same result codes for the same faults.
#include "transport/fastzlib.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/support/bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns in as a zlib stream. compressBound gives the worst-case size, so the call cannot run out
// of room; n goes in as the room and comes back as the length written, which the resize cuts to.
Bytes fast_deflate(const Bytes &in, int level = 1) {
    std::size_t n = compressBound(in.size());
    Bytes out(n);
    EXPECT_EQ(fastzlib::compress(out.data(), &n, in.data(), in.size(), level), Z_OK);
    out.resize(n);
    return out;
}

// The agent's kind of content: rows of typed values, and bytes that do not
// compress at all.
Bytes rows_like(std::size_t size) {
    Bytes b;
    for (int n = 1; b.size() < size; ++n) {
        // The explicit length 16 keeps the two zero bytes, where a plain C string would end, and
        // also takes in the literal's own terminating zero as the sixteenth byte.
        std::string row =
            "T \x01" + std::to_string(n) + std::string(" \0\0name of row ", 16) + std::to_string(n);
        b.insert(b.end(), row.begin(), row.end());
    }
    b.resize(size);
    return b;
}

Bytes noise(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 g(7);
    Bytes b(size);
    for (auto &c : b) {
        c = static_cast<unsigned char>(g());
    }
    return b;
}

TEST(FastZlib, EachSideReadsWhatTheOtherWrites) {
    const Bytes contents[] = {{}, {'x'}, rows_like(512), rows_like(30208), noise(30208)};
    for (const Bytes &in : contents) {
        SCOPED_TRACE(in.size());
        for (int level : {1, 6, 9, Z_DEFAULT_COMPRESSION}) {
            Bytes z = fast_deflate(in, level);
            // One byte of spare room keeps the buffer non-empty for empty content, and lets a
            // result that is one byte too long show up in the comparison.
            Bytes back(in.size() + 1);
            uLongf n = back.size();
            ASSERT_EQ(uncompress(back.data(), &n, z.data(), z.size()), Z_OK) << level;
            back.resize(n);
            EXPECT_EQ(back, in) << level;
        }
        Bytes z = testsupport::deflate(in);
        Bytes back(in.size() + 1);
        std::size_t n = back.size();
        ASSERT_EQ(fastzlib::uncompress(back.data(), &n, z.data(), z.size()), Z_OK);
        back.resize(n);
        EXPECT_EQ(back, in);
    }
}

TEST(FastZlib, FaultsGiveZlibsCodes) {
    const Bytes good = testsupport::deflate(rows_like(4000));
    Bytes bad_check = good;
    // The last byte belongs to the checksum, so the compressed data before it stays valid and only
    // the final check fails.
    bad_check.back() ^= 1;
    Bytes bad_header = good;
    // The low four bits of the first byte name the method; here they are 7, while deflate is 8.
    bad_header[0] = 0x77;
    struct Case {
        const char *name;
        Bytes stream;
        std::size_t room;
    } cases[] = {
        {"content larger than the room", good, 3999},
        {"cut short", Bytes(good.begin(), good.end() - 10), 4000},
        {"wrong check value", bad_check, 4000},
        {"not a zlib header", bad_header, 4000},
        {"nothing at all", {}, 4000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.room);
        uLongf zn = c.room;
        std::size_t fn = c.room;
        const int want = uncompress(out.data(), &zn, c.stream.data(), c.stream.size());
        // zlib's own answer is the expected value, so this guards against a case that both sides
        // would simply accept.
        EXPECT_NE(want, Z_OK);
        EXPECT_EQ(fastzlib::uncompress(out.data(), &fn, c.stream.data(), c.stream.size()), want);
    }
    Bytes in = noise(1000), out(100);
    std::size_t n = out.size();
    EXPECT_EQ(fastzlib::compress(out.data(), &n, in.data(), in.size(), 1), Z_BUF_ERROR);
    // Level 10 is above zlib's highest level, 9. That code is expected although the content would
    // not fit in out either.
    EXPECT_EQ(fastzlib::compress(out.data(), &n, in.data(), in.size(), 10), Z_STREAM_ERROR);
}

}  // namespace
