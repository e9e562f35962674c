// Unit tests of the broker's modules: configuration reader and model,
// environment block, string utilities and diagnostics, descriptor moves and
// the broker stream.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "broker/cfg_data.h"
#include "broker/cfg_lex.h"
#include "broker/connect.h"
#include "broker/dupdup.h"
#include "broker/env.h"
#include "broker/listener.h"
#include "broker/misc.h"
#include "broker/ralloc.h"
#include "tests/support/framing.h"
#include "tests/support/scratch_dir.h"
#include "transport/ionet.h"

namespace {

using testsupport::broker_frame;
using testsupport::broker_packet;
using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::write_file;

// The search resumes after the inserted text, so a replacement that itself contains from is not
// expanded again. from must not be empty: find would match at every position and the loop would
// not end.
void replace_all(std::string &s, const std::string &from, const std::string &to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) {
        s.replace(p, from.size(), to);
    }
}

// ---- configuration ----

constexpr const char *kWorkedExample =
    "; broker configuration\n"
    "[TCP]\n"
    "Port = 7001\n"
    "[Communications]\n"
    "CheckPwd = /usr/local/bin/pwcheck\n"
    "[Environment ing]\n"
    "II_SYSTEM = /opt/ing\n"
    "[driver ingres]\n"
    "Program = ingagent\n"
    "Environment = ing\n"
    "Auth = S\n"
    "Database = *\n"
    "Directory = /var/tmp\n"
    "[Requestor_List]\n"
    "odbc:any:any:any = accept driver ingres\n"
    "guest:any:any:any = reject Not allowed here\n";

// The sections every valid file needs, before the ones under test.
constexpr const char *kBase =
    "[TCP]\nPort = 1\n[Communications]\nCheckPwd = true\n[Environment e]\n";

// result is what load_cfg_file returned, 1 for a loaded file and 0 for a refused one, and err is
// what it wrote to standard error. The parsed model is not in here: it stays in the globals pTCP,
// pComm, pLEnv, pLDrv and pLReq, so a check has to run before the next load.
struct CfgRun {
    int result;
    std::string err;
    ScratchDir dir;  // holds the file until the caller is done with it
};

// Writes text to a fresh directory and loads it from there. path_out is for callers that compare
// messages naming the file, as the path is not known before this call.
CfgRun load(const std::string &text, std::string *path_out = nullptr) {
    ScratchDir dir("zoq_broker_unit");
    std::string path = dir.file("vantorum.cfg");
    write_file(path, text);
    if (path_out) {
        *path_out = path;
    }
    // The capture starts after the file is written, so err holds what the loader said and nothing
    // else. GetCapturedStderr below ends the capture, which must happen before another one starts.
    testing::internal::CaptureStderr();
    int result = load_cfg_file(path.c_str());
    // Moving dir into the result hands the directory to the caller; left as a local, it would go
    // when this function returns.
    return {result, testing::internal::GetCapturedStderr(), std::move(dir)};
}

// Zero-based, in file order. The entry belongs to the global model, so the pointer must not be
// kept across another load.
DriverEntry *driver(int i) {
    return iLDriver_Get(pLDrv, i);
}
RequestorEntry *requestor(int i) {
    return iLReq_Get(pLReq, i);
}

// Besides the values that are written out, this pins the defaults of the parameters the example
// leaves out, and the links from names to objects.
TEST(Config, WorkedExampleWithDefaults) {
    CfgRun run = load(kWorkedExample);
    ASSERT_EQ(run.result, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pTCP->port, 7001);
    EXPECT_STREQ(pComm->CheckPwd, "/usr/local/bin/pwcheck");
    // The example sets neither BufferSize nor PwdKey, so this and the next check see the defaults.
    EXPECT_EQ(pComm->BufferSize, 16384);
    EXPECT_EQ(pComm->pwd_key, kDefaultPwdKey);
    ASSERT_EQ(iLEnv_Last(pLEnv), 1);
    char *entry;
    ASSERT_EQ(iEnv_Get(iLEnv_Get(pLEnv, 0), 0, &entry), 1);
    EXPECT_STREQ(entry, "II_SYSTEM=/opt/ing");
    ASSERT_EQ(iLDriver_Last(pLDrv), 1);
    DriverEntry *d = driver(0);
    EXPECT_STREQ(d->drv_name, "ingres");
    EXPECT_STREQ(d->Program, "ingagent");
    // The file says "Auth = S"; the model holds it in lower case.
    EXPECT_STREQ(d->Auth, "s");
    // A pointer comparison: the name "ing" has been resolved to the set object itself, not to a
    // copy of it.
    EXPECT_EQ(d->env_set, iLEnv_Get(pLEnv, 0));
    EXPECT_STREQ(d->Directory, "/var/tmp");
    // Database is given as "*" in the example; the other three are absent and get "*" by default.
    // Client_CP and CommandLine, checked next, default to the empty string instead.
    for (const char *star : {d->Database, d->UserID, d->Password, d->Server_CP}) {
        EXPECT_STREQ(star, "*");
    }
    EXPECT_STREQ(d->Client_CP, "");
    EXPECT_STREQ(d->CommandLine, "");
    ASSERT_EQ(iLReq_Last(pLReq), 2);
    EXPECT_STREQ(requestor(0)->req_name, "odbc");
    // action is the first letter of the action word, in lower case: 'a' for accept, 'r' for
    // reject.
    EXPECT_EQ(requestor(0)->action, 'a');
    EXPECT_EQ(requestor(0)->driver, d);
    EXPECT_STREQ(requestor(1)->req_name, "guest");
    EXPECT_EQ(requestor(1)->action, 'r');
    EXPECT_STREQ(requestor(1)->action_text, "Not allowed here");
    // A rejecting requestor has no driver, so code that follows the driver pointer has to look at
    // action first.
    EXPECT_EQ(requestor(1)->driver, nullptr);
}

// Files that load; each check looks at what the case is about.
struct GoodCase {
    // check takes no argument because it reads the global model that loading text has just filled.
    const char *name;
    std::string text;
    std::function<void()> check;
};

