/*
 * Translates text byte by byte between two code pages through two 256-entry tables shared by the
 * whole program. load_chr_tbl opens a mapping file, takes its lines one at a time from
 * load_chr_str, splits each into two numbers and enters the pair in both tables, one per
 * direction. The trans_ functions then only look bytes up. Nothing here locks the tables, so
 * loading must not overlap with translating in another thread.
 */
#include "transport/codepage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "transport/hex.h"

unsigned char serv_chr[256];
unsigned char clnt_chr[256];

namespace {

constexpr int MAX_BYTE = 255;

bool is_blank(int c) {
    return c == ' ' || c == '\t';
}
bool is_separator(char c) {
    return c == '=' || is_blank(c);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Value of one number of a mapping line, decimal or "0x" hexadecimal; the
// texts are zero-terminated copies so the digit readers stop in bounds.
int number_value(std::string_view text) {
    char copy[CP_LINE_MAX + 1];
    const std::size_t len = std::min(text.size(), sizeof copy - 1);
    std::memcpy(copy, text.data(), len);
    copy[len] = '\0';
    return test_0x(copy) ? get_xdig(copy + 2) : get_udig(copy);
}

// Splits a line into its left and right numbers; false when a part is missing.
bool split_mapping(std::string_view line, int &left, int &right) {
    // The left number runs up to the first separator after it, and the right one is what follows:
    // "65=97" gives 65 and 97.
    std::size_t start = 0;
    while (start < line.size() && is_separator(line[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < line.size() && !is_separator(line[end])) {
        ++end;
    }
    if (end == start || end >= line.size()) {
        return false;
    }
    const std::string_view right_text = trim_blanks(line.substr(end + 1));
    if (right_text.empty()) {
        return false;
    }
    left = number_value(line.substr(start, end - start));
    right = number_value(right_text);
    return true;
}

// Enters one pair in both directions: 65 and 97 set serv_chr[65] to 97 and clnt_chr[97] to 65. A
// later pair with the same byte overwrites the earlier entry.
void store_pair(int server_byte, int client_byte) {
    serv_chr[server_byte] = static_cast<unsigned char>(client_byte);
    clnt_chr[client_byte] = static_cast<unsigned char>(server_byte);
}

void skip_line(FILE *file) {
    int c;
    do {
        c = std::fgetc(file);
    } while (c != EOF && c != '\n');
}

char *translate(char *buffer, int length, const unsigned char (&table)[256]) {
    if (!buffer) {
        return buffer;
    }
    for (int i = 0; i < length; ++i) {
        // The index goes through unsigned char because plain char may be signed: byte 0xE4 must
        // select entry 228, not a negative one.
        buffer[i] = static_cast<char>(table[static_cast<unsigned char>(buffer[i])]);
    }
    return buffer;
}

}  // namespace

void init_tbl() {
    for (int b = 0; b <= MAX_BYTE; ++b) {
        serv_chr[b] = static_cast<unsigned char>(b);
        clnt_chr[b] = static_cast<unsigned char>(b);
    }
}

int load_chr_str(FILE *file, char *line) {
    int c;
    for (;;) {
        c = std::fgetc(file);
        if (c == EOF) {
            return 0;
        }
        if (is_blank(c) || c == '\n') {
            continue;
        }
        if (c != ';') {
            break;
        }
        skip_line(file);
    }
    int n = 0;
    // Reads on to the newline even when line is full, so that the next call starts on a new line.
    // A last line without a newline still counts.
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (n < CP_LINE_MAX) {
            line[n++] = static_cast<char>(c);
        }
    }
    line[n] = '\0';
    return 1;
}

int load_chr_tbl(const char *server_cp, const char *client_cp) {
    if (!server_cp || !client_cp || !*server_cp || !*client_cp) {
        return 0;
    }
    // Two names of at most 12 characters, plus "-.tbl" with its terminating zero, which sizeof
    // counts: 30 bytes.
    char name[2 * 12 + sizeof "-.tbl"];
    std::snprintf(name, sizeof name, "%.12s-%.12s.tbl", server_cp, client_cp);
    bool swapped = false;
    FILE *file = std::fopen(name, "r");
    if (!file) {
        std::snprintf(name, sizeof name, "%.12s-%.12s.tbl", client_cp, server_cp);
        file = std::fopen(name, "r");
        swapped = true;
    }
    if (!file) {
        return 0;
    }

    char line[CP_LINE_MAX + 1];
    while (load_chr_str(file, line)) {
        int left, right;
        if (!split_mapping(line, left, right)) {
            continue;
        }
        // In the swapped file the left number is the client's byte, so the arguments change places
        // to keep the server byte first.
        if (swapped) {
            store_pair(right, left);
        } else {
            store_pair(left, right);
        }
    }
    std::fclose(file);
    return 1;
}

int test_0x(const char *text) {
    return text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

int get_udig(const char *text) {
    if (!text) {
        return 0;
    }
    int value = 0;
    // Stops after three digits, so "1234" gives 123, while "300" is read whole and gives 0 as out
    // of range.
    for (int i = 0; i < 3 && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value > MAX_BYTE ? 0 : value;
}

int get_xdig(const char *text) {
    if (!text) {
        return 0;
    }
    int value = 0;
    for (; hex_digit_value(*text) >= 0; ++text) {
        value = value * 16 + hex_digit_value(*text);
        // Checked after each digit, so that a long text cannot overflow value: "1ff" goes 1, 31,
        // 511 and gives 0.
        if (value > MAX_BYTE) {
            return 0;
        }
    }
    return value;
}

// The tables translate nothing until something is loaded into them.
[[maybe_unused]] const bool tables_start_as_identity = (init_tbl(), true);

char *trans_to_client(char *buffer, int length) {
    return translate(buffer, length, serv_chr);
}
char *trans_to_srv(char *buffer, int length) {
    return translate(buffer, length, clnt_chr);
}
