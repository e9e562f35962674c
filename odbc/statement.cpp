// Statements: prepare, execute, parameters, results, fetch and attributes.
#include <cstring>
#include <limits>

#include "odbc/convert.h"
#include "odbc/driver.h"

namespace zoqodbc {

// Runs and records statements on a Stmt that four descriptors describe: ARD and APD hold the
// application's column and parameter buffers, IRD and IPD the columns and parameters themselves.
// Prepare and direct execution both start here by clearing what the last run left. start_execution
// then either runs the statement through execute_all or waits for SQLParamData and SQLPutData, and
// take_result stores a cursor or a row count. fetch and get_data read that cursor through the
// bindings. Statement attributes and descriptor fields are two views of the same descriptor
// members. The text, the prepared statement and the bindings survive this reset.
void reset_for_execution(Stmt &s) {
    s.close_cursor();
    s.executed = false;
    s.row_count = -1;
    s.pending.clear();
    s.pending_pos = -1;
    s.need_data = false;
}

// Installs a result whose rows are already in memory, so that it can be described and fetched like
// one from the server. No live result set is attached, and fetch therefore skips the connection
// check for it. The columns replace the IRD records and should match the values in each row,
// because put_bound_row looks up both by the same index.
void set_made_result(Stmt &s, std::vector<DescRec> columns, std::vector<zoq::Row> rows) {
    s.ird.recs = std::move(columns);
    s.cursor = Cursor{};
    s.cursor.rows = std::move(rows);
    s.cursor.open = true;
    s.has_result_set = true;
    s.executed = true;
    s.row_count = -1;
}

}  // namespace zoqodbc

using namespace zoqodbc;

namespace {

// The size that describe_param reports for a parameter with no recorded type, together with
// SQL_VARCHAR.
constexpr SQLULEN kDescribedVarcharSize = 2000;

// Covers the narrow and the wide character types. col_attribute uses it to choose literal quotes,
// case sensitivity and the source of the octet length.
bool is_character(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
           t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}

// Decides in col_attribute whether precision means digits and whether a radix applies. Types not
// listed, such as SQL_BIT and the date and time types, count as not numeric.
bool is_numeric(SQLSMALLINT t) {
    switch (t) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT:
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return true;
        default:
            return false;
    }
}

// Turns the server's column list into IRD records, one for each column in the same order. odbc3 is
// passed to app_sql_type, so the stored type code depends on the application's ODBC version.
std::vector<DescRec> describe(const std::vector<zoq::Column> &cols, bool odbc3) {
    std::vector<DescRec> out;
    out.reserve(cols.size());
    for (const auto &c : cols) {
        DescRec r;
        r.name = c.name;
        r.concise_type = app_sql_type(c.sql_type, odbc3);
        r.type_name = c.type_name;
        // A negative size becomes 0 here, since the field is unsigned and -1 would turn into a
        // huge length.
        r.length = static_cast<SQLULEN>(std::max(c.column_size, 0));
        r.octet_length = c.buffer_length;
        // Precision is a 16-bit field, so large sizes are capped. A column size of 40000 gives
        // length 40000 and precision 32767.
        r.precision = static_cast<SQLSMALLINT>(std::min(c.column_size, 32767));
        r.scale = c.decimal_digits;
        r.nullable = c.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
        r.searchable = c.searchable;
        r.is_unsigned = c.is_unsigned != 0;
        r.money = c.money;
        out.push_back(std::move(r));
    }
    return out;
}

