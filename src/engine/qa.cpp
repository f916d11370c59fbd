// QA mode over the file "qa".
#include "engine/qa.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>
#include <string>

#include <x86intrin.h>

#include "cpu/cpu.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "engine/torture.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "store/results.h"
#include "store/text_io.h"

namespace {

// Replays the lines of the file "qa" as arithmetic runs and reports round-off, sum differences and
// residue on the screen and in the results file. selftest_qa_run drives it: qa_parse_line reads a
// line, ll_setup makes ll_number, the type picks the pattern of operations, and after_iteration
// collects the error figures. The FFT code passes its state through globals, so maxerr is cleared
// after an iteration and the residue is taken before fft_done.
void say(const char* text)
{
    os_print(text);
    results_write(text);
}

// Like a new Lucas-Lehmer test's shift count.
uint32_t draw_shift(uint32_t p)
{
    if (ll_test_hooks.draw_shift) return ll_test_hooks.draw_shift(p) % p;
    // The two 15-bit draws fill bits 0 to 14 and 16 to 30; the time-stamp counter, where the CPU
    // has one, is added with wrap-around. The remainder keeps the shift below p.
    uint32_t s = (uint32_t(std::rand() & 0x7FFF) << 16) + uint32_t(std::rand() & 0x7FFF);
    if (cpu_flags & CPU_RDTSC) s += uint32_t(__rdtsc());
    return s % p;
}

const double ROUNDOFF_LEVELS[5] = {0.3, 0.325, 0.35, 0.375, 0.4};

// Made anew for each exponent, so no figure carries over from one run to the next.
struct RunState {
    QaStats stats;
    uint32_t level_counts[5] = {};
    double largest = 0.0;
    uint32_t largest_count = 0;
    double maxdiff = 0.0;
};

// Must run between one iteration and the next, since it reads and then clears maxerr. x has to be
// the number just written, whose header holds the sums compared here.
void after_iteration(RunState& rs, uint32_t i, uint32_t skip, FftNumber x)
{
    const double err = maxerr;
    // With skip 40 the statistics start at i = 41, while the level counts and the largest error
    // also take in the earlier iterations.
    if (i > skip) qa_stats_add(&rs.stats, err);
    // The levels are cumulative: an error of 0.36 raises the counts for 0.3, 0.325 and 0.35.
    for (int k = 0; k < 5; ++k)
        if (err >= ROUNDOFF_LEVELS[k]) ++rs.level_counts[k];
    if (err > rs.largest) {
        rs.largest = err;
        rs.largest_count = 1;
    } else if (err == rs.largest) {
        ++rs.largest_count;
    }
    maxerr = 0.0;
    const FftNumberHeader* h = fft_header(x);
    const double diff = std::fabs(h->sumin - h->sumout);
    if (diff > rs.maxdiff) rs.maxdiff = diff;
    if (fft_error_flags & FFT_ILLEGAL_SUMOUT) {
        say("Warning: ILLEGAL SUMOUT\n");
        // The value is replaced by 11 so that the loop can go on; the final residue then no longer
        // belongs to the start value.
        fft_from_double(11.0, x);
        fft_error_flags = 0;
    } else if (fft_error_flags & FFT_SUMOUT_MISMATCH) {
        say("Warning: SUMOUT MISMATCH\n");
        fft_error_flags = 0;
    }
}

// Works on ll_number, which suits type 2, where x and ll_number stay the same number during the
// loop. Type 3 rotates its numbers, so there ll_number goes stale.
void save_round_trip()
{
    char name[32];
    selftest_temp_name(name, sizeof name);
    if (!ll_write_save_file(name, 0, 0, 0)) say("Warning: File write failed\n");
    const uint32_t n = uint32_t(fft_length);
    // Wiping the words first means a read that restores nothing cannot pass unnoticed: the old
    // value is gone, and the final residue shows it.
    for (uint32_t i = 0; i < n; ++i) fft_set_word(ll_number, i, 0);
    FILE* f = nullptr;
    int16_t kind = 0;
    uint32_t counter = 0, shift = 0, error_word = 0;
    if (!engine_open_save_header(name, &f, &kind, &counter) ||
        !ll_read_save_file(f, &shift, &error_word))
        say("Warning: File read failed\n");
    std::remove(name);
}

// Type 2's chain through y and z that leaves x as it was.
void identity_chain(FftNumber x, FftNumber y, FftNumber z)
{
    // With x = 5: y = 10 and x = 10 - 5 = 5, twice over; then y = 10 and z = 0; then y = 15 and x
    // = 5; last x = 0 + 5.
    fft_add_quick(x, x, y);
    fft_sub_quick(y, x, x);
    fft_add(x, x, y);
    fft_sub(y, x, x);
    fft_addsub(x, x, y, z);
    fft_addsub(y, x, y, x);
    fft_add(z, x, x);
}

}  // namespace

