// Table builders. Every entry comes from fft_ddmath, so each stored double
// is the correctly rounded value of its formula.
#include "fft/fft_tables.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fft/fft_ddmath.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"

// One-entry cache of fft_next_pow2: the last argument and its answer. A result of 0 marks the
// cache as empty, which is needed because an argument of 0 equals the initial nextpow2_arg.
int32_t nextpow2_arg = 0;
int32_t nextpow2_result = 0;

// The smallest power of two not below n, found by doubling from 1, so anything up to 1 gives 1 and
// 20 gives 32. The result fits for n up to 2^30. Each miss rewrites both cache globals.
int32_t fft_next_pow2(int32_t n) {
    if (n == nextpow2_arg && nextpow2_result != 0) return nextpow2_result;
    int32_t p = 1;
    while (p < n) p *= 2;
    nextpow2_arg = n;
    nextpow2_result = p;
    return p;
}

namespace {

using u64 = uint64_t;

// Tables are addressed in bytes through char pointers, and memcpy stores the double without asking
// anything of the pointer's type or alignment.
void put(char* p, double v) { std::memcpy(p, &v, sizeof v); }
void put_pair(char* p, const double v[2]) { std::memcpy(p, v, 16); }

// n = m * 2^t with m odd.
void split_odd(uint32_t n, uint32_t* m, uint32_t* t) {
    *t = 0;
    // The test for 0 ends the loop for n = 0, which would otherwise shift forever; the answer is
    // then m = 0, t = 0.
    while (n != 0 && (n & 1) == 0) {
        n >>= 1;
        ++*t;
    }
    *m = n;
}

// Chooses between the two angle schemes of the pass-2 builders: real layouts use whole multiples
// of x over o, the all-complex layout shifts x by a quarter and so counts its angles over 4 * o.
bool is_real_layout() { return fft_c < 0 || zero_padded; }
bool is_pow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

// Maps position i to its angle index over n = m * 2^t: the low t bits of i are reversed and
// multiplied by m, and the rest of i is added. For n = 12 (m = 3, t = 2), i = 5 has low bits 01,
// reversed 10 = 2, and quotient 1, so the index is 1 + 2 * 3 = 7. Over i < n this is a permutation
// of 0..n-1.
uint32_t fft_table_index(uint32_t i, uint32_t n) {
    uint32_t m, t;
    split_odd(n, &m, &t);
    uint32_t r = 0;
    for (uint32_t b = 0; b < t; ++b)
        if (i & (1u << b)) r |= 1u << (t - 1 - b);
    return (i >> t) + r * m;
}

// Returns 1 for positions whose angle is the mirror image (n minus the index) of one that is kept,
// so a real layout stores one of the two. For n = 16, position 12 has index 3 and is skipped,
// while position 11 has index 13 = 16 - 3 and stays.
int fft_table_skip_real(uint32_t i, uint32_t n) {
    uint32_t m, t;
    split_odd(n, &m, &t);
    const uint32_t ip = i >> t;
    // Mirroring turns quotient ip into m - ip, so the upper half of the quotients repeats the
    // lower half. With m = 3, quotient 2 is dropped and 1 is kept.
    if (ip > m / 2) return 1;
    // Quotient 0 mirrors into itself, so here the two leading bits of i decide: numbers starting
    // 11 mirror numbers starting 10. Values of i below 3 pass through unshifted and are kept.
    if (ip == 0) {
        uint32_t v = i;
        while (v > 3) v >>= 1;
        if (v == 3) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sine/cosine groups.

namespace {

// The angle indexes (over nn) of the groups of one table.
std::vector<uint32_t> sincos_indexes(uint32_t nn, int real) {
    std::vector<uint32_t> out;
    // Groups advance by four positions. A real table leaves out the group at 0, and when nn is a
    // multiple of 8 also the one at 4, which fft_table_skip_real alone would let through. For nn =
    // 32 the positions left are 8, 16 and 20, with indexes 2, 1 and 5.
    const uint32_t i0 = !real ? 0 : (nn & 4) ? 4 : 8;
    for (uint32_t i = i0; i < nn; i += 4) {
        if (real && fft_table_skip_real(i, nn)) continue;
        out.push_back(fft_table_index(i, nn));
    }
    return out;
}

}  // namespace

// Writes 48 bytes, six doubles, per group and returns the end of the table. For n up to 8 nothing
// is written. The changes to n here must stay the same as those in sincos_base, or
// fft_x87_sincos_bytes would reserve a different size from what is written.
char* fft_x87_sincos_table(char* ptr, uint32_t n, int real) {
    if (n <= 8) return ptr;
    if (n <= 16) n *= 2;
    if (!real) n /= 2;
    double g[6];
    for (uint32_t idx : sincos_indexes(n, real)) {
        fft_dd_sincos_group(idx, n, g);
        std::memcpy(ptr, g, sizeof g);
        ptr += sizeof g;
    }
    return ptr;
}

// Kind 0 packs the six doubles of a group, kind 1 repeats each in both SSE2 lanes, and kind 2 puts
// successive groups into alternate lanes of shared 96-byte entries. Kind 3 is the same alternation
// starting in lane 1.
char* fft_sse2_sincos_table(char* ptr, uint32_t n, int real, int kind) {
    // A real table starts its alternation in lane 1, so lane 0 of its first entry is not written
    // here. fft_sse2_sincos_bytes makes the same switch before it counts.
    if (kind == 2 && real) kind = 3;
    if (n <= 8) return ptr;
    // These doublings of n are repeated in sincos_base, which works out the size; change both
    // together. A real kind 1 table for n = 48, for example, is built with angles over 96.
    if (n <= 16) n *= 2;
    else if (n >= 33 && n <= 64 && kind == 1 && real) n *= 2;
    if (!real) n /= 2;
    double g[6];
    for (uint32_t idx : sincos_indexes(n, real)) {
        fft_dd_sincos_group(idx, n, g);
        switch (kind) {
        case 0:
            std::memcpy(ptr, g, sizeof g);
            ptr += 48;
            break;
        case 1:
            for (int k = 0; k < 6; ++k) {
                put(ptr + 16 * k, g[k]);
                put(ptr + 16 * k + 8, g[k]);
            }
            ptr += 96;
            break;
        case 2:
            for (int k = 0; k < 6; ++k) put(ptr + 16 * k, g[k]);
            // The kind doubles as the lane state: after lane 0 the pointer stays put, so that the
            // next group fills lane 1 of the same entry, and only then does the pointer move on.
            kind = 3;
            break;
        default:
            for (int k = 0; k < 6; ++k) put(ptr + 16 * k + 8, g[k]);
            ptr += 96;
            kind = 2;
            break;
        }
    }
    return ptr;
}

// ---------------------------------------------------------------------------
// Pass-2 block tables.

namespace {

// Blocks of a pass-2 table: start s, step p, below o, real-layout skips.
std::vector<uint32_t> pass2_blocks(uint32_t start, uint32_t p, uint32_t o, bool real) {
    // Holds one angle index per pass-2 block, in table order. The size functions call this with
    // the same arguments and use only the count, so builder and size cannot disagree on the number
    // of blocks.
    std::vector<uint32_t> xs;
    for (uint32_t s = start; s < o; s += p) {
        if (real && fft_table_skip_real(s, o)) continue;
        xs.push_back(fft_table_index(s, o));
    }
    return xs;
}

}  // namespace

// For each block x, first come p/16 rows of four entries with angles u * x over o, then sixteen
// entries combining i * x with sixteenths of o. The all-complex form uses x + 1/4 in place of x,
// scaled by 4 to stay in integers. fft_length and the layout are read from the globals, which must
// be set before the call.
char* fft_x87_pass2_table(char* ptr, uint32_t p) {
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    const bool real = is_real_layout();
    // The products below are formed in 64 bits, because u * x can pass 2^32 before it is reduced
    // modulo o.
    const u64 o = real ? n_len : n_len / 2;
    double e[2];
    for (uint32_t x : pass2_blocks(real ? 2 * p : 0, p, static_cast<uint32_t>(o), real)) {
        for (u64 off = 0; off < p / 4; off += 4) {
            for (u64 k = 0; k < 4; ++k) {
                const u64 u = off + k * p / 4;
                if (real) fft_dd_sincos(static_cast<uint32_t>(u * x % o), static_cast<uint32_t>(o), e);
                else fft_dd_sincos(static_cast<uint32_t>((u + 4 * u * x) % (4 * o)),
                                   static_cast<uint32_t>(4 * o), e);
                put_pair(ptr, e);
                ptr += 16;
            }
        }
        for (u64 i = 0; i < 4; ++i) {
            for (u64 k = 0; k < 4; ++k) {
                if (real) fft_dd_sincos(static_cast<uint32_t>((i * x + k * o / 16) % o),
                                        static_cast<uint32_t>(o), e);
                else fft_dd_sincos(static_cast<uint32_t>((4 * x * i + k * o / 4 + i) % (4 * o)),
                                   static_cast<uint32_t>(4 * o), e);
                put_pair(ptr, e);
                ptr += 16;
            }
        }
    }
    return ptr;
}

// Splits each block's angles into a coarse part, stepping by G, and a fine part of 4 * G rows,
// instead of storing each step. Two successive blocks share one set of rows, the first in lane 0
// and the second in lane 1. An odd last block still takes a full set, with lane 1 unwritten.
char* fft_sse2_pass2_table(char* ptr, uint32_t p) {
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    const bool real = is_real_layout();
    const u64 o = real ? n_len : n_len / 2;
    // G keeps the coarse and fine parts near each other in size. For p = 1024 the coarse part has
    // 256 / 8 = 32 rows and the fine part 4 * 8 = 32. fft_sse2_pass2_bytes repeats this choice and
    // must follow any change.
    const u64 G = (p == 1024 || p == 2048) ? 8 : (p == 4096 || p == 8192) ? 16 : 4;
    // The bit-reversed order of 0..3, in which the four groups of fine rows are stored.
    static constexpr u64 swap2[4] = {0, 2, 1, 3};
    const std::vector<uint32_t> xs = pass2_blocks(real ? 4 * p : 0, p, static_cast<uint32_t>(o), real);
    double e[2];
    // Writes the entry of angle a into lane `lane` of the entry at q.
    auto entry = [&](char* q, u64 a, int lane) {
        if (real) fft_dd_sincos(static_cast<uint32_t>(a % o), static_cast<uint32_t>(o), e);
        else fft_dd_sincos(static_cast<uint32_t>(a % (4 * o)), static_cast<uint32_t>(4 * o), e);
        // An entry is 32 bytes: the first value of the pair in both lanes, then the second value
        // in both lanes. Each call fills just one lane.
        put(q + 8 * lane, e[0]);
        put(q + 16 + 8 * lane, e[1]);
    };
    for (size_t b = 0; b < xs.size(); ++b) {
        const u64 x = xs[b];
        const int lane = static_cast<int>(b % 2);
        char* q = ptr;
        for (u64 qq = 0; qq < p / 4; qq += G) {
            for (u64 k = 0; k < 4; ++k) {
                const u64 u = k * p / 4 + qq;
                entry(q + 32 * k, real ? x * u : 4 * x * u + u, lane);
            }
            q += 128;
        }
        for (u64 i = 0; i < 4; ++i) {
            const u64 w = swap2[i];
            for (u64 j = 0; j < G; ++j) {
                for (u64 k = 0; k < 4; ++k) {
                    // The fine angle adds three parts: sixteenths of o chosen by k and w, the
                    // block's own j * x, and a step of o / p taken w * (j % 4) times. The
                    // all-complex form adds j to 4 * E, which is the quarter shift of x.
                    const u64 E = k * w * o / 16 + j * x + w * (j % 4) * (o / p);
                    entry(q + 32 * k, real ? E : 4 * E + j, lane);
                }
                q += 128;
            }
        }
        // Block B shares block A's rows.
        if (lane == 1 || b + 1 == xs.size()) ptr = q;
    }
    return ptr;
}

// ---------------------------------------------------------------------------
// All-complex premultipliers.

char* fft_x87_premult_table(char* ptr, uint32_t p) {
    const u64 n_len = static_cast<uint32_t>(fft_length);
    // Lengths with an odd factor take rows of three entries, powers of two rows of four. Either
    // way the table covers d / 2 angles, so it takes 8 * d bytes when d divides evenly.
    const bool f3 = !is_pow2(static_cast<uint32_t>(n_len));
    const u64 d = p == 1 ? n_len : n_len / p;
    const u64 rows = f3 ? d / 6 : d / 8;
    const u64 ks = f3 ? 3 : 4;
    double e[2];
    for (u64 i = 0; i < rows; ++i) {
        for (u64 k = 0; k < ks; ++k) {
            // The angle is g over 2 * d. As g stays below d / 2, each angle is under a quarter of
            // the whole circle. With d = 48 and three entries a row, row i holds i, i + 8 and i +
            // 16 over 96.
            const u64 g = (i + k * (f3 ? d / 6 : d / 8)) % d;
            fft_dd_sincos(static_cast<uint32_t>(g), static_cast<uint32_t>(2 * d), e);
            put_pair(ptr, e);
            ptr += 16;
        }
    }
    return ptr;
}

char* fft_sse2_premult_table(char* ptr, uint32_t p) {
    const u64 n_len = static_cast<uint32_t>(fft_length);
    const bool f3 = !is_pow2(static_cast<uint32_t>(n_len));
    // For p above 1 this d is twice the number of rows n_len / p. Just the even values of g then
    // occur, and they give the same angles as the x87 table's steps over half this d.
    const u64 d = p == 1 ? n_len : n_len / (p / 2);
    const u64 rows = f3 ? d / 24 : d / 32;
    const u64 ks = f3 ? 3 : 4;
    double e[2];
    for (u64 i = 0; i < rows; ++i) {
        for (u64 j = 0; j < 2; ++j) {
            for (u64 k = 0; k < ks; ++k) {
                for (u64 lane = 0; lane < 2; ++lane) {
                    // In one pass the two lanes hold neighbouring angles; in two passes both lanes
                    // repeat the same one.
                    const u64 l = p > 1 ? 0 : lane;
                    const u64 g = f3 ? (k * d / 6 + 2 * i + j * d / 12 + l) % d
                                     : (k * d / 8 + 4 * i + 2 * j + l) % d;
                    fft_dd_sincos(static_cast<uint32_t>(g), static_cast<uint32_t>(2 * d), e);
                    put(ptr + 8 * lane, e[0]);
                    put(ptr + 16 + 8 * lane, e[1]);
                }
                ptr += 32;
            }
        }
    }
    return ptr;
}

// ---------------------------------------------------------------------------
// Weights.

namespace {

// The three weight values of one word as fft_weight_pair delivers them. Column and one-pass tables
// store sv and row tables store v, so a product of row and column contains exactly one sv.
struct Weights {
    double w, v, sv;
};
Weights weights_of(uint32_t j) {
    Weights r;
    fft_weight_pair(j, &r.w, &r.v, &r.sv);
    return r;
}

// Base word b and step l of row group g of the SSE2 two-pass layouts.
void sse2_row_group(uint32_t n_len, uint32_t p, uint32_t g, uint32_t* b, uint32_t* l) {
    // A group is four rows: b, b + l and the same two moved up by n_len / 2. The R groups together
    // cover the row bases below n_len / 2 once each.
    const uint32_t R = n_len / (4 * p);
    // Halving down to 8 or less exposes the leading factor: 5 or 7 for lengths with that factor
    // times a power of two, 6 for a factor 3 and 8 for a pure power of two.
    uint32_t rho = n_len;
    while (rho > 8) rho /= 2;
    // Factor 5 splits the lower half at n_len / 10. For n_len = 20480 and p = 256 there are 20
    // groups: groups 0 to 3 start at 0, 256, 512 and 768 with l = 1024, and group 4 starts at 2048
    // with l = 4096.
    if (rho == 5) {
        if (g < R / 5) *b = g * p, *l = n_len / 20;
        else *b = n_len / 10 + (g - R / 5) * p, *l = n_len / 5;
    } else if (rho == 7) {
        if (g < R / 7) *b = g * p, *l = n_len / 28;
        else if (g < 3 * R / 7) *b = n_len / 14 + (g - R / 7) * p, *l = n_len / 14;
        else *b = 3 * n_len / 14 + (g - 3 * R / 7) * p, *l = n_len / 7;
    } else {
        *b = g * p;
        *l = n_len / 4;
    }
}

}  // namespace

// With p = 1 the whole weight of each word is one entry of table 1, and table 0 is empty.
// Otherwise a word's weight is the product of a row entry (table 0) and a column entry (table 1),
// possibly off by the factor 2 that the word flags record.
char* fft_x87_weight_table(char* ptr, uint32_t p, int which) {
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    if (p == 1) {
        if (which == 0) return ptr;
        for (uint32_t j = 0; j < n_len; ++j) {
            const Weights w = weights_of(j);
            // Entries follow the words' places in memory, not their numbers: a word at byte offset
            // o has its 16-byte entry at 2 * o.
            char* q = ptr + 2 * static_cast<size_t>(fft_word_offset(n_len, j));
            put(q, w.sv);
            put(q + 8, w.w);
        }
        return ptr + 16 * static_cast<size_t>(n_len);
    }
    if (which == 1) {
        for (uint32_t j = 0; j < p; ++j) {
            const Weights w = weights_of(j);
            put(ptr, w.sv);
            put(ptr + 8, w.w);
            ptr += 16;
        }
        return ptr;
    }
    const uint32_t rows = n_len / p;
    for (uint32_t i = 0; i < rows; ++i) {
        const Weights w = weights_of(i * p);
        // Interleaves the two halves, so that row i and the row n_len / 2 words above it are
        // neighbours. With 8 rows, row 0 goes to entry 0, row 4 to entry 1, row 1 to entry 2 and
        // row 5 to entry 3.
        const uint32_t entry = i < rows / 2 ? 2 * i : 2 * (i - rows / 2) + 1;
        put(ptr + 16 * static_cast<size_t>(entry), w.v);
        put(ptr + 16 * static_cast<size_t>(entry) + 8, w.w);
    }
    return ptr + 16 * static_cast<size_t>(rows);
}

namespace {

// The words behind the two-pass weight tables (p > 1), in table order: the
// columns j < p/2 (which 1), or the four row bases of each row group and
// their partners p/2 on (which 0).
template <typename Put>
void sse2_weight_words(uint32_t p, int which, Put&& put_pair) {
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    const uint32_t half = p / 2;
    if (which == 1) {
        // Both lanes get the same column, as the partner word p / 2 further on has the same
        // position modulo p / 2. Its different weight comes from the row table's second lane.
        for (uint32_t j = 0; j < half; ++j) put_pair(j, j);
        return;
    }
    const uint32_t R = n_len / (4 * p);
    for (uint32_t g = 0; g < R; ++g) {
        uint32_t b, l;
        sse2_row_group(n_len, p, g, &b, &l);
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t r = b + j * n_len / 2 + k * l;
                put_pair(r, r + half);
            }
    }
}

// x as hi * (1 + rel), hi of 26 significant bits.
void split26(const dd_real& x, double* hi, double* rel) {
    // Splits with the factor 2^27 + 1, keeping the upper bits of h in hi. This depends on the
    // subtractions being carried out as written in double precision; algebraic simplification
    // would make hi equal to h. x must not be 0, as hi is the divisor.
    const double h = x.x[0];
    const double t = h * 134217729.0;
    *hi = t - (t - h);
    *rel = to_double((x - *hi) / *hi);
}

}  // namespace

char* fft_sse2_weight_table(char* ptr, uint32_t p, int which) {
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    if (p == 1) {
        if (which == 0) return ptr;
        for (uint32_t j = 0; j < n_len; ++j) {
            const Weights w = weights_of(j);
            const size_t o = fft_word_offset(n_len, j);
            // Each 16-byte pair of words takes 32 bytes here: sv for both lanes, then w for both
            // lanes. A word at offset 24 is lane 1 of pair 1, so its sv goes to byte 40 and its w
            // to byte 56.
            char* q = ptr + 8 * (4 * (o / 16) + (o / 8) % 2);
            put(q, w.sv);
            put(q + 16, w.w);
        }
        return ptr + 16 * static_cast<size_t>(n_len);
    }
    sse2_weight_words(p, which, [&](uint32_t a, uint32_t c) {
        const Weights x = weights_of(a), y = c == a ? x : weights_of(c);
        put(ptr, which == 1 ? x.sv : x.v);
        put(ptr + 8, which == 1 ? x.sv : y.v);
        put(ptr + 16, x.w);
        put(ptr + 24, which == 1 ? x.w : y.w);
        ptr += 32;
    });
    return ptr;
}

// Uses the word order and 32-byte entries of the two-pass fft_sse2_weight_table, so the same index
// serves both. It holds only inverse weights: the two 26-bit heads, then the two relative
// remainders. p must be above 1.
char* fft_sse2_weight_split_table(char* ptr, uint32_t p, int which) {
    sse2_weight_words(p, which, [&](uint32_t a, uint32_t c) {
        dd_real va, sa, vc, sc;
        fft_weight_inverse_dd(a, &va, &sa);
        // Column entries name the same word twice, so the second computation is saved.
        if (c == a) vc = va, sc = sa;
        else fft_weight_inverse_dd(c, &vc, &sc);
        double h[2], l[2];
        split26(which == 1 ? sa : va, &h[0], &l[0]);
        split26(which == 1 ? sa : vc, &h[1], &l[1]);
        put(ptr, h[0]);
        put(ptr + 8, h[1]);
        put(ptr + 16, l[0]);
        put(ptr + 24, l[1]);
        ptr += 32;
    });
    return ptr;
}

// ---------------------------------------------------------------------------
// Word-flag bytes.

namespace {

// Row weight times column weight is twice the true weight of word j.
bool doubled_weight(uint32_t j, uint32_t cols) {
    const uint32_t col = j % cols;
    // The two fractions sum either to the word's own fraction or to 1 more, the latter meaning a
    // factor of 2. With 0.7 + 0.6 = 1.3 the word's fraction is 0.3, and 0.8 < 1.3 reports
    // doubling. Testing at the midpoint 0.5 keeps small rounding errors from changing the answer.
    return fft_weight_frac(j) + 0.5 < fft_weight_frac(col) + fft_weight_frac(j - col);
}

// Bits 4 and 5 mark a big word in lanes 0 and 1; bits 6 and 7 mark a doubled weight in the same
// lanes. cols must be the number of columns of the weight table in use: p for x87 and p / 2 for
// SSE2.
uint8_t pair_flags(uint32_t a, uint32_t b, uint32_t cols) {
    uint8_t f = 0;
    if (fft_is_big_word(a)) f |= 0x10;
    if (fft_is_big_word(b)) f |= 0x20;
    if (doubled_weight(a, cols)) f |= 0x40;
    if (doubled_weight(b, cols)) f |= 0x80;
    return f;
}

// Remembers which flag byte, counted from the start of the table, covers word 2 and which covers
// word 4. Building the flags is thus also what sets these two globals.
void note_index(uint32_t a, uint32_t b, int32_t index) {
    if (a == 2 || b == 2) flags_index_word2 = index;
    if (a == 4 || b == 4) flags_index_word4 = index;
}

// One byte per 16-byte pair of words. Bits 6 and 7 stay clear, as each word has its own full
// weight in one pass and no row and column product can double it.
char* onepass_flags(char* ptr) {
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    auto* bytes = reinterpret_cast<uint8_t*>(ptr);
    for (uint32_t j = 0; j < n_len; ++j) {
        const uint32_t o = fft_word_offset(n_len, j);
        const uint32_t at = o / 16;
        const bool big = fft_is_big_word(j) != 0;
        // The word in the lower half assigns the byte and the upper one adds to it, so the lower
        // word of a pair has to come first in j order; the reverse would wipe out the 0x20.
        if (o % 16 < 8) bytes[at] = big ? 0x10 : 0;
        else if (big) bytes[at] += 0x20;
        if (j == 2) flags_index_word2 = static_cast<int32_t>(at);
        if (j == 4) flags_index_word4 = static_cast<int32_t>(at);
    }
    return ptr + n_len / 2;
}

}  // namespace

char* fft_x87_word_flags(char* ptr, uint32_t p) {
    if (p == 1) return onepass_flags(ptr);
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    // Flags run through a strip of 2 * record_clm columns over all rows below n_len / 2 before the
    // next strip. p must be a multiple of the strip width for the table to come to n_len / 2
    // bytes.
    const uint32_t step = 2 * static_cast<uint32_t>(record_clm);
    char* start = ptr;
    for (uint32_t s = 0; s < p; s += step)
        for (uint32_t t = 0; t < n_len / 2; t += p)
            for (uint32_t q = 0; q < step; ++q) {
                const uint32_t c = s + t + q;
                note_index(c, c + n_len / 2, static_cast<int32_t>(ptr - start));
                *ptr++ = static_cast<char>(pair_flags(c, c + n_len / 2, p));
            }
    return ptr;
}

char* fft_sse2_word_flags(char* ptr, uint32_t p) {
    if (p == 1) return onepass_flags(ptr);
    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    const uint32_t half = p / 2;
    const uint32_t clm = static_cast<uint32_t>(record_clm);
    const uint32_t R = n_len / (4 * p);
    char* start = ptr;
    for (uint32_t s = 0; s < half; s += clm)
        for (uint32_t g = 0; g < R; ++g) {
            uint32_t b, l;
            sse2_row_group(n_len, p, g, &b, &l);
            for (uint32_t j = 0; j < clm; ++j)
                for (uint32_t k = 0; k < 2; ++k)
                    for (uint32_t lp = 0; lp < 2; ++lp) {
                        // The four rows come in the order of sse2_weight_words, so flags and row
                        // weights can be walked together. The partner u + half matches the second
                        // lane there, and the modulus is p / 2 because the column table has that
                        // many columns.
                        const uint32_t u = b + s + j + k * n_len / 2 + lp * l;
                        note_index(u, u + half, static_cast<int32_t>(ptr - start));
                        *ptr++ = static_cast<char>(pair_flags(u, u + half, half));
                    }
        }
    return ptr;
}

// ---------------------------------------------------------------------------
// Sizes: what each builder writes, from its arguments alone.

namespace {

// The count and angle base of a sine/cosine table after the builders'
// adjustments of n; kind as the SSE2 builder ends up using it.
uint32_t sincos_base(uint32_t n, int real, int kind) {
    if (n <= 16) n *= 2;
    else if (n >= 33 && n <= 64 && kind == 1 && real) n *= 2;
    return real ? n : n / 2;
}

// Runs the builders' own index selection and counts the result, so the skipping rules are written
// down once.
size_t group_count(uint32_t nn, int real) { return sincos_indexes(nn, real).size(); }

}  // namespace

size_t fft_x87_sincos_bytes(uint32_t n, int real) {
    if (n <= 8) return 0;
    return 48 * group_count(sincos_base(n, real, 0), real);
}

size_t fft_sse2_sincos_bytes(uint32_t n, int real, int kind) {
    if (kind == 2 && real) kind = 3;
    if (n <= 8) return 0;
    const size_t groups = group_count(sincos_base(n, real, kind), real);
    // Kinds 2 and 3 count the steps of the write pointer, which moves after lane 1 only. With 5
    // groups, kind 2 moves twice (192 bytes) and kind 3 three times (288 bytes).
    switch (kind) {
    case 0: return 48 * groups;
    case 1: return 96 * groups;
    case 2: return 96 * (groups / 2);  // a last group alone shares its pair with the next table
    default: return 96 * ((groups + 1) / 2);
    }
}

size_t fft_x87_pass2_bytes(uint32_t n_len, uint32_t p, int real) {
    const uint32_t o = real ? n_len : n_len / 2;
    const size_t blocks = pass2_blocks(real ? 2 * p : 0, p, o, real).size();
    // A block has p / 16 rows of 64 bytes, rounded up as the builder's loop does, and 256 bytes of
    // fixed entries. For p = 256 that is 1024 + 256 = 1280 bytes.
    return blocks * (64 * ((p / 4 + 3) / 4) + 256);
}

size_t fft_sse2_pass2_bytes(uint32_t n_len, uint32_t p, int real) {
    const uint32_t o = real ? n_len : n_len / 2;
    const size_t G = (p == 1024 || p == 2048) ? 8 : (p == 4096 || p == 8192) ? 16 : 4;
    const size_t blocks = pass2_blocks(real ? 4 * p : 0, p, o, real).size();
    // Blocks pair up in the two lanes of one set of rows.
    return (blocks + 1) / 2 * (128 * ((p / 4 + G - 1) / G) + 4 * G * 128);
}

size_t fft_x87_premult_bytes(uint32_t n_len, uint32_t p) {
    const bool f3 = !is_pow2(n_len);
    const size_t d = p == 1 ? n_len : n_len / p;
    return (f3 ? d / 6 : d / 8) * (f3 ? 3 : 4) * 16;
}

size_t fft_sse2_premult_bytes(uint32_t n_len, uint32_t p) {
    const bool f3 = !is_pow2(n_len);
    const size_t d = p == 1 ? n_len : n_len / (p / 2);
    return (f3 ? d / 24 : d / 32) * 2 * (f3 ? 3 : 4) * 32;
}

size_t fft_x87_weight_bytes(uint32_t n_len, uint32_t p, int which) {
    if (p == 1) return which == 0 ? 0 : 16 * size_t{n_len};
    return which == 1 ? 16 * size_t{p} : 16 * size_t{n_len / p};
}

size_t fft_sse2_weight_bytes(uint32_t n_len, uint32_t p, int which) {
    if (p == 1) return which == 0 ? 0 : 16 * size_t{n_len};
    // An SSE2 row group has four entries of 32 bytes. With n_len = 4096 and p = 256 there are 4
    // groups, so the row table takes 512 bytes and the column table 4096.
    return which == 1 ? 16 * size_t{p} : 128 * size_t{n_len / (4 * p)};
}

size_t fft_word_flags_bytes(uint32_t n_len) { return n_len / 2; }

// ---------------------------------------------------------------------------
// The set-up's table order.

namespace {

// Where the next table goes. Without a block it only counts.
struct Layout {
    // Null for a dry run: offsets advance as in a real build, but the slots get null and no
    // builder is called.
    char* block;
    size_t at;
    void** slots;
    uint32_t wanted;  // slots laid out; the others stay null and take no room

    // Rounds up the offset, not the address, so the tables land on 128-byte boundaries only if the
    // block itself starts on one.
    void align128() { at = (at + 127) & ~size_t{127}; }
    char* here() const { return block ? block + at : nullptr; }
    // A table of bytes bytes, built by make when there is a block.
    template <typename Make>
    void put(int slot, size_t bytes, Make make) {
        if (!(wanted >> slot & 1)) {
            slots[slot] = nullptr;
            return;
        }
        slots[slot] = here();
        // The end pointer a builder returns is ignored and the offset moves by the computed size.
        // Each size function must therefore agree with its builder, or the next table would start
        // inside this one.
        if (block) make(block + at);
        at += bytes;
    }
    // Shares a table already laid out, taking no room. The source has to be placed first, and if
    // it was not wanted, this slot becomes null too.
    void same(int slot, int as) { slots[slot] = wanted >> slot & 1 ? slots[as] : nullptr; }
};

}  // namespace

// Returns a slot mask in the form of fft_lay_out_tables' wanted argument. Two-pass records get the
// same mask for x87 and SSE2; in one pass, SSE2 needs just weights and flags, while x87 adds the
// five sine/cosine slots and the all-complex table.
uint32_t fft_tables_read(int sse2, uint32_t l2) {
    auto bit = [](int slot) { return uint32_t{1} << slot; };
    const uint32_t words = bit(SLOT_WEIGHTS) | bit(SLOT_WORD_FLAGS);
    if (l2 != 0) return words | bit(SLOT_ROW_WEIGHTS) | bit(SLOT_CARRIES) | bit(SLOT_SCRATCH);
    if (sse2) return words;
    uint32_t sincos = 0;
    for (int i = SLOT_SINCOS1; i <= SLOT_SINCOS5; ++i) sincos |= bit(i);
    return words | sincos | bit(SLOT_ALLCOMPLEX);
}

// Lays out the tables in one fixed order and returns the bytes used; the same walk serves for
// measuring and for building. When block is given, fft_length, fft_c, zero_padded and record_clm
// must already match n_len, real and the record, since sizes come from the arguments but builders
// read the globals. Slots that a layout does not have are left untouched in the caller's array.
size_t fft_lay_out_tables(char* block, uint32_t n_len, uint32_t l2, uint32_t scratch_bytes, int sse2,
                          int real, void** slots, uint32_t wanted) {
    void* unused[20];
    Layout t{block, 0, slots ? slots : unused, wanted};
    const uint32_t p = l2 ? 1u << l2 : 1u;
    const uint32_t rows = n_len / p;
    const bool two_pass = l2 != 0;
    const double round_bias = 6755399441055744.0;  // 3*2^51, a carry of zero
    if (sse2) {
        if (two_pass) {
            t.put(SLOT_PASS2_BLOCK, fft_sse2_pass2_bytes(n_len, p, real),
                  [&](char* q) { fft_sse2_pass2_table(q, p); });
            t.put(SLOT_PASS2_SINCOS, fft_sse2_sincos_bytes(p / 2, 0, 1),
                  [&](char* q) { fft_sse2_sincos_table(q, p / 2, 0, 1); });
            if (real) {
                t.put(SLOT_PASS2_BLOCK0_1, fft_sse2_sincos_bytes(4 * p, 1, 2),
                      [&](char* q) { fft_sse2_sincos_table(q, 4 * p, 1, 2); });
                t.put(SLOT_PASS2_BLOCK0_1 + 1, fft_sse2_sincos_bytes(p, 1, 1),
                      [&](char* q) { fft_sse2_sincos_table(q, p, 1, 1); });
                t.align128();
                for (int i = SLOT_PASS2_BLOCK0_1 + 2; i <= SLOT_PASS2_BLOCK0_1 + 6; ++i)
                    t.same(i, SLOT_PASS2_BLOCK0_1 + 1);
            }
            // The SSE2 carries are held with the rounding bias added, so they cannot be cleared to
            // 0.0 as the x87 carries are. There are two per row.
            t.put(SLOT_CARRIES, 2 * sizeof(double) * rows, [&](char* q) {
                for (uint32_t i = 0; i < 2 * rows; ++i) put(q + 8 * i, round_bias);
            });
            t.align128();
        }
        // In one pass this table has size 0: a wanted slot still gets the current address, but no
        // room is used.
        t.put(SLOT_ROW_WEIGHTS, fft_sse2_weight_bytes(n_len, p, 0),
              [&](char* q) { fft_sse2_weight_table(q, p, 0); });
        if (!real)
            t.put(SLOT_ALLCOMPLEX, fft_sse2_premult_bytes(n_len, p),
                  [&](char* q) { fft_sse2_premult_table(q, p); });
        // Only reserves the room; its contents are not initialised.
        if (scratch_bytes) t.put(SLOT_SCRATCH, scratch_bytes, [](char*) {});
        t.put(SLOT_SINCOS1, fft_sse2_sincos_bytes(rows, real, two_pass ? 1 : 2),
              [&](char* q) { fft_sse2_sincos_table(q, rows, real, two_pass ? 1 : 2); });
        // Sharing needs the same lane format. In two passes the first table is kind 1 like the
        // others, but in one pass it is the alternating kind 2, so a separate kind 1 table is
        // built even for a power of two.
        if (two_pass && is_pow2(rows))
            t.same(SLOT_SINCOS2, SLOT_SINCOS1);
        else
            t.put(SLOT_SINCOS2, fft_sse2_sincos_bytes(rows / 4, real, 1),
                  [&](char* q) { fft_sse2_sincos_table(q, rows / 4, real, 1); });
        // For powers of two the angle at a given position is the same fraction whatever the
        // length: position 4 gives 4/32 and 8/64. A shorter table is therefore the beginning of a
        // longer one and can share it. With an odd factor this fails, and each level gets its own
        // table.
        if (is_pow2(rows)) {
            for (int i = SLOT_SINCOS3; i <= SLOT_SINCOS5; ++i) t.same(i, SLOT_SINCOS2);
        } else {
            // Starts at 16 because the second table already covers rows / 4; the next levels use
            // rows / 16, rows / 64 and rows / 256.
            uint32_t d = 16;
            for (int i = SLOT_SINCOS3; i <= SLOT_SINCOS5; ++i, d *= 4)
                t.put(i, fft_sse2_sincos_bytes(rows / d, real, 1),
                      [&](char* q) { fft_sse2_sincos_table(q, rows / d, real, 1); });
        }
        t.align128();
        t.put(SLOT_WORD_FLAGS, fft_word_flags_bytes(n_len), [&](char* q) { fft_sse2_word_flags(q, p); });
        t.align128();
        t.put(SLOT_WEIGHTS, fft_sse2_weight_bytes(n_len, p, 1),
              [&](char* q) { fft_sse2_weight_table(q, p, 1); });
        return t.at;
    }
    // The x87 carries hold no bias, so zero bytes are the right start, one double per row.
    if (two_pass)
        t.put(SLOT_CARRIES, sizeof(double) * rows, [&](char* q) { std::memset(q, 0, sizeof(double) * rows); });
    t.put(SLOT_SCRATCH, scratch_bytes, [](char*) {});
    t.put(SLOT_ROW_WEIGHTS, fft_x87_weight_bytes(n_len, p, 0), [&](char* q) { fft_x87_weight_table(q, p, 0); });
    t.put(SLOT_SINCOS1, fft_x87_sincos_bytes(rows, real), [&](char* q) { fft_x87_sincos_table(q, rows, real); });
    if (is_pow2(rows)) {
        for (int i = SLOT_SINCOS2; i <= SLOT_SINCOS5; ++i) t.same(i, SLOT_SINCOS1);
    } else {
        // Each level divides the row count by four again, from rows / 4 to rows / 256.
        uint32_t d = 4;
        for (int i = SLOT_SINCOS2; i <= SLOT_SINCOS5; ++i, d *= 4)
            t.put(i, fft_x87_sincos_bytes(rows / d, real), [&](char* q) { fft_x87_sincos_table(q, rows / d, real); });
    }
    if (two_pass) {
        t.put(SLOT_PASS2_BLOCK, fft_x87_pass2_bytes(n_len, p, real), [&](char* q) { fft_x87_pass2_table(q, p); });
        t.put(SLOT_PASS2_SINCOS, fft_x87_sincos_bytes(2 * p, 0), [&](char* q) { fft_x87_sincos_table(q, 2 * p, 0); });
        // The block-0 tables exist only in real layouts, where fft_x87_pass2_table starts at block
        // 2 * p and leaves the earlier ones out. All seven slots point to one table.
        if (real) {
            t.put(SLOT_PASS2_BLOCK0_1, fft_x87_sincos_bytes(2 * p, 1),
                  [&](char* q) { fft_x87_sincos_table(q, 2 * p, 1); });
            for (int i = SLOT_PASS2_BLOCK0_1 + 1; i <= SLOT_PASS2_BLOCK0_1 + 6; ++i) t.same(i, SLOT_PASS2_BLOCK0_1);
        }
    }
    if (!real)
        t.put(SLOT_ALLCOMPLEX, fft_x87_premult_bytes(n_len, p), [&](char* q) { fft_x87_premult_table(q, p); });
    t.put(SLOT_WEIGHTS, fft_x87_weight_bytes(n_len, p, 1), [&](char* q) { fft_x87_weight_table(q, p, 1); });
    t.put(SLOT_WORD_FLAGS, fft_word_flags_bytes(n_len), [&](char* q) { fft_x87_word_flags(q, p); });
    return t.at;
}

uint32_t fft_table_bytes_for(uint32_t n_len, uint32_t l2, uint32_t clm, uint32_t scratch_bytes, int sse2,
                             int real) {
    (void)clm;  // the row-group width changes no table's size
    // The scratch size takes part in the walk and is subtracted afterwards, as the alignment
    // padding behind the scratch area depends on it. Measuring with 0 could give a different
    // total.
    const size_t used = fft_lay_out_tables(nullptr, n_len, l2, scratch_bytes, sse2, real, nullptr);
    return static_cast<uint32_t>(used - scratch_bytes);
}