// True for both ways an application can announce data at execution: the plain constant, or a
// length coded as -100 minus the length. A promise of 500 bytes arrives as -600. SQL_NULL_DATA
// (-1) and SQL_NTS (-3) lie between the two and are not matched.
bool is_data_at_exec(SQLLEN ind) {
    return ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// The address of element `row` of a binding: column-wise by element size,
// row-wise by the bind type, both shifted by the bind offset.
template <class T>
T *element(T *base, const Desc &d, SQLLEN elem_size, SQLULEN row) {
    // A null binding stays null whatever the row and offset, so callers can still test the result
    // for "not bound".
    if (!base) {
        return nullptr;
    }
    // Column-wise, each array is stepped by the size of its own elements. Row-wise, all the
    // pointers are stepped by the size of the application's row structure. With a bind type of 40,
    // row 2 of any field lies 80 bytes after the bound address.
    SQLLEN step = d.bind_type == SQL_BIND_BY_COLUMN ? elem_size : static_cast<SQLLEN>(d.bind_type);
    char *p = reinterpret_cast<char *>(base) + static_cast<SQLLEN>(row) * step;
    // The offset is read through the pointer at each use, so an application can move all its
    // buffers between calls without binding again. It is in bytes and is added once, not once per
    // row.
    if (d.bind_offset_ptr) {
        p += *d.bind_offset_ptr;
    }
    return reinterpret_cast<T *>(p);
}

// Variable-length types have no size of their own, so their step in a column-wise array is the
// buffer length given at binding. With character buffers of 21 bytes, row 2 starts at byte 42.
SQLLEN element_size(const DescRec &r) {
    SQLLEN n = c_type_size(r.concise_type);
    return n ? n : r.octet_length;
}

// ---- Execution ---------------------------------------------------------------

SQLRETURN add_outcome(Stmt &s, const Outcome &o, SQLLEN row = SQL_NO_ROW_NUMBER,
                      SQLINTEGER col = static_cast<SQLINTEGER>(SQL_NO_COLUMN_NUMBER)) {
    // Success and end of data carry no diagnostic, so they pass through without adding a record.
    if (o.rc == SQL_SUCCESS || o.rc == SQL_NO_DATA) {
        return o.rc;
    }
    // The return value of add_error is not used, because this path also carries warnings. The
    // caller gets o.rc back, and a truncation reported as SQL_SUCCESS_WITH_INFO keeps that code.
    add_error(s, o.sqlstate, o.text);
    // Row and column are set on the record just added, so nothing may add another diagnostic
    // between the two steps.
    s.diags.back().row = row;
    s.diags.back().column = col;
    return o.rc;
}

// The parameters of row `row` of the parameter set.
bool build_params(Stmt &s, SQLULEN row, std::vector<zoq::Param> &out) {
    // The APD decides how many parameters are built. start_execution has already checked that it
    // holds at least as many as the statement has markers.
    const SQLSMALLINT n = s.apd.count();
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (SQLSMALLINT i = 1; i <= n; ++i) {
        const DescRec &a = s.apd.recs[static_cast<std::size_t>(i) - 1];
        const DescRec *ip = static_cast<std::size_t>(i) <= s.ipd.recs.size()
                                ? &s.ipd.recs[static_cast<std::size_t>(i) - 1]
                                : nullptr;
        // A parameter whose IPD record is missing or was never given a type is sent as a character
        // string.
        SQLSMALLINT sql_type = ip && ip->bound ? ip->concise_type : SQL_VARCHAR;
        ParamValue pv;
        const PendingParam *put = nullptr;
        // Looks for a value collected by SQLPutData. pending is empty unless the statement waited
        // for data, and then it holds only the parameters that were announced that way.
        for (const auto &p : s.pending) {
            if (p.number == i) {
                put = &p;
            }
        }
        if (put) {
            // A parameter that was announced but never received a call to SQLPutData has no data
            // and is sent as NULL. One that received a piece of length 0 has an empty string
            // instead and is sent as such.
            if (put->sql_null || !put->data) {
                pv = from_c(a.concise_type, sql_type, nullptr, SQL_NULL_DATA);
            } else {
                pv = from_c(a.concise_type, sql_type, put->data->data(),
                            static_cast<SQLLEN>(put->data->size()));
            }
        } else {
            // The three addresses step differently in column-wise binding: the two length arrays
            // by the size of SQLLEN, the data by its element size. Each must go through element so
            // that the bind type and the offset apply to all of them.
            SQLLEN *ind = element(a.indicator_ptr, s.apd, sizeof(SQLLEN), row);
            SQLLEN *len = element(a.octet_length_ptr, s.apd, sizeof(SQLLEN), row);
            void *data = element(static_cast<char *>(a.data_ptr), s.apd, element_size(a), row);
            SQLLEN length = SQL_NTS;
            // The indicator is tested before the length. SQLBindParameter stores one pointer in
            // both fields, but descriptor calls can set them apart, and then NULL must win over a
            // stored length.
            if (ind && *ind == SQL_NULL_DATA) {
                length = SQL_NULL_DATA;
            } else if (len) {
                // Without a length pointer the length stays SQL_NTS, which makes character data
                // run to its terminator.
                length = *len;
            } else if (c_type_size(a.concise_type) == 0 && a.concise_type != SQL_C_CHAR &&
                       a.concise_type != SQL_C_WCHAR) {
                // A variable-length type other than character has no terminator to look for, so
                // the buffer length given at binding is used.
                length = a.octet_length;
            }
            pv = from_c(a.concise_type, sql_type, data, length);
        }
        // Anything but plain success stops the row, a warning included, so a value that could not
        // be converted exactly is not sent. The row in the diagnostic counts from 1 while the loop
        // counts from 0.
        if (pv.outcome.rc != SQL_SUCCESS) {
            add_outcome(s, pv.outcome, static_cast<SQLLEN>(row) + 1, i);
            return false;
        }
        out.push_back(std::move(pv.param));
    }
    return true;
}

// Stores the outcome of one execution. Warnings and columns have to be read first, because rs is
// moved into the cursor further down.
SQLRETURN take_result(Stmt &s, zoq::ResultSet rs) {
    add_server_warnings(s, rs.diagnostics(), s.odbc3());
    // A prepared statement was already described by prepare. Direct execution learns its columns
    // only from the result, so they are filled in here.
    if (s.direct) {
        s.ird.recs = describe(rs.columns(), s.odbc3());
    }
    if (rs.has_rows()) {
        s.cursor = Cursor{};
        s.cursor.live = std::move(rs);
        s.cursor.open = true;
        s.has_result_set = true;
        s.row_count = -1;
    } else {
        // Adds up the affected rows over a parameter array. row_count starts at -1 for "not
        // known", which is lifted to 0 before the first addition. Two runs that change 3 and 2
        // rows go from -1 to 3 and then to 5.
        s.row_count = std::max<SQLLEN>(s.row_count, 0) + rs.rowcount();
    }
    return SQL_SUCCESS;
}

// Runs the statement once per row of the parameter set.
SQLRETURN execute_all(Stmt &s) {
    Dbc &d = *s.dbc;
    // The count is held to at least 1, so that a statement without a parameter array still runs
    // once.
    const SQLULEN rows = std::max<SQLULEN>(s.apd.array_size, 1);
    // Cleared before the loop, so that the application reads 0 and not an old count if no row is
    // processed.
    if (s.ipd.rows_processed_ptr) {
        *s.ipd.rows_processed_ptr = 0;
    }
    std::vector<zoq::Param> params;
    SQLRETURN rc = SQL_SUCCESS;
    s.row_count = -1;
    for (SQLULEN r = 0; r < rows; ++r) {
        SQLUSMALLINT *status = s.ipd.array_status_ptr ? s.ipd.array_status_ptr + r : nullptr;
        // An ignored row is neither converted nor sent. It does not advance the processed count by
        // itself, but a later row that runs stores its own position: with the second of three rows
        // ignored, the count goes from 1 to 3.
        if (s.apd.array_status_ptr && s.apd.array_status_ptr[r] == SQL_PARAM_IGNORE) {
            if (status) {
                *status = SQL_PARAM_UNUSED;
            }
            continue;
        }
        if (s.ipd.rows_processed_ptr) {
            *s.ipd.rows_processed_ptr = r + 1;
        }
        // The first row that fails ends the loop, and the rows after it are not run. Nothing here
        // takes back the rows already executed.
        if (!build_params(s, r, params)) {
            if (status) {
                *status = SQL_PARAM_ERROR;
            }
            rc = SQL_ERROR;
            break;
        }
        // The result of the previous row must be closed before the connection runs the next one.
        // For a query over a parameter array, only the result of the last executed row is left, in
        // line with the SQL_PAS_NO_SELECT that SQLGetInfo reports.
        s.close_cursor();
        apply_timeout(d, s.query_timeout);
        // s.prepared must be set when direct is false. execute checks this before it gets here,
        // and the two fields do not change while data at execution is collected.
        auto res = s.direct ? d.conn->execute(s.sql, params) : s.prepared->execute(params);
        if (!res) {
            if (status) {
                *status = SQL_PARAM_ERROR;
            }
            fail(d, s, res.error());
            // The row number is attached to the newest diagnostic, and the test protects back() in
            // case the failure left none.
            if (!s.diags.empty()) {
                s.diags.back().row = static_cast<SQLLEN>(r) + 1;
            }
            rc = SQL_ERROR;
            break;
        }
        take_result(s, std::move(*res));
        if (status) {
            *status = SQL_PARAM_SUCCESS;
        }
    }
    s.executed = rc != SQL_ERROR;
    // The collected values are dropped whether or not the run succeeded. Clearing need_data also
    // makes a further SQLParamData or SQLPutData a sequence error until the statement is executed
    // again.
    s.pending.clear();
    s.pending_pos = -1;
    s.need_data = false;
    return rc == SQL_ERROR ? rc : success(s);
}

// Common last step of prepared and direct execution. It checks the bindings and then either runs
// the statement at once or returns SQL_NEED_DATA with nothing sent yet.
SQLRETURN start_execution(Stmt &s) {
    if (!usable(*s.dbc, s)) {
        return SQL_ERROR;
    }
    int markers = count_markers(s.sql);
    // Only too few parameters is an error. Extra bindings are allowed, for example those left from
    // an earlier statement on the same handle.
    if (s.apd.count() < markers) {
        return add_error(s, "07002",
                         "COUNT field incorrect: " + std::to_string(markers) +
                             " parameters expected, " + std::to_string(s.apd.count()) + " bound");
    }
    for (SQLSMALLINT i = 1; i <= s.apd.count(); ++i) {
        const DescRec &a = s.apd.recs[static_cast<std::size_t>(i) - 1];
        // Only the first row's indicators are examined, which is enough because data at execution
        // is refused for arrays.
        SQLLEN *ind = element(a.indicator_ptr, s.apd, sizeof(SQLLEN), 0);
        if (ind && is_data_at_exec(*ind)) {
            // A PendingParam holds one value for a parameter number and has no row, so several
            // rows could not be told apart.
            if (s.apd.array_size > 1) {
                return add_error(s, "HYC00", "data at execution with parameter arrays");
            }
            // The list is built in ascending parameter order, and SQLParamData later asks for the
            // values in that order.
            s.pending.push_back(PendingParam{static_cast<SQLUSMALLINT>(i), std::nullopt, false});
        }
    }
    // The position starts before the first entry, because param_data advances it before use.
    if (!s.pending.empty()) {
        s.need_data = true;
        s.pending_pos = -1;
        return SQL_NEED_DATA;
    }
    return execute_all(s);
}

// Sends the text to the server and keeps the prepared statement for later runs. The cursor is
// closed by the reset before the old prepared statement is released, since an open result may
// still depend on it.
SQLRETURN prepare(Stmt &s, std::string sql) {
    reset_for_execution(s);
    s.prepared.reset();
    // The old columns are removed first, so a prepare that fails leaves no description of the
    // previous statement behind.
    s.ird.recs.clear();
    // Stored before the connection check and the server call, because the marker counts are taken
    // from this text and not from the server.
    s.sql = std::move(sql);
    if (!usable(*s.dbc, s)) {
        return SQL_ERROR;
    }
    apply_timeout(*s.dbc, s.query_timeout);
    auto p = s.dbc->conn->prepare(s.sql);
    if (!p) {
        return fail(*s.dbc, s, p.error());
    }
    s.prepared = std::move(*p);
    // Describing the columns now lets SQLNumResultCols and SQLDescribeCol answer before the
    // statement has been executed.
    s.ird.recs = describe(s.prepared->columns(), s.odbc3());
    s.direct = false;
    return SQL_SUCCESS;
}

// Runs a text once without keeping a prepared statement. Any earlier one is released, so a
// following SQLExecute reports HY010 and does not run the older text.
SQLRETURN exec_direct(Stmt &s, std::string sql) {
    reset_for_execution(s);
    s.prepared.reset();
    s.ird.recs.clear();
    s.sql = std::move(sql);
    // Must be set before start_execution. execute_all reads it to choose the call and take_result
    // to decide whether to describe the columns, possibly only after several SQLParamData calls.
    s.direct = true;
    return start_execution(s);
}

// Runs the prepared statement again, with the values the bound buffers hold at this moment. The
// reset leaves the IRD alone, so the description made by prepare stays valid for each run.
SQLRETURN execute(Stmt &s) {
    if (!s.prepared) {
        return add_error(s, "HY010", "function sequence error: no prepared statement");
    }
    reset_for_execution(s);
    s.direct = false;
    return start_execution(s);
}

// Moves to the next parameter that awaits data, or runs the statement when there are no more. With
// parameters 2 and 5 pending, the first call names 2, the second names 5 and the third executes.
SQLRETURN param_data(Stmt &s, SQLPOINTER *value) {
    if (!s.need_data) {
        return add_error(s, "HY010", "function sequence error: no data at execution pending");
    }
    ++s.pending_pos;
    if (static_cast<std::size_t>(s.pending_pos) < s.pending.size()) {
        const DescRec &a =
            s.apd.recs[s.pending[static_cast<std::size_t>(s.pending_pos)].number - 1];
        // The application gets back the pointer it bound, which it can use as a token to recognise
        // the parameter. The driver does not read data through it in this case.
        if (value) {
            *value = a.data_ptr;
        }
        return SQL_NEED_DATA;
    }
    // The position is now past the last entry. execute_all resets it together with need_data, so
    // put_data never sees this value.
    return execute_all(s);
}

// Adds one piece to the parameter that SQLParamData named last. Pieces are only collected here,
// and they are converted when build_params runs.
SQLRETURN put_data(Stmt &s, SQLPOINTER data, SQLLEN len) {
    // A negative position means that SQLParamData has not been called yet, so no parameter has
    // been chosen. While need_data is set, any other position seen here lies within pending.
    if (!s.need_data || s.pending_pos < 0) {
        return add_error(s, "HY010", "function sequence error: no parameter awaits data");
    }
    PendingParam &p = s.pending[static_cast<std::size_t>(s.pending_pos)];
    const DescRec &a = s.apd.recs[p.number - 1];
    if (len == SQL_NULL_DATA) {
        // The flag is not cleared by later pieces, and build_params tests it before the data, so
        // the parameter is sent as NULL even if text was put as well.
        p.sql_null = true;
        return SQL_SUCCESS;
    }
    if (!data && len != 0) {
        return add_error(s, "HY009", "invalid use of null pointer");
    }
    SQLLEN fixed = c_type_size(a.concise_type);
    const char *bytes = static_cast<const char *>(data);
    std::size_t n;
    if (fixed) {
        // A fixed-size type takes its size from the type and ignores len. It cannot arrive in
        // pieces, so a second call replaces the first value.
        n = static_cast<std::size_t>(fixed);
        p.data.reset();
    } else if (len == SQL_NTS) {
        // The stored length is in bytes, so wide text counts its 16-bit units and doubles them: 5
        // units give 10 bytes. The terminator is not included.
        n = a.concise_type == SQL_C_WCHAR
                ? std::char_traits<char16_t>::length(static_cast<const char16_t *>(data)) * 2
                : std::strlen(bytes);
    } else if (len < 0) {
        return add_error(s, "HY090", "invalid string or buffer length");
    } else {
        n = static_cast<std::size_t>(len);
    }
    // Creating the string even for a piece of length 0 is what separates an empty value from a
    // parameter for which nothing was sent.
    if (!p.data) {
        p.data.emplace();
    }
    // Pieces are joined in the order of the calls, so "ab" followed by "cde" gives five bytes.
    p.data->append(bytes ? bytes : "", n);
    return SQL_SUCCESS;
}

// ---- Results ------------------------------------------------------------------

const DescRec *column(Stmt &s, SQLUSMALLINT n) {
    if (n < 1 || n > s.ird.recs.size()) {
        add_error(s, "07009", "invalid descriptor index");
        return nullptr;
    }
    return &s.ird.recs[n - 1];
}

// Reports the basic facts of one column. Null output pointers are skipped, so an application can
// ask for a part of them.
SQLRETURN describe_col(Stmt &s, SQLUSMALLINT n, SQLCHAR *name, SQLSMALLINT buflen,
                       SQLSMALLINT *namelen, SQLSMALLINT *type, SQLULEN *size, SQLSMALLINT *digits,
                       SQLSMALLINT *nullable) {
    const DescRec *c = column(s, n);
    if (!c) {
        return SQL_ERROR;
    }
    if (type) {
        *type = c->concise_type;
    }
    if (size) {
        *size = c->length;
    }
    if (digits) {
        *digits = c->scale;
    }
    if (nullable) {
        *nullable = c->nullable;
    }
    // The name comes last, so the other outputs are already filled if it does not fit, and the
    // result of put_text becomes the result of the call.
    return put_text(s, c->name, name, buflen, namelen);
}

// Reports one field of one column, through num for numbers and through chars and outlen for text.
// The older SQL_COLUMN_ identifiers share their cases with the SQL_DESC_ ones.
SQLRETURN col_attribute(Stmt &s, SQLUSMALLINT n, SQLUSMALLINT field, SQLPOINTER chars,
                        SQLSMALLINT buflen, SQLSMALLINT *outlen, SQLLEN *num) {
    // The column count belongs to the whole result, so it is answered before the column number is
    // checked and works with no columns at all.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (num) {
            *num = s.ird.count();
        }
        return SQL_SUCCESS;
    }
    const DescRec *c = column(s, n);
    if (!c) {
        return SQL_ERROR;
    }
    auto number = [&](SQLLEN v) {
        if (num) {
            *num = v;
        }
        return SQL_SUCCESS;
    };
    auto text = [&](std::string_view v) { return put_text(s, v, chars, buflen, outlen); };
    const SQLSMALLINT t = c->concise_type;
    switch (field) {
        case SQL_DESC_NAME:
        case SQL_COLUMN_NAME:
        case SQL_DESC_LABEL:
        case SQL_DESC_BASE_COLUMN_NAME:
            return text(c->name);
        case SQL_DESC_TYPE_NAME:
        case SQL_DESC_LOCAL_TYPE_NAME:
            return text(c->type_name);
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME:
            // Column descriptions hold no table, schema or catalog name, so these fields give an
            // empty text and not an error.
            return text("");
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX:
            return text(is_character(t) ? "'" : "");
        case SQL_DESC_CONCISE_TYPE:
            return number(t);
        case SQL_DESC_TYPE:
            return number(verbose_type(t));
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            return number(datetime_subcode(t));
        case SQL_DESC_LENGTH:
            return number(static_cast<SQLLEN>(c->length));
        case SQL_COLUMN_LENGTH:
        case SQL_DESC_OCTET_LENGTH:
            // For character types the length in characters is given, for the others the buffer
            // length that came with the column.
            return number(is_character(t) ? static_cast<SQLLEN>(c->length) : c->octet_length);
        case SQL_COLUMN_PRECISION:
        case SQL_DESC_PRECISION:
            // Only numeric types have a precision in digits. For the others the column length is
            // reported, which for long character columns can exceed the 16-bit precision field.
            return number(is_numeric(t) ? c->precision : static_cast<SQLLEN>(c->length));
        case SQL_COLUMN_SCALE:
        case SQL_DESC_SCALE:
            return number(c->scale);
        case SQL_DESC_DISPLAY_SIZE:
            return number(display_size(t, c->length));
        case SQL_DESC_NULLABLE:
        case SQL_COLUMN_NULLABLE:
            return number(c->nullable);
        case SQL_DESC_UNSIGNED:
            // ODBC reports a column that is not numeric as unsigned, hence the reversed look of
            // this test.
            return number(is_numeric(t) ? SQL_FALSE : SQL_TRUE);
        case SQL_DESC_FIXED_PREC_SCALE:
            return number(c->money ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_UPDATABLE:
            return number(SQL_ATTR_READWRITE_UNKNOWN);
        case SQL_DESC_AUTO_UNIQUE_VALUE:
            return number(SQL_FALSE);
        case SQL_DESC_CASE_SENSITIVE:
            return number(is_character(t) ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_SEARCHABLE:
            return number(c->searchable);
        case SQL_DESC_NUM_PREC_RADIX:
            return number(is_numeric(t) ? 10 : 0);
        case SQL_DESC_UNNAMED:
            return number(c->name.empty() ? SQL_UNNAMED : SQL_NAMED);
        default:
            return add_error(s, "HY091", "invalid descriptor field identifier");
    }
}

// Writes row `i` of the rowset into the bound columns.
SQLRETURN put_bound_row(Stmt &s, const zoq::Row &row, SQLULEN i) {
    SQLRETURN rc = SQL_SUCCESS;
    // Bindings past the last value of the row are left alone, so an application may have more
    // columns bound than the result has.
    const std::size_t n = std::min(s.ard.recs.size(), row.values.size());
    for (std::size_t c = 0; c < n; ++c) {
        const DescRec &b = s.ard.recs[c];
        // Binding column 3 alone leaves empty records for columns 1 and 2, and these are passed
        // over. A column with only a length or indicator pointer is still processed.
        if (!b.data_ptr && !b.indicator_ptr && !b.octet_length_ptr) {
            continue;
        }
        Target t;
        // A default type is resolved at fetch time, because the column's SQL type may not have
        // been known when the buffer was bound.
        t.c_type = b.concise_type == SQL_C_DEFAULT ? default_c_type(s.ird.recs[c].concise_type)
                                                   : b.concise_type;
        t.buf = element(static_cast<char *>(b.data_ptr), s.ard, element_size(b), i);
        // This is the size of one element's buffer and not of the whole array, so the limit is the
        // same for each row.
        t.buflen = b.octet_length;
        t.len = element(b.octet_length_ptr, s.ard, sizeof(SQLLEN), i);
        t.ind = element(b.indicator_ptr, s.ard, sizeof(SQLLEN), i);
        Outcome o = to_c(row.values[c], t);
        if (o.rc != SQL_SUCCESS) {
            add_outcome(s, o, static_cast<SQLLEN>(i) + 1, static_cast<SQLINTEGER>(c) + 1);
            // The worst result of the row wins, and the loop goes on so that the other columns are
            // still filled. A truncation, then an error, then another truncation gives first
            // SQL_SUCCESS_WITH_INFO and then SQL_ERROR, which stays.
            rc = o.rc == SQL_ERROR ? SQL_ERROR : (rc == SQL_ERROR ? rc : SQL_SUCCESS_WITH_INFO);
        }
    }
    return rc;
}

// Reads the next rowset and copies it to the bound buffers. All rows are read before any is
// converted, so a conversion error in one row does not stop the reading of the others.
SQLRETURN fetch(Stmt &s) {
    if (!s.has_result_set) {
        return add_error(s, "24000", "invalid cursor state: no result set");
    }
    Dbc &d = *s.dbc;
    // Only a result still attached to the server needs a usable connection. Rows held in memory
    // can be fetched without this check.
    if (s.cursor.live && !usable(d, s)) {
        return SQL_ERROR;
    }
    apply_timeout(d, s.query_timeout);
    const SQLULEN size = std::max<SQLULEN>(s.ard.array_size, 1);
    s.rowset.resize(size);
    // Progress of a partial SQLGetData belongs to the old row. Kept, it would make the next call
    // continue in the middle of a new value.
    s.piece = Piece{};
    SQLULEN got = 0;
    std::optional<zoq::Error> err;
    while (got < size) {
        // A limit of 0 means no limit. The test is made before each row, so the limit can end a
        // rowset early.
        if (s.max_rows && s.cursor.rows_read >= s.max_rows) {
            break;
        }
        // False stands for both the end of the rows and a failure, and err tells the two apart
        // after the loop.
        if (!s.cursor.next(s.rowset[got], err)) {
            break;
        }
        ++got;
    }
    // Cut to the rows really read. get_data relies on this, because an empty rowset is its sign
    // that there is no current row.
    s.rowset.resize(got);
    if (s.ird.rows_processed_ptr) {
        *s.ird.rows_processed_ptr = got;
    }
    // If rows were read before the failure, the error is recorded and those rows are still
    // delivered. Without any row the call fails at once.
    if (err) {
        fail(d, s, *err);
        if (got == 0) {
            return SQL_ERROR;
        }
    }
    SQLRETURN rc = SQL_SUCCESS;
    // Runs over the requested size and not the rows read, so that unused entries of the status
    // array are marked SQL_ROW_NOROW. With a size of 5 and 2 rows read, the last three entries get
    // that mark.
    for (SQLULEN i = 0; i < size; ++i) {
        SQLUSMALLINT status = SQL_ROW_NOROW;
        if (i < got) {
            SQLRETURN r = put_bound_row(s, s.rowset[i], i);
            status = r == SQL_SUCCESS ? SQL_ROW_SUCCESS
                     : r == SQL_ERROR ? SQL_ROW_ERROR
                                      : SQL_ROW_SUCCESS_WITH_INFO;
            if (r != SQL_SUCCESS) {
                // A bad row in a larger rowset gives only SQL_SUCCESS_WITH_INFO, because the other
                // rows are usable and the status array shows which one failed. With a single row
                // there is nothing else to deliver, so the call itself fails.
                rc = (size == 1 && r == SQL_ERROR) ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
            }
        }
        if (s.ird.array_status_ptr) {
            s.ird.array_status_ptr[i] = status;
        }
    }
    // Tested only after the loop, so that the status array is already filled when the end of the
    // data is reported.
    if (got == 0) {
        return SQL_NO_DATA;
    }
    return rc == SQL_SUCCESS ? success(s) : rc;
}

// Converts one column of the current row into a buffer given for this call. Repeated calls for the
// same column go on from where the last one stopped, which lets long values be read in parts.
SQLRETURN get_data(Stmt &s, SQLUSMALLINT n, SQLSMALLINT c_type, SQLPOINTER buf, SQLLEN buflen,
                   SQLLEN *ind) {
    if (!s.has_result_set || s.rowset.empty()) {
        return add_error(s, "24000", "invalid cursor state: no current row");
    }
    if (n == 0) {
        return add_error(s, "07009", "bookmarks are not supported");
    }
    const DescRec *c = column(s, n);
    if (!c) {
        return SQL_ERROR;
    }
    if (buflen < 0) {
        return add_error(s, "HY090", "invalid string or buffer length");
    }
    // Progress is kept for one column at a time. Asking for another column starts that one from
    // its beginning, and returning to the first also starts it anew.
    if (s.piece.column != n) {
        s.piece = Piece{};
        s.piece.column = n;
    }
    // SQL_ARD_TYPE asks for the type set in the application's row descriptor. A column without a
    // record there falls back to the default for its SQL type.
    if (c_type == SQL_ARD_TYPE) {
        c_type = n <= s.ard.recs.size() ? s.ard.recs[n - 1].concise_type : SQL_C_DEFAULT;
    }
    Target t;
    t.c_type = c_type == SQL_C_DEFAULT ? default_c_type(c->concise_type) : c_type;
    t.buf = buf;
    t.buflen = buflen;
    t.len = ind;
    // These point into s.piece and not to local variables, so the position reached by to_c is
    // still there at the next call.
    t.offset = &s.piece.offset;
    t.wide = &s.piece.wide;
    // The first row of the rowset is always the one read, since SQLSetPos is refused and the
    // position cannot be moved within a block.
    const zoq::Row &row = s.rowset.front();
    if (n > row.values.size()) {
        return add_error(s, "07009", "invalid descriptor index");
    }
    Outcome o = to_c(row.values[n - 1], t);
    if (o.rc == SQL_NO_DATA) {
        return SQL_NO_DATA;
    }
    return add_outcome(s, o, 1, n);
}

// ---- Parameters ----------------------------------------------------------------

SQLRETURN bind_parameter(Stmt &s, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c_type,
                         SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER data,
                         SQLLEN buflen, SQLLEN *ind) {
    // All checks come before the descriptors are touched, so a refused call leaves an earlier
    // binding of the same parameter intact.
    if (n < 1) {
        return add_error(s, "07009", "invalid descriptor index");
    }
    if (io != SQL_PARAM_INPUT) {
        return add_error(s, "HYC00", "output parameters are not supported");
    }
    if (buflen < 0) {
        return add_error(s, "HY090", "invalid string or buffer length");
    }
    if (c_type == SQL_C_BINARY) {
        return add_error(s, "HYC00", "binary data is not supported");
    }
    DescRec &a = s.apd.rec(n);
    // Unlike a column binding, the SQL type is given in the same call, so the default C type can
    // be settled now.
    a.concise_type = c_type == SQL_C_DEFAULT ? default_c_type(sql_type) : c_type;
    // Only the addresses are kept. The buffers are read at execution, so they must still be valid
    // then, and changed contents take effect without a new binding.
    a.data_ptr = data;
    a.octet_length = buflen;
    a.octet_length_ptr = ind;
    a.indicator_ptr = ind;
    // The binding is split over two descriptors: the APD has the C type and the buffers, the IPD
    // the SQL type. build_params needs both to convert a value.
    DescRec &p = s.ipd.rec(n);
    p.concise_type = sql_type;
    p.length = size;
    // The full size stays in length, while the 16-bit precision is capped, so 40000 is kept as
    // 32767.
    p.precision = static_cast<SQLSMALLINT>(std::min<SQLULEN>(size, 32767));
    p.scale = digits;
    p.param_type = io;
    p.nullable = SQL_NULLABLE;
    // Marks the SQL type as chosen by the application. Without it, build_params and describe_param
    // would treat the parameter as SQL_VARCHAR.
    p.bound = true;
    return SQL_SUCCESS;
}

// Answers from the driver's own records without asking the server: the type given at binding if
// there is one, otherwise SQL_VARCHAR with kDescribedVarcharSize. The number is checked against
// the markers in the text, so it needs a statement but no bindings.
SQLRETURN describe_param(Stmt &s, SQLUSMALLINT n, SQLSMALLINT *type, SQLULEN *size,
                         SQLSMALLINT *digits, SQLSMALLINT *nullable) {
    if (n < 1 || static_cast<int>(n) > count_markers(s.sql)) {
        return add_error(s, "07009", "invalid descriptor index");
    }
    const DescRec *p =
        n <= s.ipd.recs.size() && s.ipd.recs[n - 1].bound ? &s.ipd.recs[n - 1] : nullptr;
    if (type) {
        *type = p ? p->concise_type : SQL_VARCHAR;
    }
    if (size) {
        *size = p ? p->length : kDescribedVarcharSize;
    }
    if (digits) {
        *digits = p ? p->scale : 0;
    }
    if (nullable) {
        *nullable = SQL_NULLABLE_UNKNOWN;
    }
    return SQL_SUCCESS;
}

// ---- Statement attributes --------------------------------------------------------

SQLULEN ulen(SQLPOINTER v) {
    return static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(v));
}

