// The driver through the real unixODBC driver manager (libodbc) against the
// real broker and agent.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/odbc/odbc_site.h"

namespace {

using odbctest::OdbcSite;

// The first diagnostic record of a handle: "SQLSTATE|native|text".
struct Diag {
    // Stays empty when no record could be read, so a comparison with a five-character SQLSTATE
    // then fails.
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

// Reads record 1 only. Reading does not clear the records, so calling this twice for the same
// failure, as exec does, gives the same answer.
Diag diag(SQLSMALLINT type, SQLHANDLE h) {
    // Five characters of SQLSTATE and the terminating zero.
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    Diag d;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) {
        d.state = reinterpret_cast<char *>(state);
        d.native = native;
        d.text = reinterpret_cast<char *>(text);
    }
    return d;
}

// One environment and connection; statements made from it are freed with it.
class Conn {
  public:
    // Leaves the connection handle allocated but not connected, so that a test can still set
    // attributes that must come before the login, such as the login timeout, or use
    // SQLBrowseConnect.
    Conn() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        // The version must be declared before a connection handle can be allocated from the
        // environment. It also selects the ODBC 3 type codes and SQLSTATEs that the tests compare
        // with.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    ~Conn() {
        // The order is fixed: a connected handle cannot be freed, and an environment cannot be
        // freed while it has connections. Disconnecting also drops the statements still allocated.
        // If the connection was not made, this call just returns an error, which is ignored.
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    SQLRETURN driver_connect(const std::string &s, std::string *out = nullptr) {
        // Zeroed, so that *out is a valid string even if the call fails without writing anything.
        SQLCHAR buf[1024] = {};
        SQLSMALLINT len = 0;
        // With no window and SQL_DRIVER_NOPROMPT, missing or wrong values end in an error code
        // instead of a dialog. The buffer receives the completed connection string.
        SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)s.c_str(), SQL_NTS, buf,
                                        sizeof buf, &len, SQL_DRIVER_NOPROMPT);
        if (out) {
            *out = reinterpret_cast<char *>(buf);
        }
        return rc;
    }
    // With empty uid and pwd the values come from the data source: "zoqtest" has both, while
    // "zoqnopw" needs the password passed here.
    SQLRETURN connect_dsn(const std::string &dsn, const std::string &uid = "",
                          const std::string &pwd = "") {
        return SQLConnect(dbc_, (SQLCHAR *)dsn.c_str(), SQL_NTS, (SQLCHAR *)uid.c_str(), SQL_NTS,
                          (SQLCHAR *)pwd.c_str(), SQL_NTS);
    }
    // The caller frees the handle, or leaves it to the disconnect in the destructor. A failed
    // allocation is recorded as a test failure and the null handle is still returned.
    SQLHSTMT stmt() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS) << err();
        return s;
    }
    // Executes a statement text; "" on success, else the diagnostic.
    std::string exec(const std::string &sql) {
        SQLHSTMT s = stmt();
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
        // The diagnostics belong to the statement handle, so they must be read before it is freed
        // below.
        std::string r = SQL_SUCCEEDED(rc)
                            ? ""
                            : diag(SQL_HANDLE_STMT, s).state + " " + diag(SQL_HANDLE_STMT, s).text;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return r;
    }
    // Reads the connection's records. An error of a statement is found on the statement handle
    // instead, through diag.
    std::string err() const {
        Diag d = diag(SQL_HANDLE_DBC, dbc_);
        return d.state + " " + d.text;
    }
    SQLHDBC dbc() const { return dbc_; }

  private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// All rows of a statement text, each value as text ("NULL" for null), joined
// by '|'.
std::vector<std::string> rows(SQLHSTMT s) {
    // Reads whatever result is open on the statement, which lets query and catalog share it. The
    // handle stays with the caller.
    std::vector<std::string> out;
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(s, &ncols);
    // Ends on SQL_NO_DATA and on a fetch error alike, so a failure in the middle shows up as
    // missing rows in the caller's comparison.
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        std::string line;
        for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
            char buf[4096];
            SQLLEN ind = 0;
            // A value longer than 4095 bytes comes back cut off with SQL_SUCCESS_WITH_INFO, which
            // still counts as success here.
            SQLRETURN rc = SQLGetData(s, c, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (c > 1) {
                line += '|';
            }
            // The order of the tests matters: the indicator means something only after a
            // successful call, and the buffer holds text only when the value is not null. The row
            // (2, NULL) becomes "2|NULL".
            line += !SQL_SUCCEEDED(rc) ? "ERR" : ind == SQL_NULL_DATA ? "NULL" : buf;
        }
        out.push_back(line);
    }
    return out;
}

// Runs the text on a statement of its own. A failure is recorded but does not stop the test, and
// the rows returned then normally fail the caller's comparison as well.
std::vector<std::string> query(Conn &c, const std::string &sql) {
    SQLHSTMT s = c.stmt();
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diag(SQL_HANDLE_STMT, s).text;
    // The rows are copied into strings before the statement and its result go away.
    auto r = rows(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return r;
}

// One site serves the whole suite, so tables made by one test are still there in the next, and
// each test that creates a table uses a name of its own. Connections, in contrast, belong to a
// single test.
class OdbcSystem : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Other tests rely on these rows: the ids are 1 and 2, so "id <= n" gives n rows for those
        // values, and Alan's score is null. The table nums starts empty and is filled by the row
        // array test.
        site_ =
            new OdbcSite({"create table people (id integer not null, name varchar(40), "
                          "score float, born date)",
                          "insert into people values (1, 'Ada', 36.5, '10.12.1815')",
                          "insert into people values (2, 'Alan', NULL, '23.06.1912')",
                          "create table nums (n integer not null)"});
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    // A fatal failure here skips the test body, so a site that did not start is reported with its
    // reason instead of as a string of connection errors.
    void SetUp() override { ASSERT_TRUE(site_->ok()) << site_->error(); }
    // Puts a new connection in conn_, which closes an earlier one. The reference is good until the
    // next call or the end of the test. It uses EXPECT because an ASSERT macro cannot be used in a
    // function that returns a value.
    Conn &connected() {
        conn_ = std::make_unique<Conn>();
        EXPECT_TRUE(SQL_SUCCEEDED(conn_->connect_dsn("zoqtest"))) << conn_->err();
        return *conn_;
    }
    static OdbcSite *site_;
    // Destroyed with the fixture object after each test, which disconnects it.
    std::unique_ptr<Conn> conn_;
};

OdbcSite *OdbcSystem::site_ = nullptr;

