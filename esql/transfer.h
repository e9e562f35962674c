/*
** Values between descriptor slots (host variables) and SQLite statements.
**
** Binding reads a slot as the runtime's input forms: CHAR (20) and C (32)
** text, NUL-terminated or `sqllen` bytes long; INTEGER (30) of 1, 2, 4 or 8
** bytes; FLOAT (31) of 4 or 8 bytes; a negative type with indicator -1 is
** NULL. Fetching writes a column into a slot as the slot's type asks:
** CHAR (20) and C (32): at most `sqllen` bytes and a NUL (the buffer holds
** sqllen + 1), setting the truncation flag when the text was longer;
** INTEGER and FLOAT of the slot's length, refusing a value that does not fit
** or is not a number.
** The indicator, when given, is set to -1 for NULL and 0 otherwise.
**
** Every function returns 0 on success or an IIERR_ number, with a detail in
** `detail`; nothing is allocated per value except a date's text.
*/
#ifndef ESQL_TRANSFER_H
#define ESQL_TRANSFER_H

#include <cstdint>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

#include "esql/dialect/dialect.h"
#include "esql/esql.h"

namespace esql {

/* Binds slot `v` to parameter `index` (1-based) of `st`. */
int bind_slot(sqlite3_stmt *st, int index, const IISQLVAR &v, std::string &detail);

/* Binds the first sqld slots of `da` (null: none) to the parameters of `st`,
** whose count must match. */
int bind_descriptor(sqlite3_stmt *st, const IISQLDA *da, std::string &detail);

/* Writes the description of result `columns` into `da`: sqld, and the
** type (negated when nullable), length and name (`name(i)`, cut to the
** slot's name field) of each column it has a slot for. 0, or
** IIERR_BAD_DESCRIPTOR for a missing area or a negative sqln. */
int describe_columns(IISQLDA *da, const std::vector<dialect::ColumnInfo> &columns,
                     const std::function<std::string_view(int)> &name);

/* How a result column's stored value is read. */
struct ColumnForm {
    bool is_date = false;
    bool is_integer = false; /* a real in it is an integer that overflowed */
};

struct FetchContext {
    dialect::DateStyle date_style = dialect::DateStyle::german;
    std::string scratch; /* reused for date texts */
    bool truncated = false;
};

/* Writes column `col` of the current row of `st` into a host variable of
** `type` and `len` at `data`, indicator `ind` (may be null). */
int fetch_value(sqlite3_stmt *st, int col, const ColumnForm &form, short type, int len, void *data,
                short *ind, FetchContext &ctx, std::string &detail);

/* The pieces of the codec for a backend that decodes its values itself.
** slot_text, read_int and read_float read an input slot (false: a length
** the type does not have); text_int and text_double read a number written
** as text, blanks around it allowed; store_int, store_double and store_text
** write an output slot as fetch_value() does (0 or an IIERR_ number). */
std::string_view slot_text(const IISQLVAR &v);
bool read_int(const IISQLVAR &v, int64_t &out);
bool read_float(const IISQLVAR &v, double &out);
bool text_int(std::string_view s, int64_t &out);
bool text_double(std::string_view s, double &out);
int store_int(int64_t v, int len, void *data);
int store_double(double d, int len, void *data);
/* Copies text into a buffer of `room` bytes before its NUL. */
void store_text(std::string_view text, size_t room, char *out, FetchContext &ctx);

}  // namespace esql

#endif  // ESQL_TRANSFER_H
