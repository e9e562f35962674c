// The statement table, statement entries, descriptor areas and buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ingres/db_internal.h"

namespace {

// One step of table growth and also the reach of a new number: with 16 slots, numbers 0 to 31 are
// accepted, and 32 is refused until the table has grown.
constexpr int GROWTH = 16;
// The largest value that the short sqllen of a descriptor can hold.
constexpr int MAX_PARAM_LEN = 32767;

const char *MSG_DESCRIPTION_ALLOC = "ERROR: cannot allocate memory for query description.";
const char *MSG_RESULTS_ALLOC = "ERROR: cannot allocate memory for query results.";

// Null becomes an empty heap string, so a null result means out of memory. The entry owns the
// copy.
char *copy_text(const char *text) {
    return strdup(text ? text : "");
}

// Grows the table by one step and creates the entry in its slot; nstmts is
// raised only once the entry exists.
int add_beyond_table(int16_t number, const char *text) {
    auto *grown = static_cast<SC **>(realloc(db.stmts, (db.nstmts + GROWTH) * sizeof(SC *)));
    if (!grown) {
        return 0;
    }
    // Stored at once because realloc may have released the old block. If the entry then fails, the
    // larger block stays with the old count, which is still consistent.
    db.stmts = grown;
    for (int i = db.nstmts; i < db.nstmts + GROWTH; ++i) {
        grown[i] = nullptr;
    }
    if (!(grown[number] = SC_Init(number, text))) {
        return 0;
    }
    db.nstmts += GROWTH;
    return 1;
}

// Finds the statement by its name, so it must have been prepared under entry->name.
void describe_into(const SC *entry) {
    IIsqInit(&sqlca);
    IIsqDescribe(0, entry->name, entry->out_da, 0);
}

int description_alloc_failed() {
    dbq::set_agent_error(MSG_DESCRIPTION_ALLOC, dbq::SQLSTATE_MEMORY);
    return 0;
}

// Retypes one slot and gives it a zeroed buffer (and an indicator when
// nullable); false for a type without a host form or out of memory.
bool alloc_slot(IISQLVAR &v) {
    // A negative type marks a nullable column; the sign is taken off for the switch and put back
    // on the new type.
    int sign = v.sqltype < 0 ? -1 : 1;
    int size = 0;
    switch (v.sqltype * sign) {
        case IISQ_DTE_TYPE:
            v.sqltype = static_cast<short>(sign * IISQ_CHA_TYPE);
            v.sqllen = 25;
            // The 25 characters plus terminator, rounded up as in the character case: 26 / 4 * 4 +
            // 4 = 28.
            size = 28;
            break;
        case IISQ_CHA_TYPE:
        case IISQ_VCH_TYPE:
        case IISQ_CHR_TYPE:
        case IISQ_TXT_TYPE:
            if (v.sqllen < 0) {
                return false;
            }
            v.sqltype = static_cast<short>(sign * IISQ_CHA_TYPE);
            // Rounds to a multiple of 4 with room for a terminator: length 10 gives 11 / 4 * 4 + 4
            // = 12, length 3 gives 8 and length 0 gives 4.
            size = (v.sqllen + 1) / 4 * 4 + 4;
            break;
        case IISQ_MNY_TYPE:
        case IISQ_DEC_TYPE:
        case IISQ_FLT_TYPE:
            v.sqltype = static_cast<short>(sign * IISQ_FLT_TYPE);
            v.sqllen = 8;
            size = 8;
            break;
        case IISQ_INT_TYPE:
            // A 64-bit integer does not fit the 4-byte host integer: it is
            // fetched as a float, exact up to 2^53 (the runtime refuses more).
            if (v.sqllen == 8) {
                v.sqltype = static_cast<short>(sign * IISQ_FLT_TYPE);
                size = 8;
                break;
            }
            v.sqllen = 4;
            size = 4;
            break;
        default:
            return false;
    }
    if (!(v.sqldata = static_cast<char *>(calloc(1, size)))) {
        return false;
    }
    // If this fails, sqldata stays in the slot and is released later by Free_Query_Buf.
    if (sign < 0 && !(v.sqlind = static_cast<short *>(calloc(1, sizeof(short))))) {
        return false;
    }
    return true;
}

}  // namespace

