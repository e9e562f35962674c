#include "broker/listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "broker/cfg_data.h"
#include "broker/cfg_lex.h"
#include "broker/connect.h"
#include "broker/dupdup.h"
#include "broker/env.h"
#include "broker/misc.h"
#include "broker/ralloc.h"
#include "transport/ionet.h"

namespace {

int s = -1;  // listening socket
int t = -1;  // last accepted connection, -1 once the parent has closed it
char fnrecord[4096];
ConnectionPacket sp;
volatile sig_atomic_t running_children = 0;  // the parent's, not yet reaped
volatile sig_atomic_t login_expired = 0;     // a child's: LoginTimeout ran out

}  // namespace

void decod(char *field, std::size_t width, const PwdKey &key) {
    for (std::size_t i = 0; i < width && field[i] != '\0'; ++i) {
        field[i] = static_cast<char>(field[i] ^ static_cast<char>(key[i % key.size()]));
    }
}

std::string field_text(const char *field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

int uid2username(uid_t uid, std::string &name) {
    struct passwd *pw = ::getpwuid(uid);
    if (!pw || !pw->pw_name) {
        return -1;
    }
    name = pw->pw_name;
    return 0;
}

int dddd2inaddr(const char *text, in_addr *addr) {
    unsigned a, b, c, d;
    if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        return -1;
    }
    addr->s_addr = htonl((a & 0xff) << 24 | (b & 0xff) << 16 | (c & 0xff) << 8 | (d & 0xff));
    return 0;
}

int hostname2inaddr(const char *name, in_addr *addr) {
    if (dddd2inaddr(name, addr) == 0) {
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        return -1;
    }
    *addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

int inaddr2dddd(in_addr addr, const char **text) {
    static char buf[16];
    unsigned long a = ntohl(addr.s_addr);
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(a >> 24 & 0xff),
                  static_cast<unsigned>(a >> 16 & 0xff), static_cast<unsigned>(a >> 8 & 0xff),
                  static_cast<unsigned>(a & 0xff));
    *text = buf;
    return 0;
}

int inaddr2hostname(in_addr addr, std::string &name) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) == 0) {
        name = host;
        return 0;
    }
    const char *dotted;
    inaddr2dddd(addr, &dotted);
    name = dotted;
    return 1;
}

int record(uid_t uid, const char *host, int port, pid_t pid) {
    const char *dir = env_get("ZOQHOME");
    if (!dir) {
        dir = env_get("HOME");
    }
    if (!dir) {
        return -1;
    }
    char name[sizeof fnrecord];
    int n = std::snprintf(name, sizeof name, "%s/.zoqserver.%s.%d.%d", dir, host,
                          static_cast<int>(uid), port);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
        return -1;
    }
    ::unlink(name);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
    if (fd < 0) {
        return -1;
    }
    char text[32];
    int len = std::snprintf(text, sizeof text, "%d", static_cast<int>(pid)) + 1;  // with its 0 byte
    bool written = ::write(fd, text, static_cast<std::size_t>(len)) == len;
    ::close(fd);
    if (!written) {
        ::unlink(name);
        return -1;
    }
    std::memcpy(fnrecord, name, sizeof name);
    return 0;
}