// Each connection has its own block, so it is closed before the next attempt starts.
TEST_F(OdbcSystem, ConnectsByDsnAndByStringAndRefusesAWrongPassword) {
    {
        Conn c;
        // User and password both come from odbc.ini.
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect_dsn("zoqtest"))) << c.err();
        EXPECT_EQ(query(c, "select name from people where id = 1"),
                  std::vector<std::string>{"Ada"});
    }
    {
        Conn c;
        // The data source has no password, so this works only if the arguments reach the driver.
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect_dsn("zoqnopw", "alice", "secret"))) << c.err();
    }
    {
        Conn c;
        std::string out;
        ASSERT_TRUE(SQL_SUCCEEDED(c.driver_connect(site_->connection_string(), &out))) << c.err();
        // The completed string must repeat the port, but must leave out the password that was
        // given in the input.
        EXPECT_NE(out.find("Port="), std::string::npos) << out;
        EXPECT_EQ(out.find("secret"), std::string::npos) << "password echoed: " << out;
    }
    {
        // A DSN completed from the string: the string's password wins.
        Conn c;
        EXPECT_EQ(c.driver_connect("DSN=zoqtest;PWD=wrong"), SQL_ERROR);
        // 28000 is the SQLSTATE for a refused login, which shows that the server was reached and
        // turned the password down.
        EXPECT_EQ(diag(SQL_HANDLE_DBC, c.dbc()).state, "28000") << c.err();
    }
    {
        Conn c;
        // Nothing is expected to listen on port 1, so the failure is in making the connection,
        // 08001, and not in the login.
        EXPECT_EQ(c.driver_connect("Driver=zoq;Host=127.0.0.1;Port=1;Database=x"), SQL_ERROR);
        EXPECT_EQ(diag(SQL_HANDLE_DBC, c.dbc()).state, "08001") << c.err();
    }
}

// Each case inserts one row through a bound parameter and reads it back as text with a separate
// query. The C type, the SQL type and the column type can all differ within a case.
TEST_F(OdbcSystem, ParametersOfEveryCTypeRoundTripThroughATable) {
    Conn &c = connected();
    ASSERT_EQ(c.exec("create table typed (k integer not null, i integer, f float, "
                     "s varchar(60), d date)"),
              "");
    std::int32_t i32 = -42;
    std::uint32_t u32 = 4000000;
    std::int16_t i16 = -300;
    // Larger than the signed 16-bit maximum of 32767: read as signed it would come back as 65000 -
    // 65536 = -536.
    std::uint16_t u16 = 65000;
    std::int8_t i8 = -8;
    // For the same reason 200 is above 127; taken as signed it would be -56.
    std::uint8_t u8 = 200, bit = 1;
    // This value does not fit a signed 32-bit integer, and the unsigned one below does not fit 32
    // bits at all, so a cut to half the width would change both.
    std::int64_t i64 = 3000000000LL;
    std::uint64_t u64 = 9000000000ULL;
    double dbl = 1843.5;
    float flt = -0.25f;
    SQL_NUMERIC_STRUCT num{};
    num.precision = 6;
    num.scale = 2;
    // In this structure 1 means positive and 0 negative.
    num.sign = 1;
    // The bytes are stored lowest first: 64 + 226 * 256 + 1 * 65536 = 123456, and scale 2 puts the
    // point before the last two digits.
    num.val[0] = 0x40;  // 123456 -> 1234.56
    num.val[1] = 0xE2;
    num.val[2] = 0x01;
    // The members are year, month and day, in that order.
    SQL_DATE_STRUCT date{1815, 12, 10};
    SQL_TIMESTAMP_STRUCT ts{1912, 6, 23, 8, 30, 5, 0};
    // Two characters that take two bytes each in UTF-8 and one that takes three, so a conversion
    // that treats units as bytes cannot pass.
    const char16_t wide[] = u"gr\u00FC\u00DFe \u20AC";
    struct Case {
        const char *name;
        // The column of "typed" that receives the value; the other value columns of the row stay
        // null.
        const char *column;
        SQLSMALLINT c_type, sql_type;
        // Points at the locals above, which must stay alive until the loop has executed the
        // insert.
        const void *buf;
        // Zero means that no length pointer is bound. Other values go into the indicator: SQL_NTS
        // for terminated text, SQL_NULL_DATA for null.
        SQLLEN len;
        std::string expect;  // the column read back as text
    };
    // The wchar text is split after \x9F because a hex escape takes in every hex digit that
    // follows, and the letter e is one. The null case points at a real integer on purpose: the
    // indicator must win over the buffer. A plain date comes back with midnight as its time.
    const Case cases[] = {
        {"char", "s", SQL_C_CHAR, SQL_VARCHAR, "hello", SQL_NTS, "hello"},
        {"wchar", "s", SQL_C_WCHAR, SQL_WVARCHAR, wide, SQL_NTS,
         "gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"slong", "i", SQL_C_SLONG, SQL_INTEGER, &i32, 0, "-42"},
        {"ulong", "i", SQL_C_ULONG, SQL_INTEGER, &u32, 0, "4000000"},
        {"sshort", "i", SQL_C_SSHORT, SQL_SMALLINT, &i16, 0, "-300"},
        {"ushort", "i", SQL_C_USHORT, SQL_INTEGER, &u16, 0, "65000"},
        {"stinyint", "i", SQL_C_STINYINT, SQL_TINYINT, &i8, 0, "-8"},
        {"utinyint", "i", SQL_C_UTINYINT, SQL_INTEGER, &u8, 0, "200"},
        {"bit", "i", SQL_C_BIT, SQL_BIT, &bit, 0, "1"},
        {"sbigint", "f", SQL_C_SBIGINT, SQL_BIGINT, &i64, 0, "3000000000"},
        {"ubigint", "f", SQL_C_UBIGINT, SQL_BIGINT, &u64, 0, "9000000000"},
        {"double", "f", SQL_C_DOUBLE, SQL_DOUBLE, &dbl, 0, "1843.5"},
        {"float", "f", SQL_C_FLOAT, SQL_REAL, &flt, 0, "-0.25"},
        {"numeric", "f", SQL_C_NUMERIC, SQL_DECIMAL, &num, 0, "1234.56"},
        {"date", "d", SQL_C_TYPE_DATE, SQL_TYPE_DATE, &date, 0, "1815-12-10 00:00:00"},
        {"timestamp", "d", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &ts, 0, "1912-06-23 08:30:05"},
        {"null", "i", SQL_C_SLONG, SQL_INTEGER, &i32, SQL_NULL_DATA, "NULL"},
    };
    int k = 0;
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        // Keys run from 1 to 17, one for each case, which leaves key 0 free for the insert that
        // must be refused at the end.
        ++k;
        SQLHSTMT s = c.stmt();
        std::string sql = std::string("insert into typed (k, ") + cs.column + ") values (?, ?)";
        ASSERT_EQ(SQLPrepare(s, (SQLCHAR *)sql.c_str(), SQL_NTS), SQL_SUCCESS);
        // Binding stores only the addresses. The values are read by SQLExecute, so both variables
        // must live until then, and the copy is needed because the interface takes a pointer to
        // non-const.
        SQLLEN len = cs.len, zero = 0;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &zero);
        // Size 60 and two decimal digits are passed for each case; the two digits match the scale
        // of the numeric value.
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, cs.c_type, cs.sql_type, 60, 2,
                         const_cast<void *>(cs.buf), 0, cs.len == 0 ? nullptr : &len);
        SQLRETURN rc = SQLExecute(s);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, s).text;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // Selects by key, so each case sees only its own row although the table keeps growing.
        auto got = query(
            c, std::string("select ") + cs.column + " from typed where k = " + std::to_string(k));
        EXPECT_EQ(got, std::vector<std::string>{cs.expect});
    }
    // What the protocol cannot carry is refused before anything is sent.
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR *)"insert into typed (k, f) values (0, ?)", SQL_NTS),
              SQL_SUCCESS);
    // 2^53 + 1 = 9007199254740993 is the first positive integer that a double cannot hold exactly;
    // it would be rounded to 2^53. The driver has to refuse it rather than store a changed number.
    std::int64_t huge = (1LL << 53) + 1;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &huge, 0, nullptr);
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // The error code alone would not prove that the row was kept out, so the table is checked as
    // well.
    EXPECT_EQ(query(c, "select count(*) from typed where k = 0"), std::vector<std::string>{"0"});
}

