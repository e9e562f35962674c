// Arbitrary text and output limits: the translation never crashes, never
// writes past its buffer (exactly limit + 1 bytes, so the sanitizer sees any
// overrun), is always terminated, and a cut translation is a prefix of the
// uncut one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "escape/escape.h"

namespace {

constexpr int32_t full_limit = 1 << 16;

std::string translated(const std::string &text, int32_t limit) {
    std::unique_ptr<char[]> out(new char[static_cast<size_t>(limit) + 1]);
    convert_escape(text.c_str(), out.get(), limit);
    const char *begin = out.get();
    const auto *end =
        static_cast<const char *>(std::memchr(begin, '\0', static_cast<size_t>(limit) + 1));
    if (end == nullptr) {
        std::abort();
    }
    return std::string(begin, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool tables = init_hash() == 1;
    if (!tables || size < 2) {
        return 0;
    }
    int32_t limit = data[0] | (data[1] & 0x7f) << 8;
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::string cut = translated(text, limit);
    std::string full = translated(text, full_limit);
    if (cut.size() > static_cast<size_t>(limit) || full.compare(0, cut.size(), cut) != 0) {
        std::abort();
    }
    return 0;
}
