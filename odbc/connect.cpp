// Connecting, connection attributes and transactions.
#include <cstring>

#include "odbc/connstr.h"
#include "odbc/convert.h"
#include "odbc/driver.h"

using namespace zoqodbc;

namespace {

// Reads one keyword from the DSN's section of odbc.ini; connect and browse pass it to
// complete_attributes as the lookup. A missing entry comes back as an empty string, which
// complete_attributes then replaces with the keyword's fallback. The views are copied into strings
// because the ODBC installer call needs terminated text. The buffer leaves room for 1023
// characters and the terminator.
std::string dsn_value(std::string_view dsn, std::string_view keyword) {
    char buf[1024] = {};
    std::string section(dsn), key(keyword);
    SQLGetPrivateProfileString(section.c_str(), key.c_str(), "", buf, sizeof buf, "odbc.ini");
    return buf;
}

// Replays onto a new session the settings chosen before connecting, which set_connect_attr could
// then only store in d. A setting is sent only if autocommit was switched off, read-only was
// switched on or an isolation level was explicitly set. The first refusal ends the replay, and
// connect then drops the session.
SQLRETURN apply_settings(Dbc &d) {
    if (!d.autocommit) {
        if (auto st = d.conn->set_autocommit(false); !st) {
            return fail(d, d, st.error());
        }
    }
    if (d.read_only) {
        if (auto st = d.conn->set_read_only(true); !st) {
            return fail(d, d, st.error());
        }
    }
    if (d.isolation_set) {
        if (auto st = d.conn->set_isolation(static_cast<zoq::Isolation>(d.isolation)); !st) {
            return fail(d, d, st.error());
        }
    }
    return SQL_SUCCESS;
}

// Common path of SQLConnect, SQLDriverConnect and browse: fills in missing attributes, turns them
// into options, opens the session and copies its identity into d. completed may be null; otherwise
// it receives the connection string without its secrets, and only after the session is fully set
// up.
SQLRETURN connect(Dbc &d, const Attributes &given, std::string *completed) {
    if (d.connected()) {
        return add_error(d, "08002", "connection name in use");
    }
    Attributes a = complete_attributes(given, dsn_value);
    std::vector<std::string> warnings;
    auto o = connect_options(a, &warnings);
    if (!o) {
        return add_error(d, "08001", "invalid connection attribute: " + o.error().text);
    }
    // A nonzero login timeout on the handle wins over the ConnectTimeout attribute, while zero
    // keeps what the attributes gave. With ConnectTimeout at its fallback of 10 and a login
    // timeout of 5, the attempt gets 5 seconds.
    if (d.login_timeout) {
        o->connect_timeout = std::chrono::seconds(d.login_timeout);
    }
    if (d.connection_timeout) {
        o->timeouts.io = std::chrono::seconds(d.connection_timeout);
    }
    auto c = zoq::Connection::connect(*o);
    if (!c) {
        return add_client_error(d, c.error(), d.odbc3());
    }
    // The session must be in d before apply_settings runs, because that function works through
    // d.conn.
    d.conn = std::move(*c);
    d.dead = false;
    d.applied_timeout = d.connection_timeout;
    if (SQLRETURN rc = apply_settings(d); rc != SQL_SUCCESS) {
        // A session that refused a requested setting is not kept; otherwise the application could
        // run with autocommit on after asking for it off.
        d.conn.reset();
        return rc;
    }
    const std::string *dsn = find_attr(a, "DSN");
    d.dsn = dsn ? *dsn : "";
    d.user = o->login.user;
    d.database = o->login.database;
    d.host = o->host;
    // Warnings about the attributes are held back until the session is set up, so an attempt that
    // fails earlier returns without them.
    for (const auto &w : warnings) {
        add_warning(d, "01000", w);
    }
    if (completed) {
        *completed = connection_string(a);
    }
    return success(d);
}

std::string arg_text16(SQLCHAR *p, SQLSMALLINT len) {
    return arg_text(p, len == SQL_NTS ? SQL_NTS : len);
}

// For autocommit, access mode and isolation, an open session is told first and the field in d
// changes only once the server has agreed, so after a refusal d still holds the old value. Without
// a session the value is just stored and waits for apply_settings.
SQLRETURN set_connect_attr(Dbc &d, SQLINTEGER attr, SQLPOINTER value) {
    // ODBC passes integer attributes inside the pointer argument itself, so value is converted and
    // not dereferenced. The low 32 bits are kept.
    auto v = static_cast<SQLUINTEGER>(reinterpret_cast<std::uintptr_t>(value));
    auto live = [&] { return d.connected() && usable(d, d); };
    switch (attr) {
        case SQL_ATTR_AUTOCOMMIT: {
            bool on = v == SQL_AUTOCOMMIT_ON;
            if (d.connected()) {
                if (!live()) {
                    return SQL_ERROR;
                }
                // Turning autocommit on commits the open transaction, as ODBC
                // defines; the server refuses the change inside one.
                if (on && !d.autocommit) {
                    // A failed commit returns before the mode is touched, so autocommit stays off
                    // in d. Asking for autocommit when it is already on commits nothing.
                    if (auto st = d.conn->commit(); !st) {
                        return fail(d, d, st.error());
                    }
                }
                if (auto st = d.conn->set_autocommit(on); !st) {
                    return fail(d, d, st.error());
                }
            }
            d.autocommit = on;
            return SQL_SUCCESS;
        }
        case SQL_ATTR_ACCESS_MODE: {
            bool ro = v == SQL_MODE_READ_ONLY;
            if (d.connected()) {
                if (!live()) {
                    return SQL_ERROR;
                }
                if (auto st = d.conn->set_read_only(ro); !st) {
                    return fail(d, d, st.error());
                }
            }
            d.read_only = ro;
            return SQL_SUCCESS;
        }
        case SQL_ATTR_TXN_ISOLATION:
            // Repeatable read is a valid ODBC level that is not offered, hence HYC00; a number
            // that matches none of the levels gets HY024 below.
            if (v == SQL_TXN_REPEATABLE_READ) {
                return add_error(d, "HYC00", "isolation level repeatable read is not supported");
            }
            if (v != SQL_TXN_READ_UNCOMMITTED && v != SQL_TXN_READ_COMMITTED &&
                v != SQL_TXN_SERIALIZABLE) {
                return add_error(d, "HY024", "invalid attribute value");
            }
            if (d.connected()) {
                if (!live()) {
                    return SQL_ERROR;
                }
                // The level is passed on by number without a mapping table, so the values of
                // zoq::Isolation have to agree with the SQL_TXN constants.
                if (auto st = d.conn->set_isolation(static_cast<zoq::Isolation>(v)); !st) {
                    return fail(d, d, st.error());
                }
            }
            d.isolation = v;
            // Marks the level as the application's choice. Without the flag, apply_settings would
            // not send a level that was set before connecting.
            d.isolation_set = true;
            return SQL_SUCCESS;
        case SQL_ATTR_LOGIN_TIMEOUT:
            // Read only while connecting, so a change made on an open connection takes effect at
            // the next connect.
            d.login_timeout = v;
            return SQL_SUCCESS;
        case SQL_ATTR_CONNECTION_TIMEOUT:
            d.connection_timeout = v;
            apply_timeout(d, 0);
            return SQL_SUCCESS;
        case SQL_ATTR_QUIET_MODE:
        case SQL_ATTR_METADATA_ID:
            return SQL_SUCCESS;
        case SQL_ATTR_ASYNC_ENABLE:
            // Switching asynchronous execution off asks for what already holds, so it succeeds;
            // other values are refused.
            return v == SQL_ASYNC_ENABLE_OFF
                       ? SQL_SUCCESS
                       : add_error(d, "HYC00", "asynchronous execution is not supported");
        case SQL_ATTR_CURRENT_CATALOG:
            return add_error(d, "HYC00", "catalogs are not supported");
        case SQL_ATTR_PACKET_SIZE:
            return add_error(d, "HYC00", "the packet size is fixed");
        default:
            return add_error(d, "HY092", "invalid attribute/option identifier");
    }
}

// Answers from the state kept in d or with constants, without a request to the server. Integers go
// through put and text goes through put_text.
SQLRETURN get_connect_attr(Dbc &d, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen,
                           SQLINTEGER *outlen) {
    // Either pointer may be null, so a caller can ask for just the value or just its length. The
    // copy uses memcpy because the caller's buffer need not be aligned for an integer.
    auto put = [&](SQLUINTEGER v) {
        if (value) {
            std::memcpy(value, &v, sizeof v);
        }
        if (outlen) {
            *outlen = sizeof v;
        }
        return SQL_SUCCESS;
    };
    switch (attr) {
        case SQL_ATTR_AUTOCOMMIT:
            return put(d.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
        case SQL_ATTR_ACCESS_MODE:
            return put(d.read_only ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
        case SQL_ATTR_TXN_ISOLATION:
            return put(d.isolation);
        case SQL_ATTR_LOGIN_TIMEOUT:
            return put(d.login_timeout);
        case SQL_ATTR_CONNECTION_TIMEOUT:
            return put(d.connection_timeout);
        case SQL_ATTR_CONNECTION_DEAD:
            // A handle without a session also reports a dead connection, not only one whose
            // session was marked dead.
            return put(!d.connected() || d.dead ? SQL_CD_TRUE : SQL_CD_FALSE);
        case SQL_ATTR_ASYNC_ENABLE:
            return put(SQL_ASYNC_ENABLE_OFF);
        case SQL_ATTR_AUTO_IPD:
            return put(SQL_FALSE);
        case SQL_ATTR_METADATA_ID:
            return put(SQL_FALSE);
        case SQL_ATTR_QUIET_MODE:
            return put(0);
        case SQL_ATTR_CURRENT_CATALOG:
            // put_text takes two length pointers of different widths. This function's length is an
            // SQLINTEGER, so the narrower one is passed as null.
            return put_text(d, "", value, buflen, nullptr, outlen);
        default:
            return add_error(d, "HY092", "invalid attribute/option identifier");
    }
}

// SQLBrowseConnect: the attributes given so far, and while the database,
// user or password is missing, a request for them ("KEYWORD:Prompt=?").
SQLRETURN browse(Dbc &d, const Attributes &given, std::string *out) {
    if (d.connected()) {
        return add_error(d, "08002", "connection name in use");
    }
    // Attributes accumulate in d.browsed from call to call, and a keyword keeps the first value it
    // was given.
    for (const auto &[k, v] : given) {
        if (!find_attr(d.browsed, k)) {
            d.browsed.emplace_back(k, v);
        }
    }
    // The completed list stays separate from d.browsed. If it were stored back, its empty entries
    // would count as given and block the application's later answers.
    Attributes a = complete_attributes(d.browsed, dsn_value);
    struct Wanted {
        const char *keyword, *prompt;
    };
    std::string ask;
    for (const Wanted &w :
         {Wanted{"Database", "Database"}, Wanted{"UID", "Login ID"}, Wanted{"PWD", "Password"}}) {
        const std::string *v = find_attr(a, w.keyword);
        if (!v || v->empty()) {
            // If only the user is known, the request becomes
            // "Database:Database=?;PWD:Password=?;". A value found in the DSN's section is not
            // asked for.
            ask += std::string(w.keyword) + ":" + w.prompt + "=?;";
        }
    }
    if (!ask.empty()) {
        *out = ask;
        return SQL_NEED_DATA;
    }
    // The collected attributes leave the handle before the attempt, so whatever connect returns,
    // the next browse starts from nothing.
    Attributes all = std::move(d.browsed);
    d.browsed.clear();
    return connect(d, all, out);
}

// Ends the transaction on one connection. The completion code is checked before the session is
// touched, so a wrong code leaves the open transaction as it was.
SQLRETURN end_tran(Dbc &d, SQLSMALLINT completion) {
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
        return add_error(d, "HY012", "invalid transaction operation code");
    }
    if (!usable(d, d)) {
        return SQL_ERROR;
    }
    apply_timeout(d, 0);
    auto st = completion == SQL_COMMIT ? d.conn->commit() : d.conn->rollback();
    if (!st) {
        return fail(d, d, st.error());
    }
    return SQL_SUCCESS;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR *ServerName, SQLSMALLINT NameLength1,
                             SQLCHAR *UserName, SQLSMALLINT NameLength2, SQLCHAR *Authentication,
                             SQLSMALLINT NameLength3) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        Attributes a = {{"DSN", arg_text16(ServerName, NameLength1)}};
        // An empty user or password is left out, not passed on as empty. complete_attributes looks
        // in odbc.ini only for keywords that are absent, so an empty UID here would hide the one
        // stored for the DSN.
        if (std::string u = arg_text16(UserName, NameLength2); !u.empty()) {
            a.emplace_back("UID", u);
        }
        if (std::string p = arg_text16(Authentication, NameLength3); !p.empty()) {
            a.emplace_back("PWD", p);
        }
        return connect(d, a, nullptr);
    });
}

