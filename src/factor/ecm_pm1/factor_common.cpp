// Shared state of the factoring drivers, the GCD with N and the report of a
// found factor with its cofactor test.
#include "factor/ecm_pm1/factor_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "engine/engine_hooks.h"
#include "engine/save_file_name.h"
#include "engine/stop_check.h"
#include "fft/fft_careful.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "factor/ecm_pm1/factor_number.h"
#include "platform/console_output.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/worktodo.h"

BigInt* ecm_n = nullptr;
BigInt* ecm_factor = nullptr;
uint32_t ecm_inverse_count = 0;
int32_t ecm_qa_mode = 0;
int32_t ecm_qa_plan = 0;
int32_t ecm_qa_control = 0;
FftNumber* stage2_values = nullptr;
uint32_t stage2_value_count = 0;
uint32_t stage2_d = 0;
uint32_t stage2_e = 0;

namespace {
uint32_t engine_memory_now_hook() { return engine_memory_now(); }
uint32_t engine_max_memory_hook() { return engine_max_memory(); }
}  // namespace

const FactorHooks factor_hooks_default = {
    engine_stop_check,     engine_pause_check,     comm_talk_to_server,
    engine_wait_five_minutes, engine_memory_now_hook, engine_max_memory_hook,
    factor_near_fft_limit, factor_careful_square,  engine_ll_fft_length,
    fft_number_alloc,
};
FactorHooks factor_hooks = factor_hooks_default;

void stage2_values_release() {
    if (stage2_values) {
        for (uint32_t i = 0; i < stage2_value_count; ++i)
            if (stage2_values[i]) fft_number_free(stage2_values[i]);
        std::free(stage2_values);
    }
    stage2_values = nullptr;
    stage2_value_count = 0;
}

int factor_near_fft_limit() {
    char text[32];
    ini_get_string(quarr_ini_name, "NearFFTLimitPct", text, sizeof text, "0.5");
    return fft_near_limit(std::atof(text));
}

void factor_careful_square(FftNumber x, uint32_t*, uint32_t) {
    // No room for the halves: the plain square is the best there is.
    fft_careful_square(x, fft_square, nullptr, nullptr);
}

bool factor_lower_memory() {
    const int32_t m = int32_t(0.8 * double(factor_hooks.max_memory()));
    const int32_t day = DayMemory, night = NightMemory;
    if (m < DayMemory) DayMemory = m;
    if (m < NightMemory) NightMemory = m;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Memory allocation error.  Day and night memory settings changed to %dMB and %dMB.\n",
                  int(DayMemory), int(NightMemory));
    results_write_and_print(line);
    return DayMemory != day || NightMemory != night;
}

void factor_report_save_error(const char* name) {
    char line[96];
    std::snprintf(line, sizeof line, "Error writing intermediate file: %s\n", name);
    results_write_and_print(line);
}

int32_t factor_residue_words() {
    double bits = double(fft_n) * std::log2(double(fft_b > 1 ? fft_b : 2));
    if (fft_k > 1.0) bits += std::log2(fft_k);
    return int32_t(bits / 32.0) + 10;
}

int ecm_gcd(FftNumber x) {
    // x stays allocated: lending its block to the GCD's temporaries would
    // save one number's memory at the risk of its value.
    const int32_t words = factor_residue_words() + big_len(ecm_n) + 2;
    BigInt* y = big_temp_get(words);
    // A value that did not convert tells nothing, not all of N.
    const bool converted = fft_to_big(x, y) == 0;
    if (!converted) y->sign_len = 0;
    int result = big_gcd_stoppable(ecm_n, y) ? GCD_DONE : GCD_STOPPED;
    if (result == GCD_DONE) {
        const bool one = y->sign_len == 1 && y->words[0] == 1;
        if (big_compare(y, ecm_n) == 0) {
            if (converted) result = GCD_ALL_OF_N;
        } else if (!one && y->sign_len != 0) {
            ecm_factor_clear();
            ecm_factor = big_new(2 * big_len(y) + 2);
            big_copy(y, ecm_factor);
        }
    }
    big_temp_release(1);
    return result;
}

