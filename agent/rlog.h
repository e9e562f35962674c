// Request log of the agent. Base layer: every module may use it, and it
// includes nothing of the project (tests/layering checks both ways).
//
// rlog appends one entry to "req_log.log" in the current working directory.
// The file is opened in append mode on the first call and then stays open,
// unbuffered, for the life of the process; if it cannot be opened the entry
// is dropped and the next call tries again. Every entry starts with
// "[ <pid> ]: <ctime text> :" followed directly by the caller's text; no line
// feed is added, so formats end with "\n" where a line should end.
#ifndef AGENT_RLOG_H
#define AGENT_RLOG_H

// Appends one prefixed entry to the request log; never fails visibly.
void rlog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// User name and remote host from the agent's command line, written into the
// Ingres error lines of the log. NULL until the agent start-up sets them; the
// start-up owns the texts they point to.
extern char *cmd_user;
extern char *cmd_host;

#endif  // AGENT_RLOG_H
