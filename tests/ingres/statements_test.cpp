// The statement table, statement entries, descriptor areas, buffers and the
// parameter area.
#include <cstring>

#include "tests/ingres/fixture.h"

namespace ingres_test {
namespace {

using StatementTable = Installation;

TEST_F(StatementTable, GrowsByOneStepAndRefusesNumbersBeyondIt) {
    // The table starts with 16 entries, numbers 0 to 15. Number 16 is the first beyond it and adds
    // a step of 16, while the entries already present are kept.
    ASSERT_EQ(db.nstmts, 16);
    ASSERT_EQ(DB_add_stmt(15, "a"), 1);
    EXPECT_EQ(db.nstmts, 16);
    ASSERT_EQ(DB_add_stmt(16, "b"), 1);
    EXPECT_EQ(db.nstmts, 32);
    EXPECT_STREQ(db.stmts[16]->name, "stmt16");
    EXPECT_STREQ(db.stmts[15]->name, "stmt15");
    EXPECT_STREQ(db.stmts[16]->text, "b");
    for (int i = 17; i < 32; ++i) {
        EXPECT_EQ(db.stmts[i], nullptr);
    }

    // At 32 entries one more step reaches 48, so 47 is the highest number that can be added and 48
    // is already refused. A refusal leaves the table size as it was.
    for (int16_t bad : {-1, -32768, 48, 32767}) {
        EXPECT_EQ(DB_add_stmt(bad, "x"), 0) << bad;
        EXPECT_EQ(DB_get_stmt(bad), nullptr) << bad;
        EXPECT_EQ(db.nstmts, 32) << bad;
    }
    ASSERT_EQ(DB_add_stmt(47, "c"), 1);
    EXPECT_EQ(db.nstmts, 48);
}

TEST_F(StatementTable, OutOfRangeNumbersAreAgentErrors) {
    int32_t has_result = -1;
    // Prepare is the only call here with a message for the range. The calls below treat a number
    // out of range and one never prepared alike.
    DB_prepare(-3, 'S', "select 1", nullptr, &has_result);
    EXPECT_EQ(db.code, 1);
    EXPECT_EQ(db.source, 1);
    EXPECT_EQ(db.state, 'E');
    EXPECT_STREQ(db.msg, "ERROR: statement number is out of range.");
    EXPECT_EQ(has_result, -1);

    struct Call {
        const char *what;
        // A lambda without captures converts to a plain function pointer, so each one declares the
        // variables it needs.
        void (*call)();
    } calls[] = {
        {"execute",
         [] {
             int32_t h = -1;
             DB_execute(-3, "c", &h);
         }},
        {"fetch", [] { EXPECT_EQ(DB_fetch(500, "c"), -1); }},
        {"parameters", [] { EXPECT_EQ(DB_set_parameters_count(-3, 1), 0); }},
        {"value",
         [] {
             db_value v{};
             EXPECT_EQ(DB_get_field_value(500, 0, &v), 0);
         }},
        {"description",
         [] {
             db_field_descrip d{};
             EXPECT_EQ(DB_get_field_descrip(-3, 0, &d), 0);
         }},
        {"never prepared",
         [] {
             int32_t h = -1;
             DB_execute(7, "c", &h);
             EXPECT_EQ(h, -1);
         }},
    };
    for (const Call &c : calls) {
        c.call();
        EXPECT_EQ(db.code, 1) << c.what;
        EXPECT_STREQ(db.sqlstate, "S1010") << c.what;
        EXPECT_STREQ(db.msg, "ERROR: cannot access not initialised statement.") << c.what;
    }
    // Without an entry there is no cursor to close, and nothing to report.
    DB_close_cursor(-3, "c");
    DB_close_cursor(7, "c");
    // The last call in the loop left code 1, so the 0 shows that DB_close_cursor resets the status
    // even when there is no entry.
    EXPECT_EQ(db.code, 0);
    EXPECT_EQ(DB_remove_stmt(-3), 1);
    EXPECT_EQ(DB_remove_stmt(7), 1);
    EXPECT_EQ(DB_result_fields(-3), 0);
}

TEST_F(StatementTable, ReuseKeepsNameAndDropsState) {
    ASSERT_EQ(DB_add_stmt(3, "first"), 1);
    SC *entry = db.stmts[3];
    entry->kind = 'S';
    // The flags are set by hand to give the entry more state than one statement would normally
    // collect, along with parameters and an output area with buffers. The second DB_add_stmt has
    // to release and reset all of it.
    entry->has_result = entry->open = entry->eof = entry->reprepare = 1;
    entry->catalog_kind = 2;
    ASSERT_EQ(SC_param_alloc(entry, 2), 1);
    ASSERT_EQ(Init_Sqlda(4, &entry->out_da), 1);
    entry->out_da->sqld = 1;
    entry->out_da->sqlvar[0].sqltype = -IISQ_INT_TYPE;
    ASSERT_EQ(Alloc_Query_Buf(entry->out_da), 1);

    ASSERT_EQ(DB_add_stmt(3, "second"), 1);
    EXPECT_EQ(db.stmts[3], entry) << "the entry is reset, not recreated";
    EXPECT_STREQ(entry->name, "stmt3");
    EXPECT_STREQ(entry->text, "second");
    EXPECT_EQ(entry->kind, 0);
    EXPECT_EQ(entry->open + entry->eof + entry->reprepare + entry->catalog_kind + entry->has_result,
              0);
    EXPECT_EQ(entry->nparams, 0);
    EXPECT_EQ(entry->params, nullptr);
    EXPECT_EQ(entry->out_da, nullptr);

    EXPECT_EQ(DB_remove_stmt(3), 1);
    EXPECT_EQ(db.stmts[3], nullptr);
}

TEST(DescriptorArea, RetypesColumnsAndSizesBuffers) {
    // Character and date types become CHAR; money, decimal and float become 8-byte floats;
    // integers become 4 bytes. The sign, which marks a nullable column, is kept. For CHAR the
    // buffer is the next multiple of four above sqllen + 1: length 10 gives 11 and so 12, length
    // 11 gives 12 and so 16.
    struct Case {
        short type, len;
        short want_type, want_len;
        int buffer;  // bytes zeroed by SC_clear_sqlda are sqllen + 1 of them
    } cases[] = {
        {-IISQ_DTE_TYPE, 12, -IISQ_CHA_TYPE, 25, 28}, {IISQ_CHA_TYPE, 10, IISQ_CHA_TYPE, 10, 12},
        {IISQ_CHA_TYPE, 11, IISQ_CHA_TYPE, 11, 16},   {-IISQ_VCH_TYPE, 0, -IISQ_CHA_TYPE, 0, 4},
        {IISQ_CHR_TYPE, 3, IISQ_CHA_TYPE, 3, 8},      {IISQ_TXT_TYPE, 7, IISQ_CHA_TYPE, 7, 12},
        {IISQ_MNY_TYPE, 8, IISQ_FLT_TYPE, 8, 8},      {-IISQ_DEC_TYPE, 12, -IISQ_FLT_TYPE, 8, 8},
        {IISQ_FLT_TYPE, 4, IISQ_FLT_TYPE, 8, 8},      {IISQ_INT_TYPE, 2, IISQ_INT_TYPE, 4, 4},
    };
    const int n = sizeof cases / sizeof cases[0];
    IISQLDA *area = nullptr;
    ASSERT_EQ(Init_Sqlda(n, &area), 1);
    EXPECT_EQ(area->sqln, n);
    // sqln is the number of slots allocated, sqld the number in use; the buffers are made for the
    // latter, so it has to be set first.
    area->sqld = n;
    for (int i = 0; i < n; ++i) {
        area->sqlvar[i].sqltype = cases[i].type;
        area->sqlvar[i].sqllen = cases[i].len;
    }
    ASSERT_EQ(Alloc_Query_Buf(area), 1);
    for (int i = 0; i < n; ++i) {
        IISQLVAR &v = area->sqlvar[i];
        EXPECT_EQ(v.sqltype, cases[i].want_type) << i;
        EXPECT_EQ(v.sqllen, cases[i].want_len) << i;
        ASSERT_NE(v.sqldata, nullptr);
        // Only a nullable column gets an indicator.
        EXPECT_EQ(v.sqlind != nullptr, cases[i].type < 0) << i;
        // Every byte of the expected size is filled, so that the clearing afterwards becomes
        // visible.
        memset(v.sqldata, 'x', cases[i].buffer);
    }
    SC_clear_sqlda(area);
    for (int i = 0; i < n; ++i) {
        IISQLVAR &v = area->sqlvar[i];
        // A CHAR column of length 0 falls into the other branch too: its buffer is left as it was.
        if (v.sqllen > 0 && std::abs(v.sqltype) == IISQ_CHA_TYPE) {
            EXPECT_EQ(v.sqldata[v.sqllen], '\0') << i;
            EXPECT_EQ(v.sqldata[0], '\0') << i;
        } else {
            EXPECT_EQ(v.sqldata[0], 'x') << i << ": only CHAR buffers are cleared";
        }
    }
    Free_Query_Buf(area);
    // Free_Query_Buf releases the column buffers but not the area, which needs its own free.
    free(area);
}

TEST(DescriptorArea, UnknownTypeFailsAndKeepsBuffersMadeSoFar) {
    IISQLDA *area = nullptr;
    ASSERT_EQ(Init_Sqlda(2, &area), 1);
    area->sqld = 2;
    area->sqlvar[0].sqltype = IISQ_INT_TYPE;
    area->sqlvar[1].sqltype = 60;  // no host form
    // The first column already has its buffer when the second fails, so the caller must still call
    // Free_Query_Buf. That call also sets the pointers to null.
    EXPECT_EQ(Alloc_Query_Buf(area), 0);
    EXPECT_NE(area->sqlvar[0].sqldata, nullptr);
    Free_Query_Buf(area);
    EXPECT_EQ(area->sqlvar[0].sqldata, nullptr);
    free(area);
    EXPECT_EQ(Free_Query_Buf(nullptr), 1);
    EXPECT_EQ(SC_clear_sqlda(nullptr), nullptr);
}

TEST(ParameterArea, DescribesEachParameter) {
    SC *entry = SC_Init(4, "insert into t values (?, ?, ?)");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SC_create_sqlda_param(entry), 1) << "nothing to build without parameters";
    EXPECT_EQ(entry->in_da, nullptr);
    ASSERT_EQ(SC_param_alloc(entry, 3), 1);

