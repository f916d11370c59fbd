// Stage-2 plan, memory fit, pairing bitmap and the finite-difference table.
#include "factor/ecm_pm1/pm1_plan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint_mul.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/prime_sieve.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"

// Plans stage 2 and prepares its data. pm1_choose_plan sets the shared stage2_d and stage2_e from
// the largest memory allowance; pm1_fit_plan, which needs them set, then sizes a pass to the
// memory available now and may lower stage2_e. pm1_pairing_bitmap marks the primes between the
// bounds for that D and E, so it has to follow any change to them. The pm1_etable functions hold
// powers of x whose exponents are the finite differences of t^E, so moving to the next t takes
// only multiplications.
FftNumber pm1_etable[PM1_MAX_E + 1] = {};
uint32_t pm1_etable_size = 0;
uint32_t (*pm1_temps_seam)(bool use_max) = nullptr;

void pm1_bitmap_free(Pm1State* s) {
    std::free(s->bitmap);
    s->bitmap = nullptr;
    s->bitmap_bytes = 0;
}

void pm1_state_clear(Pm1State* s) {
    pm1_bitmap_free(s);
    *s = Pm1State{};
}

// Returns at least 1 even when nothing fits. Callers subtract 1, so no room becomes 0 numbers and
// every plan is rejected.
uint32_t pm1_temps_that_fit(double k, uint32_t b, uint32_t n, int32_t c, bool use_max) {
    if (ecm_qa_plan) return uint32_t(ecm_qa_plan);
    if (pm1_temps_seam) return pm1_temps_seam(use_max);
    uint32_t M = use_max ? factor_hooks.max_memory() : factor_hooks.memory_now();
    if (M == 0) M = 24;
    const double avail = double(M) * 1000000.0 - double(fft_memory_for(k, b, n, c));
    const double nb = double(fft_number_bytes(uint32_t(fft_length)));
    return avail > nb ? uint32_t(avail / nb) : 1;
}

// Counts the residues below D coprime to it. The three tiers work because within each the extra
// factor brings in no new prime: 420 = 2 * 210 gives 96.
uint32_t pm1_residue_count(uint32_t d) {
    if (d >= 2310) return d / 2310 * 480;
    if (d < 210) return d / 30 * 8;
    return d / 210 * 48;
}

bool pm1_plan_fits(uint32_t d, uint32_t e) {
    if (d == 0) return e <= PM1_MAX_E;
    // The choice steps D by 30 up to 210, by 210 up to 2310, then by 2310.
    const bool step_ok = d <= 11550 && d % 30 == 0 && (d <= 210 || d % 210 == 0) &&
                         (d <= 2310 || d % 2310 == 0);
    return step_ok && (e == 1 || (e >= 2 && e <= PM1_MAX_E && e % 2 == 0));
}

// One bit stands for an odd number, so a byte spans 16 integers. The 2D of slack is needed because
// a row centre a can lie almost D past b2_end and a + j almost D further.
uint64_t pm1_bitmap_length(uint32_t b2_end, uint32_t d) {
    return (uint64_t(b2_end) + 2ull * d + 15) / 16;
}

namespace {
// Estimates primes up to x as x / (ln x - 1). From 100000 to 1000000 that is about 78030 - 9512 =
// 68518.
double prime_count_between(uint32_t b1, uint32_t b2) {
    const double p = double(b2) / (std::log(double(b2)) - 1) - double(b1) / (std::log(double(b1)) - 1);
    return p > 0 ? std::floor(p) : 0.0;
}
}  // namespace

// The subtraction for per_pass is unsigned, so the caller must ensure numvals > e + 1 + separate.
double pm1_stage2_cost(uint32_t b1, uint32_t b2, uint32_t d, uint32_t e, uint32_t numvals,
                       uint32_t separate) {
    const double P = prime_count_between(b1, b2);
    const double R = pm1_residue_count(d);
    const double span = double(b2) - double(b1);
    double pairs = 0.0;
    // Expected positions a - j and a + j that are both prime, if primes fall evenly over the span
    // * R / d candidates. With P = 1000 and 5000 candidates this is 100 pairs, each saving one
    // multiplication.
    if (e >= 2 && span > 0) pairs = std::floor(0.5 * P * P / (span * R / d));
    const uint32_t per_pass = numvals - (e + 1) - separate;
    const double m = std::ceil(R / per_pass);
    const double ee = double(e) * (e + 1);
    double cost = 1.5 * m * ee * std::log2(double(d / 2)) + double(d / 2) * e +
                  1.5 * m * ee * std::log2(double(b1));
    const uint64_t width = e == 1 ? d : 2ull * d;
    const double rows = double((uint64_t(b2 - b1) + width - 1) / width);
    cost += rows * m * e;
    const double mults = e >= 2 ? P - pairs : P;
    cost += separate ? mults : 1.1 * mults;
    return cost;
}

