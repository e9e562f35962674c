// Code-page tables loaded from table files in the working directory.
#include "transport/codepage.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using testsupport::write_file;

// Table files of one test, removed afterwards.
class TableFiles : public ::testing::Test {
  protected:
    // serv_chr and clnt_chr live outside the fixture and outlast a test, so they are reset before
    // each one.
    void SetUp() override { init_tbl(); }
    void TearDown() override {
        for (const std::string &name : files_) {
            fs::remove(name);
        }
    }
    // Records the name for TearDown. A name may be added repeatedly, as LineForms does; removing
    // it again then finds no file, which fs::remove reports as false rather than as an error.
    void add(const std::string &name, const std::string &text) {
        write_file(name, text);
        files_.push_back(name);
    }

  private:
    std::vector<std::string> files_;
};

using Pairs = std::vector<std::pair<int, int>>;  // server byte, client byte

// Checks that exactly the given pairs differ from the identity.
void expect_tables(const Pairs &pairs) {
    unsigned char serv[256], clnt[256];
    for (int b = 0; b < 256; ++b) {
        serv[b] = clnt[b] = static_cast<unsigned char>(b);
    }
    // Pairs apply in order, as lines of a file do. After {65, 66} and {65, 67}, serv[65] is 67,
    // but clnt[66] and clnt[67] both remain 65, since the older reverse entry is not undone.
    for (auto [s, c] : pairs) {
        serv[s] = static_cast<unsigned char>(c);
        clnt[c] = static_cast<unsigned char>(s);
    }
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(serv_chr[b], serv[b]) << "serv_chr[" << b << "]";
        EXPECT_EQ(clnt_chr[b], clnt[b]) << "clnt_chr[" << b << "]";
    }
}

struct LineCase {
    std::string text;
    Pairs pairs;
};

TEST_F(TableFiles, LineForms) {
    // Decimal numbers end after three digits, so 1234 reads as 123 and 0065 as 6. Values above
    // 255, such as 300 or 0x100, read as 0, and so does text that is no number. Lines lacking
    // either side add no pair.
    const LineCase cases[] = {
        {"65=66\n", {{65, 66}}},
        {"65 66\n", {{65, 66}}},
        {"65\t66\n", {{65, 66}}},
        {"65=   66  \t\n", {{65, 66}}},
        {" \t\n\n  65=66\n", {{65, 66}}},
        {"65 = 66\n", {{65, 0}}},  // the right text starts with '=' and reads as 0
        {"0x41=0x42 ;comment\n", {{0x41, 0x42}}},
        {"0XfF=0x0041\n", {{0xFF, 0x41}}},
        {"0x100=65\n", {{0, 65}}},
        {"300=65\n", {{0, 65}}},
        {"1234=65\n", {{123, 65}}},
        {"0065=66\n", {{6, 66}}},
        {"x=65\n", {{0, 65}}},
        {";0x41=0x42\n", {}},
        {"   ;65=66\n", {}},
        {"65\n66=\n=\n", {}},
        {"65=66     xxxxxxxxxxxx\n", {{65, 66}}},  // a long line keeps its first 19 characters
        {"65=                 66\n", {}},          // the number lies beyond them
        {"67=68\r\n65=66", {{67, 68}, {65, 66}}},  // last line without a line feed
        {"65=66\n65=67\n", {{65, 66}, {65, 67}}},  // later lines win
        {"65=70\n66=70\n", {{65, 70}, {66, 70}}},  // clnt_chr[70] holds the later server byte
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.text);
        add("srv-cli.tbl", c.text);
        // Without this reset, pairs from the previous case could remain and count as differences.
        init_tbl();
        EXPECT_EQ(load_chr_tbl("srv", "cli"), 1);
        expect_tables(c.pairs);
    }
}