TEST(Config, AcceptedFiles) {
    // The smallest driver section that loads: it names the set "e", which kBase defines, and gives
    // an Auth. Cases append it to kBase and may add further keys to it.
    const std::string drv = "[driver d]\nEnvironment = e\nAuth = d\n";
    const GoodCase cases[] = {
        {"comment after a value, blank and comment lines",
         "\n; only a comment\n[TCP]\n\n  Port = 7001 ; the port\n[Communications]\nCheckPwd = x\n",
         [] { EXPECT_EQ(pTCP->port, 7001); }},
        {"section and key names ignore case", "[tcp]\nport = 5\n[COMMUNICATIONS]\ncheckpwd = x\n",
         [] { EXPECT_EQ(pTCP->port, 5); }},
        {"set and driver names keep case and inner blanks",
         std::string(kBase) +
             "[Environment My  Set]\n[driver Big Drv]\nEnvironment = my  set\nAuth = d\n",
         [] {
             // Index 1, because the set "e" from kBase comes first. The lookup below ignores case
             // ("my  set" finds "My  Set"), but both blanks in the middle have to be there.
             EXPECT_STREQ(iLEnv_GetName(pLEnv, 1), "My  Set");
             EXPECT_STREQ(driver(0)->drv_name, "Big Drv");
             EXPECT_EQ(driver(0)->env_set, iLEnv_Get(pLEnv, 1));
         }},
        {"value keeps inner blanks and further '='",
         std::string(kBase) + drv + "CommandLine =  -a = b  \n",
         [] { EXPECT_STREQ(driver(0)->CommandLine, "-a = b"); }},
        {"last line without a newline", "[TCP]\n[Communications]\nCheckPwd = x\n[TCP]\nPort = 42",
         [] { EXPECT_EQ(pTCP->port, 42); }},
        {"unknown empty section", std::string(kBase) + "[Nothing here]\n", [] {}},
        {"Port 0 and missing Port, default connection limits",
         "[TCP]\n[Communications]\nCheckPwd = x\n",
         [] {
             // The [TCP] section has to exist, but it may be empty: the port is then 0, with 60
             // and 1000 as the connection limits.
             EXPECT_EQ(pTCP->port, 0);
             EXPECT_EQ(pTCP->login_timeout, 60);
             EXPECT_EQ(pTCP->max_connections, 1000);
         }},
        {"connection limits set, 0 for none",
         "[TCP]\nlogintimeout = 0\nMaxConnections = 5\n[Communications]\nCheckPwd = x\n",
         [] {
             // An explicit 0 has to survive as 0 and not be taken for a missing value, which would
             // give 60.
             EXPECT_EQ(pTCP->login_timeout, 0);
             EXPECT_EQ(pTCP->max_connections, 5);
         }},
        {"two drivers of one name: the first wins",
         std::string(kBase) + "[driver x]\nEnvironment = e\nAuth = d\nProgram = first\n" +
             "[driver X]\nEnvironment = e\nAuth = s\nProgram = second\n[Requestor_List]\nr:1:2:3 = "
             "accept driver x\n",
         [] { EXPECT_STREQ(requestor(0)->driver->Program, "first"); }},
        {"five requestor fields keep four",
         std::string(kBase) +
             "[Requestor_List]\n a :b:c:d:e = reject no\n::x:y:z:w = reject \nk:l:m:n\n",
         [] {
             // Three lines give two entries: "k:l:m:n" has no action and adds none, without an
             // error. In the first line the fifth field "e" is dropped; in the second the leading
             // colons are skipped, so "x" is the first field.
             ASSERT_EQ(iLReq_Last(pLReq), 2);
             RequestorEntry *r = requestor(0);
             // The blank before the field is dropped, the one after it is kept.
             EXPECT_STREQ(r->req_name, "a ");
             EXPECT_STREQ(r->part4, "d");
             EXPECT_STREQ(requestor(1)->req_name, "x");
             EXPECT_STREQ(requestor(1)->action_text, "");
         }},
        {"requestor kinds other than accept keep their text, no driver",
         std::string(kBase) + "[Requestor_List]\nq:1:2:3 = Xylophone text\n",
         [] {
             // The action text starts after seven characters, the length of "reject " with its
             // blank, whatever the word is. "Xylophone text" thus loses "Xylopho" and leaves "ne
             // text".
             EXPECT_EQ(requestor(0)->action, 'x');
             EXPECT_STREQ(requestor(0)->action_text, "ne text");
         }},
        {"environment entries in file order, key alone gives key=",
         std::string(kBase) + "A = 1\nB\nC = x=y\n",
         [] {
             // kBase ends inside [Environment e], so lines appended to it without a section header
             // become entries of that set.
             EnvSet *set = iLEnv_Get(pLEnv, 0);
             ASSERT_EQ(iEnv_Last(set), 3);
             EXPECT_STREQ(set->entries[0], "A=1");
             EXPECT_STREQ(set->entries[1], "B=");
             // The first '=' separates key and value; later ones belong to the value.
             EXPECT_STREQ(set->entries[2], "C=x=y");
         }},
        {"Client_CP: missing is empty, empty is *; repeated key replaces",
         std::string(kBase) + drv +
             "Database = one\nDatabase = two\n[driver f]\nEnvironment = e\nAuth = d\nClient_CP =\n",
         [] {
             // The first driver has no Client_CP line and gets the empty string; the second has
             // the key with nothing after it and gets "*". The two cases are kept apart on
             // purpose, so a missing key must not be treated as an empty one.
             EXPECT_STREQ(driver(0)->Client_CP, "");
             EXPECT_STREQ(driver(0)->Database, "two");
             EXPECT_STREQ(driver(1)->Client_CP, "*");
         }},
        {"a value beginning with '[' starts a section named by the key",
         "[TCP]\nPort = 3\nCommunications = [x]\nCheckPwd = y\n",
         [] { EXPECT_STREQ(pComm->CheckPwd, "y"); }},
        {"PwdKey sets the scrambling key",
         "[TCP]\n[Communications]\nCheckPwd = x\nPwdKey = " + std::string(128, 'A') + "\n",
         [] {
             // Two hexadecimal digits make one byte, so 128 times 'A' is 64 bytes of 0xaa.
             PwdKey expected;
             expected.fill(0xaa);
             EXPECT_EQ(pComm->pwd_key, expected);
         }},
        {"BufferSize and DataEncryption",
         "[TCP]\n[Communications]\nCheckPwd = x\nBufferSize = 99\nDataEncryption = YES\n",
         [] {
             EXPECT_EQ(pComm->BufferSize, 99);
             // As with action, just the first letter is kept, in lower case.
             EXPECT_EQ(pComm->DataEncryption, 'y');
         }},
        {"a key longer than 4095 characters is cut",
         std::string(kBase) + std::string(5000, 'K') + " = v\n",
         [] {
             // The key loses its last 905 characters but the value is not affected: the entry is
             // 4095 times 'K', then "=v".
             char *entry;
             ASSERT_EQ(iEnv_Get(iLEnv_Get(pLEnv, 0), 0, &entry), 1);
             EXPECT_EQ(std::string(entry), std::string(4095, 'K') + "=v");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CfgRun run = load(c.text);
        // ASSERT and not EXPECT: after a failed load the check would look at a model that does not
        // belong to this case, or follow a null pointer.
        ASSERT_EQ(run.result, 1) << run.err;
        EXPECT_EQ(run.err, "");
        c.check();
    }
}

// Files that fail, with the exact message; %F stands for the file's path.
TEST(Config, RejectedFilesWithTheirMessages) {
    // Each file yields exactly one message. Messages about a particular line end in its number:
    // kBase has five lines, so the requestor line after its header is 7. Checks made on the model
    // as a whole give no number. They run in a fixed order: the file with neither a
    // [Communications] section nor an Environment for its driver reports the driver.
    const struct {
        std::string text;
        std::string err;
    } cases[] = {
        {"\n\nPort = 1\n[TCP]\n", "Warning: Bad parameter found in %F...3\n"},
        {"[TCP]\n[Mystery]\nx = 1\n", "Warning: Bad parameter found in %F...3\n"},
        {"[TCP]\n[Communications]\nCheckPwd = x\nLonely\n",
         "Warning: Bad parameter found in %F...5\n"},
        {"[TCP]\nPort = =5\n", "Warning: Bad parameter found in %F...2\n"},
        {std::string(kBase) + "[Requestor_List]\na::b:c = reject x\n",
         "Warning: Bad requestor list in line:7\n"},
        {std::string(kBase) + "[driver nogood]\nEnvironment = e\n",
         "Warning: Not unknow Auth= for Driver=nogood\n"},
        {std::string(kBase) + "[driver q]\nEnvironment = e\nAuth = x\n",
         "Warning: Not unknow Auth=x for Driver=q\n"},
        {std::string(kBase) + "[driver q]\nEnvironment = none\nAuth = d\n",
         "Warning: Not found Environment=none for Driver=q\n"},
        {std::string(kBase) + "[driver q]\nAuth = d\n",
         "Warning: Not found Environment= for Driver=q\n"},
        {std::string(kBase) + "[Requestor_List]\nr:1:2:3 = accept driver gone\n",
         "Warning: Not found Driver=gone for Requestor=r\n"},
        {"[Communications]\nCheckPwd = x\n", "Warning: TCP port is undefined...\n"},
        {"[TCP]\nPort = 1\n[driver d]\n[Environment]\n",
         "Warning: Not found Environment= for Driver=d\n"},
        {"[TCP]\nPort = 1\n", "Warning: [Communications] section is undefined...\n"},
        {"[TCP]\n[Communications]\nBufferSize = 1\n",
         "Warning: parameter 'CheckPwd' isn't defined in [Communications] section...\n"},
        {"[TCP]\n[Communications]\nCheckPwd =\n",
         "Warning: parameter 'CheckPwd' in [Communications] section is empty...3\n"},
        {"[TCP]\n[Communications]\n\nCheckPwd =   ; nothing but a comment\n",
         "Warning: parameter 'CheckPwd' in [Communications] section is empty...4\n"},
        {"[TCP]\nLoginTimeout = soon\n",
         "Warning: parameter 'LoginTimeout' in [TCP] section must be a whole number, 0 or "
         "more...2\n"},
        {"[TCP]\nPort = 1\nMaxConnections = -1\n",
         "Warning: parameter 'MaxConnections' in [TCP] section must be a whole number, 0 or "
         "more...3\n"},
        {"[TCP]\nMaxConnections\n",
         "Warning: parameter 'MaxConnections' in [TCP] section must be a whole number, 0 or "
         "more...2\n"},
        {"[TCP]\n[Communications]\nCheckPwd = x\nPwdKey = 12ab\n",
         "Warning: parameter 'PwdKey' in [Communications] section must be 128 hexadecimal "
         "digits...4\n"},
        {"[TCP]\n[Communications]\nCheckPwd = x\nPwdKey = " + std::string(127, '0') + "g\n",
         "Warning: parameter 'PwdKey' in [Communications] section must be 128 hexadecimal "
         "digits...4\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string path;
        CfgRun run = load(c.text, &path);
        EXPECT_EQ(run.result, 0);
        // The path exists only once load has made the directory, so the placeholder is filled in
        // after the load and not in the table.
        std::string expected = c.err;
        replace_all(expected, "%F", path);
        EXPECT_EQ(run.err, expected);
    }
}

// The bundled configuration as scripts/run.sh fills it in.
std::string bundled_config() {
    std::string text = read_file(BUNDLED_CFG);
    replace_all(text, "@ZOQ_BIN@", "/opt/zoq/bin");
    replace_all(text, "@ZOQ_DATA@", "/var/zoq/data");
    replace_all(text, "@ZOQ_WORK@", "/var/zoq");
    return text;
}

TEST(Config, BundledConfigurationLoads) {
    std::string text = bundled_config();
    // Stops here if there is no text, so that the failure points to reading the bundled file and
    // not to the loader.
    ASSERT_FALSE(text.empty());
    CfgRun run = load(text);
    ASSERT_EQ(run.result, 1) << run.err;
    EXPECT_STREQ(pComm->CheckPwd, "II_DATABASE='/var/zoq/data' '/opt/zoq/bin/zoqdb' checkpw");
    EXPECT_EQ(pComm->pwd_key, kDefaultPwdKey);
    ASSERT_EQ(iLReq_Last(pLReq), 1);
    DriverEntry *d = requestor(0)->driver;
    // The checks below go through this pointer, so a requestor without a driver must end the test
    // first.
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->Program, "/opt/zoq/bin/ingagent");
    EXPECT_STREQ(d->Auth, "d");
    EXPECT_STREQ(d->Directory, "/var/zoq");
    EXPECT_STREQ(d->Server_CP, "*");
    EXPECT_STREQ(d->Client_CP, "*");
    // Copied into a vector so that one comparison covers the number of entries, their content and
    // their order, and a failure prints the whole list.
    std::vector<std::string> env(d->env_set->entries, d->env_set->entries + d->env_set->count);
    EXPECT_EQ(env, (std::vector<std::string>{"II_DATABASE=/var/zoq/data", "II_DATE_FORMAT=GERMAN",
                                             "ZOQ_STATEMENT_TIMEOUT=0"}));
}

// Its commented settings (a section, "Key = value" or a requestor line after
// "; ") taken in: the PostgreSQL driver, its requestor and its password check.
TEST(Config, BundledPostgresqlExampleLoads) {
    std::string text;
    std::istringstream lines(bundled_config());
    // Group 1 is the line without its "; ". "; [driver pg]" gives "[driver pg]" and "; Port = 1"
    // gives "Port = 1". The key part allows no blanks, so a sentence such as "; set Port = 1"
    // stays a comment.
    const std::regex setting(R"(^; (\[.*\]|[A-Za-z_:]+ = .*)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Lines that do not match pass through unchanged, so the active settings stay in the text
        // beside the added ones. getline has removed the newline, which is put back here.
        text += (std::regex_match(line, m, setting) ? m[1].str() : line) + "\n";
    }
    CfgRun run = load(text);
    ASSERT_EQ(run.result, 1) << run.err;
    // The file now has CheckPwd twice; a repeated key replaces the earlier value, so the
    // PostgreSQL command is the one that counts.
    EXPECT_STREQ(pComm->CheckPwd,
                 "ZOQ_DB_BACKEND=postgresql PGHOST=db1.example.com PGPORT=5432 "
                 "'/opt/zoq/bin/zoqdb' checkpw");
    ASSERT_EQ(iLReq_Last(pLReq), 2);
    // The added requestor is the second one; the active requestor keeps index 0.
    DriverEntry *d = requestor(1)->driver;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->Program, "/opt/zoq/bin/ingagent");
    EXPECT_STREQ(d->Auth, "d");
    std::vector<std::string> env(d->env_set->entries, d->env_set->entries + d->env_set->count);
    EXPECT_EQ(env, (std::vector<std::string>{"ZOQ_DB_BACKEND=postgresql", "PGHOST=db1.example.com",
                                             "PGPORT=5432", "II_DATE_FORMAT=GERMAN",
                                             "ZOQ_STATEMENT_TIMEOUT=0"}));
}

// A file that cannot be opened gives result 0 and a message on standard error, like a file with
// wrong content.
TEST(Config, MissingFile) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_cfg_file("/nonexistent/vantorum.cfg"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Can't open file: /nonexistent/vantorum.cfg\n");
}

TEST(Config, LexerTokensAndLineCounter) {
    const ScratchDir dir("zoq_broker_unit");
    std::string path = dir.file("lex.cfg");
    // One text for several rules: a ';' and a newline inside the brackets, a word directly after
    // the closing bracket, and a comment after a value.
    write_file(path, "  [a ; b\n c]x = y ; c\n");
    ASSERT_EQ(cfg_lex_open(path.c_str()), 1);
    char *tok;
    // Inside the brackets neither ';' nor a newline ends the token; it runs to the closing
    // bracket. Blanks before the section are skipped.
    EXPECT_EQ(set_lex(&tok, '='), LEX_SECTION);
    EXPECT_STREQ(tok, "a ; b\n c");
    EXPECT_EQ(set_lex(&tok, '='), LEX_WORD);
    // The lexer leaves the blank at the end of a word in place; trimming is up to whoever uses the
    // token.
    EXPECT_STREQ(tok, "x ");
    EXPECT_EQ(set_lex(&tok, '='), LEX_EQUAL);
    // The second argument is the delimiter for this call: '=' while a key is expected, the newline
    // while a value is. The value still ends before the ';' of a comment.
    EXPECT_EQ(set_lex(&tok, '\n'), LEX_WORD);
    EXPECT_STREQ(tok, "y ");
    // The counter moves with the newline token, not with the last word of the line: still 1 after
    // "y ", 2 once LEX_EOL has been returned.
    EXPECT_EQ(cfg_line(), 1);
    EXPECT_EQ(set_lex(&tok, '='), LEX_EOL);
    EXPECT_EQ(cfg_line(), 2);
    EXPECT_EQ(set_lex(&tok, '='), LEX_EOF);
    cfg_lex_close();
}

// ---- model ----

TEST(Model, SixthItemGrowsListAndClearsNewSlots) {
    // A new list has room for five, so the sixth item below is the first that makes it grow.
    ReqList *list = iLReq_Init();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, 5);
    for (int i = 0; i < 6; ++i) {
        std::string name = "r" + std::to_string(i);
        ASSERT_EQ(iLReq_Add(list, name.c_str(), "", "", "", "", 'r'), 1);
    }
    EXPECT_EQ(list->capacity, 10);
    EXPECT_EQ(iLReq_Last(list), 6);
    for (int i = 0; i < 6; ++i) {
        // Read back after the growth, so an item lost or misplaced while the list was enlarged
        // shows up here.
        EXPECT_EQ(iLReq_GetName(list, i), "r" + std::to_string(i));
    }
    for (int i = 6; i < 10; ++i) {
        // Slots 6 to 9 exist but hold nothing yet; they have to be null rather than whatever the
        // enlarged memory contained.
        EXPECT_EQ(list->items[i], nullptr);
    }
    // Index 6 is within the capacity of 10 but past the last item. The bound is the number of
    // items, not the capacity.
    EXPECT_EQ(iLReq_Get(list, 6), nullptr);
    EXPECT_EQ(iLReq_Get(list, -1), nullptr);
    EXPECT_EQ(iLReq_Get(nullptr, 0), nullptr);
    EXPECT_EQ(iLReq_Done(list), 1);
    EXPECT_EQ(iLReq_Done(nullptr), 0);
}

