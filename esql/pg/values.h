/*
** Values between descriptor slots and PostgreSQL, in the forms of the
** shared slot codec (esql/transfer.h).
**
** Parameters go as text. A text for a date parameter (timestamp or date on
** the server) is read with the runtime's date parser and sent in ISO form;
** an empty or blank one is the empty date, stored as -infinity. So are the
** statement's own literals that the session sends as parameters. A word
** the server would take for a date ('now', 'tomorrow', 'epoch', ...; see
** is_server_date_word()) is no Ingres date and is refused (22007).
**
** Results arrive in binary for the types decoded here (binary_decodable)
** and as text otherwise. Dates are written in the session's date style,
** -infinity as the empty date; a date with a time of midnight shows the
** date alone. Numbers go into integer and float slots as fetch_value()
** writes SQLite's, refusing a value that does not fit or is not a number.
**
** column_info() types a result column the Ingres way from its server type
** and type modifier.
*/
#ifndef ESQL_PG_VALUES_H
#define ESQL_PG_VALUES_H

#include <string>
#include <string_view>
#include <vector>

#include "esql/dialect/dialect.h"
#include "esql/esql.h"
#include "esql/pg/libpq.h"
#include "esql/transfer.h"

namespace esql::pg {

/* Parameter texts for libpq: values[i] points into texts or is null (NULL). */
struct Params {
    std::vector<std::string> texts;
    std::vector<const char *> values;
    int count() const { return static_cast<int>(values.size()); }
};

/* True for a text (blanks around it allowed) that the server's timestamp
** input reads as a special value but Ingres does not read as a date. */
bool is_server_date_word(std::string_view text);

/* Fills `out` from `n` slots, then the texts of `literals`, for parameters
** of server types `types` (0: unknown); 0 or an IIERR_ number with
** `detail`. */
int encode_params(const IISQLVAR *slots, int n, const std::vector<Oid> &types,
                  const std::vector<std::string> &literals, Params &out, std::string &detail);

dialect::ColumnInfo column_info(Oid type, int modifier, bool nullable);
bool binary_decodable(Oid type);

/* Writes value (row, col) of `r` into a host variable of `type` and `len`
** at `data`, indicator `ind` (may be null); 0 or an IIERR_ number. */
int fetch_pg_value(const PGresult *r, int row, int col, short type, int len, void *data, short *ind,
                   FetchContext &ctx, std::string &detail);

}  // namespace esql::pg

#endif  // ESQL_PG_VALUES_H
