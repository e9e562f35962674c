// One code-page table file per input: the bytes become "srv-cli.tbl" in a
// private directory, load_chr_tbl reads it, and a text holding every byte
// value is translated to the client and back. The number readers must keep
// their promise of values up to 255 on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/support/scratch_dir.h"
#include "transport/codepage.h"

namespace {

bool write_table(const std::uint8_t *data, std::size_t size) {
    FILE *f = std::fopen("srv-cli.tbl", "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const testsupport::ScratchDir work_dir("codepage_fuzz");  // removed at exit
    if (chdir(work_dir.str().c_str()) != 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (!write_table(data, size)) {
        std::abort();
    }
    init_tbl();
    load_chr_tbl("srv", "cli");

    // Every byte value through both tables.
    char text[256];
    for (int b = 0; b < 256; ++b) {
        text[b] = static_cast<char>(b);
    }
    trans_to_srv(trans_to_client(text, sizeof text), sizeof text);

    // The number readers on the raw bytes, as one terminated text.
    std::string line(reinterpret_cast<const char *>(data), size);
    const char *c = line.c_str();
    if (get_udig(c) > 255 || (test_0x(c) && get_xdig(c + 2) > 255)) {
        std::abort();
    }
    return 0;
}