namespace dbq {

bool stmt_number_fits(int number) {
    return number >= 0 && number < db.nstmts + GROWTH;
}

SC *stmt_or_error(int16_t number) {
    SC *entry = DB_get_stmt(number);
    if (!entry) {
        set_agent_error(MSG_NO_STMT, SQLSTATE_SEQUENCE);
    }
    return entry;
}

// Tests the range first, so that a bad number gets a different error from a failed allocation.
SC *add_stmt_or_error(int16_t number, const char *text) {
    if (!stmt_number_fits(number)) {
        set_agent_error(MSG_STMT_RANGE, SQLSTATE_GENERAL);
        return nullptr;
    }
    if (!DB_add_stmt(number, text)) {
        set_agent_error(MSG_STMT_ALLOC, SQLSTATE_MEMORY);
        return nullptr;
    }
    // Read from db.stmts again, because adding the entry may have moved the table.
    return db.stmts[number];
}

}  // namespace dbq

SC *DB_get_stmt(int16_t number) {
    if (number < 0 || number >= db.nstmts || !db.stmts) {
        return nullptr;
    }
    return db.stmts[number];
}

int DB_add_stmt(int16_t number, const char *text) {
    if (!dbq::stmt_number_fits(number) || !db.stmts) {
        return 0;
    }
    if (number >= db.nstmts) {
        return add_beyond_table(number, text);
    }
    // A number in use keeps its entry and name but loses its text, parameters, descriptors and
    // buffers, so pointers into those must not be kept across this call.
    if (SC *entry = db.stmts[number]) {
        SC_free(entry);
        entry->text = copy_text(text);
        return entry->text ? 1 : 0;
    }
    db.stmts[number] = SC_Init(number, text);
    return db.stmts[number] ? 1 : 0;
}

// Removing a number that has no entry counts as success.
int DB_remove_stmt(int16_t number) {
    DB_clear_error(0);
    if (DB_get_stmt(number)) {
        SC_Done(db.stmts[number]);
        db.stmts[number] = nullptr;
    }
    return 1;
}

// Keeps the table itself and sets its slots to null, so calling it again does nothing.
int DB_cleanup() {
    for (int i = 0; i < db.nstmts; ++i) {
        SC_Done(db.stmts[i]);
        db.stmts[i] = nullptr;
    }
    return 1;
}

SC *SC_Init(int16_t number, const char *text) {
    auto *entry = static_cast<SC *>(calloc(1, sizeof(SC)));
    if (!entry) {
        return nullptr;
    }
    // Number 7 gives "stmt7", the name under which the runtime knows the statement.
    snprintf(entry->name, sizeof entry->name, "stmt%d", number);
    if (!(entry->text = copy_text(text))) {
        free(entry);
        return nullptr;
    }
    return entry;
}

// Empties the entry but keeps the block and its name, so it can be reused; SC_Done also frees the
// block.
SC *SC_free(SC *entry) {
    if (!entry) {
        return nullptr;
    }
    // The buffers go before the area, which holds the pointers to them. desc_da is freed without
    // this step because it was copied before buffers were allocated and owns none.
    Free_Query_Buf(entry->out_da);
    free(entry->out_da);
    free(entry->desc_da);
    // Also frees in_da and sets it to null, so the free after it does nothing.
    SC_param_free(entry);
    free(entry->in_da);
    free(entry->text);
    free(entry->proc_name);
    // The name is saved because the reset below clears the whole entry.
    char name[sizeof entry->name];
    memcpy(name, entry->name, sizeof name);
    *entry = SC{};
    memcpy(entry->name, name, sizeof name);
    return entry;
}

int SC_Done(SC *entry) {
    if (!entry) {
        return 0;
    }
    free(SC_free(entry));
    return 1;
}

// Frees the old area but not the buffers it points to; the caller must release those first. A
// failure leaves *area null.
int Init_Sqlda(int n, IISQLDA **area) {
    free(*area);
    *area = nullptr;
    if (n < 0 || n > IISQ_MAX_COLS) {
        return 0;
    }
    if (!(*area = static_cast<IISQLDA *>(calloc(1, IISQDA_SIZE(n))))) {
        return 0;
    }
    (*area)->sqln = static_cast<short>(n);
    return 1;
}

