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
