// Handles, diagnostics and environment attributes.
#include <algorithm>
#include <cstring>
#include <new>

#include "odbc/driver.h"

namespace zoqodbc {

namespace {

// Put before each message text to show which component raised it. Server messages pass through the
// driver, so their prefix names both.
constexpr std::string_view kDriverPrefix = "[zoq][ODBC driver]";
constexpr std::string_view kServerPrefix = "[zoq][ODBC driver][server]";

// The ODBC 3 form of an ODBC 2 SQLSTATE of the server (S1xxx -> HYxxx).
std::string odbc3_state(std::string state, bool odbc3) {
    if (state.empty()) {
        return "HY000";
    }
    // For an ODBC 3 application S1000 becomes HY000 and S1010 becomes HY010. ODBC 2 applications
    // get the S1 form unchanged, and states of other classes pass through for both.
    if (odbc3 && state.size() == 5 && state.compare(0, 2, "S1") == 0) {
        state.replace(0, 2, "HY");
    }
    return state;
}

DiagRecord server_record(const std::string &state, std::int32_t code, const std::string &text,
                         bool odbc3) {
    DiagRecord r;
    r.sqlstate = odbc3_state(state, odbc3);
    r.native = code;
    r.text = std::string(kServerPrefix) + text;
    r.from_server = true;
    return r;
}

// The cast relies on Handle being the first base of every record, at the same address as the
// record itself. The as_ functions read the kind through it before casting further, so h must be
// null or point to a live record.
Handle *as_handle(SQLHANDLE h) {
    return static_cast<Handle *>(h);
}

}  // namespace

// ---- Diagnostics ----------------------------------------------------------

SQLRETURN add_error(Handle &h, std::string_view sqlstate, std::string_view text) {
    DiagRecord r;
    r.sqlstate = std::string(sqlstate);
    r.text = std::string(kDriverPrefix) + std::string(text);
    h.diags.push_back(std::move(r));
    return SQL_ERROR;
}

// A warning is stored exactly like an error; only the return code of the call tells them apart.
// The SQL_ERROR from add_error is dropped here.
void add_warning(Handle &h, std::string_view sqlstate, std::string_view text) {
    add_error(h, sqlstate, text);
}

SQLRETURN add_client_error(Handle &h, const zoq::Error &e, bool odbc3) {
    // Errors of the client library get the driver's prefix and native code 0. Those of the server
    // keep their own code and have their state adapted to the application's ODBC version.
    if (e.source == zoq::Source::Client) {
        add_error(h, e.sqlstate.empty() ? "HY000" : e.sqlstate, e.text);
    } else {
        h.diags.push_back(server_record(e.sqlstate, e.code, e.text, odbc3));
    }
    return SQL_ERROR;
}

void add_server_warnings(Handle &h, const std::vector<zoq::Diagnostic> &d, bool odbc3) {
    for (const auto &w : d) {
        // A diagnostic without a state gets the general one for its severity: 01000 for a warning,
        // HY000 otherwise.
        std::string state = w.sqlstate.empty() ? (w.warning ? "01000" : "HY000") : w.sqlstate;
        h.diags.push_back(server_record(state, w.code, w.text, odbc3));
    }
}

// Meaningful only after begin has cleared the records of the previous call; an old one would turn
// a plain success into SQL_SUCCESS_WITH_INFO.
SQLRETURN success(const Handle &h) {
    return h.diags.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

void begin(Handle &h) {
    h.diags.clear();
    h.diag_row_count = 0;
}

SQLRETURN finish(Handle &h, SQLRETURN rc) {
    h.last_return = rc;
    return rc;
}

// ---- Handles ---------------------------------------------------------------

DescRec &Desc::rec(std::size_t n) {
    // Asking for record 5 of 2 creates 3 and 4 as well, with default values. n must be at least 1,
    // and a later call that grows the vector invalidates references returned earlier.
    if (recs.size() < n) {
        recs.resize(n);
    }
    return recs[n - 1];
}

// The four descriptors keep a pointer to this statement, so it must never move in memory; the
// connection therefore holds it through a unique_ptr.
Stmt::Stmt(Dbc *d)
    : Handle(Kind::Stmt),
      dbc(d),
      ard(this, DescRole::Ard),
      apd(this, DescRole::Apd),
      ird(this, DescRole::Ird),
      ipd(this, DescRole::Ipd) {
    // A default name from the last six decimal digits of the address: an address ending in 234567
    // gives SQL_CUR234567.
    cursor_name = "SQL_CUR" + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 1000000);
}

// Null and a handle of another kind both give nullptr, which the entry points report as
// SQL_INVALID_HANDLE. The next three functions work the same way.
Env *as_env(SQLHANDLE h) {
    Handle *p = as_handle(h);
    return p && p->kind == Kind::Env ? static_cast<Env *>(p) : nullptr;
}

Dbc *as_dbc(SQLHANDLE h) {
    Handle *p = as_handle(h);
    return p && p->kind == Kind::Dbc ? static_cast<Dbc *>(p) : nullptr;
}

Stmt *as_stmt(SQLHANDLE h) {
    Handle *p = as_handle(h);
    return p && p->kind == Kind::Stmt ? static_cast<Stmt *>(p) : nullptr;
}

Desc *as_desc(SQLHANDLE h) {
    Handle *p = as_handle(h);
    return p && p->kind == Kind::Desc ? static_cast<Desc *>(p) : nullptr;
}

bool usable(Dbc &d, Handle &h) {
    if (!d.connected()) {
        add_error(h, "08003", "connection not open");
        return false;
    }
    // A failed link leaves conn filled, so being connected is not enough and the flag needs its
    // own test.
    if (d.dead) {
        add_error(h, "08S01", "communication link failure: the connection is closed");
        return false;
    }
    return true;
}

SQLRETURN fail(Dbc &d, Handle &h, const zoq::Error &e) {
    using zoq::ErrorKind;
    // The flag is set on the connection even when h is a statement, so usable then refuses the
    // other statements too. Errors of other kinds leave the connection in use.
    if (e.kind == ErrorKind::Io || e.kind == ErrorKind::Protocol || e.kind == ErrorKind::Timeout) {
        d.dead = true;
    }
    if (e.kind == ErrorKind::Timeout) {
        return add_error(h, "HYT00", "timeout expired; the connection is closed");
    }
    return add_client_error(h, e, d.odbc3());
}

void apply_timeout(Dbc &d, SQLULEN seconds) {
    if (!d.conn || !d.conn->connected()) {
        return;
    }
    // Zero falls back to the connection's own timeout. With seconds 0 and connection_timeout 30
    // the link gets 30000 ms; a second such call finds 30 already applied and returns early.
    SQLULEN s = seconds ? seconds : d.connection_timeout;
    if (s == d.applied_timeout) {
        return;
    }
    d.applied_timeout = s;
    d.conn->channel().transport().set_timeouts(
        zoq::Timeouts{std::chrono::milliseconds(static_cast<long long>(s) * 1000)});
}

// ---- Output helpers --------------------------------------------------------

SQLRETURN put_text(Handle &h, std::string_view text, SQLPOINTER buf, SQLLEN buflen,
                   SQLSMALLINT *outlen16, SQLINTEGER *outlen32) {
    // The full length is reported even when the text is cut below, so the application can size a
    // larger buffer. The 16-bit form stops at 32767: a text of 40000 bytes reports 32767.
    if (outlen16) {
        *outlen16 = static_cast<SQLSMALLINT>(std::min<std::size_t>(text.size(), 32767));
    }
    if (outlen32) {
        *outlen32 = static_cast<SQLINTEGER>(text.size());
    }
    // Without a buffer the call only asks for the length, which is not a truncation and adds no
    // warning.
    if (!buf || buflen <= 0) {
        return SQL_SUCCESS;
    }
    // One byte is kept for the terminator. With buflen 8, a text of 7 bytes fits whole, while one
    // of 10 is cut to 7 and raises 01004.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(buflen) - 1);
    std::memcpy(buf, text.data(), n);
    static_cast<char *>(buf)[n] = 0;
    if (n < text.size()) {
        add_warning(h, "01004", "string data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

std::string arg_text(SQLCHAR *p, SQLLEN len) {
    if (!p) {
        return {};
    }
    // SQL_NTS is itself negative, so it has to be tested before negative lengths are raised to 0,
    // which gives an empty string.
    if (len == SQL_NTS) {
        return std::string(reinterpret_cast<char *>(p));
    }
    return std::string(reinterpret_cast<char *>(p),
                       static_cast<std::size_t>(std::max<SQLLEN>(len, 0)));
}

void Stmt::close_cursor() {
    // The agent is asked to close only a result with rows left, over a link that still works. A
    // failure is recorded on the statement, and the local state is cleared regardless.
    if (cursor.live && !cursor.live->exhausted() && dbc->connected() && !dbc->dead) {
        if (auto st = cursor.live->close(); !st) {
            fail(*dbc, *this, st.error());
        }
    }
    // Drops the buffered rows and the open result, so it has to follow the close above. The
    // prepared statement, the bindings and row_count survive.
    cursor = Cursor{};
    rowset.clear();
    piece = Piece{};
    has_result_set = false;
}

bool Cursor::next(zoq::Row &row, std::optional<zoq::Error> &err) {
    // The flag is cleared after the last row and after an error, so later calls return false
    // without asking the agent again. err is set only on a failure, which is how a caller tells
    // the two apart.
    if (!open) {
        return false;
    }
    // The current portion is used up. Rows made by the driver have no live result behind them and
    // simply end here.
    if (pos >= rows.size()) {
        if (!live) {
            open = false;
            return false;
        }
        auto portion = live->next_portion();
        if (!portion) {
            err = portion.error();
            open = false;
            return false;
        }
        rows = std::move(*portion);
        pos = 0;
        // An empty portion marks the end of the result.
        if (rows.empty()) {
            open = false;
            return false;
        }
    }
    // Swapping avoids copying the values; the caller's previous row lands in a slot that is not
    // read again.
    std::swap(row, rows[pos++]);
    ++rows_read;
    return true;
}

}  // namespace zoqodbc

using namespace zoqodbc;

namespace {

SQLRETURN alloc_handle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output) {
    // With nowhere to put the handle there is no result to give, and no diagnostic is recorded
    // either.
    if (!output) {
        return SQL_ERROR;
    }
    *output = SQL_NULL_HANDLE;
    switch (type) {
        case SQL_HANDLE_ENV:
            *output = new (std::nothrow) Env;
            // No handle exists yet that could carry a diagnostic, so a failed allocation shows
            // only in the return code and the null output.
            return *output ? SQL_SUCCESS : SQL_ERROR;
        case SQL_HANDLE_DBC: {
            // The new connection keeps this pointer without owning it, so the environment must
            // outlive its connections.
            Env *e = as_env(input);
            if (!e) {
                return SQL_INVALID_HANDLE;
            }
            begin(*e);
            // Environments have no mutex, hence no Guard. If the allocation throws, the
            // environment gets HY001 and the output stays null.
            return guarded(*e, [&]() -> SQLRETURN {
                *output = new Dbc(e);
                return SQL_SUCCESS;
            });
        }
        case SQL_HANDLE_STMT:
            return on_dbc(input, [&](Dbc &d) -> SQLRETURN {
                // Statements need an open connection: before connecting this gives 08003, after a
                // link failure 08S01.
                if (!usable(d, d)) {
                    return SQL_ERROR;
                }
                // The connection owns the statement and the application gets the bare pointer as
                // its handle. Growth of the vector moves only the unique_ptrs, so handles given
                // out earlier stay valid.
                d.stmts.push_back(std::make_unique<Stmt>(&d));
                *output = d.stmts.back().get();
                return SQL_SUCCESS;
            });
        case SQL_HANDLE_DESC:
            return on_dbc(input, [&](Dbc &d) -> SQLRETURN {
                return add_error(d, "HYC00", "explicit descriptors are not supported");
            });
        default:
            return SQL_ERROR;
    }
}

SQLRETURN free_handle(SQLSMALLINT type, SQLHANDLE h) {
    switch (type) {
        case SQL_HANDLE_ENV: {
            Env *e = as_env(h);
            if (!e) {
                return SQL_INVALID_HANDLE;
            }
            delete e;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_DBC: {
            Dbc *d = as_dbc(h);
            if (!d) {
                return SQL_INVALID_HANDLE;
            }
            {
                // The inner block releases the lock before the delete below, because the mutex is
                // part of the record and must not be destroyed while held.
                Guard g(*d);
                begin(*d);
                // A connection whose link failed still counts as connected, so it too has to be
                // disconnected before it can be freed.
                if (d->connected()) {
                    return finish(*d, add_error(*d, "HY010",
                                                "function sequence error: "
                                                "disconnect first"));
                }
            }
            delete d;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT: {
            Stmt *s = as_stmt(h);
            if (!s) {
                return SQL_INVALID_HANDLE;
            }
            // Taken before the statement goes: the guard locks the connection's mutex, which
            // outlives the statement.
            Dbc *d = s->dbc;
            Guard g(*d);
            begin(*s);
            // A failure to close the cursor cannot be reported on a handle
            // that is gone; the statement goes anyway.
            guarded(*s, [&]() -> SQLRETURN {
                s->close_cursor();
                return SQL_SUCCESS;
            });
            // Erasing the entry destroys the statement and its four descriptors, so s must not be
            // used afterwards.
            auto &v = d->stmts;
            auto it = std::find_if(v.begin(), v.end(), [&](auto &p) { return p.get() == s; });
            if (it != v.end()) {
                v.erase(it);
            }
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_DESC:
            // Descriptors exist only as parts of a statement and go with it, so a valid one is
            // refused.
            return as_desc(h) ? SQL_ERROR : SQL_INVALID_HANDLE;
        default:
            return SQL_ERROR;
    }
}

// The handle of a diagnostics call with its connection's lock, when any.
struct DiagTarget {
    Handle *h = nullptr;
    // Null for an environment, which has no lock to take.
    Dbc *dbc = nullptr;
};

// The refusal of an SQLCancel that found the connection busy, first.
void report_refused_cancel(SQLSMALLINT type, Handle &h) {
    // The exchange reads and clears the flag in one step, so a refusal is reported once even
    // though SQLCancel sets it without the lock. The type is tested first because the cast holds
    // only for statements.
    if (type != SQL_HANDLE_STMT || !static_cast<Stmt &>(h).cancel_refused.exchange(false)) {
        return;
    }
    add_error(h, "HYC00",
              "a running statement cannot be cancelled; close the connection to stop it");
    // Moves the record just appended to the front: A, B, C becomes C, A, B, so the application
    // reads the refusal as record 1.
    std::rotate(h.diags.begin(), h.diags.end() - 1, h.diags.end());
}

// The type given must match the kind stored in the handle; a mismatch leaves h null.
DiagTarget diag_target(SQLSMALLINT type, SQLHANDLE h) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return {as_env(h), nullptr};
        case SQL_HANDLE_DBC: {
            Dbc *d = as_dbc(h);
            return {d, d};
        }
        case SQL_HANDLE_STMT: {
            Stmt *s = as_stmt(h);
            return {s, s ? s->dbc : nullptr};
        }
        case SQL_HANDLE_DESC: {
            Desc *d = as_desc(h);
            return {d, d ? d->stmt->dbc : nullptr};
        }
        default:
            return {};
    }
}

template <class T>
void store(SQLPOINTER p, T v) {
    // The callers name T explicitly because it fixes how many bytes are written. Copying bytes
    // also works when the application's address is not aligned for T, and a null pointer is
    // skipped.
    if (p) {
        std::memcpy(p, &v, sizeof v);
    }
}

SQLRETURN diag_field(Handle &h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER info,
                     SQLSMALLINT buflen, SQLSMALLINT *outlen) {
    // Record 0 is the header, whose fields describe the whole call instead of one message.
    if (rec == 0) {
        switch (field) {
            case SQL_DIAG_NUMBER:
                store<SQLINTEGER>(info, static_cast<SQLINTEGER>(h.diags.size()));
                return SQL_SUCCESS;
            case SQL_DIAG_RETURNCODE:
                store<SQLRETURN>(info, h.last_return);
                return SQL_SUCCESS;
            case SQL_DIAG_ROW_COUNT:
                if (h.kind != Kind::Stmt) {
                    return SQL_ERROR;
                }
                store<SQLLEN>(info, static_cast<Stmt &>(h).row_count);
                return SQL_SUCCESS;
            case SQL_DIAG_CURSOR_ROW_COUNT:
                store<SQLLEN>(info, -1);
                return SQL_SUCCESS;
            case SQL_DIAG_DYNAMIC_FUNCTION: {
                Handle scratch(Kind::Env);
                return put_text(scratch, "", info, buflen, outlen);
            }
            case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
                store<SQLINTEGER>(info, SQL_DIAG_UNKNOWN_STATEMENT);
                return SQL_SUCCESS;
            default:
                return SQL_ERROR;
        }
    }
    // SQL_NO_DATA past the last record ends an application's loop over the records.
    if (rec < 1 || static_cast<std::size_t>(rec) > h.diags.size()) {
        return SQL_NO_DATA;
    }
    const DiagRecord &r = h.diags[static_cast<std::size_t>(rec) - 1];
    Handle scratch(Kind::Env);  // truncation of the answer is reported by the result only
    switch (field) {
        case SQL_DIAG_SQLSTATE:
            return put_text(scratch, r.sqlstate, info, buflen, outlen);
        case SQL_DIAG_NATIVE:
            store<SQLINTEGER>(info, r.native);
            return SQL_SUCCESS;
        case SQL_DIAG_MESSAGE_TEXT:
            return put_text(scratch, r.text, info, buflen, outlen);
        case SQL_DIAG_CLASS_ORIGIN:
        case SQL_DIAG_SUBCLASS_ORIGIN: {
            // 08S01 has a class from ISO 9075 but a subclass from ODBC, because its third
            // character is S. HYT00 is ODBC in both, 22003 ISO in both.
            bool odbc_class = r.sqlstate.compare(0, 2, "IM") == 0 ||
                              r.sqlstate.compare(0, 2, "HY") == 0 ||
                              (field == SQL_DIAG_SUBCLASS_ORIGIN && r.sqlstate.size() == 5 &&
                               r.sqlstate[2] == 'S');
            return put_text(scratch, odbc_class ? "ODBC 3.0" : "ISO 9075", info, buflen, outlen);
        }
        case SQL_DIAG_CONNECTION_NAME:
        case SQL_DIAG_SERVER_NAME:
            return put_text(scratch, "", info, buflen, outlen);
        case SQL_DIAG_ROW_NUMBER:
            store<SQLLEN>(info, r.row);
            return SQL_SUCCESS;
        case SQL_DIAG_COLUMN_NUMBER:
            store<SQLINTEGER>(info, r.column);
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                 SQLHANDLE *OutputHandle) {
    return alloc_handle(HandleType, InputHandle, OutputHandle);
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    return free_handle(HandleType, Handle);
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText,
                                SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
    DiagTarget t = diag_target(HandleType, Handle);
    if (!t.h) {
        return SQL_INVALID_HANDLE;
    }
    // Stays empty for an environment. Otherwise it waits for a call running on the connection,
    // whose records could still change. Neither begin nor finish is called, so reading diagnostics
    // keeps the records and the last return code.
    std::unique_lock<std::mutex> lock;
    if (t.dbc) {
        lock = std::unique_lock<std::mutex>(t.dbc->mu);
    }
    // Needs the lock, as it may add a record, and must come before the range checks so that the
    // record counts.
    report_refused_cancel(HandleType, *t.h);
    if (RecNumber < 1) {
        return SQL_ERROR;
    }
    if (static_cast<std::size_t>(RecNumber) > t.h->diags.size()) {
        return SQL_NO_DATA;
    }
    if (BufferLength < 0) {
        return SQL_ERROR;
    }
    const DiagRecord &r = t.h->diags[static_cast<std::size_t>(RecNumber) - 1];
    if (Sqlstate) {
        // Five characters and the terminator; the interface passes no length for this buffer.
        std::memcpy(Sqlstate, r.sqlstate.c_str(), 6);
    }
    if (NativeError) {
        *NativeError = r.native;
    }
    // Takes the truncation warning so that it does not join the records being read. The parameter
    // named Handle hides the type, hence the qualified name.
    zoqodbc::Handle scratch(Kind::Env);
    return put_text(scratch, r.text, MessageText, BufferLength, TextLength);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                  SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
    DiagTarget t = diag_target(HandleType, Handle);
    if (!t.h) {
        return SQL_INVALID_HANDLE;
    }
    std::unique_lock<std::mutex> lock;
    if (t.dbc) {
        lock = std::unique_lock<std::mutex>(t.dbc->mu);
    }
    // Done first so that SQL_DIAG_NUMBER already counts the refusal.
    report_refused_cancel(HandleType, *t.h);
    return diag_field(*t.h, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER) {
    Env *e = as_env(EnvironmentHandle);
    if (!e) {
        return SQL_INVALID_HANDLE;
    }
    begin(*e);
    // Integer attributes travel in the pointer argument itself, so Value is converted and not
    // dereferenced.
    auto v = static_cast<SQLINTEGER>(reinterpret_cast<std::intptr_t>(Value));
    switch (Attribute) {
        case SQL_ATTR_ODBC_VERSION:
            if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80) {
                return finish(*e, add_error(*e, "HY024", "invalid attribute value"));
            }
            // Connections look the version up here each time they need it, so a change also
            // reaches existing ones.
            e->odbc_version = v;
            return finish(*e, SQL_SUCCESS);
        case SQL_ATTR_OUTPUT_NTS:
            return finish(*e, v == SQL_TRUE ? SQL_SUCCESS
                                            : add_error(*e, "HYC00", "only SQL_TRUE is supported"));
        case SQL_ATTR_CONNECTION_POOLING:
        case SQL_ATTR_CP_MATCH:
            // Accepted without being stored; SQLGetEnvAttr answers both with fixed values.
            return finish(*e, SQL_SUCCESS);
        default:
            return finish(*e, add_error(*e, "HY092", "invalid attribute/option identifier"));
    }
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER, SQLINTEGER *StringLength) {
    Env *e = as_env(EnvironmentHandle);
    if (!e) {
        return SQL_INVALID_HANDLE;
    }
    begin(*e);
    // Every attribute answered below is a 32-bit integer, so one length serves them all.
    if (StringLength) {
        *StringLength = sizeof(SQLINTEGER);
    }
    switch (Attribute) {
        case SQL_ATTR_ODBC_VERSION:
            store<SQLINTEGER>(Value, e->odbc_version);
            return finish(*e, SQL_SUCCESS);
        case SQL_ATTR_OUTPUT_NTS:
            store<SQLINTEGER>(Value, SQL_TRUE);
            return finish(*e, SQL_SUCCESS);
        case SQL_ATTR_CONNECTION_POOLING:
            store<SQLUINTEGER>(Value, SQL_CP_OFF);
            return finish(*e, SQL_SUCCESS);
        case SQL_ATTR_CP_MATCH:
            store<SQLUINTEGER>(Value, SQL_CP_STRICT_MATCH);
            return finish(*e, SQL_SUCCESS);
        default:
            return finish(*e, add_error(*e, "HY092", "invalid attribute/option identifier"));
    }
}

}  // extern "C"
