// Curve set-up, point arithmetic and PRAC chains.
//
// Pair form: S = X + Z and D = X - Z, both forward-transformed, so that a
// differential addition needs no forward transform of its inputs:
//   U = D1*S2, V = S1*D2, X = 2Zd*(U + V)^2, Z = 2Xd*(U - V)^2
// (2Zd = Sd - Dd and 2Xd = Sd + Dd; the factor 2 cancels projectively).
#include "factor/ecm_pm1/ecm_curve.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "bigint/bigint_mul.h"
#include "factor/ecm_pm1/ecm_inverse.h"
#include "factor/ecm_pm1/factor_common.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"

// Turns a sigma into a curve with its start point, and multiplies points on it by integers with
// differential additions and doublings. The curve set-up comes first, since it creates the shared
// constant that the doublings read. A multiplication takes the point in normal form, carries its
// multiples through a PRAC chain or a binary ladder in pair form, and lets the last addition
// return to normal form in place. PRAC first simulates its chain on integers alone to choose the
// cheapest ratio. When scratch numbers run out, the point routines return with their outputs
// unwritten.
FftNumber ecm_curve_const = nullptr;

const double ecm_prac_ratios[ECM_PRAC_RATIOS] = {
    1.61803398875,  1.38196601125,  1.72360679775,  1.580178728295, 1.632839806089,
    1.612429949509, 1.620181980807, 1.617214616534, 1.618347119656, 1.617914406529,
};

