// The broker: start-up, accept loop and the hand-off of each connection.
//
// zoqserver_main reads the configuration, listens on the configured TCP
// port (0: the system chooses), writes the pid file and forks a child per
// connection. The child moves the connection onto descriptors 6 (input) and
// 7 (output), reads the connection message (int4 381 and the 381-byte
// packet), finds the requestor, refuses it or checks the password with
// CheckPwd, prepares the environment and execs the driver program. Every
// refusal sends at most one error reply, writes one "Fatal" record to
// "srv_log.log" and ends the child with status 1. Passwords never reach a
// log record or standard error.
#ifndef BROKER_LISTENER_H
#define BROKER_LISTENER_H

#include <cstddef>
#include <netinet/in.h>
#include <string>
#include <sys/types.h>

#include "transport/pwdkey.h"

// The connection packet as it travels; each field is a text ending at its
// first 0 byte or at the end of the field.
struct ConnectionPacket {
    char proto[5];
    char requestor[64];
    char database[64];
    char user[32];
    char password[12];  // scrambled on the wire
    char role[32];
    char role_password[12];  // scrambled on the wire
    char group[32];
    char reserved[14];
    char options[64];
    char spare[50];
};
inline constexpr int kConnectionPacketSize = 381;
static_assert(sizeof(ConnectionPacket) == kConnectionPacketSize);

// Scrambles or unscrambles a password field in place: byte i up to the
// first 0 byte (at most width bytes) is XORed with key[i % 64].
void decod(char *field, std::size_t width, const PwdKey &key);
// The text of a fixed-width field.
std::string field_text(const char *field, std::size_t width);

// Name lookups. Results as documented per function.
int uid2username(uid_t uid, std::string &name);        // 0 or -1
int dddd2inaddr(const char *text, in_addr *addr);      // 0 or -1
int hostname2inaddr(const char *name, in_addr *addr);  // 1 dotted, 0 looked up, -1
int inaddr2dddd(in_addr addr, const char **text);      // 0; static buffer
int inaddr2hostname(in_addr addr, std::string &name);  // 0 name, 1 dotted form

// Writes the pid file "<dir>/.zoqserver.<host>.<uid>.<port>" (dir from
// ZOQHOME, else HOME): pid in decimal and a 0 byte, mode 0400; 0 or -1.
int record(uid_t uid, const char *host, int port, pid_t pid);

struct DriverEntry;

// What the hand-off decided for one connection message: the driver to start
// with its first argument, or (driver null) the "Fatal" record of a refusal.
struct HandOff {
    const DriverEntry *driver = nullptr;
    std::string user;
    std::string refusal;
};
// The hand-off once the connection is on descriptors 6 and 7: reads the
// connection message from the broker stream, finds the requestor, refuses it
// or checks the password, and on acceptance changes to the driver's
// directory and puts its environment. A refusal has sent its error reply;
// the caller ends the child. It never ends the process itself.
HandOff serve_connection_message(const std::string &peer_host, const std::string &peer_dotted);

// Runs the broker; returns only through exit.
[[noreturn]] void zoqserver_main();

#endif  // BROKER_LISTENER_H
