// Stage-2 plan, tables and stepping.
#include "factor/ecm_pm1/ecm_stage2.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <cstdlib>
#include <cstring>

#include "factor/ecm_pm1/ecm_curve.h"
#include "factor/ecm_pm1/ecm_inverse.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "store/results.h"

// Chooses how stage 2 is laid out by estimating the multiplications of each layout that fits in
// memory, then walks the step points by repeated addition of 2DP. The plan sets stage2_d, stage2_e
// and the pool type; the allocation sizes its tables from them; the start places two points below
// the first row, and each next call moves on by one row, taking from a normalised batch when the
// plan has them. ecm_stage2_end frees the batch by stage2_e, so it must run before a new plan
// changes that value.
bool ecm_stage2_normalised = false;
FftNumber* ecm_batch = nullptr;
uint8_t* ecm_row_bitmap = nullptr;
uint32_t ecm_row_bitmap_bytes = 0;
FftNumber ecm_prev_x = nullptr, ecm_prev_z = nullptr, ecm_cur_x = nullptr, ecm_cur_z = nullptr;
FftNumber ecm_step_sum = nullptr, ecm_step_diff = nullptr;
// Points of the current batch not yet handed out; 0 makes the next call build a new batch.
uint32_t ecm_batch_left = 0;

namespace {
uint32_t batch_next = 0;
// Step points the rows still take: the last batch normalises no more.
uint64_t rows_left = 0;

FftNumber* stepping_numbers[] = {&ecm_prev_x, &ecm_prev_z, &ecm_cur_x,
                                 &ecm_cur_z,  &ecm_step_sum, &ecm_step_diff};

// One step: (prev, cur) = (cur, cur + 2DP), both transformed.
void step() {
    // Adding 2DP to cur needs the difference of the two, which is prev. The sum may overwrite
    // prev, as nothing needs it afterwards, and swapping the pointers then makes it cur without a
    // copy.
    ecm_point_add(ecm_cur_x, ecm_cur_z, ecm_step_sum, ecm_step_diff, ecm_prev_x, ecm_prev_z,
                  ecm_prev_x, ecm_prev_z);
    fft_forward(ecm_prev_x, ecm_prev_x);
    fft_forward(ecm_prev_z, ecm_prev_z);
    std::swap(ecm_prev_x, ecm_cur_x);
    std::swap(ecm_prev_z, ecm_cur_z);
}

// (X : Z) = m*(x : 1), both transformed.
void multiple_of(FftNumber x1, uint32_t m, FftNumber* X, FftNumber* Z) {
    *X = ecm_number_new();
    *Z = ecm_number_new();
    if (!*X || !*Z) return;
    fft_number_copy(x1, *X);
    fft_from_double(1.0, *Z);
    ecm_ladder(*X, *Z, m);
    fft_forward(*X, *X);
    fft_forward(*Z, *Z);
}
}  // namespace

// Exact only for the D the plan tries: multiples of 2310, of 210 below that, of 30 below 210. D =
// 4620 gives 960, 420 gives 96, 60 gives 16.
uint32_t ecm_residue_count(uint32_t d) {
    if (d >= 2310) return d / 2310 * 480;
    if (d >= 210) return d / 210 * 48;
    return d / 30 * 8;
}

namespace {
// Rows of a batch of plan 4 for each multiplication an inversion costs.
constexpr double BATCH_ROWS_PER_INVERSION = 64.0 / 7.0;
}  // namespace

// The fit goes negative for small n, hence the floor of 100: n = 1000 gives 100, n = 10000 about
// 155.
double ecm_inversion_cost(uint32_t n) {
    const double g = 861.0 * std::log(double(n)) - 7775.0;
    return g < 100.0 ? 100.0 : g;
}

