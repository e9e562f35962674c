// Statement commands end to end: prepare, execute, fetch in portions,
// parameters, settings, escapes and code-page translation.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/agent/agent_harness.h"

using namespace agent_test;
using zoq::Code;

namespace {

// Compared character for character with the text of the diagnostic, so a change of wording or
// punctuation in the agent shows up as a failure of the Fetch row in the missing-statement table.
constexpr char kNoStatement[] = "ERROR: cannot access not initialised statement.";

// A session on a database with t(a, b) holding the rows 1..25.
class AgentStatements : public ::testing::Test {
  protected:
    // The session has to exist before the first exec_sql, because s() dereferences r_.session. Row
    // i holds b = "r" followed by i, so row 7 is (7, 'r7'). Tests count on the values running from
    // 1 to 25 without gaps, for example when they expect portions of 10, 10 and 5 rows.
    void SetUp() override {
        r_ = start_session(inst_);
        exec_sql(s(), "create table t (a integer, b varchar(20))");
        for (int i = 1; i <= 25; ++i) {
            exec_sql(s(), "insert into t values (" + std::to_string(i) + ", 'r" +
                              std::to_string(i) + "')");
        }
    }
    // Dropping the session first ends the client side, which lets the agent finish; waiting before
    // that would wait for an agent that still has a client. The exit status is part of each test
    // built on this fixture: a session that passes its own checks but leaves the agent exiting
    // with another status than 0 still fails, with the agent's log printed.
    void TearDown() override {
        r_.session.reset();
        EXPECT_EQ(wait_exit(r_.agent.pid), 0) << inst_.log();
    }
    Session &s() { return *r_.session; }

    // The agent_test:: qualifier is needed because this member hides the free function of the same
    // name; an unqualified call would find the member and not compile.
    void prepare(std::int16_t no, const std::string &sql) { agent_test::prepare(s(), no, sql); }
    std::vector<zoq::Column> prepare_columns(const std::string &sql) {
        return agent_test::prepare(s(), 1, sql);
    }
    // Sends an execute with parameters and reads up to the result kind.
    bool execute(std::int16_t no, std::int16_t rows, std::int16_t cols,
                 const std::vector<zoq::Param> &params = {}) {
        // The parameter block is sent even when params is empty, since the agent reads one after
        // an execute. A true result means a result set, false a plain row count. Either way the
        // count is still unread, so callers take count() next, and rows after that.
        s().command(Code::Execute, no, rows, cols);
        s().params(params);
        s().flush();
        return s().result_kind();
    }
    // The session still answers a plain command in step.
    void expect_in_step() {
        // Bytes the agent failed to consume earlier would be taken as a command ahead of this
        // commit, and a surplus answer would be read in place of its count. drained() then checks
        // that nothing follows the count.
        s().command(Code::Commit);
        s().flush();
        EXPECT_EQ(s().count(), 0);
        EXPECT_TRUE(s().drained());
    }

