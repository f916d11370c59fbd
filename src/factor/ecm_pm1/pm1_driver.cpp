// P-1 driver. One call works through a state machine of steps; an
// arithmetic or memory error ends the attempt, and the call starts again
// from the last save file.
#include "factor/ecm_pm1/pm1_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <unistd.h>

#include "bigint/bigint_mul.h"
#include "cpu/timer.h"
#include "engine/engine_hooks.h"
#include "engine/save_file_name.h"
#include "engine/stop_check.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "factor/ecm_pm1/pm1_bounds.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "factor/ecm_pm1/pm1_save.h"
#include "factor/ecm_pm1/prime_sieve.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "store/clock.h"
#include "store/comm_message.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/worktodo.h"

namespace {

constexpr double ROUNDOFF_LIMIT = 0.40625;
constexpr int32_t NO_LINES = 999999999;

// How an attempt ends besides the results of pm1_run.
constexpr int32_t ATTEMPT_ARITH_ERROR = -1;
constexpr int32_t ATTEMPT_MEMORY_ERROR = -2;
constexpr int32_t RESUME_ALREADY_DONE = -3;  // the bounds asked for are done

enum class Step {
    exponent, rest, gcd1, stage2_start, plan, pass, segment_end, gcd2, split, complete, found,
    at_once,
};

// Where taking a stage again a prime at a time ended when its GCD was all
// of N: a proper factor (in ecm_factor), or one prime power of that stage
// that takes every factor at once (prime 0: no single one was seen).
struct AllAtOnce {
    int stage = 0;
    uint32_t prime = 0, power = 0;
};

// Where a split read from the save file goes on: the fields of its state.
struct SplitAt {
    bool resumed = false;
    uint32_t prime = 0, power = 0, specials = 0, one_by_one = 0;
};

struct Run {
    double k;
    uint32_t b, n;
    int32_t c;
    uint32_t B1, B2_start, B2, bits_done;
    // Where the stage 2 of this number's file began: it covers the primes
    // above this up to b2_done (0 until stage 2 is planned).
    uint32_t b2_from = 0;
    int32_t work_type;  // the worktodo.ini kind told when P-1 finishes
    std::string line;   // the worktodo.ini line the run is for ("" none)
    char name[FACTOR_SAVE_NAME_BYTES];
    uint32_t last_save = 0;
    uint32_t save_interval = 0;
    uint32_t error_marker = 0;
    int stop = 0;
    int factor_stage = 0;
    int near = 0;
    uint32_t start = 3;  // x before stage 1 (start_value)
    AllAtOnce at_once;
    SplitAt split_at;
    double last_server = 0, last_screen = 0, last_results = 0;
    Pm1State st;
    FftNumber x = nullptr, acc = nullptr;
    bool x_transformed = false;
    uint32_t iteration = 0;
    uint32_t prime = 0;
    // stage 2
    uint32_t separate = 0;
    FftNumber temp = nullptr;
    double err_maxerr = 0;
};

void say(const char* text) { os_print(text); }

void say_both(const char* text) { results_write_and_print(text); }

uint32_t now() { return store_now(); }

bool qa_bit(int bit) { return (ecm_qa_control >> bit) & 1; }
void qa_clear(int bit) { ecm_qa_control &= ~(1 << bit); }

// x back from its transformed form: squaring is the only way out of it.
void x_to_normal(Run& r) {
    if (!r.x_transformed) return;
    fft_mul_both_transformed(r.x, r.x, r.x);
    r.x_transformed = false;
}

void save(Run& r, uint32_t counter, bool with_acc) {
    // The split writes its own files (save_split); its r.acc may be 0.
    if (pm1_state_is_split(r.st.state)) return;
    x_to_normal(r);
    // No resume in stage 2 reads the counter, and b2_start is only the
    // current segment's: the counter keeps where the file's stage 2 began.
    if (r.st.state == PM1_STATE_STAGE2 && r.b2_from != 0) counter = r.b2_from;
    if (!pm1_save_write(r.name, &r.st, counter, r.x, with_acc ? r.acc : nullptr))
        factor_report_save_error(r.name);
}

bool arithmetic_error(Run& r) {
    if (fft_error_flags == 0 && maxerr < ROUNDOFF_LIMIT) return false;
    r.err_maxerr = maxerr;
    return true;
}

void periodic(Run& r, int stage, double f) {
    if (transform_count - r.last_server <= 200) return;
    if (stage == 1) current_work_fraction = r.B2 != r.B1 ? 0.5 * f : f;
    else current_work_fraction = 0.5 + 0.5 * f;
    if (!factor_hooks.talk_to_server() || !factor_hooks.pause_check()) r.stop = 1;
    r.last_server = transform_count;
}

// again: the stage taken again a prime at a time, after a GCD of all of N.
void progress(Run& r, int stage, double f, bool again = false) {
    const double pct = engine_display_percent(100.0 * f);
    const char* how = again ? ", a prime at a time," : "";
    char fmt[80], line[200];
    if (OutputIterations != NO_LINES && transform_count - r.last_screen >= 2.0 * OutputIterations) {
        std::snprintf(fmt, sizeof fmt, "%%s stage %d%s is %%.%df%%%% complete. Time: ", stage, how,
                      int(PercentPrecision));
        std::snprintf(line, sizeof line, fmt, modulus_text, pct);
        engine_print_timestamp();
        os_print(line);
        timer_stop(0);
        timer_print(0, TIMER_NL | TIMER_OPT_CLR);
        timer_start(0);
        r.last_screen = transform_count;
    }
    if ((ResultsFileIterations != NO_LINES &&
         transform_count - r.last_results >= 2.0 * ResultsFileIterations) ||
        (quiet_mode && r.stop)) {
        std::snprintf(fmt, sizeof fmt, "%%s stage %d%s is %%.%df%%%% complete.\n", stage, how,
                      int(PercentPrecision));
        std::snprintf(line, sizeof line, fmt, modulus_text, pct);
        results_write(line);
        r.last_results = transform_count;
    }
}

bool exponent_bit(const BigInt* e, uint32_t bit) {
    return (e->words[bit / 32] >> (bit % 32)) & 1u;
}

uint32_t isqrt32(uint32_t v) {
    uint32_t s = uint32_t(std::sqrt(double(v)));
    while (uint64_t(s) * s > v) --s;
    while (uint64_t(s + 1) * (s + 1) <= v) ++s;
    return s;
}

// The value stage 1 starts from. 3 serves every base but a power of 3: 3 is
// then a power of the base, so modulo every prime of 3^n+-1 its order
// divides 2n, and with n's primes below B1 x meets 1 modulo all of N at
// once. Such a number starts from the smallest value that is no power of 3
// and shares no prime with N (2, since the set-up takes the 2s of 3^n+-1
// out of N; QA mode keeps them in). A shared prime would be 0 in every
// stage-2 difference and be found whatever the bounds, the reason the 2s
// and 3s are out of N. The value follows from N alone, so a resumed run
// goes on with the one it began with.
uint32_t start_value(uint32_t b, const BigInt* N) {
    uint32_t root = b;
    while (root > 1 && root % 3 == 0) root /= 3;
    if (b < 3 || root != 1 || !N || big_len(N) == 0) return 3;
    for (uint32_t v = 2;; ++v) {
        uint32_t t = v;
        while (t % 3 == 0) t /= 3;
        if (t != 1 && std::gcd(v, ecm_residue_mod(N, v)) == 1) return v;
    }
}

// ---- Stage 1 ------------------------------------------------------------

uint32_t exponent_limit(const Run& r) {
    return r.st.b1_target < 1000000 ? r.st.b1_target : 1000000;
}

// The exponent the squarings cover: the prime powers up to the limit, as
// far as its words hold them; *prime is the prime after the last.
BigInt* exponent_part(const Run& r, uint32_t* prime) {
    sieve_start(2);
    *prime = sieve_next_prime();
    const uint32_t w = uint32_t(1.5 * exponent_limit(r)) / 32 + 4;
    BigInt* E = big_new(int32_t(2 * w));
    pm1_stage1_exponent(r.k, r.b, r.n, r.c, E, r.st.b1_target, prime, 0, w);
    return E;
}

// No number for the next step: what stage 1 has done goes to the save file
// (counter as the state's resume reads it) before the run stops.
int32_t stage1_out_of_memory(Run& r, uint32_t counter) {
    say("Out of memory\n");
    save(r, counter, false);
    return PM1_STOP;
}

int32_t stage1_exponent_part(Run& r) {
    timer_start(0);
    timer_start(1);
    const uint32_t lim = exponent_limit(r);
    BigInt* E = exponent_part(r, &r.prime);
    const uint32_t t = uint32_t(big_bit_length(E) - 1);
    fft_setup_mulconst(int32_t(r.start));
    r.st.state = PM1_STATE_STAGE1_EXP;
    bool save_due = false;
    while (r.iteration < t) {
        double f = double(r.iteration) / t;
        if (r.prime < r.B1) f *= double(r.prime) / r.B1;
        periodic(r, 1, f);
        const bool bit = exponent_bit(E, t - 1 - r.iteration);
        if (r.error_marker == r.iteration) {
            // Taken first: without it x is still what the iteration count says.
            FftNumber three = bit ? factor_hooks.number_alloc() : nullptr;
            if (bit && !three) {
                std::free(E);
                return stage1_out_of_memory(r, r.iteration);
            }
            factor_hooks.careful_square(r.x, nullptr, r.n);
            if (bit) {
                fft_from_double(double(r.start), three);
                const int32_t saved = norm_variant_index;
                norm_variant_index = 0;
                fft_mul(three, r.x);
                norm_variant_index = saved;
                fft_number_free(three);
            }
            r.error_marker = 0;
            save_due = true;
        } else {
            r.stop |= factor_hooks.stop_check();
            int32_t v = (r.stop || ErrorCheck || r.near) ? 1 : 0;
            if (r.iteration % 128 == 64) {
                v = 1;
                if (now() - r.last_save > r.save_interval) save_due = true;
            }
            if (!generic_reduction)
                postfft_flag = (!r.stop && !save_due && !qa_bit(0) && r.error_marker == 0 &&
                                r.iteration + 1 != t)
                                   ? 1
                                   : 0;
            norm_variant_index = bit ? v + NORM_MULC : v;
            fft_square(r.x);
        }
        if (arithmetic_error(r)) {
            std::free(E);
            return ATTEMPT_ARITH_ERROR;
        }
        ++r.iteration;
        progress(r, 1, f);
        if (r.stop || save_due || qa_bit(0)) {
            save(r, r.iteration, false);
            if (r.stop) {
                std::free(E);
                return PM1_STOP;
            }
            if (qa_bit(0)) {
                std::free(E);
                qa_clear(0);
                return PM1_QA_AGAIN;
            }
            r.last_save = now();
            save_due = false;
        }
    }
    if (r.error_marker) {
        fft_square(r.x);
        save(r, r.iteration, false);
        r.error_marker = 0;
    }
    norm_variant_index = (ErrorCheck || r.near) ? 1 : 0;
    std::free(E);
    timer_stop(0);
    timer_stop(1);
    if (r.B1 > lim && r.st.b1_target > r.B1) r.st.b1_target = r.B1;
    return PM1_DONE;
}

int32_t stage1_rest(Run& r) {
    for (;;) {
        timer_start(0);
        timer_start(1);
        const uint32_t s = isqrt32(r.st.b1_target);
        r.st.state = PM1_STATE_STAGE1_REST;
        while (r.prime <= r.st.b1_target) {
            const uint32_t p = r.prime;
            // The primes below p are in x; a resume redoes p from the start.
            if (p > r.st.b1_done && !pm1_power(r.x, p)) return stage1_out_of_memory(r, p - 1);
            if (p <= s) {
                const uint32_t q = r.st.b1_target / p;
                uint32_t m = p;
                do {
                    m *= p;
                    if (m > r.st.b1_done && !pm1_power(r.x, p)) return stage1_out_of_memory(r, p - 1);
                } while (m <= q);
            }
            if (arithmetic_error(r)) return ATTEMPT_ARITH_ERROR;
            r.stop = factor_hooks.stop_check();
            const double f = double(p) / r.B1;
            periodic(r, 1, f);
            progress(r, 1, f);
            if (r.stop || qa_bit(1) || now() - r.last_save > r.save_interval) {
                save(r, p, false);
                if (r.stop) return PM1_STOP;
                if (qa_bit(1)) {
                    qa_clear(1);
                    return PM1_QA_AGAIN;
                }
                r.last_save = now();
            }
            r.prime = sieve_next_prime();
            // Past the top of the 32-bit range: no prime is left below the bound.
            if (r.prime < p) break;
        }
        r.st.b1_done = r.st.b2_done = r.st.b1_target;
        timer_stop(0);
        timer_stop(1);
        if (r.B1 > r.st.b1_target) {
            r.st.b1_target = r.B1;
            sieve_start(2);
            r.prime = sieve_next_prime();
            continue;
        }
        break;
    }
    char line[128];
    std::snprintf(line, sizeof line, "%s stage 1 complete. %.0f transforms. Time: ", modulus_text,
                  transform_count);
    say(line);
    timer_print(1, TIMER_NL | TIMER_CLR);
    timer_clear_all();
    transform_count = 0;
    r.last_server = r.last_screen = r.last_results = 0;
    if (ErrorCheck) {
        std::snprintf(line, sizeof line, "Round off: %.10g\n", maxerr);
        say(line);
        maxerr = 0.0;
    }
    return PM1_DONE;
}

// ---- Stage 2 ------------------------------------------------------------

bool row_has_work(const Run& r, uint64_t a, uint32_t j0, uint32_t jmax) {
    for (uint32_t j = j0; j <= jmax; j += 2) {
        if (!stage2_values[(j - 1) / 2]) continue;
        if (pm1_bit(&r.st, a - j) || (stage2_e != 1 && pm1_bit(&r.st, a + j))) return true;
    }
    return false;
}

bool ensure_value_table() {
    const uint32_t need = stage2_d / 2;
    if (stage2_value_count >= need && stage2_values) return true;
    FftNumber* t = static_cast<FftNumber*>(std::realloc(stage2_values, sizeof(FftNumber) * need));
    if (!t) return false;
    for (uint32_t i = stage2_value_count; i < need; ++i) t[i] = nullptr;
    stage2_values = t;
    stage2_value_count = need;
    return true;
}

void clear_held_values() {
    for (uint32_t i = 0; i < stage2_value_count; ++i) {
        if (stage2_values[i]) fft_number_free(stage2_values[i]);
        stage2_values[i] = nullptr;
    }
}

void free_temp(Run& r) {
    if (r.temp) fft_number_free(r.temp);
    r.temp = nullptr;
}

// One pass over the residues [first_residue, first_residue + per pass).
int32_t stage2_pass(Run& r) {
    const uint32_t D = stage2_d;
    bool defer = false;
    pm1_fit_plan(r.k, r.b, r.n, r.c, &r.st, r.bits_done, &defer, &r.separate);
    const uint32_t E = stage2_e;
    if (defer || qa_bit(2)) {
        save(r, 0, true);
        if (qa_bit(2)) {
            qa_clear(2);
            return PM1_QA_AGAIN;
        }
        say("Not enough memory available to run stage 2 now.\n");
        say("Will try again at a later time.\n");
        stop_reason = STOP_PM1_STAGE2;
        return PM1_STOP;
    }
    timer_start(0);
    timer_start(1);
    if (!ensure_value_table()) return ATTEMPT_MEMORY_ERROR;
    clear_held_values();

    uint32_t j0 = 1;
    for (uint32_t count = 0;; j0 += 2) {
        if (!is_coprime(j0, D)) continue;
        if (count++ == r.st.first_residue) break;
    }
    fft_forward(r.x, r.x);
    r.x_transformed = true;
    if (!pm1_etable_init(j0, 2, r.x)) return ATTEMPT_MEMORY_ERROR;
    uint32_t held = 0, jmax = j0;
    for (uint32_t j = j0;; j += 2) {
        if (is_coprime(j, D)) {
            FftNumber y = fft_number_alloc();
            if (!y) return ATTEMPT_MEMORY_ERROR;
            fft_number_copy(pm1_etable[0], y);
            stage2_values[(j - 1) / 2] = y;
            ++held;
            jmax = j;
        }
        if (j + 2 >= D || held == r.st.residues_per_pass) break;
        pm1_etable_step();
        if (arithmetic_error(r)) return ATTEMPT_ARITH_ERROR;
        if (factor_hooks.stop_check() || qa_bit(3)) {
            pm1_etable_free();
            save(r, 0, true);
            if (qa_bit(3)) {
                qa_clear(3);
                return PM1_QA_AGAIN;
            }
            return PM1_STOP;
        }
    }
    pm1_etable_free();

    const uint32_t skip = D >= 2310 ? 13 : D >= 210 ? 11 : 7;
    const uint64_t lo = std::max<uint64_t>(r.st.b2_end / skip, r.st.b2_start);
    uint64_t a = uint64_t(D) * (lo / D + 1);
    const uint64_t step = E == 1 ? D : 2ull * D;
    while (a - D < r.st.b2_end && !row_has_work(r, a, j0, jmax)) a += step;
    if (!pm1_etable_init(uint32_t(a), uint32_t(step), r.x)) return ATTEMPT_MEMORY_ERROR;
    x_to_normal(r);
    r.factor_stage = 2;
    if (r.separate) {
        r.temp = fft_number_alloc();
        if (!r.temp) return ATTEMPT_MEMORY_ERROR;
    }

    bool save_due = false;
    // The checks after each multiplication and each row; 1 = go on.
    auto checks = [&](int32_t* result) -> bool {
        if (arithmetic_error(r)) {
            *result = ATTEMPT_ARITH_ERROR;
            return false;
        }
        const double f = r.st.pairs ? double(r.st.pairs_done) / r.st.pairs : 1.0;
        periodic(r, 2, f);
        progress(r, 2, f);
        if (r.stop || save_due) {
            if (r.stop) pm1_etable_free();
            save(r, 0, true);
            if (r.stop) {
                *result = PM1_STOP;
                return false;
            }
            if (qa_bit(4)) {
                qa_clear(4);
                *result = PM1_QA_AGAIN;
                return false;
            }
            r.last_save = now();
            save_due = false;
        }
        return true;
    };

    int32_t result = PM1_DONE;
    while (a - D < r.st.b2_end) {
        const bool last_row = a + step - D >= r.st.b2_end;
        save_due = now() - r.last_save > r.save_interval || qa_bit(4);
        for (uint32_t j = j0; j <= jmax; j += 2) {
            FftNumber v = stage2_values[(j - 1) / 2];
            if (!v) continue;
            if (!(pm1_bit(&r.st, a - j) || (E != 1 && pm1_bit(&r.st, a + j)))) continue;
            r.stop = factor_hooks.stop_check();
            if (!generic_reduction) postfft_flag = (!r.stop && !save_due) ? 1 : 0;
            FftNumber e0 = pm1_etable[0];
            if (r.temp) {
                fft_sub_transformed(e0, v, r.temp);
                fft_mul_transformed(r.temp, r.acc);
            } else {
                // The table entry gets its value back; its count must not grow.
                const int32_t count = fft_header(e0)->unnorm_count;
                fft_sub_transformed(e0, v, e0);
                fft_mul_transformed(e0, r.acc);
                fft_add_transformed(e0, v, e0);
                fft_header(e0)->unnorm_count = count;
            }
            pm1_bit_clear(&r.st, a - j);
            if (E >= 2) pm1_bit_clear(&r.st, a + j);
            ++r.st.pairs_done;
            if (!checks(&result)) return result;
        }
        if (!last_row) pm1_etable_step();
        r.stop = factor_hooks.stop_check();
        if (!checks(&result)) return result;
        a += step;
    }
    free_temp(r);
    pm1_etable_free();
    clear_held_values();
    if (!generic_reduction) postfft_flag = 0;
    fft_square(r.acc);
    if (arithmetic_error(r)) return ATTEMPT_ARITH_ERROR;
    timer_stop(0);
    timer_stop(1);
    r.st.first_residue += r.st.residues_per_pass;
    return PM1_DONE;
}

// ---- Results ------------------------------------------------------------

void delete_save_files(const Run& r) {
    std::remove(r.name);
    // The p and q files are those of the test of 2^n-1: a factor of any
    // other number leaves that test to run.
    if (r.k != 1.0 || r.b != 2 || r.c != -1) return;
    char other[16];
    engine_save_file_name(other, r.n);
    char with_suffix[40];
    std::snprintf(with_suffix, sizeof with_suffix, "%s%s", other, instance_suffix);
    std::remove(with_suffix);  // p: the test's own save file
    with_suffix[0] = 'q';
    std::remove(with_suffix);
}

// Where the stage 2 done began: above stage 1's bound when a line or a file
// said so, else at that bound.
uint32_t stage2_began(const Run& r) {
    return r.b2_from > r.st.b1_done ? r.b2_from : r.st.b1_done;
}

// ", B1=..." and, with stage 2, ", B2=..." as far as the stages went: a
// stage 2 that began above stage 1's bound states the range it did.
int bounds_text(const Run& r, bool stage2, char* text, size_t size) {
    int len = std::snprintf(text, size, ", B1=%u", r.B1);
    if (!stage2) return len;
    const uint32_t from = stage2_began(r);
    if (from > r.st.b1_done && from < r.B2)
        return len + std::snprintf(text + len, size - size_t(len), ", B2=%u-%u", from, r.B2);
    return len + std::snprintf(text + len, size - size_t(len), ", B2=%u", r.B2);
}

// The entry's P-1 is done once worktodo.ini has it; kept as finished at a
// stop, its save file ends as at a finish, so no later run takes it up. A
// line changed while it ran stays, and so does the file: the line's next run
// goes on from it, or finds its bounds done.
int32_t pm1_entry_done(Run& r) {
    bool kept = false, line_stays = false;
    const bool done = result_entry_done(r.k, r.b, r.n, r.c, WORK_DONE_PMINUS1, uint32_t(r.work_type), &kept,
                                        r.line, &line_stays) != 0;
    if (done || kept) {
        if (r.bits_done == 0 || line_stays) save(r, 0, false);
        else std::remove(r.name);
    }
    return done ? PM1_DONE : PM1_STOP;
}

int32_t completion(Run& r) {
    char line[200];
    int len = std::snprintf(line, sizeof line, "%s completed P-1", modulus_text);
    len += bounds_text(r, r.B2 > r.B1, line + len, sizeof line - size_t(len));
    if (r.B2 > r.B1 && stage2_e > 2)
        len += std::snprintf(line + len, sizeof line - size_t(len), ", E=%u", stage2_e);
    std::snprintf(line + len, sizeof line - size_t(len), ", Wc%d: %08X\n", 7,
                  pm1_check_value(r.n, r.B1, r.B2));
    HeldResult held;
    const std::string aside = ecm_set_aside_line();
    if (!aside.empty()) held.lines.push_back(aside);
    held.lines.push_back(line);
    if (r.bits_done) held.text = line;
    comm_result_message_depth(&held.record, int32_t(r.n), double(r.bits_done) + 0.5);
    held.has_record = true;
    // Until stored, the entry stays, and so does the last save: a finished
    // file would make the next run skip the number without its line.
    if (!result_store(&held)) return PM1_STOP;
    return pm1_entry_done(r);
}

// Every factor of N at once, at one prime power or in a whole stage: no
// proper factor to report and no "no factor" either. The entry's P-1 ends as
// the completion's would, the save file with it.
int32_t all_at_once(Run& r) {
    const AllAtOnce& a = r.at_once;
    char line[240];
    int len = std::snprintf(line, sizeof line, "P-1 found every factor of %s at once in stage #%d",
                            modulus_text, a.stage);
    if (a.prime != 0 && a.power > 1)
        len += std::snprintf(line + len, sizeof line - size_t(len), ", at the prime power %u^%u", a.prime,
                             a.power);
    else if (a.prime != 0)
        len += std::snprintf(line + len, sizeof line - size_t(len), ", at the prime %u", a.prime);
    len += bounds_text(r, a.stage == 2, line + len, sizeof line - size_t(len));
    std::snprintf(line + len, sizeof line - size_t(len), ": no proper factor to report.\n");
    os_print(line);
    HeldResult held;
    const std::string aside = ecm_set_aside_line();
    if (!aside.empty()) held.lines.push_back(aside);
    held.lines.push_back(line);
    if (!result_store(&held)) return PM1_STOP;
    return pm1_entry_done(r);
}

// 0 when the found factor turned out not to divide N (go on to completion).
int32_t factor_found(Run& r, bool* not_a_factor) {
    char line[160];
    if (r.factor_stage == 1)
        std::snprintf(line, sizeof line, "P-1 found a factor in stage #1, B1=%u.\n", r.B1);
    else
        std::snprintf(line, sizeof line, "P-1 found a factor in stage #2, B1=%u, B2=%u.\n", r.B1, r.B2);
    HeldResult held;
    held.lines.push_back(line);
    if (r.bits_done != 0 && !ecm_qa_mode && ecm_factor) {
        // The record's field holds 31 digits; a longer factor would reach
        // the server as another number. Its text line carries it whole.
        char text[MSG_SIZE_RESULT_VALUE + 8];
        big_to_text(ecm_factor, text, int32_t(sizeof text));
        if (std::strlen(text) < MSG_SIZE_RESULT_VALUE) {
            comm_result_message(&held.record, int32_t(r.n), RESULT_FACTOR, text);
            held.has_record = true;
        }
    }
    // Unstored at a stop, the last save is from before the factor: the next
    // run finds it again.
    const int reported = ecm_report_factor(r.k, r.b, r.n, r.c, &held);
    if (reported < 0) {
        ecm_factor_clear();
        return PM1_STOP;
    }
    if (ecm_factor_is_one()) {
        ecm_factor_clear();
        *not_a_factor = true;
        return PM1_DONE;
    }
    if (ecm_qa_mode) {
        std::remove(r.name);
        return PM1_DONE;
    }
    bool kept = false;
    const bool done = result_entry_done(r.k, r.b, r.n, r.c, WORK_DONE_FACTORED, 0, &kept) != 0;
    // Kept as finished at a stop, the save files end as at a finish.
    if (done || kept) {
        if (r.bits_done == 0) save(r, 0, false);
        else delete_save_files(r);
    }
    ecm_factor_clear();
    return done ? PM1_DONE : PM1_STOP;
}

// ---- A GCD of all of N --------------------------------------------------

// The primes of a stage one step at a time. Stage 1: first the primes of
// pm1_stage1_special, the factor that every prime of 2^n-1 or 2^n+1 has in
// its p-1, since only after them can a small
// prime's power complete one order and not all; then each prime up to the
// bound as often as its largest power up to the bound holds it. Stage 2:
// each prime from `from` up to the bound once.
struct PrimeWalk {
    uint32_t special[40] = {};
    uint32_t special_count = 0, special_done = 0;
    uint32_t from = 2, bound = 0;
    bool powers = true;
    uint32_t prime = 0, left = 0, power = 0;  // the current prime, 0 before the first
    bool ended = false;
};

PrimeWalk stage1_walk(const Run& r) {
    PrimeWalk w;
    w.bound = r.B1;
    uint32_t m = pm1_stage1_special(r.k, r.b, r.n, r.c);
    for (uint32_t d = 2; uint64_t(d) * d <= m; ++d)
        while (m % d == 0) w.special[w.special_count++] = d, m /= d;
    if (m > 1) w.special[w.special_count++] = m;
    return w;
}

// The primes of the stages' stage 2: above where it began, up to B2.
PrimeWalk stage2_walk(const Run& r) {
    PrimeWalk w;
    w.from = stage2_began(r) + 1;
    w.bound = r.B2;
    w.powers = false;
    return w;
}

// How many times the walk takes the prime p.
uint32_t walk_powers(const PrimeWalk& w, uint32_t p) {
    uint32_t count = 1;
    if (w.powers)
        for (uint64_t m = p; m * p <= w.bound; m *= p) ++count;
    return count;
}

// The next prime to take (0: none left); w.power is its power so far.
uint32_t walk_next(PrimeWalk& w) {
    if (w.special_done < w.special_count) {
        w.power = 1;
        return w.special[w.special_done++];
    }
    if (w.left == 0) {
        if (w.ended) return 0;
        if (w.prime == 0) sieve_start(w.from);
        const uint32_t p = sieve_next_prime();
        if (p > w.bound || p <= w.prime) {  // past the bound, or past 2^32
            w.ended = true;
            return 0;
        }
        w.prime = p;
        w.power = 0;
        w.left = walk_powers(w, p);
    }
    --w.left;
    ++w.power;
    return w.prime;
}

// A copy of a walk goes on from where it was: the sieve back at its prime.
void walk_resume(const PrimeWalk& w) {
    if (w.prime == 0 || w.ended) return;
    sieve_start(w.prime);
    sieve_next_prime();
}

// The walk after `specials` primes of the special factor and then `power`
// powers of `prime` (0: none of the sieve's yet); false when no walk comes
// by there.
bool walk_at(PrimeWalk& w, uint32_t specials, uint32_t prime, uint32_t power) {
    if (specials > w.special_count) return false;
    w.special_done = specials;
    if (prime == 0) return power == 0;
    if (specials != w.special_count || prime < w.from || prime > w.bound || power == 0 ||
        power > walk_powers(w, prime))
        return false;
    sieve_start(prime);
    if (sieve_next_prime() != prime) return false;
    w.prime = prime;
    w.power = power;
    w.left = walk_powers(w, prime) - power;
    return true;
}

// How far the walk has come, for the progress lines.
double walk_fraction(const PrimeWalk& w) {
    if (w.prime <= w.from || w.bound <= w.from) return w.prime > w.from ? 1.0 : 0.0;
    return std::min(1.0, double(w.prime - w.from) / double(w.bound - w.from));
}

// The primes taken between two GCDs until one is all of N.
uint32_t split_group(const PrimeWalk& w) {
    return isqrt32((w.bound - std::min(w.bound, w.from)) / 16) + 1;
}

// The split's values. Stage 1 again: value[0] is x. Stage 2 again: base is
// stage 1's x, value[0] its power by the last prime (0: none yet), value[1]
// the product of the powers less 1. The marks are the values where a GCD
// last showed no factor and not all of N: a save or a stop keeps them, as
// the values past them may be 0 modulo N.
struct Trace {
    int origin = 1;  // the stage whose GCD was all of N
    int stage = 1;   // the stage taken again
    FftNumber value[2] = {nullptr, nullptr};
    FftNumber mark[2] = {nullptr, nullptr};
    FftNumber base = nullptr, temp = nullptr;
    uint32_t last = 0;
    // At the marks: the walk, value[0]'s prime, and how many primes are
    // still to be taken one at a time (0: a group at a time).
    PrimeWalk mark_walk;
    uint32_t mark_last = 0, one_by_one = 0;
    bool marked = false;    // the marks hold this stage's values
    bool save_now = false;  // the next marks go to the file whatever the time
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace() {
        for (FftNumber v : {value[0], value[1], mark[0], mark[1], base, temp})
            if (v) fft_number_free(v);
    }
};

uint32_t split_state(const Trace& t) {
    if (t.origin == 1) return PM1_STATE_SPLIT1;
    return t.stage == 1 ? PM1_STATE_SPLIT2_STAGE1 : PM1_STATE_SPLIT2;
}

// The split's save file at the marks. x is stage 1's residue that the file
// goes on from once the split is done; stage 2 again keeps its base there.
void save_split(Run& r, const Trace& t) {
    if (!t.marked) return;
    Pm1State s = r.st;
    s.state = split_state(t);
    s.bitmap = nullptr;
    s.bitmap_bytes = 0;
    s.first_residue = t.mark_walk.special_done;
    s.pairs = t.mark_walk.prime ? t.mark_walk.power : 0;
    s.pairs_done = t.one_by_one;
    FftNumber x = t.stage == 2 ? t.base : r.x;
    if (!pm1_save_write(r.name, &s, t.mark_walk.prime, x, t.mark[t.stage - 1]))
        factor_report_save_error(r.name);
}

bool save_due(const Run& r) { return now() - r.last_save > r.save_interval; }

void set_mark(Run& r, Trace& t, const PrimeWalk& w) {
    for (int i = 0; i < t.stage; ++i) fft_number_copy(t.value[i], t.mark[i]);
    t.mark_walk = w;
    t.mark_last = t.last;
    t.marked = true;
    if (t.save_now || save_due(r)) {
        save_split(r, t);
        r.last_save = now();
        t.save_now = false;
    }
}

void back_to_mark(Trace& t, PrimeWalk& w) {
    for (int i = 0; i < t.stage; ++i) fft_number_copy(t.mark[i], t.value[i]);
    w = t.mark_walk;
    walk_resume(w);
    t.last = t.mark_last;
}

bool take_prime(Trace& t, uint32_t p) {
    if (t.stage == 1) return pm1_power(t.value[0], p) != 0;
    if (t.last == 0) {
        fft_number_copy(t.base, t.value[0]);
        if (!pm1_power(t.value[0], p)) return false;
    } else {
        fft_number_copy(t.base, t.temp);
        if (p - t.last > 1 && !pm1_power(t.temp, p - t.last)) return false;
        fft_mul(t.temp, t.value[0]);
    }
    t.last = p;
    fft_number_copy(t.value[0], t.temp);
    if (!fft_add_small(t.temp, -1)) return false;
    fft_mul(t.temp, t.value[1]);
    return true;
}

// One step of the walk into the values, then the checks of every stage:
// errors, a stop, the server, the progress lines.
int32_t trace_step(Run& r, Trace& t, const PrimeWalk& w, uint32_t p) {
    if (!take_prime(t, p)) return ATTEMPT_MEMORY_ERROR;
    if (arithmetic_error(r)) return ATTEMPT_ARITH_ERROR;
    r.stop |= factor_hooks.stop_check();
    const double f = walk_fraction(w);
    periodic(r, t.stage, f);
    progress(r, t.stage, f, true);
    return r.stop ? PM1_STOP : PM1_DONE;
}

// The GCD of the values: PM1_DONE with *all_of_n told and a proper factor
// in ecm_factor, or how the split ends.
int32_t trace_gcd(Trace& t, bool* all_of_n) {
    int done;
    if (t.stage == 2) {
        done = ecm_gcd(t.value[1]);
    } else {
        if (!fft_add_small(t.value[0], -1)) return ATTEMPT_MEMORY_ERROR;
        done = ecm_gcd(t.value[0]);
        fft_add_small(t.value[0], 1);
    }
    if (done == GCD_STOPPED) return PM1_STOP;
    *all_of_n = done == GCD_ALL_OF_N;
    return PM1_DONE;
}

// What a stage taken again gave.
enum class Traced { clean, factor, at_once };

// The stage again from t's values, with a GCD after each group of primes
// and, when a group's is all of N, after each prime of that group: the
// first that is not 1 is a proper factor (ecm_factor), or else its prime
// takes every factor at once (r.at_once). A save due ends a group early,
// so that the file keeps the place after its GCD. PM1_DONE, PM1_STOP on a
// stop, or an attempt error.
int32_t trace_stage(Run& r, Trace& t, PrimeWalk w, Traced* out) {
    const uint32_t group = split_group(w);
    walk_resume(w);
    bool all_of_n = false;
    if (t.one_by_one == 0) {
        for (;;) {
            set_mark(r, t, w);
            uint32_t taken = 0;
            for (uint32_t p; taken < group && !save_due(r) && (p = walk_next(w)) != 0; ++taken) {
                const int32_t res = trace_step(r, t, w, p);
                if (res != PM1_DONE) return res;
            }
            if (taken == 0) {
                *out = Traced::clean;
                return PM1_DONE;
            }
            const int32_t res = trace_gcd(t, &all_of_n);
            if (res != PM1_DONE) return res;
            if (ecm_factor) {
                *out = Traced::factor;
                return PM1_DONE;
            }
            if (!all_of_n) continue;
            back_to_mark(t, w);
            t.one_by_one = taken;
            break;
        }
    }
    for (; t.one_by_one != 0; --t.one_by_one) {
        set_mark(r, t, w);
        const uint32_t p = walk_next(w);
        if (p == 0) break;
        int32_t res = trace_step(r, t, w, p);
        if (res == PM1_DONE) res = trace_gcd(t, &all_of_n);
        if (res != PM1_DONE) return res;
        if (ecm_factor) {
            *out = Traced::factor;
            return PM1_DONE;
        }
        if (all_of_n) {
            r.at_once = {t.stage, p, w.power};
            *out = Traced::at_once;
            return PM1_DONE;
        }
    }
    // The group as a whole, no prime of it alone.
    r.at_once = {t.stage, 0, 0};
    *out = Traced::at_once;
    return PM1_DONE;
}

// Where the split leads: the factor's report, or the line that one prime
// power (or a whole stage) takes every factor at once.
int32_t split_end(Run& r, const Trace& t, Traced how, Step* next) {
    if (how == Traced::factor) {
        r.factor_stage = t.stage;
        *next = Step::found;
    } else {
        // Clean: every GCD of the way was 1, so no prime of it alone showed
        // what the stage's GCD did.
        if (how == Traced::clean) r.at_once = {t.origin, 0, 0};
        *next = Step::at_once;
    }
    r.st.state = t.origin == 1 ? PM1_STATE_STAGE1_REST : PM1_STATE_STAGE2_DONE;
    return PM1_DONE;
}

FftNumber alloc_if_none(FftNumber* v) {
    if (!*v) *v = fft_number_alloc();
    return *v;
}

int32_t split_run(Run& r, Trace& t, Step* next) {
    const SplitAt& at = r.split_at;
    const bool stage2_again = at.resumed && r.st.state == PM1_STATE_SPLIT2;
    Traced how = Traced::clean;
    if (!stage2_again) {
        t.stage = 1;
        r.st.state = split_state(t);
        if (!alloc_if_none(&t.value[0]) || !alloc_if_none(&t.mark[0])) return ATTEMPT_MEMORY_ERROR;
        PrimeWalk w = stage1_walk(r);
        if (at.resumed) {
            fft_number_copy(r.acc, t.value[0]);
            walk_at(w, at.specials, at.prime, at.power);
            t.one_by_one = at.one_by_one;
        } else {
            fft_from_double(double(r.start), t.value[0]);
            t.save_now = true;
        }
        const int32_t res = trace_stage(r, t, w, &how);
        if (res != PM1_DONE) return res;
        if (how != Traced::clean || t.origin == 1) return split_end(r, t, how, next);
    }
    // Stage 2 again: stage 1's x is the base of every power.
    t.stage = 2;
    r.st.state = split_state(t);
    t.marked = false;
    t.one_by_one = 0;
    t.last = 0;
    if (stage2_again) {
        if (!alloc_if_none(&t.base)) return ATTEMPT_MEMORY_ERROR;
        fft_number_copy(r.x, t.base);
    } else {
        t.base = t.value[0];
        t.value[0] = nullptr;
    }
    if (!alloc_if_none(&t.value[0]) || !alloc_if_none(&t.value[1]) || !alloc_if_none(&t.mark[0]) ||
        !alloc_if_none(&t.mark[1]) || !alloc_if_none(&t.temp))
        return ATTEMPT_MEMORY_ERROR;
    PrimeWalk w = stage2_walk(r);
    if (stage2_again) {
        fft_number_copy(r.acc, t.value[1]);
        walk_at(w, 0, at.prime, at.power);
        t.last = at.prime;
        t.one_by_one = at.one_by_one;
        if (t.last != 0) {
            fft_number_copy(t.base, t.value[0]);
            if (!pm1_power(t.value[0], t.last)) return ATTEMPT_MEMORY_ERROR;
        }
    } else {
        fft_from_double(1.0, t.value[1]);
        t.save_now = true;
    }
    const int32_t res = trace_stage(r, t, w, &how);
    if (res != PM1_DONE) return res;
    return split_end(r, t, how, next);
}

// A GCD of all of N is no "no factor": the stages up to the one that gave
// it are taken again from the start value, a prime at a time, so that the
// first prime power that completes the order of x modulo one prime of N and
// not all gives a proper factor. It has save files of its own (the split's
// states), so a stop loses at most the primes since its last GCD, and a
// split read from one goes on where it stood (r.split_at). r.x stays as it
// is for the file after it. origin: the stage whose GCD was all of N.
int32_t split_all_of_n(Run& r, int origin, Step* next) {
    if (!r.split_at.resumed)
        say(origin == 1 ? "Stage 1 GCD is all of N: stage 1 again with a GCD after each prime.\n"
                        : "Stage 2 GCD is all of N: both stages again with a GCD after each prime.\n");
    x_to_normal(r);
    timer_start(0);
    Trace t;
    t.origin = origin;
    const int32_t res = split_run(r, t, next);
    // An arithmetic error goes back to the last file instead.
    if (res == PM1_STOP || res == ATTEMPT_MEMORY_ERROR) save_split(r, t);
    return res;
}

// ---- One attempt --------------------------------------------------------

int32_t gcd_stage1(Run& r, Step* next) {
    const bool run_gcd =
        r.B2 <= r.B1 || (ecm_qa_mode == 0 && ini_get_int(quarr_ini_name, "Stage1GCD", 1) != 0);
    if (!run_gcd) {
        *next = Step::stage2_start;
        return PM1_DONE;
    }
    if (r.bits_done) say("Starting stage 1 GCD - please be patient.\n");
    timer_start(0);
    int done = GCD_STOPPED;
    if (fft_add_small(r.x, -1)) {
        done = ecm_gcd(r.x);
        fft_add_small(r.x, 1);
    }
    if (done == GCD_STOPPED) {
        save(r, r.B1, false);
        return PM1_STOP;
    }
    timer_stop(0);
    say("Stage 1 GCD complete. Time: ");
    timer_print(0, TIMER_NL | TIMER_CLR);
    r.factor_stage = 1;
    if (done == GCD_ALL_OF_N) return split_all_of_n(r, 1, next);
    if (ecm_factor) *next = Step::found;
    else if (r.B2 > r.B1) *next = Step::stage2_start;
    else *next = Step::complete;
    return PM1_DONE;
}

int32_t gcd_stage2(Run& r, Step* next) {
    if (r.bits_done) say("Starting stage 2 GCD - please be patient.\n");
    timer_start(0);
    if (qa_bit(5)) {
        save(r, r.B2, true);
        qa_clear(5);
        return PM1_QA_AGAIN;
    }
    const int done = ecm_gcd(r.acc);
    if (done == GCD_STOPPED) {
        save(r, r.B2, true);
        return PM1_STOP;
    }
    timer_stop(0);
    say("Stage 2 GCD complete. Time: ");
    timer_print(0, TIMER_NL | TIMER_CLR);
    r.factor_stage = 2;
    // From now on the file's b2_start is where its whole stage 2 began.
    if (r.b2_from != 0) r.st.b2_start = r.b2_from;
    if (done == GCD_ALL_OF_N) {
        const int32_t res = split_all_of_n(r, 2, next);
        if (res != PM1_DONE) return res;
    } else {
        *next = ecm_factor ? Step::found : Step::complete;
    }
    r.st.state = PM1_STATE_STAGE2_DONE;
    return PM1_DONE;
}

// A file that no run wrote goes, and the number starts afresh.
void start_afresh(Run& r, Step* next) {
    pm1_save_reject(r.name);
    pm1_state_clear(&r.st);
    r.st.b1_target = r.B1;
    fft_from_double(double(r.start), r.x);
    if (r.acc) fft_number_free(r.acc);
    r.acc = nullptr;
    stage2_d = stage2_e = 0;
    r.iteration = 0;
    *next = Step::exponent;
}

void say_bound_from_file(const char* bound, uint32_t value) {
    char line[120];
    std::snprintf(line, sizeof line, "Ignoring suggested %s value, using %s=%u from the save file\n", bound,
                  bound, value);
    say(line);
}

// The split goes on where the file left it, over the stages the file did:
// with their bounds.
int32_t resume_split(Run& r, uint32_t counter, Step* next) {
    const uint32_t B1 = r.B1, B2 = r.B2;
    const bool stage2 = r.st.state != PM1_STATE_SPLIT1;
    r.B1 = r.st.b1_done;
    if (stage2) {
        r.b2_from = r.st.b2_start;
        r.B2 = r.st.b2_done;
    }
    r.split_at = {true, counter, r.st.pairs, r.st.first_residue, r.st.pairs_done};
    PrimeWalk w = r.st.state == PM1_STATE_SPLIT2 ? stage2_walk(r) : stage1_walk(r);
    const SplitAt& at = r.split_at;
    if (!walk_at(w, at.specials, at.prime, at.power) || at.one_by_one > split_group(w)) {
        r.B1 = B1, r.B2 = B2, r.b2_from = 0;
        r.split_at = {};
        start_afresh(r, next);
        return PM1_DONE;
    }
    if (r.B1 != B1) say_bound_from_file("B1", r.B1);
    if (stage2 && r.B2 != B2) say_bound_from_file("B2", r.B2);
    r.factor_stage = stage2 ? 2 : 1;
    *next = Step::split;
    return PM1_DONE;
}

// Where a save file puts the run; PM1_DONE with *next set, or a result.
int32_t resume(Run& r, uint32_t counter, Step* next) {
    if (r.st.state == PM1_STATE_STAGE1_EXP) {
        uint32_t prime;
        BigInt* E = exponent_part(r, &prime);
        const uint32_t t = uint32_t(big_bit_length(E) - 1);
        std::free(E);
        // A counter past the exponent's bits would skip the rest of it: no
        // run wrote this file.
        if (counter > t) {
            start_afresh(r, next);
            return PM1_DONE;
        }
        r.iteration = counter;
        *next = Step::exponent;
        return PM1_DONE;
    }
    if (pm1_state_is_split(r.st.state)) {
        // The split's values are as its file holds them: x is their base.
        r.error_marker = 0;
        return resume_split(r, counter, next);
    }
    if (r.error_marker) {
        fft_square(r.x);
        save(r, counter, r.st.state == PM1_STATE_STAGE2);
        r.error_marker = 0;
    }
    char line[160];
    switch (r.st.state) {
    case PM1_STATE_STAGE1_REST:
        if (counter < r.B1) {
            if (r.B1 < r.st.b1_target) r.st.b1_target = r.B1;
            sieve_start(counter + 1);
            r.prime = sieve_next_prime();
            *next = Step::rest;
        } else {
            r.st.b1_done = r.st.b2_done = r.st.b1_target = counter;
            *next = Step::gcd1;
        }
        return PM1_DONE;
    case PM1_STATE_STAGE2:
        if (r.st.b1_done < r.B1) {
            if (r.bits_done == 0) {
                fft_number_free(r.acc);
                r.acc = nullptr;
                pm1_bitmap_free(&r.st);
                stage2_d = stage2_e = 0;
                r.st.b1_target = r.B1;
                sieve_start(2);
                r.prime = sieve_next_prime();
                *next = Step::rest;
                return PM1_DONE;
            }
            say_bound_from_file("B1", r.st.b1_done);
            r.B1 = r.B2_start = r.st.b1_done;
        }
        // Files from before the counter kept it hold 0 or B2 there: their
        // segment's start is all they tell.
        r.b2_from = counter >= r.st.b1_done && counter <= r.st.b2_start ? counter : r.st.b2_start;
        if (r.b2_from > std::max(r.B2_start, r.st.b1_done)) {
            // The file's stage 2 began above this line's start: it starts
            // again from there.
            pm1_bitmap_free(&r.st);
            stage2_d = stage2_e = 0;
            r.st.b2_done = r.st.b1_done;
            *next = Step::stage2_start;
            return PM1_DONE;
        }
        if (r.st.b2_done >= r.B2) {
            r.factor_stage = 2;
            *next = Step::gcd2;
        } else if (r.st.bitmap_bytes != 0) {
            if (r.bits_done != 0 && r.B2 > r.st.b2_end) {
                say_bound_from_file("B2", r.st.b2_end);
                r.B2 = r.st.b2_end;
            }
            *next = Step::pass;
        } else {
            *next = Step::plan;
        }
        return PM1_DONE;
    default:  // stage 2 done
        if (r.st.b1_done < r.B1) {
            r.st.b1_target = r.B1;
            stage2_d = stage2_e = 0;
            sieve_start(2);
            r.prime = sieve_next_prime();
            *next = Step::rest;
            return PM1_DONE;
        }
        // The file's stage 2 covers the primes above b2_start (files of
        // runs before this rule that raised B2 name their last segment's
        // start: the stage 2 is then done again).
        r.b2_from = r.st.b2_start;
        if (r.b2_from > std::max(r.B2_start, r.st.b1_done)) {
            r.st.b2_done = r.st.b1_done;
        } else if (r.B2 <= r.st.b2_done) {
            if (r.B1 == r.B2_start) {
                std::snprintf(line, sizeof line, "%s already tested to B1=%u and B2=%u.\n",
                              modulus_text, r.st.b1_done, r.st.b2_done);
                say_both(line);
                // A finish as any other: a stop in its wait stops the work.
                if (!result_entry_done(r.k, r.b, r.n, r.c, WORK_DONE_PMINUS1, uint32_t(r.work_type), nullptr,
                                       r.line))
                    return PM1_STOP;
                return RESUME_ALREADY_DONE;
            }
            r.st.b2_done = r.st.b1_done;
        }
        *next = Step::stage2_start;
        return PM1_DONE;
    }
}

int32_t attempt(Run& r) {
    timer_clear_all();
    r.stop = 0;
    r.last_save = now();
    r.x = r.acc = r.temp = nullptr;
    r.x_transformed = false;
    r.factor_stage = 0;
    r.b2_from = 0;
    r.split_at = {};
    ecm_factor_clear();

    if (r.B2 == 0) r.B2 = r.B1 < 42900000 ? 100 * r.B1 : 4290000000u;
    if (r.B2 < r.B1) {
        r.B2 = r.B1;
    } else if (r.B1 < 30) {
        say("Using minimum bound #1 of 30\n");
        r.B1 = 30;
    }
    // Stage 1 already covers everything below B1.
    if (r.B2_start < r.B1) r.B2_start = r.B1;

    pm1_state_clear(&r.st);
    // The stage-2 plan is shared with ECM: this run's own is none until its
    // stage 2 chooses one (or its save file gives one), and every file it
    // writes before then says so.
    stage2_d = stage2_e = 0;
    const int32_t err = pm1_fft_setup(r.k, r.b, r.n, r.c);
    char line[200];
    if (err) {
        std::snprintf(line, sizeof line, "Cannot initialize FFT code, errcode=%d\n", int(err));
        say_both(line);
        return PM1_STOP;
    }
    fft_error_flags = 0;
    maxerr = 0.0;
    fft_set_addin(0);
    transform_count = 0;
    r.last_server = r.last_screen = r.last_results = 0;
    current_work_kind = 1;
    current_work_exponent = r.n;
    r.near = factor_hooks.near_fft_limit();
    norm_variant_index = (ErrorCheck || r.near) ? 1 : 0;
    if (!ecm_setup_number(r.k, r.b, r.n, r.c)) return PM1_STOP;
    const int settled = ecm_settle_at_setup(r.k, r.b, r.n, r.c);
    if (settled != 0) return settled > 0 ? PM1_DONE : PM1_STOP;
    r.start = start_value(r.b, ecm_n);
    if (!r.error_marker) {
        std::snprintf(line, sizeof line, "P-1 on %s with B1=%u, B2=%u\n", modulus_text, r.B1, r.B2);
        say(line);
        char desc[160];
        fft_describe(desc);
        std::snprintf(line, sizeof line, "Using %s\n", desc);
        say(line);
    }

    Step step = Step::exponent;
    bool fresh = true;
    // A name that exists but cannot be opened must not be written over.
    if (access(r.name, F_OK) == 0) {
        uint32_t counter = 0;
        const int got = pm1_save_read(r.name, &r.st, &counter, &r.x, &r.acc);
        if (got == PM1_READ_TRANSIENT) {
            engine_report_blocked_file("P-1 save file", r.name);
            return ENGINE_WORK_SKIPPED;
        }
        if (got == PM1_READ_OK) {
            fresh = false;
            const int32_t res = resume(r, counter, &step);
            if (res == RESUME_ALREADY_DONE) return PM1_DONE;
            if (res != PM1_DONE) return res;
        }
    }
    if (fresh) {
        pm1_state_clear(&r.st);
        r.x = fft_number_alloc();
        if (!r.x) {
            say("Out of memory\n");
            return PM1_STOP;
        }
        fft_from_double(double(r.start), r.x);
        r.st.b1_done = 0;
        r.st.b1_target = r.B1;
        r.iteration = 0;
        step = Step::exponent;
    }

    for (;;) {
        int32_t res = PM1_DONE;
        switch (step) {
        case Step::exponent:
            res = stage1_exponent_part(r);
            step = Step::rest;
            break;
        case Step::rest:
            res = stage1_rest(r);
            step = Step::gcd1;
            break;
        case Step::gcd1:
            res = gcd_stage1(r, &step);
            break;
        case Step::stage2_start:
            if (!r.acc) r.acc = fft_number_alloc();
            if (!r.acc) {
                res = ATTEMPT_MEMORY_ERROR;
                break;
            }
            fft_number_copy(r.x, r.acc);
            if (!fft_add_small(r.acc, -1)) {
                res = ATTEMPT_MEMORY_ERROR;
                break;
            }
            r.st.state = PM1_STATE_STAGE2;
            step = Step::plan;
            break;
        case Step::plan:
            r.st.b2_start = std::max(r.B2_start, r.st.b2_done);
            // A segment that does not go on from what the file covers
            // starts the range afresh.
            if (r.st.b2_done <= r.st.b1_done || r.st.b2_start > r.st.b2_done || r.b2_from == 0)
                r.b2_from = r.st.b2_start;
            r.st.b2_end = r.B2;
            pm1_choose_plan(r.k, r.b, r.n, r.c, &r.st);
            if (stage2_d == 0) {
                say("Insufficient memory to ever run stage 2.\n");
                r.B2 = r.st.b1_done;
                r.st.b2_done = r.st.b1_done;
                r.factor_stage = 2;
                step = Step::gcd2;
                break;
            }
            if (!pm1_pairing_bitmap(&r.st)) {
                save(r, 0, true);
                return PM1_STOP;
            }
            r.st.first_residue = 0;
            step = Step::pass;
            break;
        case Step::pass:
            res = stage2_pass(r);
            if (res == PM1_DONE && r.st.first_residue >= r.st.residue_count) step = Step::segment_end;
            break;
        case Step::segment_end:
            pm1_bitmap_free(&r.st);
            r.st.b2_done = r.st.b2_end;
            if (r.B2 > r.st.b2_end) {
                step = Step::plan;
                break;
            }
            std::snprintf(line, sizeof line, "%s stage 2 complete. %.0f transforms. Time: ",
                          modulus_text, transform_count);
            say(line);
            timer_print(1, TIMER_NL | TIMER_CLR);
            timer_clear_all();
            if (ErrorCheck) {
                std::snprintf(line, sizeof line, "Round off: %.10g\n", maxerr);
                say(line);
                maxerr = 0.0;
            }
            step = Step::gcd2;
            break;
        case Step::gcd2:
            res = gcd_stage2(r, &step);
            break;
        case Step::split:
            res = split_all_of_n(r, r.st.state == PM1_STATE_SPLIT1 ? 1 : 2, &step);
            break;
        case Step::complete:
            return completion(r);
        case Step::at_once:
            return all_at_once(r);
        case Step::found: {
            bool not_a_factor = false;
            res = factor_found(r, &not_a_factor);
            if (!not_a_factor) return res;
            step = Step::complete;
            break;
        }
        }
        if (res != PM1_DONE) {
            if (res == ATTEMPT_MEMORY_ERROR) {
                pm1_etable_free();
                free_temp(r);
                save(r, 0, true);
            }
            return res;
        }
    }
}

}  // namespace

