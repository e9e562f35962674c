/*
 * Checks that SQL text with brace clauses such as {d '...'}, {oj ...} and {fn ...} is rewritten to
 * the expected plain SQL, and that the name tables behind the rewriting store and find their keys.
 * Table rows pass through expect_all to translate, which runs convert_escape on a guarded buffer,
 * so each row also checks for overruns and a missing terminator. The Escape fixture fills the
 * shared name tables once before its first test. The EscapeNames tests do without the fixture:
 * they use a local table or call init_hash themselves.
 */
#include "escape/escape.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Translates text into a buffer of exactly limit + 1 bytes followed by guard
// bytes, and checks that nothing was written past the buffer.
std::string translate(const std::string &text, int32_t limit = ESC_OUT_LIMIT) {
    constexpr char guard = '\x5a';
    constexpr size_t guard_size = 16;
    // The whole buffer starts as guard bytes, not zeros, so a terminator that convert_escape fails
    // to write cannot be hidden by zeroed memory. With limit 0 there is still one byte for the
    // terminator.
    std::vector<char> out(static_cast<size_t>(limit) + 1 + guard_size, guard);
    convert_escape(text.c_str(), out.data(), limit);
    for (size_t i = static_cast<size_t>(limit) + 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i], guard) << "written beyond the buffer at " << i << " for: " << text;
    }
    // The search stops after limit + 1 bytes, so a zero in the guard area does not count as the
    // terminator.
    const char *end =
        static_cast<const char *>(std::memchr(out.data(), '\0', static_cast<size_t>(limit) + 1));
    EXPECT_NE(end, nullptr) << "unterminated result for: " << text;
    // EXPECT_NE does not stop the function, so a null end must be handled here. The cast gives
    // both iterators the same type, which the range constructor of std::string needs.
    return end ? std::string(static_cast<const char *>(out.data()), end) : std::string();
}

class Escape : public ::testing::Test {
  protected:
    // ASSERT is used because rows with scalar functions or conversions would otherwise fail one by
    // one for want of filled tables.
    static void SetUpTestSuite() { ASSERT_EQ(init_hash(), 1); }
};

struct Case {
    const char *in;
    const char *out;
};

void expect_all(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        // The left side is a std::string, so this compares characters and not the two pointers.
        // EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(translate(c.in), c.out) << "input: " << c.in;
    }
}

TEST_F(Escape, DateTimeAndTimestampLiterals) {
    // Year-month-day becomes day.month.year, single digits are padded and fractions of a second
    // are dropped. Text between the closing quote and the brace is lost, as with xyz. Without a
    // closing brace the literal is still translated, but without an opening quote the clause stays
    // raw and loses its blank.
    expect_all({
        {"select * from t where d = {d '2001-02-03'}", "select * from t where d = '03.02.2001'"},
        {"{t '10:20:30'}", "'10:20:30'"},
        {"{ts '2001-02-03 04:05:06.789'}", "'03.02.2001 04:05:06'"},
        {"{d '2001-1-2'}", "'02.01.2001'"},
        {"{D '2001-02-03'}", "'03.02.2001'"},
        {"{TS '2001-02-03 04:05:06'}", "'03.02.2001 04:05:06'"},
        {"{ d '2001-02-03' }", "'03.02.2001'"},
        {"{d '2001-02-03' xyz} + 1", "'03.02.2001' + 1"},
        {"x = {d '2001-02-03'", "x = '03.02.2001' "},
        {"x = {d '2001-02-03' and y", "x = '03.02.2001' and y"},
        {"{d 2001-01-01}", "{d2001-01-01}"},
        {"{t}", "{t}"},
        {"{ts", "{ts"},
        {"select '{d' from t", "select '{d' from t"},
        {"{d '2001-02-03'}{t '01:02:03'}", "'03.02.2001''01:02:03'"},
    });
}

