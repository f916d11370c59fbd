// Reference arithmetic of the one-pass kernel tests.
#include "onepass_harness.h"

namespace onepass_test {

std::vector<int64_t> convolve(const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                              bool nega) {
    const size_t n = a.size();
    std::vector<int64_t> out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!a[i]) continue;
        for (size_t j = 0; j < n; ++j) {
            const size_t k = i + j;
            // An index past the end wraps to k - n, with the sign flipped when nega: for n = 4, i
            // = 3 and j = 2 give k = 5 and land in word 1. Both inputs need the same length.
            if (k < n) out[k] += a[i] * b[j];
            else out[k - n] += nega ? -a[i] * b[j] : a[i] * b[j];
        }
    }
    return out;
}

std::vector<int64_t> random_words(size_t n, int lim, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> d(-lim, lim);
    std::vector<int64_t> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

mpz_class modulus(double k, uint32_t n, int32_t c) {
    mpz_class m = 1;
    m <<= n;
    // The conversion drops any fraction, so k must be a whole number.
    m *= mpz_class(k);
    m += c;
    return m;
}

mpz_class random_residue(const mpz_class& mod, std::mt19937_64& rng) {
    gmp_randclass r(gmp_randinit_default);
    r.seed(static_cast<unsigned long>(rng()));
    return r.get_z_range(mod);
}

}  // namespace onepass_test

namespace onepass_test {

void to_big(const mpz_class& v, Big& out) {
    size_t count = 0;
    // The bits rounded up to 32-bit words, plus 8 spare words: 33 bits give 2 + 8 = 10.
    const size_t need = (mpz_sizeinbase(v.get_mpz_t(), 2) + 31) / 32 + 8;
    if (out.w.size() < need) out.w.resize(need);
    // Clears words left by a longer earlier value, as the export writes only the words it needs.
    std::fill(out.w.begin(), out.w.end(), 0u);
    mpz_export(out.w.data(), &count, -1, 4, 0, 0, v.get_mpz_t());
    // Set again because resize may have moved the storage.
    out.b.words = out.w.data();
    out.b.sign_len = static_cast<int32_t>(count);
}

mpz_class from_big(const Big& in) {
    mpz_class v;
    const int32_t len = in.b.sign_len < 0 ? -in.b.sign_len : in.b.sign_len;
    mpz_import(v.get_mpz_t(), static_cast<size_t>(len), -1, 4, 0, 0, in.b.words);
    if (in.b.sign_len < 0) v = -v;
    return v;
}

}  // namespace onepass_test
