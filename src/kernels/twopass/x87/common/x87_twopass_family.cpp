// Family operations of the x87 two-pass layout and x87_twopass_family_table.
//
// Plain forms: one double addition or subtraction per word. Normalising
// forms: the words run in address order (block by block, page by page) as
// two chains per result, the first halves and the second halves of the
// pairs; the flag bytes, laid out for the strip walk, are stepped through
// with norm_block_step and norm_block_back. The chains' last carries go
// whole into words 0 (times -c, after the split by k) and N/2.
#include "fft/fft_setup.h"
#include "kernels/common/kernel_ops.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "kernels/twopass/x87/common/x87_twopass_core.h"

namespace x87tp {
namespace {

constexpr uint32_t PAGE_DOUBLES = 512;

// f(page index in the number, byte offset of the page) for every page, in
// address order; the pads between them are never touched.
template <class F>
void each_page(F&& f) {
    const KernelState& ks = kernel_state;
    uint32_t index = 0;
    for (uint32_t j = 0; j < ks.block_count; ++j)
        for (uint32_t p = 0; p < ks.pages_per_block; ++p)
            f(index++, static_cast<ptrdiff_t>(j) * ks.pass2_block_stride + static_cast<ptrdiff_t>(p) * PAGE_BYTES);
}

using kernels::Fam;

template <Fam F>
void plain() {
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    each_page([&](uint32_t, ptrdiff_t o) {
        const double* const pa = at(a, o);
        const double* const pb = at(b, o);
        double* const pd = at(d, o);
        double* const pd2 = F == Fam::addsub ? at(d2, o) : nullptr;
        for (uint32_t i = 0; i < PAGE_DOUBLES; ++i) {
            const double x = pa[i], y = pb[i];
            if (F == Fam::add) {
                pd[i] = x + y;
            } else if (F == Fam::sub) {
                pd[i] = y - x;
            } else {
                pd[i] = x + y;
                pd2[i] = x - y;
            }
        }
    });
}

// The end of a normalised result: its two chains' carries, unrounded.
void finish(double* d, LD first, LD second) {
    LD top = second - BIAS;
    if (k_mul_mode == 1) top = k_divide_top(top, *at(d, top_word_offsets[0]), *at(d, top_word_offsets[1]));
    d[0] = static_cast<double>(d[0] + top * kernel_consts.top_carry_factor);
    d[1] = static_cast<double>(d[1] + (first - BIAS) * kernel_state.row_weights[3]);
}

template <Fam F>
void normalised() {
    x87::fpu_extended();
    const KernelState& ks = kernel_state;
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    const LD S = kernel_consts.norm_scale_pair[0];
    const uint32_t strip_pairs = 2 * ks.kernel_clm;
    LD c[2][2] = {{BIAS, BIAS}, {BIAS, BIAS}};  // [result][half]
    const uint8_t* fl = ks.word_flags;
    const double* cw = ks.weights;
    const double* rw = ks.row_weights;
    each_page([&](uint32_t page, ptrdiff_t o) {
        if (page % ks.pages_per_block == 0) {
            cw = ks.weights;
            rw = ks.row_weights + 4 * static_cast<size_t>(page / ks.pages_per_block);
        }
        const double* const pa = at(a, o);
        const double* const pb = at(b, o);
        double* const pd = at(d, o);
        double* const pd2 = F == Fam::addsub ? at(d2, o) : nullptr;
        for (uint32_t q = 0; q < 256; ++q, cw += 2) {
            const uint32_t f = *fl++;
            for (uint32_t h = 0; h < 2; ++h) {
                const uint32_t i = 2 * q + h, fh = f + 8 * h;
                const LD x = pa[i], y = pb[i];
                const LD t = round_of(fh), r = recip_of(fh);
                const LD fwd = fix_forward(fh), inv = fix_inverse(fh);
                if (F == Fam::addsub) {
                    const LD to_int = (rw[2 * h] * S) * (cw[0] * fwd);
                    const LD to_word = (inv * cw[1]) * rw[2 * h + 1];
                    const LD s = split((x + y) * to_int + c[0][h], c[0][h], t, r);
                    const LD m = split((x - y) * to_int + c[1][h], c[1][h], t, r);
                    pd[i] = static_cast<double>(s * to_word);
                    pd2[i] = static_cast<double>(m * to_word);
                } else {
                    const LD v = F == Fam::sub ? y - x : y + x;
                    const LD u = (v * (rw[2 * h] * fwd)) * (cw[0] * S);
                    const LD digit = split(u + c[0][h], c[0][h], t, r);
                    pd[i] = static_cast<double>((digit * cw[1]) * (rw[2 * h + 1] * inv));
                }
            }
            if ((q + 1) % strip_pairs == 0) fl += ks.norm_block_step;
        }
        if ((page + 1) % ks.pages_per_block == 0) fl += ks.norm_block_back;
    });
    if (F == Fam::addsub) finish(d2, c[1][0], c[1][1]);
    finish(d, c[0][0], c[0][1]);
}

}  // namespace
}  // namespace x87tp

