// Reads arbitrary bytes as the broker's configuration file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "broker/cfg_lex.h"

namespace {

const std::string &scratch_file() {
    // The initializer runs once, so all inputs in a process share one file; mkstemp replaces the
    // X's inside tmpl, which must therefore be a writable array.
    static const std::string path = [] {
        char tmpl[] = "/tmp/zoq_fuzz_cfg_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) {
            close(fd);
        }
        return std::string(tmpl);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &path = scratch_file();
    // Mode "wb" truncates, so a short input keeps no tail of a longer earlier one.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes before load_cfg_file reads the file by its path.
    std::fclose(f);
    load_cfg_file(path.c_str());
    return 0;
}