// Asks for the column descriptions after SQLPrepare alone; the statement is not executed in this
// test.
TEST_F(OdbcSystem, DescribesColumnsWithOdbc3Types) {
    Conn &c = connected();
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR *)"select id, name, score, born from people", SQL_NTS),
              SQL_SUCCESS);
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    ASSERT_EQ(n, 4);
    struct Expect {
        const char *name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT nullable;
        SQLLEN display;
    };
    // The values follow from the create table in SetUpTestSuite: "not null" gives SQL_NO_NULLS and
    // varchar(40) gives size 40. The display size of an integer is its 10 digits and a sign, 11.
    // The date column is described as a timestamp of 19 characters, "yyyy-mm-dd hh:mm:ss".
    const Expect expect[] = {{"id", SQL_INTEGER, 10, SQL_NO_NULLS, 11},
                             {"name", SQL_VARCHAR, 40, SQL_NULLABLE, 40},
                             {"score", SQL_DOUBLE, 15, SQL_NULLABLE, 24},
                             {"born", SQL_TYPE_TIMESTAMP, 19, SQL_NULLABLE, 19}};
    for (SQLUSMALLINT i = 1; i <= 4; ++i) {
        // ODBC numbers columns from 1, the array starts at 0.
        const Expect &e = expect[i - 1];
        SQLCHAR name[64];
        SQLSMALLINT len, type, digits, nullable;
        SQLULEN size;
        ASSERT_EQ(SQLDescribeCol(s, i, name, sizeof name, &len, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(name), e.name);
        EXPECT_EQ(type, e.type) << e.name;
        EXPECT_EQ(size, e.size) << e.name;
        EXPECT_EQ(nullable, e.nullable) << e.name;
        SQLLEN display = 0;
        // A numeric attribute is returned through the last pointer; the character buffer is not
        // used for it.
        SQLColAttribute(s, i, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
        EXPECT_EQ(display, e.display) << e.name;
    }
    SQLLEN ncols = 0;
    // The count belongs to the whole result, so the column number is ignored and 0 will do.
    SQLColAttribute(s, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &ncols);
    EXPECT_EQ(ncols, 4);
    // A column number out of range is 07009.
    SQLCHAR name[8];
    // One past the four columns. The output pointers may be null when the caller does not want the
    // values.
    EXPECT_EQ(SQLDescribeCol(s, 5, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "07009");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Reads one table with both layouts for row arrays, and with a number of rows that does not fill
// the last rowset.
TEST_F(OdbcSystem, RowArraysFetchColumnAndRowWise) {
    Conn &c = connected();
    // The values 0 to 249 in order let the tests below work out which number belongs in which row.
    // 250 is not a multiple of 64, so the last rowset is a short one.
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(c.exec("insert into nums values (" + std::to_string(i) + ")"), "");
    }
    constexpr SQLULEN kRows = 64;
    // Column-wise: one array per column.
    {
        SQLHSTMT s = c.stmt();
        // The driver writes up to SQL_ATTR_ROW_ARRAY_SIZE elements into each array, so none of
        // them may be shorter than kRows.
        std::int32_t n[kRows];
        SQLLEN ind[kRows];
        SQLUSMALLINT status[kRows];
        SQLULEN fetched = 0;
        // Integer attributes are passed as the pointer value itself, while the two attributes
        // below take real addresses that are written at each fetch.
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
        SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR *)"select n from nums order by n", SQL_NTS),
                  SQL_SUCCESS);
        // Binding after the execution is fine, since bindings are used at fetch time. The zero
        // length is ignored for a fixed-size type.
        SQLBindCol(s, 1, SQL_C_SLONG, n, 0, ind);
        int seen = 0;
        std::vector<SQLULEN> sizes;
        SQLRETURN rc;
        // Only a plain SQL_SUCCESS continues the loop, so a warning also ends it and then fails
        // the SQL_NO_DATA check below.
        while ((rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS) {
            sizes.push_back(fetched);
            for (SQLULEN r = 0; r < fetched; ++r) {
                EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
                // The counter runs on across rowsets, so a row lost or repeated at a boundary
                // makes this and the following comparisons fail.
                EXPECT_EQ(n[r], seen++);
            }
            if (fetched < kRows) {
                // In the short rowset 58 rows are fetched, and entry 58, the first one without a
                // row, must be marked as such.
                EXPECT_EQ(status[fetched], SQL_ROW_NOROW);
            }
        }
        EXPECT_EQ(rc, SQL_NO_DATA);
        EXPECT_EQ(seen, 250);
        // 3 * 64 = 192, which leaves 58 rows for the fourth fetch.
        EXPECT_EQ(sizes, (std::vector<SQLULEN>{64, 64, 64, 58}));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // Row-wise: an array of structures.
    {
        // Keeps each value next to its indicator. The compiler may add padding, so the distance
        // between rows has to come from sizeof.
        struct RowBuf {
            std::int32_t n;
            SQLLEN n_ind;
            char text[12];
            SQLLEN text_ind;
        } rows[10];
        SQLHSTMT s = c.stmt();
        SQLULEN fetched = 0;
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
        // Any value other than the default of 0 switches to row-wise binding and gives the
        // distance in bytes: row r of a column is written at its bound address plus r *
        // sizeof(RowBuf).
        SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(RowBuf)), 0);
        SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        ASSERT_EQ(
            SQLExecDirect(s, (SQLCHAR *)"select n, n from nums where n < 15 order by n", SQL_NTS),
            SQL_SUCCESS);
        // Only the addresses within the first structure are bound; the driver works out the
        // others, for the indicators as well.
        SQLBindCol(s, 1, SQL_C_SLONG, &rows[0].n, 0, &rows[0].n_ind);
        SQLBindCol(s, 2, SQL_C_CHAR, rows[0].text, sizeof rows[0].text, &rows[0].text_ind);
        // The query gives 15 rows, so rowsets of 10 and 5 follow, and then SQL_NO_DATA.
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        EXPECT_EQ(fetched, 10u);
        EXPECT_EQ(rows[9].n, 9);
        EXPECT_STREQ(rows[9].text, "9");
        // The indicator gives the length of the text without its terminating zero.
        EXPECT_EQ(rows[9].text_ind, 1);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        EXPECT_EQ(fetched, 5u);
        // The second rowset starts again at rows[0] with the number 10, so its fifth and last row
        // holds 14.
        EXPECT_EQ(rows[4].n, 14);
        EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// Stores one long text and reads it back twice in pieces, first as bytes and then as UTF-16,
// putting the pieces together before comparing.
TEST_F(OdbcSystem, LongTextComesInPiecesNarrowAndWide) {
    Conn &c = connected();
    ASSERT_EQ(c.exec("create table longtext (t varchar(2000))"), "");
    std::string text;
    // Stops at the first size of 1500 bytes or more, which stays well below the column's 2000. The
    // two-byte character in each piece makes the number of bytes differ from the number of
    // characters.
    for (int i = 0; text.size() < 1500; ++i) {
        text += "piece " + std::to_string(i) + " \xC3\xBC; ";
    }
    {
        SQLHSTMT s = c.stmt();
        SQLPrepare(s, (SQLCHAR *)"insert into longtext values (?)", SQL_NTS);
        // An explicit byte length instead of SQL_NTS. As with other bindings, the length and the
        // text are read at execution.
        SQLLEN len = static_cast<SQLLEN>(text.size());
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 2000, 0, text.data(), 0,
                         &len);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << diag(SQL_HANDLE_STMT, s).text;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // One statement serves both rounds, which works because the cursor is closed at the end of
    // each.
    SQLHSTMT s = c.stmt();
    for (SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_WCHAR}) {
        SCOPED_TRACE(c_type);
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR *)"select t from longtext", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        std::string narrow;
        std::u16string wide;
        int partial = 0;
        for (;;) {
            // Room for 100 bytes of narrow text and a zero. For wide text the odd size leaves a
            // byte over that cannot hold a whole unit.
            char buf[101];
            SQLLEN ind = 0;
            // Repeated calls for the same column continue where the last one stopped:
            // SQL_SUCCESS_WITH_INFO while more is to come, SQL_SUCCESS for the last piece, then
            // SQL_NO_DATA.
            SQLRETURN rc = SQLGetData(s, 1, c_type, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) {
                break;
            }
            ASSERT_TRUE(SQL_SUCCEEDED(rc));
            if (rc == SQL_SUCCESS_WITH_INFO) {
                // 01004 is the warning for cut-off text, expected for each piece but the last.
                EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "01004");
                ++partial;
            }
            if (c_type == SQL_C_CHAR) {
                // Relies on the zero that ends each piece. A piece may stop in the middle of a
                // two-byte character, which does no harm since the bytes are joined before the
                // comparison.
                narrow += buf;
            } else {
                wide += reinterpret_cast<char16_t *>(buf);
            }
        }
        if (c_type == SQL_C_CHAR) {
            EXPECT_EQ(narrow, text);
            // The size divided by 100 and rounded up is the number of pieces, and the last one is
            // not partial. With 1510 bytes that is 1609 / 100 = 16 pieces, 15 of them partial. The
            // count holds only if each partial piece fills the buffer.
            EXPECT_EQ(partial, static_cast<int>((text.size() + 99) / 100) - 1);
        } else {
            std::string back;
            for (char16_t u : wide) {  // the text has no units above U+07FF
                if (u < 0x80) {
                    back += static_cast<char>(u);
                } else {
                    // Two-byte UTF-8: U+00FC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the
                    // bytes put into the text above.
                    back += static_cast<char>(0xC0 | (u >> 6));
                    back += static_cast<char>(0x80 | (u & 0x3F));
                }
            }
            EXPECT_EQ(back, text);
            // Just a lower bound: it shows that the wide text came in many pieces without fixing
            // how many units go into each.
            EXPECT_GT(partial, 10);
        }
        // Without this the cursor would still be open and the next SQLExecDirect on the statement
        // would be refused.
        SQLCloseCursor(s);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Covers two ways of passing parameters besides a plain buffer: sending the value in pieces after
