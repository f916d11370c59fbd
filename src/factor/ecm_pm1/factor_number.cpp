// N and the known-factor files. A file is a run of blank-separated tokens;
// a record is "M"/"P"-word, exponent, a word whose second letter is C, and
// the factor's digits, in increasing order of exponent.
#include "factor/ecm_pm1/factor_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "bigint/bigint_mul.h"
#include "factor/ecm_pm1/factor_common.h"
#include "platform/console_output.h"
#include "store/results.h"
#include "store/text_io.h"

namespace {

// The next token, or false at the end. A token longer than the limit is
// passed over whole and reported as empty.
bool next_token(FILE* f, std::string* token) {
    token->clear();
    int ch;
    do {
        ch = std::fgetc(f);
        if (ch == EOF) return false;
    } while (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v');
    bool too_long = false;
    while (ch != EOF && !(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' ||
                          ch == '\v')) {
        if (int32_t(token->size()) < KNOWN_FACTOR_TOKEN_MAX) token->push_back(char(ch));
        else too_long = true;
        ch = std::fgetc(f);
    }
    if (too_long) token->clear();
    return true;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// Divides the listed factors of 2^n+c out of ecm_n; 0 when one does not
// divide the number.
int divide_known_factors(double k, uint32_t b, uint32_t n, int32_t c) {
    const char* name = c == 1 ? "lowp.txt" : "lowm.txt";
    FILE* f = text_open_read(name);
    if (!f) return 1;
    std::string token;
    bool have = next_token(f, &token);
    while (have) {
        if (token.empty() || (token[0] != 'M' && token[0] != 'P')) {
            have = next_token(f, &token);
            continue;
        }
        if (!next_token(f, &token)) break;
        if (!all_digits(token)) continue;  // look at this token afresh
        const unsigned long long e = std::strtoull(token.c_str(), nullptr, 10);
        if (token.size() > 10 || e > n) break;
        if (e < n) {
            have = next_token(f, &token);
            continue;
        }
        if (!next_token(f, &token)) break;
        if (token.size() < 2 || token[1] != 'C') {
            have = next_token(f, &token);
            continue;
        }
        if (!next_token(f, &token)) break;
        if (!all_digits(token)) continue;
        BigInt* factor = big_new(int32_t(token.size()) + 4);
        big_from_text(token.c_str(), factor);
        // 0 and 1 divide nothing useful; 0 would even divide by zero.
        if (factor->sign_len == 0 || (factor->sign_len == 1 && factor->words[0] == 1)) {
            std::free(factor);
            have = next_token(f, &token);
            continue;
        }
        if (!factor_divides(k, b, n, c, factor)) {
            std::free(factor);
            std::fclose(f);
            results_write_and_print(c == 1 ? "Factor in lowp.txt does not divide 2^P+1\n"
                                           : "Factor in lowm.txt does not divide 2^P-1\n");
            return 0;
        }
        big_div(factor, ecm_n);
        ecm_n_divided = true;
        std::free(factor);
        have = next_token(f, &token);
    }
    std::fclose(f);
    return 1;
}

// Divides out of ecm_n every 2 and every 3 it holds. Every curve modulo 2
// or 3 has a smooth order, so ECM finds them at once; every P-1 product
// from an odd start holds the 2s, and from 3 (the start of every number
// whose base is no power of 3) the 3s, and would report them alone or
// times a true factor. Neither finds them as new: k*b^n+c is even for
// every odd b, k and c, and 2^n+1 has a 3 for every odd n.
void divide_out_twos_and_threes() {
    while (big_len(ecm_n) > 0 && !(ecm_n->sign_len == 1 && ecm_n->words[0] == 1) && (ecm_n->words[0] & 1) == 0) {
        big_shift_right(1, ecm_n, ecm_n);
        ++ecm_n_twos;
    }
    BigInt* three = big_new(4);
    big_set_uint(3, three);
    while (big_len(ecm_n) > 0 && big_compare(ecm_n, three) >= 0 && ecm_residue_mod(ecm_n, 3) == 0) {
        big_div(three, ecm_n);
        ++ecm_n_threes;
    }
    std::free(three);
}

}  // namespace

uint32_t ecm_residue_mod(const BigInt* a, uint32_t m) {
    uint64_t r = 0;
    for (int32_t i = big_len(a) - 1; i >= 0; --i) r = ((r << 32) | a->words[i]) % m;
    return uint32_t(r);
}

uint32_t ecm_n_twos = 0;
uint32_t ecm_n_threes = 0;
bool ecm_n_divided = false;

void ecm_free_number() {
    std::free(ecm_n);
    ecm_n = nullptr;
}

int ecm_setup_number(double k, uint32_t b, uint32_t n, int32_t c) {
    ecm_free_number();
    ecm_n_twos = 0;
    ecm_n_threes = 0;
    ecm_n_divided = false;
    const int32_t bits = int32_t(double(n) * std::log(double(b)) / std::log(2.0));
    ecm_n = big_new(bits / 16 + 10);
    big_set_uint(b, ecm_n);
    big_pow_int(ecm_n, int32_t(n));
    big_mul_double(k, ecm_n);
    big_add_int(c, ecm_n);
    if (ecm_qa_mode) return 1;
    // The listed factors first: a 2 or 3 among them must still divide N.
    if (k == 1.0 && b == 2 && (c == 1 || c == -1) && !divide_known_factors(k, b, n, c)) {
        ecm_free_number();
        return 0;
    }
    divide_out_twos_and_threes();
    if (ecm_n_twos || ecm_n_threes) ecm_n_divided = true;
    return 1;
}
