// The broker's diagnostics and string utilities.
//
// Records for the log file "srv_log.log" start with "Fatal" or "Warning",
// a colon, the local time in ctime form and " :"; messages on standard error
// start with "Fatal" or "Warning" and a colon. Every message supplies its
// own newline. The log is opened in the broker's directory by rlog_open (or
// by the first record), without buffering and in append mode, so parent and
// children share it; its descriptor is close-on-exec, so no program the
// broker starts inherits it. A record that cannot be written is dropped.
#ifndef BROKER_MISC_H
#define BROKER_MISC_H

#include <cstdarg>
#include <cstddef>

#define ZOQ_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Opens the log file now, so that it stays in the current directory even if
// the process changes directory later; 1 when open, 0 otherwise (the next
// record tries again).
int rlog_open();
// Descriptor of the open log file, or -1.
int rlog_fd();

// One log record; kind 'F' is "Fatal", anything else "Warning".
void rlog(int kind, const char *fmt, ...) ZOQ_PRINTF(2, 3);
// One message on standard error; kind 'F' is "Fatal", anything else "Warning".
void mess(int kind, const char *fmt, ...) ZOQ_PRINTF(2, 3);
void warn(const char *fmt, ...) ZOQ_PRINTF(1, 2);   // standard error, "Warning"
void warnE(const char *fmt, ...) ZOQ_PRINTF(1, 2);  // standard error, "Warning"
void warnl(const char *fmt, ...) ZOQ_PRINTF(1, 2);  // log file, "Warning"
// Start-up failure: "Fatal" message on standard error, NET_Done, exit(status).
[[noreturn]] void die(int status, const char *fmt, ...) ZOQ_PRINTF(2, 3);
// A connection's child gives up: "Fatal" log record, NET_Done (the client
// gets what is pending and an empty packet), then _exit(1) whatever status
// says (a forked child must not run the parent's exit handlers).
[[noreturn]] void diel(int status, const char *fmt, ...) ZOQ_PRINTF(2, 3);
[[noreturn]] void diel_nt(int status, const char *fmt, ...) ZOQ_PRINTF(2, 3);
// diel with its arguments as a va_list, for wrappers.
[[noreturn]] void vdiel(const char *fmt, va_list ap) ZOQ_PRINTF(1, 0);

// Ends s after its last character that is neither blank nor tab (in place)
// and returns a pointer to its first such character.
char *strim(char *s);
// Lower-cases s in place; returns s.
char *strlower(char *s);
// Ends s after max characters when it is longer; returns s.
char *trunc_string(char *s, std::size_t max);

#endif  // BROKER_MISC_H
