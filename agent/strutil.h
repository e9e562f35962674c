// Small in-place text helpers of the agent. Base layer: every module may use
// them, and they include nothing of the project (tests/layering checks both
// ways).
//
// All of them work on zero-terminated texts owned by the caller; none
// allocates. Only strim and s_free accept NULL.
#ifndef AGENT_STRUTIL_H
#define AGENT_STRUTIL_H

#include <cstddef>

// Resolves backslash escapes in place: \b \f \n \r \t become their control
// characters, a backslash before any other character is dropped (so "\\"
// gives one backslash), a trailing backslash is dropped. Returns text.
char *backslash(char *text);

// Removes leading and trailing blanks and tabs: writes a zero after the last
// kept character and returns a pointer to the first one; NULL for NULL.
char *strim(char *text);

// Returns a pointer to the first character that is neither blank nor tab;
// the text is not changed.
char *ltrim(char *text);

// Change only the ASCII letters, in place; return text.
char *strlower(char *text);
char *strupper(char *text);

// Frees a heap pointer (malloc family) unless NULL; always yields a null
// pointer, so callers clear their own pointer with p = s_free(p).
std::nullptr_t s_free(void *pointer);

#endif  // AGENT_STRUTIL_H