namespace {

// Up to twelve scratch numbers, given back on every exit.
struct Scratch {
    // get() does not check this bound, so a function may ask for at most twelve; ecm_prac takes
    // ten.
    FftNumber t[12] = {};
    int used = 0;
    bool ok = true;
    // A failure leaves ok false for good, so one test after the last get() covers them all.
    FftNumber get() {
        FftNumber x = ecm_number_new();
        if (!x) ok = false;
        t[used++] = x;
        return x;
    }
    // Frees by the handles recorded here, so a caller may swap its own copies of them freely.
    ~Scratch() {
        for (int i = 0; i < used; ++i)
            if (t[i]) fft_number_free(t[i]);
    }
};

// x2 = c*s2*d2 and z2 = (s2 - d2)*(c*d2 + s2 - d2) from the squares
// s2 = (X+Z)^2 and d2 = (X-Z)^2 in normal form; s2 and d2 are used up.
void double_from_squares(FftNumber s2, FftNumber d2, FftNumber t, FftNumber x2, FftNumber z2) {
    // T needs the plain D^2, which the next line overwrites with c*D^2.
    fft_sub(s2, d2, t);                          // T = 4XZ
    fft_mul_transformed(ecm_curve_const, d2);    // c*D^2
    fft_forward(s2, s2);
    fft_add(d2, t, z2);                          // c*D^2 + T
    // T is transformed only now because the sum above takes it in normal form.
    fft_forward(t, t);
    fft_mul_transformed(t, z2);
    fft_number_copy(d2, x2);
    fft_mul_transformed(s2, x2);
}

// x = 2Zd*(U+V)^2, z = 2Xd*(U-V)^2 from U and V (normal form, used up).
void add_finish(FftNumber u, FftNumber v, FftNumber sd, FftNumber dd, FftNumber t1, FftNumber t2,
                FftNumber x, FftNumber z) {
    // x and z are written before sd and dd are read, so they must be other numbers than these;
    // callers pass scratch numbers and copy or convert the result afterwards.
    fft_addsub(u, v, x, z);
    fft_square(x);
    fft_square(z);
    fft_sub_transformed(sd, dd, t1);
    fft_add_transformed(sd, dd, t2);
    fft_mul_transformed(t1, x);
    fft_mul_transformed(t2, z);
}

// Holds handles without owning them: std::swap on two pairs exchanges pointers and costs no
// transform or copy.
struct Pair {
    FftNumber s;
    FftNumber d;
};

// out may be one of the inputs, because the sum is built in scratch numbers and written at the
// end. The chains rely on this.
void pair_add(const Pair& a, const Pair& b, const Pair& diff, const Pair& out) {
    ecm_point_add_fft(a.s, a.d, b.s, b.d, diff.s, diff.d, out.s, out.d);
}
void pair_double(const Pair& a, const Pair& out) { ecm_point_double_fft(a.s, a.d, out.s, out.d); }
void pair_copy(const Pair& a, const Pair& out) {
    fft_number_copy(a.s, out.s);
    fft_number_copy(a.d, out.d);
}

// The rule of a PRAC step for (d, e) with d >= e, and the new values.
int prac_rule(uint64_t& d, uint64_t& e) {
    // The first rule that fits is taken, so each test may assume that those above it failed. The
    // caller guarantees d > e > 0.
    const uint64_t dm3 = d % 3, em3 = e % 3;
    // The remainders add up to 3, so both divisions are exact. With d = 11 and e = 10, the limit
    // is 12 and the remainders are 2 and 1, which gives (22 - 10)/3 = 4 and (20 - 11)/3 = 3.
    if (d <= e + e / 4 && dm3 == 3 - em3) {
        const uint64_t nd = (2 * d - e) / 3, ne = (2 * e - d) / 3;
        d = nd;
        e = ne;
        return 1;
    }
    if (d <= e + e / 4 && dm3 == em3 && d % 2 == e % 2) {
        d = (d - e) / 2;
        return 2;
    }
    // The result may fall below e, as 5 and 3 become 2 and 3; the caller swaps before the next
    // step.
    if (d <= 4 * e) {
        d = d - e;
        return 3;
    }
    if (d % 2 == e % 2) {
        d = (d - e) / 2;
        return 4;
    }
    // From here d > 4e and the parities differ, so an even d means an odd e; past this test d is
    // odd and e even.
    if (d % 2 == 0) {
        d = d / 2;
        return 5;
    }
    if (dm3 == 0) {
        d = d / 3 - e;
        return 6;
    }
    if (dm3 == 3 - em3) {
        d = (d - 2 * e) / 3;
        return 7;
    }
    if (dm3 == em3) {
        d = (d - e) / 3;
        return 8;
    }
    // What is left has e divisible by 3 and d not, and e even, so the halving is exact.
    e = e / 2;
    return 9;
}

// Indexed by the rule number, which starts at 1. An addition counts 12 and a doubling 10: rule 1
// has three additions, 36, and rule 6 three additions and a doubling, 46. The weights must follow
// the steps in ecm_prac.
constexpr uint32_t PRAC_RULE_COST[10] = {0, 36, 22, 12, 22, 22, 46, 46, 46, 22};
constexpr uint32_t PRAC_START_COST = 12;
constexpr uint32_t PRAC_END_COST = 12;

// Splits n so that d*P + e*2P = n*P. For n = 7 and ratio 1.618, r = 4, d = 1 and e = 3, and 1 +
// 3*2 = 7. The ratio must lie between 1 and 2, or the unsigned differences would wrap.
void prac_start(uint64_t n, double ratio, uint64_t* d, uint64_t* e) {
    const uint64_t r = uint64_t(double(n) / ratio + 0.5);
    *d = 2 * r - n;
    *e = n - r;
}

// (X : Z) = (l*X : l*Z) for a fixed pseudo-random l: the same point.
// For a small sigma the coordinates and the constant are fractions with small
// denominators, whose FFT words repeat; a square of such a number adds them
// up in step and overflows the round-off margin of a length near its limit.
// Scaled, the coordinates look random to the FFT.
bool scale_point(FftNumber X, FftNumber Z, double sigma) {
    // A word more than N, reduced by the conversion: random modulo N also
    // when N is a small cofactor.
    const int32_t words = big_len(ecm_n) + 1;
    FftNumber t = ecm_number_new();
    if (!t) return false;
    BigInt* l = big_new(2 * words + 2);
    // Seeded from sigma alone, so a rebuilt curve gets the same coordinates again, not just the
    // same point.
    uint64_t state = uint64_t(sigma) ^ 0x6a09e667f3bcc909u;
    for (int32_t i = 0; i < words; ++i) {
        // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        l->words[i] = uint32_t(z ^ (z >> 31));
    }
    // The length must not count zero words at the top, so they are trimmed.
    l->sign_len = words;
    while (l->sign_len > 0 && l->words[l->sign_len - 1] == 0) --l->sign_len;
    fft_from_big(l, t);
    std::free(l);
    fft_forward(t, t);
    fft_mul_transformed(t, X);
    fft_mul_transformed(t, Z);
    fft_number_free(t);
    return true;
}

}  // namespace

