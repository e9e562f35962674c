// Ingres's scalar functions and LIKE: expressions and the answers Ingres
// gives, shared by the tests of every backend.
#ifndef TESTS_ESQL_DIALECT_FUNCTION_CASES_H
#define TESTS_ESQL_DIALECT_FUNCTION_CASES_H

// Rows are compared as texts, so NULL needs a spelling of its own that differs from the empty
// string: left('ab', 0) gives "", while concat('ab', NULL) gives this marker.
inline constexpr const char *kNull = "<null>";

// One expression and the text of its single result. Because texts are compared, the type of a
// number shows in its form: exp(0) must print as "1.0", a float, and abs(-3) as "3", an integer.
// An entry with the right value in the wrong type therefore fails.
struct FunctionCase {
    // Goes straight after "select ", so it must make a complete statement without a from clause,
    // unless the table's own comment names one.
    const char *expr;
    // Compared exactly, trailing blanks included: char('ab', 4) has to give "ab" and two blanks.
    // Use kNull for a NULL result.
    const char *expected;
};

// Positions and lengths count characters, not bytes: 'b' is third in 'aéb' although é takes two
// bytes. mod takes the sign of the dividend, so mod(-7, 3) is -1, and int4 cuts toward zero, so
// -3.9 gives -3. byte() pads with zero bytes, hence 616200. Backslashes are doubled for C++; SQL
// sees a single one before the escaped character. An escaped bracket pair matches one character of
// its set: 'emp\[ \]%' needs a blank after emp, which 'emp' lacks and 'emp_names ' has in the
// wrong place.
inline constexpr FunctionCase kFunctionCases[] = {
    // locate: 1-based position of the second string in the first, or
    // length + 1 when it is absent.
    {"locate('abcdef', 'cd')", "3"},
    {"locate('abc', 'x')", "4"},
    {"locate('', 'x')", "1"},
    {"locate('aéb', 'b')", "3"},
    // log is the natural logarithm.
    {"round(log(100), 4)", "4.6052"},
    {"(log(100)/log(10))", "2.0"},
    {"exp(0)", "1.0"},
    {"sqrt(16)", "4.0"},
    {"cos(0)", "1.0"},
    {"sin(0)", "0.0"},
    {"abs(-3)", "3"},
    {"mod(7, 3)", "1"},
    {"mod(-7, 3)", "-1"},
    {"mod(7.5, 2)", "1.5"},
    {"length('abc')", "3"},
    {"concat('ab', 'cd')", "abcd"},
    {"concat('ab', NULL)", kNull},
    {"lowercase('AbC')", "abc"},
    {"uppercase('aBc')", "ABC"},
    {"rtrim('ab  ')", "ab"},
    {"left('abcdef', 2)", "ab"},
    {"right('abcdef', 2)", "ef"},
    {"right('ab', 5)", "ab"},
    {"left('ab', 0)", ""},
    {"left('äöü', 2)", "äö"},
    {"ifnull(NULL, 'x')", "x"},
    {"dbmsinfo('database')", "testdb"},
    {"dbmsinfo('username')", "alice"},
    {"dbmsinfo('dba')", "bob"},
    {"user", "alice"},
    // Conversions.
    {"int1('12')", "12"},
    {"int2(3.9)", "3"},
    {"int4(-3.9)", "-3"},
    {"int4(' 42 ')", "42"},
    {"float4(0.5)", "0.5"},
    {"float8('2.5')", "2.5"},
    {"decimal(3.14159, 5, 2)", "3.14"},
    {"decimal(12345678901234567, 19, 0)", "12345678901234567"},
    {"char('ab', 4)", "ab  "},
    {"char(12)", "12"},
    {"varchar('ab  ')", "ab"},
    {"varchar('abcdef', 3)", "abc"},
    {"hex(byte('ab', 3))", "616200"},
    // Dates.
    {"date('03.02.2001')", "2001-02-03"},
    {"date(' 3. 2.2001 10:20:30')", "2001-02-03 10:20:30"},
    {"date_part('year', '03.02.2001')", "2001"},
    {"date_part('month', '03.02.2001')", "2"},
    {"date_part('day', ('03.02.2001'))", "3"},
    {"date_part('quarter', '15.08.2001')", "3"},
    {"date_part('week', '03.02.2001')", "5"},
    {"date_part('hour', '03.02.2001 10:20:30')", "10"},
    {"date_part('minute', '03.02.2001 10:20:30')", "20"},
    {"date_part('second', '03.02.2001 10:20:30')", "30"},
    {"date_part('hour', '03.02.2001')", "0"},
    // LIKE is case-sensitive and knows the escaped set.
    {"'ABC' LIKE 'abc'", "0"},
    {"'abc' LIKE 'a%'", "1"},
    {"'abc' LIKE 'a_c'", "1"},
    {"'abc' LIKE '%c%'", "1"},
    {"'abc' LIKE '%d%'", "0"},
    {"'aXbXc' LIKE '%X_X%'", "1"},
    {"'aXbbXc' LIKE '%X_X%'", "0"},
    {"'aXbXc' LIKE 'a%X%c'", "1"},
    {"'a_c' LIKE 'a\\_c' ESCAPE '\\'", "1"},
    {"'abc' LIKE 'a\\_c' ESCAPE '\\'", "0"},
    {"'50%' LIKE '50\\%' ESCAPE '\\'", "1"},
    {"'a\\b' LIKE 'a\\\\b' ESCAPE '\\'", "1"},
    {"'emp   ' LIKE 'emp\\[ \\]%' ESCAPE '\\'", "1"},
    {"'emp' LIKE 'emp\\[ \\]%' ESCAPE '\\'", "0"},
    {"'emp_names ' LIKE 'emp\\[ \\]%' ESCAPE '\\'", "0"},
    {"'xb' LIKE 'x\\[a-c\\]' ESCAPE '\\'", "1"},
    {"'xd' LIKE 'x\\[a-c\\]' ESCAPE '\\'", "0"},
    {"'x' LIKE NULL", kNull},
};

