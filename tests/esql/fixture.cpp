/*
 * Builds a small installation for each test and wraps the runtime's entry points in helpers that
 * return plain results. The statement helpers reset the shared sqlca first, so its fields describe
 * the latest call only and must be read before the next one. An Area carries values in both
 * directions: input slots are appended in parameter order, output slots are set before a fetch
 * fills them. rows() chains prepare, describe, open, fetch and close, and scalar() builds on it.
 */
#include "tests/esql/fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "esql/admin.h"
#include "tests/support/pg_installation.h"

namespace esqltest {

// The order matters: the environment names the directory before anything is created, the group
// staff exists before alice gets it as her default, and bob exists before he becomes owner of
// shop.
void Installation::SetUp() {
    // The environment outlives a test, so the values are overwritten each time; one privileges
    // test leaves II_LOCK_TIMEOUT at 0.
    setenv("II_DATABASE", dir_.c_str(), 1);
    unsetenv("II_DATE_FORMAT");
    setenv("II_LOCK_TIMEOUT", "5", 1);
    namespace admin = esql::admin;
    std::string err, alice_pw = "alice-pw";
    ASSERT_TRUE(testsupport::pg::begin_installation(err)) << err;
    ASSERT_TRUE(admin::ensure_installation(err)) << err;
    ASSERT_TRUE(admin::creategroup("staff", err)) << err;
    ASSERT_TRUE(admin::creategroup("other", err)) << err;
    ASSERT_TRUE(testsupport::pg::createuser("bob", "", nullptr, err)) << err;
    ASSERT_TRUE(testsupport::pg::createuser("alice", "staff", &alice_pw, err)) << err;
    ASSERT_TRUE(admin::createrole("auditor", "role-pw", err)) << err;
    ASSERT_TRUE(admin::createdb("shop", "bob", err)) << err;
}

// Ends a session the test left open. The result is not checked, since a test that has already
// disconnected gets IIERR_NOT_CONNECTED here. The handler is removed so that it is not called in
// the next test.
void Installation::TearDown() {
    IIsqInit(&sqlca);
    IIsqDisconnect();
    IILQshSetHandler(1, nullptr);
}

// The zeroed block makes sqld start at 0, which the add methods use as the next free slot, and
// leaves the indicator pointers null. It comes from calloc because Free releases it with free.
Area::Area(int slots) : da_(static_cast<IISQLDA *>(std::calloc(1, IISQDA_SIZE(slots)))) {
    da_->sqln = static_cast<short>(slots);
    indicators_ = std::make_unique<short[]>(static_cast<size_t>(slots));
}

namespace {
// Growing the vector moves the owning pointers but not the arrays, so addresses stored in sqldata
// stay valid as long as the Area lives.
char *owned(std::vector<std::unique_ptr<char[]>> &buffers, size_t size) {
    buffers.push_back(std::make_unique<char[]>(size));
    std::memset(buffers.back().get(), 0, size);
    return buffers.back().get();
}
}  // namespace

void Area::add_text(const std::string &text) {
    IISQLVAR &v = da_->sqlvar[da_->sqld++];
    // Rounds up to a multiple of 4 with at least two NULs after the text: "apple" (5) gives 6 / 4
    // * 4 + 4 = 8. sqllen carries this size, not the length of the text.
    size_t size = (text.size() + 1) / 4 * 4 + 4;
    v.sqldata = owned(buffers_, size);
    std::memcpy(v.sqldata, text.data(), text.size());
    v.sqltype = IISQ_CHA_TYPE;
    v.sqllen = static_cast<short>(size);
}

void Area::add_number(short type, const void *value, short len) {
    IISQLVAR &v = da_->sqlvar[da_->sqld++];
    v.sqldata = owned(buffers_, static_cast<size_t>(len));
    std::memcpy(v.sqldata, value, static_cast<size_t>(len));
    v.sqltype = type;
    v.sqllen = len;
}

void Area::add_int(int value) {
    add_number(IISQ_INT_TYPE, &value, 4);
}

void Area::add_float(double value) {
    add_number(IISQ_FLT_TYPE, &value, 8);
}

// A NULL is told by two marks together: the negated type says that the slot has an indicator, and
// the indicator holds -1. The index is kept because slot and indicator share it.
void Area::add_null(short type) {
    int i = da_->sqld++;
    IISQLVAR &v = da_->sqlvar[i];
    v.sqldata = owned(buffers_, 8);
    v.sqltype = static_cast<short>(-type);
    v.sqllen = type == IISQ_FLT_TYPE ? 8 : 4;
    indicators_[static_cast<size_t>(i)] = -1;
    v.sqlind = &indicators_[static_cast<size_t>(i)];
}

void Area::set_output(int i, short type, short len, bool indicator) {
    IISQLVAR &v = da_->sqlvar[i];
    // Raises sqld but never lowers it, so slots can be set without a describe, and setting slot 0
    // of three keeps the count at 3.
    da_->sqld = std::max<short>(da_->sqld, static_cast<short>(i + 1));
    v.sqltype = indicator ? static_cast<short>(-type) : type;
    v.sqllen = len;
    // The spare zeroed bytes leave room for the NUL after a CHAR value of full length.
    v.sqldata = owned(buffers_, static_cast<size_t>(len) + 8);
    v.sqlind = indicator ? &indicators_[static_cast<size_t>(i)] : nullptr;
}

// The sign of the described type is read before set_output() overwrites it, so a nullable column
// stays nullable: -IISQ_MNY_TYPE becomes -IISQ_FLT_TYPE with length 8. The described count must
// fit the slots of the area.
void Area::prepare_outputs() {
    for (int i = 0; i < da_->sqld; ++i) {
        IISQLVAR &v = da_->sqlvar[i];
        bool nullable = v.sqltype < 0;
        switch (std::abs(v.sqltype)) {
            case IISQ_DTE_TYPE:
                set_output(i, IISQ_CHA_TYPE, 25, nullable);
                break;
            case IISQ_MNY_TYPE:
            case IISQ_DEC_TYPE:
            case IISQ_FLT_TYPE:
                set_output(i, IISQ_FLT_TYPE, 8, nullable);
                break;
            case IISQ_INT_TYPE:
                set_output(i, IISQ_INT_TYPE, 4, nullable);
                break;
            default:
                set_output(i, IISQ_CHA_TYPE, v.sqllen, nullable);
        }
    }
}

int Area::int_value(int i) const {
    int v;
    std::memcpy(&v, da_->sqlvar[i].sqldata, 4);
    return v;
}

double Area::float_value(int i) const {
    double v;
    std::memcpy(&v, da_->sqlvar[i].sqldata, 8);
    return v;
}

// User and password are separate calls that must come before IIsqConnect. An empty user and a null
// password are left out, but an empty password is sent.
int connect(const std::string &db, const std::string &user, const std::string &options,
            const char *password) {
    IIsqInit(&sqlca);
    if (!user.empty()) {
        IIsqUser(user.c_str());
    }
    if (password) {
        IIsqPassword(password);
    }
    IIsqConnect(0, db.c_str(), options.c_str(), nullptr);
    return sqlca.sqlcode;
}

int disconnect() {
    IIsqInit(&sqlca);
    IIsqDisconnect();
    return sqlca.sqlcode;
}

int exec(const std::string &text) {
    IIsqInit(&sqlca);
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, text.c_str());
    IIsyncup("test", 0);
    return sqlca.sqlcode;
}

