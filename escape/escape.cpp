#include "escape/escape.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "escape/translate.h"

esc_state esc;

namespace {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr auto delimiters = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\t\r\n {}(),\"'=?")) {
        table[c] = true;
    }
    return table;
}();

constexpr bool is_delimiter(char c) {
    return delimiters[static_cast<unsigned char>(c)];
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The token read with a terminator, without that terminator.
std::string_view token_before_brace() {
    return esc_tok().substr(0, esc_tok().size() - 1);
}

bool word_is(std::string_view word) {
    std::string_view t = esc_tok();
    if (t.size() != word.size()) {
        return false;
    }
    for (size_t i = 0; i < t.size(); ++i) {
        if (ascii_lower(t[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// ---- Date, time and time-stamp literals ----

constexpr bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the numbers of text as sscanf would with fmt, whose directives are
// "%Nd" (N one digit), a blank (any run of white space) and literal
// characters. Stops at the first mismatch; numbers not read keep their value.
void read_numbers(std::string_view text, std::string_view fmt, std::span<int> numbers) {
    size_t at = 0;
    size_t next = 0;
    auto skip_space = [&] {
        while (at < text.size() && is_c_space(text[at])) {
            ++at;
        }
    };
    for (size_t f = 0; f < fmt.size(); ++f) {
        if (fmt[f] == ' ') {
            skip_space();
        } else if (fmt[f] == '%') {
            if (next == numbers.size()) {
                return;
            }
            size_t width = static_cast<size_t>(fmt[f + 1] - '0');
            f += 2;
            skip_space();
            size_t end = std::min(text.size(), at + width);
            size_t i = at;
            bool negative = false;
            if (i < end && (text[i] == '+' || text[i] == '-')) {
                negative = text[i++] == '-';
            }
            if (i >= end || text[i] < '0' || text[i] > '9') {
                return;
            }
            int value = 0;
            for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
                value = value * 10 + (text[i] - '0');
            }
            numbers[next++] = negative ? -value : value;
            at = i;
        } else if (at < text.size() && text[at] == fmt[f]) {
            ++at;
        } else {
            return;
        }
    }
}

// Reads the quoted string of a literal clause into numbers (those it does not
// supply stay zero). When the token is no quoted string, writes raw and the
// token and returns false.
bool read_literal(const char *raw, std::string_view fmt, std::span<int> numbers) {
    get_token(0);
    std::string_view t = esc_tok();
    if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') {
        put_string(raw);
        put_token();
        return false;
    }
    read_numbers(t.substr(1), fmt, numbers);
    return true;
}

// Writes the Ingres literal made with format and consumes the clause up to
// its closing brace; without one, the rest of the text follows the literal
// after a blank.
__attribute__((format(printf, 1, 2))) void finish_literal(const char *format, ...) {
    char literal[96];
    va_list values;
    va_start(values, format);
    std::vsnprintf(literal, sizeof literal, format, values);
    va_end(values);
    put_string(literal);
    get_token('}');
    if (!esc_tok_ends_with('}')) {
        put_string(" ");
        put_token();
    }
}

}  // namespace

// ---- Output ----

void put_nstring(const char *text, int32_t n) {
    int32_t count = std::min(n, esc.out_size);
    if (count <= 0) {
        return;
    }
    std::memcpy(esc.out_str, text, static_cast<size_t>(count));
    esc.out_str += count;
    esc.out_size -= count;
}

void put_string(const char *text) {
    put_nstring(text, static_cast<int32_t>(std::strlen(text)));
}

void put_lstr(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) {
        put_nstring(t.data(), static_cast<int32_t>(t.size()));
    }
}

void put_token() {
    put_nstring(esc.tok_val.ptr, esc.tok_val.len);
}

// ---- Tokenizer ----

int get_token(int term) {
    while (is_blank(*esc.prog)) {
        ++esc.prog;
    }
    const char *start = esc.prog;
    esc.tok_val = {0, start};
    if (*start == '\0') {
        return TOK_END;
    }
    const char *end = start + 1;
    int cls = TOK_TEXT;
    if (term != 0) {
        const char *found = std::strchr(start, static_cast<char>(term));
        end = found ? found + 1 : start + std::strlen(start);
    } else if (*start == '"') {
        end = start;  // seen again by the next call
    } else if (*start == '\'') {
        const char *quote = std::strchr(start + 1, '\'');
        end = quote ? quote + 1 : start + std::strlen(start);
    } else if (!is_delimiter(*start)) {
        while (*end != '\0' && !is_delimiter(*end)) {
            ++end;
        }
    } else {
        cls = TOK_DELIM;
    }
    esc.tok_val.len = static_cast<int32_t>(end - start);
    esc.prog = end;
    return cls;
}

// ---- Clauses ----

void scan_esc(int top) {
    int cls = get_token(0);
    if (esc_is_word(cls)) {
        std::string_view t = esc_tok();
        char first = ascii_lower(t[0]);
        char second = t.size() == 2 ? ascii_lower(t[1]) : '\0';
        if (t.size() == 1 && first == 'd') {
            return scan_date();
        }
        if (t.size() == 1 && first == 't') {
            return scan_time();
        }
        if (first == 't' && second == 's') {
            return scan_timestamp();
        }
        if (first == 'f' && second == 'n') {
            return scan_func();
        }
        if (top && first == 'o' && second == 'j') {
            return scan_oj();
        }
        if (top && word_is("escape")) {
            return scan_escape();
        }
    }
    put_string("{ ");
    put_token();
}

void scan_date() {
    int n[3] = {};  // year, month, day
    if (read_literal("{d", "%4d-%2d-%2d", n)) {
        finish_literal("'%.2d.%.2d.%.4d'", n[2], n[1], n[0]);
    }
}

void scan_time() {
    int n[3] = {};  // hour, minute, second
    if (read_literal("{t", "%2d:%2d:%2d", n)) {
        finish_literal("'%.2d:%.2d:%.2d'", n[0], n[1], n[2]);
    }
}

void scan_timestamp() {
    int n[6] = {};  // year, month, day, hour, minute, second
    if (read_literal("{ts", "%4d-%2d-%2d %2d:%2d:%2d", n)) {
        finish_literal("'%.2d.%.2d.%.4d %.2d:%.2d:%.2d'", n[2], n[1], n[0], n[3], n[4], n[5]);
    }
}

void scan_oj() {
    get_token('}');
    if (esc_tok_ends_with('}')) {
        put_lstr({token_before_brace()});
    } else {
        put_lstr({"{oj ", esc_tok()});
    }
}

void scan_escape() {
    get_token('}');
    if (esc_tok_ends_with('}')) {
        put_lstr({"escape ", token_before_brace()});
    } else {
        put_lstr({"{escape ", esc_tok()});
    }
}

// ---- Main loop ----

void convert_escape(const char *src, char *dst, int32_t limit) {
    *dst = '\0';
    esc.prog = src;
    esc.out_str = esc.out_dst = dst;
    esc.out_size = limit;
    // Once the output is full nothing more can be written, so the rest of the
    // input is dropped without reading it.
    while (esc.out_size > 0) {
        size_t run = std::strcspn(esc.prog, "{");
        put_nstring(esc.prog, static_cast<int32_t>(run));
        esc.prog += run;
        if (*esc.prog == '\0') {
            put_nstring(esc.prog, 1);
            break;
        }
        ++esc.prog;
        scan_esc(1);
    }
    *esc.out_str = '\0';
}