    // Declared before r_ so that it is destroyed after it: the running agent belongs to this
    // installation, and TearDown still reads its log.
    Installation inst_;
    Running r_;
};

TEST_F(AgentStatements, PrepareReplyIsOneFlush) {
    s().command(Code::Prepare, 1, 0, 0, "select a, b from t");
    s().flush();
    // Reads one packet straight from the transport, below the message reader, so the comparison
    // sees exactly what a single flush delivered. Were the description and the count sent in two
    // packets, the tail check would fail.
    auto p = s().channel().transport().recv_packet();
    ASSERT_TRUE(p.ok()) << p.error().message();
    const auto &c = p->content;
    std::vector<std::uint8_t> head = bytes({'P', 'D', 0, 0, 0, 2, 1, 'a'});
    // The head is 8 bytes and the tail 5, so a reply must be longer than 13 bytes. This keeps the
    // iterator arithmetic below in range and the two compared pieces apart.
    ASSERT_GT(c.size(), head.size() + 5);
    EXPECT_EQ(std::vector<std::uint8_t>(c.begin(), c.begin() + head.size()), head);
    // The tail is a row count of zero: 'C' and a four-byte number, the same form an update's count
    // has.
    EXPECT_EQ(std::vector<std::uint8_t>(c.end() - 5, c.end()), bytes({'C', 0, 0, 0, 0}));
}

TEST_F(AgentStatements, RowsComeInPortionsOfTheRowLimit) {
    // The order by is what allows the rows to be compared with a running number across portions.
    prepare(1, "select a, b from t order by a");
    ASSERT_TRUE(execute(1, 10, 2));
    s().count();
    bool more = false;
    int next = 1;
    for (std::size_t expected : {10u, 10u, 5u}) {
        // The first portion arrives with the answer to the execute, so no fetch is sent for it.
        // The second and third portions have to be asked for.
        if (next > 1) {
            s().command(Code::Fetch, 1, 10, 2);
            s().flush();
        }
        auto rows = s().rows(2, &more);
        ASSERT_EQ(rows.size(), expected);
        for (const auto &row : rows) {
            EXPECT_EQ(std::get<std::int32_t>(row.values[0]), next);
            EXPECT_EQ(std::get<std::string>(row.values[1]), "r" + std::to_string(next));
            ++next;
        }
        // With 25 rows the flag is true after rows 10 and 20 and false after row 25, where the
        // portion holds 5 rows instead of 10.
        EXPECT_EQ(more, expected == 10u);
    }
}

// The bytes of one row of t as the agent sends it: the integer, then the
// varchar with the length of its text.
std::vector<std::uint8_t> t_row_bytes(int a) {
    std::string b = "r" + std::to_string(a);
    // For a = 11 the result is 'T', then ' ' 1 0 0 0 11 for the integer, then ' ' 0 0, the length
    // 0 0 0 3 and the text "r11". The blank stands in front of a value that is present; a null is
    // sent as 'N' instead.
    std::vector<std::uint8_t> v = {'T', ' ', 1};
    put_be32(v, a);
    v.insert(v.end(), {' ', 0, 0});
    put_be32(v, static_cast<std::int32_t>(b.size()));
    put_text(v, b);
    return v;
}

TEST_F(AgentStatements, FetchPortionsByteForByte) {
    prepare(1, "select a, b from t order by a");
    ASSERT_TRUE(execute(1, 10, 2));
    EXPECT_EQ(std::vector<std::uint8_t>(s().raw().begin(), s().raw().begin() + 2), bytes({'R', 1}));
    s().count();
    // Takes the portion that came with the execute, so that the first fetch below starts at row
    // 11.
    s().rows(2, nullptr);
    for (int first : {11, 21}) {
        s().command(Code::Fetch, 1, 10, 2);
        s().flush();
        s().rows(2, nullptr);
        std::vector<std::uint8_t> expected;
        // The second bound matters for the portion from 21: it stops at 25 after five rows, while
        // the portion from 11 runs to 20.
        for (int a = first; a < first + 10 && a <= 25; ++a) {
            auto row = t_row_bytes(a);
            expected.insert(expected.end(), row.begin(), row.end());
        }
        // The end mark of a portion is 'C' and the character '1' when the cursor is at its end, or
        // '0' when rows remain. It is a digit as text, unlike the four-byte number after the 'C'
        // of a row count.
        expected.push_back('C');
        expected.push_back(first == 21 ? '1' : '0');
        EXPECT_EQ(s().raw(), expected) << "portion from " << first;
    }
}

// One value of each kind, as it travels.
struct ValueCase {
    // The expression goes into the select list as it stands. The bytes leave out the 'T' that
    // opens the row, which the test puts in front.
    const char *expr;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const ValueCase &c, std::ostream *os) {
    *os << c.expr;
}

class AgentValues : public AgentStatements, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AgentValues, EncodedByKind) {
    prepare(1, std::string("select ") + GetParam().expr + " from t where a = 1");
    // A row limit of 0 makes the execute send no rows, just the end mark read by rows_end(). The
    // single row then travels in the answer to the fetch, where raw() can be compared with it from
    // its first byte.
    ASSERT_TRUE(execute(1, 0, 1));
    s().count();
    s().rows_end();
    s().command(Code::Fetch, 1, 1, 1);
    s().flush();
    // Reads one row and leaves the end mark behind it unread, so raw() stops after the value.
    s().row(1);
    std::vector<std::uint8_t> expected = {'T'};
    expected.insert(expected.end(), GetParam().bytes.begin(), GetParam().bytes.end());
    EXPECT_EQ(s().raw(), expected);
}

