// ECM driver. One attempt runs the curves from the start or the save file;
// an arithmetic error ends the attempt, and after the wait the next one
// resumes from the last save file.
#include "factor/ecm_pm1/ecm_driver.h"

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "bigint/bigint_temp.h"
#include "cpu/cpu.h"
#include "cpu/timer.h"
#include "engine/engine_hooks.h"
#include "engine/save_file_name.h"
#include "engine/stop_check.h"
#include "factor/ecm_pm1/ecm_curve.h"
#include "factor/ecm_pm1/ecm_inverse.h"
#include "factor/ecm_pm1/ecm_save.h"
#include "factor/ecm_pm1/ecm_stage2.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "factor/ecm_pm1/prime_sieve.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/worktodo.h"

namespace {

constexpr int32_t NO_LINES = 999999999;
constexpr int32_t ATTEMPT_ARITH_ERROR = -1;
// Inner outcomes besides the results of ecm_run.
constexpr int32_t GO_ON = 100;        // the phase is done, go to the next
constexpr int32_t NEXT_CURVE = 101;
constexpr int32_t FACTOR_FOUND = 102;

struct Run {
    double k;
    uint32_t b, n;
    int32_t c;
    uint32_t B1, B1_given, B2, curves;
    double sigma_arg;
    std::string line;  // the worktodo.ini line the curves are for ("" none)
    char name[FACTOR_SAVE_NAME_BYTES];
    uint32_t last_save = 0, save_interval = 0, s1 = 0;
    uint32_t curve = 1;
    double sigma = 0;
    int stage = 1;
    double last_screen = 0;
    FftNumber X = nullptr, Z = nullptr, acc = nullptr, x1 = nullptr;
    // Where the curve continues: the prime after which stage 1 goes on,
    // or (stage2_from != 0) the prime at which stage 2 resumes.
    uint32_t stage1_after = 0, stage2_from = 0;
    // The save file this run last wrote or read (curve 0: none), the sigma
    // of the curve before (0: none), and the curves this entry has run.
    uint32_t file_curve = 0;
    double file_sigma = 0;
    uint32_t resumed_b1 = 0;  // the B1 of the file the curve resumed from
    double prev_sigma = 0;
    uint32_t curves_run = 0;
    // Of those, the ones before the curve resumed from a file, and the
    // stage-2 bound they all reached (B2 when none): claimed at it, not at
    // a B2 raised since.
    uint32_t before_curves = 0, before_b2 = 0;
};

// The stage-1 primes of a state-0 file at a curve's start: the point is
// the curve's start, rebuilt from sigma. FACTOR: the curve found a factor
// that a stop left unstored, so it runs again whatever sigma the line gives.
constexpr uint32_t START_FACTOR = 0;
constexpr uint32_t START_BEGUN = 1;

std::mt19937_64 sigma_generator;

bool qa_bit(int bit) { return (ecm_qa_control >> bit) & 1; }
void qa_clear(int bit) { ecm_qa_control &= ~(1 << bit); }
uint32_t now() { return store_now(); }

void say_both(const char* text) { results_write_and_print(text); }

bool save(Run& r, uint32_t state, uint32_t p1, uint32_t p2, FftNumber X, FftNumber Z) {
    EcmSaveFields f;
    f.state = state;
    f.curve = r.curve;
    f.sigma = r.sigma;
    f.b1 = r.B1;
    f.stage1_prime = p1;
    f.stage2_prime = p2;
    f.done_b2 = r.before_b2;
    if (!ecm_save_write(r.name, f, X, Z)) {
        factor_report_save_error(r.name);
        return false;
    }
    r.file_curve = r.curve;
    r.file_sigma = r.sigma;
    return true;
}

bool file_is_this_curve(const Run& r) { return r.file_curve == r.curve && r.file_sigma == r.sigma; }

// A file of the curve at its start (mark START_*): its sigma is all it
// needs, the point is rebuilt from it. True when written.
bool save_start(Run& r, uint32_t mark) {
    FftNumber x = ecm_number_new(), z = ecm_number_new();
    bool ok = false;
    if (x && z) {
        fft_from_double(1.0, x);
        fft_from_double(1.0, z);
        ok = save(r, ECM_STATE_STAGE1, mark, 0, x, z);
    }
    if (x) fft_number_free(x);
    if (z) fft_number_free(z);
    return ok;
}

// The sigma after another: the curves of an entry follow from its first
// sigma, so that a rerun from any of its save files runs the same curves.
double chained_sigma(double sigma) {
    uint64_t state = uint64_t(sigma);
    double s;
    do {
        // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        s = double((z ^ (z >> 31)) >> 11);
    } while (s <= 5.0);
    return s;
}

// Every FFT number back on the free list; the pointers to them forgotten.
void forget_numbers(Run& r) {
    fft_number_free_all();
    r.X = r.Z = r.acc = r.x1 = nullptr;
    for (uint32_t i = 0; stage2_values && i < stage2_value_count; ++i) stage2_values[i] = nullptr;
    for (uint32_t i = 0; ecm_batch && i < stage2_e; ++i) ecm_batch[i] = nullptr;
    ecm_prev_x = ecm_prev_z = ecm_cur_x = ecm_cur_z = ecm_step_sum = ecm_step_diff = nullptr;
    ecm_curve_const = nullptr;
    ecm_pool_product = nullptr;
    ecm_pool_count = 0;
    for (uint32_t i = 0; ecm_pool_saved && i < ecm_pool_capacity; ++i) ecm_pool_saved[i] = nullptr;
}

void screen_progress(Run& r, uint32_t p) {
    if (OutputIterations == NO_LINES || transform_count - r.last_screen < 2.0 * OutputIterations)
        return;
    char line[80];
    std::snprintf(line, sizeof line, "At prime %u.  Time thusfar ", p);
    engine_print_timestamp();
    os_print(line);
    timer_stop(0);
    timer_print(0, TIMER_NL);
    timer_start(0);
    r.last_screen = transform_count;
}

// The transform count starts again at each phase, and the progress lines
// with it.
void phase_done(Run& r, const char* what) {
    char line[160];
    timer_stop(0);
    std::snprintf(line, sizeof line, "%s %.0f transforms, %u modular inverses. Time: ", what,
                  transform_count, ecm_inverse_count);
    os_print(line);
    timer_print(0, TIMER_NL | TIMER_CLR);
    transform_count = 0;
    ecm_inverse_count = 0;
    r.last_screen = 0;
}

void round_off_line() {
    if (!ErrorCheck) return;
    char line[64];
    std::snprintf(line, sizeof line, "Round off: %.10g\n", maxerr);
    os_print(line);
    maxerr = 0;
}

void gcd_done(const char* what) {
    timer_stop(0);
    os_print(what);
    timer_print(0, TIMER_NL | TIMER_CLR);
}

bool save_due(const Run& r) { return now() - r.last_save > r.save_interval; }

// ---- Stage 1 ------------------------------------------------------------

int32_t stage1(Run& r) {
    r.stage = 1;
    timer_start(0);
    sieve_start(r.stage1_after ? r.stage1_after + 1 : 2);
    for (uint32_t p = sieve_next_prime(); p <= r.B1 && p >= 2; p = sieve_next_prime()) {
        ecm_point_multiply(r.X, r.Z, p);
        if (p <= r.s1)
            for (uint64_t m = p; m <= r.B1 / p; m *= p) ecm_point_multiply(r.X, r.Z, p);
        screen_progress(r, p);
        if (fft_error_flags) return ATTEMPT_ARITH_ERROR;
        const int stop = factor_hooks.stop_check();
        if (stop || qa_bit(ECM_QA_STAGE1_SAVE) || save_due(r)) {
            save(r, ECM_STATE_STAGE1, p, 0, r.X, r.Z);
            if (stop) return ECM_STOP;
            if (qa_bit(ECM_QA_STAGE1_SAVE)) {
                qa_clear(ECM_QA_STAGE1_SAVE);
                return ECM_QA_AGAIN;
            }
            r.last_save = now();
        }
        if (p == 0xFFFFFFFBu) break;  // the last prime below 2^32
    }
    r.stage1_after = r.B1;
    phase_done(r, "Stage 1 complete.");
    round_off_line();
    return GO_ON;
}

// The stage-1 point as a line another ECM program can continue from.
// 0 when a stop interrupted the inversion (no line written).
int hook_line(Run& r) {
    FftNumber x = ecm_number_new();
    FftNumber z = ecm_number_new();
    if (!x || !z) return 1;
    fft_number_copy(r.X, x);
    fft_number_copy(r.Z, z);
    if (!ecm_modinv_mul(x, z)) return 0;
    if (ecm_factor) {
        // Z is 0 modulo N: there is no x-coordinate to hand on.
        ecm_factor_clear();
        return 1;
    }
    const int32_t words = factor_residue_words() + big_len(ecm_n) + 4;
    BigInt* q = big_temp_get(words);
    if (fft_to_big(x, q) == 0) {
        big_mod(ecm_n, q);
        std::string nt(size_t(10 * words + 16), '\0'), qt(size_t(10 * words + 16), '\0');
        ecm_hex_text(ecm_n, nt.data(), int32_t(nt.size()));
        ecm_hex_text(q, qt.data(), int32_t(qt.size()));
        std::string line = "N=" + std::string(nt.c_str()) + "; QX=" + qt.c_str() + "; SIGMA=";
        char tail[40];
        std::snprintf(tail, sizeof tail, "%.0f\n", r.sigma);
        line += tail;
        results_write(line.c_str());
    }
    big_temp_release(1);
    fft_number_free(x);
    fft_number_free(z);
    return 1;
}

// Stage 1 without stage 2: the GCD ends the curve.
int32_t stage1_gcd(Run& r) {
    timer_start(0);
    if (qa_bit(ECM_QA_STAGE1_GCD) || !ecm_gcd(r.Z)) {
        save(r, ECM_STATE_STAGE1, r.B1, 0, r.X, r.Z);
        if (qa_bit(ECM_QA_STAGE1_GCD)) {
            qa_clear(ECM_QA_STAGE1_GCD);
            return ECM_QA_AGAIN;
        }
        return ECM_STOP;
    }
    gcd_done("Stage 1 GCD complete. Time: ");
    if (ecm_factor) return FACTOR_FOUND;
    if (ini_get_int(quarr_ini_name, "GmpEcmHook", 0) != 0 && !hook_line(r)) {
        // Stopped inside the inversion: resume at this GCD.
        save(r, ECM_STATE_STAGE1, r.B1, 0, r.X, r.Z);
        return ECM_STOP;
    }
    return NEXT_CURVE;
}

// ---- Stage 2 ------------------------------------------------------------

struct Point {
    FftNumber x = nullptr, z = nullptr;
};

Point new_point() {
    Point p;
    p.x = ecm_number_new();
    p.z = ecm_number_new();
    return p;
}

void free_point(Point& p) {
    if (p.x) fft_number_free(p.x);
    if (p.z) fft_number_free(p.z);
    p.x = p.z = nullptr;
}

// A stop inside the table: a fresh stage 2 leaves its stage-1 point, taken
// back from the transformed X and Z into x and z (the table's multiples of
// it are not that point); a resumed one keeps its stage-2 file.
int32_t init_interrupted(Run& r, int bit, FftNumber x, FftNumber z) {
    if (!r.acc) {
        ecm_untransform(r.X, x);
        ecm_untransform(r.Z, z);
        // Without memory for that, the file before stays.
        if (fft_error_flags == 0) save(r, ECM_STATE_STAGE1, r.B1, 0, x, z);
    }
    if (qa_bit(bit)) {
        qa_clear(bit);
        return ECM_QA_AGAIN;
    }
    return ECM_STOP;
}

int32_t stage2_init(Run& r, uint64_t* a_out, uint32_t* p_out) {
    const uint32_t D = stage2_d;
    if (ecm_qa_mode) {
        // A QA case is to find its factor in stage 2: one that stage 1
        // already gives is reported and divided out, and stage 2 goes on
        // with the rest of N.
        if (!ecm_gcd(r.acc ? r.X : r.Z)) return ECM_STOP;
        const int reported = ecm_factor ? ecm_report_factor(r.k, r.b, r.n, r.c, nullptr, true) : 0;
        if (reported < 0) return ECM_STOP;
        if (reported) ecm_divide_out(ecm_factor);
        ecm_factor_clear();
    }
    timer_start(0);
    Point T = new_point(), V = new_point(), W = new_point(), Nw = new_point();
    Point E = new_point(), T2 = new_point(), VP = new_point();
    FftNumber tx = ecm_number_new(), tz = ecm_number_new(), x2d = ecm_number_new();
    auto release = [&]() {
        for (Point* p : {&T, &V, &W, &Nw, &E, &T2, &VP}) free_point(*p);
        for (FftNumber f : {tx, tz}) if (f) fft_number_free(f);
    };
    if (fft_error_flags) {
        release();
        return ATTEMPT_ARITH_ERROR;
    }
    ecm_pool_clear();
    ecm_point_double(r.X, r.Z, tx, tz);
    ecm_pair_fft(tx, tz, T.x, T.z);  // T in pair form
    fft_forward(r.X, r.X);
    fft_forward(r.Z, r.Z);
    fft_number_copy(r.X, V.x);
    fft_number_copy(r.Z, V.z);
    fft_number_copy(r.X, W.x);
    fft_number_copy(r.Z, W.z);
    stage2_values[0] = ecm_number_new();
    if (stage2_values[0]) {
        fft_number_copy(r.X, stage2_values[0]);
        ecm_pool_add(stage2_values[0], r.Z, true);
    }
    for (uint32_t j = 3; j < D; j += 2) {
        ecm_point_add(V.x, V.z, T.x, T.z, W.x, W.z, Nw.x, Nw.z);
        if (fft_error_flags) {
            release();
            return ATTEMPT_ARITH_ERROR;
        }
        const int stop = factor_hooks.stop_check();
        if (stop || qa_bit(ECM_QA_TABLE)) {
            ecm_pool_clear();
            const int32_t res = init_interrupted(r, ECM_QA_TABLE, tx, tz);
            release();
            return res;
        }
        fft_forward(Nw.x, Nw.x);
        fft_forward(Nw.z, Nw.z);
        if (is_coprime(j, D)) {
            FftNumber v = ecm_number_new();
            stage2_values[(j - 1) / 2] = v;
            if (v) {
                fft_number_copy(Nw.x, v);
                ecm_pool_add(v, Nw.z, true);
            }
        }
        std::swap(W, V);   // W = V
        std::swap(V, Nw);  // V = new
    }
    // (D+1)P, then 2DP = (D+1)P + (D-1)P with difference 2P.
    ecm_point_add(V.x, V.z, T.x, T.z, W.x, W.z, E.x, E.z);
    fft_forward(E.x, E.x);
    fft_forward(E.z, E.z);
    fft_addsub_transformed(T.x, T.z, T2.x, T2.z);
    fft_addsub_transformed(V.x, V.z, VP.x, VP.z);
    ecm_point_add(E.x, E.z, VP.x, VP.z, T2.x, T2.z, Nw.x, Nw.z);
    fft_forward(Nw.x, Nw.x);
    fft_forward(Nw.z, Nw.z);
    if (x2d) {
        fft_number_copy(Nw.x, x2d);
        ecm_pool_add(x2d, Nw.z, true);
    }
    if (fft_error_flags) {
        release();
        return ATTEMPT_ARITH_ERROR;
    }
    const bool qa = qa_bit(ECM_QA_NORMALISE);
    if (qa || !ecm_pool_flush()) {
        ecm_pool_clear();
        const int32_t res = init_interrupted(r, ECM_QA_NORMALISE, tx, tz);
        release();
        return res;
    }
    release();
    if (ecm_factor) return FACTOR_FOUND;

    sieve_start(r.stage2_from ? r.stage2_from : r.B1 + 1);
    const uint32_t p = sieve_next_prime();
    const uint64_t a = uint64_t(D) * (p / D + 1);
    if (!r.x1) r.x1 = ecm_number_new();
    if (!r.x1) return ATTEMPT_ARITH_ERROR;
    fft_number_copy(stage2_values[0], r.x1);
    // The rows run while a - D < B2, a step of 2D each.
    const uint64_t rows = a - D < r.B2 ? (r.B2 - 1 - (a - D)) / (2 * uint64_t(D)) + 1 : 0;
    ecm_stage2_start(stage2_values[0], uint32_t(a), x2d, rows);
    fft_number_free(x2d);
    for (uint32_t i = 0; i < stage2_value_count; ++i)
        if (stage2_values[i]) fft_forward(stage2_values[i], stage2_values[i]);
    if (!r.acc) {
        r.acc = ecm_number_new();
        if (!r.acc) return ATTEMPT_ARITH_ERROR;
        fft_from_double(1.0, r.acc);
    }
    if (fft_error_flags) return ATTEMPT_ARITH_ERROR;
    phase_done(r, "Stage 2 init complete.");
    timer_start(0);
    r.stage = 2;
    *a_out = a;
    *p_out = p;
    return GO_ON;
}

int32_t stage2_rows(Run& r, uint64_t a, uint32_t p) {
    const uint64_t D = stage2_d;
    FftNumber t = ecm_number_new();
    if (!t) return ATTEMPT_ARITH_ERROR;
    int32_t res = GO_ON;
    while (a - D < r.B2) {
        FftNumber sx, sz;
        const int ok = ecm_stage2_next(&sx, &sz);
        if (!ok || qa_bit(ECM_QA_STEP_POINT)) {
            save(r, ECM_STATE_STAGE2, r.B1, p, r.x1, r.acc);
            if (qa_bit(ECM_QA_STEP_POINT)) {
                qa_clear(ECM_QA_STEP_POINT);
                res = ECM_QA_AGAIN;
            } else {
                res = ECM_STOP;
            }
            break;
        }
        if (ecm_factor) {
            res = FACTOR_FOUND;
            break;
        }
        std::memset(ecm_row_bitmap, 0, ecm_row_bitmap_bytes);
        while (p < a + D && p >= 2) {
            uint32_t j;
            bool use = true;
            if (p < a) {
                j = uint32_t(a - p);
                ecm_row_bitmap[j >> 4] |= uint8_t(1u << ((j >> 1) & 7));
            } else {
                j = uint32_t(p - a);
                use = !((ecm_row_bitmap[j >> 4] >> ((j >> 1) & 7)) & 1);
            }
            if (use) {
                FftNumber v = stage2_values[(j - 1) / 2];
                if (sz) {
                    fft_mul_both_transformed(v, sz, t);
                    fft_forward(t, t);
                    fft_sub_transformed(sx, t, t);
                } else {
                    fft_sub_transformed(sx, v, t);
                }
                fft_mul_transformed(t, r.acc);
            }
            if (p == 0xFFFFFFFBu) {
                p = 0;  // past the last prime below 2^32
                break;
            }
            p = sieve_next_prime();
        }
        screen_progress(r, p);
        if (fft_error_flags) {
            res = ATTEMPT_ARITH_ERROR;
            break;
        }
        const int stop = factor_hooks.stop_check();
        if (stop || qa_bit(ECM_QA_ROW_END) || save_due(r)) {
            save(r, ECM_STATE_STAGE2, r.B1, p, r.x1, r.acc);
            if (stop) {
                res = ECM_STOP;
                break;
            }
            if (qa_bit(ECM_QA_ROW_END)) {
                qa_clear(ECM_QA_ROW_END);
                res = ECM_QA_AGAIN;
                break;
            }
            r.last_save = now();
        }
        a += 2 * D;
        if (p == 0) break;
    }
    fft_number_free(t);
    if (res != GO_ON) return res;
    // The first prime the rows left: a stop in the GCD saves it, and a
    // raised B2 goes on from there.
    r.stage2_from = p != 0 ? p : r.B2;
    ecm_stage2_end();
    phase_done(r, "Stage 2 complete.");
    round_off_line();
    return GO_ON;
}

int32_t stage2_gcd(Run& r) {
    timer_start(0);
    if (qa_bit(ECM_QA_STAGE2_GCD) || !ecm_gcd(r.acc)) {
        // The point as the rows save it (x1), or as read from a file whose
        // rows were all done (X, Z = 1).
        save(r, ECM_STATE_STAGE2, r.B1, r.stage2_from, r.x1 ? r.x1 : r.X, r.acc);
        if (qa_bit(ECM_QA_STAGE2_GCD)) {
            qa_clear(ECM_QA_STAGE2_GCD);
            return ECM_QA_AGAIN;
        }
        return ECM_STOP;
    }
    gcd_done("Stage 2 GCD complete. Time: ");
    r.stage = 2;
    return ecm_factor ? FACTOR_FOUND : NEXT_CURVE;
}

// ---- Curves -------------------------------------------------------------

// A stop with the curve's factor not stored. The curve's start is saved,
// marked as the curve of a factor, so that the next run runs the same curve
// and finds the same factor even when the line's sigma has changed; a curve
// resumed from a file of a higher B1 keeps that file, as its start would
// not reach the factor with the line's B1. When nothing can be written, the
// file before stays: the curves of the entry follow from it, or the line
// gives the sigma. The entry stays.
int32_t stopped_unstored(Run& r) {
    char line[400];
    if (file_is_this_curve(r) && r.resumed_b1 > r.B1) {
        std::snprintf(line, sizeof line,
                      "Its save file %s of curve #%u (s=%.0f) is kept: the next run goes on from it "
                      "and finds the factor again.\n",
                      r.name, r.curve, r.sigma);
    } else if (save_start(r, START_FACTOR)) {
        std::snprintf(line, sizeof line,
                      "Its save file %s holds curve #%u (s=%.0f) from its start: the next run runs it again and "
                      "finds the factor again.\n",
                      r.name, r.curve, r.sigma);
    } else if (r.sigma_arg > 5.0) {
        std::snprintf(line, sizeof line,
                      "Its save file %s could not be written; the line gives s=%.0f: the next run runs curve "
                      "#%u again and finds the factor again.\n",
                      r.name, r.sigma, r.curve);
    } else if (r.file_curve != 0) {
        std::snprintf(line, sizeof line,
                      "Its save file %s could not be written and stays at curve #%u: the next run goes on from "
                      "there, runs curve #%u with the same s=%.0f and finds the factor again.\n",
                      r.name, r.file_curve, r.curve, r.sigma);
    } else {
        std::snprintf(line, sizeof line,
                      "No save file could be written: the next run starts with new curves, and the "
                      "factor of curve #%u (s=%.0f) is not kept.\n",
                      r.curve, r.sigma);
    }
    log_write(line);
    ecm_factor_clear();
    return ECM_STOP;
}

int32_t factor_found(Run& r) {
    if (big_compare(ecm_factor, ecm_n) == 0) {
        // Every prime of N at once: no proper factor to report; the next
        // curve may separate them.
        ecm_factor_clear();
        return NEXT_CURVE;
    }
    HeldResult held;
    held.files_told = true;  // by stopped_unstored
    char line[200];
    std::snprintf(line, sizeof line, "ECM found a factor in curve #%u, stage #%d\n", r.curve,
                  r.stage);
    held.lines.push_back(line);
    std::snprintf(line, sizeof line, "Sigma=%.0f, B1=%u, B2=%u.\n", r.sigma, r.B1, r.B2);
    held.lines.push_back(line);
    const bool go_on = ini_get_int(quarr_ini_name, "ContinueECM", r.n < 5825 ? 1 : 0) != 0;
    const int finished = ecm_report_factor(r.k, r.b, r.n, r.c, &held, go_on);
    if (finished < 0) {
        // Stored but its entry still there: the curve need not run again.
        if (held.queued) {
            ecm_factor_clear();
            return ECM_STOP;
        }
        return stopped_unstored(r);
    }
    if (finished) {
        std::remove(r.name);
        if (!ecm_qa_mode) ecm_factor_clear();
        return ECM_DONE;
    }
    timers[0] = 0;
    if (ecm_factor_is_one()) {
        // Reported as not dividing N: the curves go on.
        ecm_factor_clear();
        return NEXT_CURVE;
    }
    if (!go_on) {
        ecm_factor_clear();
        // Kept as finished at a stop, the entry's save file goes as at its
        // end: a later line of the number draws curves of its own.
        bool kept = false;
        const bool done = result_entry_done(r.k, r.b, r.n, r.c, WORK_DONE_FACTORED, 0, &kept) != 0;
        if (done || kept) std::remove(r.name);
        return done ? ECM_DONE : ECM_STOP;
    }
    ecm_divide_out(ecm_factor);
    ecm_factor_clear();
    return NEXT_CURVE;
}

// One curve from wherever r says it stands.
int32_t run_curve(Run& r) {
    int32_t res = GO_ON;
    if (r.stage2_from == 0) {
        res = stage1(r);
        if (res != GO_ON) return res;
        if (r.B1 >= r.B2) return stage1_gcd(r);
    }
    if (r.stage2_from < r.B2 || r.stage2_from == 0) {
        uint64_t a = 0;
        uint32_t p = 0;
        res = stage2_init(r, &a, &p);
        if (res != GO_ON) return res;
        res = stage2_rows(r, a, p);
        if (res != GO_ON) return res;
    }
    return stage2_gcd(r);
}

// Reads the save file into r; false when there is none to use. A file of
// another sigma than the line gives is of the line as it was: its curve is
// not this line's and goes (the line's curve writes over it), unless it is
// a curve whose factor a stop left unstored, which runs first.
bool resume(Run& r, EcmSaveFields* f) {
    if (!engine_file_exists(r.name)) return false;
    r.X = ecm_number_new();
    r.Z = ecm_number_new();
    if (!r.X || !r.Z) return false;
    if (!ecm_save_read(r.name, f, r.X, r.Z) || r.B1 > f->b1) return false;
    if (r.sigma_arg > 5.0 && f->sigma != r.sigma_arg) {
        char line[300];
        if (f->state != ECM_STATE_STAGE1 || f->stage1_prime != START_FACTOR) {
            std::snprintf(line, sizeof line,
                          "ECM save file %s is of s=%.0f, not of the line's s=%.0f: the line's "
                          "curve starts afresh.\n",
                          r.name, f->sigma, r.sigma_arg);
            os_print(line);
            fft_number_free(r.X);
            fft_number_free(r.Z);
            r.X = r.Z = nullptr;
            return false;
        }
        std::snprintf(line, sizeof line,
                      "ECM save file %s holds the curve of s=%.0f, whose factor was found but not "
                      "stored: it runs first, then the line's s=%.0f.\n",
                      r.name, f->sigma, r.sigma_arg);
        os_print(line);
    }
    r.curve = f->curve;
    r.sigma = f->sigma;
    r.file_curve = f->curve;
    r.file_sigma = f->sigma;
    r.resumed_b1 = f->b1;
    r.before_b2 = std::min(f->done_b2, r.B2);
    // The curves before the file's are done; a given sigma runs only its own.
    if (r.sigma_arg <= 5.0) r.curves_run = r.before_curves = f->curve - 1;
    ecm_title(r.curve, r.sigma, r.B1, r.B2);
    return true;
}

// Rebuilds the curve of the saved sigma, and places the saved point or
// accumulator. Sigma is outside the file's sum, but a wrong one only wastes
// the curve: no x-coordinate test can tell a point of another curve modulo
// a number of unknown factors, and a Jacobi symbol of N's size would hold a
// stop for many seconds.
int32_t resume_curve(Run& r, const EcmSaveFields& f, bool* resumed) {
    FftNumber tx = ecm_number_new(), tz = ecm_number_new();
    if (!tx || !tz) return ATTEMPT_ARITH_ERROR;
    const int built = ecm_curve_from_sigma(r.k, r.b, r.n, r.c, tx, tz, r.sigma);
    if (built == ECM_CURVE_READY && f.state == ECM_STATE_STAGE1 && f.stage1_prime <= START_BEGUN) {
        // A file of the curve's start: the point is the one just built.
        fft_number_copy(tx, r.X);
        fft_number_copy(tz, r.Z);
    }
    fft_number_free(tx);
    fft_number_free(tz);
    if (built == ECM_CURVE_STOPPED) return ECM_STOP;
    if (built == ECM_CURVE_FINISHED) {
        std::remove(r.name);
        if (!ecm_qa_mode) ecm_factor_clear();
        return ECM_DONE;
    }
    if (built == ECM_CURVE_DEGENERATE) {
        // Singular modulo every prime of N, which a run never saves: the
        // file goes and the number starts afresh.
        ecm_save_reject(r.name);
        fft_number_free(r.X);
        fft_number_free(r.Z);
        r.X = r.Z = nullptr;
        if (ecm_curve_const) fft_number_free(ecm_curve_const);
        ecm_curve_const = nullptr;
        r.curve = 1;
        r.file_curve = 0;
        r.resumed_b1 = 0;
        r.curves_run = r.before_curves = 0;
        r.before_b2 = r.B2;
        return GO_ON;
    }
    if (f.state == ECM_STATE_STAGE1) {
        r.stage1_after = f.stage1_prime;
    } else {
        r.acc = r.Z;
        r.Z = ecm_number_new();
        if (!r.Z) return ATTEMPT_ARITH_ERROR;
        fft_from_double(1.0, r.Z);
        r.stage2_from = f.stage2_prime;
    }
    *resumed = true;
    return GO_ON;
}

int32_t attempt(Run& r) {
    timer_clear_all();
    ecm_save_name(r.k, r.b, r.n, r.c, r.name);
    r.last_save = now();
    r.save_interval = uint32_t(60 * (DiskWriteTime > 0 ? DiskWriteTime : 1));
    // A fresh curve would write over a file that may hold curves done.
    if (engine_save_file_blocked(r.name)) {
        engine_report_blocked_file("ECM save file", r.name);
        return ENGINE_WORK_SKIPPED;
    }
    const int32_t err = ecm_fft_setup(r.k, r.b, r.n, r.c);
    if (err) {
        char line[80];
        std::snprintf(line, sizeof line, "Cannot initialize FFT code, errcode=%d\n", err);
        say_both(line);
        return ECM_STOP;
    }
    norm_variant_index = ErrorCheck ? NORM_CHECK : 0;
    ecm_inverse_count = 0;
    transform_count = 0;
    uint32_t mem = factor_hooks.memory_now();
    if (mem == 0) mem = 24;
    ecm_stage2_plan(r.k, r.b, r.n, r.c, r.B1, r.B2, mem);
    if (!ecm_stage2_alloc()) {
        os_print("Out of memory\n");
        return ECM_STOP;
    }
    if (!ecm_setup_number(r.k, r.b, r.n, r.c)) return ECM_STOP;
    if (const int settled = ecm_settle_at_setup(r.k, r.b, r.n, r.c); settled != 0) {
        if (settled < 0) return ECM_STOP;
        std::remove(r.name);
        return ECM_DONE;
    }
    {
        char desc[200], line[240];
        fft_describe(desc);
        std::snprintf(line, sizeof line, "Using %s\n", desc);
        os_print(line);
    }
    r.curve = 1;
    r.stage1_after = r.stage2_from = 0;
    r.file_curve = 0;
    r.resumed_b1 = 0;
    r.prev_sigma = 0;
    r.curves_run = r.before_curves = 0;
    r.before_b2 = r.B2;
    bool resumed = false;
    EcmSaveFields f;
    if (resume(r, &f)) {
        const int32_t res = resume_curve(r, f, &resumed);
        if (res != GO_ON) return res;
    }
    for (;;) {
        int32_t res = GO_ON;
        if (!resumed) {
            ecm_inverse_count = 0;
            transform_count = 0;
            r.X = ecm_number_new();
            r.Z = ecm_number_new();
            r.acc = r.x1 = nullptr;
            if (!r.X || !r.Z) return ATTEMPT_ARITH_ERROR;
            r.stage1_after = r.stage2_from = 0;
            if (r.sigma_arg > 5.0) {
                r.sigma = r.sigma_arg;
            } else if (r.prev_sigma != 0) {
                r.sigma = chained_sigma(r.prev_sigma);
            } else {
                r.sigma = ecm_random_sigma();
            }
            // The line or the file on disk gives the curve's sigma before it
            // begins; else its start is written first, so that a rerun after
            // any stop runs the same curves.
            if (r.sigma_arg <= 5.0 && r.file_curve == 0) save_start(r, START_BEGUN);
            ecm_title(r.curve, r.sigma, r.B1, r.B2);
            // A factor found on building the curve is stored there; a stop
            // before it is stored ends the work as any stop does, and the
            // next run begins at this curve.
            const int built = ecm_curve_from_sigma(r.k, r.b, r.n, r.c, r.X, r.Z, r.sigma);
            if (built == ECM_CURVE_STOPPED) {
                if (!file_is_this_curve(r)) save_start(r, START_BEGUN);
                return ECM_STOP;
            }
            if (built == ECM_CURVE_FINISHED) {
                std::remove(r.name);
                if (!ecm_qa_mode) ecm_factor_clear();
                return ECM_DONE;
            }
            if (built == ECM_CURVE_DEGENERATE) res = NEXT_CURVE;
        }
        resumed = false;
        if (res == GO_ON) res = run_curve(r);
        if (res == FACTOR_FOUND) res = factor_found(r);
        if (res != NEXT_CURVE) return res;
        ++r.curves_run;
        r.prev_sigma = r.sigma;
        forget_numbers(r);
        r.resumed_b1 = 0;
        // A given sigma runs its one curve (after a file's curve of another).
        if (r.sigma_arg > 5.0 ? r.sigma == r.sigma_arg : r.curve >= r.curves) break;
        ++r.curve;
    }
    // Until stored, the entry and the last save stay: a stop leaves the next
    // run to redo the curves from there.
    HeldResult held;
    ecm_state_set_aside(&held);
    auto completed = [&](uint32_t curves, uint32_t b2) {
        char line[200];
        std::snprintf(line, sizeof line, "%s completed %u ECM curves, B1=%u, B2=%u\n", modulus_text,
                      curves, r.B1, b2);
        held.lines.push_back(line);
    };
    // Curves of a save file to a lower B2 are told at that bound.
    const bool lower = r.before_curves > 0 && r.before_b2 < r.B2;
    if (lower) completed(r.before_curves, r.before_b2);
    completed(lower ? r.curves_run - r.before_curves : r.curves_run, r.B2);
    if (!result_store(&held)) return ECM_STOP;
    bool kept = false;
    const bool done = result_entry_done(r.k, r.b, r.n, r.c, WORK_DONE_ECM, r.B1_given, &kept, r.line) != 0;
    if (done || kept) std::remove(r.name);
    return done ? ECM_DONE : ECM_STOP;
}

}  // namespace