void ecm_stage2_plan(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2,
                     uint32_t memory_mb) {
    const double g = ecm_inversion_cost(n);
    stage2_d = stage2_e = 0;
    ecm_stage2_normalised = false;
    ecm_pool_type = ECM_POOL_SQUARED;
    if (b2 <= b1) return;
    const double avail = double(memory_mb) * 1000000.0 - double(fft_memory_for(k, b, n, c));
    const double nb = double(fft_number_bytes(uint32_t(fft_length)));
    // Whole FFT numbers that fit beside the FFT set-up; 0 when the set-up alone takes more than
    // the allowance.
    const double temps = avail > 0 ? std::floor(avail / nb) : 0.0;
    if (temps < 28) stage2_d = 30;
    const double range = double(b2) - double(b1);
    // Estimated primes between the bounds, from x/(ln x - 1): B1 = 50000 and B2 = 5000000 give
    // about 341,500.
    const double P = std::ceil(b2 / (std::log(double(b2)) - 1.0) - b1 / (std::log(double(b1)) - 1.0));
    // A squared pool of e points costs about 2e + g/e per row, which is least at e = sqrt(g/2).
    // For g = 100 the cap is 8.
    const double emax = std::floor(std::sqrt(g / 2.0)) + 1.0;
    double best = 1e99;
    // Steps down by 2310, then 210, then 30, so each D suits ecm_residue_count; after 30 the
    // unsigned d reaches 0 and the loop ends.
    for (uint32_t d = (uint32_t(std::sqrt(range) / 2310.0) + 3) * 2310; d >= 30;
         d -= d > 2310 ? 2310 : d > 210 ? 210 : 30) {
        // D = 2310 needs a B1 of at least 9240. Below B1 = 120 no D passes and the fallback after
        // the loop applies.
        if (4.0 * d > b1) continue;
        const double G = ecm_residue_count(d);
        // The rows offer range*G/d places for primes. Spread evenly, P primes fill two mirrored
        // places at once about P*P/2 divided by that number of times, and each such pair saves one
        // product.
        const double pairs = std::ceil((P * P / 2.0) / (range * G / d));
        const double rows = std::ceil(range / (2.0 * d));
        const double half = double(d / 2);
        for (int plan = 1; plan <= 4; ++plan) {
            if (ecm_qa_plan != 0 && ecm_qa_plan != plan) continue;
            const bool small = plan == 1 || plan == 3;
            // Saved divisors double the table's share of memory: D = 30, with G = 8, needs 21
            // numbers with the squared pool and 29 with the saved one.
            if (temps < (small ? G + 13 : 2 * G + 13)) continue;
            double cost, e = 0;
            if (plan == 1) {
                cost = 12 * half + 2 * G * G + 12 * rows + 4 * (P - pairs);
            } else if (plan == 2) {
                cost = 12 * half + 7 * G + 12 * rows + 4 * (P - pairs);
            } else if (plan == 3) {
                e = temps - G - 13;
                if (e == 0) e = 1;
                if (e > emax) e = emax;
                const double batches = std::ceil(rows / e);
                cost = 12 * half + 2 * G * G + 12 * rows + 2 * (P - pairs) + 2 * e * e * batches +
                       g * batches;
            } else {
                // Each row of a batch holds two numbers, its value and its saved divisor, so the
                // room left is halved.
                double r = std::floor((temps - G - 13) / 2);
                if (r == 0) r = 1;
                // Past this a batch saves under a sixtieth of its own work (one
                // inversion against 7 multiplications a row), yet holds two
                // numbers a row and loses them all to a stop: more memory
                // buys nothing beyond it.
                if (r > BATCH_ROWS_PER_INVERSION * g) r = std::ceil(BATCH_ROWS_PER_INVERSION * g);
                const double s = std::ceil(rows / r);
                // Spreads the rows evenly over the batches: 1072 rows with room for 1000 become
                // two batches of 536, not 1000 and 72.
                e = std::ceil(rows / s);
                cost = 12 * half + 7 * G + 13 * rows + 2 * (P - pairs) + 7 * e * s + g * s;
            }
            // Strictly less, so on a tie the larger D, or the lower plan at the same D, stays.
            if (cost < best) {
                best = cost;
                stage2_d = d;
                stage2_e = uint32_t(e);
                ecm_pool_type = small ? ECM_POOL_SQUARED : ECM_POOL_SAVED;
                ecm_stage2_normalised = plan >= 3;
            }
        }
    }
    if (stage2_d == 0) {
        // Nothing the QA restriction allows fits: the smallest plan.
        stage2_d = 30;
        stage2_e = 0;
        ecm_pool_type = ECM_POOL_SQUARED;
        ecm_stage2_normalised = false;
    }
    if (ecm_qa_mode) {
        char line[160];
        if (ecm_pool_type == ECM_POOL_SQUARED)
            std::snprintf(line, sizeof line, "num temps = %d, D = %d, E = %d\n", int(temps),
                          int(stage2_d), int(stage2_e));
        else
            std::snprintf(line, sizeof line, "num temps = %d, D = %d\n", int(temps), int(stage2_d));
        results_write_and_print(line);
        std::snprintf(line, sizeof line, "Stage 2 FFTs = %d, Pool type = %s\n",
                      ecm_stage2_normalised ? 2 : 4,
                      ecm_pool_type == ECM_POOL_SQUARED ? "N squared" : "3 multiplies");
        results_write_and_print(line);
    }
}

bool ecm_stage2_alloc() {
    const uint32_t d = stage2_d, e = stage2_e;
    if (d == 0) return true;
    // An existing number_list keeps the capacity it was made with.
    if (!number_list) {
        const uint32_t third = d / 3;
        number_capacity = int32_t(third + (third > 2 * e ? third : 2 * e) + 20);
    }
    stage2_values_release();
    // One slot per odd number below D, 15 for D = 30, zeroed so that unfilled slots read as null.
    stage2_values = static_cast<FftNumber*>(std::calloc(d / 2, sizeof(FftNumber)));
    if (!stage2_values) return false;
    stage2_value_count = d / 2;
    if (!ecm_pool_reserve(d / 3 > 2 * e ? d / 3 : 2 * e)) return false;
    std::free(ecm_batch);
    ecm_batch = e ? static_cast<FftNumber*>(std::calloc(e, sizeof(FftNumber))) : nullptr;
    if (e && !ecm_batch) return false;
    std::free(ecm_row_bitmap);
    // D/2 bits rounded up to bytes: D = 30 needs 15 bits and gets 2 bytes, D = 2310 needs 1155 and
    // gets 145.
    ecm_row_bitmap_bytes = (d + 15) / 16;
    ecm_row_bitmap = static_cast<uint8_t*>(std::calloc(ecm_row_bitmap_bytes, 1));
    return ecm_row_bitmap != nullptr;
}