// Used when the application asks for a setting the driver does not take over. The call succeeds
// with warning 01S02, and get_stmt_attr goes on reporting the value really in force.
SQLRETURN changed(Stmt &s) {
    add_warning(s, "01S02", "option value changed");
    return SQL_SUCCESS_WITH_INFO;
}

// Stores one attribute. Those about arrays and bindings go into the descriptor fields that
// SQLSetDescField also sets, so either way of setting them has the same effect.
SQLRETURN set_stmt_attr(Stmt &s, SQLINTEGER attr, SQLPOINTER v) {
    switch (attr) {
        case SQL_ATTR_ROW_ARRAY_SIZE:
        // Both identifiers set the same field, so the later call wins whichever of the two is
        // used.
        case SQL_ROWSET_SIZE:
            if (ulen(v) == 0) {
                return add_error(s, "HY024", "invalid attribute value");
            }
            s.ard.array_size = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_STATUS_PTR:
            // The status and count pointers are only stored here and are written during later
            // fetches or executions, so the application's arrays must outlive those calls. A null
            // pointer switches the reporting off.
            s.ird.array_status_ptr = static_cast<SQLUSMALLINT *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_ROWS_FETCHED_PTR:
            s.ird.rows_processed_ptr = static_cast<SQLULEN *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_TYPE:
            s.ard.bind_type = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            s.ard.bind_offset_ptr = static_cast<SQLLEN *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_ROW_OPERATION_PTR:
            s.ard.array_status_ptr = static_cast<SQLUSMALLINT *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAMSET_SIZE:
            if (ulen(v) == 0) {
                return add_error(s, "HY024", "invalid attribute value");
            }
            s.apd.array_size = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_STATUS_PTR:
            s.ipd.array_status_ptr = static_cast<SQLUSMALLINT *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            s.ipd.rows_processed_ptr = static_cast<SQLULEN *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_TYPE:
            s.apd.bind_type = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            s.apd.bind_offset_ptr = static_cast<SQLLEN *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_OPERATION_PTR:
            s.apd.array_status_ptr = static_cast<SQLUSMALLINT *>(v);
            return SQL_SUCCESS;
        case SQL_ATTR_QUERY_TIMEOUT:
            s.query_timeout = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_MAX_ROWS:
            s.max_rows = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_METADATA_ID:
            s.metadata_id = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_NOSCAN:
            s.no_scan = ulen(v);
            return SQL_SUCCESS;
        case SQL_ATTR_MAX_LENGTH:
            // From here on most attributes accept only the value the driver already works with.
            // Other values are either answered with the 01S02 warning, so that the application can
            // go on, or refused with HYC00.
            return ulen(v) == 0 ? SQL_SUCCESS : changed(s);
        case SQL_ATTR_CURSOR_TYPE:
            return ulen(v) == SQL_CURSOR_FORWARD_ONLY ? SQL_SUCCESS : changed(s);
        case SQL_ATTR_CONCURRENCY:
            return ulen(v) == SQL_CONCUR_READ_ONLY ? SQL_SUCCESS : changed(s);
        case SQL_ATTR_CURSOR_SCROLLABLE:
            return ulen(v) == SQL_NONSCROLLABLE
                       ? SQL_SUCCESS
                       : add_error(s, "HYC00", "scrollable cursors are not supported");
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return ulen(v) == SQL_UNSPECIFIED || ulen(v) == SQL_INSENSITIVE
                       ? SQL_SUCCESS
                       : add_error(s, "HYC00", "sensitive cursors are not supported");
        case SQL_ATTR_RETRIEVE_DATA:
            return ulen(v) == SQL_RD_ON ? SQL_SUCCESS : changed(s);
        case SQL_ATTR_USE_BOOKMARKS:
            return ulen(v) == SQL_UB_OFF ? SQL_SUCCESS
                                         : add_error(s, "HYC00", "bookmarks are not supported");
        case SQL_ATTR_ASYNC_ENABLE:
            return ulen(v) == SQL_ASYNC_ENABLE_OFF
                       ? SQL_SUCCESS
                       : add_error(s, "HYC00", "asynchronous execution is not supported");
        case SQL_ATTR_ENABLE_AUTO_IPD:
            return ulen(v) == SQL_FALSE ? SQL_SUCCESS : changed(s);
        case SQL_ATTR_SIMULATE_CURSOR:
        case SQL_ATTR_KEYSET_SIZE:
            // Zero is the only value accepted silently, and for SQL_ATTR_SIMULATE_CURSOR it equals
            // SQL_SC_NON_UNIQUE, which get_stmt_attr returns.
            return ulen(v) == 0 ? SQL_SUCCESS : changed(s);
        case SQL_ATTR_APP_ROW_DESC:
        case SQL_ATTR_APP_PARAM_DESC: {
            // Only the implicit descriptor (or null, which names it) can be set.
            const void *implicit = attr == SQL_ATTR_APP_ROW_DESC ? &s.ard : &s.apd;
            return v == nullptr || v == implicit
                       ? SQL_SUCCESS
                       : add_error(s, "HYC00", "explicit descriptors are not supported");
        }
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
            // The implementation descriptors belong to the statement and cannot be replaced,
            // though get_stmt_attr hands out their handles.
            return add_error(s, "HY017", "invalid use of an automatically allocated descriptor");
        default:
            return add_error(s, "HY092", "invalid attribute/option identifier");
    }
}