// the execution has started, and running one statement for a whole array of rows.
TEST_F(OdbcSystem, DataAtExecutionAndParameterArrays) {
    Conn &c = connected();
    ASSERT_EQ(c.exec("create table puts (k integer not null, t varchar(100))"), "");
    {
        SQLHSTMT s = c.stmt();
        SQLPrepare(s, (SQLCHAR *)"insert into puts values (?, ?)", SQL_NTS);
        std::int32_t k = 1;
        // The indicator announces that the value comes later. It is read at each SQLExecute, so it
        // has to stay in place for the second run too.
        SQLLEN dae = SQL_DATA_AT_EXEC, zero = 0;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &zero);
        // With data at execution the pointer is just a token that the driver hands back; 2 stands
        // for the parameter number and is not an address to read from.
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0,
                         reinterpret_cast<SQLPOINTER>(2), 0, &dae);
        // The sequence is fixed: SQLExecute asks for data, SQLParamData names the parameter by its
        // token, SQLPutData sends the pieces, and one more SQLParamData runs the insert.
        ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
        EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(2));
        // One piece ends at its zero, the other has an explicit length of 6; they are joined to
        // "first second".
        SQLPutData(s, (SQLPOINTER) "first ", SQL_NTS);
        SQLPutData(s, (SQLPOINTER) "second", 6);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(s, &token))) << diag(SQL_HANDLE_STMT, s).text;
        // Cancelled in the middle, nothing is inserted.
        k = 2;
        // The bindings are still in force, so the statement can run again with the new key and
        // without being prepared anew.
        ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA);
        ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
        EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
        // The cancel ended the request for data, so this call is now out of sequence, which is
        // HY010.
        EXPECT_EQ(SQLParamData(s, &token), SQL_ERROR);
        EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HY010");
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // Exactly one row: the first insert with both pieces joined, and nothing for key 2.
    EXPECT_EQ(query(c, "select k, t from puts"), std::vector<std::string>{"1|first second"});
    {
        // Three rows of parameters: three executions, one summed row count.
        SQLHSTMT s = c.stmt();
        std::int32_t keys[3] = {10, 11, 12};
        // Elements are 8 bytes apart, the buffer length given when binding. "twelve" must not
        // arrive, because its length entry says null.
        char texts[3][8] = {"ten", "eleven", "twelve"};
        SQLLEN text_len[3] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA};
        SQLUSMALLINT status[3];
        SQLULEN processed = 0;
        // From here on each bound parameter is an array of three elements, and one execution runs
        // through all of them.
        SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        // Parameters may be bound before the statement text is known; SQLExecDirect below uses
        // them.
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, texts, 8, text_len);
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR *)"insert into puts values (?, ?)", SQL_NTS),
                  SQL_SUCCESS)
            << diag(SQL_HANDLE_STMT, s).text;
        EXPECT_EQ(processed, 3u);
        // Looks at the last row, the one with the null, to show that the run got to its end.
        EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
        SQLLEN count = 0;
        SQLRowCount(s, &count);
        EXPECT_EQ(count, 3);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // The condition leaves out the row from the first half of the test.
    EXPECT_EQ(query(c, "select k, t from puts where k >= 10 order by k"),
              (std::vector<std::string>{"10|ten", "11|eleven", "12|NULL"}));
}