double ecm_random_sigma() {
    double s;
    do {
        s = double(sigma_generator() >> 11);
    } while (s <= 5.0);
    return s;
}

void ecm_hex_text(const BigInt* a, char* buffer, int32_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    const int32_t len = big_len(a);
    bool started = false;
    for (int32_t i = len - 1; i >= 0; --i)
        for (int sh = 28; sh >= 0; sh -= 4) {
            const uint32_t d = (a->words[i] >> sh) & 15;
            if (d || started) {
                s.push_back(digits[d]);
                started = true;
            }
        }
    if (!started) s.push_back('0');
    std::snprintf(buffer, size_t(size), "%s", s.c_str());
}

void ecm_title(uint32_t curve, double sigma, uint32_t b1, uint32_t b2) {
    char line[200];
    std::snprintf(line, sizeof line, "ECM on %s: curve #%u with s=%.0f, B1=%u, B2=%u\n",
                  modulus_text, curve, sigma, b1, b2);
    os_print(line);
}

int32_t ecm_fft_setup(double k, uint32_t b, uint32_t n, int32_t c) {
    if (fft_length) fft_done();
    // The stage-2 table of an earlier run points into numbers that are gone.
    std::free(stage2_values);
    stage2_values = nullptr;
    stage2_value_count = 0;
    const int32_t err = fft_setup(k, b, n, c, 0);
    if (err) return err;
    ecm_pool_count = 0;
    ecm_pool_product = nullptr;
    ecm_curve_const = nullptr;
    sumdiff_limit *= double(ini_get_int(quarr_ini_name, "MaxDiffMultiplier", 1));
    return 0;
}

