// Test harness shared by the one-pass kernel tests: exact reference
// convolutions of small words, and residues of k*2^n+c through GMP.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

namespace onepass_test {

// Exact cyclic (negacyclic when nega) convolution of two word vectors.
std::vector<int64_t> convolve(const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                              bool nega);

// Random words in [-lim, lim].
std::vector<int64_t> random_words(size_t n, int lim, std::mt19937_64& rng);

// k*2^n + c as a GMP integer.
mpz_class modulus(double k, uint32_t n, int32_t c);

// A random residue modulo mod.
mpz_class random_residue(const mpz_class& mod, std::mt19937_64& rng);

}  // namespace onepass_test

#include "bigint/bigint.h"

namespace onepass_test {

// A BigInt view over its own word vector (room not checked).
struct Big {
    std::vector<uint32_t> w;
    BigInt b{0, nullptr, 0};
    explicit Big(size_t words = 4) : w(words + 8, 0) { b.words = w.data(); }
    BigInt* get() { return &b; }
};

// Converts between GMP integers and BigInt views (non-negative values).
void to_big(const mpz_class& v, Big& out);
mpz_class from_big(const Big& in);

}  // namespace onepass_test