// Numbers a literal does not supply are written as zero.
TEST_F(Escape, MissingLiteralNumbersReadAsZero) {
    // The year takes at most four digits: 20011 yields 2001, and the leftover 1 stands where a
    // dash is expected, so month and day stay zero. Signs and leading blanks are accepted, and a
    // negative year keeps four digits after its sign.
    expect_all({
        {"{t '10:20'}", "'10:20:00'"},
        {"{ts '2001-02-03'}", "'03.02.2001 00:00:00'"},
        {"{ts '2001-02-03 04'}", "'03.02.2001 04:00:00'"},
        {"{d 'abc'}", "'00.00.0000'"},
        {"{d ''}", "'00.00.0000'"},
        {"{d '20011-02-03'}", "'00.00.2001'"},
        {"{d '-5-+1- 2'}", "'02.01.-0005'"},
    });
}

TEST_F(Escape, OuterJoinAndLikeEscape) {
    // Only the braces and the oj keyword go; the join text keeps its case and spacing. The escape
    // keyword comes out in lower case. Unlike date literals, both clauses need their closing
    // brace, or the text stays as it was.
    expect_all({
        {"select * from {oj t1 left outer join t2 on t1.a = t2.a}",
         "select * from t1 left outer join t2 on t1.a = t2.a"},
        {"select * from {OJ a left join b on a.x=b.x} where 1=1",
         "select * from a left join b on a.x=b.x where 1=1"},
        {"{oj a left join b", "{oj a left join b"},
        {"a like 'x\\_%' {escape '\\'}", "a like 'x\\_%' escape '\\'"},
        {"{ESCAPE '!'}", "escape '!'"},
        {"{escape '!'", "{escape '!'"},
    });
}

// Clauses as clients lay them out: over several lines, indented with tabs.
TEST_F(Escape, ClausesSpreadOverLines) {
    // Line breaks and tabs separate words just as blanks do, and they vanish inside a function
    // call. The two blanks after select are the one in the source and the one that starts each
    // translated call.
    expect_all({
        {"where d = {d\n  '2001-02-03'\n}", "where d = '03.02.2001'"},
        {"{ts\r\n'2001-02-03 04:05:06'}", "'03.02.2001 04:05:06'"},
        {"select {fn\n\tucase(\n\t\tname\n\t)\n} from t", "select  uppercase(name) from t"},
        {"{fn concat(a,\r\n b)}", " concat(a,b)"},
        {"select * from {oj\n\tt1 left join t2 on t1.a = t2.a}",
         "select * from t1 left join t2 on t1.a = t2.a"},
        {"a like 'x!_' {escape\n'!'}", "a like 'x!_' escape '!'"},
    });
}

TEST_F(Escape, UnknownClausesKeepRawForm) {
    // The raw form is not byte for byte: a blank follows the opening brace, so "{}" becomes "{ }".
    // A quoted word is not taken as a keyword, even if it spells one.
    expect_all({
        {"{call p(?)}", "{ call p(?)}"},
        {"{?=call f(?)}", "{ ?=call f(?)}"},
        {"{}", "{ }"},
        {"x {", "x { "},
        {"{dx '2001-02-03'}", "{ dx '2001-02-03'}"},
        {"{'d' x}", "{ 'd' x}"},
        {"{\"d\"}", "{ \"d\"}"},
        {"no clauses at all", "no clauses at all"},
        {"", ""},
    });
}

TEST_F(Escape, ScalarFunctions) {
    // Blanks around arguments disappear, and text between the call's closing parenthesis and the
    // brace is dropped, as with "+ 1". An expression without blanks, such as x-1, counts as one
    // argument. Some rewrites use their argument twice, as cot does.
    expect_all({
        {"SELECT {fn ucase(name)} FROM t", "SELECT  uppercase(name) FROM t"},
        {"{FN LCASE(X)}", " lowercase(X)"},
        {"{fn concat(a, b)}", " concat(a,b)"},
        {"{fn cot(x)}", " (cos(x)/sin(x))"},
        {"{fn tan(x)}", " (sin(x)/cos(x))"},
        {"{fn log10(x)}", " (log(x)/log(10))"},
        {"{fn pi()}", " 3.14159265358979"},
        {"{fn now()}", " date('now')"},
        {"{fn curdate()}", " date('today')"},
        {"{fn user()}", " user"},
        {"{fn database()}", " dbmsinfo('database')"},
        {"{fn char_length(s)}", " length(s)"},
        {"{fn mod(a,b)}", " mod(a,b)"},
        {"{fn ifnull(a, 0)}", " ifnull(a,0)"},
        {"{fn dayofmonth(d)}", " date_part('day',(d))"},
        {"{fn week(d)}", " date_part('week',d)"},
        {"{fn abs(x-1)}", " abs(x-1)"},
        {"{fn ucase(x) + 1}", " uppercase(x)"},
        {"{fn (ucase)(x)}", " uppercase(x)"},
        {"{ fn ucase ( 'a b' ) }", " uppercase('a b')"},
    });
}

