// zlib's compress2 and uncompress for the agent program, done by libdeflate
// (transport/fastzlib.h). The agent's packet layer keeps calling these two
// by their zlib names, so agentcore still links against any zlib a site
// chooses; this build's ingagent resolves them here instead of in libz.
#include <zlib.h>

#include "transport/fastzlib.h"

extern "C" {

int compress2(Bytef *dest, uLongf *destLen, const Bytef *source, uLong sourceLen, int level) {
    std::size_t room = *destLen;
    int rc = fastzlib::compress(dest, &room, source, sourceLen, level);
    *destLen = room;
    return rc;
}

int uncompress(Bytef *dest, uLongf *destLen, const Bytef *source, uLong sourceLen) {
    std::size_t room = *destLen;
    int rc = fastzlib::uncompress(dest, &room, source, sourceLen);
    if (rc == Z_OK) {
        *destLen = room;
    }
    return rc;
}

}  // extern "C"
