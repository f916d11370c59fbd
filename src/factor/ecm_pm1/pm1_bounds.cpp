// Bounds choice. The table is filled once from its anchor rows by monotone
// cubic interpolation of the logarithms, so it rises smoothly through them.
#include "factor/ecm_pm1/pm1_bounds.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "factor/ecm_pm1/factor_common.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"

namespace {

// Rows must stay in strictly rising order of i with values above 0, since build_table divides by
// the gaps between rows and takes logarithms of the values.
struct Anchor {
    int i;
    double value;
};
constexpr Anchor anchors[] = {
    {6, 3.3513e-215},  {10, 4.53598e-188}, {50, 1.45505e-32}, {100, 1.36469e-11},
    {150, 2.15143e-06}, {200, 0.000333992}, {250, 0.00475936}, {300, 0.0232693},
    {333, 0.0478059},  {400, 0.129793},    {450, 0.211753},   {499, 0.30434},
    {500, 0.306853},
};
constexpr int anchor_count = int(sizeof anchors / sizeof anchors[0]);

// Works on logarithms because the values span over 200 powers of ten. Entries 0 to 5 lie before
// the first anchor and keep the 0 they start with.
std::array<double, PM1_DICKMAN_ENTRIES> build_table() {
    std::array<double, PM1_DICKMAN_ENTRIES> t{};
    double x[anchor_count], y[anchor_count], d[anchor_count], m[anchor_count];
    for (int a = 0; a < anchor_count; ++a) {
        x[a] = anchors[a].i;
        y[a] = std::log(anchors[a].value);
    }
    for (int a = 0; a + 1 < anchor_count; ++a) d[a] = (y[a + 1] - y[a]) / (x[a + 1] - x[a]);
    // Fritsch-Carlson slopes keep every piece monotone.
    m[0] = d[0];
    m[anchor_count - 1] = d[anchor_count - 2];
    for (int a = 1; a + 1 < anchor_count; ++a)
        m[a] = (d[a - 1] * d[a] <= 0) ? 0.0 : 0.5 * (d[a - 1] + d[a]);
    for (int a = 0; a + 1 < anchor_count; ++a) {
        const double al = m[a] / d[a], be = m[a + 1] / d[a];
        const double s = al * al + be * be;
        // Both end slopes, as multiples of the piece's own slope, are pulled back to a circle of
        // radius 3; beyond it the cubic could overshoot and turn back.
        if (s > 9.0) {
            const double tau = 3.0 / std::sqrt(s);
            m[a] = tau * al * d[a];
            m[a + 1] = tau * be * d[a];
        }
    }
    int a = 0;
    for (int i = 6; i <= 500; ++i) {
        while (a + 2 < anchor_count && i > anchors[a + 1].i) ++a;
        const double h = x[a + 1] - x[a];
        const double s = (i - x[a]) / h;
        const double h00 = (2 * s - 3) * s * s + 1, h10 = ((s - 2) * s + 1) * s;
        const double h01 = (3 - 2 * s) * s * s, h11 = (s - 1) * s * s;
        t[size_t(i)] = std::exp(h00 * y[a] + h10 * h * m[a] + h01 * y[a + 1] + h11 * h * m[a + 1]);
    }
    // Taking the logarithm and exp again can round, so the anchor rows are written back exactly.
    for (const Anchor& an : anchors) t[size_t(an.i)] = an.value;
    return t;
}

const std::array<double, PM1_DICKMAN_ENTRIES> table = build_table();

}  // namespace

const double* const pm1_dickman_table = table.data();

// The closed form holds from 0.5 up and meets the table there: 1 + ln 0.5 = 0.306853, the last
// anchor. Below it i is at most 499, so reading entry i + 1 stays inside the table. For x =
// 0.0123, t is 12.3 and the result lies 0.3 of the way from entry 12 to entry 13.
double pm1_dickman(double x) {
    if (x >= 1.0) return 1.0;
    if (x >= 0.5) return 1.0 + std::log(x);
    // Below 0 lies outside the model (a factor smaller than the bounds).
    if (x <= 0.0) return 0.0;
    const double t = 1000.0 * x;
    const int i = int(t);
    return table[size_t(i)] + (table[size_t(i) + 1] - table[size_t(i)]) * (t - i);
}

double pm1_probability(uint32_t b1, uint32_t b2, double f, double bits_done) {
    // The sum is taken in 64 bits because two 32-bit bounds can exceed 32 bits together.
    const uint32_t bmid = uint32_t((uint64_t(b1) + b2) / 2);
    double g1 = std::log(f), g2 = std::log(f / bmid);
    double level = bits_done, sum = 0.0;
    const double lb1 = std::log(double(b1)), lb2 = std::log(double(b2));
    for (;;) {
        const double r1 = pm1_dickman(lb1 / g1), r2 = pm1_dickman(lb1 / g2);
        // r4 - r1 is the chance of being smooth to B2 but not to B1; r2 / r3 scales it to the
        // cases where the rest, after one prime near bmid, is smooth to B1. With b1 equal to b2
        // that term is 0 and p is r1.
        const double r3 = pm1_dickman(lb2 / g2), r4 = pm1_dickman(lb2 / g1);
        // r3 = 0 only far outside the model; count no chance there.
        const double p = r3 > 0.0 ? r1 + (r4 - r1) * r2 / r3 : r1;
        if (!(p >= 0.0001)) break;
        // Each round stands for factors one bit larger, weighted by about 1/level, the usual
        // estimate that a factor of that size exists.
        sum += p / (level + 0.5);
        level += 1.0;
        g1 += std::log(2.0);
        g2 += std::log(2.0);
    }
    return sum;
}

