// The Lucas-Lehmer test: the squaring loop, its error checks and the result.
#include "engine/ll_test.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <x86intrin.h>

#include "bigint/bigint.h"
#include "bigint/bigint_temp.h"
#include "cpu/cpu.h"
#include "cpu/timer.h"
#include "engine/engine_hooks.h"
#include "engine/ll_save.h"
#include "engine/save_file_name.h"
#include "engine/stop_check.h"
#include "engine/work_loop.h"
#include "fft/fft_careful.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/comm_message.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/worktodo.h"

// The number under test, held in transform form. ll_setup allocates it and leaves it null on
// failure; ll_test squares it in place, and the save-file and residue code reads the same number.
FftNumber ll_number = nullptr;

// The error memory outlives a call of ll_test. A failed check returns to the caller, the test
// resumes from its save file, and the same iteration is then compared with the values kept here. 0
// means no failure yet.
uint32_t ll_last_error_iteration = 0;
// Set when the same round-off error appears twice at one iteration. The next run then does that
// single squaring with ll_careful_square and clears the flag.
int ll_redo_careful = 0;
double ll_saved_sums[2] = {0.0, 0.0};
double ll_saved_maxerr = 0.0;

// Only the squaring hook must be set, as ll_test calls it unconditionally. The null entries fall
// back to random_shift and ll_is_known_prime.
LlTestHooks ll_test_hooks = {ll_plain_square, nullptr, nullptr};

namespace {

constexpr uint32_t KNOWN_PRIMES[] = {
    2,      3,      5,      7,       13,      17,      19,      31,       61,       89,
    107,    127,    521,    607,     1279,    2203,    2281,    3217,     4253,     4423,
    9689,   9941,   11213,  19937,   21701,   23209,   44497,   86243,    110503,   132049,
    216091, 756839, 859433, 1257787, 1398269, 2976221, 3021377, 6972593,  13466917, 20996011,
    24036583, 25964951};

constexpr const char* REPRODUCIBLE =
    "Disregard last error.  Result is reproducible and thus not a hardware problem.\n";

// The first iteration from i on that the plain path must leave to the long
// one: a server turn (every 64th), the error memory's two iterations, the
// checked last 50, a progress or results line, an interim residue or file.
uint32_t ll_plain_run_end(uint32_t i, uint32_t p, int32_t interim_residues, int32_t interim_files)
{
    // Rounds up to a multiple of 64, and i itself counts: 65 gives 128, but 64 gives 64, an empty
    // run that sends iteration 64 down the long path. Multiples of 128 and 65536 are covered too.
    uint32_t end = (i + 63) & ~63u;
    // Can only pull the end down, and ignores anything outside [i, end). So
    // ll_last_error_iteration - 8 may wrap around when no error is remembered; the huge value is
    // simply dropped.
    const auto before = [&](uint32_t j) {
        if (j >= i && j < end) end = j;
    };
    // ll_test works out its zero check once per run, from the run's first iteration, so a run must
    // not cross this boundary.
    before(51);  // where the zeroed-data check starts
    before(ll_last_error_iteration - 8);
    before(ll_last_error_iteration);
    before(p > 50 && p - 50 > i ? p - 50 : i);
    // Next j >= i whose j+1 is a multiple of m (or within `spread` above one).
    const auto multiple = [&](uint32_t m, uint32_t spread) {
        if (m == 0) return;
        // The long path tests its counter after the increment, hence i + 1. With m = 100, i = 120
        // leaves 21 and gives 199, whose successor is 200. With spread 2, i = 200 leaves 1 and is
        // itself the answer.
        const uint32_t r = (i + 1) % m;
        before(r <= spread ? i : i + (m - r));
    };
    // Residues are printed at three counters in a row, the multiple and the two after it, so all
    // three must leave the plain path.
    if (interim_residues != 0) multiple(uint32_t(interim_residues), 2);
    if (interim_files != 0) multiple(uint32_t(interim_files), 0);
    if (OutputIterations > 0) multiple(uint32_t(OutputIterations), 0);
    if (ResultsFileIterations > 0) multiple(uint32_t(ResultsFileIterations), 0);
    return end;
}

// The error path shared by every check: report, count, restart.
int error_path(uint32_t iteration, uint32_t p, const char* text, int kind, bool hardware,
               LlErrorWord* error_word, const char* name)
{
    char line[320];  // room for the 255-character message and the counts
    std::snprintf(line, sizeof line, "Iteration: %u/%u, %s", iteration, p, text);
    results_write_and_print(line);
    ll_count_error(kind, error_word);
    engine_rolling_reset();
    if (hardware) results_write_and_print("Possible hardware failure, consult the readme.txt file.\n");
    results_write_and_print("Continuing from last save file.\n");
    // The count was added to the caller's copy, which ends with ll_test's return. Writing it into
    // the save file carries it over the restart, while the file's iteration and words stay those
    // from before the error.
    ll_update_error_word(name, *error_word);
    // 1 asks for the test to continue from its save file. A wait that returns zero is passed on as
    // 0, the same result ll_test gives for a stop.
    if (hardware) return engine_wait_five_minutes() ? 1 : 0;
    return 1;
}

// Gives a shift from 0 to p - 1, the range ll_prepare_square relies on; p must not be 0.
uint32_t random_shift(uint32_t p)
{
    std::srand(unsigned(std::time(nullptr)));
    // The run-time's rand gives 15 bits.
    uint32_t s = (uint32_t(std::rand() & 0x7FFF) << 16) + uint32_t(std::rand() & 0x7FFF);
    // The seed changes once a second, so the time-stamp counter tells apart draws made within the
    // same second. The unsigned sum may wrap, which does no harm before the reduction.
    if (cpu_flags & CPU_RDTSC) s += uint32_t(__rdtsc());
    return s % p;
}

void write_failed(const char* name)
{
    char text[80];
    std::snprintf(text, sizeof text, "Error writing intermediate file: %s\n", name);
    results_write_and_print(text);
}

}  // namespace