void pm1_choose_plan(double k, uint32_t b, uint32_t n, int32_t c, Pm1State* s) {
    stage2_d = stage2_e = 0;
    if (s->b2_end <= s->b2_start) return;
    const uint32_t numvals = pm1_temps_that_fit(k, b, n, c, true) - 1;
    static const uint32_t es[10] = {1, 1, 2, 2, 4, 4, 6, 6, 12, 12};
    double best = 1e99;
    for (uint32_t d = 11550; d >= 30;) {
        for (int i = 0; i < 10; ++i) {
            const uint32_t e = es[i], sep = uint32_t(i % 2);
            // The need e + 1 + sep never falls along the table, so once one entry does not fit, no
            // later one does.
            if (numvals <= e + 1 + sep) break;
            double cost = pm1_stage2_cost(s->b2_start, s->b2_end, d, e, numvals, sep);
            if (e == 4) cost *= 0.95;
            else if (e == 6) cost *= 0.9;
            else if (e == 12) cost *= 0.85;
            if (cost < best) {
                best = cost;
                stage2_d = d;
                stage2_e = e;
            }
        }
        d -= d > 2310 ? 2310 : d > 210 ? 210 : 30;
    }
    if (ecm_qa_mode) {
        char line[80];
        std::snprintf(line, sizeof line, "numvals = %d, D = %d, E = %d\n", int(numvals),
                      int(stage2_d), int(stage2_e));
        results_write_and_print(line);
    }
}

void pm1_fit_plan(double k, uint32_t b, uint32_t n, int32_t c, Pm1State* s, uint32_t bits_done,
                  bool* defer, uint32_t* separate) {
    s->residue_count = pm1_residue_count(stage2_d);
    *defer = true;
    const uint32_t now = pm1_temps_that_fit(k, b, n, c, false) - 1;
    const uint32_t max = pm1_temps_that_fit(k, b, n, c, true) - 1;
    // Returning here leaves defer true, and separate and residues_per_pass unwritten, so the
    // caller must test defer first.
    if (now != max && bits_done != 0 &&
        ini_get_int(quarr_ini_name, "OnlyRunStage2WithMaxMemory", 0) != 0)
        return;
    if (stage2_e > 2 && now < stage2_e + 10) stage2_e = 2;
    double best = 1e99;
    for (uint32_t sep = 0; sep <= 1 && now > stage2_e + 1 + sep; ++sep) {
        const double cost = pm1_stage2_cost(s->b2_start, s->b2_end, stage2_d, stage2_e, now, sep);
        if (cost < best) {
            best = cost;
            *defer = false;
            *separate = sep;
            // With now = 100, E = 2 and sep = 1 this leaves 96 residues a pass, so 480 residues
            // take 5 passes.
            s->residues_per_pass = now - (stage2_e + 1) - sep;
        }
    }
    const uint32_t left = s->residue_count - s->first_residue;
    if (s->residues_per_pass > left) s->residues_per_pass = left;
}