void pm1_choose_bounds(double k, uint32_t b, uint32_t n, int32_t c, double bits_done,
                       double tests_saved, uint32_t* out_b1, uint32_t* out_b2,
                       uint32_t* squarings, double* probability) {
    const double A = tests_saved + 0.036;
    double overhead = 0.5 * (430.5 * std::log(double(n)) - 3887.5);
    // The formula falls below 50 for n under about 10,500 and would even turn negative for smaller
    // n.
    if (overhead < 50.0) overhead = 50.0;

    const uint32_t len = fft_length_for(k, b, n, c);
    const double avail =
        double(factor_hooks.max_memory()) * 1000000.0 - double(fft_memory_for(k, b, n, c));
    const double nb = double(fft_number_bytes(len));
    // T is how many FFT numbers fit in the memory left. The comparison also keeps a negative avail
    // from being converted to unsigned.
    const uint32_t T = avail > nb ? uint32_t(avail / nb) : 1;

    double f = 1.5 * std::pow(2.0, bits_done);
    // Factors of 2^n-1 for an odd prime n have the form 2jn+1, so 2n is already known to divide
    // q-1 and only the rest has to be smooth.
    if (k == 1.0 && b == 2 && c == -1) f /= 2.0 * n;

    const double dn = double(n);
    bool have_best = false;
    uint32_t best_b1 = 0, best_b2 = 0;
    double best_prob = 0, best_s1 = 0, best_cost2 = 0, best_value = 0;
    // B1 and B2 are 64 bits wide so that they can pass the 32-bit limit and end the loops instead
    // of wrapping.
    for (uint64_t B1 = 10000; B1 <= 0xFFFFFFFFull; B1 += 5000) {
        const double S1 = std::ceil(1.44 * double(B1));
        const uint64_t step = B1 >> 2;
        uint64_t this_b2 = B1;
        double this_prob = 0, this_cost2 = 0, this_value = 0;
        bool taken = false;
        for (uint64_t B2 = B1; B2 <= 0xFFFFFFFFull; B2 += step) {
            // Estimates the primes between B1 and B2 as the difference of x/(ln x - 1): for 10000
            // and 20000 about 2246 - 1218 = 1028.
            const double P2 = double(uint32_t(std::max(
                0.0, double(B2) / (std::log(double(B2)) - 1) - double(B1) / (std::log(double(B1)) - 1))));
            double cost2 = 0.0;
            if (B2 != B1) {
                const double d = double(B2 - B1);
                if (T <= 8) {
                    // T - 3 may be 0 or below: such a plan never runs stage 2.
                    const double per = T > 3 ? std::ceil(48.0 / double(T - 3)) : 1e30;
                    cost2 = std::ceil(d / 210.0) * per + 1.1 * P2;
                } else {
                    // The 480 residues prime to 2310 are covered in m passes with T - 5 values
                    // held at once: T = 53 gives 10 passes, T = 485 or more gives one.
                    const double m = std::ceil(480.0 / double(T - 5));
                    const double pairs = double(uint32_t(0.5 * P2 * P2 / (480.0 * d / 2310.0)));
                    cost2 = (P2 - pairs) + 90.0 * m + 2400.0 + 2.0 * m * std::ceil(d / 4620.0);
                }
                cost2 *= 1.2;
            }
            const double prob = pm1_probability(uint32_t(B1), uint32_t(B2), f, bits_done);
            const double value = A * prob * dn - cost2;
            // The first round has B2 = B1 and cost 0, so running no stage 2 is the plan the others
            // must beat. A later drop of up to 10% from the best is tolerated before the search
            // stops.
            if (!taken) {
                taken = true;
                this_b2 = B2, this_prob = prob, this_cost2 = cost2, this_value = value;
            } else if (value > this_value) {
                this_b2 = B2, this_prob = prob, this_cost2 = cost2, this_value = value;
            } else if (!(value >= 0.9 * this_value)) {
                break;
            } else {
                continue;
            }
            // With fewer than 4 numbers the search ends after B2 = B1, so no stage 2 is planned.
            if (T < 4) break;
        }
        const double value = A * this_prob * dn - (S1 + this_cost2);
        if (!have_best || value > best_value) {
            have_best = true;
            best_b1 = uint32_t(B1), best_b2 = uint32_t(this_b2);
            best_prob = this_prob, best_s1 = S1, best_cost2 = this_cost2, best_value = value;
        } else if (!(value >= 0.9 * best_value)) {
            break;
        }
    }
    // The overhead does not depend on the bounds, so it is left out of the search and only decides
    // whether P-1 pays at all.
    const double total = best_s1 + best_cost2 + overhead;
    if (A * best_prob * dn > total) {
        *out_b1 = best_b1;
        *out_b2 = best_b2;
        *squarings = uint32_t(total);
        *probability = best_prob;
    } else {
        *out_b1 = *out_b2 = *squarings = 0;
        *probability = 0.0;
    }
}