TEST(Model, SetLookupIgnoresCaseAndTakesTheFirst) {
    // iDriver_SetEnv takes just the driver and searches the global list, so the sets have to be
    // placed in pLEnv.
    pLEnv = iLEnv_Init();
    EnvSet *first = iEnv_Init("ing");
    ASSERT_EQ(iLEnv_Add(pLEnv, first), 1);
    ASSERT_EQ(iLEnv_Add(pLEnv, iEnv_Init("ING")), 1);
    DriverEntry *d = iDriver_Init("d");
    d->Environment = Rec_create("", "");  // "=": names no set
    EXPECT_EQ(iDriver_SetEnv(d), 0);
    EXPECT_EQ(d->env_set, nullptr);
    iDriver_Done(d);
    d = iDriver_Init("d");
    const char ing[] = "Ing";
    // sizeof counts the terminator too: four bytes for "Ing".
    d->Environment = static_cast<char *>(std::malloc(sizeof ing));
    std::memcpy(d->Environment, ing, sizeof ing);
    EXPECT_EQ(iDriver_SetEnv(d), 1);
    // "Ing" matches both "ing" and "ING" when case is ignored; the one added first is taken.
    EXPECT_EQ(d->env_set, first);
    std::free(d->Environment);
    // The string was allocated and released by this test, so the pointer is cleared before
    // iDriver_Done sees the entry.
    d->Environment = nullptr;
    iDriver_Done(d);
}

