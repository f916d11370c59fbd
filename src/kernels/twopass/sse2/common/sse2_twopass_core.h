// Building blocks shared by the SSE2 two-pass normalisation, the final carry
// pass and the family operations: the biased rounding split, the tables a
// word-flag byte indexes, the sections of the layout and the two prefetch
// policies. Plain adds and multiplies in the order written, so every
// rounding is what the code says.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fft/fft_setup.h"

namespace sse2tp {

constexpr double BIAS = 6755399441055744.0;  // 3*2^51, the bias of every carry
constexpr uint32_t LAST_ROW_GROUP = 0x10100;  // counter of an inverse pass's last call

inline __m128d bias() { return _mm_set1_pd(BIAS); }
inline __m128d ld(const double* p) { return _mm_load_pd(p); }
inline double lane0(__m128d v) { return _mm_cvtsd_f64(v); }
inline double lane1(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
inline __m128d absv(__m128d v) {
    return _mm_and_pd(v, _mm_load_pd(reinterpret_cast<const double*>(kernel_consts.abs_mask)));
}
// (x + B) - B: x rounded to an integer.
inline __m128d round_int(__m128d x) { return _mm_sub_pd(_mm_add_pd(x, bias()), bias()); }
inline double round_int(double x) { return (x + BIAS) - BIAS; }

// Pointer arithmetic in bytes, as the layout is given.
template <typename T>
inline T* at(T* base, ptrdiff_t bytes) {
    using C = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<C*>(base) + bytes);
}

// The pair of a 16-byte-entry table at a word-flag byte (the byte is the
// entry's offset).
inline __m128d by_flag(const double* table, uint32_t f) { return ld(at(table, f)); }
inline double lane0_by_flag(const double* table, uint32_t f) { return *at(table, f); }

// The rounding split of a biased value v = B + x with the constants of flag
// byte f: returns the balanced word, leaves t = v + round_table (the caller
// takes the carry t * carry_recip_table, with anything it adds first).
inline __m128d split_word(__m128d v, uint32_t f, __m128d& t) {
    t = _mm_add_pd(v, by_flag(kernel_consts.round_table, f));
    return _mm_sub_pd(v, _mm_add_pd(t, by_flag(kernel_consts.round_table2, f)));
}
inline __m128d recip(uint32_t f) { return by_flag(kernel_consts.carry_recip_table, f); }

// Sections: the 11-bit block counts of level_loop_count2, lowest first, up to
// the first zero field.
struct Sections {
    int count = 0;
    uint32_t first[3] = {};
    uint32_t size[3] = {};
};
inline Sections sections() {
    Sections s;
    uint32_t b = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t m = (kernel_state.level_loop_count2 >> (11 * i)) & 0x7FF;
        if (m == 0) break;
        s.first[i] = b;
        s.size[i] = m;
        b += m;
        s.count = i + 1;
    }
    return s;
}

// Prefetch policies of the normalisation variants. They never change a
// result; the twins of a slot differ only in which one they take.
struct PrefetchGeneric {
    // The next block's row weights, before a row.
    static void row(const double* row_weights) {
        _mm_prefetch(reinterpret_cast<const char*>(row_weights) + 128, _MM_HINT_T1);
    }
    static void group(const double*) {}
};
// Plain: the same lines with PREFETCHT0, where the processor has no PREFETCHW.
template <bool Plain>
struct PrefetchWriteAs {
    static void line(const void* p) {
        if constexpr (Plain) _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
        else asm("prefetchw %0" ::"m"(*static_cast<const char*>(p)));
    }
    static void row(const double* row_weights) {
        line(at(row_weights, 128));
        line(at(row_weights, 192));
    }
    // The next group, before a group is read.
    static void group(const double* g) { line(at(g, 64)); }
};
using PrefetchWrite = PrefetchWriteAs<false>;
using PrefetchWritePlain = PrefetchWriteAs<true>;

}  // namespace sse2tp