SQLRETURN get_stmt_attr(Stmt &s, SQLINTEGER attr, SQLPOINTER out, SQLINTEGER *outlen) {
    // Writes as many bytes as the type of its argument has, so each case must pass the exact type
    // of the attribute. The constants below are wrapped in SQLULEN for this reason: a plain int
    // would fill only half of the application's variable on a 64-bit platform.
    auto put = [&](auto v) {
        if (out) {
            std::memcpy(out, &v, sizeof v);
        }
        if (outlen) {
            *outlen = sizeof v;
        }
        return SQL_SUCCESS;
    };
    auto ptr = [&](void *p) { return put(p); };
    switch (attr) {
        case SQL_ATTR_APP_ROW_DESC:
            // The address of the embedded descriptor serves as its handle, so it is valid only as
            // long as the statement exists.
            return ptr(&s.ard);
        case SQL_ATTR_APP_PARAM_DESC:
            return ptr(&s.apd);
        case SQL_ATTR_IMP_ROW_DESC:
            return ptr(&s.ird);
        case SQL_ATTR_IMP_PARAM_DESC:
            return ptr(&s.ipd);
        case SQL_ATTR_ROW_ARRAY_SIZE:
        case SQL_ROWSET_SIZE:
            return put(s.ard.array_size);
        case SQL_ATTR_ROW_STATUS_PTR:
            return ptr(s.ird.array_status_ptr);
        case SQL_ATTR_ROWS_FETCHED_PTR:
            return ptr(s.ird.rows_processed_ptr);
        case SQL_ATTR_ROW_BIND_TYPE:
            return put(s.ard.bind_type);
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            return ptr(s.ard.bind_offset_ptr);
        case SQL_ATTR_ROW_OPERATION_PTR:
            return ptr(s.ard.array_status_ptr);
        case SQL_ATTR_PARAMSET_SIZE:
            return put(s.apd.array_size);
        case SQL_ATTR_PARAM_STATUS_PTR:
            return ptr(s.ipd.array_status_ptr);
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            return ptr(s.ipd.rows_processed_ptr);
        case SQL_ATTR_PARAM_BIND_TYPE:
            return put(s.apd.bind_type);
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            return ptr(s.apd.bind_offset_ptr);
        case SQL_ATTR_PARAM_OPERATION_PTR:
            return ptr(s.apd.array_status_ptr);
        case SQL_ATTR_QUERY_TIMEOUT:
            return put(s.query_timeout);
        case SQL_ATTR_MAX_ROWS:
            return put(s.max_rows);
        case SQL_ATTR_METADATA_ID:
            return put(s.metadata_id);
        case SQL_ATTR_NOSCAN:
            return put(s.no_scan);
        case SQL_ATTR_MAX_LENGTH:
        case SQL_ATTR_KEYSET_SIZE:
            // This and the following constants are the settings that set_stmt_attr accepts without
            // a warning. A change to one of the two functions needs the matching change in the
            // other.
            return put(SQLULEN{0});
        case SQL_ATTR_CURSOR_TYPE:
            return put(SQLULEN{SQL_CURSOR_FORWARD_ONLY});
        case SQL_ATTR_CONCURRENCY:
            return put(SQLULEN{SQL_CONCUR_READ_ONLY});
        case SQL_ATTR_CURSOR_SCROLLABLE:
            return put(SQLULEN{SQL_NONSCROLLABLE});
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return put(SQLULEN{SQL_UNSPECIFIED});
        case SQL_ATTR_RETRIEVE_DATA:
            return put(SQLULEN{SQL_RD_ON});
        case SQL_ATTR_USE_BOOKMARKS:
            return put(SQLULEN{SQL_UB_OFF});
        case SQL_ATTR_ASYNC_ENABLE:
            return put(SQLULEN{SQL_ASYNC_ENABLE_OFF});
        case SQL_ATTR_ENABLE_AUTO_IPD:
            return put(SQLULEN{SQL_FALSE});
        case SQL_ATTR_SIMULATE_CURSOR:
            return put(SQLULEN{SQL_SC_NON_UNIQUE});
        case SQL_ATTR_ROW_NUMBER:
            // Gives 0 when no row is held, both before the first fetch and after one that found no
            // more rows.
            return put(SQLULEN{s.rowset.empty() ? 0 : s.cursor.rows_read});
        default:
            return add_error(s, "HY092", "invalid attribute/option identifier");
    }
}