// ll_test does not call this itself, because the memory has to survive its restarts. Values left
// from another exponent could otherwise be matched against an unrelated iteration.
void ll_reset_error_memory()
{
    ll_last_error_iteration = 0;
    ll_redo_careful = 0;
    ll_saved_sums[0] = ll_saved_sums[1] = 0.0;
    ll_saved_maxerr = 0.0;
}

// The shift and iteration are ignored because the caller has already doubled the shift and placed
// the -2 that goes in with this squaring.
void ll_plain_square(FftNumber x, uint32_t, uint32_t*)
{
    fft_square(x);
}

int32_t ll_setup(uint32_t p, uint32_t fft_len)
{
    ll_number = nullptr;
    int32_t c = -1;
    uint32_t len = fft_len;
    // An odd length is a flag and not a size: 4097 asks for 4096 words with c = 1, where 4096 asks
    // for the same words with c = -1.
    if (fft_len & 1) {
        c = 1;
        len = fft_len - 1;
    }
    const int32_t r = fft_setup(1.0, 2, p, c, len);
    if (r != 0) return r;
    ll_number = fft_number_alloc();
    // The set-up has already succeeded here, so it is undone before returning. After any nonzero
    // result there is neither a number nor a set-up left by this call.
    if (!ll_number) {
        fft_done();
        return FFT_ERR_MEMORY;
    }
    return 0;
}

uint32_t ll_exponent()
{
    // fft_n need not be p under generic reduction, but the modulus 2^p-1 has exactly p bits: 127
    // is 2^7-1 and has bit length 7.
    if (generic_reduction) return uint32_t(big_bit_length(generic_modulus));
    return uint32_t(fft_n);
}

// The number held is x*2^s, and its square is x^2*2^(2s), so the shift doubles modulo p and the -2
// must go in at the new shift. Call it once before each squaring; a second call would double the
// shift again.
void ll_prepare_square(uint32_t* shift, uint32_t p)
{
    uint32_t s = *shift * 2u;
    // One subtraction is enough because the old shift is below p. For p = 31 and shift 20, 40
    // becomes 9. The doubling must fit in 32 bits.
    if (s >= p) s -= p;
    *shift = s;
    fft_addin_at_bit(-2, s);
}

namespace {

// Nothing to split into: let the caller's checks see a failure.
void flag_no_room(FftNumber) { fft_error_flags |= FFT_ILLEGAL_SUMOUT; }

struct ShiftStep {
    uint32_t* shift;
    uint32_t p;
};

// Adapts ll_prepare_square to the callback form, so that fft_careful_square chooses the point at
// which the shift doubles and the -2 is placed.
void shift_step(void* context)
{
    const ShiftStep* step = static_cast<const ShiftStep*>(context);
    ll_prepare_square(step->shift, step->p);
}

}  // namespace

