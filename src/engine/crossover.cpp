// Soft crossover trial and its recorded decision.
#include "engine/crossover.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpu/cpu.h"
#include "engine/ll_test.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"

namespace {

// Decides by experiment which of two FFT lengths an exponent near a boundary should use, and
// remembers the answer. The trial sets up the smaller length, squares random data and compares the
// average round-off error with a threshold. Its decision goes to SoftCrossoverData, which
// ll_fft_length consults before the library's own choice. The record holds a single exponent, so a
// new decision replaces the previous one.
int sse2_flag() { return (cpu_flags & CPU_SSE2) ? 1 : 0; }

// Text that does not begin with a number counts as 0, not as def, because atof reports no error.
double setting_number(const char* key, const char* def)
{
    char text[32];
    ini_get_string(quarr_ini_name, key, text, sizeof text, def);
    return std::atof(text);
}

void print_and_write(const char* text)
{
    os_print(text);
    results_write(text);
}

}  // namespace

// Needs a finished ll_setup: it takes the word count from fft_length and writes into ll_number.
// Words range from 0 to 255.
void selftest_random_data()
{
    std::srand(unsigned(std::time(nullptr)));
    const uint32_t n = uint32_t(fft_length);
    for (uint32_t i = 0; i < n; ++i) fft_set_word(ll_number, i, std::rand() & 0xFF);
}

uint32_t ll_soft_crossover_lookup(uint32_t p)
{
    // The record reads exponent,length,flag, for example "9000000,524288,1". Any missing or
    // mismatched field yields 0, which callers take as no record.
    char text[81];
    ini_get_string(local_ini_name, "SoftCrossoverData", text, sizeof text, "");
    char* end = nullptr;
    const unsigned long long exp = std::strtoull(text, &end, 10);
    if (end == text || exp != p) return 0;
    const char* comma = std::strchr(text, ',');
    if (!comma) return 0;
    const unsigned long long len = std::strtoull(comma + 1, nullptr, 10);
    comma = std::strchr(comma + 1, ',');
    if (!comma) return 0;
    const int flag = std::atoi(comma + 1);
    // A decision made with SSE2 does not hold without it, or the reverse.
    if ((flag != 0) != (sse2_flag() != 0)) return 0;
    return len > 0xFFFFFFFFull ? 0 : uint32_t(len);
}

uint32_t ll_fft_length(uint32_t p)
{
    const uint32_t recorded = ll_soft_crossover_lookup(p);
    return recorded ? recorded : fft_length_for(1.0, 2, p, -1);
}

int32_t ll_soft_crossover(double k, uint32_t b, uint32_t n, int32_t c)
{
    if (k != 1.0 || b != 2 || c != -1 || n <= CROSSOVER_MIN_EXPONENT) return 1;
    // The setting is a percentage: 0.2 gives 0.002, so an exponent of 10000000 is probed at about
    // 9980000 and 10020000. Only if those two get different lengths is a trial worthwhile.
    const double f = setting_number("SoftCrossover", "0.2") / 100.0;
    const uint32_t l1 = fft_length_for(1.0, 2, uint32_t(std::trunc((1.0 - f) * n)), -1);
    const uint32_t l2 = fft_length_for(1.0, 2, uint32_t(std::trunc((1.0 + f) * n)), -1);
    if (l1 == l2 || l2 == 0 || ll_soft_crossover_lookup(n)) return 1;

    // Interpolates on the logarithm of the length, from 0.241 at 256K to 0.243 at 4096K; 1024K
    // lies halfway at 0.242. The adjustment setting is added on top.
    const double threshold = (std::log(double(l1)) - std::log(262144.0)) * 0.002 /
                                 (std::log(4194304.0) - std::log(262144.0)) +
                             0.241 + setting_number("SoftCrossoverAdjust", "0");
    char text[200];
    std::snprintf(text, sizeof text, "Trying 1000 iterations for exponent %d using %dK FFT.\n",
                  int32_t(n), int32_t(l1 / 1024));
    print_and_write(text);
    std::snprintf(text, sizeof text,
                  "If average roundoff error is above %.5g, then a larger FFT will be used.\n",
                  threshold);
    print_and_write(text);

    const int32_t r = ll_setup(n, l1);
    if (r != 0) {
        std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", r);
        print_and_write(text);
        return 0;
    }
    selftest_random_data();
    norm_variant_index = NORM_CHECK;
    if (!generic_reduction) postfft_flag = 1;
    fft_square(ll_number);
    double sum = 0.0;
    for (int i = 1; i <= CROSSOVER_ITERATIONS; ++i) {
        // Reset before each squaring so that sum collects each one's own error and not a maximum
        // carried over from earlier ones.
        maxerr = 0.0;
        fft_square(ll_number);
        sum += maxerr;
        // Stopping leaves SoftCrossoverData untouched, so the trial starts from the beginning next
        // time.
        if (os_stop_requested()) {
            fft_number_free(ll_number);
            ll_number = nullptr;
            fft_done();
            return 0;
        }
        if (i % 100 == 0 && i < CROSSOVER_ITERATIONS) {
            std::snprintf(text, sizeof text, "After %d iterations average roundoff error is %.5g.\n",
                          i, sum / i);
            os_print(text);
        }
    }
    const double average = sum / CROSSOVER_ITERATIONS;
    // The number is released while its set-up still exists, then the set-up itself.
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();

    const uint32_t chosen = average > threshold ? l2 : l1;
    std::snprintf(text, sizeof text, "%d,%d,%d", int32_t(n), int32_t(chosen), sse2_flag());
    // Once stored, the lookup finds this exponent and the trial is not repeated while the SSE2
    // flag stays the same.
    ini_set_string(local_ini_name, "SoftCrossoverData", text);
    std::snprintf(text, sizeof text,
                  "Final average roundoff error is %.5g, using %dK FFT for exponent %d.\n",
                  average, int32_t(chosen / 1024), int32_t(n));
    print_and_write(text);
    return 1;
}