// Row 1 is rolled back, row 2 is committed, and row 3 is left open for the change of the
// autocommit mode to commit.
TEST_F(OdbcSystem, TransactionsCommitAndRollBack) {
    Conn &c = connected();
    // Created while autocommit is still on, so the rollback below does not concern the table.
    ASSERT_EQ(c.exec("create table tx (n integer)"), "");
    ASSERT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(c.exec("insert into tx values (1)"), "");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
    ASSERT_EQ(c.exec("insert into tx values (2)"), "");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT), SQL_SUCCESS);
    ASSERT_EQ(c.exec("insert into tx values (3)"), "");
    // Turning autocommit back on commits what is open.
    ASSERT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS)
        << c.err();
    // A second session is needed as the witness: the first one would see its own uncommitted rows
    // too.
    Conn other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.connect_dsn("zoqtest")));
    EXPECT_EQ(query(other, "select n from tx order by n"), (std::vector<std::string>{"2", "3"}));
    // Repeatable read is not available.
    EXPECT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ), 0),
              SQL_ERROR);
    // HYC00, optional feature not implemented. The error is on the connection handle because the
    // attribute belongs to the connection.
    EXPECT_EQ(diag(SQL_HANDLE_DBC, c.dbc()).state, "HYC00");
}

TEST_F(OdbcSystem, DiagnosticsAfterAnErrorAndTheConnectionGoesOn) {
    Conn &c = connected();
    SQLHSTMT s = c.stmt();
    // The table does not exist, so the server has to report the error, and its name is expected in
    // the text below.
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR *)"select x from nowhere", SQL_NTS), SQL_ERROR);
    Diag d = diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(d.state.size(), 5u);
    EXPECT_NE(d.text.find("nowhere"), std::string::npos) << d.text;
    // The records stay until the next call on the handle, for both readers.
    SQLINTEGER count = 0;
    // Record number 0 addresses the header, which holds the number of records.
    SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    EXPECT_EQ(count, 1);
    // The call in between and the first reading must not have used the record up.
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).text, d.text);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Uses the same connection with a new statement: a failed statement must not harm the session.
    EXPECT_EQ(query(c, "select count(*) from people"), std::vector<std::string>{"2"});
    // Starts as 1, the value for a dead connection, so the check cannot pass if the call writes
    // nothing.
    SQLUINTEGER dead = 1;
    SQLGetConnectAttr(c.dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
}