int qa_parse_line(const char* text, QaLine* line)
{
    unsigned long v[4] = {};
    char res[24] = {};
    // A lone "0" ends the file, so the end marker is looked for before the field count. An empty
    // line gives a negative n and counts as malformed. The width 23 leaves room for the terminator
    // in res, and line is written to only on success.
    const int n = std::sscanf(text, "%lu,%lu,%lu,%lu,%23s", &v[0], &v[1], &v[2], &v[3], res);
    if (n >= 1 && v[0] == 0) return 0;
    if (n < 5) return -1;
    for (unsigned long x : v)
        if (x > 0xFFFFFFFFul) return -1;
    if (v[0] < 5) return -1;
    line->p = uint32_t(v[0]);
    line->fft_len = uint32_t(v[1]);
    line->iterations = uint32_t(v[2]);
    line->shift = uint32_t(v[3]);
    std::snprintf(line->residue, sizeof line->residue, "%s", res);
    return 1;
}

// Updates mean and squared deviations without keeping the values. For 0.1 then 0.3, the mean goes
// from 0.1 to 0.2 and s grows by (0.3 - 0.2) * (0.3 - 0.1) = 0.02; the old mean is needed there,
// so it is replaced last.
void qa_stats_add(QaStats* st, double x)
{
    st->sum += x;
    ++st->n;
    if (st->n == 1) {
        st->mean = x;
        st->s = 0.0;
        return;
    }
    const double m = st->mean + (x - st->mean) / st->n;
    st->s += (x - m) * (x - st->mean);
    st->mean = m;
}

void qa_stats_line(const QaStats* st, char* buffer, int size)
{
    const double avg = st->n ? st->sum / st->n : 0.0;
    if (st->n < 2) {
        std::snprintf(buffer, size_t(size), "avg: %6.6f, stddev: n/a, #stdev to 0.5: n/a\n", avg);
        return;
    }
    // Sample deviation, hence n - 1: the values 0.1 and 0.3 give sqrt(0.02 / 1) = 0.1414, and 0.5
    // lies (0.5 - 0.2) / 0.1414 = 2.12 deviations above their average.
    const double sd = std::sqrt(st->s / (st->n - 1));
    // Written as a negation so that a NaN also takes this branch, and the division below never
    // sees zero.
    if (!(sd > 0.0)) {
        std::snprintf(buffer, size_t(size), "avg: %6.6f, stddev: %6.6f, #stdev to 0.5: n/a\n", avg,
                      sd);
        return;
    }
    std::snprintf(buffer, size_t(size), "avg: %6.6f, stddev: %6.6f, #stdev to 0.5: %6.6f\n", avg,
                  sd, (0.5 - avg) / sd);
}