// The where clause picks the row (1, 'r1'), so a + 6 is 7 and b is a two-character text. float8(a)
// / 2 is 0.5, whose eight bytes, highest first, are 3f e0 and six zeros. The byte after the blank
// tells the kind: 0 text, 1 integer, 2 floating point.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AgentValues,
    ::testing::Values(ValueCase{"'ab'", bytes({' ', 0, 0, 0, 0, 0, 2, 'a', 'b'})},
                      ValueCase{"b", bytes({' ', 0, 0, 0, 0, 0, 2, 'r', '1'})},
                      ValueCase{"NULL", bytes({'N'})},
                      ValueCase{"a + 6", bytes({' ', 1, 0, 0, 0, 7})},
                      ValueCase{"float8(a) / 2", bytes({' ', 2, 0x3f, 0xe0, 0, 0, 0, 0, 0, 0})}));

TEST_F(AgentStatements, FetchWithRowLimitZeroSendsOnlyTheEnd) {
    prepare(1, "select a from t");
    ASSERT_TRUE(execute(1, 0, 1));
    s().count();
    // True means that rows remain: nothing of the 25 rows was sent, and asking for none does not
    // move the cursor to its end.
    EXPECT_TRUE(s().rows_end());
    s().command(Code::Fetch, 1, 0, 1);
    s().flush();
    EXPECT_TRUE(s().rows_end());
    EXPECT_EQ(s().raw(), bytes({'C', '0'}));
}

TEST_F(AgentStatements, MoreColumnsThanTheStatementHasGivesOneErrorPerRow) {
    prepare(1, "select a, b from t where a <= 3 order by a");
    ASSERT_TRUE(execute(1, 0, 5));
    s().count();
    s().rows_end();
    // Five columns are asked of a statement that has two. The limit of 4 lies above the three
    // matching rows, so the fetch runs into the end of the cursor and the mark after the errors
    // says that no rows are left.
    s().command(Code::Fetch, 1, 4, 5);
    s().flush();
    for (int i = 0; i < 3; ++i) {
        // A diagnostic stands where a row would have been, and the portion goes on after it. A
        // reader that stopped at the first error would leave two more and the end mark unread.
        auto d = s().diagnostic();
        EXPECT_EQ(d.text, "The count of columns in the statement is less than is requested.");
        EXPECT_EQ(d.code, 1);
        EXPECT_EQ(d.sqlstate, "");
    }
    EXPECT_FALSE(s().rows_end()) << "three rows consumed, the cursor is at its end";
}

TEST_F(AgentStatements, ExecuteOfAnUpdateRepliesKindZeroAndRowCount) {
    prepare(2, "update t set b = 'x' where a < 3");
    // An update has no columns, hence the 0. The rows with a = 1 and a = 2 match, which gives the
    // count of 2 in the last four bytes of the answer.
    s().command(Code::Execute, 2, 10, 0);
    s().params({});
    s().flush();
    EXPECT_FALSE(s().result_kind());
    EXPECT_EQ(s().count(), 2);
    EXPECT_EQ(s().raw(), bytes({'R', 0, 'C', 0, 0, 0, 2}));
}

