// Normalisation variants of the x87 two-pass family for numbers that are not
// zero-padded (addin, mulc, lowhalf; rational and irrational; with and
// without the round-off check), and their tail after the last strip.
//
// One call takes one strip: row r (block r) holds the strip's pairs of
// block r. Each pair's first word continues the block's first-half chain,
// its second word the second-half chain; both chains are carried side by
// side and their carries kept in kernel_state.carries from strip to strip:
//
//   carries[2r]      first-half chain of block r  (words r*2^L ..)
//   carries[2r + 1]  second-half chain of block r (words N/2 + r*2^L ..)
//
// A word's weight is column weight * row weight, halved where the flag byte
// has the pair's correction bit (6 first word, 7 second word).
#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "kernels/twopass/x87/common/x87_twopass_core.h"

double* x87_twopass_strip = nullptr;
uint32_t x87_twopass_counter = 0;
ptrdiff_t x87_twopass_input_offset = 0;

namespace x87tp {
namespace {

enum class Kind { addin, mulc, lowhalf };

template <Kind K, bool Rational, bool Check>
void norm() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    double* const s = x87_twopass_strip;
    const uint32_t counter = x87_twopass_counter;
    const uint32_t rows = ks.block_count, pairs = 2 * ks.kernel_clm;
    if (K == Kind::lowhalf) ks.lowhalf_pending = 1;
    LD max = maxerr;
    LD sum = sum_accum[0];
    // The add-in goes into the raw word; the sum counts the word without it.
    if (K != Kind::lowhalf && counter == static_cast<uint32_t>(addin_row)) {
        double& w = *at(s, addin_offset);
        w += addin_value;
        sum -= addin_value;
    }
    const LD m = kc.small_mul_const[0];
    const double* const cols = ks.norm_weights_ptr;
    uint8_t* flags = ks.norm_flags_ptr;
    double* const car = ks.carries;
    for (uint32_t r = 0; r < rows; ++r) {
        double* const d = row_of(s, r);
        const double* const rw = ks.row_weights + 4 * static_cast<size_t>(r);
        LD c1 = car[2 * r] + BIAS, c2 = car[2 * r + 1] + BIAS;
        for (uint32_t q = 0; q < pairs; ++q) {
            const uint32_t f = Rational ? 0 : flags[q];
            // Rational: the first and second pair of a group each have one
            // scale for both words, the whole unweighting.
            const LD u = Rational ? cols[q % 2 ? 2 : 0] : cols[2 * q];
            // One word after the other, so that the sum, both carries and one
            // word's temporaries fit on the x87 stack.
            const LD x1 = d[2 * q];
            sum += x1;
            LD y1 = Rational ? x1 * u : (x1 * u) * (fix_forward(f) * rw[0]);
            if (Check) raise_max(max, abs_ld(rnd(y1) - y1));
            if (K == Kind::mulc) y1 = rnd(y1) * m;
            const LD d1 = split(y1 + c1, c1, round_of(f), recip_of(f));
            if (Rational) d[2 * q] = static_cast<double>(d1);
            else d[2 * q] = static_cast<double>((d1 * cols[2 * q + 1]) * (fix_inverse(f) * rw[1]));
            const LD x2 = d[2 * q + 1];
            sum += x2;
            LD y2 = Rational ? x2 * u : (x2 * u) * (fix_forward(f + 8) * rw[2]);
            if (Check) raise_max(max, abs_ld(rnd(y2) - y2));
            if (K == Kind::mulc) y2 = rnd(y2) * m;
            const LD d2 = split(y2 + c2, c2, round_of(f + 8), recip_of(f + 8));
            if (K == Kind::lowhalf) d[2 * q + 1] = 0.0;
            else if (Rational) d[2 * q + 1] = static_cast<double>(d2);
            else d[2 * q + 1] = static_cast<double>((d2 * cols[2 * q + 1]) * (fix_inverse(f + 8) * rw[3]));
        }
        if (!Rational) flags += pairs;
        car[2 * r + 1] = static_cast<double>(c2 - BIAS);
        car[2 * r] = static_cast<double>(c1 - BIAS);
    }
    end_call<Rational, Check>(sum, max, flags);
    // Every kind splits the top carry by k after the last strip, as the
    // SSE2 set does: lowhalf too, its remainder into words N-1 and N-2.
    if (counter == LAST_STRIP) x87_twopass_norm_finish();
}

}  // namespace
}  // namespace x87tp

using namespace x87tp;

void x87_twopass_norm_finish() {
    if (k_mul_mode != 1) return;
    double& top = kernel_state.carries[2 * static_cast<size_t>(kernel_state.block_count) - 1];
    double* const s = x87_twopass_strip;
    top = static_cast<double>(k_divide_top(top, *at(s, top_addin_offsets[0]), *at(s, top_addin_offsets[1])));
}

void x87_twopass_norm_rat_addin() { norm<Kind::addin, true, false>(); }
void x87_twopass_norm_rat_addin_chk() { norm<Kind::addin, true, true>(); }
void x87_twopass_norm_rat_mulc() { norm<Kind::mulc, true, false>(); }
void x87_twopass_norm_rat_mulc_chk() { norm<Kind::mulc, true, true>(); }
void x87_twopass_norm_rat_lowhalf() { norm<Kind::lowhalf, true, false>(); }
void x87_twopass_norm_rat_lowhalf_chk() { norm<Kind::lowhalf, true, true>(); }
void x87_twopass_norm_irr_addin() { norm<Kind::addin, false, false>(); }
void x87_twopass_norm_irr_addin_chk() { norm<Kind::addin, false, true>(); }
void x87_twopass_norm_irr_mulc() { norm<Kind::mulc, false, false>(); }
void x87_twopass_norm_irr_mulc_chk() { norm<Kind::mulc, false, true>(); }
void x87_twopass_norm_irr_lowhalf() { norm<Kind::lowhalf, false, false>(); }
void x87_twopass_norm_irr_lowhalf_chk() { norm<Kind::lowhalf, false, true>(); }