// Takes care of the shift and the -2 itself, so the caller must not call ll_prepare_square first.
// With a null shift neither happens. If there is no room to split the number, the flag raised
// makes ll_test report an illegal sumout.
void ll_careful_square(FftNumber x, uint32_t* shift, uint32_t p)
{
    // This lives on the stack, so the context pointer is good only while fft_careful_square runs.
    ShiftStep step{shift, p};
    fft_careful_square(x, flag_no_room, shift ? shift_step : nullptr, &step);
}

// The error word is four 8-bit counters, with kind as the byte index. Each stops at its limit so
// that it cannot carry into its neighbour: for kind 1, 0x00000100 becomes 0x00000200, but
// 0x0000FF00 stays. The reproducible count stops at 127 and leaves its byte's top bit clear.
void ll_count_error(int kind, LlErrorWord* error_word)
{
    const int bit = kind * 8;
    const uint32_t limit = kind == LL_ERR_REPRODUCIBLE ? 127u : 255u;
    const uint32_t count = (*error_word >> bit) & 0xFFu;
    if (count < limit) *error_word += 1u << bit;
}

// The margin is a percentage from the settings, 0.5 by default. A yes makes ll_test check the
// round-off of every ordinary squaring and never use the plain path.
int ll_near_fft_limit()
{
    char text[32];
    ini_get_string(quarr_ini_name, "NearFFTLimitPct", text, 31, "0.5");
    return fft_near_limit(std::atof(text)) ? 1 : 0;
}

int ll_residue64(uint32_t shift, uint32_t* high, uint32_t* low)
{
    // Bit j of x*2^-s mod 2^p-1 is bit (j + s) mod p of x.
    uint64_t value = 0;
    // ll_test reads a negative result as an illegal double in the data and 0 as a number that is
    // zero modulo 2^p-1, which means prime.
    const int32_t r = fft_rotated_residue64(ll_number, shift, ll_exponent(), &value);
    *low = uint32_t(value);
    *high = uint32_t(value >> 32);
    return r;
}

int ll_is_known_prime(uint32_t p)
{
    for (uint32_t k : KNOWN_PRIMES)
        if (k == p) return 1;
    return 0;
}

uint32_t ll_check_value(uint32_t p, int prime, uint32_t high, uint32_t low, uint32_t shift,
                        LlErrorWord error_word)
{
    // FNV-1a over the line's fields, seeded with the program's mark.
    uint32_t h = 2166136261u;
    // Bytes are taken low to high by shifting, so the value does not depend on the machine's byte
    // order. The order of the calls below is part of the result: swapping two fields changes the
    // value.
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    };
    mix(0x5152524Eu);  // "QRRN"
    mix(p);
    mix(prime ? 1u : 0u);
    mix(high);
    mix(low);
    mix(shift);
    mix(error_word);
    return h;
}