TEST(Model, EnvSetEntries) {
    // The caller owns the string that Rec_create returns and releases it with free, as done at the
    // end of this test.
    char *empty = Rec_create("KEY", "");
    EXPECT_STREQ(empty, "KEY=");
    EnvSet *set = iEnv_Init("s");
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(iEnv_Add(set, ("K" + std::to_string(i)).c_str(), "v"), 1);
    }
    EXPECT_EQ(iEnv_Last(set), 7);
    char *entry;
    EXPECT_EQ(iEnv_Get(set, 6, &entry), 1);
    EXPECT_STREQ(entry, "K6=v");
    // Index 7 is one past the last entry. The call returns 0 and also sets entry to null, so the
    // pointer from the successful call before it does not linger.
    EXPECT_EQ(iEnv_Get(set, 7, &entry), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(iEnv_Add(nullptr, "a", "b"), 0);
    iEnv_Done(set);
    std::free(empty);
}

TEST(Model, LoadingAgainFreesTheEarlierModel) {
    CfgRun first = load(kWorkedExample);
    ASSERT_EQ(first.result, 1) << first.err;
    // Taken after a complete load, so that it is compared with a second complete load of the same
    // text. Equal counts mean that the second load released as many blocks as it allocated.
    long live = rcount();
    CfgRun second = load(kWorkedExample);
    ASSERT_EQ(second.result, 1) << second.err;
    EXPECT_EQ(rcount(), live);
    // Shows that the counter really follows allocations; if it stood still, the comparison above
    // would hold for any loader. Freeing a null pointer must not change it.
    void *p = ralloc(10);
    EXPECT_EQ(rcount(), live + 1);
    rfree(p);
    rfree(nullptr);
    EXPECT_EQ(rcount(), live);
}

