// Whole-buffer zlib streams (zlib header, deflate data, Adler-32 trailer)
// made and read in one call with libdeflate, which does the work of zlib's
// compress2 and uncompress in a fraction of the time. The results are zlib's
// codes (Z_OK, Z_BUF_ERROR, Z_DATA_ERROR, Z_MEM_ERROR, Z_STREAM_ERROR), so
// that callers, and the agent's compress2/uncompress built on these, report
// what zlib would. The streams are valid zlib streams, though not byte for
// byte the ones zlib would make.
#ifndef TRANSPORT_FASTZLIB_H
#define TRANSPORT_FASTZLIB_H

#include <cstddef>

namespace fastzlib {

// Compresses src into dst (room *dst_len) at level 0 to 9 (-1: 6); on Z_OK
// *dst_len is the stream's length. Z_BUF_ERROR when it does not fit.
int compress(unsigned char *dst, std::size_t *dst_len, const unsigned char *src,
             std::size_t src_len, int level);

// Inflates the one zlib stream in src into dst (room *dst_len); on Z_OK
// *dst_len is the content's length. Z_BUF_ERROR when it does not fit,
// Z_DATA_ERROR for anything that is not a whole valid stream.
int uncompress(unsigned char *dst, std::size_t *dst_len, const unsigned char *src,
               std::size_t src_len);

}  // namespace fastzlib

#endif  // TRANSPORT_FASTZLIB_H
