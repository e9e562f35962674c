/*
 * Edits zero-terminated texts in the caller's own buffer, which works because no result is longer
 * than its input. The trimming functions return a pointer that may lie inside the buffer, so the
 * caller must keep the original one for freeing.
 */
#include "agent/strutil.h"

#include <cstdlib>
#include <cstring>

namespace {

struct escape_pair {
    char letter;
    char control;
};

constexpr escape_pair transtab[] = {
    {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

char unescaped(char c) {
    for (const escape_pair &e : transtab) {
        if (e.letter == c) {
            return e.control;
        }
    }
    // A letter outside the table stands for itself, which is how a doubled backslash yields one.
    return c;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

char *backslash(char *text) {
    char *out = text;
    for (const char *in = text; *in; ++in) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        if (!*++in) {
            break;  // trailing backslash
        }
        *out++ = unescaped(*in);
    }
    *out = '\0';
    return text;
}

char *ltrim(char *text) {
    while (is_blank(*text)) {
        ++text;
    }
    return text;
}

char *strim(char *text) {
    if (!text) {
        return nullptr;
    }
    // A text of blanks only ends up empty: ltrim stops at the zero and len is 0.
    text = ltrim(text);
    std::size_t len = std::strlen(text);
    while (len > 0 && is_blank(text[len - 1])) {
        --len;
    }
    text[len] = '\0';
    return text;
}

char *strlower(char *text) {
    for (char *p = text; *p; ++p) {
        // Explicit ranges keep the result independent of the locale and leave bytes outside ASCII
        // alone.
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
    return text;
}

char *strupper(char *text) {
    for (char *p = text; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    return text;
}

std::nullptr_t s_free(void *pointer) {
    std::free(pointer);
    return nullptr;
}
