// Building a two-pass plan's tables: aligned pieces of the table memory, and
// the roots of unity, computed in double-double so that every precision a
// kernel keeps its twiddles in gets them correctly rounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twopass {

// Hands out 64-byte aligned pieces of base; with base null it only counts.
struct Arena {
    char* base;
    size_t used = 0;
    template <typename T>
    T* take(size_t count) {
        used = (used + 63) & ~size_t{63};
        T* p = base ? reinterpret_cast<T*>(base + used) : nullptr;
        used += count * sizeof(T);
        return p;
    }
};

// cos and sin of 2 pi k / m, k taken mod m.
void cis(uint64_t k, uint64_t m, double* c, double* s);
void cis(uint64_t k, uint64_t m, long double* c, long double* s);

}  // namespace twopass