// Two results are open on one connection and are read in turn, so each statement has to keep its
// own position.
TEST_F(OdbcSystem, SeveralStatementsOpenAtOnce) {
    Conn &c = connected();
    SQLHSTMT a = c.stmt(), b = c.stmt();
    ASSERT_EQ(SQLExecDirect(a, (SQLCHAR *)"select id from people order by id", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(b, (SQLCHAR *)"select name from people order by id", SQL_NTS),
              SQL_SUCCESS);
    std::vector<std::string> seen;
    // Each round takes one row from each statement. Both queries sort by id, so the number and the
    // name in a round belong to the same person.
    for (int i = 0; i < 2; ++i) {
        char buf[64];
        SQLLEN ind;
        ASSERT_EQ(SQLFetch(a), SQL_SUCCESS);
        SQLGetData(a, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        seen.push_back(buf);
        ASSERT_EQ(SQLFetch(b), SQL_SUCCESS);
        SQLGetData(b, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        seen.push_back(buf);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "Ada", "2", "Alan"}));
    EXPECT_EQ(SQLFetch(a), SQL_NO_DATA);
    EXPECT_EQ(SQLFetch(b), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    SQLFreeHandle(SQL_HANDLE_STMT, b);
}

// Two threads run queries on one connection, each with its own statement, so the driver has to
// keep their calls and answers apart.
TEST_F(OdbcSystem, ThreadsShareAConnectionOneCallAtATime) {
    Conn &c = connected();
    // Each thread writes only to its own error list, which therefore needs no lock. The lists are
    // read after both joins.
    auto work = [&](int id, std::vector<std::string> *errors) {
        SQLHSTMT s = c.stmt();
        for (int i = 0; i < 40; ++i) {
            // Thread 1 expects one row and thread 2 expects two, so answers that reach the wrong
            // thread show up as a wrong count.
            std::string sql = "select id, name from people where id <= " + std::to_string(id);
            if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
                errors->push_back(diag(SQL_HANDLE_STMT, s).text);
                // There is no cursor to close after a failed execution, so the rest of the round
                // is skipped.
                continue;
            }
            int n = 0;
            while (SQL_SUCCEEDED(SQLFetch(s))) {
                ++n;
            }
            if (n != id) {
                errors->push_back("thread " + std::to_string(id) + ": " + std::to_string(n) +
                                  " rows");
            }
            // The statement is used again in the next round, which needs the cursor closed first.
            SQLCloseCursor(s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    };
    std::vector<std::string> e1, e2;
    std::thread a(work, 1, &e1), b(work, 2, &e2);
    a.join();
    b.join();
    EXPECT_TRUE(e1.empty()) << ::testing::PrintToString(e1);
    EXPECT_TRUE(e2.empty()) << ::testing::PrintToString(e2);
}

// A timeout does more than end the statement: the driver gives up the session, and later calls
// must say so.
TEST_F(OdbcSystem, AQueryTimeoutClosesTheSession) {
    Conn &holder = connected();
    // The holder keeps a write lock on the row, so that the reader waits for it.
    ASSERT_EQ(holder.exec("create table locked (n integer)"), "");
    // Still in autocommit, so the row is committed and visible to the other session before the
    // lock is taken.
    ASSERT_EQ(holder.exec("insert into locked values (1)"), "");
    ASSERT_EQ(SQLSetConnectAttr(holder.dbc(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    // With autocommit off the transaction stays open, and with it the lock, until the rollback at
    // the end.
    ASSERT_EQ(holder.exec("update locked set n = 3 where n = 1"), "");
    Conn reader;
    ASSERT_TRUE(SQL_SUCCEEDED(reader.connect_dsn("zoqtest")));
    SQLHSTMT s = reader.stmt();
    // One second. The holder does not let go in the meantime, so the wait can end only through the
    // timeout.
    SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)"update locked set n = 2 where n = 1", SQL_NTS);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYT00");
    // The same statement on the same connection now fails with 08S01, a broken link, since the
    // session is closed.
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR *)"select 1 from people", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "08S01");
    // Starts as 0, the value for a live connection, so the call has to change it for the check to
    // pass.
    SQLUINTEGER dead = 0;
    SQLGetConnectAttr(reader.dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Ends the open transaction, so that the holder can disconnect normally.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, holder.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
}

// Rows of a catalog call, as text.
template <class F>
std::vector<std::string> catalog(Conn &c, F &&call) {
    SQLHSTMT s = c.stmt();
    // The callable gets a fresh statement, must run one catalog function on it and return that
    // function's result code. The answer is then read like that of any query.
    SQLRETURN rc = call(s);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, s).text;
    auto r = rows(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return r;
}

TEST_F(OdbcSystem, TheLoginTimeoutBoundsASilentServer) {
    // A listening socket that never answers: the kernel completes the TCP
    // handshake and nobody replies to the connection message.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0 from the initialisation, so the kernel picks a free one.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    // Asks which port was picked, in network byte order; the connection string below needs it as a
    // plain number.
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    Conn c;
    // Must be set before connecting, because it applies to the login itself.
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.driver_connect("Driver=zoq;Host=127.0.0.1;Port=" +
                               std::to_string(ntohs(addr.sin_port)) + ";Database=x;UID=u;PWD=p"),
              SQL_ERROR);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(diag(SQL_HANDLE_DBC, c.dbc()).state, "HYT00") << c.err();
    // Much more than the one second asked for, so a slow machine passes, but a driver that ignores
    // the timeout does not.
    EXPECT_LT(waited, std::chrono::seconds(5));
    close(fd);
}

// Connects in three steps. Each call adds what it is given to what is already known and names what
// is still missing, until nothing is.
TEST_F(OdbcSystem, BrowseConnectAsksForWhatIsMissing) {
    Conn c;
    SQLCHAR out[256];
    SQLSMALLINT len = 0;
    // Database and password are left out on purpose; they are what the first answer has to ask
    // for.
    const std::string first =
        "Driver=zoq;Host=127.0.0.1;Port=" + std::to_string(site_->site().port()) + ";UID=alice";
    ASSERT_EQ(SQLBrowseConnect(c.dbc(), (SQLCHAR *)first.c_str(), SQL_NTS, out, sizeof out, &len),
              SQL_NEED_DATA)
        << c.err();
    EXPECT_STREQ(reinterpret_cast<char *>(out), "Database:Database=?;PWD:Password=?;");
    const std::string second = "Database=" + site_->site().options().database;
    ASSERT_EQ(SQLBrowseConnect(c.dbc(), (SQLCHAR *)second.c_str(), SQL_NTS, out, sizeof out, &len),
              SQL_NEED_DATA);
    // The database is no longer asked for, so the driver has kept it from this call along with the
    // values of the first.
    EXPECT_STREQ(reinterpret_cast<char *>(out), "PWD:Password=?;");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBrowseConnect(c.dbc(), (SQLCHAR *)"PWD=secret", SQL_NTS, out, sizeof out, &len)))
        << c.err();
    // The last step leaves a connection that works like one made in a single call.
    EXPECT_EQ(query(c, "select count(*) from people"), std::vector<std::string>{"2"});
}

