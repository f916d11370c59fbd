// Estimates, rolling average and the default work preference.
#include "engine/estimate.h"

#include <cmath>
#include <cstdio>

#include "cpu/cpu.h"
#include "engine/engine_hooks.h"
#include "engine/save_file_name.h"
#include "fft/fft_query.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"

// Predicts how long queued work takes and how far it has come. Costs come from the FFT timing and
// the factoring depth rule, at full speed; the rolling average, where 1000 means full speed,
// records what the computer really delivers. A measurement spans a start and an update, linked
// only by RollingStartTime in local.ini. Progress comes from the live work globals when they
// match, else from the save file's header.
EstimatePm1Bounds estimate_pm1_bounds = nullptr;

void estimate_rolling_reset()
{
    // A start time of 0 marks that no stretch is being measured, and the update then does nothing.
    ini_set_int(local_ini_name, "RollingStartTime", 0);
}

void estimate_rolling_start()
{
    // With a vacation end set but vacation mode off, no stretch is opened.
    const int32_t now = (VacationEnd != 0 && VacationOn == 0) ? 0 : int32_t(store_now());
    ini_set_int(local_ini_name, "RollingStartTime", now);
}

void estimate_rolling_update(double seconds)
{
    const uint32_t start = uint32_t(ini_get_int(local_ini_name, "RollingStartTime", 0));
    const uint32_t now = store_now();
    if (start == 0 || start >= now) return;
    // Full-speed seconds of work done per elapsed second, in thousandths: 1800 s of work in 3600 s
    // gives 500.
    double r = seconds / double(now - start) * 1000.0;
    if (r > 50000.0) return;  // a clock jump, not a measurement
    const double avg = RollingAverage;
    // One measurement counts as at most a halving or doubling, so an outlier cannot pull the
    // average far.
    if (r < 0.5 * avg) r = 0.5 * avg;
    if (r > 2.0 * avg) r = 2.0 * avg;
    // A weighted harmonic mean, nine parts old to one part new, rounded: 1000 blended with 500
    // gives 909.
    double blended = std::trunc(1.0 / (0.9 / avg + 0.1 / r) + 0.5);
    if (blended < 20.0) blended = 20.0;
    if (blended > 4000.0) blended = 4000.0;
    RollingAverage = int32_t(blended);
    ini_set_int(local_ini_name, "RollingAverage", RollingAverage);
}

static double factor_seconds(uint32_t n, uint32_t bits)
{
    const int32_t d = engine_tf_depth(n, WORK_FACTOR);
    // Nothing is left to do at or beyond the wanted depth; the test on n also keeps the division
    // below from zero.
    if (n == 0 || int32_t(bits) >= d) return 0.0;
    const double c = d > 64 ? 13.511 : d > 62 ? 5.949 : d > 60 ? 3.204 : 3.198;
    // The cost of the whole run doubles with each bit of depth and falls in proportion to the
    // exponent and the clock speed.
    double s = std::pow(2.0, d - 44) * c * 178945.25 / n * 400.0 / cpu_speed_mhz;
    if (cpu_type <= 4)
        s *= 8.4;
    else if (cpu_type == 7)
        s *= 3.0;
    else if (cpu_type == 11 || cpu_type == 12)
        s *= 0.7;
    // Each bit level costs about as much as all those below it, so the last one is half of the
    // whole, the last two 0.75 and the last three 0.875. With more levels left the full cost
    // stands.
    const int32_t b = int32_t(bits);
    if (b == d - 1)
        s *= 0.5;
    else if (b == d - 2)
        s *= 0.75;
    else if (b == d - 3)
        s *= 0.875;
    return s;
}

double engine_estimate_factor_seconds(uint32_t p, uint32_t bits)
{
    return factor_seconds(p, bits);
}