using namespace x87tp;

void x87_twopass_add() { plain<Fam::add>(); }
void x87_twopass_sub() { plain<Fam::sub>(); }
void x87_twopass_addsub() { plain<Fam::addsub>(); }
void x87_twopass_add_norm() { normalised<Fam::add>(); }
void x87_twopass_sub_norm() { normalised<Fam::sub>(); }
void x87_twopass_addsub_norm() { normalised<Fam::addsub>(); }

void x87_twopass_copy_zero() {
    const double* const s = src_arg;
    double* const d = dest_arg;
    // First halves of pairs below int_arg1 are words 0 .. int_arg1 - 1.
    const int64_t zeroed = int_arg1;
    each_page([&](uint32_t page, ptrdiff_t o) {
        const double* const ps = at(s, o);
        double* const pd = at(d, o);
        const int64_t first = 256 * static_cast<int64_t>(page);
        for (uint32_t q = 0; q < 256; ++q) {
            pd[2 * q] = first + q < zeroed ? 0.0 : ps[2 * q];
            pd[2 * q + 1] = ps[2 * q + 1];
        }
    });
}

#define X87_TWOPASS_NORM(name) x87_twopass_norm_##name
const FamilyTable x87_twopass_family_table = {{
    x87_twopass_add_norm, x87_twopass_add, x87_twopass_sub_norm, x87_twopass_sub,
    x87_twopass_addsub_norm, x87_twopass_addsub, x87_twopass_copy_zero,
    x87_twopass_add, x87_twopass_sub, x87_twopass_addsub,
    X87_TWOPASS_NORM(rat_addin), X87_TWOPASS_NORM(rat_addin_chk),
    X87_TWOPASS_NORM(rat_mulc), X87_TWOPASS_NORM(rat_mulc_chk),
    X87_TWOPASS_NORM(rat_lowhalf), X87_TWOPASS_NORM(rat_lowhalf_chk),
    nullptr, nullptr,
    X87_TWOPASS_NORM(rat_zp_plain), X87_TWOPASS_NORM(rat_zp_plain_chk),
    X87_TWOPASS_NORM(rat_zp_mulc), X87_TWOPASS_NORM(rat_zp_mulc_chk),
    X87_TWOPASS_NORM(irr_addin), X87_TWOPASS_NORM(irr_addin_chk),
    X87_TWOPASS_NORM(irr_mulc), X87_TWOPASS_NORM(irr_mulc_chk),
    X87_TWOPASS_NORM(irr_lowhalf), X87_TWOPASS_NORM(irr_lowhalf_chk),
    nullptr, nullptr,
    X87_TWOPASS_NORM(irr_zp_plain), X87_TWOPASS_NORM(irr_zp_plain_chk),
    X87_TWOPASS_NORM(irr_zp_mulc), X87_TWOPASS_NORM(irr_zp_mulc_chk),
}};
#undef X87_TWOPASS_NORM