// Connects from a connection string and returns the completed one. The window handle and the
// completion mode are unnamed because they are not used: no dialog is shown, and missing
// attributes come from the DSN or the fallbacks.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND, SQLCHAR *InConnectionString,
                                   SQLSMALLINT StringLength1, SQLCHAR *OutConnectionString,
                                   SQLSMALLINT BufferLength, SQLSMALLINT *StringLength2Ptr,
                                   SQLUSMALLINT) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        std::string err;
        auto a = parse_connection_string(arg_text16(InConnectionString, StringLength1), &err);
        if (!a) {
            return add_error(d, "08001", "invalid connection string: " + err);
        }
        std::string completed;
        SQLRETURN rc = connect(d, *a, &completed);
        if (!SQL_SUCCEEDED(rc)) {
            return rc;
        }
        // The session is already open here, so trouble returning the string lowers the result to
        // success with information and does not undo the connection.
        if (put_text(d, completed, OutConnectionString, BufferLength, StringLength2Ptr) !=
            SQL_SUCCESS) {
            return SQL_SUCCESS_WITH_INFO;
        }
        return rc;
    });
}

SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC ConnectionHandle, SQLCHAR *InConnectionString,
                                   SQLSMALLINT StringLength1, SQLCHAR *OutConnectionString,
                                   SQLSMALLINT BufferLength, SQLSMALLINT *StringLength2Ptr) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        std::string err;
        auto a = parse_connection_string(arg_text16(InConnectionString, StringLength1), &err);
        if (!a) {
            // A string that cannot be parsed ends the browse, and the attributes from earlier
            // calls are dropped. An error from browse below does the same.
            d.browsed.clear();
            return add_error(d, "08001", "invalid connection string: " + err);
        }
        std::string out;
        SQLRETURN rc = browse(d, *a, &out);
        if (rc == SQL_ERROR) {
            d.browsed.clear();
            return rc;
        }
        // Only a plain success is downgraded. SQL_NEED_DATA must reach the application even when
        // the request did not fit its buffer, because it says that the browse goes on.
        if (put_text(d, out, OutConnectionString, BufferLength, StringLength2Ptr) != SQL_SUCCESS &&
            rc == SQL_SUCCESS) {
            return SQL_SUCCESS_WITH_INFO;
        }
        return rc;
    });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        if (!d.connected()) {
            return add_error(d, "08003", "connection not open");
        }
        // The statements are released before the session they belong to, so none of them outlives
        // it.
        d.stmts.clear();
        d.conn.reset();
        // Clears the mark of a lost session, so the handle can be used to connect again.
        d.dead = false;
        return SQL_SUCCESS;
    });
}