// Intervals move dates by the calendar; dates subtract to intervals. Each
// is selected from a table ev whose row 1 has d = '03.02.2001'.
inline constexpr FunctionCase kDateArithmeticCases[] = {
    {"date('15.03.2021') + '1 day'", "2021-03-16"},
    {"'1 day' + date('15.03.2021')", "2021-03-16"},
    {"date('15.03.2021') + '2 months'", "2021-05-15"},
    {"date('31.01.2021') + '1 month'", "2021-02-28"},
    {"date('29.02.2020') + '1 year'", "2021-02-28"},
    {"date('15.03.2021') + '3 hours'", "2021-03-15 03:00:00"},
    {"date('15.03.2021 23:30:00') + '45 minutes'", "2021-03-16 00:15:00"},
    {"date('15.03.2021') - '1 week'", "2021-03-08"},
    {"date('01.03.2021') - '1 day' + '1 year 2 months'", "2022-04-28"},
    {"date('15.03.2021') - date('01.03.2021')", "14 days"},
    {"date('01.03.2021') - date('02.03.2021')", "-1 day"},
    {"date('02.03.2021 12:00:00') - date('01.03.2021')", "1 day 12:00:00"},
    // A negative span: both parts negative, and no sign on zero days.
    {"date('01.03.2021') - date('02.03.2021 12:00:00')", "-1 day -12:00:00"},
    {"date('01.03.2021 10:00:00') - date('01.03.2021 11:30:00')", "0 days -01:30:00"},
    {"date('01.03.2021') + (date('15.03.2021') - date('01.03.2021'))", "2021-03-15"},
    {"date_trunc('month', date('17.08.2021 10:20:30'))", "2021-08-01"},
    {"date_trunc('week', date('19.08.2021'))", "2021-08-16"},
    {"date_trunc('hour', date('17.08.2021 10:20:30'))", "2021-08-17 10:00:00"},
    {"d + '1 day'", "2001-02-04"},
};

#endif  // TESTS_ESQL_DIALECT_FUNCTION_CASES_H