// The call-level locate(a, b) is the position of a in b, 0 when absent.
TEST_F(Escape, LocateAnswersZeroWhenAbsent) {
    // The arguments swap places, and the remainder relies on the inner locate answering length + 1
    // for an absent string. For a name of length 5, absent gives 6 mod 6 = 0, while a match at 2
    // gives 2 mod 6 = 2.
    expect_all({
        {"{fn locate('b', name)}", " mod(locate(name,'b'),length(name)+1)"},
        {"{fn LOCATE(x,{fn ucase(y)})}", " mod(locate( uppercase(y),x),length( uppercase(y))+1)"},
    });
}

TEST_F(Escape, Conversions) {
    // Two blanks lead the result, one from the function and one from the conversion. Type names
    // match in either case. A 64-bit integer needs up to 19 digits, hence decimal(x,19,0). Types
    // without a counterpart fall back to the raw call, still with both blanks, whereas a missing
    // type leaves just one.
    expect_all({
        {"{fn convert(x, SQL_INTEGER)}", "  int4(x)"},
        {"{fn convert(x, sql_bigint)}", "  decimal(x,19,0)"},
        {"{fn convert(x, sql_bit)}", "  int1(x)"},
        {"{fn convert(x, sql_tinyint)}", "  int1(x)"},
        {"{fn convert(x, sql_binary)}", "  byte(x)"},
        {"{fn convert(x, sql_char)}", "  char(x)"},
        {"{fn convert(x, sql_numeric)}", "  decimal(x)"},
        {"{fn convert(x, sql_decimal)}", "  decimal(x)"},
        {"{fn convert(x, sql_smallint)}", "  int2(x)"},
        {"{fn convert(x, sql_float)}", "  float8(x)"},
        {"{fn convert(x, sql_double)}", "  float8(x)"},
        {"{fn convert(x, sql_real)}", "  float4(x)"},
        {"{fn convert(x, sql_varchar)}", "  varchar(x)"},
        {"{fn convert(x, SQL_VARBINARY)}", "  {fn convert(x,sql_varbinary)}"},
        {"{fn convert(x, sql_longvarchar)}", "  {fn convert(x,sql_longvarchar)}"},
        {"{fn convert(x, sql_longvarbinary)}", "  {fn convert(x,sql_longvarbinary)}"},
        {"{fn convert(x, SQL_Date)}", "  {fn convert(x,sql_date)}"},
        {"{fn convert(x)}", " {fn convert(x)}"},
    });
}

TEST_F(Escape, UntranslatableCallsKeepRawForm) {
    // A complete call is rebuilt from its parsed pieces, so the name is in lower case, x - 1 shows
    // up as three arguments and the question mark is gone. Calls that do not parse to their end
    // come back without the leading blank.
    expect_all({
        {"{fn abs(x - 1)}", " {fn abs(x,-,1)}"},
        {"{fn FOO(a)}", " {fn foo(a)}"},
        {"{fn left(a)}", " {fn left(a)}"},
        {"{fn ucase(?)}", " {fn ucase()}"},
        {"{fn pi}", "{fn pi}"},
        {"{fn ucase(x}", "{fn ucase(x}"},
        {"{fn ucase(x)", "{fn ucase(x) "},
        {"{fn ucase(x", "{fn ucase(x"},
        {"{fn ucase(}", "{fn ucase(}"},
        {"{fn 'x'(a)}", "{fn 'x'(a)}"},
        {"{fn (ucase x)}", "{fn (ucasex)}"},
        {"{fn ('u')}", "{fn ('u')}"},
        {"{fn}", "{fn }"},
    });
}