// The constant is c = 16*u^3*v / ((v - u)^3 * (3u + v)). For sigma = 6, u = 31 and v = 24, the
// start point is (29791 : 13824), the divisor -343*117 = -40131, and cc before the division
// 4*29791*24 = 2859936.
int ecm_curve_from_sigma(double k, uint32_t b, uint32_t n, int32_t c, FftNumber X, FftNumber Z,
                         double sigma) {
    for (;;) {
        // Declared inside the loop, so that each new pass, with a smaller N, starts with fresh
        // numbers.
        Scratch s;
        FftNumber u = s.get(), v = s.get(), t = s.get(), w = s.get(), cc = s.get();
        if (!s.ok) return ECM_CURVE_STOPPED;
        BigInt* sg = big_new(16);
        big_set_double(sigma, sg);
        BigInt* uu = big_new(16);
        big_copy(sg, uu);
        // The square must be taken before sg becomes 4*sigma below.
        big_mul(sg, uu);
        big_add_int(-5, uu);
        big_mul_uint(4, sg);
        fft_from_big(uu, u);
        fft_from_big(sg, v);
        std::free(uu);
        std::free(sg);

        // X = u^3, Z = v^3.
        fft_number_copy(u, X);
        fft_square(X);
        ecm_mul_any(X, false, u, false, X);
        fft_number_copy(v, Z);
        fft_square(Z);
        ecm_mul_any(Z, false, v, false, Z);
        // t = (v - u)^3 (3u + v).
        fft_sub(v, u, w);
        fft_number_copy(w, t);
        fft_square(t);
        ecm_mul_any(t, false, w, false, t);
        fft_add(u, u, w);
        fft_add(w, u, w);
        fft_add(w, v, w);
        ecm_mul_any(t, false, w, false, t);
        // cc = 4 u^3 v.
        ecm_mul_any(X, false, v, false, cc);
        fft_add(cc, cc, cc);
        fft_add(cc, cc, cc);

        // Divides cc by t. When t has no inverse, the common factor is left in ecm_factor instead.
        if (!ecm_modinv_mul(cc, t)) return ECM_CURVE_STOPPED;
        if (!ecm_factor) {
            // Two more doublings raise the 4 in cc to the 16 of the constant.
            fft_add(cc, cc, cc);
            fft_add(cc, cc, cc);
            // Not a scratch number, as the constant has to outlive this call.
            ecm_curve_const = ecm_number_new();
            if (!ecm_curve_const) return ECM_CURVE_STOPPED;
            fft_forward(cc, ecm_curve_const);
            if (!scale_point(X, Z, sigma)) return ECM_CURVE_STOPPED;
            return ECM_CURVE_READY;
        }
        // The curve is singular modulo a factor of N: report it and go on
        // with the rest of N.
        if (big_compare(ecm_factor, ecm_n) == 0) {
            ecm_factor_clear();
            return ECM_CURVE_DEGENERATE;
        }
        // Negative means stopped, positive that the work on the number is over, and 0 to go on
        // with the cofactor.
        const int reported = ecm_report_factor(k, b, n, c, nullptr, true);
        if (reported < 0) return ECM_CURVE_STOPPED;
        if (reported) return ECM_CURVE_FINISHED;
        if (!ecm_factor_is_one()) ecm_divide_out(ecm_factor);
        ecm_factor_clear();
    }
}

// The outputs may be the inputs, which are read in full before anything is written; the doubling
// loops below depend on it.
void ecm_point_double(FftNumber X, FftNumber Z, FftNumber X2, FftNumber Z2) {
    Scratch s;
    FftNumber a = s.get(), d = s.get(), t = s.get();
    if (!s.ok) return;
    fft_addsub(X, Z, a, d);
    fft_square(a);
    fft_square(d);
    double_from_squares(a, d, t, X2, Z2);
}

void ecm_pair_fft(FftNumber X, FftNumber Z, FftNumber S, FftNumber D) {
    fft_addsub(X, Z, S, D);
    fft_forward(S, S);
    fft_forward(D, D);
}

void ecm_point_double_fft(FftNumber S, FftNumber D, FftNumber S2, FftNumber D2) {
    Scratch s;
    FftNumber a = s.get(), d = s.get(), t = s.get(), x = s.get(), z = s.get();
    if (!s.ok) return;
    // S and D are already transformed, so their squares need no forward transform.
    fft_mul_both_transformed(S, S, a);
    fft_mul_both_transformed(D, D, d);
    double_from_squares(a, d, t, x, z);
    ecm_pair_fft(x, z, S2, D2);
}

