// Big integers to balanced FFT words and back, and reduction modulo the
// modulus of the set-up.
//
// The conversions work in place on the words of one number: reading the FFT
// words streams them into the destination, and the reduction folds the bits
// above 2^n back with k*2^n = -c (or takes quotient estimates from the top
// words under generic reduction), so that nothing larger than a few words is
// built beside the number. Only values far beyond N take a general division.
#include "fft/fft_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "bigint/bigint_div.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"

namespace {

using u128 = unsigned __int128;

// Words of N = k*b^n + c, with room to spare.
int32_t modulus_words() {
    const double bits = fft_b == 2 ? log2_modulus
                                   : fft_n * (std::log(static_cast<double>(fft_b)) / std::log(2.0)) + std::log2(fft_k);
    return static_cast<int32_t>(bits / 32) + 4;
}

// m = k*b^n + c.
void build_modulus(BigInt* m) {
    big_set_uint(static_cast<uint32_t>(fft_b), m);
    if (fft_n == 0) big_set_uint(1, m);
    else big_pow_int(m, fft_n);
    big_mul_double(fft_k, m);
    big_add_int(fft_c, m);
}

// p = p mod N for any p, through N built in full and a general division:
// for values far beyond N only.
void reduce_by_division(BigInt* p) {
    BigInt* m = big_temp_get(modulus_words());
    build_modulus(m);
    big_mod(m, p);
    big_temp_release(1);
}

// ---------------------------------------------------------------------------
// Word loops on a magnitude of W words (no sign, no trimming).

int32_t trimmed(const uint32_t* w, int32_t W) {
    while (W > 0 && w[W - 1] == 0) --W;
    return W;
}

int32_t bit_length(const uint32_t* w, int32_t W) {
    const int32_t n = trimmed(w, W);
    return n == 0 ? 0 : 32 * n - __builtin_clz(w[n - 1]);
}

// v (up to 128 bits) shifted left by s < 32 bits, as five words.
struct Small {
    uint32_t w[5];
};
Small small_of(u128 v, int s) {
    Small r{};
    const u128 lo = v << s;
    const uint32_t top = s ? static_cast<uint32_t>(v >> (128 - s)) : 0;
    for (int i = 0; i < 4; ++i) r.w[i] = static_cast<uint32_t>(lo >> (32 * i));
    r.w[4] = top;
    return r;
}

// w += v*2^bit; the carry runs on while it lasts. False when it runs out of
// the W words.
bool add_at(uint32_t* w, int32_t W, int64_t bit, u128 v) {
    const Small s = small_of(v, static_cast<int>(bit % 32));
    uint64_t carry = 0;
    for (int64_t i = bit / 32, j = 0; j < 5 || carry; ++i, ++j) {
        if (i >= W) return carry == 0 && (j >= 5 || std::all_of(s.w + j, s.w + 5, [](uint32_t x) { return x == 0; }));
        carry += static_cast<uint64_t>(w[i]) + (j < 5 ? s.w[j] : 0);
        w[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return true;
}

// w -= v*2^bit. False when v*2^bit was larger than w (w is then the W-word
// two's complement of the negative difference).
bool sub_at(uint32_t* w, int32_t W, int64_t bit, u128 v) {
    const Small s = small_of(v, static_cast<int>(bit % 32));
    int64_t borrow = 0;
    int64_t i = bit / 32;
    for (int64_t j = 0; i < W && (j < 5 || borrow); ++i, ++j) {
        const int64_t d = static_cast<int64_t>(w[i]) - (j < 5 ? s.w[j] : 0) - borrow;
        w[i] = static_cast<uint32_t>(d);
        borrow = d < 0 ? 1 : 0;
    }
    return borrow == 0;
}

void negate(uint32_t* w, int32_t W) {
    uint64_t carry = 1;
    for (int32_t i = 0; i < W; ++i) {
        carry += static_cast<uint32_t>(~w[i]);
        w[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
}

// w = w*m for m < 2^64; false when the product outgrows W words.
bool mul_small(uint32_t* w, int32_t W, uint64_t m) {
    u128 carry = 0;
    for (int32_t i = 0; i < W; ++i) {
        carry += static_cast<u128>(w[i]) * m;
        w[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return carry == 0;
}

// 128 bits of w from bit on.
u128 bits_from(const uint32_t* w, int32_t W, int64_t bit) {
    const int64_t first = bit / 32;
    const int s = static_cast<int>(bit % 32);
    u128 lo = 0;
    for (int64_t i = first + 3; i >= first; --i) lo = (lo << 32) | (i < W ? w[i] : 0);
    const uint32_t top = first + 4 < W ? w[first + 4] : 0;
    return s ? (lo >> s) | (static_cast<u128>(top) << (128 - s)) : lo;
}

// ---------------------------------------------------------------------------
// Reduction of a magnitude A (W words, room for one word more than N) into
// [0, N); parity 1 takes N - (A mod N) instead. False, with A unchanged
// where it matters, when A is too large for the folds: the caller then
// divides.

// N = k*2^n + c as its two parts.
struct Special {
    int64_t n;
    uint64_t k;
    int64_t c;
};
Special special_modulus() { return {fft_n, static_cast<uint64_t>(fft_k), fft_c}; }

// A >= N for A < 2^(n+128) (n >= 64, |c| < 2^32).
bool at_least(const uint32_t* w, int32_t W, const Special& N) {
    const u128 h = bits_from(w, W, N.n);
    const int64_t full = N.n / 32;
    const uint32_t mask = N.n % 32 ? (1u << (N.n % 32)) - 1 : 0;
    if (N.c > 0) {
        if (h != N.k) return h > N.k;
        // A = k*2^n + L: is L, the low n bits, at least c?
        for (int64_t i = 1; i < full; ++i)
            if (w[i]) return true;
        if (w[full] & mask) return true;
        return w[0] >= static_cast<uint64_t>(N.c);
    }
    if (h != N.k - 1) return h >= N.k;
    // A = (k-1)*2^n + L: is 2^n-1-L, the low n bits inverted, below |c|?
    for (int64_t i = 1; i < full; ++i)
        if (~w[i]) return false;
    if (~w[full] & mask) return false;
    return ~w[0] < static_cast<uint64_t>(-N.c);
}

void sub_modulus(uint32_t* w, int32_t W, const Special& N) {
    sub_at(w, W, N.n, N.k);
    if (N.c > 0) sub_at(w, W, 0, static_cast<u128>(N.c));
    else add_at(w, W, 0, static_cast<u128>(-N.c));
}

bool reduce_special(uint32_t* w, int32_t W, int parity) {
    const Special N = special_modulus();
    const int64_t top = N.n / 32;
    const uint64_t ac = static_cast<uint64_t>(N.c < 0 ? -N.c : N.c);
    // The part above bit n, and c times its quotient by k, must fit the
    // folds' 128-bit arithmetic.
    if (bit_length(w, W) - N.n > 127) return false;
    const u128 h = bits_from(w, W, N.n);
    const u128 q = h / N.k;
    if (q > ~u128{0} / ac) return false;
    if (q != 0) {
        // A = h*2^n + L = q*k*2^n + r*2^n + L = r*2^n + L - c*q.
        const u128 r = h - q * N.k;
        w[top] &= N.n % 32 ? (1u << (N.n % 32)) - 1 : 0;
        std::fill(w + top + 1, w + W, 0u);
        add_at(w, W, N.n, r);
        const u128 cq = q * ac;
        if (N.c < 0) {
            add_at(w, W, 0, cq);
        } else if (!sub_at(w, W, 0, cq)) {
            // A small value went below zero: -A' mod N is N - (A' mod N).
            negate(w, W);
            parity ^= 1;
        }
    }
    while (at_least(w, W, N)) sub_modulus(w, W, N);
    if (parity && trimmed(w, W)) {
        // N - A for 0 < A < N.
        negate(w, W);
        add_at(w, W, N.n, N.k);
        if (N.c > 0) add_at(w, W, 0, static_cast<u128>(N.c));
        else sub_at(w, W, 0, static_cast<u128>(-N.c));
    }
    return true;
}

int compare_words(const uint32_t* a, int32_t na, const uint32_t* b, int32_t nb) {
    na = trimmed(a, na);
    nb = trimmed(b, nb);
    if (na != nb) return na > nb ? 1 : -1;
    for (int32_t i = na - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

// w -= q*m (q*m <= w).
void sub_mul(uint32_t* w, int32_t W, const uint32_t* m, int32_t M, uint64_t q) {
    u128 carry = 0;
    int64_t borrow = 0;
    for (int32_t i = 0; i < W; ++i) {
        if (i < M) carry += static_cast<u128>(m[i]) * q;
        const int64_t d = static_cast<int64_t>(w[i]) - static_cast<uint32_t>(carry) - borrow;
        carry >>= 32;
        w[i] = static_cast<uint32_t>(d);
        borrow = d < 0 ? 1 : 0;
        if (i >= M && carry == 0 && borrow == 0) break;
    }
}

void sub_words(uint32_t* w, int32_t W, const uint32_t* m, int32_t M) {
    int64_t borrow = 0;
    for (int32_t i = 0; i < W && (i < M || borrow); ++i) {
        const int64_t d = static_cast<int64_t>(w[i]) - (i < M ? m[i] : 0) - borrow;
        w[i] = static_cast<uint32_t>(d);
        borrow = d < 0 ? 1 : 0;
    }
}

void add_words(uint32_t* w, int32_t W, const uint32_t* m, int32_t M) {
    uint64_t carry = 0;
    for (int32_t i = 0; i < W && (i < M || carry); ++i) {
        carry += static_cast<uint64_t>(w[i]) + (i < M ? m[i] : 0);
        w[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
}

// Under generic reduction: quotient estimates from the top 64 bits of the
// modulus, each taking off up to 62 bits.
bool reduce_generic(uint32_t* w, int32_t W, int parity) {
    const uint32_t* m = generic_modulus->words;
    const int32_t M = big_len(generic_modulus);
    const int32_t mbits = bit_length(m, M);
    if (M < 4) return false;
    const int32_t e = mbits - 63;
    const u128 mt = bits_from(m, M, e) + 1;  // < 2^63 + 1, above m / 2^e
    for (int round = 0;; ++round) {
        const int32_t abits = bit_length(w, W);
        if (abits <= mbits + 1) break;
        if (abits > mbits + 62 || round == 4) return false;
        const u128 at = bits_from(w, W, e);
        sub_mul(w, W, m, M, static_cast<uint64_t>(at / mt));
    }
    while (compare_words(w, W, m, M) >= 0) sub_words(w, W, m, M);
    if (parity && trimmed(w, W)) {
        negate(w, W);
        add_words(w, W, m, M);
    }
    return true;
}

bool reduce_words(uint32_t* w, int32_t W, int parity) {
    if (generic_reduction) return reduce_generic(w, W, parity);
    if (fft_b != 2) return false;
    return reduce_special(w, W, parity);
}

// The value of a record whose words were reduced in place.
void set_length(BigInt* p, int32_t W) { p->sign_len = trimmed(p->words, W); }

// ---------------------------------------------------------------------------
// Word access at the speed of a stream.

// Reads a magnitude as one bit stream, least significant bit first; bits past
// the last word read as 0.
struct BitReader {
    const uint32_t* words;
    int32_t count;
    int64_t pos = 0;
    uint32_t peek32() const {
        const int64_t w = pos / 32;
        const int s = static_cast<int>(pos % 32);
        uint64_t lo = w < count ? words[w] : 0;
        uint64_t hi = w + 1 < count ? words[w + 1] : 0;
        return static_cast<uint32_t>(((hi << 32) | lo) >> s);
    }
};

// ceil(a) - a for 0 <= a < 2^53, and ceil(a) in *c.
double ceil_gap(double a, double* c) {
    double t = static_cast<double>(static_cast<int64_t>(a));
    if (t < a) t += 1.0;
    *c = t;
    return t - a;
}

// fft_get_word for word i, given f = ceil(i*A) - i*A as fft_weight_for_read
// forms it, with 2^-f from exp2 rather than pow. The two weights differ by
// an ulp at most, which moves no product of a stored word (an integer times
// its weight) across a rounding boundary; a product that lies near one
// anyway, or near the end of the int32 range, and every word whose f takes
// the double-double path, is read by fft_get_word itself, so every value is
// the one fft_get_word gives.
int32_t read_word(FftNumber x, uint32_t i, double f, int32_t* out) {
    if (rational_fft || !(f >= 0.001 && f <= 0.999)) return fft_get_word(x, i, out);
    const double v = *fft_word_address(x, i);
    if ((v != 0.0 && v == v + v) || std::isnan(v)) return -1;
    if (weight_state.c_weights_off == 0) f = f + i * weight_state.log2c_double;
    const double t = v * std::exp2(-f);
    if (!(std::fabs(t) < 2147483000.0)) return fft_get_word(x, i, out);
    const double u = t >= -0.5 ? t + 0.5 : t - 0.5;
    const int64_t r = static_cast<int64_t>(u);  // toward zero, as trunc
    const double gap = std::fabs(u - static_cast<double>(r));
    if (gap < 0x1p-10 || gap > 1.0 - 0x1p-10) return fft_get_word(x, i, out);
    *out = static_cast<int32_t>(r);
    return 0;
}

// Calls f(value, width) for words 0 .. count-1 of x in order; -1 at a word
// that is not finite. The first bits of the words come from the same
// products as their weights (fft_word_base, fft_weight_for_read).
template <class F>
int32_t for_each_word(FftNumber x, uint32_t count, F&& f) {
    const double bpw = weight_state.bpw_double;
    int32_t base = 0;
    double gap = 0.0;  // of word i
    for (uint32_t i = 0; i < count; ++i) {
        double c;
        const double next_gap = ceil_gap((i + 1) * bpw, &c);
        const int32_t next =
            next_gap > 0.001 && next_gap < 0.999 ? static_cast<int32_t>(c) : fft_word_base(i + 1);
        int32_t v;
        if (read_word(x, i, gap, &v) != 0) return -1;
        f(v, bits_per_word + (next - base > bits_per_word ? 1 : 0));
        base = next;
        gap = next_gap;
    }
    return 0;
}

// Collects a stream of bit fields into 32-bit words, least significant
// first.
struct WordStream {
    uint64_t acc = 0;
    int accbits = 0;
    int64_t count = 0;  // words completed
    template <class Out>
    void put(uint64_t field, int width, Out&& out) {
        acc |= field << accbits;
        accbits += width;
        while (accbits >= 32) {
            out(count++, static_cast<uint32_t>(acc));
            acc >>= 32;
            accbits -= 32;
        }
    }
};

// Words of x read into w (two's complement of W words): false when a word is
// not finite.
bool read_number(FftNumber x, uint32_t count, uint32_t* w, int32_t W) {
    WordStream s;
    int64_t carry = 0;
    auto out = [&](int64_t i, uint32_t v) {
        if (i < W) w[i] = v;
    };
    const int32_t r = for_each_word(x, count, [&](int32_t v, int32_t width) {
        const int64_t t = v + carry;
        s.put(static_cast<uint64_t>(t) & ((uint64_t{1} << width) - 1), width, out);
        carry = t >> width;
    });
    if (r != 0) return false;
    // The carry, sign extended, fills the rest.
    while (s.count < W) s.put(static_cast<uint64_t>(carry) & 0xFFFFFFFFu, 32, out), carry >>= 32;
    return true;
}

// True when none of words 0 .. count-1 of x can fail the read: each is
// finite and below the int32 range before its read weight, which is at most
// 1 (2^-f with f >= 0 and |c|'s part as a further power of 1/2).
bool surely_readable(FftNumber x, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (!(std::fabs(*fft_word_address(x, i)) < 2147483000.0)) return false;
    return true;
}

// Words the value of x may take before its reduction, with one to spare for
// the reduction and two for a product by k.
int32_t read_words(uint32_t count) {
    return (fft_word_base(count) + 32) / 32 + 2 + (fft_k > 1.0 ? 2 : 0) + 1;
}

// Under generic reduction every word: the reduction's difference is left
// unnormalised, so a word above the value's top may hold 2^w with -1 in the
// word above it, cancelling only when both are read.
uint32_t words_to_read() {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    return zero_padded ? std::min(len / 2 + 4, len) : len;
}

// ---------------------------------------------------------------------------
// Division by k of a value below N, modulo N (k odd, gcd(k, c) = 1).

// w = w / k, returning w mod k.
uint64_t div_small(uint32_t* w, int32_t W, uint64_t k, bool store) {
    u128 rem = 0;
    for (int32_t i = W - 1; i >= 0; --i) {
        const u128 t = (rem << 32) | w[i];
        const u128 q = t / k;
        rem = t - q * k;
        if (store) w[i] = static_cast<uint32_t>(q);
    }
    return static_cast<uint64_t>(rem);
}
uint64_t mod_small(uint32_t* w, int32_t W, uint64_t k) {
    if (k >> 32) return div_small(w, W, k, false);
    uint64_t rem = 0;
    for (int32_t i = W - 1; i >= 0; --i) rem = ((rem << 32) | w[i]) % k;
    return rem;
}
void divide_exact(uint32_t* w, int32_t W, uint64_t k) {
    if (k >> 32) {
        div_small(w, W, k, true);
        return;
    }
    uint64_t rem = 0;
    for (int32_t i = W - 1; i >= 0; --i) {
        const uint64_t t = (rem << 32) | w[i];
        w[i] = static_cast<uint32_t>(t / k);
        rem = t % k;
    }
}

// 1/a mod k for gcd(a, k) = 1.
uint64_t inverse_mod(uint64_t a, uint64_t k) {
    __int128 r0 = k, r1 = a % k, s0 = 0, s1 = 1;
    while (r1 != 0) {
        const __int128 q = r0 / r1;
        const __int128 r2 = r0 - q * r1, s2 = s0 - q * s1;
        r0 = r1;
        r1 = r2;
        s0 = s1;
        s1 = s2;
    }
    __int128 s = s0 % static_cast<__int128>(k);
    if (s < 0) s += k;
    return static_cast<uint64_t>(s);
}

// A = A/k mod N for 0 <= A < N: with a = -A/c mod k (N = c mod k), A + a*N is
// a multiple of k, and (A + a*N)/k < 2N.
void divide_by_k(uint32_t* w, int32_t W) {
    const Special N = special_modulus();
    const uint64_t c_mod = N.c >= 0 ? static_cast<uint64_t>(N.c) % N.k
                                    : (N.k - static_cast<uint64_t>(-N.c) % N.k) % N.k;
    const uint64_t r = mod_small(w, W, N.k);
    const uint64_t a = static_cast<uint64_t>(
        static_cast<u128>(N.k - r) % N.k * inverse_mod(c_mod, N.k) % N.k);
    add_at(w, W, N.n, static_cast<u128>(a) * N.k);
    if (N.c >= 0) add_at(w, W, 0, static_cast<u128>(a) * static_cast<uint64_t>(N.c));
    else sub_at(w, W, 0, static_cast<u128>(a) * static_cast<uint64_t>(-N.c));
    divide_exact(w, W, N.k);
    if (at_least(w, W, N)) sub_modulus(w, W, N);
}

// One pass of the residue of a 2^p-1 set-up: the words streamed with e
// added to word 0. With V + e = low + top*2^p, V = low + top - e modulo 2^p-1;
// a pass whose top comes out as e has low = V mod 2^p-1 (2^p-1 itself for 0).
struct ResiduePass {
    int64_t top = 0;
    bool all_zero = true, all_ones = true;
    uint32_t low[3] = {};     // words 0 to 2 of low
    uint32_t window[3] = {};  // words from the one holding bit shift on
};

bool residue_pass(FftNumber x, int64_t e, uint32_t shift, ResiduePass* r) {
    const int64_t first = shift / 32;
    WordStream s;
    int64_t carry = e;
    auto out = [&](int64_t i, uint32_t v) {
        if (i < 3) r->low[i] = v;
        if (i >= first && i < first + 3) r->window[i - first] = v;
    };
    const int32_t ok = for_each_word(x, static_cast<uint32_t>(fft_length), [&](int32_t v, int32_t width) {
        const int64_t t = v + carry;
        const uint64_t mask = (uint64_t{1} << width) - 1;
        const uint64_t field = static_cast<uint64_t>(t) & mask;
        r->all_zero = r->all_zero && field == 0;
        r->all_ones = r->all_ones && field == mask;
        s.put(field, width, out);
        carry = t >> width;
    });
    if (ok != 0) return false;
    if (s.accbits) out(s.count, static_cast<uint32_t>(s.acc));
    r->top = carry;
    return true;
}

// The residue through the whole value: any set-up.
int32_t residue_of_value(FftNumber x, uint32_t shift, uint32_t p, uint64_t* bits) {
    BigInt* t = big_temp_get(static_cast<int32_t>(p / 32 + 5));
    const int32_t r = fft_to_big(x, t);
    const int32_t len = big_len(t);
    if (r == 0 && len != 0) {
        for (uint32_t j = 0; j < 64 && j < p; ++j) {
            const uint32_t b = static_cast<uint32_t>((uint64_t{j} + shift) % p);
            if (static_cast<int32_t>(b / 32) < len && ((t->words[b / 32] >> (b % 32)) & 1u)) *bits |= uint64_t{1} << j;
        }
    }
    big_temp_release(1);
    return r < 0 ? r : (len != 0 ? 1 : 0);
}

}  // namespace

void fft_reduce_big(BigInt* p) {
    if (p->sign_len == 0) return;
    const int32_t len = big_len(p);
    const int32_t W = std::max(len, modulus_words() - 2);
    if (p->room == 0 || W <= p->room) {
        std::fill(p->words + len, p->words + W, 0u);
        if (reduce_words(p->words, W, p->sign_len < 0 ? 1 : 0)) {
            set_length(p, W);
            return;
        }
        p->sign_len = p->sign_len < 0 ? -trimmed(p->words, len) : trimmed(p->words, len);
    }
    if (generic_reduction) big_mod(generic_modulus, p);
    else reduce_by_division(p);
}

void fft_from_big(const BigInt* src, FftNumber dst) {
    const BigInt* source = src;
    int32_t temps = 0;
    const bool reduce = fft_k > 1.0 || src->sign_len < 0 ||
                        (generic_reduction ? big_compare(src, generic_modulus) >= 0
                                           : big_bit_length(src) >= static_cast<int32_t>(std::floor(log2_modulus)));
    if (reduce) {
        // The words hold about log2_modulus bits, anything above would be
        // lost; under generic reduction the quotient estimate of the next
        // product holds only for values below N.
        // For k > 1 the FFT form holds src/k.
        const int32_t W = std::max(big_len(src), modulus_words()) + 4;
        BigInt* p = big_temp_get(W);
        ++temps;
        big_copy(src, p);
        fft_reduce_big(p);
        if (fft_k > 1.0) {
            std::fill(p->words + big_len(p), p->words + W, 0u);
            divide_by_k(p->words, W);
            set_length(p, W);
        }
        source = p;
    }

    BitReader bits{source->words, big_len(source)};
    const uint32_t len = static_cast<uint32_t>(fft_length);
    int64_t carry = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const int32_t width = bits_per_word + fft_is_big_word(i);
        const uint32_t window = bits.peek32();
        int64_t v;
        if (i == len - 1) {
            v = static_cast<int64_t>(window) + carry;
        } else {
            const uint64_t mask = (uint64_t{1} << width) - 1;
            v = static_cast<int64_t>(window & mask) + carry;
            if (v > static_cast<int64_t>(mask / 2) && width >= 2) {
                v -= int64_t{1} << width;
                carry = 1;
            } else {
                carry = 0;
            }
        }
        fft_set_word(dst, i, static_cast<int32_t>(v));
        bits.pos += width;
    }
    FftNumberHeader* h = fft_header(dst);
    h->unnorm_count = 1;
    h->fft_state = 0;
    if (temps) big_temp_release(temps);
}

void fft_from_double(double x, FftNumber dst) {
    uint32_t words[2] = {0, 0};
    BigInt t{0, words, 2};
    big_set_double(x, &t);
    fft_from_big(&t, dst);
}

int32_t fft_add_small(FftNumber x, int32_t v) {
    FftNumber q = fft_number_alloc();
    if (!q) return 0;
    uint32_t word = static_cast<uint32_t>(std::abs(static_cast<int64_t>(v)));
    BigInt t{word ? 1 : 0, &word, 1};
    fft_from_big(&t, q);
    if (v < 0) fft_sub_quick(x, q, x);
    else fft_add_quick(q, x, x);
    fft_number_free(q);
    return 1;
}

int32_t fft_to_big(FftNumber x, BigInt* dst) {
    const uint32_t count = words_to_read();
    const int32_t W = read_words(count);
    // In dst's own words when it says it has the room and no word can fail
    // the read, else in a buffer, so that a failed read leaves dst as it was.
    std::vector<uint32_t> buffer;
    uint32_t* w = dst->words;
    if (dst->room < W || !surely_readable(x, count)) {
        buffer.resize(static_cast<size_t>(W));
        w = buffer.data();
    }
    if (!read_number(x, count, w, W)) return -1;
    int parity = 0;
    if (w[W - 1] >> 31) {
        negate(w, W);
        parity = 1;
    }
    BigInt value{0, w, W};
    auto reduce = [&](int sign) {
        if (reduce_words(w, W, sign)) {
            set_length(&value, W);
            return;
        }
        set_length(&value, W);
        if (sign) value.sign_len = -value.sign_len;
        if (generic_reduction) big_mod(generic_modulus, &value);
        else reduce_by_division(&value);
        std::fill(w + big_len(&value), w + W, 0u);
    };
    reduce(parity);
    if (fft_k > 1.0) {
        mul_small(w, W, static_cast<uint64_t>(fft_k));
        reduce(0);
    }
    if (w != dst->words) {
        std::memcpy(dst->words, w, sizeof(uint32_t) * static_cast<size_t>(big_len(&value)));
    }
    dst->sign_len = value.sign_len;
    return 0;
}

int32_t fft_rotated_residue64(FftNumber x, uint32_t shift, uint32_t p, uint64_t* bits) {
    *bits = 0;
    if (generic_reduction || zero_padded || fft_b != 2 || fft_k != 1.0 || fft_c != -1 ||
        static_cast<uint32_t>(fft_n) != p || p < 128 || shift >= p ||
        fft_word_base(static_cast<uint32_t>(fft_length)) != static_cast<int32_t>(p))
        return residue_of_value(x, shift, p, bits);
    // The top carry from the top three words: right but for values within
    // a hair of a multiple of 2^p, which take a second pass.
    const uint32_t len = static_cast<uint32_t>(fft_length);
    double top = 0.0;
    for (uint32_t i = len - 3; i < len; ++i) {
        int32_t v;
        if (fft_get_word(x, i, &v) != 0) return -1;
        top += std::ldexp(static_cast<double>(v), fft_word_base(i) - static_cast<int32_t>(p));
    }
    int64_t e = static_cast<int64_t>(std::floor(top));
    ResiduePass r;
    for (int pass = 0;; ++pass) {
        if (pass == 4) return residue_of_value(x, shift, p, bits);
        r = ResiduePass{};
        if (!residue_pass(x, e, shift, &r)) return -1;
        if (r.top == e) break;
        e = r.top;
    }
    if (r.all_zero || r.all_ones) return 0;
    const uint32_t first = shift / 32;
    for (uint32_t j = 0; j < 64; ++j) {
        const uint32_t b = static_cast<uint32_t>((uint64_t{j} + shift) % p);
        const uint32_t word = b / 32 >= first && b / 32 < first + 3 ? r.window[b / 32 - first] : r.low[b / 32];
        if ((word >> (b % 32)) & 1u) *bits |= uint64_t{1} << j;
    }
    return 1;
}