// ---- environment block ----

TEST(Env, PutReplacesByName) {
    ASSERT_EQ(env_init(), 0);
    ASSERT_EQ(env_put("ZQA=1"), 0);
    ASSERT_EQ(env_put("ZQA=2"), 0);
    // "ZQA" is a prefix of "ZQAB" and "ZQ" a prefix of both. Names have to be compared up to the
    // '=', or replacing, reading or removing one variable would hit another.
    ASSERT_EQ(env_put("ZQAB=3"), 0);
    EXPECT_STREQ(env_get("ZQA"), "2");
    // The C library has to see the change as well, because other code reads the environment
    // through getenv.
    EXPECT_STREQ(getenv("ZQA"), "2");
    int count = 0;
    // Counts in the block itself: getenv returns the first match and would hide a second ZQA left
    // behind. Comparing four characters includes the '=', which keeps ZQAB out.
    for (char **p = environ; *p; ++p) {
        count += std::strncmp(*p, "ZQA=", 4) == 0;
    }
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(env_get("ZQAB"), "3");
    EXPECT_EQ(env_get("ZQ"), nullptr);
    ASSERT_EQ(env_unset("ZQA"), 0);
    EXPECT_EQ(env_get("ZQA"), nullptr);
    EXPECT_STREQ(env_get("ZQAB"), "3");
}

TEST(Env, StringWithoutEqualsIsAppended) {
    ASSERT_EQ(env_put("ZQB=1"), 0);
    // Without an '=' the string names no variable, so it does not replace "ZQB=1"; the block then
    // holds both, and the loop below looks for the bare one.
    ASSERT_EQ(env_put("ZQB"), 0);
    EXPECT_STREQ(env_get("ZQB"), "1");
    bool bare = false;
    for (char **p = environ; *p; ++p) {
        bare |= std::strcmp(*p, "ZQB") == 0;
    }
    EXPECT_TRUE(bare);
}

TEST(Env, GrowingKeepsEveryString) {
    ASSERT_EQ(env_init(), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 75; ++i) {
        names.push_back("ZQG" + std::to_string(i) + "=" + std::to_string(i));
    }
    for (const auto &s : names) {
        ASSERT_EQ(env_put(s.c_str()), 0);
    }
    // Everything is read back after the last insertion, so a string lost at any enlargement of the
    // block is noticed.
    for (int i = 0; i < 75; ++i) {
        EXPECT_STREQ(env_get(("ZQG" + std::to_string(i)).c_str()), std::to_string(i).c_str());
    }
    // A variable inherited from the process that started the test must survive as well; this
    // relies on PATH being set there.
    EXPECT_NE(env_get("PATH"), nullptr);
    ASSERT_EQ(env_put2("ZQP", "two words"), 0);
    EXPECT_STREQ(getenv("ZQP"), "two words");
}

TEST(Env, BuiltStringsAreFreedWhenReplacedOrRemoved) {
    ASSERT_EQ(env_init(), 0);
    ASSERT_EQ(env_put2("ZQF", "1"), 0);
    // This count includes the string built for "ZQF=1". Replacing it allocates one and frees one,
    // which leaves the count equal; removing the variable brings it one below.
    const long live = rcount();
    ASSERT_EQ(env_put2("ZQF", "2"), 0);
    EXPECT_EQ(rcount(), live);
    EXPECT_STREQ(env_get("ZQF"), "2");
    ASSERT_EQ(env_unset("ZQF"), 0);
    EXPECT_EQ(rcount(), live - 1);
}

// ---- strings and diagnostics ----

