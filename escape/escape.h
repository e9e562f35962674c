// Escape-clause translator: rewrites the call-level escape clauses of client
// SQL ({d ...}, {t ...}, {ts ...}, {oj ...}, {escape ...}, {fn ...}) into
// Ingres SQL in one pass. Everything outside braces is copied unchanged; a
// clause that cannot be translated is written back in a raw form (beginning
// with '{') so that it still reaches Ingres, which then reports the error.
// Nothing is reported to the caller.
//
// The translator keeps process-wide state and runs one translation at a time.
#ifndef ESCAPE_ESCAPE_H
#define ESCAPE_ESCAPE_H

#include <array>
#include <cstdint>
#include <memory>

// ---- Translation -----------------------------------------------------------

// The most bytes of translation the agent takes for one statement text; its
// buffer holds them and the terminator.
constexpr int32_t ESC_OUT_LIMIT = 31231;

// Translates the zero-terminated text src into dst, writing at most limit
// (>= 0) bytes of translation; dst must have room for limit + 1 bytes and
// must not overlap src, which is only read. The result is always
// zero-terminated: a translation that reaches the limit is cut there and the
// terminating zero goes into the extra byte. Function and type names are
// found only after init_hash; without them their clauses stay raw.
void convert_escape(const char *src, char *dst, int32_t limit);

// ---- Name tables -----------------------------------------------------------

// One row of the scalar-function table: lower-case name, number of arguments
// and the selector of its rewrite.
struct esc_func_row {
    const char *name;
    int16_t args;
    int32_t code;
};

// One row of the type table: lower-case type name and its SQL type code.
struct esc_type_row {
    const char *name;
    int16_t sql_type;
};

// Both tables end with a row whose name is nullptr.
extern const esc_func_row esc2func[];
extern const esc_type_row name2datatype[];

// A chained hash table of 100 buckets. An entry points at its key text
// (the caller's string, not copied; it must outlive the table) and owns the
// rest of its chain.
struct esc_hash_entry {
    const char *key;
    std::unique_ptr<esc_hash_entry> next;
    int value;
};

struct esc_hash {
    static constexpr int buckets = 100;
    std::array<std::unique_ptr<esc_hash_entry>, buckets> bucket;
};

// hash_tbl maps the names of esc2func, hash_datatype those of name2datatype,
// each to its row index.
extern esc_hash hash_tbl;
extern esc_hash hash_datatype;

// Clears both tables and enters every row of esc2func and name2datatype.
// Returns 1, or 0 when an entry cannot be allocated (the tables then hold
// the names entered so far).
int init_hash();

// Returns the value stored for key (compared exactly, case-sensitive). When
// key is absent: with insert 0 returns -1; with insert 1 enters key with
// value at the front of its bucket's chain and returns value, or -1 when the
// entry cannot be allocated. A key that is present is never entered twice.
int look(esc_hash &table, const char *key, int value, int insert);

#endif  // ESCAPE_ESCAPE_H
