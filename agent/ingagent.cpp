// ingagent: serves one client connection (descriptors 6 and 7) with one
// Ingres session. Arguments: user, remote host, the driver's command line.
// Exit status: 1 for missing arguments, 0 when the client closed the
// connection, -1 on every other end.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "agent/rlog.h"
#include "agent/rq.h"
#include "transport/npi.h"

namespace {

// Connection parameters: fixed-width, always terminated copies.
struct sp_record {
    char requestor[64];  // never filled by the agent
    char database[64];
    char user[32];
    char role[32];
    char role_password[12];
    char group[32];
    char options[64];
};

// The code-page names point at the environment values themselves.
struct cmd_record {
    const char *client_cp;
    const char *server_cp;
};

sp_record sp;
cmd_record cmd;
rq_command command;

constexpr int EXIT_BAD_ARGS = 1;
constexpr int EXIT_CLOSED = 0;
constexpr int EXIT_FAILED = -1;
constexpr int CONNECT_NO_DATABASE = 1;

// The value of a variable the broker must have set; without it the agent
// cannot work and ends before anything is sent.
const char *test_env(const char *name) {
    const char *value = getenv(name);
    if (value == nullptr) {
        rlog("Bad programm enviroment.Can't work.");
        exit(EXIT_FAILED);
    }
    return value;
}

template <size_t N>
void copy_field(char (&field)[N], const char *value) {
    strncpy(field, value, N - 1);
    field[N - 1] = '\0';
}

// A database server checks every login itself, so a session there always
// logs in with the user's password, whoever checked it before.
bool server_checks_logins() {
    const char *backend = getenv("ZOQ_DB_BACKEND");
    return backend && strcmp(backend, "postgresql") == 0;
}

// Reads the thirteen variables in their fixed order. Returns the password
// the runtime must check, even an empty one: only the broker's Auth setting
// 's' says that it has checked the login itself ('d', or anything else, is
// checked here). Then a database server still gets a password that was
// given, to log in with; without one libpq finds its own (PGPASSFILE).
const char *read_environment() {
    const char *auth = test_env("ZOQ_AUTH");
    cmd.server_cp = test_env("ZOQ_SERVER_CP");
    cmd.client_cp = test_env("ZOQ_CLIENT_CP");
    test_env("ZOQ_PROTO");
    copy_field(sp.database, test_env("ZOQ_DATABASE"));
    copy_field(sp.user, test_env("ZOQ_USERID"));
    const char *password = test_env("ZOQ_PASSWORD");
    copy_field(sp.role, test_env("ZOQ_ROLE"));
    copy_field(sp.role_password, test_env("ZOQ_ROLEPWD"));
    copy_field(sp.group, test_env("ZOQ_GROUP"));
    copy_field(sp.options, test_env("ZOQ_OPTIONS"));
    test_env("ZOQ_UNUSED");
    test_env("ZOQ_REM_HOST");
    if (auth[0] != 's') {
        return password;
    }
    return server_checks_logins() && *password ? password : nullptr;
}

// A reply may leave as several packets; without this the last of them
// waits for the client's delayed acknowledgement. Not a TCP socket (a pipe,
// a socketpair): nothing to set, and nothing wrong.
void send_without_delay() {
    int on = 1;
    setsockopt(NPO_OUT_FD, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

[[noreturn]] void finish(int status) {
    RQ_Done();
    exit(status);
}

int open_session(const char *password) {
    DB_set_password(password);
    int32_t result = 0;
    if (DB_Connect(sp.database, sp.user, sp.role, sp.role_password, sp.group, sp.options,
                   &result)) {
        return 1;
    }
    if (result == CONNECT_NO_DATABASE) {
        rlog("No such database = user:%s database:%s requestor:%s\n", sp.user, sp.database,
             sp.requestor);
        CC_send_auth_no_database();
    } else {
        rlog("Bad auth user:%s database:%s requestor:%s\n", sp.user, sp.database, sp.requestor);
        CC_send_auth_bad();
    }
    return 0;
}

// compress2 builds and frees its deflate state (about 256 KB) for every
// packet. Keeping freed memory in the heap, instead of trimming it or using
// fresh mappings, lets the next packet reuse it without system calls.
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        return EXIT_BAD_ARGS;
    }
    keep_freed_memory();
    cmd_user = strdup(argv[1]);
    cmd_host = strdup(argv[2]);
    const char *password = read_environment();
    // A client that vanishes must end the agent through the stream's error
    // path, not by a signal.
    signal(SIGPIPE, SIG_IGN);
    send_without_delay();
    RQ_Init(cmd.server_cp, cmd.client_cp, argv[3]);
    USE_ZIP_COMPRESS = 1;
    if (!open_session(password)) {
        finish(EXIT_FAILED);
    }
    CC_send_auth_ok();
    CC_send_InfoData();
    finish(RQ_serve(&command) ? EXIT_CLOSED : EXIT_FAILED);
}