TEST_F(AgentStatements, ParametersSelectTheirRows) {
    prepare(3, "select b from t where a = ? or b = ? order by a");
    // The values are bound in the order of the markers: the integer 7 finds the row with a = 7,
    // the text finds b = 'r9'. Swapping them would put a text against the integer column.
    ASSERT_TRUE(execute(3, 10, 1, {zoq::Param{std::int32_t{7}}, zoq::Param{std::string("r9")}}));
    s().count();
    bool more = true;
    auto rows = s().rows(1, &more);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(value_text(rows[0].values[0]), "r7");
    EXPECT_EQ(value_text(rows[1].values[0]), "r9");
    EXPECT_FALSE(more);
}

TEST_F(AgentStatements, ParameterBlockStartingWithPIsRefused) {
    prepare(1, "update t set b = 'y'");
    s().command(Code::Execute, 1, 10, 0);
    // Written in place of a parameter block, so the agent meets 'P' where the block should start.
    // It has to refuse the execute and still be ready for the next command.
    s().stream().put_char('P');
    s().flush();
    auto d = s().diagnostic();
    EXPECT_EQ(d.text, "Unexpected protocol character from backend");
    expect_in_step();
    // Nothing was executed.
    prepare(4, "select count(*) from t where b = 'y'");
    ASSERT_TRUE(execute(4, 1, 1));
    s().count();
    // The update has no where clause, so had it run, the count would be 25.
    EXPECT_EQ(std::get<std::int32_t>(s().row(1).values[0]), 0);
}

TEST_F(AgentStatements, UnconvertibleParameterIsRefusedAndTheRestIsRead) {
    prepare(1, "insert into t values (?, ?)");
    s().command(Code::Execute, 1, 10, 0);
    // A date-time for an integer column, then a text that must not be taken
    // for a command.
    s().params(
        {zoq::Param{zoq::DateTime{2020, 1, 2, 0, 0, 0, 0}, 4}, zoq::Param{std::string("S")}});
    s().flush();
    auto m = s().next();
    // Just the type of the answer is checked here, not its wording. What matters more is the
    // commit that follows: it gets its own answer only if the second parameter was consumed after
    // the first one was refused.
    ASSERT_TRUE(std::holds_alternative<zoq::Diagnostic>(m));
    expect_in_step();
}

TEST_F(AgentStatements, ExecuteDirectOfAFailingTextStillReadsItsParameters) {
    s().command(Code::ExecuteDirect, 5, 10);
    s().sql_text("select * from nosuch where a = ?");
    // Two parameters are sent although the text has a single marker and names a table that does
    // not exist. Both must be consumed all the same, or the "S" would be left in the stream ahead
    // of the next command.
    s().params({zoq::Param{std::int32_t{1}}, zoq::Param{std::string("S")}});
    s().flush();
    auto d = s().diagnostic();
    EXPECT_FALSE(d.warning);
    EXPECT_NE(d.code, 0);
    expect_in_step();
}

TEST_F(AgentStatements, ExecuteDirectOfASelectDescribesAndSendsRows) {
    // Here the second number is the row limit, as no prepare came before. The answer to this one
    // command holds what prepare and execute give separately: description, result kind, count and
    // first portion. Five rows, 21 to 25, match, so a limit of 3 returns three and reports more.
    s().command(Code::ExecuteDirect, 6, 3);
    s().sql_text("select a from t where a > ? order by a");
    s().params({zoq::Param{std::int32_t{20}}});
    s().flush();
    EXPECT_EQ(s().row_description().size(), 1u);
    EXPECT_TRUE(s().result_kind());
    s().count();
    bool more = false;
    EXPECT_EQ(s().rows(1, &more).size(), 3u);
    EXPECT_TRUE(more);
}

