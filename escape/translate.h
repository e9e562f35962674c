// Inner workings of the escape translator, shared by its clause handlers
// (escape.cpp: tokenizer, output and the literal, join and LIKE clauses;
// func.cpp: scalar functions and conversions). Callers outside escape/ use
// escape.h only.
//
// All functions work on the process-wide translator state `esc`, which is
// valid during one call of convert_escape. Tokens point into the input and
// are never copied by the tokenizer.
#ifndef ESCAPE_TRANSLATE_H
#define ESCAPE_TRANSLATE_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

// The current token: its first character in the input and its length.
struct esc_token {
    int32_t len;
    const char *ptr;
};

struct esc_state {
    const char *prog;  // next character to read
    char *out_str;     // next position to write
    int32_t out_size;  // room left at out_str
    char *out_dst;     // start of the output buffer
    esc_token tok_val;
};

extern esc_state esc;

// ---- Tokenizer -------------------------------------------------------------

// Token classes returned by get_token.
enum : int {
    TOK_TEXT = 0,   // a word, a quoted string, or the run up to a terminator
    TOK_DELIM = 1,  // one delimiter: { } ( ) , = ?
    TOK_END = 2,    // end of text; the current token is empty
};

// Skips blanks, tabs, line feeds and carriage returns, then reads the next
// token into esc.tok_val and returns its class. With term 0 tokens are words,
// quoted strings (up to and including the next single quote, or the end) and
// single delimiters; a double quote yields an empty TOK_TEXT token and is not
// consumed. With a terminator character the token runs up to and including
// its first occurrence, or to the end of the text.
int get_token(int term);

// The current token as a view into the input.
inline std::string_view esc_tok() {
    return {esc.tok_val.ptr, static_cast<size_t>(esc.tok_val.len)};
}

// Whether a token of class cls is a word (not a quoted string, not empty).
inline bool esc_is_word(int cls) {
    return cls == TOK_TEXT && esc.tok_val.len > 0 && esc.tok_val.ptr[0] != '\'';
}

// Whether a token of class cls is the delimiter c.
inline bool esc_is_delim(int cls, char c) {
    return cls == TOK_DELIM && esc.tok_val.ptr[0] == c;
}

// Whether the current token ends with c (a token read with terminator c
// that found it).
inline bool esc_tok_ends_with(char c) {
    return esc.tok_val.len > 0 && esc.tok_val.ptr[esc.tok_val.len - 1] == c;
}

// ---- Output ----------------------------------------------------------------
// Each writes only while esc.out_size is above 0, decrementing it for every
// byte written, and drops the rest. Nothing is ever written beyond the room.

void put_string(const char *text);
void put_nstring(const char *text, int32_t n);
void put_lstr(std::initializer_list<std::string_view> texts);

// Writes the current token.
void put_token();

// ---- Clause handlers -------------------------------------------------------
// Each is called with esc.prog just after the word that named the clause
// (scan_esc: just after the '{'), consumes as much of the clause as it
// understands and writes its translation or raw form.

// top is 1 at the top level, 0 for a clause nested in a function argument
// (where outer joins and LIKE escapes are not recognised).
void scan_esc(int top);
void scan_date();
void scan_time();
void scan_timestamp();
void scan_oj();
void scan_escape();
void scan_func();

// ---- Function calls --------------------------------------------------------

// One collected argument: a heap copy of its text, zero-terminated, owned by
// the argument store of the clause being read.
struct esc_arg {
    std::unique_ptr<char[]> text;
    int32_t len;
};

// Writes the translation of a collected call, or its raw form when the name
// is unknown or the number of arguments differs. Lower-cases name in place.
void put_func(char *name, int count, const esc_arg *args);

// Writes the conversion of expression to the type named type_name, or its
// raw form. Lower-cases type_name in place.
void put_fn_convert(const esc_arg &expression, char *type_name);

#endif  // ESCAPE_TRANSLATE_H