int exec_immediate(const std::string &text) {
    IIsqInit(&sqlca);
    IIsqExImmed(text.c_str());
    IIsyncup("test", 0);
    return sqlca.sqlcode;
}

int prepare(const std::string &name, const std::string &text) {
    IIsqInit(&sqlca);
    IIsqPrepare(0, name.c_str(), nullptr, 0, text.c_str());
    return sqlca.sqlcode;
}

int describe(const std::string &name, Area &da) {
    IIsqInit(&sqlca);
    IIsqDescribe(0, name.c_str(), da.get(), 0);
    return sqlca.sqlcode;
}

// The input area goes between naming the statement and IIsyncup, after which sqlcode is read. A
// null area sends no parameters.
int execute(const std::string &name, Area *in) {
    IIsqInit(&sqlca);
    IIsqExStmt(name.c_str(), 0);
    if (in) {
        IIsqDaIn(0, in->get());
    }
    IIsyncup("test", 0);
    return sqlca.sqlcode;
}

// The query of the cursor is sent in pieces between IIcsOpen and IIcsQuery: statement name,
// readonly clause, then the parameters.
int open_cursor(const std::string &cursor, const std::string &name, Area *in) {
    IIsqInit(&sqlca);
    IIcsOpen(cursor.c_str(), 0, 0);
    IIwritio(1, nullptr, 1, IIHOST_STR, 0, name.c_str());
    IIwritio(0, nullptr, 1, IIHOST_STR, 0, " for readonly ");
    if (in) {
        IIsqDaIn(0, in->get());
    }
    IIcsQuery(cursor.c_str(), 0, 0);
    return sqlca.sqlcode;
}