// The length argument is ignored because no string attribute is accepted; values arrive in the
// pointer itself.
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                    SQLPOINTER Value, SQLINTEGER) {
    return on_dbc(ConnectionHandle,
                  [&](Dbc &d) -> SQLRETURN { return set_connect_attr(d, Attribute, Value); });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                    SQLPOINTER Value, SQLINTEGER BufferLength,
                                    SQLINTEGER *StringLength) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        return get_connect_attr(d, Attribute, Value, BufferLength, StringLength);
    });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    // Transactions are ended per connection, so a request for the whole environment is refused
    // with a diagnostic on the environment handle. on_dbc serves connection handles only, which is
    // why begin and finish are called directly here.
    if (HandleType == SQL_HANDLE_ENV) {
        Env *e = as_env(Handle);
        if (!e) {
            return SQL_INVALID_HANDLE;
        }
        begin(*e);
        return finish(*e, add_error(*e, "HYC00", "end the transaction on each connection"));
    }
    if (HandleType != SQL_HANDLE_DBC) {
        return SQL_INVALID_HANDLE;
    }
    return on_dbc(Handle, [&](Dbc &d) -> SQLRETURN { return end_tran(d, CompletionType); });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR *InStatementText,
                               SQLINTEGER TextLength1, SQLCHAR *OutStatementText,
                               SQLINTEGER BufferLength, SQLINTEGER *TextLength2Ptr) {
    return on_dbc(ConnectionHandle, [&](Dbc &d) -> SQLRETURN {
        // Checked before arg_text, so a missing statement is reported as an error and not handled
        // as text.
        if (!InStatementText) {
            return add_error(d, "HY009", "invalid use of null pointer");
        }
        // Escape clauses are rewritten by the server; the text goes as it is.
        return put_text(d, arg_text(InStatementText, TextLength1), OutStatementText, BufferLength,
                        nullptr, TextLength2Ptr);
    });
}

}  // extern "C"
