/*
 * Makes and reads whole zlib streams by handing each call to a libdeflate object that the calling
 * thread keeps for reuse, then turning the result into a zlib code. Threads share no state here,
 * so calls need no lock. On failure *dst_len keeps the caller's value.
 */
#include "transport/fastzlib.h"

#include <array>
#include <libdeflate.h>
#include <memory>
#include <zlib.h>

namespace fastzlib {

namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// One compressor per level and one decompressor per thread, made on first
// use: making them costs more than a packet's work.
libdeflate_compressor *compressor(int level) {
    thread_local std::array<std::unique_ptr<libdeflate_compressor, FreeCompressor>, 10> made;
    // The level is used directly as index, so compress must check its range first. A failed
    // allocation leaves the slot empty, and the next call tries again.
    auto &c = made[static_cast<std::size_t>(level)];
    if (!c) {
        c.reset(libdeflate_alloc_compressor(level));
    }
    return c.get();
}

libdeflate_decompressor *decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> made(
        libdeflate_alloc_decompressor());
    return made.get();
}

}  // namespace

int compress(unsigned char *dst, std::size_t *dst_len, const unsigned char *src,
             std::size_t src_len, int level) {
    if (level == Z_DEFAULT_COMPRESSION) {
        level = 6;
    }
    if (level < 0 || level > 9) {
        return Z_STREAM_ERROR;
    }
    libdeflate_compressor *c = compressor(level);
    if (!c) {
        return Z_MEM_ERROR;
    }
    std::size_t n = libdeflate_zlib_compress(c, src, src_len, dst, *dst_len);
    // 0 means that the stream did not fit; a real one is never empty, since even empty input gets
    // a header and trailer.
    if (n == 0) {
        return Z_BUF_ERROR;
    }
    *dst_len = n;
    return Z_OK;
}

int uncompress(unsigned char *dst, std::size_t *dst_len, const unsigned char *src,
               std::size_t src_len) {
    libdeflate_decompressor *d = decompressor();
    if (!d) {
        return Z_MEM_ERROR;
    }
    // Passing &n lets the content be shorter than the room; without it libdeflate demands an exact
    // fit.
    std::size_t n = 0;
    switch (libdeflate_zlib_decompress(d, src, src_len, dst, *dst_len, &n)) {
        case LIBDEFLATE_SUCCESS:
            *dst_len = n;
            return Z_OK;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return Z_BUF_ERROR;
        default:
            return Z_DATA_ERROR;
    }
}

}  // namespace fastzlib