int factor_divides(double k, uint32_t b, uint32_t n, int32_t c, const BigInt* f) {
    if (f->sign_len <= 0 || (f->sign_len == 1 && f->words[0] < 2)) return 0;
    const int32_t words = 2 * big_len(f) + 8;
    BigInt* t = big_temp_get(words);
    big_set_uint(b, t);
    big_mod(f, t);
    if (t->sign_len != 0) big_powmod_int(t, int32_t(n), f);
    big_mul_double(k, t);
    big_add_int(c, t);
    big_mod(f, t);
    const int divides = t->sign_len == 0 ? 1 : 0;
    big_temp_release(1);
    return divides;
}

void factor_save_name(double k, uint32_t b, uint32_t n, int32_t c, char letter, char* buffer) {
    if (k == 1.0 && b == 2 && (c == -1 || c == 1)) {
        char base[16];
        engine_save_file_name(base, n);
        std::snprintf(buffer, FACTOR_SAVE_NAME_BYTES, "%c%s%s", letter, base + 1, instance_suffix);
        return;
    }
    // %.17g gives every k its own text, an integer's without a point.
    const uint32_t size = c < 0 ? uint32_t(-int64_t(c)) : uint32_t(c);
    std::snprintf(buffer, FACTOR_SAVE_NAME_BYTES, "%c%.17g_%u_%u_%c%u%s", letter, k, b, n,
                  c < 0 ? 'm' : 'p', size, instance_suffix);
}

void ecm_factor_clear() {
    std::free(ecm_factor);
    ecm_factor = nullptr;
}

int ecm_factor_is_one() {
    return ecm_factor && ecm_factor->sign_len == 1 && ecm_factor->words[0] == 1;
}

std::string ecm_set_aside_line() {
    if (ecm_n_twos == 0 && ecm_n_threes == 0) return {};
    // 3^j has j*log2(3)/16 digits of 16 bits; the squarings need twice that.
    // The 2s are a shift: i/16 digits more.
    BigInt* power = big_new(int32_t(ecm_n_threes / 4 + ecm_n_twos / 16) + 8);
    big_set_uint(1, power);
    if (ecm_n_threes) {
        big_set_uint(3, power);
        big_pow_int(power, int32_t(ecm_n_threes));
    }
    big_shift_left(int32_t(ecm_n_twos), power);
    const int32_t size = 10 * big_len(power) + 80;
    std::string digits(size_t(size), '\0');
    big_to_text(power, digits.data(), size);
    std::free(power);
    std::string line = std::string(modulus_text) + " has a factor: " + digits.c_str() + "\n";
    return line;
}

void ecm_state_set_aside(HeldResult* held) {
    const std::string aside = ecm_set_aside_line();
    if (aside.empty()) return;
    os_print(aside.c_str());
    held->lines.push_back(aside);
}

void ecm_divide_out(const BigInt* f) {
    const int32_t room = 2 * (big_len(ecm_n) > big_len(f) ? big_len(ecm_n) : big_len(f)) + 8;
    BigInt* g = big_new(room);
    for (;;) {
        // gcd(f, N) takes each prime of f that N still has, once or more.
        big_copy(f, g);
        big_gcd(ecm_n, g);
        if (g->sign_len == 0 || (g->sign_len == 1 && g->words[0] == 1)) break;
        big_div(g, ecm_n);
    }
    std::free(g);
}

