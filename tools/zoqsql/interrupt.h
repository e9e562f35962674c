// Ctrl-C in the interactive shell. The protocol has no cancel message, so
// Ctrl-C while a statement runs shuts the connection down (which makes the
// agent stop the statement and roll back); Ctrl-C at the prompt is only
// recorded, for the line editor to clear its line.
#ifndef TOOLS_ZOQSQL_INTERRUPT_H
#define TOOLS_ZOQSQL_INTERRUPT_H

namespace zoqsql::interrupt {

// Installs the SIGINT handler (without SA_RESTART, so that a waiting read
// or poll returns).
void install();

// While one exists, Ctrl-C shuts down the connection on fd.
class WhileRunning {
  public:
    explicit WhileRunning(int fd);
    ~WhileRunning();
    WhileRunning(const WhileRunning &) = delete;
    WhileRunning &operator=(const WhileRunning &) = delete;
    bool cancelled() const;
};

// True once for each Ctrl-C that came while no statement ran.
bool take_at_prompt();

}  // namespace zoqsql::interrupt

#endif  // TOOLS_ZOQSQL_INTERRUPT_H