void pm1_save_name(double k, uint32_t b, uint32_t n, int32_t c, char* buffer) {
    factor_save_name(k, b, n, c, c == 1 ? 'l' : 'm', buffer);
}

int32_t pm1_fft_setup(double k, uint32_t b, uint32_t n, int32_t c) {
    const uint32_t forced = (k == 1.0 && b == 2 && c == -1) ? factor_hooks.ll_fft_length(n) : 0;
    if (fft_length) pm1_cleanup();
    const int32_t err = fft_setup(k, b, n, c, forced);
    if (err) return err;
    stage2_values_release();
    for (FftNumber& e : pm1_etable) e = nullptr;
    pm1_etable_size = 0;
    ecm_free_number();
    ecm_inverse_count = 0;
    sumdiff_limit *= ini_get_int(quarr_ini_name, "MaxDiffMultiplier", 1);
    return 0;
}

void pm1_cleanup() {
    ecm_free_number();
    if (fft_length) {
        stage2_values_release();
        pm1_etable_free();
        fft_done();
    } else {
        std::free(stage2_values);
        stage2_values = nullptr;
        stage2_value_count = 0;
        for (FftNumber& e : pm1_etable) e = nullptr;
        pm1_etable_size = 0;
    }
}

int pm1_power(FftNumber x, uint32_t e) {
    FftNumber t = factor_hooks.number_alloc();
    if (!t) return 0;
    fft_forward(x, t);
    fft_mul_both_transformed(t, t, x);
    int top = 31;
    while (!((e >> top) & 1u)) --top;
    for (int bit = top - 1; bit >= 0; --bit) {
        if ((e >> bit) & 1u) fft_mul_transformed(t, x);
        if (bit > 0) fft_square(x);
    }
    fft_number_free(t);
    return 1;
}