TEST_F(Escape, NestedClausesInArguments) {
    // Inner clauses are translated first and their result becomes an argument of the outer call,
    // leading blank included. An unknown inner function stays raw without stopping the outer
    // translation.
    expect_all({
        {"{fn concat('x', {fn ucase(b)})}", " concat('x', uppercase(b))"},
        {"{fn year({d '2001-02-03'})}", " date_part('year','03.02.2001')"},
        {"{fn hour({ts '2001-02-03 04:05:06'})}", " date_part('hour','03.02.2001 04:05:06')"},
        {"{fn ucase({fn lcase({fn rtrim(x)})})}", " uppercase( lowercase( rtrim(x)))"},
        {"{fn ucase({fn foo(x)})}", " uppercase( {fn foo(x)})"},
        // A delimiter before a nested clause stays with it; elsewhere it is lost.
        {"{fn ucase(?{fn lcase(x)})}", " uppercase(? lowercase(x))"},
        // Outer joins and LIKE escapes are not recognised inside arguments.
        {"{fn ucase({oj x})}", "{fn ucase({ oj,x})}"},
        {"{fn ucase({escape '!'})}", "{fn ucase({ escape,'!'})}"},
    });
}

// The argument store holds four; a fifth argument, or a double quote (which
// the tokenizer yields as an empty argument again and again), ends the
// collection and the call is written back as it came.
TEST_F(Escape, ArgumentStoreLimit) {
    // Four arguments fit, so that call gets the leading blank of a parsed but unknown function;
    // five do not. The double quote fills the store with four empty arguments, which explains the
    // four commas before "x".
    expect_all({
        {"{fn f(a,b,c,d)}", " {fn f(a,b,c,d)}"},
        {"{fn f(a,b,c,d,e)}", "{fn f(a,b,c,d,e)}"},
        {"{fn f(a,b,c,d,e,f,g)} x", "{fn f(a,b,c,d,e,f,g)} x"},
        {"{fn f(a,b,c,d,{fn ucase(x)})}", "{fn f(a,b,c,d,{fn ucase(x)})}"},
        {"{fn ucase(\"x\")}", "{fn ucase(,,,,\"x\")}"},
    });
}

// Two levels give "{fn abs({fn abs(x)})}", and zero gives a bare x. Each level adds 10 characters.
std::string nested_abs(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "{fn abs(";
    }
    text += "x";
    for (int i = 0; i < levels; ++i) {
        text += ")}";
    }
    return text;
}

// Deep nesting stays bounded: up to 64 levels are translated, deeper ones are
// left raw instead of exhausting the stack.
TEST_F(Escape, NestingDepthIsBounded) {
    std::string expected = "x";
    // Wrapping from the inside out mirrors the nesting; two rounds give " abs( abs(x))".
    for (int i = 0; i < 64; ++i) {
        expected = " abs(" + expected + ")";
    }
    EXPECT_EQ(translate(nested_abs(64)), expected);
    EXPECT_NE(translate(nested_abs(65)).find("{fn"), std::string::npos);
    std::string deep = translate(nested_abs(5000));
    EXPECT_NE(deep.find("{fn"), std::string::npos);
    EXPECT_LE(deep.size(), static_cast<size_t>(ESC_OUT_LIMIT));
}

// Every cut of a translation is a prefix of the full one, terminated, and
// nothing is written beyond the buffer (checked by translate).
TEST_F(Escape, OutputLimitCutsAndTerminates) {
    for (const char *text :
         {"select {d '2001-02-03'} from t",
          "SELECT {fn ucase(name)}, {fn convert(x, sql_integer)} FROM t",
          "{fn concat('x', {fn ucase(b)})} {oj a left join b on a.x = b.x}", "{fn ucase(x)"}) {
        std::string full = translate(text);
        // The range runs from an empty result to two characters of slack, so the exact fit is
        // covered too. The first text translates to 26 characters, giving limits 0 to 28.
        for (int32_t limit = 0; limit <= static_cast<int32_t>(full.size()) + 2; ++limit) {
            EXPECT_EQ(translate(text, limit), full.substr(0, static_cast<size_t>(limit)))
                << "limit " << limit << ": " << text;
        }
    }
}