// ---- Descriptor fields --------------------------------------------------------------

bool application(const Desc &d) {
    return d.role == DescRole::Ard || d.role == DescRole::Apd;
}

// Reads one descriptor field. Header fields are handled first because they belong to the whole
// descriptor, and recno is ignored for them.
SQLRETURN get_desc_field(Desc &d, SQLSMALLINT recno, SQLSMALLINT field, SQLPOINTER out,
                         SQLINTEGER buflen, SQLINTEGER *outlen) {
    auto put = [&](auto v) {
        if (out) {
            std::memcpy(out, &v, sizeof v);
        }
        if (outlen) {
            *outlen = sizeof v;
        }
        return SQL_SUCCESS;
    };
    switch (field) {
        case SQL_DESC_COUNT:
            return put(d.count());
        case SQL_DESC_ALLOC_TYPE:
            return put(SQLSMALLINT{SQL_DESC_ALLOC_AUTO});
        case SQL_DESC_ARRAY_SIZE:
            return put(d.array_size);
        case SQL_DESC_ARRAY_STATUS_PTR:
            return put(d.array_status_ptr);
        case SQL_DESC_ROWS_PROCESSED_PTR:
            return put(d.rows_processed_ptr);
        case SQL_DESC_BIND_OFFSET_PTR:
            return put(d.bind_offset_ptr);
        case SQL_DESC_BIND_TYPE:
            // The descriptor field is an SQLINTEGER in ODBC while the matching statement attribute
            // is an SQLULEN, so the value is narrowed here and not in get_stmt_attr.
            return put(static_cast<SQLINTEGER>(d.bind_type));
        default:
            break;
    }
    if (recno < 1 || recno > d.count()) {
        // A number past the last record is the normal end of a walk through the records and gives
        // SQL_NO_DATA. Zero and negative numbers are errors.
        return recno >= 1 ? SQL_NO_DATA : add_error(d, "07009", "invalid descriptor index");
    }
    const DescRec &r = d.recs[static_cast<std::size_t>(recno) - 1];
    switch (field) {
        case SQL_DESC_CONCISE_TYPE:
            return put(r.concise_type);
        case SQL_DESC_TYPE:
            return put(verbose_type(r.concise_type));
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            return put(datetime_subcode(r.concise_type));
        case SQL_DESC_DATA_PTR:
            return put(r.data_ptr);
        case SQL_DESC_INDICATOR_PTR:
            return put(r.indicator_ptr);
        case SQL_DESC_OCTET_LENGTH_PTR:
            return put(r.octet_length_ptr);
        case SQL_DESC_OCTET_LENGTH:
            return put(r.octet_length);
        case SQL_DESC_LENGTH:
            return put(r.length);
        case SQL_DESC_PRECISION:
            return put(r.precision);
        case SQL_DESC_SCALE:
            return put(r.scale);
        case SQL_DESC_NULLABLE:
            return put(r.nullable);
        case SQL_DESC_PARAMETER_TYPE:
            return put(r.param_type);
        case SQL_DESC_UNSIGNED:
            // The flags are kept as bool, but ODBC defines these fields as SQLSMALLINT. Without
            // the cast, put would write the size of the constant's type.
            return put(static_cast<SQLSMALLINT>(r.is_unsigned ? SQL_TRUE : SQL_FALSE));
        case SQL_DESC_FIXED_PREC_SCALE:
            return put(static_cast<SQLSMALLINT>(r.money ? SQL_TRUE : SQL_FALSE));
        case SQL_DESC_SEARCHABLE:
            return put(r.searchable);
        case SQL_DESC_UNNAMED:
            return put(static_cast<SQLSMALLINT>(r.name.empty() ? SQL_UNNAMED : SQL_NAMED));
        case SQL_DESC_DISPLAY_SIZE:
            return put(display_size(r.concise_type, r.length));
        case SQL_DESC_NAME:
        case SQL_DESC_LABEL:
        case SQL_DESC_BASE_COLUMN_NAME:
            // outlen is an SQLINTEGER here, so it goes in the last argument, and the argument used
            // elsewhere for a 16-bit length stays null.
            return put_text(d, r.name, out, buflen, nullptr, outlen);
        case SQL_DESC_TYPE_NAME:
        case SQL_DESC_LOCAL_TYPE_NAME:
            return put_text(d, r.type_name, out, buflen, nullptr, outlen);
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME:
            return put_text(d, "", out, buflen, nullptr, outlen);
        default:
            return add_error(d, "HY091", "invalid descriptor field identifier");
    }
}