// Sets up the same lock as the timeout test, but here another thread tries to cancel the waiting
// update.
TEST_F(OdbcSystem, CancelRefusesToStopARunningStatement) {
    Conn &holder = connected();
    ASSERT_EQ(holder.exec("create table cancelled (n integer)"), "");
    ASSERT_EQ(holder.exec("insert into cancelled values (1)"), "");
    ASSERT_EQ(SQLSetConnectAttr(holder.dbc(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(holder.exec("update cancelled set n = 3 where n = 1"), "");
    Conn runner;
    ASSERT_TRUE(SQL_SUCCEEDED(runner.connect_dsn("zoqtest")));
    SQLHSTMT s = runner.stmt();
    // The update waits for the holder's lock while the main thread cancels.
    std::thread t(
        [&] { SQLExecDirect(s, (SQLCHAR *)"update cancelled set n = 2 where n = 1", SQL_NTS); });
    // Gives the update time to reach the server and block. A cancel that came too early would find
    // the statement idle and succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(SQLCancel(s), SQL_ERROR);
    // Releases the lock and lets the update finish. It must come before the join, which would
    // otherwise wait for a thread that cannot end.
    SQLEndTran(SQL_HANDLE_DBC, holder.dbc(), SQL_ROLLBACK);
    t.join();
    // Read after the join, when the other thread no longer uses the handle. The record of the
    // refused cancel must still be the first one, although the update has ended since.
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    // Idle, cancel does nothing and succeeds.
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Goes through the catalog functions: exact rows for the tables and columns made by the fixture,
// and just the number of result columns for the rest.
TEST_F(OdbcSystem, CatalogFunctionsAnswerInOdbc3Shapes) {
    Conn &c = connected();
    auto tables = catalog(c, [](SQLHSTMT s) {
        return SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR *)"peop%", SQL_NTS,
                         (SQLCHAR *)"TABLE,VIEW", SQL_NTS);
    });
    // The fields are catalog, schema, table, type and remarks. There are no catalogs, so the first
    // is null, and the schema is the user who created the table.
    EXPECT_EQ(tables, std::vector<std::string>{"NULL|alice|people|TABLE|NULL"});

    auto types = catalog(c, [](SQLHSTMT s) {
        // This form of the call lists the table types instead of tables.
        return SQLTables(s, (SQLCHAR *)"", 0, (SQLCHAR *)"", 0, (SQLCHAR *)"", 0,
                         (SQLCHAR *)SQL_ALL_TABLE_TYPES, SQL_NTS);
    });
    // The bars on both sides make sure that the whole field is compared and not a part of a longer
    // word.
    EXPECT_NE(std::find_if(types.begin(), types.end(),
                           [](const std::string &t) { return t.find("|SYNONYM|") != t.npos; }),
              types.end())
        << ::testing::PrintToString(types);

    auto cats = catalog(c, [](SQLHSTMT s) {
        // The form that lists the catalogs. An empty answer agrees with SQL_CATALOG_NAME being "N"
        // in the test of SQLGetInfo.
        return SQLTables(s, (SQLCHAR *)SQL_ALL_CATALOGS, SQL_NTS, (SQLCHAR *)"", 0, (SQLCHAR *)"",
                         0, nullptr, 0);
    });
    EXPECT_TRUE(cats.empty()) << ::testing::PrintToString(cats);

    // Columns: ODBC 3 types, NULLABLE as a number, a one-character pattern
    // filtered in the driver.
    auto cols = catalog(c, [](SQLHSTMT s) {
        return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS, nullptr, 0);
    });
    ASSERT_EQ(cols.size(), 4u) << ::testing::PrintToString(cols);
    // Takes field n of a row, counted from 0, by skipping n bars: field 1 of "a|b|c" starts at 2
    // and gives "b". For the last field no bar is found, and substr stops at the end of the row.
    auto field = [](const std::string &row, int n) {
        std::size_t b = 0;
        for (int i = 0; i < n; ++i) {
            b = row.find('|', b) + 1;
        }
        return row.substr(b, row.find('|', b) - b);
    };
    // Fields 3, 4, 6 and 10 are column name, type code, size and NULLABLE. 4 is SQL_INTEGER, and 0
    // means no nulls.
    EXPECT_EQ(field(cols[0], 3) + " " + field(cols[0], 4) + " " + field(cols[0], 10), "id 4 0");
    // 12 is SQL_VARCHAR, with the 40 characters of the table definition.
    EXPECT_EQ(field(cols[1], 3) + " " + field(cols[1], 4) + " " + field(cols[1], 6), "name 12 40");
    // 93 is SQL_TYPE_TIMESTAMP, the ODBC 3 code, and 1 means that nulls are allowed.
    EXPECT_EQ(field(cols[3], 3) + " " + field(cols[3], 4) + " " + field(cols[3], 10), "born 93 1");
    auto one = catalog(c, [](SQLHSTMT s) {
        // The underscore stands for exactly one character, so of id, name, score and born only
        // "id" matches.
        return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS, (SQLCHAR *)"_d",
                          SQL_NTS);
    });
    EXPECT_EQ(one.size(), 1u) << ::testing::PrintToString(one);
    auto single = catalog(c, [](SQLHSTMT s) {
        // A pattern of a single plain character, for which the table has a column of just that
        // name.
        return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR *)"nums", SQL_NTS, (SQLCHAR *)"n",
                          SQL_NTS);
    });
    EXPECT_EQ(single.size(), 1u) << ::testing::PrintToString(single);
    auto none = catalog(c, [](SQLHSTMT s) {
        // Also a single character, but no column is called that: the answer is an empty result and
        // not an error.
        return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS, (SQLCHAR *)"x",
                          SQL_NTS);
    });
    EXPECT_TRUE(none.empty()) << ::testing::PrintToString(none);

    // The result-set column types are the ODBC ones.
    SQLHSTMT s = c.stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS, nullptr, 0)));
    SQLSMALLINT n = 0, type = 0;
    SQLNumResultCols(s, &n);
    EXPECT_EQ(n, 18);
    // Column 11 counted from 1 is the same NULLABLE that the texts above hold as field 10.
    SQLDescribeCol(s, 11, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
    EXPECT_EQ(type, SQL_SMALLINT);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    // Starts with a value that NULLABLE cannot have, so a missing write is noticed.
    SQLSMALLINT nullable = -1;
    SQLLEN ind = 0;
    // The buffer length of 0 is fine because the size follows from the C type.
    ASSERT_EQ(SQLGetData(s, 11, SQL_C_SSHORT, &nullable, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    // The other catalog calls answer with their columns, empty where the
    // server keeps nothing.
    struct Shape {
        // One catalog call and the number of columns its result must have, whether or not there
        // are rows.
        const char *name;
        SQLSMALLINT columns;
        std::function<SQLRETURN(SQLHSTMT)> call;
    };
    const Shape shapes[] = {
        {"primary keys", 6,
         [](SQLHSTMT h) {
             return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS);
         }},
        {"foreign keys", 14,
         [](SQLHSTMT h) {
             // Only the table referred to is given, so this asks for foreign keys in other tables
             // that point at people.
             return SQLForeignKeys(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS, nullptr,
                                   0, nullptr, 0, nullptr, 0);
         }},
        {"statistics", 13,
         [](SQLHSTMT h) {
             return SQLStatistics(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS,
                                  SQL_INDEX_ALL, SQL_QUICK);
         }},
        {"special columns", 8,
         [](SQLHSTMT h) {
             return SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                      (SQLCHAR *)"people", SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE);
         }},
        {"procedures", 8,
         [](SQLHSTMT h) { return SQLProcedures(h, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"procedure columns", 19,
         [](SQLHSTMT h) {
             return SQLProcedureColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
         }},
        {"table privileges", 7,
         [](SQLHSTMT h) {
             return SQLTablePrivileges(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS);
         }},
        {"column privileges", 8,
         [](SQLHSTMT h) {
             return SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"people", SQL_NTS,
                                        nullptr, 0);
         }},
    };
    for (const auto &sh : shapes) {
        SCOPED_TRACE(sh.name);
        SQLHSTMT h = c.stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(sh.call(h))) << diag(SQL_HANDLE_STMT, h).text;
        SQLSMALLINT cols = 0;
        SQLNumResultCols(h, &cols);
        EXPECT_EQ(cols, sh.columns);
        // Reads to the end without looking at the rows; how many there are is not part of this
        // test.
        while (SQL_SUCCEEDED(SQLFetch(h))) {
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

TEST_F(OdbcSystem, TypeInformationIsSortedFilteredAndInOdbc3Codes) {
    Conn &c = connected();
    auto all = catalog(c, [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); });
    ASSERT_FALSE(all.empty());
    std::vector<int> codes;
    for (const auto &r : all) {
        // The second field is the type code. atoi stops at the next bar, so the field need not be
        // cut out first.
        std::size_t b = r.find('|') + 1;
        codes.push_back(std::atoi(r.c_str() + b));
    }
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end())) << ::testing::PrintToString(codes);
    // Date and time types must carry the ODBC 3 code, and the next line makes sure that the ODBC 2
    // code for the same type is not listed too.
    EXPECT_NE(std::find(codes.begin(), codes.end(), SQL_TYPE_TIMESTAMP), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), SQL_TIMESTAMP), codes.end());
    auto ts = catalog(c, [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_TYPE_TIMESTAMP); });
    ASSERT_EQ(ts.size(), 1u);
    // The first field is the server's own name for the type: its DATE also holds a time, so it is
    // the one offered for timestamps.
    EXPECT_EQ(ts[0].substr(0, ts[0].find('|')), "DATE");
    // Asking for a type that the server does not have succeeds with no rows; catalog checks the
    // success.
    EXPECT_TRUE(catalog(c, [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_WVARCHAR); }).empty());
    auto ints = catalog(c, [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_INTEGER); });
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(ints[0].substr(0, ints[0].find('|')), "INTEGER");
}

