// Code-page translation tables of the agent.
//
// serv_chr maps a server byte to a client byte (text going to the client),
// clnt_chr a client byte to a server byte (text going to the server). Both
// are identities until load_chr_tbl fills them from the table file
// "<server>-<client>.tbl" (each name cut to 12 characters), or, when that
// cannot be opened, "<client>-<server>.tbl". Each mapping line "left=right"
// (or separated by one blank or tab) maps a byte of the code page named first
// in the file name to one of the page named second; ';' starts a comment line.
#ifndef TRANSPORT_CODEPAGE_H
#define TRANSPORT_CODEPAGE_H

#include <cstdio>

constexpr int CP_LINE_MAX = 19;  // characters of a table line that count

extern unsigned char serv_chr[256];
extern unsigned char clnt_chr[256];

// Sets both tables to the identity.
void init_tbl();

// Reads the table file for the two code pages into the tables (without
// resetting them first). Returns 1 when a file was found and read to its end,
// 0 when a name is empty or neither file can be opened.
int load_chr_tbl(const char *server_cp, const char *client_cp);

// Skips blanks, tabs, empty lines and ';' comment lines, then stores the
// next line's text (at most CP_LINE_MAX characters, zero-terminated, so line
// needs CP_LINE_MAX + 1 bytes) and drops the rest of the line. Returns 1, or
// 0 at end of file.
int load_chr_str(FILE *file, char *line);

// 1 when text begins with "0x" or "0X".
int test_0x(const char *text);
// get_udig: the decimal value of at most three leading digits. get_xdig: the
// value of the leading hexadecimal digits (the text after "0x"). Both give 0
// for a value above 255, for a text without a leading digit and for NULL.
int get_udig(const char *text);
int get_xdig(const char *text);

// Translate the first length bytes in place and return buffer; nothing is
// done for a NULL buffer or a length of 0 or less.
char *trans_to_client(char *buffer, int length);
char *trans_to_srv(char *buffer, int length);

#endif  // TRANSPORT_CODEPAGE_H