// Describes the statement, keeps a copy of the original column types in desc_da, then turns out_da
// into the fetch area with buffers.
int SC_describe_alloc(SC *entry) {
    DB_clear_error(0);
    entry->ncols = 0;
    Free_Query_Buf(entry->out_da);
    if (!Init_Sqlda(10, &entry->out_da)) {
        return description_alloc_failed();
    }
    describe_into(entry);
    if (sqlca.sqlcode < 0) {
        return DB_test_error(0);
    }
    int columns = entry->out_da->sqld;
    // Without result columns, as for an update, this succeeds with ncols 0 and no buffers.
    if (columns <= 0) {
        return 1;
    }
    // sqld tells how many columns there are even if they did not fit: for 14 columns the area of
    // 10 is replaced by one of 14 and the statement is described again.
    if (columns > entry->out_da->sqln) {
        if (!Init_Sqlda(columns, &entry->out_da)) {
            return description_alloc_failed();
        }
        describe_into(entry);
        if (sqlca.sqlcode < 0) {
            return DB_test_error(0);
        }
        // The smaller count is used, so the copy below stays within the slots of the area.
        columns = entry->out_da->sqld < columns ? entry->out_da->sqld : columns;
    }
    if (!Init_Sqlda(columns, &entry->desc_da)) {
        return description_alloc_failed();
    }
    // Copied before Alloc_Query_Buf, which changes types and lengths in out_da; afterwards desc_da
    // alone still shows what the server described.
    memcpy(entry->desc_da, entry->out_da, IISQDA_HEAD_SIZE);
    memcpy(entry->desc_da->sqlvar, entry->out_da->sqlvar, columns * sizeof(IISQLVAR));
    entry->desc_da->sqln = entry->desc_da->sqld = static_cast<short>(columns);
    DB_test_error(0);
    if (db.code != 0) {
        return 0;
    }
    entry->ncols = columns;
    entry->out_da->sqld = static_cast<short>(columns);
    if (!Alloc_Query_Buf(entry->out_da)) {
        dbq::set_agent_error(MSG_RESULTS_ALLOC, dbq::SQLSTATE_MEMORY);
        return 0;
    }
    return 1;
}

// Stops at the first slot that fails; buffers made so far stay in the area for Free_Query_Buf.
int Alloc_Query_Buf(IISQLDA *area) {
    for (int i = 0; i < area->sqld && i < area->sqln; ++i) {
        if (!alloc_slot(area->sqlvar[i])) {
            return 0;
        }
    }
    return 1;
}

int Free_Query_Buf(IISQLDA *area) {
    if (!area) {
        return 1;
    }
    // Goes over the allocated slots (sqln) and not the used ones (sqld), and clears the pointers
    // so that a second call is harmless.
    for (int i = 0; i < area->sqln; ++i) {
        free(area->sqlvar[i].sqldata);
        free(area->sqlvar[i].sqlind);
        area->sqlvar[i].sqldata = nullptr;
        area->sqlvar[i].sqlind = nullptr;
    }
    return 1;
}

IISQLDA *SC_clear_sqlda(IISQLDA *area) {
    if (!area) {
        return nullptr;
    }
    for (int i = 0; i < area->sqld && i < area->sqln; ++i) {
        IISQLVAR &v = area->sqlvar[i];
        // Clears character slots, dates included since they were retyped; numeric slots keep their
        // values. Length 10 clears 11 of the 12 bytes alloc_slot gave.
        if ((v.sqltype == IISQ_CHA_TYPE || v.sqltype == -IISQ_CHA_TYPE) && v.sqllen > 0 &&
            v.sqldata) {
            memset(v.sqldata, 0, v.sqllen + 1);
        }
    }
    return area;
}

// Drops the old parameters first, so they are gone even if this fails. Zero parameters is a
// success, and nparams is raised only once the array exists.
int SC_param_alloc(SC *entry, int n) {
    SC_param_free(entry);
    if (n < 0) {
        return 0;
    }
    if (n == 0) {
        return 1;
    }
    if (!(entry->params = static_cast<sc_param *>(calloc(n, sizeof(sc_param))))) {
        return 0;
    }
    entry->nparams = n;
    return 1;
}

void SC_param_free(SC *entry) {
    for (int i = 0; i < entry->nparams; ++i) {
        free(entry->params[i].data);
    }
    free(entry->params);
    entry->params = nullptr;
    entry->nparams = 0;
    // The parameter area points into the parameters just freed.
    free(entry->in_da);
    entry->in_da = nullptr;
}

// The area borrows the data and indicators of entry->params without copying, so it is valid only
// as long as those parameters are.
int SC_create_sqlda_param(SC *entry) {
    if (entry->nparams < 1) {
        return 1;
    }
    if (!Init_Sqlda(entry->nparams, &entry->in_da)) {
        return 0;
    }
    entry->in_da->sqld = entry->in_da->sqln;
    for (int i = 0; i < entry->nparams; ++i) {
        sc_param &p = entry->params[i];
        IISQLVAR &v = entry->in_da->sqlvar[i];
        v.sqltype = p.ingtype;
        // Without the limit a length of 40000 would become -25536 in the short; it is passed as
        // 32767.
        v.sqllen = static_cast<short>(p.len > MAX_PARAM_LEN ? MAX_PARAM_LEN : p.len);
        v.sqldata = p.data;
        // Only a negative, nullable type gets an indicator, by the same sign rule as in
        // alloc_slot.
        v.sqlind = p.ingtype < 0 ? &p.ind : nullptr;
    }
    return 1;
}