TEST_F(OdbcSystem, GetInfoCorrectsWhatContradictsTheServer) {
    Conn &c = connected();
    // These three helpers differ in the size of the value: SQLGetInfo takes an untyped buffer, so
    // the caller has to know which kind each item has.
    auto text = [&](SQLUSMALLINT id) {
        char buf[256] = {};
        SQLSMALLINT len = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c.dbc(), id, buf, sizeof buf, &len))) << id;
        return std::string(buf);
    };
    auto u32 = [&](SQLUSMALLINT id) {
        SQLUINTEGER v = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c.dbc(), id, &v, sizeof v, nullptr))) << id;
        return v;
    };
    auto u16 = [&](SQLUSMALLINT id) {
        SQLUSMALLINT v[2] = {0, 0xBEEF};  // the second word shows an overrun
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c.dbc(), id, v, sizeof v[0], nullptr))) << id;
        EXPECT_EQ(v[1], 0xBEEF) << "info " << id << " wrote more than an SQLUSMALLINT";
        return v[0];
    };
    EXPECT_EQ(text(SQL_DRIVER_ODBC_VER), "03.52");
    EXPECT_EQ(text(SQL_DRIVER_NAME), "libzoqodbc.so");
    EXPECT_EQ(text(SQL_DATA_SOURCE_NAME), "zoqtest");
    EXPECT_EQ(text(SQL_USER_NAME), "alice");
    EXPECT_EQ(text(SQL_DATABASE_NAME), site_->site().options().database);
    EXPECT_FALSE(text(SQL_DBMS_NAME).empty());
    std::string ver = text(SQL_DBMS_VER);
    // The form is ##.##.####, that is 10 characters with points at positions 2 and 5.
    EXPECT_TRUE(ver.size() == 10 && ver[2] == '.' && ver[5] == '.') << ver;
    EXPECT_EQ(text(SQL_CATALOG_NAME), "N");
    EXPECT_EQ(u32(SQL_CATALOG_USAGE), 0u);
    EXPECT_EQ(u32(SQL_DEFAULT_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
    // Agrees with the transactions test, where setting this level is refused.
    EXPECT_EQ(u32(SQL_TXN_ISOLATION_OPTION) & SQL_TXN_REPEATABLE_READ, 0u);
    EXPECT_EQ(u32(SQL_SCROLL_OPTIONS), static_cast<SQLUINTEGER>(SQL_SO_FORWARD_ONLY));
    EXPECT_EQ(u32(SQL_STATIC_CURSOR_ATTRIBUTES1), 0u);
    // The values are not compared here. The calls are made for the check in u16 that these items
    // write two bytes and not four.
    for (SQLUSMALLINT id :
         {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_TXN_CAPABLE,
          SQL_MAX_COLUMN_NAME_LEN, SQL_IDENTIFIER_CASE, SQL_MAX_CONCURRENT_ACTIVITIES}) {
        u16(id);
    }
    EXPECT_EQ(text(SQL_DESCRIBE_PARAMETER), "Y");
    // SQLGetFunctions is answered from the export table.
    SQLUSMALLINT exists = SQL_FALSE;
    SQLGetFunctions(c.dbc(), SQL_API_SQLGETDIAGREC, &exists);
    EXPECT_EQ(exists, SQL_TRUE);
}

// One statement goes through all the refusals, so each of them must also leave the handle usable
// for the next.
TEST_F(OdbcSystem, RefusesWhatTheProtocolCannotDoWithHYC00) {
    Conn &c = connected();
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR *)"select id from people", SQL_NTS), SQL_SUCCESS);
    // The cursor only moves forward. The refused call must not close it, since the fetch below
    // still has to find a row.
    EXPECT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    char bytes[8];
    SQLLEN ind;
    EXPECT_EQ(SQLGetData(s, 1, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    // Cursor attributes cannot be changed while a cursor is open; without this the next call could
    // fail for that reason and not with HYC00.
    SQLCloseCursor(s);
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE,
                             reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0),
              SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    std::int32_t out = 0;
    EXPECT_EQ(
        SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, nullptr),
        SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, s).state, "HYC00");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Makes its handles by hand, because the constructor of Conn asks for ODBC 3 behaviour.
TEST_F(OdbcSystem, AnOdbc2ApplicationSeesOdbc2DateTimeCodes) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // Null user and password leave both to the data source.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR *)"zoqtest", SQL_NTS, nullptr, 0, nullptr, 0)));
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR *)"select born from people", SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT type = 0;
    SQLDescribeCol(s, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
    // The same column is SQL_TYPE_TIMESTAMP for the ODBC 3 connection in
    // DescribesColumnsWithOdbc3Types.
    EXPECT_EQ(type, SQL_TIMESTAMP);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // The handles are released from the inside out, as in the destructor of Conn.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(OdbcSystem, WideColumnsBindAndDescriptorsReadBack) {
    Conn &c = connected();
    ASSERT_EQ(c.exec("create table wide (t varchar(20))"), "");
    // The two special characters are sent as UTF-8 within the statement text and come back below
    // as one UTF-16 unit each.
    ASSERT_EQ(c.exec("insert into wide values ('gr\xC3\xBC\xC3\x9F')"), "");
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR *)"select t from wide", SQL_NTS), SQL_SUCCESS);
    char16_t buf[8] = {};
    SQLLEN ind = 0;
    // The length is in bytes, so 16 for the 8 units, and the descriptor below has to report that
    // same number.
    SQLBindCol(s, 1, SQL_C_WCHAR, buf, sizeof buf, &ind);
    // The application row descriptor holds the binding.
    SQLHDESC ard = nullptr;
    SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    SQLSMALLINT ctype = 0;
    SQLLEN octets = 0;
    // Descriptor record 1 belongs to column 1; record 0 is the header, used for the count further
    // down.
    SQLGetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, &ctype, 0, nullptr);
    SQLGetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr);
    EXPECT_EQ(ctype, SQL_C_WCHAR);
    EXPECT_EQ(octets, static_cast<SQLLEN>(sizeof buf));
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"gr\u00FC\u00DF");
    // Four units of two bytes each, without the terminating zero.
    EXPECT_EQ(ind, 8);
    SQLHDESC ird = nullptr;
    // The implementation row descriptor describes the result itself, so its count is 1 for the one
    // selected column, whatever is bound.
    SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
    SQLSMALLINT count = 0;
    SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr);
    EXPECT_EQ(count, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