// Writes one descriptor field. The argument v is either a pointer to be stored or an integer
// carried in the pointer, depending on the field.
SQLRETURN set_desc_field(Desc &d, SQLSMALLINT recno, SQLSMALLINT field, SQLPOINTER v) {
    if (d.role == DescRole::Ird) {
        return add_error(d, "HY016", "cannot modify an implementation row descriptor");
    }
    // Read as a signed number so that negative counts and sizes can be recognised and refused
    // below.
    auto n = static_cast<SQLLEN>(reinterpret_cast<std::intptr_t>(v));
    switch (field) {
        case SQL_DESC_COUNT:
            if (n < 0) {
                return add_error(d, "07009", "invalid descriptor index");
            }
            // A smaller count drops the records above it, which unbinds them, and a larger one
            // adds empty records.
            d.recs.resize(static_cast<std::size_t>(n));
            return SQL_SUCCESS;
        case SQL_DESC_ARRAY_SIZE:
            if (n <= 0) {
                return add_error(d, "HY024", "invalid attribute value");
            }
            d.array_size = static_cast<SQLULEN>(n);
            return SQL_SUCCESS;
        case SQL_DESC_ARRAY_STATUS_PTR:
            d.array_status_ptr = static_cast<SQLUSMALLINT *>(v);
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            d.rows_processed_ptr = static_cast<SQLULEN *>(v);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            d.bind_offset_ptr = static_cast<SQLLEN *>(v);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            d.bind_type = static_cast<SQLULEN>(n);
            return SQL_SUCCESS;
        default:
            break;
    }
    if (recno < 1) {
        return add_error(d, "07009", "invalid descriptor index");
    }
    // Writing to a record past the end extends the descriptor, so setting any field of record 4
    // makes the count at least 4.
    DescRec &r = d.rec(static_cast<std::size_t>(recno));
    switch (field) {
        case SQL_DESC_TYPE:
        case SQL_DESC_CONCISE_TYPE:
            r.concise_type = static_cast<SQLSMALLINT>(n);
            // Giving an IPD record a type counts as binding its SQL type, which build_params and
            // describe_param look for. A flag already set is kept.
            r.bound = r.bound || d.role == DescRole::Ipd;
            return SQL_SUCCESS;
        case SQL_DESC_DATA_PTR:
            r.data_ptr = v;
            return SQL_SUCCESS;
        case SQL_DESC_INDICATOR_PTR:
            r.indicator_ptr = static_cast<SQLLEN *>(v);
            return SQL_SUCCESS;
        case SQL_DESC_OCTET_LENGTH_PTR:
            r.octet_length_ptr = static_cast<SQLLEN *>(v);
            return SQL_SUCCESS;
        case SQL_DESC_OCTET_LENGTH:
            r.octet_length = n;
            return SQL_SUCCESS;
        case SQL_DESC_LENGTH:
            r.length = static_cast<SQLULEN>(n);
            return SQL_SUCCESS;
        case SQL_DESC_PRECISION:
            r.precision = static_cast<SQLSMALLINT>(n);
            return SQL_SUCCESS;
        case SQL_DESC_SCALE:
            r.scale = static_cast<SQLSMALLINT>(n);
            return SQL_SUCCESS;
        case SQL_DESC_PARAMETER_TYPE:
            // An IRD has already been turned away above, so this test concerns the IPD only.
            // There, input is the one direction the driver can execute.
            if (!application(d) && n != SQL_PARAM_INPUT) {
                return add_error(d, "HYC00", "output parameters are not supported");
            }
            r.param_type = static_cast<SQLSMALLINT>(n);
            return SQL_SUCCESS;
        case SQL_DESC_DATETIME_INTERVAL_CODE:
        case SQL_DESC_NULLABLE:
        case SQL_DESC_UNNAMED:
        case SQL_DESC_NAME:
            // Accepted so that generic applications can go on, but the value is not stored.
            return SQL_SUCCESS;
        default:
            return add_error(d, "HY091", "invalid descriptor field identifier");
    }
}