int fetch(const std::string &cursor, Area &out) {
    IIsqInit(&sqlca);
    if (IIcsRetrieve(cursor.c_str(), 0, 0) == 0) {
        return 0;
    }
    IIcsDaGet(0, out.get());
    IIcsERetrieve();
    // Storing the columns can fail after a row was found, so the code is looked at once more.
    return sqlca.sqlcode < 0 ? 0 : 1;
}

int close_cursor(const std::string &cursor) {
    IIsqInit(&sqlca);
    IIcsClose(cursor.c_str(), 0, 0);
    return sqlca.sqlcode;
}

int commit() {
    IIsqInit(&sqlca);
    IIxact(IIXACT_COMMIT);
    return sqlca.sqlcode;
}

int rollback() {
    IIsqInit(&sqlca);
    IIxact(IIXACT_ROLLBACK);
    return sqlca.sqlcode;
}

int error_number() {
    // Starts at -1, so a value that was never written is not taken for 0, which means no error.
    int n = -1;
    IILQisInqSqlio(nullptr, 1, IIHOST_INT, 4, &n, IILQ_ERRORNO);
    return n;
}

std::string error_text() {
    char buf[512];
    IILQisInqSqlio(nullptr, 1, IIHOST_STR, sizeof buf - 1, buf, IILQ_ERRORTEXT);
    return buf;
}

// Errors come back as a row that starts with "error: ", after the rows already read. The statement
// and cursor names are fixed, so each call replaces the statement of the one before.
std::vector<std::string> rows(const std::string &query) {
    std::vector<std::string> out;
    if (prepare("rows_stmt", query) < 0) {
        return {"error: " + error_text()};
    }
    Area da(16);
    if (describe("rows_stmt", da) < 0) {
        return {"error: " + error_text()};
    }
    for (int i = 0; i < da.get()->sqld; ++i) {
        // Asking for CHAR makes numbers arrive as text, and the indicator is needed because the
        // loop below reads one for every column.
        da.set_output(i, IISQ_CHA_TYPE, 200, true);
    }
    if (open_cursor("rows_cursor", "rows_stmt") < 0) {
        return {"error: " + error_text()};
    }
    while (fetch("rows_cursor", da) == 1) {
        std::string row;
        for (int i = 0; i < da.get()->sqld; ++i) {
            row += (i ? "|" : "") + (da.indicator(i) < 0 ? "NULL" : da.text(i));
        }
        out.push_back(row);
    }
    // fetch() returns 0 both at the end and on an error; sqlcode tells them apart and must be read
    // before close_cursor() resets it.
    if (sqlca.sqlcode < 0) {
        out.push_back("error: " + error_text());
    } else {
        close_cursor("rows_cursor");
    }
    return out;
}

// Gives -1 also when there is not exactly one row, so a query whose result may be -1 needs rows().
// The value must be a number, as stoll throws on "NULL".
long long scalar(const std::string &query) {
    auto r = rows(query);
    if (r.size() != 1 || r[0].starts_with("error")) {
        return -1;
    }
    return std::stoll(r[0]);
}

}  // namespace esqltest