uint32_t pm1_stage1_special(double k, uint32_t b, uint32_t n, int32_t c) {
    if (k != 1.0 || b != 2) return 1;
    return c == -1 ? 2 * n : c == 1 ? n : 1;
}

void pm1_stage1_exponent(double k, uint32_t b, uint32_t n, int32_t c, BigInt* e, uint32_t bound,
                         uint32_t* prime, uint32_t lo, uint32_t hi) {
    if (hi - lo >= 50) {
        const uint32_t mid = lo + (hi - lo) / 2;
        pm1_stage1_exponent(k, b, n, c, e, bound, prime, lo, mid);
        BigInt* upper = big_new(int32_t(2 * (hi - mid)));
        pm1_stage1_exponent(k, b, n, c, upper, bound, prime, mid, hi);
        big_mul(upper, e);
        std::free(upper);
        return;
    }
    big_set_uint(lo == 0 ? pm1_stage1_special(k, b, n, c) : 1, e);
    while (*prime <= bound && uint32_t(big_len(e)) < hi - lo) {
        const uint32_t p = *prime;
        uint64_t power = p;
        while (power * p <= bound) power *= p;
        big_mul_uint(uint32_t(power), e);
        *prime = sieve_next_prime();
        if (*prime < p) {  // wrapped past 2^32
            *prime = 0xFFFFFFFFu;
            break;
        }
    }
}

