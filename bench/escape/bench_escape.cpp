// Throughput of the escape translator on a 30,000-byte statement full of
// clauses, translated repeatedly into the agent's 31,232-byte buffer.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "escape/escape.h"

namespace {

// Builds exactly size bytes by cycling through the clauses and cutting the surplus, so the last
// clause may be left incomplete.
std::string statement(size_t size) {
    static const char *const clauses[] = {"{d '2001-02-03'}",
                                          "{ts '2001-02-03 04:05:06.789'}",
                                          "{fn ucase(name)}",
                                          "{fn convert(x, SQL_INTEGER)}",
                                          "{fn concat('x', {fn lcase(b)})}",
                                          "{oj t1 left outer join t2 on t1.a = t2.a}",
                                          "{escape '\\'}",
                                          "{fn locate('b', name)}",
                                          "{t '10:20:30'}",
                                          "{fn year({d '2001-02-03'})}"};
    std::string text = "select ";
    for (size_t i = 0; text.size() < size; ++i) {
        text += clauses[i % std::size(clauses)];
        // Every third clause, starting with i = 0, is followed by the "from" text, the others by a
        // comma.
        text += i % 3 ? ", " : " from t where a = b and ";
    }
    text.resize(size);
    return text;
}

}  // namespace

int main() {
    // The function table must be set up before the first translation.
    if (init_hash() != 1) {
        return 1;
    }
    const std::string text = statement(30000);
    // One byte more than the limit passed below, for the terminating zero.
    std::vector<char> out(ESC_OUT_LIMIT + 1);
    constexpr int rounds = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        convert_escape(text.c_str(), out.data(), ESC_OUT_LIMIT);
    }
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // Counts input bytes in units of a million: 30000 * 2000 / 1e6 is 60, so a run of 0.5 s would
    // print 120 MB/s.
    double mb = static_cast<double>(text.size()) * rounds / 1e6;
    std::printf("escape translation: %zu-byte statement, %d rounds, %.3f s, %.1f MB/s\n",
                text.size(), rounds, seconds.count(), mb / seconds.count());
    return 0;
}