int32_t selftest_qa_run(int32_t type)
{
    std::srand(unsigned(std::time(nullptr)));
    std::vector<std::string> lines;
    if (!text_read_lines("qa", lines)) {
        os_print("File named 'qa' could not be opened.\n");
        return 1;
    }
    char text[300];
    for (const std::string& raw : lines) {
        QaLine q;
        const int parsed = qa_parse_line(raw.c_str(), &q);
        if (parsed == 0) break;
        if (parsed < 0) {
            say(("Skipping malformed line in qa file: " + text_printable(raw, TEXT_ONE_LINE) + "\n").c_str());
            continue;
        }
        // Type 4 takes its number of exponents from the shift field: 350 gives three runs, at p, p
        // - 2 and p - 4, and a value below 100 gives none. The check for p < 5 ends the series
        // before the unsigned p could wrap.
        const uint32_t runs = type == QA_RANDOM_LL ? q.shift / 100 : 1;
        uint32_t p = q.p;
        for (uint32_t run = 0; run < runs; ++run, p -= 2) {
            if (p < 5) break;
            const int32_t r = ll_setup(p, q.fft_len);
            if (r != 0) {
                std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", r);
                say(text);
                return 0;
            }
            RunState rs;
            const uint32_t skip = type <= QA_MULTIPLY ? 40 : 2;
            uint32_t shift = q.shift;
            // A line asks for a random shift by giving one not below p. Its expected residue still
            // applies, because ll_residue64 takes the shift out again.
            if (shift >= p) {
                shift = draw_shift(p);
                std::snprintf(text, sizeof text, "Units bit = %u\n", shift);
                say(text);
            }
            FftNumber x = ll_number;
            const uint32_t n_len = uint32_t(fft_length);
            for (uint32_t i = 0; i < n_len; ++i) fft_set_word(x, i, 0);
            if (type == QA_MULTIPLY || type == QA_RANDOM_LL) {
                for (uint32_t i = 0; i < n_len; ++i) {
                    // The run-time's rand gives 15 bits.
                    const int odd = std::rand() & 1;
                    // Words get random values from -32767 to 32767.
                    const int v = std::rand() & 0x7FFF;
                    fft_set_word(x, i, odd ? v : -v);
                }
            } else {
                uint32_t word = 0;
                int32_t bit = 0;
                // The start value 4 is bit 2, moved up by the shift; bits wrap at p because 2^p is
                // 1 modulo 2^p-1. For p = 7 and shift 6 this is bit 8 % 7 = 1, and 4 * 64 = 256 is
                // indeed 2 modulo 127. The 64-bit sum cannot overflow.
                fft_bit_to_word(uint32_t((uint64_t(shift) + 2) % p), &word, &bit);
                fft_set_word(x, word, int32_t(1) << bit);
            }
            FftNumber y = nullptr, z = nullptr;
            if (type == QA_MIXED_OPS || type == QA_MULTIPLY) {
                y = fft_number_alloc();
                z = fft_number_alloc();
                if (!y || !z) {
                    fft_done();
                    ll_number = nullptr;
                    std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n",
                                  FFT_ERR_MEMORY);
                    say(text);
                    return 0;
                }
                fft_from_double(234872639921.0, y);
                fft_from_double(1982387192367.0, z);
                // Type 3 needs y and z in transformed form from its first iteration on.
                fft_forward(y, y);
                fft_forward(z, z);
                sumdiff_limit *= 16.0;
            }
            const uint32_t iters = q.iterations;
            for (uint32_t i = 0; i < iters; ++i) {
                const int first_half = i < iters / 2;
                switch (type) {
                case QA_LL_CAREFUL:
                    norm_variant_index = (i % 64 == 37) ? NORM_CHECK : 0;
                    if (!generic_reduction) postfft_flag = first_half;
                    // Careful squarings wait for the second half, when first_half no longer sets
                    // postfft_flag. With 200 iterations they fall on i = 108 and 172.
                    if (i > iters / 2 && i % 64 == 44) {
                        ll_careful_square(x, &shift, p);
                    } else {
                        ll_prepare_square(&shift, p);
                        fft_square(x);
                    }
                    break;
                case QA_LL_CHECKED:
                case QA_RANDOM_LL:
                    norm_variant_index = NORM_CHECK;
                    if (!generic_reduction) postfft_flag = first_half;
                    ll_prepare_square(&shift, p);
                    fft_square(x);
                    break;
                case QA_MIXED_OPS:
                    for (uint32_t d = 0; d < i % 8; ++d) {
                        fft_add(x, x, x);
                        // Doubling S*2^shift is booked as one more bit of shift, so S stays the
                        // same and the residue is unaffected. Shift p - 1 goes to 0, as 2^p is 1
                        // here.
                        if (++shift == p) shift = 0;
                    }
                    if (i % 16 == 13) identity_chain(x, y, z);
                    ll_prepare_square(&shift, p);
                    if (i % 4 == 0) {
                        fft_square(x);
                    } else if (i % 4 == 1) {
                        fft_forward(x, x);
                        fft_mul_both_transformed(x, x, x);
                    } else {
                        fft_forward(x, y);
                        fft_mul_transformed(y, x);
                    }
                    break;
                // On entry x is an ordinary number while y and z are transformed. The product
                // lands in z, and the rotation makes it the new x; the transformed old x and the
                // old y become y and z, which restores that state for the next iteration.
                case QA_MULTIPLY: {
                    ll_prepare_square(&shift, p);
                    fft_sub_transformed(y, z, z);
                    fft_forward(x, x);
                    fft_mul_both_transformed(z, x, z);
                    FftNumber old_x = x, old_y = y;
                    x = z;
                    y = old_x;
                    z = old_y;
                    break;
                }
                default:
                    break;
                }
                after_iteration(rs, i, skip, x);
                if (os_stop_requested()) {
                    fft_done();
                    ll_number = nullptr;
                    return 0;
                }
                if (type == QA_MIXED_OPS && i % 1024 == 255) save_round_trip();
            }

            // ll_residue64 reads ll_number, and after type 3's rotations x may be another of the
            // three numbers.
            ll_number = x;
            uint32_t high = 0, low = 0;
            ll_residue64(shift, &high, &low);
            // Read while the set-up still stands, and it includes the factor 16 applied for types
            // 2 and 3.
            const double limit = sumdiff_limit;
            fft_done();
            ll_number = nullptr;
            if (type == QA_LL_CHECKED || type == QA_MULTIPLY || type == QA_RANDOM_LL) {
                qa_stats_line(&rs.stats, text, sizeof text);
                say(text);
            }
            // Types 3 and 4 start from random words, so no residue can be expected of them.
            if (type <= QA_MIXED_OPS) {
                char res[24];
                std::snprintf(res, sizeof res, "%08X%08X", high, low);
                if (strcasecmp(res, q.residue) != 0) {
                    std::snprintf(text, sizeof text, "Warning: Residue mismatch. Expected %s\n",
                                  q.residue);
                    say(text);
                }
            }
            std::snprintf(text, sizeof text,
                          "Exp/iters: %u/%u, res: %08X%08X, maxerr: %6.6f/%u, %u/%u/%u/%u/%u, "
                          "maxdiff: %9.9f/%9.9f\n",
                          p, iters, high, low, rs.largest, rs.largest_count, rs.level_counts[0],
                          rs.level_counts[1], rs.level_counts[2], rs.level_counts[3],
                          rs.level_counts[4], rs.maxdiff, limit);
            say(text);
        }
    }
    // Also reached after residue mismatches, which are reported as text and do not change the
    // return value.
    return 1;
}