// Gives the optional functions that the driver exports but does not carry out one common answer,
// HYC00, with the name of the feature in the text.
SQLRETURN refused(Handle &h, std::string_view what) {
    return add_error(h, "HYC00", std::string(what) + " is not supported");
}

}  // namespace

extern "C" {

// The null check must come first, because the text is copied into a string before prepare looks at
// the statement.
SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR *StatementText,
                             SQLINTEGER TextLength) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!StatementText) {
            return add_error(s, "HY009", "invalid use of null pointer");
        }
        return prepare(s, arg_text(StatementText, TextLength));
    });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN { return execute(s); });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR *StatementText,
                                SQLINTEGER TextLength) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (!StatementText) {
            return add_error(s, "HY009", "invalid use of null pointer");
        }
        return exec_direct(s, arg_text(StatementText, TextLength));
    });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER *Value) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN { return param_data(s, Value); });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    return on_stmt(StatementHandle,
                   [&](Stmt &s) -> SQLRETURN { return put_data(s, Data, StrLen_or_Ind); });
}

// The count comes from the IRD, so it is known after SQLPrepare as well as after an execution. It
// is 0 when the statement returns no columns.
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT *ColumnCount) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (ColumnCount) {
            *ColumnCount = s.ird.count();
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                 SQLCHAR *ColumnName, SQLSMALLINT BufferLength,
                                 SQLSMALLINT *NameLength, SQLSMALLINT *DataType,
                                 SQLULEN *ColumnSize, SQLSMALLINT *DecimalDigits,
                                 SQLSMALLINT *Nullable) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return describe_col(s, ColumnNumber, ColumnName, BufferLength, NameLength, DataType,
                            ColumnSize, DecimalDigits, Nullable);
    });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                  SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                  SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                                  SQLLEN *NumericAttribute) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return col_attribute(s, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                             StringLength, NumericAttribute);
    });
}

// Stores a column binding for later fetches. The number is not compared with the result's columns,
// because ODBC allows binding before a statement is prepared.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                             SQLSMALLINT TargetType, SQLPOINTER TargetValue, SQLLEN BufferLength,
                             SQLLEN *StrLen_or_Ind) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (ColumnNumber == 0) {
            return add_error(s, "07009", "bookmarks are not supported");
        }
        if (BufferLength < 0) {
            return add_error(s, "HY090", "invalid string or buffer length");
        }
        if (TargetType == SQL_C_BINARY) {
            return refused(s, "binary data");
        }
        // Two null pointers remove the binding. A null buffer with a length pointer is still a
        // binding and reports lengths only.
        if (!TargetValue && !StrLen_or_Ind) {
            if (ColumnNumber <= s.ard.recs.size()) {
                s.ard.recs[ColumnNumber - 1] = DescRec{};
                // The count of the ARD should end at the highest bound column, so empty records at
                // the end are removed. With 1, 2 and 3 bound, unbinding 2 leaves the count at 3,
                // and unbinding 3 then removes both and leaves 1.
                while (!s.ard.recs.empty() && !s.ard.recs.back().data_ptr &&
                       !s.ard.recs.back().indicator_ptr) {
                    s.ard.recs.pop_back();
                }
            }
            return SQL_SUCCESS;
        }
        DescRec &b = s.ard.rec(ColumnNumber);
        // SQL_C_DEFAULT is stored as it is and settled by put_bound_row, when the column's type is
        // known.
        b.concise_type = TargetType;
        b.data_ptr = TargetValue;
        b.octet_length = BufferLength;
        // One argument serves as length and indicator, so both descriptor fields get the same
        // address. They can be separated later through SQLSetDescField.
        b.octet_length_ptr = StrLen_or_Ind;
        b.indicator_ptr = StrLen_or_Ind;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN { return fetch(s); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        // Only the next rowset can be asked for. The offset argument has a meaning only for other
        // directions and is therefore left unnamed.
        if (FetchOrientation != SQL_FETCH_NEXT) {
            return refused(s, "scrolling a forward-only cursor");
        }
        return fetch(s);
    });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT Col_or_Param_Num,
                             SQLSMALLINT TargetType, SQLPOINTER TargetValue, SQLLEN BufferLength,
                             SQLLEN *StrLen_or_Ind) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return get_data(s, Col_or_Param_Num, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
    });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN *RowCount) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        // Without this test, the -1 set by the reset could be taken for the result of an
        // execution. After one, -1 means that the statement returned rows and not a count.
        if (!s.executed) {
            return add_error(s, "HY010", "function sequence error: not executed");
        }
        if (RowCount) {
            *RowCount = s.row_count;
        }
        return SQL_SUCCESS;
    });
}

