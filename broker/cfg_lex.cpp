/*
 * Loads a sectioned text file into the broker's configuration model and checks it before reporting
 * success. load_cfg_file opens the input, drops the previous model and lets read_sections pick one
 * reader for each header. The readers pull entries through get_value, which is built on the tokens
 * of set_lex, and hand back the kind of the entry that stopped them, so the outer loop goes on
 * from there. check_model then resolves names and fills in defaults once the whole file is read.
 * The open file, line counter and text buffers are shared by all of this, so only one file can be
 * read at a time.
 */
#include "broker/cfg_lex.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "broker/cfg_data.h"
#include "broker/misc.h"
#include "broker/ralloc.h"

namespace {

constexpr int kBuf = 4096;
constexpr const char *kCfgName = "vantorum.cfg";

std::FILE *fin = nullptr;
// Advanced only where set_lex itself takes a newline. A value leaves its newline unread, so during
// a normal entry the counter still shows that entry's line.
int line_ini = 1;
int entry_line = 1;  // line of the last entry's key, which the counter may have passed
char token_buf[kBuf];
char key_buf[kBuf];
char value_buf[kBuf];

int n_getc() {
    return std::getc(fin);
}
void n_ungetc(int c) {
    if (c != EOF) {
        std::ungetc(c, fin);
    }
}

void skip_blanks() {
    int c;
    do {
        c = n_getc();
    } while (c == ' ' || c == '\t');
    n_ungetc(c);
}

// Collects characters into the token buffer until one of the stops (or end
// of file); at most kBuf - 1 are kept, the rest read and dropped.
void collect(std::string_view stops, bool keep_stop) {
    std::size_t n = 0;
    int c;
    while ((c = n_getc()) != EOF && stops.find(static_cast<char>(c)) == std::string_view::npos) {
        if (n < kBuf - 1) {
            token_buf[n++] = static_cast<char>(c);
        }
    }
    token_buf[n] = '\0';
    // The stop goes back for the next set_lex call, which turns '=' into LEX_EQUAL and counts a
    // newline. Swallowing it here would lose the separator or the line count. The ']' of a header
    // is not put back, as nothing needs it.
    if (keep_stop) {
        n_ungetc(c);
    }
}

// Tokens must be moved out of token_buf before the next set_lex call, which reuses it. strncpy
// adds no terminator when the source fills the count, hence the explicit one.
void copy_trimmed(char *dst, char *src) {
    std::strncpy(dst, strim(src), kBuf - 1);
    dst[kBuf - 1] = '\0';
}

}  // namespace

int cfg_lex_open(const char *path) {
    cfg_lex_close();
    fin = std::fopen(path, "r");
    line_ini = 1;
    return fin != nullptr;
}

void cfg_lex_close() {
    if (fin) {
        std::fclose(fin);
    }
    fin = nullptr;
}

int cfg_line() {
    return line_ini;
}

int set_lex(char **token, int stop) {
    *token = token_buf;
    token_buf[0] = '\0';
    for (;;) {
        skip_blanks();
        int c = n_getc();
        switch (c) {
            case EOF:
                return LEX_EOF;
            case ';':
                collect("\n", true);
                // The comment text is dropped, so the end of line or end of file that follows
                // returns an empty token.
                token_buf[0] = '\0';
                continue;
            case '[':
                collect("]", false);
                return LEX_SECTION;
            case '=':
                return LEX_EQUAL;
            case '\n':
                ++line_ini;
                return LEX_EOL;
            default: {
                n_ungetc(c);
                // The caller's stop decides where a word ends. For "PATH = /a=b", the key is read
                // with '=' and gives "PATH "; the value is read with a newline as stop and keeps
                // its own '=', giving "/a=b".
                const char stops[] = {';', static_cast<char>(stop), '\n'};
                collect(std::string_view(stops, sizeof stops), true);
                return LEX_WORD;
            }
        }
    }
}

int get_value(char **key, char **value) {
    *key = key_buf;
    *value = value_buf;
    key_buf[0] = value_buf[0] = '\0';
    char *tok;
    int kind;
    // Blank lines and comment lines arrive as LEX_EOL and are passed over until a key, a header or
    // the end of file turns up.
    do {
        kind = set_lex(&tok, '=');
        if (kind == LEX_EOF) {
            return LEX_EOF;
        }
        if (kind == LEX_SECTION) {
            copy_trimmed(key_buf, tok);
            return LEX_SECTION;
        }
    } while (kind != LEX_WORD);
    entry_line = line_ini;
    copy_trimmed(key_buf, tok);
    kind = set_lex(&tok, '=');
    // A key on the last line without a newline counts as a key alone.
    if (kind == LEX_EOL || kind == LEX_EOF) {
        return CFG_KEY_ALONE;
    }
    if (kind != LEX_EQUAL) {
        return kind;
    }
    kind = set_lex(&tok, '\n');
    if (kind == LEX_WORD) {
        copy_trimmed(value_buf, tok);
        return CFG_ENTRY;
    }
    // Nothing after '=' (end of line, comment or end of file): empty value.
    if (kind == LEX_EOL || kind == LEX_EOF) {
        return CFG_ENTRY;
    }
    return kind;
}