uint32_t pm1_check_value(uint32_t n, uint32_t b1, uint32_t b2) {
    uint32_t h = 0x811C9DC5u;
    const uint32_t words[3] = {n, b1, b2};
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFFu;
            h *= 0x01000193u;
        }
    return h ^ 0x50314D31u;  // "P1M1"
}

int32_t pm1_run(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2_start,
                uint32_t b2, uint32_t bits_done, int32_t work_type, const char* entry_line) {
    Run r;
    r.k = k, r.b = b, r.n = n, r.c = c;
    r.B1 = b1, r.B2_start = b2_start, r.B2 = b2, r.bits_done = bits_done;
    r.work_type = work_type;
    r.line = entry_line ? entry_line : "";
    pm1_save_name(k, b, n, c, r.name);
    r.save_interval = uint32_t(60 * (DiskWriteTime > 0 ? DiskWriteTime : 1));
    for (;;) {
        const int32_t res = attempt(r);
        const uint32_t iteration = r.iteration;
        pm1_cleanup();
        pm1_state_clear(&r.st);
        if (res == ATTEMPT_ARITH_ERROR) {
            char line[160];
            if (r.near && r.err_maxerr >= ROUNDOFF_LIMIT) {
                std::snprintf(line, sizeof line,
                              "Possible roundoff error (%.8g), backtracking to last save file.\n",
                              r.err_maxerr);
                say(line);
            } else {
                say_both("SUMOUT error occurred.\n");
                if (!factor_hooks.wait_five_minutes()) return PM1_STOP;
            }
            r.error_marker = iteration ? iteration : 1;
            r.save_interval >>= 1;
            if (r.save_interval < 300) r.save_interval = 300;
            continue;
        }
        if (res == ATTEMPT_MEMORY_ERROR) {
            if (!factor_lower_memory()) return PM1_STOP;
            continue;
        }
        return res;
    }
}

namespace {
void choose_bounds_hook(double k, uint32_t b, uint32_t n, int32_t c, double how_far,
                        double tests_saved, uint32_t* b1, uint32_t* b2, double* chance) {
    uint32_t squarings = 0;
    pm1_choose_bounds(k, b, n, c, how_far, tests_saved, b1, b2, &squarings, chance);
}
}  // namespace

void pm1_register_engine_hooks() {
    engine_hooks.pm1_run = pm1_run;
    engine_hooks.pm1_choose_bounds = choose_bounds_hook;
}