// Runs the counter from iteration up to p, where a zero value means 2^p-1 is prime. ll_setup must
// have succeeded, and unless iteration is 2, ll_number and shift must already hold the saved
// state. Returns 0 for a stop or a failed store, and 1 when the test is finished, other work comes
// first, or an error calls for a resume from the save file.
int ll_test(uint32_t p, uint32_t iteration, uint32_t shift, LlErrorWord error_word)
{
    uint32_t save_interval = uint32_t(DiskWriteTime) * 60u;
    const int32_t interim_files = ini_get_int(quarr_ini_name, "InterimFiles", 0);
    const int32_t interim_residues = ini_get_int(quarr_ini_name, "InterimResidues", interim_files);
    const int32_t throttle = ini_get_int(quarr_ini_name, "Throttle", 0);
    timer_clear_all();
    uint32_t last_save = store_now();
    char name[16];
    engine_save_file_name(name, p);

    current_work_exponent = p;
    current_work_kind = 0;
    current_work_fraction = double(iteration) / double(p);

    char text[256];
    if (iteration == 2) {
        shift = ll_test_hooks.draw_shift ? ll_test_hooks.draw_shift(p) % p : random_shift(p);
        const uint32_t n_len = uint32_t(fft_length);
        for (uint32_t i = 0; i < n_len; ++i) fft_set_word(ll_number, i, 0);
        uint32_t word = 0;
        int32_t bit = 0;
        // The starting value 4 is bit 2, rotated by the shift. For p = 31 and shift 30 it lands on
        // bit 32 mod 31 = 1. The sum is taken in 64 bits so it cannot wrap before the reduction.
        fft_bit_to_word(uint32_t((uint64_t(shift) + 2) % p), &word, &bit);
        fft_set_word(ll_number, word, int32_t(1) << bit);
        engine_rolling_start();
        // Makes the save interval look expired, so a large exponent gets its first save file at
        // the first multiple of 128 instead of after a full interval.
        if (p > 1500000) last_save = 0;
        std::snprintf(text, sizeof text, "Starting primality test of M%u\n", p);
    } else {
        char format[80];
        // The text is formatted twice because the number of decimals is a setting: with a
        // precision of 2 this leaves [%.2f%%] for the second pass to fill.
        std::snprintf(format, sizeof format,
                      "Resuming primality test of M%%u at iteration %%u [%%.%df%%%%]\n",
                      int(PercentPrecision));
        std::snprintf(text, sizeof text, format, p, iteration,
                      engine_display_percent(iteration * 100.0 / p));
    }
    os_print(text);
    const int near_limit = ll_near_fft_limit();
    // Fetched once for the whole test, so it relies on the squarings leaving the number's data
    // where it is.
    const double* word1 = fft_word_address(ll_number, 1);
    uint32_t since_progress = 0;
    int stop_flag = 0;
    int prework_flag = 0;
    double smallest_err = 1.0, largest_err = 0.0;

    // Iterations below plain_until need only the squaring and its error
    // checks: no server turn, save, message or round-off check falls on
    // them, so they skip that bookkeeping. Timer 0 runs throughout and is
    // read at the progress lines.
    uint32_t plain_until = 0;
    timer_start(0);
    while (iteration < p) {
        const bool plain = iteration < plain_until;
        int save_now = 0;
        int must_exit = 0;
        int check = 0;
        if (plain) {
            norm_variant_index = 0;
            if (!generic_reduction) postfft_flag = 1;
            // Squarings whose checks all pass go round here; the first one
            // that fails a check goes on to the checks below.
            const bool zero_check = p > 1000 && iteration > 50;
            const AddinPlace* places = fft_addin_table();
            bool failed = false;
            while (iteration < plain_until) {
                // A break here leaves iteration below plain_until, which is how the code after the
                // loop tells a stop request from a run that reached its end.
                if (engine_stop_check()) break;
                // ll_prepare_square, with the placement table looked up once.
                shift = shift * 2u >= p ? shift * 2u - p : shift * 2u;
                // Without a table, or when the table cannot place this shift, the general routine
                // does the placing.
                if (!places || !fft_addin_place_from(places, -2, shift)) fft_addin_at_bit(-2, shift);
                ll_test_hooks.square(ll_number, iteration, &shift);
                if (throttle > 0) os_sleep(uint32_t(throttle));
                ++since_progress;
                // Looking at one word is only a cheap filter, since a single zero word can be
                // genuine. The full 50-word check below decides, and if it passes the plain run
                // carries on. The counter is not yet advanced, so a report names the failing
                // iteration.
                if (fft_error_flags != 0 || shift >= p || (zero_check && word1[0] == 0.0)) {
                    failed = true;
                    break;
                }
                ++iteration;
            }
            if (!failed) {
                // A stop request: the next iteration goes the long way,
                // which saves and stops.
                if (iteration < plain_until) stop_flag = 1;
                // Sends the next iteration down the long path, which alone works out a new plain
                // run.
                plain_until = 0;
                continue;
            }
        } else {
            if (iteration % 64 == 0) {
                current_work_fraction = double(iteration) / double(p);
                if (!comm_talk_to_server()) stop_flag = 1;
                if (!engine_pause_check()) stop_flag = 1;
                if (iteration % 65536 == 0) {
                    if (engine_find_prework()) prework_flag = 1;
                    const double t = fft_time_per_iteration(1.0, 2, p, -1, cpu_type);
                    double blocks = 1.0;
                    // Blocks of 65536 iterations in half a day's running hours. At 24 hours and
                    // 0.05 s per iteration that is 864000 / 65536, cut to 13, so the rolling
                    // average is updated at every 13th multiple of 65536. The fallback of 1 keeps
                    // the modulo below from dividing by zero.
                    if (t > 0.0 && CPUHours > 0) blocks = std::trunc(CPUHours * 3600.0 / t * 0.5 / 65536.0);
                    const uint32_t every = blocks >= 1.0 && blocks < 4e9 ? uint32_t(blocks) : 1u;
                    if ((iteration / 65536) % every == 0 && CPUHours > 0) {
                        engine_rolling_update(every * t * 65536.0 * 24.0 / CPUHours);
                        engine_rolling_start();
                    }
                }
            }
            if (engine_stop_check()) stop_flag = 1;
            // Saving shortly before a remembered failure keeps a repeat cheap. After an error at
            // 1000, the save made in pass 992 holds counter 993, so a second failure repeats only
            // a few squarings.
            save_now = iteration == ll_last_error_iteration - 8 || iteration == ll_last_error_iteration;
            must_exit = stop_flag || prework_flag;
            // The last 50 squarings are always checked (all of them for tiny p).
            check = must_exit || save_now || near_limit || ErrorCheck || iteration + 50 >= p;
            // Timed saves are decided only here, where check is already set, so the squaring that
            // goes into such a file has had its round-off looked at.
            if (iteration % 128 == 0) {
                check = 1;
                if (store_now() - last_save > save_interval) save_now = 1;
            }

            // Cleared for each long pass so that the value tested below belongs to this squaring
            // alone.
            maxerr = 0.0;
            if (ll_redo_careful && iteration == ll_last_error_iteration) {
                ll_careful_square(ll_number, &shift, p);
                ll_redo_careful = 0;
                // The round-off test is skipped for the careful squaring, whose purpose is to get
                // past an error already seen twice.
                check = 0;
            } else {
                norm_variant_index = check ? NORM_CHECK : 0;
                if (!generic_reduction) {
                    const bool interim_next = interim_residues != 0 &&
                                              (iteration + 1) % uint32_t(interim_residues) <= 2;
                    // 0 where the words themselves are needed next: for a save, a stop, a residue,
                    // a coming careful squaring or the final result. Otherwise 1 lets consecutive
                    // squarings run together.
                    postfft_flag = must_exit || save_now || ll_redo_careful || iteration + 1 == p ||
                                           interim_next
                                       ? 0
                                       : 1;
                }
                ll_prepare_square(&shift, p);
                ll_test_hooks.square(ll_number, iteration, &shift);
                if (throttle > 0) os_sleep(uint32_t(throttle));
            }
            ++since_progress;
        }

        // Error checks; the first that fires ends the pass.
        if (fft_error_flags & FFT_ILLEGAL_SUMOUT)
            return error_path(iteration, p, "ERROR: ILLEGAL SUMOUT\n", LL_ERR_HARDWARE, true,
                              &error_word, name);
        if (fft_error_flags & FFT_SUMOUT_MISMATCH) {
            const FftNumberHeader* h = fft_header(ll_number);
            // Exact equality is intended. The same two sums at the same iteration after a restart
            // show a repeatable computation, so it is counted and the loop goes on with the flags
            // cleared. A random fault would hardly give the same digits.
            if (iteration == ll_last_error_iteration && h->sumin == ll_saved_sums[0] &&
                h->sumout == ll_saved_sums[1]) {
                results_write_and_print(REPRODUCIBLE);
                ll_count_error(LL_ERR_REPRODUCIBLE, &error_word);
                fft_error_flags = 0;
            } else {
                std::snprintf(text, sizeof text, "ERROR: SUM(INPUTS) != SUM(OUTPUTS), %.16g != %.16g\n",
                              h->sumin, h->sumout);
                // Must be stored before returning, since the resumed test compares its own values
                // with these.
                ll_last_error_iteration = iteration;
                ll_saved_sums[0] = h->sumin;
                ll_saved_sums[1] = h->sumout;
                return error_path(iteration, p, text, LL_ERR_SUM_MISMATCH, true, &error_word, name);
            }
        }
        if (check && maxerr >= LL_ROUNDOFF_LIMIT) {
            if (iteration == ll_last_error_iteration && maxerr == ll_saved_maxerr) {
                results_write_and_print(REPRODUCIBLE);
                ll_count_error(LL_ERR_REPRODUCIBLE, &error_word);
                fft_error_flags = 0;
                results_write_and_print(
                    "For added safety, redoing iteration using a slower, more reliable method.\n");
                // Unlike a repeated sum mismatch, a repeated round-off error is not accepted. The
                // iteration stays remembered, so the resumed test redoes just that squaring the
                // careful way.
                ll_redo_careful = 1;
                engine_rolling_reset();
                results_write_and_print("Continuing from last save file.\n");
                ll_update_error_word(name, error_word);
                return 1;
            }
            std::snprintf(text, sizeof text, "ERROR: ROUND OFF (%.10g) > 0.40\n", maxerr);
            ll_last_error_iteration = iteration;
            ll_saved_maxerr = maxerr;
            return error_path(iteration, p, text, LL_ERR_ROUNDOFF, false, &error_word, name);
        }
        if (shift >= p)
            return error_path(iteration, p, "ERROR: Shift counter corrupt.\n", LL_ERR_HARDWARE, true,
                              &error_word, name);
        // Zero words are normal at both ends of a test. Early values are still short, and for a
        // prime the value at counter p - 1 is a single power of two up to sign, then 0 at p;
        // passes p - 2 and p - 1 are therefore left out. An iteration that already failed is not
        // refused again, which would restart the test forever.
        if (p > 1000 && iteration > 50 && iteration + 2 < p && iteration != ll_last_error_iteration) {
            bool zeroed = true;
            for (int i = 0; i < 50; ++i)
                if (word1[i] != 0.0) {
                    zeroed = false;
                    break;
                }
            if (zeroed) {
                ll_last_error_iteration = iteration;
                return error_path(iteration, p, "ERROR: FFT data has been zeroed!\n", LL_ERR_HARDWARE,
                                  true, &error_word, name);
            }
        }

        // From here the counter names the value just computed, and the output and save files below
        // use it in that sense.
        ++iteration;
        if (plain) continue;

        if (ErrorCheck) {
            // The first squarings work on tiny numbers with almost no round-off, which would pin
            // the minimum near zero.
            if (maxerr < smallest_err && iteration > 30) smallest_err = maxerr;
            if (maxerr > largest_err) largest_err = maxerr;
        }

        if (OutputIterations > 0 && iteration % uint32_t(OutputIterations) == 0) {
            char format[64];
            std::snprintf(format, sizeof format, "Iteration: %%u / %%u [%%.%df%%%%]",
                          int(PercentPrecision));
            std::snprintf(text, sizeof text, format, iteration, p,
                          engine_display_percent(iteration * 100.0 / p));
            engine_print_timestamp();
            os_print(text);
            if (ErrorCheck && iteration > 30) {
                std::snprintf(text, sizeof text, ".  Round off: %10.10f to %10.10f", smallest_err,
                              largest_err);
                os_print(text);
            }
            os_print(".  Per iteration time: ");
            timer_stop(0);
            const double total = timers[0];
            // timer_print shows a timer's content, so the average is put there for the print and
            // the total is then restored or cleared. The divisor is at least 1, as this pass has
            // already been counted. Cumulative timing keeps both the total and the count.
            timers[0] = total / since_progress;
            timer_print(0, TIMER_NL | TIMER_OPT_CLR);
            if (CumulativeTiming) {
                timers[0] = total;
            } else {
                timers[0] = 0.0;
                since_progress = 0;
            }
            timer_start(0);
        }

        if ((ResultsFileIterations > 0 && iteration % uint32_t(ResultsFileIterations) == 0) ||
            (quiet_mode && must_exit)) {
            std::snprintf(text, sizeof text, "Iteration %u / %u\n", iteration, p);
            results_write(text);
        }

        if (must_exit) {
            // A stop gives 0. Work that has to come first gives 1, so the caller goes on, and only
            // once this state is on disk.
            if (ll_write_save_file(name, iteration, shift, error_word)) return stop_flag ? 0 : 1;
            write_failed(name);
            return 0;
        }
        if (save_now) {
            save_interval = uint32_t(DiskWriteTime) * 60u;
            if (!ll_write_save_file(name, iteration, shift, error_word)) {
                write_failed(name);
                // After a failed write the next try comes within ten minutes, however long the
                // normal interval is. The line above takes the setting afresh at each save.
                if (save_interval > 600) save_interval = 600;
            }
            last_save = store_now();
        }
        if (interim_residues != 0 && iteration % uint32_t(interim_residues) <= 2) {
            uint32_t high, low;
            ll_residue64(shift, &high, &low);
            std::snprintf(text, sizeof text, "M%u interim Wc%d residue %08X%08X at iteration %u\n", p,
                          7, high, low, iteration);
            results_write_and_print(text);
        }
        if (interim_files != 0 && iteration % uint32_t(interim_files) == 0) {
            char interim[32];
            // Numbered by multiple: with an interval of 100000, counter 300000 gives the suffix
            // .003. The result of the write is ignored, so a failure here does not disturb the
            // test.
            std::snprintf(interim, sizeof interim, "%.8s.%03u", name, iteration / uint32_t(interim_files));
            ll_write_save_file(interim, iteration, shift, error_word);
        }
        // Near the FFT limit, or with ErrorCheck on, each squaring needs its round-off checked,
        // and a pending careful squaring needs the long path, so no plain run is planned then.
        if (!stop_flag && !prework_flag && !near_limit && !ErrorCheck && !ll_redo_careful)
            plain_until = ll_plain_run_end(iteration, p, interim_residues, interim_files);
    }

    // The end: the residue, the result line and its records.
    uint32_t high = 0, low = 0;
    const int r = ll_residue64(shift, &high, &low);
    if (r < 0)
        return error_path(p, p, "ERROR: Illegal double encountered.\n", LL_ERR_HARDWARE, true,
                          &error_word, name);
    char line[200];
    const uint32_t check = ll_check_value(p, r == 0, high, low, shift, error_word);
    if (r == 0)
        std::snprintf(line, sizeof line, "M%u is prime! Wc%d: %08X,%08X\n", p, 7, check, error_word);
    else
        std::snprintf(line, sizeof line, "M%u is not prime. Res64: %08X%08X. Wc%d: %08X,%u,%08X\n", p,
                      high, low, 7, check, shift, error_word);
    HeldResult held;
    char residue[20];
    std::snprintf(residue, sizeof residue, "%08X%08X", high, low);
    comm_result_message(&held.record, int32_t(p), r == 0 ? RESULT_PRIME : RESULT_NOT_PRIME, residue);
    held.has_record = true;
    held.lines.push_back(line);
    held.text = line;
    os_print(line);
    // The results file first: a result the server has but the user lacks is
    // lost too. Until both have it, and the entry is gone, the save files
    // stay.
    if (!result_store(&held)) return 0;
    const bool known = (ll_test_hooks.known_prime ? ll_test_hooks.known_prime(p) : ll_is_known_prime(p)) != 0;
    const auto remove_save_files = [&] {
        // The files of a newly found prime are kept as evidence; only a composite result or an
        // already known prime lets them go.
        if (r != 1 && !known) return;
        std::remove(name);
        char previous[16];
        ll_backup_name(name, 'q', previous);
        std::remove(previous);
    };
    // A stop that leaves the entry kept as finished leaves its save files
    // to nothing but a later test of the same exponent, which must not start
    // from this one's.
    // A prime has no factors to look for: its other lines go with its test
    // lines, in the one change that a stop keeps whole.
    bool kept = false;
    if (!result_entry_done(1.0, 2, p, -1, r == 0 ? WORK_DONE_FACTORED : WORK_DONE_TEST, 0, &kept)) {
        if (kept) remove_save_files();
        return 0;
    }
    remove_save_files();
    engine_rolling_reset();

    // Repeats until a stop request or a failed server turn, and each way out returns 0. The result
    // is already stored and the entry finished by then, so stopping here loses nothing.
    if (r == 0 && !known && !SilentVictory) {
        for (;;) {
            os_print("New Mersenne Prime!!!!  ");
            os_print(line);
            os_beep();
            if (os_stop_requested()) return 0;
            if (!comm_talk_to_server()) return 0;
            // Without a pause this loop would hold a processor at full load.
            if (os_sleep(LL_ANNOUNCE_PAUSE_MS, os_stop_requested)) return 0;
        }
    }
    return 1;
}