namespace {

// Borrowed from the caller of load_cfg_file, not copied; bad_parameter reads it while sections are
// being read.
const char *cfg_name = kCfgName;

bool is(const char *text, const char *word) {
    return strcasecmp(text, word) == 0;
}
bool starts(const char *text, const char *word) {
    return strncasecmp(text, word, std::strlen(word)) == 0;
}
// text from offset on, or "" when it is shorter.
const char *from(const char *text, std::size_t offset) {
    return std::strlen(text) > offset ? text + offset : "";
}

// Result of a section reader after a failure it has reported.
constexpr int kReadFailed = -1;

int no_memory() {
    warnE(" Cannot alloc memory for load config.\n");
    return kReadFailed;
}

int bad_parameter() {
    warnE(" Bad parameter found in %s...%d\n", cfg_name, line_ini);
    return 0;
}

// Replaces an owned setting by a copy of value; false when memory runs out.
bool set_string(char *&field, const char *value) {
    std::size_t n = std::strlen(value) + 1;
    auto *p = static_cast<char *>(ralloc(n));
    if (!p) {
        return false;
    }
    std::memcpy(p, value, n);
    rfree(field);
    field = p;
    return true;
}

// Each section reader starts after its header and returns the kind of the
// first entry it does not take (the next header, end of file, or an entry
// that is misplaced), or kReadFailed.
using SectionReader = int (*)(const char *header);

// A count setting of [TCP]: a whole number, 0 or more; false (reported,
// with the line) otherwise.
bool read_count(const char *key, const char *value, int &out) {
    int n = 0;
    auto [end, ec] = std::from_chars(value, value + std::strlen(value), n);
    // from_chars reports an empty text or an overflow in ec. The check of end rejects trailing
    // characters such as "60s", and the last test rejects "-1". The setting is written only after
    // all three pass.
    if (ec != std::errc() || *end != '\0' || n < 0) {
        warnE(" parameter '%s' in [TCP] section must be a whole number, 0 or more...%d\n", key,
              entry_line);
        return false;
    }
    out = n;
    return true;
}

int read_tcp(const char *) {
    auto *tcp = iTCP_Init();
    if (!tcp) {
        return no_memory();
    }
    // A repeated section replaces the whole earlier record rather than merging with it. The new
    // record is owned by pTCP from here on, so the failure returns below need not free it.
    iTCP_Done(pTCP);
    pTCP = tcp;
    char *key, *value;
    int kind;
    // A key alone carries an empty value, so a bare "LoginTimeout" fails in read_count. Unknown
    // keys are ignored.
    while ((kind = get_value(&key, &value)) == CFG_ENTRY || kind == CFG_KEY_ALONE) {
        if (is(key, "Port")) {
            tcp->port = std::atoi(value);
        } else if (is(key, "LoginTimeout")) {
            if (!read_count("LoginTimeout", value, tcp->login_timeout)) {
                return kReadFailed;
            }
        } else if (is(key, "MaxConnections")) {
            if (!read_count("MaxConnections", value, tcp->max_connections)) {
                return kReadFailed;
            }
        }
    }
    return kind;
}

int read_comm(const char *) {
    auto *comm = iComm_Init();
    if (!comm) {
        return no_memory();
    }
    iComm_Done(pComm);
    pComm = comm;
    char *key, *value;
    int kind;
    // Unlike the other readers of known sections, this one stops at a key alone; read_sections
    // then reports it as a bad parameter.
    while ((kind = get_value(&key, &value)) == CFG_ENTRY) {
        if (is(key, "BufferSize")) {
            comm->BufferSize = std::atoi(value);
        } else if (is(key, "DataEncryption")) {
            comm->DataEncryption = static_cast<char>(*strlower(value));
        } else if (is(key, "CheckPwd")) {
            // An empty command would make system() accept every password.
            if (!*value) {
                warnE(" parameter 'CheckPwd' in [Communications] section is empty...%d\n",
                      entry_line);
                return kReadFailed;
            }
            if (!set_string(comm->CheckPwd, value)) {
                return no_memory();
            }
        } else if (is(key, "PwdKey")) {
            if (!pwdkey_from_hex(value, comm->pwd_key)) {
                warnE(
                    " parameter 'PwdKey' in [Communications] section must be 128 hexadecimal "
                    "digits...%d\n",
                    line_ini);
                return kReadFailed;
            }
        }
    }
    return kind;
}

int read_env(const char *header) {
    EnvSet *set = iEnv_Init(from(header, 12));
    if (!set) {
        return no_memory();
    }
    char *key, *value;
    int kind;
    while ((kind = get_value(&key, &value)) == CFG_ENTRY || kind == CFG_KEY_ALONE) {
        // A key alone is stored with an empty value, as "name=".
        iEnv_Add(set, key, value);
    }
    if (!iLEnv_Add(pLEnv, set)) {
        iEnv_Done(set);
    }
    return kind;
}

// Maps a key to the member it sets, so that read_driver can store every setting through the same
// code; null for an unknown key.
char *DriverEntry::*driver_field(const char *key) {
    static constexpr struct {
        const char *key;
        char *DriverEntry::*field;
    } kFields[] = {
        {"Program", &DriverEntry::Program},     {"Environment", &DriverEntry::Environment},
        {"Auth", &DriverEntry::Auth},           {"CommandLine", &DriverEntry::CommandLine},
        {"Directory", &DriverEntry::Directory}, {"Database", &DriverEntry::Database},
        {"UserID", &DriverEntry::UserID},       {"Password", &DriverEntry::Password},
        {"Server_CP", &DriverEntry::Server_CP}, {"Client_CP", &DriverEntry::Client_CP},
    };
    for (const auto &f : kFields) {
        if (is(key, f.key)) {
            return f.field;
        }
    }
    return nullptr;
}

int read_driver(const char *header) {
    DriverEntry *driver = iDriver_Init(from(header, 7));
    if (!driver) {
        return no_memory();
    }
    char *key, *value;
    int kind;
    while ((kind = get_value(&key, &value)) == CFG_ENTRY || kind == CFG_KEY_ALONE) {
        char *DriverEntry::*field = driver_field(key);
        if (!field) {
            continue;
        }
        // Lower-cased in the value buffer before copying, because complete_driver compares the
        // first letter with 's' and 'd' only.
        if (field == &DriverEntry::Auth) {
            strlower(value);
        }
        if (!set_string(driver->*field, value)) {
            // The driver is not in pLDrv yet, so it has to be freed here.
            iDriver_Done(driver);
            return no_memory();
        }
    }
    if (!iLDriver_Add(pLDrv, driver)) {
        iDriver_Done(driver);
    }
    return kind;
}

// One requestor line: "name:p2:p3:p4 = accept driver NAME" or
// "= reject MESSAGE". Runs of ':' count as one separator.
bool add_requestor(const char *key, const char *value) {
    std::string_view rest(key);
    std::string fields[4];
    for (auto &field : fields) {
        std::size_t start = rest.find_first_not_of(':');
        if (start == std::string_view::npos) {
            warnE(" Bad requestor list in line:%d\n", line_ini);
            return false;
        }
        rest.remove_prefix(start);
        std::size_t end = rest.find(':');
        field = rest.substr(0, end);
        // Without a further ':' end is npos, which remove_prefix must not be given, so the whole
        // remainder is removed.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    char action = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
    // The offsets are the lengths of "accept driver " (14) and "reject " (7), so the words must be
    // parted by single blanks: "accept driver ora" gives "ora". Only the first letter of the
    // action is looked at.
    const char *text = action == 'a' ? from(value, 14) : from(value, 7);
    iLReq_Add(pLReq, fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str(),
              text, action);
    return true;
}

int read_requestors(const char *) {
    char *key, *value;
    int kind;
    while ((kind = get_value(&key, &value)) == CFG_ENTRY || kind == CFG_KEY_ALONE) {
        if (kind == CFG_ENTRY && !add_requestor(key, value)) {
            return kReadFailed;
        }
    }
    return kind;
}

// A section this reader does not know: it must be empty.
int read_unknown(const char *) {
    char *key, *value;
    // An entry's kind goes back to read_sections, which fails the load on anything but a header or
    // the end of file.
    return get_value(&key, &value);
}

SectionReader reader_for(const char *header) {
    if (is(header, "TCP")) {
        return read_tcp;
    }
    if (is(header, "Communications")) {
        return read_comm;
    }
    // These two are matched by prefix because the record's name follows in the same header.
    if (starts(header, "Environment")) {
        return read_env;
    }
    if (starts(header, "driver")) {
        return read_driver;
    }
    if (is(header, "Requestor_List")) {
        return read_requestors;
    }
    return read_unknown;
}

// Resolves the driver's set and fills in defaults; false after a message.
bool complete_driver(DriverEntry *d) {
    if (!iDriver_SetEnv(d)) {
        warnE(" Not found Environment=%s for Driver=%s\n", d->Environment ? d->Environment : "",
              d->drv_name);
        return false;
    }
    struct Default {
        char *DriverEntry::*field;
        const char *if_missing, *if_empty;
    };
    static constexpr Default kDefaults[] = {
        {&DriverEntry::Program, "", ""},     {&DriverEntry::Auth, "", ""},
        {&DriverEntry::CommandLine, "", ""}, {&DriverEntry::Directory, "", ""},
        {&DriverEntry::Database, "*", "*"},  {&DriverEntry::UserID, "*", "*"},
        {&DriverEntry::Password, "*", "*"},  {&DriverEntry::Server_CP, "*", "*"},
        {&DriverEntry::Client_CP, "", "*"},
    };
    for (const auto &def : kDefaults) {
        char *&field = d->*def.field;
        // A null fill keeps the value from the file. Missing and empty can differ: without a
        // Client_CP line the field becomes "", but "Client_CP =" makes it "*".
        const char *fill = !field ? def.if_missing : (*field ? nullptr : def.if_empty);
        if (fill && !set_string(field, fill)) {
            no_memory();
            return false;
        }
    }
    // No field in the table is null after the loop. A missing Auth has become "" and is refused
    // here, so each driver must state one.
    if (d->Auth[0] != 's' && d->Auth[0] != 'd') {
        warnE(" Not unknow Auth=%s for Driver=%s\n", d->Auth, d->drv_name);
        return false;
    }
    return true;
}

// Runs after the whole file is read, so a driver may name an environment, and a requestor a
// driver, whose section comes later. The first failure ends the check.
bool check_model() {
    for (int i = 0; i < iLDriver_Last(pLDrv); ++i) {
        if (!complete_driver(iLDriver_Get(pLDrv, i))) {
            return false;
        }
    }
    for (int i = 0; i < iLReq_Last(pLReq); ++i) {
        RequestorEntry *r = iLReq_Get(pLReq, i);
        if (r->action == 'a' && !iReq_SetDrv(r)) {
            warnE(" Not found Driver=%s for Requestor=%s\n", r->action_text, r->req_name);
            return false;
        }
    }
    if (!pTCP) {
        warnE(" TCP port is undefined...\n");
        return false;
    }
    if (!pComm) {
        warnE(" [Communications] section is undefined...\n");
        return false;
    }
    if (!pComm->CheckPwd) {
        warnE(" parameter 'CheckPwd' isn't defined in [Communications] section...\n");
        return false;
    }
    if (pComm->BufferSize == 0) {
        pComm->BufferSize = 16384;
    }
    return true;
}

// Forgets any model of an earlier load, so every load starts afresh.
void reset_model() {
    iTCP_Done(pTCP);
    iComm_Done(pComm);
    // Requestors point to drivers and drivers to environment sets, so the lists are freed in that
    // order, each before the one it refers to.
    iLReq_Done(pLReq);
    iLDriver_Done(pLDrv);
    iLEnv_Done(pLEnv);
    pTCP = nullptr;
    pComm = nullptr;
    pLEnv = iLEnv_Init();
    pLDrv = iLDriver_Init();
    pLReq = iLReq_Init();
}

int read_sections() {
    char *key, *value;
    int kind = get_value(&key, &value);
    while (kind != LEX_EOF) {
        if (kind != LEX_SECTION) {
            return bad_parameter();
        }
        char header[kBuf];
        // key points into the buffer that the reader's first get_value call overwrites, so the
        // reader gets its own copy of the header.
        std::memcpy(header, key, kBuf);
        // When the reader stops at the next header, key already holds that header's text, so the
        // loop goes on without reading again.
        kind = reader_for(header)(header);
        if (kind == kReadFailed) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int load_cfg_file(const char *path) {
    cfg_name = path;
    if (!cfg_lex_open(path)) {
        warnE(" Can't open file: %s\n", path);
        return 0;
    }
    // Comes after the open, so a file that cannot be opened leaves the earlier model in place. A
    // failure from here on does not bring it back.
    reset_model();
    if (!pLEnv || !pLDrv || !pLReq) {
        cfg_lex_close();
        no_memory();
        return 0;
    }
    int ok = read_sections();
    cfg_lex_close();
    return ok && check_model() ? 1 : 0;
}

int load_cfg() {
    return load_cfg_file(kCfgName);
}