    // 40000 characters are more than a short sqllen can hold, so the descriptor below is limited
    // to 32767.
    char big[40000];
    memset(big, 'a', sizeof big);
    db_value text{DBV_TEXT, ' ', static_cast<int32_t>(sizeof big), 1, {}};
    text.value.text = big;
    db_value null{DBV_TEXT, 'N', 0, 4, {}};
    null.value.text = big + sizeof big - 1;
    db_value number{DBV_INT, ' ', 0, 4, {}};
    number.value.integer = 9;
    ASSERT_EQ(SC_param_set(entry, 0, 1, &text), 1);
    ASSERT_EQ(SC_param_set(entry, 1, 1, &null), 1);
    ASSERT_EQ(SC_param_set(entry, 2, 4, &number), 1);
    EXPECT_EQ(SC_param_set(entry, 3, 1, &number), 0) << "beyond the parameter count";
    EXPECT_EQ(SC_param_set(entry, -1, 1, &number), 0);

    ASSERT_EQ(SC_create_sqlda_param(entry), 1);
    IISQLDA *in = entry->in_da;
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->sqld, 3);
    EXPECT_EQ(in->sqlvar[0].sqltype, IISQ_CHA_TYPE);
    EXPECT_EQ(in->sqlvar[0].sqllen, 32767);
    EXPECT_EQ(in->sqlvar[0].sqlind, nullptr);
    // A NULL is described as a nullable integer even though the parameter is text; the indicator
    // of -1 carries the meaning.
    EXPECT_EQ(in->sqlvar[1].sqltype, -IISQ_INT_TYPE);
    EXPECT_EQ(in->sqlvar[1].sqlind, &entry->params[1].ind);
    EXPECT_EQ(entry->params[1].ind, -1);
    EXPECT_EQ(in->sqlvar[2].sqltype, IISQ_INT_TYPE);
    // The area holds pointers into the parameter array and no copies, so it cannot outlive the
    // array. SC_param_free therefore drops both.
    EXPECT_EQ(in->sqlvar[2].sqldata, entry->params[2].data);
    EXPECT_EQ(entry->params[2].io, 4);

    SC_param_free(entry);
    EXPECT_EQ(entry->nparams, 0);
    EXPECT_EQ(entry->in_da, nullptr) << "the area pointed into the freed parameters";
    EXPECT_EQ(SC_param_set(entry, 0, 1, &number), 0) << "no parameter array";
    EXPECT_EQ(SC_Done(entry), 1);
    EXPECT_EQ(SC_Done(nullptr), 0);
    EXPECT_EQ(SC_free(nullptr), nullptr);
}

}  // namespace
}  // namespace ingres_test