// A statement yields at most one result here, so asking for more closes the current one and
// reports the end. A diagnostic at this point comes from the closing and turns the answer into
// SQL_ERROR.
SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        s.close_cursor();
        return s.diags.empty() ? SQL_NO_DATA : SQL_ERROR;
    });
}

// Counts the markers in the stored text, so it works without bindings and without a call to the
// server.
SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT *ParameterCount) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        if (ParameterCount) {
            *ParameterCount = static_cast<SQLSMALLINT>(count_markers(s.sql));
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                   SQLSMALLINT *DataType, SQLULEN *ParameterSize,
                                   SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return describe_param(s, ParameterNumber, DataType, ParameterSize, DecimalDigits, Nullable);
    });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                   SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                   SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                   SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValue,
                                   SQLLEN BufferLength, SQLLEN *StrLen_or_Ind) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return bind_parameter(s, ParameterNumber, InputOutputType, ValueType, ParameterType,
                              ColumnSize, DecimalDigits, ParameterValue, BufferLength,
                              StrLen_or_Ind);
    });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        // Closing without a result is an error in this function, whereas SQLFreeStmt with
        // SQL_CLOSE accepts it silently.
        if (!s.has_result_set) {
            return add_error(s, "24000", "invalid cursor state: no open cursor");
        }
        s.close_cursor();
        // The return value of close_cursor is not used. A failure to close shows only as a
        // recorded diagnostic.
        return s.diags.empty() ? SQL_SUCCESS : SQL_ERROR;
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    // Dropping destroys the statement, so it is handed on before on_stmt starts to work with the
    // handle.
    if (Option == SQL_DROP) {
        return SQLFreeHandle(SQL_HANDLE_STMT, StatementHandle);
    }
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        switch (Option) {
            case SQL_CLOSE:
                s.close_cursor();
                return SQL_SUCCESS;
            case SQL_UNBIND:
                // Only the column records go. The rowset size, bind type and offset pointer are
                // kept for the next bindings.
                s.ard.recs.clear();
                return SQL_SUCCESS;
            case SQL_RESET_PARAMS:
                // The two descriptors describe the same parameters and are cleared together.
                // Otherwise an old SQL type from the IPD would be applied to a parameter bound
                // anew through the APD alone.
                s.apd.recs.clear();
                s.ipd.recs.clear();
                return SQL_SUCCESS;
            default:
                return add_error(s, "HY092", "invalid attribute/option identifier");
        }
    });
}

// Ends a pending request for data at execution. It does not go through on_stmt but takes the lock
// itself, because it must return at once and not wait for a statement running on another thread.
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    Stmt *s = as_stmt(StatementHandle);
    if (!s) {
        return SQL_INVALID_HANDLE;
    }
    std::unique_lock<std::mutex> lock(s->dbc->mu, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A statement is running on another thread; the protocol cannot stop it.
        s->cancel_refused = true;
        // Returns without begin or finish and leaves the diagnostics alone, since the thread that
        // holds the lock may be using them.
        return SQL_ERROR;
    }
    begin(*s);
    // Returns the statement to the state before the execution that asked for data. The values
    // collected so far are lost, and a following SQLPutData is a sequence error.
    s->need_data = false;
    s->pending.clear();
    s->pending_pos = -1;
    return finish(*s, SQL_SUCCESS);
}

// The length argument is unnamed because the attributes handled here are integers or pointers, not
// text.
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER) {
    return on_stmt(StatementHandle,
                   [&](Stmt &s) -> SQLRETURN { return set_stmt_attr(s, Attribute, Value); });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER, SQLINTEGER *StringLength) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return get_stmt_attr(s, Attribute, Value, StringLength);
    });
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName,
                                   SQLSMALLINT BufferLength, SQLSMALLINT *NameLength) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        return put_text(s, s.cursor_name, CursorName, BufferLength, NameLength);
    });
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName,
                                   SQLSMALLINT NameLength) {
    return on_stmt(StatementHandle, [&](Stmt &s) -> SQLRETURN {
        std::string name = arg_text(CursorName, NameLength);
        // ODBC reserves names that begin with SQLCUR or SQL_CUR for drivers, and rfind with
        // position 0 tests just the start of the name. "SQL_CUR5" is refused, while "MYSQLCUR" is
        // accepted. The limit of 18 characters is checked after the text has been copied.
        if (name.empty() || name.size() > 18 || name.rfind("SQLCUR", 0) == 0 ||
            name.rfind("SQL_CUR", 0) == 0) {
            return add_error(s, "34000", "invalid cursor name");
        }
        s.cursor_name = name;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                  SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    return on_desc(DescriptorHandle, [&](Desc &d) -> SQLRETURN {
        return get_desc_field(d, RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
    });
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER) {
    return on_desc(DescriptorHandle, [&](Desc &d) -> SQLRETURN {
        return set_desc_field(d, RecNumber, FieldIdentifier, Value);
    });
}

// Reads the common fields of one record in a single call, with the same rules for the record
// number as get_desc_field. The name is written last and its result is returned.
SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR *Name,
                                SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                                SQLSMALLINT *Type, SQLSMALLINT *SubType, SQLLEN *Length,
                                SQLSMALLINT *Precision, SQLSMALLINT *Scale, SQLSMALLINT *Nullable) {
    return on_desc(DescriptorHandle, [&](Desc &d) -> SQLRETURN {
        if (RecNumber < 1 || RecNumber > d.count()) {
            return RecNumber >= 1 ? SQL_NO_DATA : add_error(d, "07009", "invalid descriptor index");
        }
        const DescRec &r = d.recs[static_cast<std::size_t>(RecNumber) - 1];
        if (Type) {
            *Type = verbose_type(r.concise_type);
        }
        if (SubType) {
            *SubType = datetime_subcode(r.concise_type);
        }
        // An application descriptor reports the size of the bound buffer in bytes, an
        // implementation descriptor the length of the column or parameter.
        if (Length) {
            *Length = application(d) ? r.octet_length : static_cast<SQLLEN>(r.length);
        }
        if (Precision) {
            *Precision = r.precision;
        }
        if (Scale) {
            *Scale = r.scale;
        }
        if (Nullable) {
            *Nullable = r.nullable;
        }
        return put_text(d, r.name, Name, BufferLength, StringLength);
    });
}

// Sets the common fields of one record at once. The descriptor and the number are checked before
// rec is called, so a refused call does not extend the descriptor.
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                SQLSMALLINT, SQLLEN Length, SQLSMALLINT Precision,
                                SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN *StringLength,
                                SQLLEN *Indicator) {
    return on_desc(DescriptorHandle, [&](Desc &d) -> SQLRETURN {
        if (d.role == DescRole::Ird) {
            return add_error(d, "HY016", "cannot modify an implementation row descriptor");
        }
        if (RecNumber < 1) {
            return add_error(d, "07009", "invalid descriptor index");
        }
        DescRec &r = d.rec(static_cast<std::size_t>(RecNumber));
        r.concise_type = Type;
        r.octet_length = Length;
        // One argument fills both length fields. The second is unsigned, so a negative length is
        // stored there as 0.
        r.length = static_cast<SQLULEN>(std::max<SQLLEN>(Length, 0));
        r.precision = Precision;
        r.scale = Scale;
        r.data_ptr = Data;
        r.octet_length_ptr = StringLength;
        r.indicator_ptr = Indicator;
        // As in set_desc_field, a type written to the IPD marks the parameter's SQL type as given.
        r.bound = r.bound || d.role == DescRole::Ipd;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC) {
    return on_desc(SourceDescHandle,
                   [&](Desc &d) -> SQLRETURN { return refused(d, "copying descriptors"); });
}

// Refused as a whole, so the current row of a rowset stays its first one, which is the row
// get_data reads.
SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    return on_stmt(StatementHandle,
                   [&](Stmt &s) -> SQLRETURN { return refused(s, "positioned update"); });
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT) {
    return on_stmt(StatementHandle,
                   [&](Stmt &s) -> SQLRETURN { return refused(s, "bulk operations"); });
}

}  // extern "C"
