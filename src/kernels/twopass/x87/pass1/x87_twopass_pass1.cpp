// Pass 1: for each position of a strip, the column of the pair at that
// position in every block, transformed across the blocks (see the plan). A
// prefetching module reads the next strip of every block ahead; the numbers
// are the same.
#include "kernels/twopass/x87/pass1/x87_twopass_body.h"

#include <cstring>
#include <type_traits>

#include "fft/fft_setup.h"
#include "kernels/twopass/x87/plan/x87_twopass_plan.h"
#include "kernels/twopass/x87/plan/x87_twopass_radices.h"

namespace x87tp {

namespace {

using x87::LD;

template <Prefetch PF>
inline void prefetch_next_strip(const char* col) {
    if constexpr (PF == Prefetch::t1) {
        const Plan& P = plan;
        for (uint32_t j = 0; j < P.n; ++j) __builtin_prefetch(col + static_cast<size_t>(j) * P.stride + 16 * P.step, 0, 2);
    }
}

// A radix-4 stage of a column's DFT (Stockham, as twopass::dft runs them,
// twiddles on the inputs).
template <bool Inv>
void stage4(const Dd* x, Dd* y, uint32_t m, uint32_t ns, const Dd* tw) {
    const uint32_t q = m / 4;
    for (uint32_t j = 0, o = 0; j < q; j += ns, o += 4 * ns)
        radix4<Inv, Twiddles::none>(x + j, x + j + q, x + j + 2 * q, x + j + 3 * q, y + o, y + o + ns, y + o + 2 * ns,
                                    y + o + 3 * ns);
    for (uint32_t k = 1; k < ns; ++k) {
        const Dd* t = tw + static_cast<size_t>(k) * 3;
        for (uint32_t j = k, o = k; j < q; j += ns, o += 4 * ns)
            radix4<Inv, Twiddles::in>(x + j, x + j + q, x + j + 2 * q, x + j + 3 * q, y + o, y + o + ns,
                                      y + o + 2 * ns, y + o + 3 * ns, t);
    }
}

// A stage of radix 2, 3, 5 or 7 the same way; butterfly j = b*ns + k reads
// x[j + r*q] and writes y[b*ns*R + k + r*ns], the twiddles of k serve every b.
template <int R, bool Inv, void (*Plain)(const Dd*, size_t, Dd*, size_t, const Dd*, const OddRoots&),
          void (*Twiddled)(const Dd*, size_t, Dd*, size_t, const Dd*, const OddRoots&)>
void stage(const Dd* x, Dd* y, uint32_t m, uint32_t ns, const Dd* tw) {
    const uint32_t q = m / R;
    const OddRoots& c = plan.col_roots;
    for (uint32_t j = 0, o = 0; j < q; j += ns, o += R * ns) Plain(x + j, q, y + o, ns, nullptr, c);
    for (uint32_t k = 1; k < ns; ++k) {
        const Dd* t = tw + static_cast<size_t>(k) * (R - 1);
        for (uint32_t j = k, o = k; j < q; j += ns, o += R * ns) Twiddled(x + j, q, y + o, ns, t, c);
    }
}

// A column's DFT in natural order (twopass::dft's stages); the result in x.
template <bool Inv>
void column_dft(const twopass::DftPlan<C>& p, Dd* x, Dd* work) {
    Dd* a = x;
    Dd* b = work;
    for (uint32_t s = 0; s < p.stage_count; ++s) {
        const uint32_t ns = p.stages[s].ns;
        const Dd* tw = plan.col_stage_tw[s];
        switch (p.stages[s].radix) {
        case 2: stage<2, Inv, radix2<Inv, false>, radix2<Inv, true>>(a, b, p.length, ns, tw); break;
        case 3: stage<3, Inv, radix3<Inv, false>, radix3<Inv, true>>(a, b, p.length, ns, tw); break;
        case 4: stage4<Inv>(a, b, p.length, ns, tw); break;
        case 5: stage<5, Inv, radix5<Inv, false>, radix5<Inv, true>>(a, b, p.length, ns, tw); break;
        default: stage<7, Inv, radix7<Inv, false>, radix7<Inv, true>>(a, b, p.length, ns, tw); break;
        }
        Dd* t = a;
        a = b;
        b = t;
    }
    if (a != x)
        for (uint32_t i = 0; i < p.length; ++i) x[i] = a[i];
}

// The pairs of one column: in the number, a block stride apart, or in the
// scratch copy, one row of 64 bytes apart with a gap after every 32 rows.
template <typename Byte>
struct Rows {
    Byte* base;
    uint32_t stride, gap;
    auto pair(uint32_t j) const {
        using D = std::conditional_t<std::is_const_v<Byte>, const double, double>;
        return reinterpret_cast<D*>(base + static_cast<size_t>(j) * stride + static_cast<size_t>(j / 32) * gap);
    }
    // Word t < 2n of a real column: block t mod n, second half from t = n.
    auto& word(uint32_t t) const {
        const uint32_t n = plan.n;
        return pair(t < n ? t : t - n)[t >= n];
    }
};
template <typename Byte>
Rows<Byte> in_number(Byte* col) {
    return {col, plan.stride, 0};
}
template <typename Byte>
Rows<Byte> in_scratch(Byte* col) {
    return {col, 64, kernel_state.norm_page_step};
}

// A point from two doubles, exactly and without the x87 unit.
inline void put(Dd* z, double re, double im) {
    z->hre = re, z->him = im;
    z->lre = z->lim = 0;
}

// w_2n^(n-k) = -conj(w_2n^k) = col_tw[2(n-k)]: the unpack and the repack
// below read the twiddle of k only and use it for n - k too. Each part is
// made as late as it can be, so no more than six values are live.
void forward_column(Rows<const char> src, Rows<char> dst) {
    const Plan& P = plan;
    const uint32_t n = P.n;
    Dd* z = P.colbuf;
    if (P.real) {
        for (uint32_t j = 0; j < n; ++j) put(z + j, src.word(2 * j), src.word(2 * j + 1));
        column_dft<false>(P.col, z, P.colwork);
        // Bin k of the 2n words: E_k + w_2n^k O_k, with E and O the DFTs of
        // the even and the odd words: E = (a + conj b)/2, O = -i (a - conj b)/2
        // for a = z_k, b = z_(n-k); bin n - k is conj E + w_2n^(n-k) conj O.
        double* b0 = dst.pair(0);
        const double z0r = static_cast<double>(re(z)), z0i = static_cast<double>(im(z));
        for (uint32_t k = 1; 2 * k <= n; ++k) {
            const Dd* a = z + k;
            const Dd* b = z + (n - k);
            LD er, oi, ei, orr;
            {
                const LD ar = re(a), br = re(b);
                er = LD(0.5) * (ar + br), oi = LD(0.5) * (br - ar);
            }
            {
                const LD ai = im(a), bi = im(b);
                ei = LD(0.5) * (ai - bi), orr = LD(0.5) * (ai + bi);
            }
            const Dd& t = P.col_tw[2 * k];
            const LD pr = tw_re(t) * orr - tw_im(t) * oi;
            const LD pi = tw_re(t) * oi + tw_im(t) * orr;
            double* pk = dst.pair(k);
            double* pm = dst.pair(n - k);
            // Bin n - k first: at k = n/2 the two are one, and the twiddle is k's.
            pm[0] = static_cast<double>(er - pr), pm[1] = static_cast<double>(pi - ei);
            pk[0] = static_cast<double>(er + pr), pk[1] = static_cast<double>(ei + pi);
        }
        b0[0] = z0r;
        b0[1] = z0i;
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const double* v = src.pair(j);
        const Dd& t = P.col_tw[j];
        set_re(z + j, v[0] * tw_re(t) - v[1] * tw_im(t));
        set_im(z + j, v[0] * tw_im(t) + v[1] * tw_re(t));
    }
    column_dft<false>(P.col, z, P.colwork);
    for (uint32_t k = 0; k < n; ++k) {
        double* v = dst.pair(k);
        v[0] = static_cast<double>(re(z + k));
        v[1] = static_cast<double>(im(z + k));
    }
}

void inverse_column(Rows<const char> d, Rows<char> out) {
    const Plan& P = plan;
    const uint32_t n = P.n;
    Dd* y = P.colbuf;
    if (P.real) {
        const double* b0 = d.pair(0);
        put(y, b0[0], b0[1]);
        // z_k = (a + conj b)/2 + i (a - conj b) conj(w_2n^k)/2 for a = bin k,
        // b = bin n - k; z_(n-k) the same with a and b swapped.
        for (uint32_t k = 1; 2 * k <= n; ++k) {
            const double* pk = d.pair(k);
            const double* pm = d.pair(n - k);
            const Dd& t = P.col_tw[2 * k];
            LD qr, qi;
            {
                const LD dr = LD(pk[0]) - pm[0], di = LD(pk[1]) + pm[1];
                qr = LD(0.5) * (dr * tw_re(t) + di * tw_im(t));
                qi = LD(0.5) * (di * tw_re(t) - dr * tw_im(t));
            }
            const LD sr = LD(0.5) * (LD(pk[0]) + pm[0]);
            set_re(y + (n - k), sr + qi);  // n - k first, as above
            set_re(y + k, sr - qi);
            const LD si = LD(0.5) * (LD(pk[1]) - pm[1]);
            set_im(y + (n - k), qr - si);
            set_im(y + k, si + qr);
        }
        column_dft<true>(P.col, y, P.colwork);
        for (uint32_t j = 0; j < n; ++j) {
            out.word(2 * j) = static_cast<double>(re(y + j));
            out.word(2 * j + 1) = static_cast<double>(im(y + j));
        }
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const double* v = d.pair(j);
        put(y + j, v[0], v[1]);
    }
    column_dft<true>(P.col, y, P.colwork);
    for (uint32_t j = 0; j < n; ++j) {
        LD r, i;
        twiddled<true>(y + j, P.col_tw[j], r, i);
        double* v = out.pair(j);
        v[0] = static_cast<double>(r);
        v[1] = static_cast<double>(i);
    }
}

}  // namespace

template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t p0) {
    for (uint32_t p = p0; p < p0 + plan.step; ++p) {
        if (p % 2 == 0) prefetch_next_strip<PF>(dst + pos_off(p));
        forward_column(in_number(src + pos_off(p)), in_number(dst + pos_off(p)));
    }
}

template <Prefetch PF>
void pass1_inverse(char* d, uint32_t p0, char* scratch) {
    for (uint32_t p = p0; p < p0 + plan.step; ++p) {
        if (p % 2 == 0) prefetch_next_strip<PF>(d + pos_off(p));
        char* const col = d + pos_off(p);
        inverse_column(in_number<const char>(col),
                       scratch ? in_scratch(scratch + 16 * (p - p0)) : in_number(col));
    }
}

void scatter(const char* scratch, char* d, uint32_t p0) {
    const Plan& P = plan;
    const Rows<const char> from = in_scratch(scratch);
    for (uint32_t j = 0; j < P.n; ++j)
        std::memcpy(d + pos_off(p0) + static_cast<size_t>(j) * P.stride, from.pair(j), 16 * P.step);
}

template void pass1_forward<Prefetch::t1>(const char*, char*, uint32_t);
template void pass1_forward<Prefetch::none>(const char*, char*, uint32_t);
template void pass1_inverse<Prefetch::t1>(char*, uint32_t, char*);
template void pass1_inverse<Prefetch::none>(char*, uint32_t, char*);

}  // namespace x87tp
