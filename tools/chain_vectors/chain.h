// The committed Lucas-Lehmer chains of the longest two-pass lengths: the
// start every chain takes and the digest kept of its end, shared by the
// tool that computes the vectors with GMP and the tests that check them.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace chain {

inline uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// n random bits, from a stream seeded by the modulus 2^n+c: every bit of
// the words is in play from the first iteration.
inline mpz_class start(uint32_t n, int32_t c) {
    uint64_t s = (static_cast<uint64_t>(n) << 8) ^ static_cast<uint64_t>(c + 128);
    std::vector<uint64_t> w((n + 63) / 64);
    for (uint64_t& x : w) x = splitmix(s);
    mpz_class v;
    mpz_import(v.get_mpz_t(), w.size(), -1, 8, 0, 0, w.data());
    mpz_fdiv_r_2exp(v.get_mpz_t(), v.get_mpz_t(), n);
    return v;
}

// The starting shift of the rotating representation (2^n-1 only).
inline uint32_t start_shift(uint32_t n, int32_t c) {
    if (c > 0) return 0;
    uint64_t s = n;
    return static_cast<uint32_t>(splitmix(s) % n);
}

// The low 64 bits and the residue modulo 2^61-1: a wrong word anywhere
// changes the second.
struct Digest {
    uint64_t low;
    uint64_t mod_m61;
    bool operator==(const Digest&) const = default;
};

inline Digest digest(const mpz_class& v) {
    mpz_class low;
    mpz_fdiv_r_2exp(low.get_mpz_t(), v.get_mpz_t(), 64);
    uint64_t lw = 0;
    mpz_export(&lw, nullptr, -1, 8, 0, 0, low.get_mpz_t());
    const mpz_class m61 = (mpz_class(1) << 61) - 1;
    mpz_class r;
    mpz_fdiv_r(r.get_mpz_t(), v.get_mpz_t(), m61.get_mpz_t());
    uint64_t rw = 0;
    mpz_export(&rw, nullptr, -1, 8, 0, 0, r.get_mpz_t());
    return {lw, rw};
}

// A committed chain: from start(n, c), iterations of x := x^2 - 2 modulo
// 2^n+c end on a value with this digest.
struct Vector {
    uint32_t n;
    int32_t c;
    uint32_t iterations;
    Digest end;
};

}  // namespace chain
