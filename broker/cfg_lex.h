// Reader of the broker's configuration file "vantorum.cfg".
//
// The file is a list of sections ("[name]") with "key = value" entries;
// ';' starts a comment, section names and keys match without regard to
// case, values run to the end of the line or the first ';' and are trimmed.
// On success the model of cfg_data.h is set (pTCP, pComm, pLEnv, pLDrv,
// pLReq), checked and completed with defaults. Every failure writes one
// "Warning:" message to standard error that names the cause (with the line
// number where there is one).
#ifndef BROKER_CFG_LEX_H
#define BROKER_CFG_LEX_H

// Token kinds of set_lex.
enum : int { LEX_EOF = 0, LEX_SECTION = 1, LEX_WORD = 2, LEX_EQUAL = 3, LEX_EOL = 4 };
// Results of get_value: LEX_EOF, LEX_SECTION (key = the header), LEX_WORD
// (an entry with a value, maybe empty), LEX_EOL (a key alone on its line),
// or LEX_EQUAL (a value that begins with '=').
inline constexpr int CFG_ENTRY = LEX_WORD;
inline constexpr int CFG_KEY_ALONE = LEX_EOL;

// Reads "vantorum.cfg" in the current directory; 1 on success, else 0.
int load_cfg();
// Reads the configuration from path (named so in messages); 1 or 0.
int load_cfg_file(const char *path);

// Lexer and entry reader over the file being read (exposed for tests).
// Both leave *token / *key, *value pointing into static 4096-byte buffers
// that the next call overwrites. The input is set by cfg_lex_open.
int cfg_lex_open(const char *path);  // 1 when the file is open
void cfg_lex_close();
int set_lex(char **token, int stop);
int get_value(char **key, char **value);
// Line counter used in messages: newlines read so far plus one.
int cfg_line();

#endif  // BROKER_CFG_LEX_H