void ecm_point_add(FftNumber X1, FftNumber Z1, FftNumber S2, FftNumber D2, FftNumber Xd,
                   FftNumber Zd, FftNumber X, FftNumber Z) {
    Scratch s;
    FftNumber p = s.get(), m = s.get(), u = s.get(), v = s.get(), x = s.get(), z = s.get();
    if (!s.ok) return;
    // P1 comes as plain coordinates, so its sum and difference are formed here in the transformed
    // domain. Zd and Xd are used directly, without the factor 2 of the pair form.
    fft_addsub_transformed(X1, Z1, p, m);
    fft_mul_both_transformed(m, S2, u);
    fft_mul_both_transformed(p, D2, v);
    fft_addsub(u, v, x, z);
    fft_square(x);
    fft_square(z);
    fft_mul_transformed(Zd, x);
    fft_mul_transformed(Xd, z);
    fft_number_copy(x, X);
    fft_number_copy(z, Z);
}

// Closes a chain: the same sum as ecm_point_add_fft, without the transforms back to pair form. It
// does add only; two equal points would give U = V and so Z = 0.
void ecm_point_add_or_double(FftNumber S1, FftNumber D1, FftNumber S2, FftNumber D2, FftNumber Sd,
                             FftNumber Dd, FftNumber X, FftNumber Z) {
    Scratch s;
    FftNumber u = s.get(), v = s.get(), t1 = s.get(), t2 = s.get(), x = s.get(), z = s.get();
    if (!s.ok) return;
    fft_mul_both_transformed(S2, D1, u);
    fft_mul_both_transformed(S1, D2, v);
    add_finish(u, v, Sd, Dd, t1, t2, x, z);
    fft_number_copy(x, X);
    fft_number_copy(z, Z);
}

void ecm_point_add_fft(FftNumber S1, FftNumber D1, FftNumber S2, FftNumber D2, FftNumber Sd,
                       FftNumber Dd, FftNumber S, FftNumber D) {
    Scratch s;
    FftNumber u = s.get(), v = s.get(), t1 = s.get(), t2 = s.get(), x = s.get(), z = s.get();
    if (!s.ok) return;
    fft_mul_both_transformed(S2, D1, u);
    fft_mul_both_transformed(S1, D2, v);
    add_finish(u, v, Sd, Dd, t1, t2, x, z);
    ecm_pair_fft(x, z, S, D);
}

// Walks the same loop as ecm_prac on the integers alone. For n = 7 and ratio 1.618 it takes rule 3
// twice: 12 + 12 + 12 + 12 = 48.
uint32_t ecm_prac_cost(uint32_t n, double ratio) {
    uint32_t cost = 0;
    uint64_t m = n;
    while (m > 1) {
        uint64_t d, e;
        prac_start(m, ratio, &d, &e);
        cost += PRAC_START_COST;
        while (d != e) {
            if (d < e) std::swap(d, e);
            cost += PRAC_RULE_COST[prac_rule(d, e)];
        }
        cost += PRAC_END_COST;
        m = d;
    }
    return cost;
}

void ecm_prac(FftNumber X, FftNumber Z, uint32_t n, double ratio) {
    Scratch s;
    Pair A{s.get(), s.get()}, B{s.get(), s.get()}, C{s.get(), s.get()};
    Pair T{s.get(), s.get()}, T2{s.get(), s.get()};
    if (!s.ok) return;
    uint64_t m = n;
    while (m > 1) {
        uint64_t d, e;
        prac_start(m, ratio, &d, &e);
        ecm_pair_fft(X, Z, A.s, A.d);
        pair_double(A, B);
        pair_copy(A, C);
        // The loop keeps d*A + e*B = m*P, with C = A - B up to sign. A sign does not matter, since
        // a point and its negative share their x-coordinate.
        while (d != e) {
            if (d < e) {
                std::swap(d, e);
                std::swap(A, B);
            }
            switch (prac_rule(d, e)) {
            case 1:
                // A becomes 2A + B and B becomes A + 2B; their difference, and so C, stays. The
                // old A is still the difference in the third addition, so it is replaced last.
                pair_add(A, B, C, T);
                pair_add(A, T, B, T2);
                pair_add(T, B, A, B);
                std::swap(A, T2);
                break;
            case 2:
            case 4:
                // B = A + B comes first, because the doubling destroys the old A that it needs.
                pair_add(A, B, C, B);
                pair_double(A, A);
                break;
            case 3:
                pair_add(A, B, C, T);
                std::swap(C, B);  // C = B
                std::swap(B, T);  // B = T
                break;
            case 5:
                // The new difference is 2A - B, made from A and C, whose own difference is B.
                pair_add(A, C, B, C);
                pair_double(A, A);
                break;
            case 6:
                pair_double(A, T);
                // A + B is taken before A turns into 3A. B ends as 3A + B, and the old B becomes
                // the difference.
                pair_add(A, B, C, T2);
                pair_add(T, A, A, A);
                pair_add(T, T2, C, T);
                std::swap(C, B);
                std::swap(B, T);
                break;
            case 7:
                pair_add(A, B, C, T);
                // B becomes 2A + B while A becomes 3A, so C still holds.
                pair_add(A, T, B, B);
                pair_double(A, T);
                pair_add(T, A, A, A);
                break;
            case 8:
                pair_add(A, B, C, T);
                // C becomes 2A - B, the difference between the new 3A and A + B.
                pair_add(A, C, B, C);
                std::swap(B, T);
                pair_double(A, T);
                pair_add(T, A, A, A);
                break;
            default:
                // The new difference is 2B - A, found while B is still undoubled.
                pair_add(B, C, A, C);
                pair_double(B, B);
                break;
            }
        }
        // Here d = e, so A + B is (m/d)*P.
        ecm_point_add_or_double(A.s, A.d, B.s, B.d, C.s, C.d, X, Z);
        // What remains is the common divisor of m and r. For m = 9 and ratio 1.618, r = 6 gives d
        // = e = 3: this pass yields 3P, and the next one triples it.
        m = d;
    }
}