TEST(Strings, TrimLowerTruncate) {
    // result is the returned string, left is what remains in the buffer. strim cuts the end in
    // place but skips leading blanks by returning a later pointer: for " \ta b\t " it returns "a
    // b" while the buffer still holds " \ta b".
    const struct {
        const char *in, *result, *left;
    } cases[] = {
        {"   ", "", ""},
        {"", "", ""},
        {" \ta b\t ", "a b", " \ta b"},
        {"x", "x", "x"},
    };
    for (const auto &c : cases) {
        // strim writes into its argument, so each case works on its own copy and not on the string
        // literal.
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(strim(buf), c.result) << '"' << c.in << '"';
        EXPECT_STREQ(buf, c.left);
    }
    char mixed[] = "MiXeD 1";
    EXPECT_STREQ(strlower(mixed), "mixed 1");
    std::string longer(5000, 'x');
    EXPECT_EQ(std::strlen(trunc_string(longer.data(), 4095)), 4095u);
    char shorter[] = "abc";
    EXPECT_STREQ(trunc_string(shorter, 4095), "abc");
}

TEST(Diagnostics, StandardErrorPrefixes) {
    testing::internal::CaptureStderr();
    // The blank after "Warning:" in the expected output comes from the text passed here, not from
    // the prefix; the next two calls pass none.
    warnE(" one %d\n", 1);
    warn("two\n");
    mess('F', "three\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: one 1\nWarning:two\nFatal:three\n");
    // die ends the process, so it runs in a child. The first argument is the exit status, and the
    // text goes to standard error.
    EXPECT_EXIT(die(3, "boom %s\n", "now"), testing::ExitedWithCode(3), "^Fatal:boom now\n$");
}

TEST(Diagnostics, LogRecordsAndDiel) {
    const ScratchDir scratch("zoq_broker_unit");
    const std::string dir = scratch.str();
    // The log is created in the current directory, so the test moves into its scratch directory
    // and has to return before that directory is removed.
    const std::filesystem::path cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    rlog('F', "first %d\n", 1);
    warnl("second\n");
    // The log descriptor is kept at 10 or above, away from the low numbers, and is closed on exec
    // so that a started program does not inherit it.
    EXPECT_GE(rlog_fd(), 10);
    EXPECT_TRUE(fcntl(rlog_fd(), F_GETFD) & FD_CLOEXEC);
    // Unlike with die, the exit status here is 1 and not the first argument. The child appends its
    // record to the same log file, where it is read below as the third line.
    EXPECT_EXIT(diel(5, "gone\n"), testing::ExitedWithCode(1), "");
    std::string log = read_file(dir + "/srv_log.log");
    EXPECT_TRUE(std::regex_match(
        log, std::regex("Fatal: \\w{3} \\w{3} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} :first 1\n"
                        "Warning: [^\n]* :second\n"
                        "Fatal: [^\n]* :gone\n")))
        << log;
    std::filesystem::current_path(cwd);  // the directory goes at the end
}

TEST(Diagnostics, OverlongRecordIsCutAndHoldsNoZeroByte) {
    const ScratchDir scratch("zoq_broker_unit");
    const std::filesystem::path cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(scratch.str().c_str()), 0);
    const std::string text(10000, 'x');
    rlog('W', "%s\n", text.c_str());
    // The record is cut from the end, so the newline of the format goes too and the last character
    // is an 'x'.
    const std::string record = read_file(scratch.str() + "/srv_log.log");
    EXPECT_EQ(record.rfind("Warning: ", 0), 0u);
    EXPECT_LT(record.size(), text.size());
    EXPECT_EQ(record.find('\0'), std::string::npos);
    EXPECT_EQ(record.back(), 'x');
    std::filesystem::current_path(cwd);
}

// ---- descriptor moves ----

// Places a distinct file on each descriptor of a map, applies dupdup and
// checks that every target now holds its source's file and that sources
// that are no target were closed.
struct MoveCase {
    const char *name;
    std::vector<std::pair<int, int>> moves;  // descriptor -> target
};

