// The C entry points: each one starts or continues a statement, assembles
// what the statement's calls pass, and hands it to the session.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "esql/backend.h"
#include "esql/diag.h"
#include "esql/errors.h"
#include "esql/esql.h"

namespace {

using esql::diag::begin_statement;
using esql::diag::raise;

// The walk over the variable arguments of IIsqConnect stops at a null pointer or once this many
// options are collected. Empty options are skipped and do not count.
constexpr int kMaxConnectOptions = 16;

// The statement being assembled by IIwritio / IIputdomio and friends.
struct Pending {
    // A fixed statement starts by itself with its first piece of text or first value; the other
    // kinds are set by IIsqExImmed, IIsqExStmt and IIcsOpen, which clear what was there before.
    enum Kind { none, fixed, immediate, execute, open } kind = none;
    std::string text;    // query text, or the statement name of EXECUTE
    std::string cursor;  // cursor of OPEN
    esql::HostValues values;
    // Borrowed from the caller: it must stay valid until IIsyncup or IIcsQuery has used it, and
    // clear() only forgets it.
    IISQLDA *in = nullptr;

    void clear() {
        kind = none;
        text.clear();
        cursor.clear();
        values.clear();
        in = nullptr;
    }
};

// There is one session per process: IIsqConnect refuses a second one while session is set.
struct Runtime {
    std::unique_ptr<esql::Backend> session;
    Pending pending;
    std::string next_user;
    std::string next_password;
    // Tells an empty password from none at all, since next_password is empty in both cases.
    bool has_password = false;
};

// Built on the first call, so an entry point reached during static initialization elsewhere still
// finds it constructed.
Runtime &rt() {
    static Runtime r;
    return r;
}

// The bytes are overwritten before clear(), which would only set the length and leave them in the
// buffer.
void forget_password() {
    Runtime &r = rt();
    explicit_bzero(r.next_password.data(), r.next_password.size());
    r.next_password.clear();
    r.has_password = false;
}

// Raises the error itself, so a caller only has to return on null. Calls that must stay quiet
// without a connection test rt().session instead.
esql::Backend *session() {
    if (rt().session) {
        return rt().session.get();
    }
    raise(IIERR_NOT_CONNECTED);
    return nullptr;
}

std::string str(const char *s) {
    return s ? s : "";
}

// Only blanks are cut; tabs and newlines at the end stay.
std::string rtrim(const char *s) {
    std::string out = str(s);
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Starts a statement of `kind` unless one of that kind is being assembled.
Pending &pending_for(Pending::Kind kind) {
    Pending &p = rt().pending;
    // A statement of another kind that is already being assembled is returned as it is. That is
    // how IIwritio after IIcsOpen adds the prepared statement's name to the text of the OPEN.
    if (p.kind == Pending::none) {
        begin_statement();
        p.kind = kind;
    }
    return p;
}

// Copies one host value so that it outlives the caller's variable.
void add_host_value(esql::HostValues &values, short *ind, int type, int len, const void *data) {
    IISQLVAR v{};
    v.sqltype = static_cast<short>(type);
    size_t size = 0;
    if (data) {
        // A string is copied up to its NUL but never past a positive len: "abc" with len 10 copies
        // 3 bytes, with len 2 it copies 2. With len 0 or less the NUL alone ends it.
        if (type == IIHOST_STR || type == IISQ_CHA_TYPE) {
            size = (len > 0 ? strnlen(static_cast<const char *>(data), static_cast<size_t>(len))
                            : std::strlen(static_cast<const char *>(data)));
        } else {
            size = len > 0 ? static_cast<size_t>(len) : 0;
        }
        auto copy = std::make_unique<char[]>(size + 1);
        std::memcpy(copy.get(), data, size);
        copy[size] = '\0';
        // The pointer stays good after the move below, because moving the unique_ptr does not move
        // the block it owns.
        v.sqldata = copy.get();
        values.storage.push_back(std::move(copy));
    }
    // Strings are recorded with length 0, as the copy carries its own terminator.
    v.sqllen = static_cast<short>(type == IIHOST_STR || type == IISQ_CHA_TYPE ? 0 : len);
    if (ind) {
        // The indicator is copied too, since the caller may change it before the statement runs. A
        // negative one marks NULL and makes the type negative; abs() keeps a type that was
        // negative already from turning positive.
        values.indicators.push_back(std::make_unique<short>(*ind));
        v.sqlind = values.indicators.back().get();
        if (*ind < 0) {
            v.sqltype = static_cast<short>(-std::abs(type));
        }
    }
    values.slots.push_back(v);
}

// "stmt1 for readonly " -> name "stmt1".
std::string statement_name(const std::string &text) {
    // Text that is empty or all blanks gives an empty name.
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        return {};
    }
    size_t end = text.find(' ', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" {

void IIsqInit(IISQLCA *ca) {
    if (!ca) {
        return;
    }
    std::memset(ca, 0, sizeof *ca);
    // The eight bytes are padded with blanks and have no terminator.
    std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
    ca->sqlcabc = static_cast<int>(sizeof *ca);
}

// Handler numbers other than 1 are ignored without an error.
void IILQshSetHandler(int hdlr, int (*func)(void)) {
    if (hdlr == 1) {
        esql::diag::set_handler(func);
    }
}

// Starts no statement, so that it still sees the error of the one before.
void IILQisInqSqlio(short *ind, int, int type, int len, void *addr, int attr) {
    if (ind) {
        *ind = 0;
    }
    if (!addr) {
        return;
    }
    if (attr == IILQ_ERRORNO && type == IIHOST_INT) {
        int n = esql::diag::last_number();
        std::memcpy(addr, &n, sizeof n);
    } else if ((attr == IILQ_ERRORTEXT || attr == IILQ_SQLSTATE) && type == IIHOST_STR &&
               len >= 0) {
        const std::string_view t = attr == IILQ_ERRORTEXT
                                       ? std::string_view(esql::diag::last_text())
                                       : esql::error_sqlstate(esql::diag::last_number());
        // The terminator goes after the copied bytes, so the buffer must hold len + 1: with len 5
        // a longer text fills bytes 0 to 4 and the NUL lands at 5.
        size_t n = std::min(t.size(), static_cast<size_t>(len));
        std::memcpy(addr, t.data(), n);
        static_cast<char *>(addr)[n] = '\0';
    }
}

void IIeqiqio(short *ind, int, int type, int len, void *addr, const char *name) {
    if (ind) {
        *ind = 0;
    }
    if (!addr || !name) {
        return;
    }
    // A name not recognized below, "iiret" among them, is answered with 0.
    int value = 0;
    if (std::strcmp(name, "errorno") == 0) {
        value = esql::diag::last_number();
    } else if (std::strcmp(name, "rowcount") == 0) {
        value = sqlca.sqlerrd[2];
    }
    // "iiret", the return value of a procedure: there are no procedures.
    if (type == IIHOST_INT && len == 4) {
        std::memcpy(addr, &value, sizeof value);
    } else if (type == IIHOST_STR && len > 0) {
        // Here len is the whole buffer including the terminator, unlike in IILQisInqSqlio: 12345
        // with len 4 becomes "123".
        std::snprintf(static_cast<char *>(addr), static_cast<size_t>(len), "%d", value);
    }
}

void IIsqUser(const char *user) {
    rt().next_user = str(user);
}

// An earlier password is wiped first; a null pointer leaves none set.
void IIsqPassword(const char *password) {
    forget_password();
    rt().next_password = str(password);
    rt().has_password = password != nullptr;
}

void IIsqConnect(int, const char *db, const char *opt, ...) {
    begin_statement();
    Runtime &r = rt();
    esql::ConnectRequest req;
    req.database = str(db);
    // User and password serve one connection attempt only. They are taken before the check for an
    // open session, so a refused attempt does not leave them for the next.
    req.user = std::move(r.next_user);
    r.next_user.clear();
    req.check_password = r.has_password;
    req.password = r.next_password;
    forget_password();
    va_list ap;
    va_start(ap, opt);
    for (const char *o = opt; o && req.options.size() < kMaxConnectOptions;
         o = va_arg(ap, const char *)) {
        if (*o) {
            req.options.emplace_back(o);
        }
    }
    va_end(ap);
    if (r.session) {
        raise(IIERR_ALREADY_CONNECTED);
    } else {
        r.session = esql::connect_backend(req);
    }
    // The request's own copies of the password and the options are wiped whichever branch was
    // taken.
    explicit_bzero(req.password.data(), req.password.size());
    for (std::string &o : req.options) {
        explicit_bzero(o.data(), o.size());
    }
}

void IIsqDisconnect(void) {
    begin_statement();
    rt().pending.clear();
    if (esql::Backend *s = session()) {
        // The backend must disconnect before reset() destroys it.
        s->disconnect();
        rt().session.reset();
    }
}

void IIxact(int what) {
    begin_statement();
    esql::Backend *s = session();
    if (!s) {
        return;
    }
    if (what == IIXACT_COMMIT || what == IIXACT_ROLLBACK) {
        s->end_transaction(what == IIXACT_COMMIT);
    } else {
        raise(IIERR_QUERY_SEQUENCE, "unknown transaction code");
    }
}

// Pieces are joined with nothing between them, and trimming applies to the end of this piece
// alone.
void IIwritio(int trim, short *, int, int, int, const char *qry) {
    Pending &p = pending_for(Pending::fixed);
    p.text += trim ? rtrim(qry) : str(qry);
}

void IIputdomio(short *ind, int, int type, int len, const void *data) {
    Pending &p = pending_for(Pending::fixed);
    // The placeholder and the slot are added together, so the nth '?' added here belongs to the
    // nth value: "values(" then a value then ")" gives "values(?)".
    p.text += '?';
    add_host_value(p.values, ind, type, len, data);
}

void IIsyncup(const char *, int) {
    Pending &p = rt().pending;
    // With nothing pending the session is not asked for, so such a call raises no error.
    esql::Backend *s = p.kind == Pending::none ? nullptr : session();
    if (s) {
        switch (p.kind) {
            case Pending::fixed:
            case Pending::immediate:
                s->execute_text(p.text, p.kind == Pending::fixed ? &p.values : nullptr);
                break;
            case Pending::execute:
                s->execute_prepared(p.text, p.in);
                break;
            // An OPEN ends up here, as it is run by IIcsQuery and not by this call.
            default:
                raise(IIERR_QUERY_SEQUENCE, "nothing to run");
        }
    }
    // Cleared on failure as well, or the next IIwritio would append to the old text.
    p.clear();
}

// IIretinit always runs a singleton select, so the mode needs no record; the
// call must not start a statement, as it may follow IILQpriProcInit.
void IIsqMods(int) {}

// Runs the select; the program then reads with IInextget and IIgetdomio and finishes with
// IIsqFlush or IIbreak.
void IIretinit(const char *, int) {
    Pending &p = pending_for(Pending::fixed);
    if (esql::Backend *s = session()) {
        s->select_singleton(p.text, &p.values);
    }
    p.clear();
}

int IInextget(void) {
    // A failed statement yields no more rows, which ends the program's fetch loop, and a missing
    // session adds no new error.
    if (!rt().session || esql::diag::failed()) {
        return 0;
    }
    return rt().session->next_row() ? 1 : 0;
}

int IIgetdomio(short *ind, int, int type, int len, void *addr) {
    if (!rt().session || esql::diag::failed()) {
        return 0;
    }
    rt().session->get_value(static_cast<short>(type), len, addr, ind);
    return esql::diag::failed() ? 0 : 1;
}

void IIsqFlush(const char *, int) {
    if (rt().session) {
        rt().session->end_singleton();
    }
    rt().pending.clear();
}

void IIsqPrepare(int, const char *name, IISQLDA *da, int, const char *text) {
    begin_statement();
    rt().pending.clear();
    if (esql::Backend *s = session()) {
        s->prepare(str(name), str(text), da);
    }
}

void IIsqDescribe(int, const char *name, IISQLDA *da, int) {
    begin_statement();
    if (esql::Backend *s = session()) {
        s->describe(str(name), da);
    }
}

// Only records the text; IIsyncup runs it.
void IIsqExImmed(const char *text) {
    begin_statement();
    Pending &p = rt().pending;
    p.clear();
    p.kind = Pending::immediate;
    p.text = str(text);
}

void IIsqExStmt(const char *name, int) {
    begin_statement();
    Pending &p = rt().pending;
    p.clear();
    p.kind = Pending::execute;
    p.text = str(name);
}

// Must come after IIsqExStmt or IIcsOpen, since both clear the pending descriptor.
void IIsqDaIn(int, IISQLDA *da) {
    rt().pending.in = da;
}

void IIcsOpen(const char *cursor, int, int) {
    begin_statement();
    Pending &p = rt().pending;
    p.clear();
    p.kind = Pending::open;
    p.cursor = str(cursor);
}

void IIcsQuery(const char *cursor, int, int) {
    Pending &p = rt().pending;
    if (p.kind != Pending::open || p.cursor != str(cursor)) {
        // If a statement is being assembled, the error belongs to it; only otherwise is a new one
        // begun to carry it.
        if (p.kind == Pending::none) {
            begin_statement();
        }
        raise(IIERR_QUERY_SEQUENCE, "cursor was not opened");
    } else if (esql::Backend *s = session()) {
        s->open_cursor(p.cursor, statement_name(p.text), p.in);
    }
    p.clear();
}

int IIcsRetrieve(const char *cursor, int, int) {
    begin_statement();
    esql::Backend *s = session();
    return s && cursor && s->fetch(cursor) ? 1 : 0;
}

// Continues the statement begun by IIcsRetrieve, so it does not begin one.
void IIcsDaGet(int, IISQLDA *da) {
    if (esql::Backend *s = session()) {
        s->fetch_into(da);
    }
}

void IIcsERetrieve(void) {}

void IIcsClose(const char *cursor, int, int) {
    begin_statement();
    if (esql::Backend *s = session()) {
        s->close_cursor(str(cursor));
    }
}

void IILQpriProcInit(int, const char *name) {
    begin_statement();
    rt().pending.clear();
    if (esql::Backend *s = session()) {
        s->execute_procedure(str(name));
    }
}

int IILQprsProcStatus(void) {
    return 0;
}

void IIbreak(void) {
    rt().pending.clear();
    if (rt().session) {
        rt().session->end_singleton();
    }
}

}  // extern "C"