double ecm_best_ratio(uint32_t m) {
    double best = ecm_prac_ratios[0];
    uint32_t best_cost = ecm_prac_cost(m, best);
    for (int i = 1; i < ECM_PRAC_RATIOS; ++i) {
        const uint32_t cost = ecm_prac_cost(m, ecm_prac_ratios[i]);
        // On equal cost the earlier ratio stays.
        if (cost < best_cost) {
            best_cost = cost;
            best = ecm_prac_ratios[i];
        }
    }
    return best;
}

void ecm_point_multiply(FftNumber X, FftNumber Z, uint32_t n) {
    // Zero would never leave the halving loop below; the point is left as it was.
    if (n == 0) return;
    uint32_t t = 0;
    while ((n & 1) == 0) {
        n >>= 1;
        ++t;
    }
    if (n > 1) ecm_prac(X, Z, n, ecm_best_ratio(n));
    // For n = 12, PRAC gives 3P and two doublings make it 12P.
    for (uint32_t i = 0; i < t; ++i) ecm_point_double(X, Z, X, Z);
}

void ecm_ladder(FftNumber X, FftNumber Z, uint32_t n) {
    if (n == 0) return;
    uint32_t t = 0;
    while ((n & 1) == 0) {
        n >>= 1;
        ++t;
    }
    if (n > 1) {
        Scratch s;
        Pair A{s.get(), s.get()}, Q1{s.get(), s.get()}, Q2{s.get(), s.get()};
        if (!s.ok) return;
        ecm_pair_fft(X, Z, A.s, A.d);
        int h = 31;
        while (!((n >> h) & 1)) --h;
        int bit;
        // Q2 = Q1 + P holds throughout, so A is the difference in each addition. Leading bits 11
        // start at P and 2P with one bit used, 10 at 2P and 3P with two.
        if ((n >> (h - 1)) & 1) {
            pair_copy(A, Q1);
            pair_double(A, Q2);
            bit = h - 1;
        } else {
            pair_double(A, Q1);
            pair_add(A, Q1, A, Q2);
            bit = h - 2;
        }
        for (; bit >= 0; --bit) {
            if (!((n >> bit) & 1)) {
                // The addition needs Q1 before it is doubled.
                pair_add(Q1, Q2, A, Q2);
                pair_double(Q1, Q1);
            } else if (bit != 0) {
                pair_add(Q2, Q1, A, Q1);
                pair_double(Q2, Q2);
            } else {
                // n is odd here, so the ladder ends in this branch, where Q1 + Q2 is the result
                // and no further pair is needed. For 13 (1101) the pairs are (P, 2P), (3P, 4P) and
                // (6P, 7P), and the sum is 13P.
                ecm_point_add_or_double(Q2.s, Q2.d, Q1.s, Q1.d, A.s, A.d, X, Z);
            }
        }
    }
    for (uint32_t i = 0; i < t; ++i) ecm_point_double(X, Z, X, Z);
}
