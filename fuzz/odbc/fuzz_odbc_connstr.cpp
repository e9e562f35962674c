// Connection strings and values from applications: the parser must take any
// bytes, and what it accepts must survive being written out and read back;
// any bytes as UTF-8 must convert to UTF-16 and back without growing wild.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "odbc/connstr.h"
#include "odbc/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string err;
    if (auto a = zoqodbc::parse_connection_string(text, &err)) {
        // Written out (secrets left out) and parsed again, every written pair
        // comes back with its value.
        std::string out = zoqodbc::connection_string(*a);
        auto back = zoqodbc::parse_connection_string(out, &err);
        if (!back) {
            std::abort();
        }
        for (const auto &[k, v] : *back) {
            const std::string *orig = zoqodbc::find_attr(*a, k);
            if (!orig || *orig != v) {
                std::abort();
            }
        }
        (void)zoqodbc::connect_options(zoqodbc::complete_attributes(*a, nullptr), nullptr);
    }
    std::u16string wide = zoqodbc::utf8_to_utf16(text);
    if (wide.size() > size) {
        std::abort();
    }
    (void)zoqodbc::utf16_to_utf8(wide);
    (void)zoqodbc::count_markers(text);
    return 0;
}
