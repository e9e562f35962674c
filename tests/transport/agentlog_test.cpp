// Request log entries and the agent's text helpers.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "agent/rlog.h"
#include "agent/strutil.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the program named by RLOG_PROBE in a child process and waits for its end, so its log can be
// read on return. The pid returned is the one the program ran under, since exec keeps it. A null
// mode ends the argument list early, leaving dir as the only argument.
pid_t run_probe(const std::string &dir, const char *mode = nullptr) {
    const char *probe = std::getenv("RLOG_PROBE");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(probe, probe, dir.c_str(), mode, static_cast<char *>(nullptr));
        // Reached only if execl fails. The status 127 fails the parent's check, and _exit keeps
        // the child from going on with the tests.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return pid;
}

// A file that cannot be opened gives an empty list, which the callers' size checks catch. A last
// line without a line feed still counts.
std::vector<std::string> lines_of(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(RequestLog, EntriesCarryPidAndTimeAndAppend) {
    ASSERT_NE(std::getenv("RLOG_PROBE"), nullptr);
    const testsupport::ScratchDir dir("rlog-dir");
    const pid_t first = run_probe(dir.str());
    const pid_t second = run_probe(dir.str());

    const std::vector<std::string> lines = lines_of(dir.path() / "req_log.log");
    ASSERT_EQ(lines.size(), 2u);
    // The probes ran one after the other, so the first line must carry the first pid.
    const pid_t pids[] = {first, second};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string head = "[ " + std::to_string(pids[i]) + " ]: ";
        ASSERT_EQ(lines[i].substr(0, head.size()), head);
        const std::string when = lines[i].substr(head.size(), 24);  // the ctime text
        std::tm tm{};
        const char *end = strptime(when.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
        // The date must parse to its very end, so a shorter or shifted time text fails here.
        EXPECT_TRUE(end && *end == '\0');
        EXPECT_EQ(lines[i].substr(head.size() + 24), " :x=5");
    }
}

TEST(RequestLog, LogThatCannotBeOpenedIsTriedAgain) {
    ASSERT_NE(std::getenv("RLOG_PROBE"), nullptr);
    const testsupport::ScratchDir dir("rlog-blocked");
    run_probe(dir.str(), "blocked");
    const std::vector<std::string> lines = lines_of(dir.path() / "req_log.log");
    // A single line shows that the whole run left one entry, neither none nor two.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" :x=5"), std::string::npos) << lines[0];
}

TEST(RequestLog, EntryWithoutLineFeedLeavesTheLineOpen) {
    std::error_code ec;
    // If the log does not exist yet, ec is set and the size is unusable, so the text is then taken
    // from 0. Otherwise only what this test appended is examined.
    const auto before = fs::file_size("req_log.log", ec);
    rlog("part");
    rlog("rest\n");
    std::ifstream in("req_log.log");
    std::stringstream all;
    all << in.rdbuf();
    const std::string added = all.str().substr(ec ? 0 : before);
    // Two entries share one line feed, and the head of the second follows "part" directly.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
    EXPECT_NE(added.find(" :part[ "), std::string::npos) << added;
}

struct TextCase {
    const char *in;
    const char *out;
};

// Gives fn a writable copy, since it takes a plain char pointer, and compares the text at the
// pointer it returns, which need not be the start of the buffer.
template <typename Fn>
void expect_all(Fn fn, std::initializer_list<TextCase> cases) {
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.in);
        std::string buf(c.in);
        buf.push_back('\0');
        EXPECT_STREQ(fn(buf.data()), c.out);
    }
}

TEST(TextHelpers, Backslash) {
    // Backslashes are doubled for the compiler: the first input is the four characters a, \, t, b.
    // An unknown escape keeps its letter, and a lone backslash at the end disappears.
    expect_all(backslash, {
                              {"a\\tb", "a\tb"},
                              {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
                              {"\\\\%", "\\%"},
                              {"x\\_", "x_"},
                              {"a\\", "a"},
                              {"\\N", "N"},
                              {"\\T", "T"},
                              {"plain", "plain"},
                              {"", ""},
                          });
}

TEST(TextHelpers, Trimming) {
    expect_all(strim, {{"  ab\t", "ab"}, {"\t", ""}, {"a b", "a b"}, {"", ""}, {" \t x \t ", "x"}});
    expect_all(ltrim, {{"  ab ", "ab "}, {"   ", ""}, {"\tx", "x"}});
    EXPECT_EQ(strim(nullptr), nullptr);
    char blanks[] = "   ";
    // All three blanks are skipped, so the result points at the terminator inside the same array.
    EXPECT_EQ(ltrim(blanks), blanks + 3);
}

TEST(TextHelpers, CaseChangesOnlyAsciiLetters) {
    // '@' and '[' are the neighbours of A to Z, '`' and '{' those of a to z, so a range off by one
    // shows. 0xC4 and 0xE4 differ by 0x20, as letter pairs do, yet must stay.
    expect_all(strlower, {{"SQL_Integer", "sql_integer"}, {"\xC4Z@[", "\xC4z@["}});
    expect_all(strupper, {{"sql_Integer", "SQL_INTEGER"}, {"\xE4z`{", "\xE4Z`{"}});
}

TEST(TextHelpers, SFreeClearsThePointer) {
    char *p = static_cast<char *>(std::malloc(8));
    p = s_free(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s_free(nullptr), nullptr);
}

}  // namespace
