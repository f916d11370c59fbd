// QA mode: replays the lines of the file "qa" through several arithmetic
// patterns and reports round-off statistics and residue mismatches.
#pragma once

#include <cstdint>

// QA types (9999 - the special exponent of Advanced/Time).
enum QaType : int32_t {
    QA_LL_CAREFUL = 0,   // 9999: squarings, round-off sampled, careful squarings
    QA_LL_CHECKED = 1,   // 9998: squarings, round-off every iteration
    QA_MIXED_OPS = 2,    // 9997: additions, chains, three ways to square
    QA_MULTIPLY = 3,     // 9996: products of rotating random numbers
    QA_RANDOM_LL = 4,    // 9995: squarings of random numbers, several exponents
    QA_CHECKS_ONLY = 5,  // 9994: no arithmetic
};

// One qa line: "%lu,%lu,%lu,%lu,%s".
struct QaLine {
    uint32_t p = 0;
    uint32_t fft_len = 0;
    uint32_t iterations = 0;
    uint32_t shift = 0;  // not below p: draw one
    char residue[24] = {};
};
// 1 a full line, 0 the end marker (exponent 0), -1 a malformed line.
int qa_parse_line(const char* text, QaLine* line);

// Running mean and spread of the round-offs after the skipped iterations.
struct QaStats {
    uint32_t n = 0;
    double sum = 0.0;
    double mean = 0.0;
    double s = 0.0;  // sum of squared deviations
};
void qa_stats_add(QaStats* st, double x);
// "avg: %6.6f, stddev: %6.6f, #stdev to 0.5: %6.6f\n"; with fewer than two
// values or no spread the undefined figures read "n/a".
void qa_stats_line(const QaStats* st, char* buffer, int size);

// 0 when the FFT set-up failed or a stop was requested, else 1.
int32_t selftest_qa_run(int32_t type);