int32_t ecm_run(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2_start,
                uint32_t b2, uint32_t curves, double sigma, const char* line) {
    (void)b2_start;
    Run r;
    r.line = line ? line : "";
    r.k = k;
    r.b = b;
    r.n = n;
    r.c = c;
    r.curves = curves;
    r.sigma_arg = sigma;
    r.B1_given = b1;
    if (b2 == 0) b2 = b1 < 42900000 ? 100 * b1 : 4290000000u;
    if (b1 < b2 && b1 < 120) {
        os_print("Using minimum bound #1 of 120\n");
        b1 = 120;
    }
    if (b1 >= b2) b2 = b1;
    r.B1 = b1;
    r.B2 = b2;
    r.s1 = uint32_t(std::sqrt(double(b1)));
    while (uint64_t(r.s1) * r.s1 > b1) --r.s1;
    while (uint64_t(r.s1 + 1) * (r.s1 + 1) <= b1) ++r.s1;
    sigma_generator.seed(uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^
                         uint64_t(__rdtsc()) ^ (uint64_t(getpid()) << 40));
    for (;;) {
        ecm_out_of_memory = false;
        const int32_t res = attempt(r);
        ecm_stage2_free();
        if (res != ATTEMPT_ARITH_ERROR) return res;
        if (ecm_out_of_memory) {
            // Memory, not round-off: the last save file stays for the
            // retry, whose stage-2 plan fits the lowered settings.
            if (!factor_lower_memory()) return ECM_STOP;
            continue;
        }
        say_both("SUMOUT error occurred.\n");
        if (!factor_hooks.wait_five_minutes()) return ECM_STOP;
    }
}

void ecm_register_engine_hooks() { engine_hooks.ecm_run = ecm_run; }