int pm1_pairing_bitmap(Pm1State* s) {
    const uint32_t D = stage2_d, E = stage2_e;
    pm1_bitmap_free(s);
    const uint64_t bytes = pm1_bitmap_length(s->b2_end, D);
    s->bitmap = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!s->bitmap) {
        os_print("Out of memory\n");
        return 0;
    }
    s->bitmap_bytes = uint32_t(bytes);
    sieve_start(s->b2_start);
    for (;;) {
        const uint32_t p = sieve_next_prime();
        if (p > s->b2_end || p < s->b2_start) break;  // p < start: wrapped past 2^32
        pm1_bit_set(s, p);
        if (factor_hooks.stop_check()) {
            pm1_bitmap_free(s);
            return 0;
        }
    }
    static const uint32_t multipliers[] = {7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 0};
    const int first = D >= 2310 ? 2 : D >= 210 ? 1 : 0;
    // The divisor is the smallest multiplier that does not divide D, so any h below lim has at
    // least one multiple within b2_end to move to.
    const uint64_t lim = s->b2_end / (D >= 2310 ? 13 : D >= 210 ? 11 : 7);
    const uint64_t step = E == 1 ? D : 2ull * D;
    const uint64_t base = uint64_t(D) * (lim / D);
    // A mark on h may move to a multiple, since x^(m*h) - 1 is divisible by x^h - 1. Going upward
    // matters: a mark that lands below lim is met again later and moved on.
    for (uint64_t h = s->b2_start | 1u; h < lim; h += 2) {
        if (!pm1_bit(s, h)) continue;
        uint64_t pos = h;
        for (int i = first; multipliers[i]; ++i) {
            const uint64_t v = multipliers[i] * h;
            if (v > s->b2_end) break;
            pm1_bit_clear(s, pos);
            pm1_bit_set(s, v);
            pos = v;
            if (v < lim) continue;
            if (E == 1) break;
            // Centre of the row holding v, on the same grid as the count below. For D = 2310, E =
            // 2, b2_end = 1000000 and h = 10007, v = 130091 gives a = 129360 and mirror 128629; if
            // that is marked, one multiplication covers both.
            const uint64_t a = base + D + step * ((v - base) / step);
            if (2 * a - v < uint64_t(s->bitmap_bytes) * 16 && pm1_bit(s, 2 * a - v)) break;
        }
        if (factor_hooks.stop_check()) {
            pm1_bitmap_free(s);
            return 0;
        }
    }
    s->pairs = 0;
    const uint64_t from = lim > s->b2_start ? lim : s->b2_start;
    for (uint64_t a = uint64_t(D) * (from / D + 1); a - D < s->b2_end; a += step) {
        for (uint64_t j = 1; j < D; j += 2) {
            // For even E, a^E - j^E is divisible by both a - j and a + j, so two marks cost one
            // pair. With E = 1 only a - j divides.
            if (pm1_bit(s, a - j) || (E != 1 && pm1_bit(s, a + j))) ++s->pairs;
        }
    }
    s->pairs_done = 0;
    return 1;
}

// Left-to-right binary power. x must already be transformed and v at least 2, since the opening
// multiplication yields x^2 regardless. For v = 5: x^2, squared to x^4, times x.
void pm1_power_transformed(FftNumber x, const BigInt* v, FftNumber y) {
    fft_mul_both_transformed(x, x, y);
    const int32_t top = big_bit_length(v) - 1;
    for (int32_t bit = top - 1; bit >= 0; --bit) {
        if ((v->words[bit / 32] >> (bit % 32)) & 1u) fft_mul_transformed(x, y);
        if (bit > 0) fft_square(y);
    }
}

int pm1_etable_init(uint32_t t0, uint32_t step, FftNumber x) {
    const uint32_t E = stage2_e;
    pm1_etable_free();
    BigInt* value[PM1_MAX_E + 1];
    for (uint32_t i = 0; i <= E; ++i) {
        value[i] = big_new(int32_t(2 * E + 2));
        const uint32_t t = t0 + i * step;
        big_set_uint(t, value[i]);
        for (uint32_t e = 1; e < E; ++e) big_mul_uint(t, value[i]);
    }
    // Differences in place, from the top down so value[c - 1] still holds the previous order. For
    // E = 2, t0 = 10, step = 20, the values 100, 900, 2500 become 100, 800, 800.
    for (uint32_t j = 1; j <= E; ++j)
        for (uint32_t c = E; c >= j; --c) big_sub(value[c - 1], value[c]);
    int ok = 1;
    for (uint32_t i = 0; i <= E; ++i) {
        FftNumber y = fft_number_alloc();
        if (!y) {
            ok = 0;
            break;
        }
        pm1_etable[i] = y;
        // Grows with each stored entry, so a failed allocation frees exactly those made so far.
        pm1_etable_size = i + 1;
        if (value[i]->sign_len == 1 && value[i]->words[0] == 1) {
            fft_number_copy(x, y);
        } else {
            pm1_power_transformed(x, value[i], y);
            fft_forward(y, y);
        }
    }
    for (uint32_t i = 0; i <= E; ++i) std::free(value[i]);
    if (!ok) pm1_etable_free();
    return ok;
}

// Adds exponents: 100, 800, 800 becomes 900, 1600, 800, and 900 is 30^2. Ascending order is
// required, as entry i needs the old entry i + 1; the last entry stays constant.
void pm1_etable_step() {
    for (uint32_t i = 0; i + 1 < pm1_etable_size; ++i) {
        fft_mul_both_transformed(pm1_etable[i], pm1_etable[i + 1], pm1_etable[i]);
        fft_forward(pm1_etable[i], pm1_etable[i]);
    }
}

void pm1_etable_free() {
    for (uint32_t i = 0; i < pm1_etable_size; ++i) {
        if (pm1_etable[i]) fft_number_free(pm1_etable[i]);
        pm1_etable[i] = nullptr;
    }
    pm1_etable_size = 0;
}