void ecm_stage2_free() {
    ecm_free_number();
    // Must come before ecm_batch is freed, because it walks that array to free the numbers in it.
    ecm_stage2_end();
    stage2_values_release();
    ecm_pool_release();
    std::free(ecm_batch);
    ecm_batch = nullptr;
    std::free(ecm_row_bitmap);
    ecm_row_bitmap = nullptr;
    ecm_row_bitmap_bytes = 0;
    if (ecm_curve_const) fft_number_free(ecm_curve_const);
    ecm_curve_const = nullptr;
    fft_done();
}

void ecm_stage2_start(FftNumber x1, uint32_t a, FftNumber x2d, uint64_t rows) {
    ecm_stage2_end();
    rows_left = rows;
    // The two points lie one step apart, so the first step lands on a: with D = 210 and a = 1050
    // they are 210*P and 630*P, and the step gives 1050*P. Both ladders run before ecm_curve_const
    // is freed below.
    multiple_of(x1, a - 4 * stage2_d, &ecm_prev_x, &ecm_prev_z);
    multiple_of(x1, a - 2 * stage2_d, &ecm_cur_x, &ecm_cur_z);
    if (ecm_curve_const) fft_number_free(ecm_curve_const);
    ecm_curve_const = nullptr;
    ecm_step_sum = ecm_number_new();
    ecm_step_diff = ecm_number_new();
    if (!ecm_step_sum || !ecm_step_diff) return;
    // The pair form is X - Z and X + Z; with Z = 1 that is x - 1 and x + 1, added while the number
    // is still in normal form.
    fft_number_copy(x2d, ecm_step_diff);
    fft_number_copy(x2d, ecm_step_sum);
    if (!fft_add_small(ecm_step_diff, -1) || !fft_add_small(ecm_step_sum, 1))
        fft_error_flags |= FFT_ILLEGAL_SUMOUT;
    fft_forward(ecm_step_diff, ecm_step_diff);
    fft_forward(ecm_step_sum, ecm_step_sum);
    ecm_batch_left = 0;
    batch_next = 0;
    for (uint32_t i = 0; i < stage2_e && ecm_stage2_normalised; ++i) ecm_batch[i] = ecm_number_new();
}

int ecm_stage2_next(FftNumber* X, FftNumber* Z) {
    if (!ecm_stage2_normalised || stage2_e == 0) {
        // The pointers handed out still belong to the stepping state, so the caller must not free
        // them.
        step();
        *X = ecm_cur_x;
        *Z = ecm_cur_z;
        return 1;
    }
    if (ecm_batch_left == 0) {
        // The last batch is cut to the rows left: 1000 rows in batches of 536 end with one of 464.
        const uint32_t count = rows_left != 0 && rows_left < stage2_e ? uint32_t(rows_left) : stage2_e;
        for (uint32_t i = 0; i < count; ++i) {
            step();
            if (!ecm_batch[i]) {
                // Out of memory (error flags set): hand back the step point.
                *X = ecm_cur_x;
                *Z = ecm_cur_z;
                return 1;
            }
            fft_number_copy(ecm_cur_x, ecm_batch[i]);
            ecm_pool_add(ecm_batch[i], ecm_cur_z, true);
            // A large batch takes many steps before its one inversion: a stop
            // drops it, and the rows resume from the first prime it was for.
            if (factor_hooks.stop_check()) {
                // The step points have already moved past the dropped batch, so the walk must
                // begin again with ecm_stage2_start.
                ecm_pool_clear();
                return 0;
            }
        }
        if (!ecm_pool_flush()) return 0;
        // X and Z are not set on this path, so the caller must test ecm_factor before using them.
        if (ecm_factor) return 1;
        // The flush leaves normal form, while the rows take transformed points.
        for (uint32_t i = 0; i < count; ++i) fft_forward(ecm_batch[i], ecm_batch[i]);
        ecm_batch_left = count;
        batch_next = 0;
    }
    --ecm_batch_left;
    // Counted as points are handed out, so at the next refill it holds exactly the rows still to
    // come.
    if (rows_left) --rows_left;
    *X = ecm_batch[batch_next++];
    *Z = nullptr;
    return 1;
}

void ecm_stage2_end() {
    for (FftNumber* p : stepping_numbers) {
        if (*p) fft_number_free(*p);
        *p = nullptr;
    }
    // The array may be null, in a plan without batches or after a failed allocation, so the loop
    // tests it first. Nulling each entry lets this run again without a double free.
    for (uint32_t i = 0; ecm_batch && i < stage2_e; ++i) {
        if (ecm_batch[i]) fft_number_free(ecm_batch[i]);
        ecm_batch[i] = nullptr;
    }
    ecm_batch_left = 0;
}
