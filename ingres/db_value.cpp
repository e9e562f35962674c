// Result column descriptions and values, the catalog rewrites of result
// columns, and the conversion of client parameters for Ingres.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "ingres/db_internal.h"

namespace {

// Catalog rewrite codes (the entry's catalog_kind).
enum {
    CATALOG_TABLES = 1,
    CATALOG_COLUMNS = 2,
    CATALOG_STATISTICS = 3,
    CATALOG_TABLE_PERMS = 5,
    CATALOG_ROW_ID = 6
};

constexpr int COLUMNS_SCRATCH = 18;
constexpr int ROW_ID_SCRATCH = 9;

// Writable storage for texts this layer hands out as values: fixed names
// are copied here afresh for every value, so translating a value in place
// never changes the names themselves.
char value_text[1024];
char empty_text[1];

char *fixed_text(const char *text) {
    snprintf(value_text, sizeof value_text, "%s", text);
    return value_text;
}

void set_text(db_value *v, char *text) {
    v->kind = DBV_TEXT;
    v->value.text = text;
    v->len = static_cast<int32_t>(strlen(text));
}

void set_null(db_value *v) {
    v->null_flag = 'N';
    v->kind = DBV_TEXT;
    v->len = 0;
    empty_text[0] = '\0';
    v->value.text = empty_text;
}

// One fetched column of the current row: its buffer slot and its slot as
// Ingres described it.
struct Column {
    IISQLVAR *out = nullptr;
    const IISQLVAR *desc = nullptr;
};

Column column_of(const SC *entry, int column) {
    if (column < 0 || column >= entry->ncols) {
        return {};
    }
    return {&entry->out_da->sqlvar[column], &entry->desc_da->sqlvar[column]};
}

int kind_of(const IISQLVAR *slot) {
    return std::abs(slot->sqltype);
}

// The fetched value of a column as an integer, whatever its host form.
int column_int(const SC *entry, int column) {
    IISQLVAR *slot = column_of(entry, column).out;
    if (!slot || !slot->sqldata) {
        return 0;
    }
    switch (kind_of(slot)) {
        case IISQ_INT_TYPE: {
            int32_t v;
            memcpy(&v, slot->sqldata, sizeof v);
            return v;
        }
        case IISQ_FLT_TYPE: {
            double d;
            memcpy(&d, slot->sqldata, sizeof d);
            return std::isfinite(d) && std::fabs(d) < 2e9 ? static_cast<int>(d) : 0;
        }
        default:
            return atoi(slot->sqldata);
    }
}

// Overwrites the fetched value of a column with an integer in its host form.
void set_column_int(const SC *entry, int column, int value) {
    IISQLVAR *slot = column_of(entry, column).out;
    if (!slot || !slot->sqldata) {
        return;
    }
    switch (kind_of(slot)) {
        case IISQ_INT_TYPE: {
            int32_t v = value;
            memcpy(slot->sqldata, &v, sizeof v);
            break;
        }
        case IISQ_FLT_TYPE: {
            double d = value;
            memcpy(slot->sqldata, &d, sizeof d);
            break;
        }
        default:
            if (slot->sqllen > 0) {
                snprintf(slot->sqldata, slot->sqllen + 1, "%d", value);
            }
    }
}

char first_char(const SC *entry, int column) {
    IISQLVAR *slot = column_of(entry, column).out;
    if (!slot || !slot->sqldata || kind_of(slot) != IISQ_CHA_TYPE) {
        return '\0';
    }
    return slot->sqldata[0];
}

DBtype scratch_type(const SC *entry, int scratch) {
    int t = column_int(entry, scratch);
    return t >= 0 && t < DBTYPE_COUNT ? static_cast<DBtype>(t) : DBTYPE_CHAR;
}

// Overwrites a column with an attribute that may have no value; the value
// record becomes null then.
template <typename Attribute>
void set_attribute(const SC *entry, int column, db_value *v, Attribute attr) {
    char null_flag = ' ';
    int value = attr(&null_flag);
    if (null_flag == 'N') {
        set_null(v);
    } else {
        set_column_int(entry, column, value);
    }
}

// Rewrite results: the value is finished, or goes on to the conversion.
enum Rewrite { CONTINUE, FINISHED };

Rewrite rewrite_table_list(const SC *entry, int column, db_value *v) {
    if (column != 3) {
        return CONTINUE;
    }
    switch (first_char(entry, 3)) {
        case 'T':
            set_text(v, fixed_text(first_char(entry, 5) == 'S' ? "SYSTEM TABLE" : "TABLE"));
            return FINISHED;
        case 'S':
            set_text(v, fixed_text("SYNOMIN"));
            return FINISHED;
        case 'V':
            set_text(v, fixed_text("VIEW"));
            return FINISHED;
        default: {
            IISQLVAR *slot = column_of(entry, 3).out;
            v->kind = DBV_TEXT;
            v->value.text = slot->sqldata;
            v->len = slot->sqllen;
            return FINISHED;
        }
    }
}

// The type column of a row derives its DBtype from the catalog's type code
// and length, keeps it in the scratch column for the columns after it, and
// goes out as the type's SQL type.
void derive_type(const SC *entry, int type_column, int length_column, int scratch) {
    DBtype t = ingtype_to_DBtype(column_int(entry, type_column), column_int(entry, length_column));
    set_column_int(entry, scratch, t);
    set_column_int(entry, type_column, DBtype_to_sql(t));
}

// COLUMN_SIZE, BUFFER_LENGTH and DECIMAL_DIGITS, in three columns from
// `first`, follow from the row's DBtype; false for any other column.
bool rewrite_sizes(const SC *entry, int column, int first, DBtype t, db_value *v) {
    int fetched = column_int(entry, column);
    if (column == first) {
        set_column_int(entry, column, DBtype_col_size(t, fetched));
    } else if (column == first + 1) {
        set_column_int(entry, column, DBtype_buffer_length(t, fetched));
    } else if (column == first + 2) {
        set_attribute(entry, column, v,
                      [&](char *nf) { return DBtype_decimal_digits(t, fetched, nf); });
    } else {
        return false;
    }
    return true;
}

// A decimal column, which has no DBtype, is listed as DECIMAL (SQL type 3)
// with its precision and scale; the scratch column marks its row.
constexpr int SQL_DECIMAL = 3;
constexpr int DECIMAL_ROW = -1;

bool is_decimal_row(const SC *entry, int column) {
    if (column == 4) {
        return std::abs(column_int(entry, 4)) == IISQ_DEC_TYPE;
    }
    return column > 4 && column_int(entry, COLUMNS_SCRATCH) == DECIMAL_ROW;
}

// The columns of a decimal row that differ from the other rows'; CONTINUE
// with *handled false for the rest.
Rewrite rewrite_decimal_column(const SC *entry, int column, db_value *v, bool *handled) {
    *handled = true;
    switch (column) {
        case 4:
            set_column_int(entry, COLUMNS_SCRATCH, DECIMAL_ROW);
            set_column_int(entry, 4, SQL_DECIMAL);
            return CONTINUE;
        case 5:
            set_text(v, fixed_text("DECIMAL"));
            return FINISHED;
        case 6:  // precision, as the catalog has it
        case 8:  // scale
        case 9:  // radix 10
            return CONTINUE;
        case 7:  // sign and point
            set_column_int(entry, 7, column_int(entry, 7) + 2);
            return CONTINUE;
        case 13:
            set_column_int(entry, 13, SQL_DECIMAL);
            return CONTINUE;
        case 14:
        case 15:
            set_null(v);
            return CONTINUE;
        default:
            *handled = false;
            return CONTINUE;
    }
}

Rewrite rewrite_column_list(const SC *entry, int column, db_value *v) {
    if (is_decimal_row(entry, column)) {
        bool handled = false;
        Rewrite r = rewrite_decimal_column(entry, column, v, &handled);
        if (handled) {
            return r;
        }
    }
    DBtype t = scratch_type(entry, COLUMNS_SCRATCH);
    if (rewrite_sizes(entry, column, 6, t, v)) {
        return CONTINUE;
    }
    switch (column) {
        case 4:
            derive_type(entry, 4, 7, COLUMNS_SCRATCH);
            return CONTINUE;
        case 5:
            set_text(v, fixed_text(DBtype_name(t)));
            return FINISHED;
        case 9:
            set_attribute(entry, 9, v, [&](char *nf) { return DBtype_num_prec_radix(t, nf); });
            return CONTINUE;
        case 10: {
            IISQLVAR *slot = column_of(entry, 10).out;
            if (slot->sqldata && kind_of(slot) == IISQ_CHA_TYPE && slot->sqllen > 0) {
                slot->sqldata[0] = slot->sqldata[0] == 'N' ? '0' : '1';
            }
            return CONTINUE;
        }
        case 13: {
            int sql = DBtype_to_sql(t);
            set_column_int(entry, 13, sql == 11 ? 9 : sql);
            return CONTINUE;
        }
        case 14:
            if (DBtype_to_sql(t) == 11) {
                set_column_int(entry, 14, 3);
            } else {
                set_null(v);
            }
            return CONTINUE;
        case 15: {
            int fetched = column_int(entry, 15);
            set_attribute(entry, 15, v,
                          [&](char *nf) { return DBtype_char_octet_len(t, fetched, nf); });
            return CONTINUE;
        }
        case 17:
            set_text(v, fixed_text(first_char(entry, 17) == 'Y' ? "YES" : "NO"));
            return FINISHED;
        default:
            return CONTINUE;
    }
}

Rewrite rewrite_statistics(const SC *entry, int column, db_value *v) {
    if (column != 3) {
        return CONTINUE;
    }
    v->kind = DBV_INT;
    v->value.integer = first_char(entry, 3) == 'U' ? 0 : 1;
    return FINISHED;
}

// The privilege is the second word of the permit text ("grant select on
// ..."), in upper case; a text of fewer words has none and yields "".
Rewrite rewrite_table_perms(const SC *entry, int column, db_value *v) {
    if (column != 5) {
        return CONTINUE;
    }
    IISQLVAR *slot = column_of(entry, 5).out;
    char *text = slot->sqldata;
    if (!text || kind_of(slot) != IISQ_CHA_TYPE) {
        set_text(v, fixed_text(""));
        return FINISHED;
    }
    char *p = text + strspn(text, " ");
    p += strcspn(p, " ");
    p += strspn(p, " ");
    char *end = p + strcspn(p, " ");
    *end = '\0';
    for (char *c = p; *c; ++c) {
        if (*c >= 'a' && *c <= 'z') {
            *c = static_cast<char>(*c - 'a' + 'A');
        }
    }
    set_text(v, p);
    return FINISHED;
}

Rewrite rewrite_row_id(const SC *entry, int column, db_value *v) {
    if (column == 2) {
        derive_type(entry, 2, 5, ROW_ID_SCRATCH);
    } else {
        rewrite_sizes(entry, column, 4, scratch_type(entry, ROW_ID_SCRATCH), v);
    }
    return CONTINUE;
}

Rewrite rewrite_catalog(const SC *entry, int column, db_value *v) {
    switch (entry->catalog_kind) {
        case CATALOG_TABLES:
            return rewrite_table_list(entry, column, v);
        case CATALOG_COLUMNS:
            return rewrite_column_list(entry, column, v);
        case CATALOG_STATISTICS:
            return rewrite_statistics(entry, column, v);
        case CATALOG_TABLE_PERMS:
            return rewrite_table_perms(entry, column, v);
        case CATALOG_ROW_ID:
            return rewrite_row_id(entry, column, v);
        default:
            return CONTINUE;
    }
}

// Dates come from Ingres as "dd.mm.yyyy hh:mm:ss"; fields the text does not
// hold (the time of a plain date, everything of an empty date) stay 0.
// Reads it as sscanf(text, "%2d.%2d.%4d %2d:%2d:%2d") would, without the
// cost of the formatted-input machinery on every fetched date.
class DateScanner {
  public:
    explicit DateScanner(const char *text) : p_(text) {}