// Commands on a statement number without an entry: an execute reads its
// parameters and refuses them, a close has nothing to close, a fetch of no
// rows answers before it looks for the statement; a fetch of rows is the
// "not initialised" error.
struct MissingCase {
    const char *name;
    Code code;
    std::int16_t rows;
    // Chooses which reader the test uses. kMoreRows means an end mark saying that rows remain,
    // which a fetch of zero or fewer rows gets even though there is no statement behind the
    // number.
    enum { kError, kCountZero, kMoreRows } answer;
    const char *text;  // of kError
    // Compared for kError as well when it is empty: the refused execute must carry no state at
    // all.
    const char *sqlstate;
};

void PrintTo(const MissingCase &c, std::ostream *os) {
    *os << c.name;
}

class AgentMissingStatement : public AgentStatements,
                              public ::testing::WithParamInterface<MissingCase> {};

TEST_P(AgentMissingStatement, AnswersAsTheProtocolSays) {
    const MissingCase &c = GetParam();
    // No test prepares a statement under 77, and the fixture starts a new session for each test,
    // so the number has no entry.
    s().command(c.code, 77, c.rows, 1);
    // Of the commands in the table just the execute is followed by parameters. Sent after a fetch
    // or a close, the block would be read as further commands.
    if (c.code == Code::Execute) {
        s().params({zoq::Param{std::int32_t{1}}, zoq::Param{std::string("two")}});
    }
    s().flush();
    switch (c.answer) {
        case MissingCase::kError: {
            auto d = s().diagnostic();
            EXPECT_EQ(d.text, c.text);
            EXPECT_EQ(d.sqlstate, c.sqlstate);
            EXPECT_EQ(d.code, 1);
            EXPECT_EQ(d.source, zoq::Source::Agent);
            break;
        }
        case MissingCase::kCountZero:
            EXPECT_EQ(s().count(), 0);
            break;
        case MissingCase::kMoreRows:
            EXPECT_TRUE(s().rows_end());
            break;
    }
    expect_in_step();
}