double engine_estimate_seconds(const WorkEntry* e)
{
    switch (e->work_type) {
    case WORK_FACTOR:
        return factor_seconds(e->n, e->bits);
    case WORK_PFACTOR: {
        if (!estimate_pm1_bounds) return 86400.0;
        double x = e->how_far_factored;
        // For 2^n-1, the bounds assume that factoring will have reached its planned depth, even if
        // the entry states less.
        if (e->k == 1.0 && e->b == 2 && e->c == -1) {
            const double d = engine_tf_depth(e->n, WORK_PFACTOR);
            if (d > x) x = d;
        }
        uint32_t b1 = 0, b2 = 0, squarings = 0;
        double chance = 0.0;
        estimate_pm1_bounds(e->k, e->b, e->n, e->c, x, e->tests_saved, &b1, &b2, &squarings,
                            &chance);
        return fft_time_per_iteration(e->k, e->b, e->n, e->c, cpu_type) * squarings;
    }
    case WORK_TEST:
    case WORK_ADVANCEDTEST:
    case WORK_DOUBLECHECK:
        return fft_time_per_iteration(e->k, e->b, e->n, e->c, cpu_type) * e->n;
    default:  // ECM, Pminus1, AdvancedFactor
        return 86400.0;
    }
}

static int read_i16(FILE* f, int16_t* v)
{
    unsigned char b[2];
    if (std::fread(b, 1, 2, f) != 2) return 0;
    *v = int16_t(uint16_t(b[0] | (b[1] << 8)));
    return 1;
}

double engine_fraction_done(int32_t kind, uint32_t p, int32_t* count)
{
    const bool factoring = kind == WORK_FACTOR;
    // If the running work is of the other kind, control falls through to the save file.
    if (p == current_work_exponent) {
        const double f = current_work_fraction;
        if (f == ESTIMATE_FRACTION_UNKNOWN) {
            *count = int32_t(p);
            return 0.999;
        }
        if (factoring && current_work_kind == 1) {
            *count = int32_t(f * 16.0 + 1.0);
            return f;
        }
        if (!factoring && current_work_kind == 0) {
            *count = int32_t(double(p) * f);
            return f;
        }
    }
    char name[16];
    engine_save_file_name(name, p);
    FILE* f = nullptr;
    int16_t hkind = 0;
    uint32_t counter = 0;
    *count = 0;
    if (!engine_open_save_header(name, &f, &hkind, &counter)) return 0.0;
    double r = 0.0;
    // Lucas-Lehmer codes are unsigned: 32768K's 0x8000 is a negative int16.
    if (uint16_t(hkind) >= 4) {
        *count = int32_t(counter);
        r = p ? double(counter) / double(p) : 0.0;
    } else if (hkind == SAVE_KIND_TRIAL_FACTORING) {
        *count = 1;
        // A factoring file seen when asking about the main work means that only the preliminaries
        // have begun, hence the small mark.
        if (!factoring) {
            r = 0.001;
        } else {
            int16_t format = 0, found = 0, end_known = 0, bits = 0, pass = 0;
            // The fields must be read in exactly this order; a short file, another format or a
            // known end gives the unknown mark.
            if (!read_i16(f, &format) || !read_i16(f, &found) || !read_i16(f, &end_known) ||
                !read_i16(f, &bits) || !read_i16(f, &pass) || format != 999 || end_known != 0) {
                r = ESTIMATE_FRACTION_UNKNOWN;
            } else {
                *count = pass;
                // Without a factor, finished levels make up 2^(bits - depth) of the whole and the
                // current level is as large again, in 16 passes: bits 62, depth 64 and pass 8 give
                // 0.25 * 1.5 = 0.375.
                if (found)
                    r = pass / 16.0;
                else
                    r = std::pow(2.0, bits - engine_tf_depth(p, WORK_FACTOR)) * (1.0 + pass / 16.0);
            }
        }
    }
    std::fclose(f);
    return r;
}

int32_t engine_default_work_preference()
{
    // Real seconds per squaring: 0.02 s at 12 hours a day and a rolling average of 500 becomes
    // 0.08, which selects 4.
    const double d = fft_time_per_iteration(1.0, 2, 9500000, -1, cpu_type) * 24.0 / CPUHours *
                     1000.0 / RollingAverage;
    // A negative cache size does not rule out first-time tests, but a known one of 128 KB or less
    // does, whatever the speed.
    if (d < 0.034 && (cpu_l2_cache_kb < 0 || cpu_l2_cache_kb > 128)) return 2;
    if (d >= 0.325) return 1;
    return 4;
}
