/*
 * Cuts a script into statements and runs them one after another, counting those that fail. A
 * statement is prepared under one fixed name and described; if it has result columns it is read
 * through a cursor and printed, otherwise it is executed directly. The runtime answers through the
 * global sqlca, which the steps reset with IIsqInit and then test with report(). Because sqlca and
 * the two fixed names are shared, one statement must be finished before the next is prepared.
 */
#include "tools/zoqdb/sql_script.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "esql/esql.h"
#include "tools/zoqsql/statement_buffer.h"

namespace zoqdb {
namespace {

constexpr const char *kStatement = "zoqdb_stmt";
constexpr const char *kCursor = "zoqdb_cursor";
constexpr int kMinTextWidth = 64;
constexpr int kMaxTextWidth = 32000;

struct FreeArea {
    void operator()(IISQLDA *da) const { std::free(da); }
};
using Area = std::unique_ptr<IISQLDA, FreeArea>;

// The area is a single calloc block, so it has to go back through std::free, as FreeArea does.
// sqln records how many columns it has room for.
Area make_area(int n) {
    Area da(static_cast<IISQLDA *>(std::calloc(1, IISQDA_SIZE(n))));
    if (da) {
        da->sqln = static_cast<short>(n);
    }
    return da;
}

bool report(std::FILE *err) {
    // Zero and positive codes are no errors: 100, for instance, only says that no row was found.
    if (sqlca.sqlcode >= 0) {
        return false;
    }
    int number = 0;
    char text[1024];
    IILQisInqSqlio(nullptr, 1, IIHOST_INT, 4, &number, IILQ_ERRORNO);
    IILQisInqSqlio(nullptr, 1, IIHOST_STR, sizeof text - 1, text, IILQ_ERRORTEXT);
    std::fprintf(err, "zoqdb: error %d: %s\n", number, text);
    return true;
}

// Result columns of the prepared statement, every one fetched as text.
struct Row {
    Area da;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<short> indicators;
};

bool describe(Row &row, std::FILE *err) {
    row.da = make_area(10);
    IIsqInit(&sqlca);
    IIsqDescribe(0, kStatement, row.da.get(), 0);
    if (report(err)) {
        return false;
    }
    // The first area holds 10 columns. For a result of 14, sqld comes back as 14 with sqln still
    // 10, so an area for 14 is made and the statement described again.
    if (row.da->sqld > row.da->sqln) {
        int n = row.da->sqld;
        row.da = make_area(n);
        IIsqInit(&sqlca);
        IIsqDescribe(0, kStatement, row.da.get(), 0);
        if (report(err)) {
            return false;
        }
    }
    int n = row.da->sqld;
    // Sized once, before the loop: sqlind points into this vector, and growing it later would
    // leave those pointers dangling.
    row.indicators.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        IISQLVAR &v = row.da->sqlvar[i];
        // A 4-byte integer column gets the minimum of 64, because its text can be longer than its
        // binary form.
        int width = std::clamp<int>(v.sqllen, kMinTextWidth, kMaxTextWidth);
        row.buffers.push_back(std::make_unique<char[]>(static_cast<size_t>(width) + 1));
        v.sqltype = -IISQ_CHA_TYPE;
        v.sqllen = static_cast<short>(width);
        v.sqldata = row.buffers.back().get();
        v.sqlind = &row.indicators[static_cast<size_t>(i)];
    }
    return true;
}

bool print_rows(Row &row, std::FILE *out, std::FILE *err) {
    IISQLDA *da = row.da.get();
    for (int i = 0; i < da->sqld; ++i) {
        std::fprintf(out, "%s%.*s", i ? "|" : "", da->sqlvar[i].sqlname.sqlnamel,
                     da->sqlvar[i].sqlname.sqlnamec);
    }
    std::fputc('\n', out);
    IIsqInit(&sqlca);
    IIcsOpen(kCursor, 0, 0);
    IIwritio(1, nullptr, 1, IIHOST_STR, 0, kStatement);
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, " for readonly ");
    IIcsQuery(kCursor, 0, 0);
    if (report(err)) {
        return false;
    }
    bool ok = true;
    int rows = 0;
    for (;;) {
        IIsqInit(&sqlca);
        // Zero ends the loop both after the last row and on an error; report() below the loop
        // tells them apart.
        if (IIcsRetrieve(kCursor, 0, 0) == 0) {
            break;
        }
        IIcsDaGet(0, da);
        IIcsERetrieve();
        if (report(err)) {
            ok = false;
            break;
        }
        if (sqlca.sqlwarn.sqlwarn1 == 'W') {
            std::fprintf(err, "zoqdb: warning: a value was cut to %d bytes\n", kMaxTextWidth);
        }
        for (int i = 0; i < da->sqld; ++i) {
            std::fprintf(out, "%s%s", i ? "|" : "",
                         *da->sqlvar[i].sqlind < 0 ? "NULL" : da->sqlvar[i].sqldata);
        }
        std::fputc('\n', out);
        ++rows;
    }
    if (report(err)) {
        ok = false;
    }
    IIsqInit(&sqlca);
    if (ok) {
        IIcsClose(kCursor, 0, 0);
    }
    std::fprintf(out, "(%d row%s)\n", rows, rows == 1 ? "" : "s");
    return ok;
}

bool run_one(const std::string &text, std::FILE *out, std::FILE *err) {
    IIsqInit(&sqlca);
    IIsqPrepare(0, kStatement, nullptr, 0, text.c_str());
    if (report(err)) {
        return false;
    }
    Row row;
    if (!describe(row, err)) {
        return false;
    }
    if (row.da->sqld > 0) {
        return print_rows(row, out, err);
    }
    IIsqInit(&sqlca);
    IIsqExStmt(kStatement, 0);
    IIsyncup("zoqdb", 0);
    return !report(err);
}

}  // namespace

std::vector<std::string> split_statements(std::string_view script) {
    zoqsql::StatementBuffer buffer;
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound is inclusive so that the last line is added even when it is empty. For "a;\nb" the
    // lines span 0 to 2 and 3 to 4, then start is 5 and the loop ends.
    while (start <= script.size()) {
        std::size_t nl = std::min(script.find('\n', start), script.size());
        buffer.add_line(script.substr(start, nl - start));
        while (auto stmt = buffer.next()) {
            out.push_back(std::move(*stmt));
        }
        start = nl + 1;
    }
    if (auto rest = buffer.rest()) {
        out.push_back(std::move(*rest));
    }
    return out;
}

int run_script(std::string_view script, std::FILE *out, std::FILE *err) {
    int failures = 0;
    for (const std::string &s : split_statements(script)) {
        if (!run_one(s, out, err)) {
            ++failures;
        }
    }
    return failures;
}

}  // namespace zoqdb