// Identifies the file behind a descriptor. Inode numbers are unique within one file system, which
// suffices as the test files share a directory. 0 stands for a closed descriptor.
ino_t inode_of(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(Dupdup, ChainsCyclesAndInPlace) {
    const ScratchDir scratch("zoq_broker_unit");
    const std::string dir = scratch.str();
    const MoveCase cases[] = {
        {"swap through the spare", {{7, 6}, {6, 7}}},
        {"both moved into closed places", {{40, 6}, {41, 7}}},
        {"connection after the duplicate", {{5, 7}, {6, 5}}},
        {"chain onto a place being vacated", {{5, 6}, {6, 7}}},
        {"already in place", {{6, 6}, {7, 7}}},
        {"three-element cycle", {{5, 6}, {6, 7}, {7, 5}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with these places empty, whatever the previous one left. Closing a
        // descriptor that is not open just returns an error.
        for (int fd : {5, 6, 7, 40, 41}) {
            close(fd);
        }
        // The index is the source, the value its target, and -1 means no move. 42 places are
        // needed for the highest source, 41.
        std::vector<int> map(42, -1);
        std::vector<std::pair<int, ino_t>> expect;
        for (auto [from, to] : c.moves) {
            int fd = open((dir + "/f" + std::to_string(from)).c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_GE(dup2(fd, from), 0);
            // open takes the lowest free number, which may be from itself. dup2 then does nothing,
            // and closing fd would remove the file just placed.
            if (fd != from) {
                close(fd);
            }
            map[from] = to;
        }
        // Recorded before the moves, because afterwards a source may be closed or hold another
        // file.
        for (auto [from, to] : c.moves) {
            expect.emplace_back(to, inode_of(from));
        }
        ASSERT_EQ(dupdup(map.data(), static_cast<int>(map.size())), 0);
        for (auto [fd, ino] : expect) {
            EXPECT_EQ(inode_of(fd), ino) << "descriptor " << fd;
        }
        for (auto [from, to] : c.moves) {
            // A source that is also a target stays open with a different file. With {7, 6} and {6,
            // 7} that holds for both; with {40, 6} descriptor 40 must be closed.
            bool is_target = false;
            for (auto m : c.moves) {
                is_target |= m.second == from;
            }
            if (!is_target) {
                EXPECT_EQ(fcntl(from, F_GETFD), -1) << "descriptor " << from << " left open";
            }
        }
        // dupdup also resets the map: each finished move becomes -1.
        for (int v : map) {
            EXPECT_EQ(v, -1);
        }
        // The first number past the map serves as the spare that breaks cycles, and it must be
        // released again.
        EXPECT_EQ(fcntl(42, F_GETFD), -1) << "spare left open";
    }
    for (int fd : {5, 6, 7}) {
        close(fd);
    }
}

TEST(Dupdup, MoveOfAClosedDescriptorFails) {
    close(45);
    std::vector<int> map(47, -1);
    // Source 45 was closed above, so the move has nothing to copy. The failure has to reach the
    // caller, both through the map and from the single move below.
    map[45] = 46;
    EXPECT_EQ(dupdup(map.data(), 47), -1);
    EXPECT_EQ(dupit(45, 46), -1);
}

// ---- connection packet ----

TEST(Packet, ScramblingIsItsOwnInverseAndBounded) {
    // The byte after the field is its neighbour in memory, so a scrambler
    // that runs past the field's width changes it.
    struct {
        char field[12];
        char guard;
    } packet;
    // Twelve characters fill the field exactly, so there is no zero byte to stop at and the width
    // alone has to bound the work.
    std::memcpy(packet.field, "secretsecret", 12);  // no terminator in the field
    packet.guard = 'G';
    decod(packet.field, sizeof packet.field, kDefaultPwdKey);
    EXPECT_NE(std::memcmp(packet.field, "secretsecret", 12), 0);
    // Each byte is combined with the key by exclusive or, which is why applying it twice gives the
    // text back.
    EXPECT_EQ(packet.field[0], static_cast<char>('s' ^ kDefaultPwdKey[0]));
    EXPECT_EQ(packet.guard, 'G');
    decod(packet.field, sizeof packet.field, kDefaultPwdKey);
    EXPECT_EQ(std::memcmp(packet.field, "secretsecret", 12), 0);
    EXPECT_EQ(packet.guard, 'G');
    // field_text gets the width too, since a full field has no terminator.
    EXPECT_EQ(field_text(packet.field, sizeof packet.field), "secretsecret");
    char shorter[12] = "pw";
    decod(shorter, sizeof shorter, kDefaultPwdKey);
    // The zero byte after "pw" is left alone, so a short password is still a terminated string
    // after scrambling.
    EXPECT_EQ(shorter[2], '\0');
}

TEST(Packet, AddressConversions) {
    in_addr a{};
    // Each part is reduced to one byte: 259 - 256 = 3, so the address reads back as 10.1.2.3. A
    // missing part, tested below, is an error instead.
    EXPECT_EQ(dddd2inaddr("10.1.2.259", &a), 0);
    const char *text;
    inaddr2dddd(a, &text);
    EXPECT_STREQ(text, "10.1.2.3");
    EXPECT_EQ(dddd2inaddr("10.1.2", &a), -1);
    // The result tells how the address was found: 1 for dotted text, 0 for a name that was looked
    // up, -1 for failure.
    EXPECT_EQ(hostname2inaddr("127.0.0.1", &a), 1);
    EXPECT_EQ(hostname2inaddr("localhost", &a), 0);
    inaddr2dddd(a, &text);
    EXPECT_STREQ(text, "127.0.0.1");
    // The top-level name "invalid" is reserved and never resolves.
    EXPECT_EQ(hostname2inaddr("no-such-host.invalid", &a), -1);
}

// ---- broker stream ----

// Descriptor 6 reads what the test writes; the test reads what goes to 7.
class Stream : public testing::Test {
  protected:
    // All four pipe ends are moved to 20 or above before two of them go to 6 and 7. NET_Init comes
    // last and starts each test with an empty stream and no error.
    void SetUp() override {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        feed_ = high(in[1]);
        drain_ = high(out[0]);
        int reader = high(in[0]), writer = high(out[1]);
        place(reader, 6);
        place(writer, 7);
        NET_Init();
    }
    // Moves fd above the stream's descriptors, so that placing the pipe ends
    // on 6 and 7 closes none of them.
    static int high(int fd) {
        // F_DUPFD returns the lowest free descriptor that is at least 20.
        int moved = fcntl(fd, F_DUPFD, 20);
        close(fd);
        return moved;
    }
    // The original is closed so that target is the sole descriptor for its pipe end. With a second
    // one open, the test would not see the end of the stream when 7 is closed.
    static void place(int fd, int target) {
        ASSERT_EQ(dup2(fd, target), target);
        close(fd);
    }
    void TearDown() override {
        // After NET_Done descriptor 7 is closed already; this close then merely fails.
        close(6);
        close(7);
        close(feed_);
        close(drain_);
    }

    // The test writes and reads in one thread, so bytes must fit into the pipe's buffer or the
    // write would block for good. The largest input here is about 20000 bytes.
    void send_raw(const std::string &bytes) {
        ASSERT_EQ(write(feed_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Next packet written to 7: its type, compressed length and content.
    struct Packet {
        char type;
        std::uint32_t len;
        std::string content;
    };
    // Waits until a packet arrives, so the stream must have sent one before: by a flush, by
    // NET_Done, by an error reply or by a full buffer.
    Packet next_packet() {
        // The header is the payload length as four bytes, highest first, followed by one type
        // byte.
        unsigned char h[5];
        EXPECT_EQ(read(drain_, h, 5), 5);
        Packet p{static_cast<char>(h[4]), testsupport::get_be32(h), ""};
        std::string payload(p.len, '\0');
        EXPECT_EQ(read(drain_, payload.data(), p.len), static_cast<ssize_t>(p.len));
        std::optional<std::string> content = testsupport::inflate(payload, 20000);
        EXPECT_TRUE(content) << "the payload is not a zlib stream";
        p.content = content.value_or("");
        return p;
    }
    std::string take(int n) {
        std::string s(static_cast<std::size_t>(n), '\0');
        NET_get_n_char(s.data(), n);
        return s;
    }

    int feed_ = -1, drain_ = -1;
};

TEST_F(Stream, ErrorReplyThenEmptyPacketOnDone) {
    CC_send_error("Error cannot find your requestor.");
    NET_Done();
    Packet reply = next_packet();
    EXPECT_EQ(reply.type, '1');
    EXPECT_EQ(reply.content, std::string("EError cannot find your requestor.") + '\0');
    // 'E', 33 characters of text and the terminator.
    EXPECT_EQ(reply.content.size(), 35u);
    Packet empty = next_packet();
    EXPECT_EQ(empty.type, '1');
    // An empty zlib stream is still 8 bytes long: two of header, two for an empty block and four
    // of checksum.
    EXPECT_EQ(empty.len, 8u);
    EXPECT_EQ(empty.content, "");
    char c;
    // A read of 0 bytes means that NET_Done has closed the writing end.
    EXPECT_EQ(read(drain_, &c, 1), 0);
}

TEST_F(Stream, LongErrorTextIsCut) {
    CC_send_error(std::string(5000, 'x').c_str());
    Packet reply = next_packet();
    EXPECT_EQ(reply.content, "E" + std::string(4095, 'x') + '\0');
}

TEST_F(Stream, ConnectionMessageAsOnePlainPacket) {
    std::string body(381, '\0');
    for (int i = 0; i < 381; ++i) {
        // The values run through the whole byte range, zeros included, so the packet cannot be
        // handled as text without the comparison noticing.
        body[i] = static_cast<char>(i * 7);
    }
    // The frame announces 385 bytes, the 4 of the integer and the 381 of the body; 0x017d is 381.
    send_raw(broker_frame("", '0', 385) + std::string("\0\0\x01\x7d", 4) + body);
    EXPECT_EQ(NET_get_int4(), 381);
    EXPECT_EQ(take(381), body);
    EXPECT_EQ(NET_error(), 0);
}

TEST_F(Stream, ShortPlainPayloadIsKeptWithError) {
    std::string part(385, 'p');
    // The header promises 1000 bytes but 385 follow. They are still delivered, and the shortfall
    // shows only in the error code.
    send_raw(broker_frame("", 'x', 1000) + part);
    EXPECT_EQ(take(385), part);
    EXPECT_EQ(NET_error(), 6);
    NET_clear_error();
    // The rest of the announced 1000 bytes is never waited for: the next
    // read starts a new packet.
    send_raw(broker_frame("abc", '0'));
    EXPECT_EQ(take(3), "abc");
    EXPECT_EQ(NET_error(), 0);
}

TEST_F(Stream, CompressedPackets) {
    std::string content = "hello compressed";
    send_raw(broker_packet(content, true));
    EXPECT_EQ(take(static_cast<int>(content.size())), content);
    EXPECT_EQ(NET_error(), 0);
    // One byte more than the buffer of 16384 holds once it is inflated. The packet is refused, and
    // the read returns 0.
    send_raw(broker_packet(std::string(16385, 'z'), true));
    EXPECT_EQ(NET_get_next_byte(), 0);
    EXPECT_EQ(NET_error(), 6);
}

TEST_F(Stream, MalformedInputSetsErrorSix) {
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"garbage compressed payload", broker_frame("abcd", '1')},
        {"compressed payload shorter than declared", broker_frame("", '1', 50) + "abcd"},
        {"compressed payload larger than the buffer",
         broker_frame("", '1', 17217) + std::string(17217, 'q')},
        {"empty plain packet", broker_frame("", '0', 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Discards buffered input and the error left by the previous case.
        NET_Init();
        send_raw(c.bytes);
        NET_get_next_byte();
        EXPECT_EQ(NET_error(), 6);
        // drain what the reader left behind
        fcntl(6, F_SETFL, O_NONBLOCK);
        char sink[20000];
        // The writing end stays open, so an empty pipe would block this loop; with O_NONBLOCK the
        // read returns -1 instead. Blocking mode is restored afterwards for the next case.
        while (read(6, sink, sizeof sink) > 0) {
        }
        fcntl(6, F_SETFL, 0);
    }
}

TEST_F(Stream, PlainPayloadNeverOverrunsTheBuffer) {
    std::string payload(20000, 'a');
    // The first 16384 bytes are 'a' and the other 3616 are 'b', so a byte taken from beyond the
    // buffer size would be recognised.
    for (std::size_t i = 16384; i < payload.size(); ++i) {
        payload[i] = 'b';
    }
    send_raw(broker_frame("", '0', 20000) + payload);
    EXPECT_EQ(take(16384), std::string(16384, 'a'));
    EXPECT_EQ(NET_error(), 6);
}

TEST_F(Stream, TypedValuesRoundTrip) {
    NET_put_int4(-2);
    NET_put_int2(0x1234);
    NET_put_string("abc");
    NET_put_n_char("xy", 2);
    // A null pointer sets error 3 and adds nothing. The values before it stay in the buffer and
    // are still sent.
    NET_put_n_char(nullptr, 1);
    EXPECT_EQ(NET_error(), 3);
    NET_flush_output();
    Packet p = next_packet();
    // 4 + 2 + 4 + 2 = 12 bytes, integers with the highest byte first. The length is given because
    // the content holds a zero byte, and the literal is split because "\x34abc" would be read as
    // one longer escape.
    EXPECT_EQ(p.content, std::string("\xff\xff\xff\xfe\x12\x34"
                                     "abc\0xy",
                                     12));
    send_raw(broker_frame(p.content, '0'));
    EXPECT_EQ(NET_get_int4(), -2);
    EXPECT_EQ(NET_get_int2(), 0x1234);
    char buf[3];
    // Three bytes are taken from the stream and the terminator replaces the third, so 'c' is lost
    // and the zero byte of "abc" comes next.
    NET_get_string(buf, 3);  // "abc" does not fit: cut and terminated
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(NET_get_next_byte(), 0);  // the terminator of "abc"
    EXPECT_EQ(take(2), "xy");
}

TEST_F(Stream, FullBufferGoesOutAsOnePacket) {
    for (int i = 0; i < 16384; ++i) {
        NET_put_next_byte('k');
    }
    // Nothing was flushed: the byte that fills the buffer sends it.
    Packet p = next_packet();
    EXPECT_EQ(p.content, std::string(16384, 'k'));
}

TEST_F(Stream, BytesBeyondAFullBufferThatCannotBeSentAreDropped) {
    // The copy keeps the pipe's writing end alive while 7 is closed, so it can be put back later.
    int saved = fcntl(7, F_DUPFD, 20);
    close(7);  // every write fails now
    for (int i = 0; i < 16384; ++i) {
        NET_put_next_byte('a');
    }
    EXPECT_EQ(NET_error(), 2);
    // The buffer is still full after the failed write, so these have nowhere to go; they must
    // neither overwrite the 'a' bytes nor run past the end.
    for (int i = 0; i < 100; ++i) {
        NET_put_next_byte('b');
    }
    EXPECT_EQ(NET_error(), 2);
    place(saved, 7);
    NET_clear_error();
    NET_flush_output();
    EXPECT_EQ(NET_error(), 0);
    // The full buffer was kept through the failure and goes out whole, without any 'b'.
    EXPECT_EQ(next_packet().content, std::string(16384, 'a'));
}

}  // namespace