int ecm_settle_at_setup(double k, uint32_t b, uint32_t n, int32_t c) {
    // A number nothing was taken out of is left to the stages, as it always was.
    if (ecm_qa_mode || !ecm_n || !ecm_n_divided) return 0;
    const bool one = ecm_n->sign_len == 1 && ecm_n->words[0] == 1;
    // The same size limit as the test after a find: a larger N is left to
    // the stages.
    if (!one && (n >= 10000 || ecm_cofactor_prp() == 0)) return 0;
    HeldResult h;
    std::string first = ecm_set_aside_line();
    if (first.empty()) first = std::string(modulus_text) + " has no factor left to find.\n";
    os_print(first.c_str());
    h.lines.push_back(first);
    // Nothing is left of a cofactor of 1: no prime to state.
    if (!one) {
        static const char cofactor[] = "Cofactor is a probable prime!\n";
        os_print(cofactor);
        h.lines.push_back(cofactor);
    }
    h.text = first;
    if (!result_store(&h)) return -1;
    return result_entry_done(k, b, n, c, WORK_DONE_FACTORED, 0) ? 1 : -1;
}

int ecm_report_factor(double k, uint32_t b, uint32_t n, int32_t c, HeldResult* held, bool goes_on) {
    HeldResult own;
    HeldResult& h = held ? *held : own;
    if (!ecm_factor || !factor_divides(k, b, n, c, ecm_factor)) {
        // The caller's lines still tell what was found.
        for (const std::string& line : h.lines) results_write(line.c_str());
        results_write_and_print("ERROR: Factor doesn't divide N!\n");
        if (!ecm_factor) ecm_factor = big_new(4);
        big_set_int(1, ecm_factor);
        return 0;
    }
    const int32_t size = 10 * big_len(ecm_factor) + 80;
    std::string text(size_t(size), '\0');
    std::string digits(size_t(size), '\0');
    big_to_text(ecm_factor, digits.data(), size);
    std::snprintf(text.data(), size_t(size), "%s has a factor: %s\n", modulus_text, digits.c_str());
    text.resize(std::strlen(text.c_str()));
    os_print(text.c_str());
    h.lines.push_back(text);
    h.text = text;
    // The cofactor's test comes first, so that its line is stored with the
    // factor's.
    bool prp = false;
    if (!ecm_qa_mode && n < 10000) {
        BigInt* whole = big_new(2 * big_len(ecm_n) + 2);
        big_copy(ecm_n, whole);
        ecm_divide_out(ecm_factor);
        prp = ecm_cofactor_prp() != 0;
        if (!prp) big_copy(whole, ecm_n);
        std::free(whole);
    }
    // The 2s and 3s taken out at set-up are stated with the factor that
    // ends the entry, not lost, and not again with every find.
    if (!goes_on || prp) ecm_state_set_aside(&h);
    if (prp) {
        static const char cofactor[] = "Cofactor is a probable prime!\n";
        os_print(cofactor);
        h.lines.push_back(cofactor);
    }
    if (!result_store(&h)) return -1;
    if (ecm_qa_mode) return 1;
    if (!prp) return 0;
    return result_entry_done(k, b, n, c, WORK_DONE_FACTORED, 0) ? 1 : -1;
}

int ecm_cofactor_prp() {
    if (ecm_n->sign_len == 1 && ecm_n->words[0] == 1) return 1;
    FftNumber y = fft_number_alloc();
    FftNumber t = fft_number_alloc();
    if (!y || !t) {
        if (y) fft_number_free(y);
        if (t) fft_number_free(t);
        return 0;
    }
    const int32_t words = factor_residue_words() + 2;
    BigInt* r = big_temp_get(words);
    const int32_t top = big_bit_length(ecm_n) - 1;
    int pass = 1;
    for (int32_t a = 3; a <= 7 && pass; a += 2) {
        fft_from_double(double(a), t);
        fft_number_copy(t, y);
        fft_forward(t, t);
        for (int32_t bit = top - 1; bit >= 0; --bit) {
            fft_square(y);
            if ((ecm_n->words[bit / 32] >> (bit % 32)) & 1u) fft_mul_transformed(t, y);
        }
        if (fft_to_big(y, r) != 0) r->sign_len = 0;
        big_mod(ecm_n, r);
        big_add_int(-a, r);
        big_mod(ecm_n, r);
        pass = r->sign_len == 0 ? 1 : 0;
    }
    fft_error_flags = 0;
    big_temp_release(1);
    fft_number_free(y);
    fft_number_free(t);
    return pass;
}