// Only the client-first name exists, so the left column holds client bytes: 0xC1=0xE1 sets
// clnt_chr[0xC1] to 0xE1 and serv_chr[0xE1] to 0xC1. The expected pair is therefore written in
// reverse.
TEST_F(TableFiles, SwappedFileMapsTheOtherWay) {
    add("B-A.tbl", "0xC1=0xE1\n");
    EXPECT_EQ(load_chr_tbl("A", "B"), 1);
    EXPECT_EQ(clnt_chr[0xC1], 0xE1);
    EXPECT_EQ(serv_chr[0xE1], 0xC1);
    expect_tables({{0xE1, 0xC1}});
}

TEST_F(TableFiles, ServerFirstFileIsPreferred) {
    add("A-B.tbl", "1=2\n");
    add("B-A.tbl", "3=4\n");
    EXPECT_EQ(load_chr_tbl("A", "B"), 1);
    // The pair 3=4 must leave no trace, which shows that the two files are not merged.
    expect_tables({{1, 2}});
}

// Each name is cut by itself before the file name is formed: the first stops at L, the second at
// x.
TEST_F(TableFiles, NamesAreCutToTwelveCharacters) {
    add("ABCDEFGHIJKL-mnopqrstuvwx.tbl", "1=2\n");
    EXPECT_EQ(load_chr_tbl("ABCDEFGHIJKLMNOPQRST", "mnopqrstuvwxyz"), 1);
    expect_tables({{1, 2}});
}

TEST_F(TableFiles, NoTableLeavesTheIdentity) {
    // This is the name that an empty server name would produce, or an empty client name in swapped
    // order. With the file present, the 0 results show that empty names are refused rather than
    // just not found.
    add("-x.tbl", "1=2\n");
    EXPECT_EQ(load_chr_tbl("", "x"), 0);
    EXPECT_EQ(load_chr_tbl("x", ""), 0);
    EXPECT_EQ(load_chr_tbl("nosuch", "page"), 0);
    expect_tables({});
}

TEST_F(TableFiles, TranslationUsesBothTables) {
    add("s-c.tbl", "0xE4=0x84\n");
    ASSERT_EQ(load_chr_tbl("s", "c"), 1);
    char text[] = "a\xE4z";
    // Conversion happens in place and returns the same pointer. The length counts bytes without
    // the terminator; 0 changes nothing, even though 0xE4 has an entry.
    EXPECT_EQ(trans_to_client(text, 3), text);
    EXPECT_STREQ(text, "a\x84z");
    trans_to_srv(text, 3);
    EXPECT_STREQ(text, "a\xE4z");
    trans_to_client(text, 0);
    EXPECT_STREQ(text, "a\xE4z");
    EXPECT_EQ(trans_to_client(nullptr, 5), nullptr);
    EXPECT_EQ(trans_to_srv(nullptr, 5), nullptr);
}

// Both readers stop at the first character that is no digit, a leading blank included, and give 0
// above 255. "0041" shows their different limits: three decimal digits make 4, four hexadecimal
// ones 0x41. "12a" is 12 in decimal, but 0x12a is 298 and so gives 0.
TEST(NumberReaders, DecimalAndHexadecimal) {
    const struct {
        const char *text;
        int udig, xdig;
    } cases[] = {
        {"0", 0, 0},       {"255", 255, 0},  {"256", 0, 0}, {"12a", 12, 0}, {"ff", 0, 255},
        {"0041", 4, 0x41}, {"1F;", 1, 0x1F}, {"", 0, 0},    {" 5", 0, 0},   {"g1", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(get_udig(c.text), c.udig);
        EXPECT_EQ(get_xdig(c.text), c.xdig);
    }
    EXPECT_EQ(get_udig(nullptr), 0);
    EXPECT_EQ(get_xdig(nullptr), 0);
    EXPECT_EQ(test_0x("0x1"), 1);
    // The prefix alone is enough; no digit has to follow it.
    EXPECT_EQ(test_0x("0X"), 1);
    EXPECT_EQ(test_0x("x0"), 0);
    EXPECT_EQ(test_0x(nullptr), 0);
}

}  // namespace