    // Like "%<width>d": blanks skipped, then an optional sign and digits,
    // `width` characters at most counting the sign. False when no digit.
    bool number(int width, int *out) {
        while (is_blank(*p_)) {
            ++p_;
        }
        bool negative = false;
        if ((*p_ == '+' || *p_ == '-') && width > 1) {
            negative = *p_ == '-';
            ++p_;
            --width;
        }
        if (!is_digit(*p_)) {
            return false;
        }
        int n = 0;
        for (; width > 0 && is_digit(*p_); --width) {
            n = n * 10 + (*p_++ - '0');
        }
        *out = negative ? -n : n;
        return true;
    }
    bool literal(char c) {
        if (*p_ != c) {
            return false;
        }
        ++p_;
        return true;
    }
    void blanks() {
        while (is_blank(*p_)) {
            ++p_;
        }
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    const char *p_;
};

void parse_date(const char *text, db_datetime *dt) {
    *dt = db_datetime{};
    DateScanner in(text);
    if (!in.number(2, &dt->day) || !in.literal('.') || !in.number(2, &dt->month) ||
        !in.literal('.') || !in.number(4, &dt->year)) {
        return;
    }
    in.blanks();
    if (!in.number(2, &dt->hour) || !in.literal(':') || !in.number(2, &dt->minute) ||
        !in.literal(':')) {
        return;
    }
    in.number(2, &dt->second);
}

void convert_fetched(const Column &c, db_value *v) {
    const char *data = c.out->sqldata;
    switch (kind_of(c.desc)) {
        case IISQ_DTE_TYPE:
            v->kind = DBV_DATETIME;
            parse_date(data, &v->value.dt);
            break;
        case IISQ_MNY_TYPE:
        case IISQ_DEC_TYPE:
        case IISQ_FLT_TYPE:
            v->kind = DBV_DOUBLE;
            memcpy(&v->value.dbl, data, sizeof v->value.dbl);
            break;
        case IISQ_INT_TYPE:
            if (kind_of(c.out) == IISQ_FLT_TYPE) {  // a 64-bit integer
                v->kind = DBV_DOUBLE;
                memcpy(&v->value.dbl, data, sizeof v->value.dbl);
            } else {
                v->kind = DBV_INT;
                memcpy(&v->value.integer, data, sizeof v->value.integer);
            }
            break;
        default:
            v->kind = DBV_TEXT;
            v->value.text = c.out->sqldata;
            v->len = c.out->sqllen;
    }
}

std::string text_of(const db_value *value) {
    if (value->kind != DBV_TEXT || !value->value.text || value->len <= 0) {
        return {};
    }
    return std::string(value->value.text, strnlen(value->value.text, value->len));
}

// An integer parameter; false when the value does not fit 32 bits.
bool to_int32(const db_value *value, int32_t *out) {
    switch (value->kind) {
        case DBV_INT:
            *out = value->value.integer;
            return true;
        case DBV_TEXT: {
            errno = 0;
            long n = strtol(text_of(value).c_str(), nullptr, 10);
            if (errno == ERANGE || n < std::numeric_limits<int32_t>::min() ||
                n > std::numeric_limits<int32_t>::max()) {
                return false;
            }
            *out = static_cast<int32_t>(n);
            return true;
        }
        case DBV_DOUBLE: {
            double d = std::trunc(value->value.dbl);
            if (!(d >= std::numeric_limits<int32_t>::min() &&
                  d <= std::numeric_limits<int32_t>::max())) {
                return false;
            }
            *out = static_cast<int32_t>(d);
            return true;
        }
        default:
            return false;
    }
}

bool to_double(const db_value *value, double *out) {
    switch (value->kind) {
        case DBV_INT:
            *out = value->value.integer;
            return true;
        case DBV_TEXT:
            *out = strtod(text_of(value).c_str(), nullptr);
            return true;
        case DBV_DOUBLE:
            *out = value->value.dbl;
            return true;
        default:
            return false;
    }
}

constexpr const char *MSG_TIME_WITHOUT_DATE =
    "ERROR: a time parameter without a date cannot be stored.";

bool has_date_fields(const db_datetime &dt) {
    return dt.year != 0 || dt.month != 0 || dt.day != 0;
}

// A date or time stamp as Ingres reads it; false when the fields do not
// make a text of 20 characters at most.
bool format_date(sc_param *param, const db_value *value, bool with_time) {
    constexpr int SIZE = 21;
    if (!(param->data = static_cast<char *>(calloc(1, SIZE)))) {
        return false;
    }
    param->len = SIZE - 1;
    const db_datetime &dt = value->value.dt;
    int n = with_time ? snprintf(param->data, SIZE, "%2d.%2d.%4d %2d:%2d:%2d", dt.day, dt.month,
                                 dt.year, dt.hour, dt.minute, dt.second)
                      : snprintf(param->data, SIZE, "%2d.%2d.%4d", dt.day, dt.month, dt.year);
    return n >= 0 && n < SIZE;
}

// A text parameter in a zeroed buffer rounded up to whole 4-byte words.
bool copy_text_param(sc_param *param, const db_value *value) {
    int32_t len = value->kind == DBV_TEXT && value->value.text && value->len > 0 ? value->len : 0;
    int32_t size = (len + 1) / 4 * 4 + 4;
    if (!(param->data = static_cast<char *>(calloc(1, size)))) {
        return false;
    }
    memcpy(param->data, value->kind == DBV_TEXT ? value->value.text : "", len);
    param->len = size;
    return true;
}

template <typename T>
bool store_number(sc_param *param, T number) {
    if (!(param->data = static_cast<char *>(malloc(sizeof number)))) {
        return false;
    }
    memcpy(param->data, &number, sizeof number);
    param->len = sizeof number;
    return true;
}

// The column of a statement's current row, or none with the error set.
Column column_or_error(int16_t number, int16_t column, const char *unknown_field, SC **entry) {
    DB_clear_error(0);
    *entry = dbq::stmt_or_error(number);
    if (!*entry) {
        return {};
    }
    Column c = column_of(*entry, column);
    if (!c.out) {
        dbq::set_agent_error(unknown_field, dbq::SQLSTATE_FIELD);
    }
    return c;
}

}  // namespace

int16_t DB_result_fields(int16_t number) {
    SC *entry = DB_get_stmt(number);
    return entry ? static_cast<int16_t>(entry->ncols) : 0;
}

int DB_get_field_descrip(int16_t number, int16_t column, db_field_descrip *d) {
    SC *entry = nullptr;
    Column c = column_or_error(number, column, "ERROR: cannot access unknow field.", &entry);
    if (!c.out) {
        return 0;
    }
    int len = c.desc->sqllen;
    DBtype t = ingtype_to_DBtype(c.desc->sqltype, len);
    int name_len = c.out->sqlname.sqlnamel;
    name_len = name_len < 0 ? 0 : name_len > 34 ? 34 : name_len;
    snprintf(d->name, sizeof d->name, "%.*s", name_len, c.out->sqlname.sqlnamec);
    d->sql_type = DBtype_to_sql(t);
    d->type_name = DBtype_name(t);
    d->flag1 = 0;
    d->flag2 = 0;
    d->buffer_length = DBtype_buffer_length(t, len);
    d->money = t == DBTYPE_MONEY ? 1 : 0;
    d->nullable = c.out->sqltype < 0 ? 'N' : ' ';
    d->col_size = DBtype_col_size(t, len);
    char scratch = ' ';
    d->decimal_digits = static_cast<int16_t>(DBtype_decimal_digits(t, len, &scratch));
    d->searchable = static_cast<char>(DBtype_searchable(t));
    d->is_unsigned = static_cast<char>(DBtype_unsigned(t));
    d->last_code = 2;
    return 1;
}

int DB_get_field_value(int16_t number, int16_t column, db_value *v) {
    SC *entry = nullptr;
    Column c = column_or_error(number, column, "ERROR: cannot access unknown field.", &entry);
    if (!c.out) {
        return 0;
    }
    if (c.out->sqlind && *c.out->sqlind < 0) {
        set_null(v);
        return 1;
    }
    v->null_flag = ' ';
    v->sql_type = DBtype_to_sql(ingtype_to_DBtype(c.desc->sqltype, c.desc->sqllen));
    v->kind = DBV_TEXT;
    v->len = 0;
    if (rewrite_catalog(entry, column, v) == FINISHED || v->null_flag == 'N') {
        return 1;
    }
    convert_fetched(c, v);
    return 1;
}

int SC_param_set(SC *entry, int i, int16_t io, const db_value *value) {
    if (!entry->params || i < 0 || i >= entry->nparams || !value) {
        return 0;
    }
    sc_param &p = entry->params[i];
    free(p.data);
    p.data = nullptr;
    p.len = 0;
    p.io = io;
    p.client_type = value->sql_type;
    p.ingtype = static_cast<int16_t>(DBtype_to_ingtype(sql_to_DBtype(value->sql_type)));
    if (!convert_to_ing(&p, value)) {
        return 0;
    }
    if (value->null_flag == 'N') {
        p.ind = -1;
        p.ingtype = static_cast<int16_t>(-p.ingtype);
    } else {
        p.ind = 0;
    }
    return 1;
}

int convert_to_ing(sc_param *param, const db_value *value) {
    switch (param->ingtype) {
        case IISQ_INT_TYPE: {
            int32_t n = 0;
            return to_int32(value, &n) && store_number(param, n) ? 1 : 0;
        }
        case IISQ_FLT_TYPE: {
            double d = 0;
            return to_double(value, &d) && store_number(param, d) ? 1 : 0;
        }
        default:
            switch (value->sql_type) {
                case 9:
                case 10:
                case 11:
                    // A date given as text goes to Ingres as written.
                    if (value->kind == DBV_TEXT) {
                        return copy_text_param(param, value) ? 1 : 0;
                    }
                    if (value->kind != DBV_DATETIME) {
                        return 0;
                    }
                    // A time keeps its time of day; it needs the date it
                    // falls on, as a date column holds no time alone.
                    if (value->sql_type == 10 && value->null_flag != 'N' &&
                        !has_date_fields(value->value.dt)) {
                        dbq::set_agent_error(MSG_TIME_WITHOUT_DATE, "22007");
                        return 0;
                    }
                    return format_date(param, value, value->sql_type != 9) ? 1 : 0;
                default:
                    return copy_text_param(param, value) ? 1 : 0;
            }
    }
}
