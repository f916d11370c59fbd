// Long-double arithmetic shared by the x87 kernels, one-pass and two-pass:
// the precision the rounding relies on, the rounding bias and the biased
// split of a value into a balanced word and the next word's carry.
#pragma once

#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "the x87 kernels round with the 64-bit significand");

namespace x87 {

using LD = long double;

// The x87 rounding bias: in 64-bit precision (x + B) - B rounds x.
inline constexpr LD BIAS = 13835058055282163712.0L;  // 3*2^62

// 64-bit precision, round to nearest, all exceptions masked.
inline void fpu_extended() {
    const uint16_t cw = 0x037F;
    asm volatile("fldcw %0" : : "m"(cw));
}

// A long double kept exactly in two doubles: the nearest double and the
// rest, which has few enough bits to be a double itself. Storing one costs
// a subtract and loading one an add, far less on the x87 unit than an
// 80-bit store or load, and the value comes back bit for bit.
struct Ld2 {
    double hi, lo;
    Ld2() = default;
    constexpr Ld2(LD v) : hi(static_cast<double>(v)), lo(static_cast<double>(v - hi)) {}
    constexpr operator LD() const { return static_cast<LD>(hi) + lo; }
};

// p, unknown to the compiler: constant Ld2 values read through it stay two
// 64-bit loads (one folded into the add) instead of being folded back into
// one 80-bit constant. Uses close together may still share one load: the
// one-pass butterflies want that (with fresh instead their transform makes
// about twice as many 80-bit loads and stores and runs up to a tenth slower).
template <typename T>
inline const T* opaque(const T* p) {
    asm("" : "+r"(p));
    return p;
}
// As opaque, but each use loads its constants again: the two-pass odd-radix
// butterflies keep more values live, and a shared load would hold its
// constant on the x87 stack, crowding them out to 80-bit spills.
template <typename T>
inline const T* fresh(const T* p) {
    asm volatile("" : "+r"(p));
    return p;
}

inline LD rnd(LD x) { return (x + BIAS) - BIAS; }

// v holds a value plus a biased carry: returns the balanced word of a word
// size whose round_table entry is T and carry_recip_table entry R, and
// leaves the next biased carry in c.
inline LD split(LD v, LD& c, LD T, LD R) {
    const LD X = v + T;
    c = X * R;
    return v - (X - T);
}

}  // namespace x87