// The lambda turns the name into part of the test's name, so names must be unique and made of
// letters, digits or underscores. The fetch cases mark the boundary: 10 rows need the statement, 0
// and -1 do not.
INSTANTIATE_TEST_SUITE_P(
    Codes, AgentMissingStatement,
    ::testing::Values(
        MissingCase{"Fetch", Code::Fetch, 10, MissingCase::kError, kNoStatement, "S1010"},
        MissingCase{"FetchOfNoRows", Code::Fetch, 0, MissingCase::kMoreRows, "", ""},
        MissingCase{"FetchOfNegativeRows", Code::Fetch, -1, MissingCase::kMoreRows, "", ""},
        MissingCase{"Close", Code::CloseCursor, 10, MissingCase::kCountZero, "", ""},
        MissingCase{"Execute", Code::Execute, 10, MissingCase::kError, "Bad parameter receive...",
                    ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AgentStatements, FreedStatementIsNotInitialised) {
    prepare(1, "select a from t");
    s().command(Code::FreeStmt, 1);
    s().flush();
    EXPECT_EQ(s().count(), 0);
    // The number was valid a moment ago, so this differs from a number that was never used:
    // freeing must remove the entry, and the fetch then gets the same state as for an unknown
    // statement.
    s().command(Code::Fetch, 1, 10, 1);
    s().flush();
    EXPECT_EQ(s().diagnostic().sqlstate, "S1010");
}

struct IsolationCase {
    std::int16_t level;
    bool ok;
    const char *error_text;  // checked when not empty
    const char *sqlstate;
};

void PrintTo(const IsolationCase &c, std::ostream *os) {
    *os << "level " << c.level;
}

class AgentIsolation : public AgentStatements,
                       public ::testing::WithParamInterface<IsolationCase> {};

TEST_P(AgentIsolation, LevelIsSetOrRefused) {
    const IsolationCase &c = GetParam();
    // The level travels in the second number; the statement number is 0 because the setting
    // belongs to the session.
    s().command(Code::SetIsolation, 0, c.level);
    s().flush();
    if (c.ok) {
        EXPECT_EQ(s().raw().size(), 0u);
        EXPECT_EQ(s().count(), 0);
        // An accepted level answers with a count alone, so reading a diagnostic below would find
        // nothing to read.
        return;
    }
    auto d = s().diagnostic();
    EXPECT_EQ(d.code, 1);
    // Level 0 is refused with its state alone being fixed here; its text is left open by the empty
    // string. Level 4 has both checked.
    if (*c.error_text) {
        EXPECT_EQ(d.text, c.error_text);
    }
    EXPECT_EQ(d.sqlstate, c.sqlstate);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AgentIsolation,
    ::testing::Values(IsolationCase{1, true, "", ""}, IsolationCase{2, true, "", ""},
                      IsolationCase{8, true, "", ""},
                      IsolationCase{4, false,
                                    "ERROR: Level TRANSACTION_REPEATABLE_READ is not supported.",
                                    "S1001"},
                      IsolationCase{0, false, "", "S1001"}));

TEST_F(AgentStatements, ReadOnlyModeRefusesChangesAndSurvivesIsolationLevels) {
    s().command(Code::SetAccessMode, 0, 1);
    s().flush();
    EXPECT_EQ(s().count(), 0);
    // Sent between switching to read-only and the delete on purpose: setting a level must not
    // silently make the session writable again.
    s().command(Code::SetIsolation, 0, 8);
    s().flush();
    EXPECT_EQ(s().count(), 0);
    s().command(Code::ExecuteDirect, 7, 10);
    s().sql_text("delete from t");
    s().params({});
    s().flush();
    auto m = s().next();
    ASSERT_TRUE(std::holds_alternative<zoq::Diagnostic>(m)) << "a delete ran in read-only mode";
    s().command(Code::SetAccessMode, 0, 0);
    s().flush();
    EXPECT_EQ(s().count(), 0);
    // Shows that mode 0 lifts the refusal, and that the refused delete has not left the session
    // unable to run statements.
    exec_sql(s(), "delete from t where a = 1");
}

TEST_F(AgentStatements, EscapeClausesInAPreparedStatement) {
    exec_sql(s(), "create table d (k integer, dt date)");
    exec_sql(s(), "insert into d values (1, {d '2024-01-05'})");
    exec_sql(s(), "insert into d values (2, {d '2024-02-05'})");
    // The escape has to be translated in the prepared text as it is in the directly executed
    // inserts. Of the two dates stored, just the one with k = 1 matches.
    prepare(1, "select k from d where dt = {d '2024-01-05'}");
    ASSERT_TRUE(execute(1, 10, 1));
    s().count();
    bool more = true;
    auto rows = s().rows(1, &more);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(value_text(rows[0].values[0]), "1");
}

TEST_F(AgentStatements, LocateGivesThePositionOfItsFirstArgument) {
    prepare(1,
            "select {fn locate('b', 'abc')}, {fn locate('z', 'abc')}, "
            "{fn locate('c', b)} from t where a = 1");
    ASSERT_TRUE(execute(1, 10, 3));
    s().count();
    auto row = s().row(3);
    ASSERT_EQ(row.values.size(), 3u);
    // Positions count from 1, so 'b' in 'abc' is 2, and a text that does not occur gives 0. With
    // the arguments taken the wrong way round, 'abc' would be sought in 'b' and the answer would
    // be 0.
    EXPECT_EQ(value_text(row.values[0]), "2");
    EXPECT_EQ(value_text(row.values[1]), "0");
    // The second argument may be a column too: b is 'r1' in this row and holds no 'c'.
    EXPECT_EQ(value_text(row.values[2]), "0");
}

TEST_F(AgentStatements, TextTooLongAfterEscapeTranslationIsRefused) {
    std::string sql = "select a from t where b in ({fn database()}";
    // The text starts at 43 characters and grows by 17 a round, ending at 30167, or 30168 with the
    // closing bracket. It is therefore refused for what the 1773 escapes grow into, not for the
    // length in which it was sent.
    while (sql.size() + 40 < 30200) {
        sql += ", {fn database()}";
    }
    sql += ")";
    s().command(Code::Prepare, 1, 0, 0, sql);
    s().flush();
    auto d = s().diagnostic();
    EXPECT_EQ(d.text, "ERROR: statement text too long after escape translation.");
    expect_in_step();
    // The same text without escapes is run as it is.
    std::string plain = sql;
    for (std::size_t at; (at = plain.find("{fn database()}")) != std::string::npos;) {
        // 15 is the length of the sought escape, and the two must change together. The replacement
        // contains no escape, so the loop ends; it shortens the text by 12 characters each time,
        // down to 8892.
        plain.replace(at, 15, "'x'");
    }
    prepare(1, plain);
}

// A column name longer than the description's name field can carry is sent
// cut, so the description stays whole.
TEST_F(AgentStatements, LongColumnNameIsCut) {
    const std::string name(150, 'n');
    auto columns = prepare_columns("select a as " + name + ", b from t");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_FALSE(columns[0].name.empty());
    EXPECT_LE(columns[0].name.size(), 127u);
    // What arrives must be a prefix of the name sent, whatever its length up to 127; the test does
    // not fix where the cut falls.
    EXPECT_EQ(name.compare(0, columns[0].name.size(), columns[0].name), 0);
    // The second name shows that the cut one was sent with a length that fits its text. If they
    // disagreed, the reader would be off by the difference and "b" would come out wrong.
    EXPECT_EQ(columns[1].name, "b");
}

TEST_F(AgentStatements, StatementTextStartingWithNIsEmpty) {
    s().command(Code::Prepare, 1, 0, 0, "Nonsense that would fail");
    s().flush();
    // The first letter decides: the text is not valid SQL, yet the answer is a description without
    // columns and a count of zero instead of an error.
    EXPECT_EQ(s().row_description().size(), 0u);
    EXPECT_EQ(s().count(), 0);
}

// Statement classification, as the access layer receives it.
TEST_F(AgentStatements, ProcedureCallsAreRefusedByTheAccessLayer) {
    s().command(Code::Prepare, 1, 0, 0, "{call p(?)}");
    s().flush();
    auto d = s().diagnostic();
    EXPECT_EQ(d.text, "ERROR: The feature { CALL ... } is not realized.");
}

#ifndef __SANITIZE_ADDRESS__
// A text parameter larger than the agent's memory is read and dropped
// without taking memory for it: the client is told, and the session stays
// in step.
TEST(AgentParameters, TextTooLargeToHoldIsDroppedInStep) {
    Installation inst;
    // 96 MiB, handed to the agent as its memory limit below. The parameter is 16 MiB larger, 112
    // MiB in total, so it cannot be held whole whatever else the agent uses.
    constexpr std::size_t kLimit = 96u << 20;
    Running r = start_session(inst, {}, kLimit);
    Session &s = *r.session;
    exec_sql(s, "create table p (v varchar(10), w integer)");
    prepare(s, 1, "insert into p values (?, ?)");
    s.command(Code::Execute, 1, 10, 0);
    // The small integer after the huge text proves that the agent skipped exactly the text's
    // length: a wrong count would leave bytes in front of the commit.
    s.params({zoq::Param{std::string(kLimit + (16u << 20), 'z')}, zoq::Param{std::int32_t{5}}});
    s.flush();
    auto d = s.diagnostic();
    EXPECT_EQ(d.text, "Bad parameter receive...");
    s.command(Code::Commit);
    s.flush();
    EXPECT_EQ(s.count(), 0);
    r.session.reset();
    EXPECT_EQ(wait_exit(r.agent.pid), 0);
    // The client sees a general message; the log line confirms that the refusal came from the
    // length and not from some other parameter error.
    EXPECT_NE(inst.log().find("bytes is too long"), std::string::npos) << inst.log();
}
#endif

// The first column of every row of a query, as text.
std::vector<std::string> column_texts(Session &s, const std::string &sql) {
    // Uses number 9 so that statements 1 and 2 of the calling test stay as they are. One portion
    // of at most 100 rows is read and the flag for more is not looked at, so a larger result would
    // come back cut.
    prepare(s, 9, sql);
    s.command(Code::Execute, 9, 100, 1);
    s.params({});
    s.flush();
    // An EXPECT, because the fatal ASSERT macros need a function returning void.
    EXPECT_TRUE(s.result_kind()) << sql;
    s.count();
    bool more = true;
    std::vector<std::string> texts;
    for (const auto &row : s.rows(1, &more)) {
        texts.push_back(value_text(row.values[0]));
    }
    return texts;
}

// A session without a code-page table runs the SQL it is given.
void run_plain(const Installation &inst, const std::vector<std::string> &sql) {
    // Starts an agent of its own and waits for its exit, so its work is finished before the caller
    // opens the next session on the same installation.
    Running plain = start_session(inst);
    for (const auto &text : sql) {
        exec_sql(*plain.session, text);
    }
    plain.session.reset();
    EXPECT_EQ(wait_exit(plain.agent.pid), 0);
}

// A code-page table in the working directory: server 0xE4 is client 0x84
// and server 0xF6 is client 0x94.
TEST(AgentCodePages, RowValuesAndMessagesAreTranslated) {
    Installation inst;
    // The file name joins the two code-page names given in the environment below, "srv" and "cli".
    // It must be written before that session starts. The lines cover both accepted separators, an
    // equals sign and a blank, and a comment line.
    inst.write_file("srv-cli.tbl", "; test table\n0xE4=0x84\n0xF6 0x94\n");
    run_plain(inst,
              {"create table cp (k integer, v varchar(10))", "insert into cp values (1, '\xf6')"});
    Running r = start_session(inst, {{"ZOQ_SERVER_CP", "srv"}, {"ZOQ_CLIENT_CP", "cli"}});
    Session &s = *r.session;
    exec_sql(s, "insert into cp values (2, '\x84')");
    prepare(s, 1, "select v from cp where v = ?");
    s.command(Code::Execute, 1, 10, 1);
    // The client byte 0x84 goes out twice, inside the insert text and as a parameter. The row is
    // found only if both are translated alike, and the value must come back as 0x84.
    s.params({zoq::Param{std::string("\x84")}});
    s.flush();
    ASSERT_TRUE(s.result_kind());
    s.count();
    bool more = true;
    auto rows = s.rows(1, &more);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows[0].values[0]), "\x84");
    // The server byte stored without translation reaches the client as the
    // byte the table maps it to.
    EXPECT_EQ(column_texts(s, "select v from cp order by k"),
              (std::vector<std::string>{"\x94", "\x84"}));
    // An error text naming the server byte is sent in the client's page.
    s.command(Code::Prepare, 2, 0, 0, "select * from nosuch\x84");
    s.flush();
    auto d = s.diagnostic();
    // The agent's own side knows the name with 0xE4. Finding 0x84 and no 0xE4 shows that messages
    // pass through the table as row values do.
    EXPECT_EQ(d.text.find('\xe4'), std::string::npos) << d.text;
    EXPECT_NE(d.text.find('\x84'), std::string::npos) << d.text;
    r.session.reset();
    EXPECT_EQ(wait_exit(r.agent.pid), 0);
    EXPECT_EQ(inst.log().find("Cannot find the table"), std::string::npos);
    // The database holds the server's bytes: the client's 0x84 went in as 0xE4.
    Running plain = start_session(inst);
    // Read without a table, the bytes come as stored. This tells a real translation from none at
    // all, since a session that changed nothing in either direction would also have returned 0x84
    // to its own client.
    EXPECT_EQ(column_texts(*plain.session, "select v from cp order by k"),
              (std::vector<std::string>{"\xf6", "\xe4"}));
    plain.session.reset();
    EXPECT_EQ(wait_exit(plain.agent.pid), 0);
}

}  // namespace
