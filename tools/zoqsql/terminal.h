// The interactive shell on a terminal: line editing (readline), history in
// ~/.zoqsql_history with a multi-line statement as one entry, tab completion
// of SQL keywords and table names, a prompt that shows an open quote,
// comment or transaction, and Ctrl-C that clears the line and the buffer.
#ifndef TOOLS_ZOQSQL_TERMINAL_H
#define TOOLS_ZOQSQL_TERMINAL_H

#include <string>
#include <string_view>
#include <vector>

#include "tools/zoqsql/shell.h"

namespace zoqsql {

// Reads and runs statements until \q, end of input or a lost connection
// that cannot be restored.
void run_interactive(Shell &shell, const std::string &prompt_name);

// The completions of word: statement keywords at the start of a statement;
// later on keywords and the given table names. Keywords come in the case of
// the word typed.
std::vector<std::string> completions(std::string_view word, bool statement_start,
                                     const std::vector<std::string> &tables);

}  // namespace zoqsql

#endif  // TOOLS_ZOQSQL_TERMINAL_H