namespace {

// ---- signals ----

extern "C" void sigterm(int) {
    static const char kBye[] = "exit zoqserver...\n";
    ssize_t ignored = ::write(STDERR_FILENO, kBye, sizeof kBye - 1);
    (void)ignored;
    if (fnrecord[0]) {
        ::unlink(fnrecord);
    }
    for (int fd : {s, t}) {
        if (fd < 0) {
            continue;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    _exit(0);
}

// Child-termination signals coalesce, so every finished child is reaped.
extern "C" void sigchld(int) {
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        running_children = running_children - 1;
    }
    errno = saved;
}

// The connection message did not come in time: the read in progress, and
// every later one, returns at once.
extern "C" void sigalrm(int) {
    login_expired = 1;
    ::shutdown(STREAM_IN_FD, SHUT_RD);
}

void on_signal(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

void install_broker_signals() {
    // SA_RESTART lets an accept interrupted by a child's end resume by itself.
    on_signal(SIGCHLD, sigchld, SA_RESTART | SA_NOCLDSTOP);
    on_signal(SIGPIPE, SIG_IGN, 0);
    on_signal(SIGTERM, sigterm, 0);
    on_signal(SIGINT, sigterm, 0);
}

// A connection's child must not remove the broker's pid file or reap the
// password check behind system's back; broken pipes stay ignored until the
// driver starts.
void install_child_signals() {
    on_signal(SIGCHLD, SIG_DFL, 0);
    on_signal(SIGTERM, SIG_DFL, 0);
    on_signal(SIGINT, SIG_DFL, 0);
}

// ---- hand-off ----

struct Peer {
    std::string host;    // name, or the dotted address when lookup fails
    std::string dotted;  // for log records
};

// Refuses the connection: the error reply (when there is one) sent, the
// "Fatal" record kept for the caller.
ZOQ_PRINTF(2, 3) HandOff refusal(const char *reply, const char *fmt, ...) {
    if (reply) {
        CC_send_error(reply);
    }
    char record[8192];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(record, sizeof record, fmt, ap);
    va_end(ap);
    HandOff h;
    h.refusal = record;
    return h;
}

// Ends a connection's child early: a "Fatal" record, exit status 1.
[[noreturn]] ZOQ_PRINTF(1, 2) void refuse(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdiel(fmt, ap);
}

void close_range_safe(unsigned first, unsigned last) {
    if (first > last) {
        return;
    }
    if (::close_range(first, last, 0) == 0) {
        return;
    }
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) {
        max = 65536;
    }
    for (long fd = first; fd <= static_cast<long>(last) && fd < max; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// Closes everything the child inherited except 0, 1, 2 and the connection
// on 6 and 7 (and the log, which is close-on-exec).
void close_inherited() {
    int logfd = rlog_fd();
    close_range_safe(3, STREAM_IN_FD - 1);
    if (logfd > STREAM_OUT_FD) {
        close_range_safe(STREAM_OUT_FD + 1, static_cast<unsigned>(logfd) - 1);
        close_range_safe(static_cast<unsigned>(logfd) + 1, ~0U);
    } else {
        close_range_safe(STREAM_OUT_FD + 1, ~0U);
    }
    s = -1;
}

void move_connection(int conn) {
    int dup = ::dup(conn);
    if (dup < 0) {
        refuse("cannot dup connection to client\n");
    }
    int n = conn + 1;
    if (dup + 1 > n) {
        n = dup + 1;
    }
    if (n < STREAM_OUT_FD + 1) {
        n = STREAM_OUT_FD + 1;
    }
    auto *map = static_cast<int *>(ralloc(sizeof(int) * static_cast<std::size_t>(n)));
    if (!map) {
        refuse("out of memory\n");
    }
    for (int i = 0; i < n; ++i) {
        map[i] = -1;
    }
    map[conn] = STREAM_IN_FD;
    map[dup] = STREAM_OUT_FD;
    if (dupdup(map, n) < 0) {
        refuse("cannot dup connection to client\n");
    }
    rfree(map);
}

// Starts the child's wait for the connection message (LoginTimeout, 0 none).
void arm_login_timeout() {
    if (pTCP->login_timeout > 0) {
        on_signal(SIGALRM, sigalrm, 0);
        ::alarm(static_cast<unsigned>(pTCP->login_timeout));
    }
}

// Ends the wait; true when it ran out before the message was read.
bool login_timed_out() {
    ::alarm(0);
    return login_expired != 0;
}

// The tag of the connection message; the packet follows when it is right.
int read_connection_message() {
    int tag = NET_get_int4();
    if (tag == kConnectionPacketSize) {
        NET_get_n_char(reinterpret_cast<char *>(&sp), kConnectionPacketSize);
    }
    return tag;
}

// The text of a field without blanks and tabs at either end.
std::string trimmed(const char *field, std::size_t width) {
    std::string text = field_text(field, width);
    return strim(text.data());
}

#define TRIMMED(f) trimmed(sp.f, sizeof sp.f)
#define TEXT(f) field_text(sp.f, sizeof sp.f)

// The requestor's entry: the first whose name equals the packet's requestor
// (trailing blanks and tabs removed, which name keeps) without regard to case;
// null when there is none.
RequestorEntry *find_requestor(std::string &name) {
    name = TEXT(requestor);
    name.erase(name.find_last_not_of(" \t") + 1);
    for (int i = 0; i < iLReq_Last(pLReq); ++i) {
        RequestorEntry *r = iLReq_Get(pLReq, i);
        if (strcasecmp(r->req_name, name.c_str()) == 0) {
            return r;
        }
    }
    return nullptr;
}

// The setting, or the packet's value when the setting begins with '*'.
std::string setting_or(const char *setting, const std::string &from_packet) {
    return setting[0] == '*' ? from_packet : std::string(setting);
}

// system() with the client connection closed for the command (close-on-exec
// while it runs), so that the command can neither read nor write it.
int system_without_client(const char *command) {
    for (int fd : {STREAM_IN_FD, STREAM_OUT_FD}) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    int result = std::system(command);
    for (int fd : {STREAM_IN_FD, STREAM_OUT_FD}) {
        ::fcntl(fd, F_SETFD, 0);
    }
    return result;
}

// Runs CheckPwd with the login in its environment (never on its command
// line); the result of system, 0 accepting.
int Auth_User(const std::string &remote_host, const std::string &database) {
    env_put2("ZOQ_USERID", TRIMMED(user).c_str());
    env_put2("ZOQ_PASSWORD", TRIMMED(password).c_str());
    env_put2("ZOQ_REM_HOST", remote_host.c_str());
    env_put2("ZOQ_DATABASE", database.c_str());
    return system_without_client(pComm->CheckPwd);
}

void put_driver_environment(const DriverEntry *d, const std::string &remote_host) {
    const EnvSet *set = d->env_set;
    for (int i = 0; i < iEnv_Last(set); ++i) {
        char *entry;
        if (iEnv_Get(set, i, &entry)) {
            env_put(entry);
        }
    }
    const struct {
        const char *name;
        std::string value;
    } vars[] = {
        {"ZOQ_REM_HOST", remote_host},
        {"ZOQ_AUTH", d->Auth},
        {"ZOQ_DATABASE", setting_or(d->Database, TRIMMED(database))},
        {"ZOQ_USERID", setting_or(d->UserID, TRIMMED(user))},
        {"ZOQ_PASSWORD", setting_or(d->Password, TRIMMED(password))},
        {"ZOQ_SERVER_CP", d->Server_CP},
        {"ZOQ_CLIENT_CP", d->Client_CP},
        {"ZOQ_PROTO", TRIMMED(proto)},
        {"ZOQ_ROLE", TRIMMED(role)},
        {"ZOQ_ROLEPWD", TRIMMED(role_password)},
        {"ZOQ_GROUP", TRIMMED(group)},
        {"ZOQ_OPTIONS", TRIMMED(options)},
        {"ZOQ_UNUSED", TRIMMED(spare)},
    };
    for (const auto &v : vars) {
        env_put2(v.name, v.value.c_str());
    }
}

}  // namespace

HandOff serve_connection_message(const std::string &peer_host, const std::string &peer_dotted) {
    int tag = read_connection_message();
    if (login_timed_out()) {
        return refusal(nullptr, "Error: no connection message from host=%s(%s) within %d s\n",
                       peer_dotted.c_str(), peer_host.c_str(), pTCP->login_timeout);
    }
    if (tag != kConnectionPacketSize) {
        return refusal("Error bad size connection packet.", "Bad connection parameters..tmp=%d\n",
                       tag);
    }
    // Part of the packet, then the end of the stream: its missing fields
    // must not reach a driver as zeros.
    if (NET_error() != STREAM_OK) {
        return refusal("Error bad size connection packet.",
                       "Bad connection parameters..the packet is short\n");
    }
    std::string req_name;
    RequestorEntry *req = find_requestor(req_name);
    if (!req) {
        return refusal("Error cannot find your requestor.", "Error: Cannot find requestor: %s\n",
                       req_name.c_str());
    }
    if (req->action == 'r') {
        return refusal(req->action_text, "Error: Reject request %s\n", req_name.c_str());
    }
    if (req->action != 'a' || !req->driver) {
        return refusal("Error your requestor has no driver.", "Error: Requestor %s has no driver\n",
                       req_name.c_str());
    }

    const DriverEntry *d = req->driver;
    decod(sp.password, sizeof sp.password, pComm->pwd_key);
    decod(sp.role_password, sizeof sp.role_password, pComm->pwd_key);

    if (d->Auth[0] == 's' &&
        Auth_User(peer_host, setting_or(d->Database, TRIMMED(database))) != 0) {
        return refusal("Error auth user...", "Bad auth user=%s from host=%s(%s)\n",
                       TEXT(user).c_str(), peer_dotted.c_str(), peer_host.c_str());
    }
    if (d->Directory[0] && ::chdir(d->Directory) != 0) {
        return refusal(nullptr, "Error: Can't chdir to %s \n", d->Directory);
    }

    put_driver_environment(d, peer_host);
    HandOff h;
    h.driver = d;
    h.user = TEXT(user);
    return h;
}

namespace {

[[noreturn]] void hand_off(int conn, in_addr peer_addr) {
    install_child_signals();
    Peer peer;
    inaddr2hostname(peer_addr, peer.host);
    const char *dotted;
    inaddr2dddd(peer_addr, &dotted);
    peer.dotted = dotted;

    move_connection(conn);
    close_inherited();
    arm_login_timeout();
    HandOff h = serve_connection_message(peer.host, peer.dotted);
    if (!h.driver) {
        refuse("%s", h.refusal.c_str());
    }
    on_signal(SIGPIPE, SIG_DFL, 0);
    ::execlp(h.driver->Program, h.driver->Program, h.user.c_str(), peer.host.c_str(),
             h.driver->CommandLine, static_cast<char *>(nullptr));
    diel(1, "cannot exec %s \n", h.driver->Program);
}

// ---- start-up and accept loop ----

const char *accept_error_text(int err) {
    switch (err) {
        case EINTR:
            return "The accept attempt was interrupted by the delivery of a signal.\n";
        case EBADF:
            return "The descriptor is invalid.\n";
        case EWOULDBLOCK:
            return "The socket is marked as non-blocking and no connections are present to be "
                   "accepted.\n";
        case ENOMEM:
            return "There was insufficient user memory avialable to complete the operation.\n";
        case ENODEV:
            return "The protocol family and type corresponding to s could not be found in the "
                   "netconfig file.\n";
        case ENOSR:
            return "There were insufficient STREAMS resources avialable to complete the "
                   "operation.\n";
        case EPROTO:
            return "A protocol error has occured.\n";
        case ENOTSOCK:
            return "The descriptor does not reference a socket.\n";
        case EOPNOTSUPP:
            return "The reference socket is not of type SOCK_STREAM.\n";
        default:
            return nullptr;
    }
}

// Sends the error reply on conn from the parent: the broker stream writes to
// descriptor 7, so conn is put there and what the parent holds on 7 (the
// log, say) is kept aside meanwhile.
void send_error_on(int conn, const char *reply) {
    auto send = [reply] {
        CC_send_error(reply);
        NET_flush_output();
        NET_clear_error();
    };
    if (conn == STREAM_OUT_FD) {
        send();
        return;
    }
    const int flags = ::fcntl(STREAM_OUT_FD, F_GETFD);
    const int kept = flags < 0 ? -1 : ::fcntl(STREAM_OUT_FD, F_DUPFD_CLOEXEC, 0);
    if (::dup2(conn, STREAM_OUT_FD) == STREAM_OUT_FD) {
        send();
    }
    if (kept >= 0) {
        ::dup3(kept, STREAM_OUT_FD, (flags & FD_CLOEXEC) ? O_CLOEXEC : 0);
        ::close(kept);
    } else {
        ::close(STREAM_OUT_FD);
    }
}

// Refuses a connection in the parent while MaxConnections children run:
// the error reply goes out on the connection, which is closed at once.
void refuse_busy(int conn, in_addr peer) {
    ::fcntl(conn, F_SETFL, ::fcntl(conn, F_GETFL) | O_NONBLOCK);  // never wait for this client
    send_error_on(conn, "Error too many connections.");
    // The reply and the end of the stream go first; what the client sent is
    // dropped, so that closing does not reset the connection.
    ::shutdown(conn, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16 && ::read(conn, sink, sizeof sink) > 0; ++i) {
    }
    ::close(conn);
    const char *dotted;
    inaddr2dddd(peer, &dotted);
    warnl("Error: too many connections (%d), refused host %s\n", pTCP->max_connections, dotted);
}

bool at_connection_limit() {
    return pTCP->max_connections > 0 && running_children >= pTCP->max_connections;
}

// Forks with child-termination signals held, so that the count of running
// children stays right; the child runs the hand-off.
pid_t fork_child(int conn, in_addr peer) {
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        hand_off(conn, peer);
    }
    if (pid > 0) {
        running_children = running_children + 1;
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

[[noreturn]] void accept_loop() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int conn = ::accept(s, reinterpret_cast<sockaddr *>(&peer), &len);
        if (conn < 0) {
            int err = errno;
            if (err == EMFILE || err == ENFILE) {
                ::sleep(1);
            } else if (const char *text = accept_error_text(err)) {
                warnl("%s", text);
            }
            continue;
        }
        if (at_connection_limit()) {
            refuse_busy(conn, peer.sin_addr);
            continue;
        }
        t = conn;
        pid_t pid = fork_child(conn, peer.sin_addr);
        if (pid < 0) {
            warnl("cannot fork\n");
        }
        ::close(conn);
        t = -1;
    }
}

// Own user, host and address, for ZOQLOCAL and the pid file.
struct Self {
    std::string user;
    char host[256];
    in_addr addr;
};

Self find_self() {
    Self self{};
    if (uid2username(::getuid(), self.user) != 0) {
        die(2, "cannot figure out my own username\n");
    }
    if (::gethostname(self.host, sizeof self.host - 1) != 0 ||
        hostname2inaddr(self.host, &self.addr) < 0) {
        die(2, "cannot figure out my own hostname\n");
    }
    return self;
}

// A closed standard descriptor is opened on /dev/null, so that no socket or
// file of the broker takes its number and is handed on as standard input or
// output.
void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

int listen_on(int port) {
    sockaddr_in sabind{};
    sabind.sin_family = AF_INET;
    sabind.sin_addr.s_addr = htonl(INADDR_ANY);
    sabind.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));
    ::close(STREAM_IN_FD);
    ::close(STREAM_OUT_FD);
    install_broker_signals();
    // Close-on-exec: no password check or driver ever holds the port.
    s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        die(7, "cannot create server socket\n");
    }
    int on = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        warn("couldn't set socket option\n");
    }
    if (::bind(s, reinterpret_cast<sockaddr *>(&sabind), sizeof sabind) != 0) {
        die(9, "cannot bind server socket: %s\n", std::strerror(errno));
    }
    // A long queue: connections that come while the broker forks wait in it
    // instead of having their handshake dropped (and retried a second later).
    if (::listen(s, SOMAXCONN) != 0) {
        die(10, "cannot listen on server socket\n");
    }
    socklen_t len = sizeof sabind;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&sabind), &len) != 0) {
        die(9, "cannot figure out local connection address\n");
    }
    return ntohs(sabind.sin_port);
}

}  // namespace

void zoqserver_main() {
    keep_standard_descriptors();
    if (!load_cfg()) {
        die(1, "the error in a file of a configuration is found.\n");
    }
    Self self = find_self();
    int port = listen_on(pTCP->port);
    if (env_init() != 0) {
        die(11, "cannot init environment\n");
    }
    const char *dotted;
    inaddr2dddd(self.addr, &dotted);
    char local[512];
    std::snprintf(local, sizeof local, "ZOQLOCAL=%s@%s(%s):%d", self.user.c_str(), dotted,
                  self.host, port);
    char *zoqlocal = static_cast<char *>(ralloc(std::strlen(local) + 1));
    if (!zoqlocal || env_put(std::strcpy(zoqlocal, local)) != 0) {
        die(11, "out of memory putting ZOQLOCAL into environment\n");
    }
    if (record(::getuid(), self.host, port, ::getpid()) != 0) {
        die(1, "cannot record process id for zoqkiller\n");
    }
    rlog_open();
    NET_Init();
    accept_loop();
}