TEST_F(Escape, LongTextIsCutAtTheAgentLimit) {
    std::string text;
    while (text.size() < 60000) {
        // Each repeat takes 17 characters in and 13 out, so 3530 repeats would give 45890
        // characters; the test needs ESC_OUT_LIMIT to be below that.
        text += "{d '2001-02-03'} ";
    }
    std::string out = translate(text);
    EXPECT_EQ(out.size(), static_cast<size_t>(ESC_OUT_LIMIT));
    EXPECT_EQ(out.substr(0, 26), "'03.02.2001' '03.02.2001' ");
}

// Nested rewrites that repeat their argument grow exponentially; the scratch
// area and the output limit cut them.
TEST_F(Escape, ExpandingNestedRewritesAreCut) {
    std::string text;
    // Each cot doubles its argument, so 30 levels would write x 2^30 times from an input of just
    // 301 characters.
    for (int i = 0; i < 30; ++i) {
        text += "{fn cot(";
    }
    text += "x";
    for (int i = 0; i < 30; ++i) {
        text += ")}";
    }
    std::string out = translate(text);
    EXPECT_EQ(out.size(), static_cast<size_t>(ESC_OUT_LIMIT));
    EXPECT_EQ(out.substr(0, 12), " (cos( (cos(");
}

// ---- Name tables ----

TEST(EscapeNames, LookOnOwnTable) {
    esc_hash table;
    // The last argument chooses between searching and inserting. Inserting a key that is present
    // keeps the first value, so 9 still yields 7, and -1 means not found. Case is significant.
    EXPECT_EQ(look(table, "abs", 0, 0), -1);
    EXPECT_EQ(look(table, "abs", 7, 1), 7);
    EXPECT_EQ(look(table, "abs", 9, 1), 7);
    EXPECT_EQ(look(table, "abs", 0, 0), 7);
    EXPECT_EQ(look(table, "ABS", 0, 0), -1);
}

// Keys land in the bucket of the shift-and-xor hash over signed bytes; keys
// sharing a bucket are all found.
TEST(EscapeNames, BucketsAndChains) {
    struct Placed {
        const char *key;
        size_t bucket;
    };
    // "ab": (97<<1)^98 = 160; "\xff": -1; "\x80": -128; "a\x80": 194^-128 = -190;
    // "\x7f\x7f\x7f": 381.
    const Placed placed[] = {{"ab", 60},    {"\xff", 1}, {"\x80", 28},
                             {"a\x80", 90}, {"a", 97},   {"\x7f\x7f\x7f", 81}};
    esc_hash table;
    int value = 0;
    for (const Placed &p : placed) {
        ASSERT_EQ(look(table, p.key, value, 1), value);
        ++value;
        bool found = false;
        // The chain is walked directly because look would find the key in whatever bucket its own
        // hash chose.
        for (const esc_hash_entry *e = table.bucket[p.bucket].get(); e; e = e->next.get()) {
            found |= std::strcmp(e->key, p.key) == 0;
        }
        EXPECT_TRUE(found) << "bucket " << p.bucket;
    }
    // "bd" hashes like "ab": both are found in the shared chain.
    ASSERT_EQ(look(table, "bd", 99, 1), 99);
    EXPECT_EQ(look(table, "ab", 0, 0), 0);
    EXPECT_EQ(look(table, "bd", 0, 0), 99);
}

TEST(EscapeNames, InitHashEntersEveryRow) {
    ASSERT_EQ(init_hash(), 1);
    ASSERT_EQ(init_hash(), 1);  // rebuilding starts from empty tables
    int functions = 0;
    // A null name ends the table. The stored value is the row index, so a name listed twice would
    // fail at one of its rows.
    for (int i = 0; esc2func[i].name; ++i, ++functions) {
        EXPECT_EQ(look(hash_tbl, esc2func[i].name, 0, 0), i);
    }
    int types = 0;
    for (int i = 0; name2datatype[i].name; ++i, ++types) {
        EXPECT_EQ(look(hash_datatype, name2datatype[i].name, 0, 0), i);
    }
    // The fixed counts catch a null name in mid-table, which would end the loops early without an
    // error. They must change whenever a row is added or removed.
    EXPECT_EQ(functions, 37);
    EXPECT_EQ(types, 16);
    EXPECT_EQ(look(hash_tbl, "UCASE", 0, 0), -1);
    EXPECT_EQ(look(hash_tbl, "sql_integer", 0, 0), -1);
}

}  // namespace
