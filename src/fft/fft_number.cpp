// FFT-number memory, layouts and word access.
#include "fft/fft_number.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cpu/cpu.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_setup.h"

// Hands out, recycles and releases FFT numbers, maps a word index to its byte offset in four
// layouts, and reads and writes single words through that map. Each new block is recorded in
// number_list and stays there until release; free_list holds those ready for reuse. Sizes and
// offsets follow the globals of the current set-up, so fft_length, levels2, cpu_flags and the pad
// must be set before the first allocation and stay unchanged while numbers are in use.
FftNumber* number_list = nullptr;
int32_t number_count = 0;
int32_t number_capacity = 50;
FftNumber* free_list = nullptr;
int32_t free_count = 0;
char* pool_next = nullptr;
int32_t pool_bytes_left = 0;

// The pool pointers keep their values, so later allocations go on from the rest of the pool.
void fft_number_reset() {
    number_list = nullptr;
    number_count = 0;
    number_capacity = 50;
    free_list = nullptr;
    free_count = 0;
}

namespace {

// Both lists share one capacity, so the free list has room even when each number is given back.
bool grow_lists() {
    if (!number_list) {
        number_list = static_cast<FftNumber*>(std::malloc(sizeof(FftNumber) * number_capacity));
        free_list = static_cast<FftNumber*>(std::malloc(sizeof(FftNumber) * number_capacity));
        if (!number_list || !free_list) {
            std::free(number_list);
            std::free(free_list);
            number_list = free_list = nullptr;
            return false;
        }
    }
    if (number_count < number_capacity) return true;
    // Capacity grows by half: 50, 75, 112.
    const int32_t cap = number_capacity + number_capacity / 2;
    auto* nl = static_cast<FftNumber*>(std::realloc(number_list, sizeof(FftNumber) * cap));
    if (!nl) return false;
    number_list = nl;
    auto* fl = static_cast<FftNumber*>(std::realloc(free_list, sizeof(FftNumber) * cap));
    // number_list is already larger here, but the capacity stays at the old value that both lists
    // still satisfy.
    if (!fl) return false;
    free_list = fl;
    number_capacity = cap;
    return true;
}

}  // namespace

// A recycled number keeps its old data and header apart from list_state; only a new block is
// zeroed.
FftNumber fft_number_alloc() {
    if (free_count > 0) {
        FftNumber x = free_list[--free_count];
        fft_header(x)->list_state = 0;
        return x;
    }
    // Room in the list is secured before memory is taken, so recording the new block below cannot
    // fail.
    if (!grow_lists()) return nullptr;

    const uint32_t n_len = static_cast<uint32_t>(fft_length);
    const int32_t data_bytes = static_cast<int32_t>(fft_number_bytes(n_len));
    // Header plus data, rounded up to a multiple of 128: 1000 data bytes give 1096, then 1152.
    // Successive pool blocks thus keep the same alignment.
    const int32_t block = (data_bytes + 96 + 127) & ~127;

    char* base;
    int32_t heap;
    if (pool_next && pool_bytes_left >= data_bytes + block) {
        base = pool_next;
        pool_next += block;
        pool_bytes_left -= block;
        heap = 0;
    } else {
        const size_t align = static_cast<size_t>(alloc_alignment);
        // Chosen so that the data behind the header, not the block, lands alloc_offset bytes past
        // a multiple of align. With align 128 and alloc_offset 0 the offset is 96, and base + 96
        // is the multiple.
        const size_t offset = (align - 1) & static_cast<size_t>(96 - alloc_offset);
        base = static_cast<char*>(mem_alloc_aligned_offset(data_bytes + 96, align, offset));
        if (!base) return nullptr;
        heap = 1;
    }
    FftNumber x = reinterpret_cast<FftNumber>(base + FFT_HEADER_BYTES);
    std::memset(base, 0, FFT_HEADER_BYTES + data_bytes);
    FftNumberHeader* h = fft_header(x);
    // 1 stands for a normalised number; additions sum these counts and fft_check_sums divides by
    // their product, so it must not be 0.
    h->unnorm_count = 1;
    h->fft_state = 0;
    h->sumout = 0.0;
    h->sumin = 0.0;
    h->data_bytes = data_bytes;
    h->heap_block = heap;
    number_list[number_count++] = x;
    return x;
}

void fft_number_free(FftNumber x) {
    if (!x || !free_list) return;
    FftNumberHeader* h = fft_header(x);
    // A number given back twice stays on the list once.
    if (h->list_state == FFT_NUMBER_FREE) return;
    if (free_count >= number_capacity) return;
    h->list_state = FFT_NUMBER_FREE;
    free_list[free_count++] = x;
}

void fft_number_free2(FftNumber x) { fft_number_free(x); }

void fft_number_unfree(FftNumber x) {
    if (!x || fft_header(x)->list_state != FFT_NUMBER_FREE) return;
    fft_header(x)->list_state = 0;
    // It is on the list once, most often near the top (given back last).
    int32_t i = free_count;
    while (i > 0 && free_list[i - 1] != x) --i;
    if (i == 0) return;
    std::memmove(free_list + i - 1, free_list + i, sizeof(FftNumber) * size_t(free_count - i));
    --free_count;
}

// Rebuilding from number_list makes numbers still held by callers free too; their pointers must
// not be used afterwards.
void fft_number_free_all() {
    if (!free_list) return;
    std::memcpy(free_list, number_list, sizeof(FftNumber) * number_count);
    free_count = number_count;
    for (int32_t i = 0; i < number_count; ++i) fft_header(number_list[i])->list_state = FFT_NUMBER_FREE;
}

// heap_block and list_state describe dst's own memory, not its value, so they survive the copy;
// otherwise release could free a pool block. dst must have room for src's data_bytes.
void fft_number_copy(FftNumber src, FftNumber dst) {
    const int32_t heap = fft_header(dst)->heap_block;
    const int32_t state = fft_header(dst)->list_state;
    std::memmove(fft_header(dst), fft_header(src), FFT_HEADER_BYTES + fft_header(src)->data_bytes);
    fft_header(dst)->heap_block = heap;
    fft_header(dst)->list_state = state;
}

void fft_number_release_all() {
    std::free(free_list);
    // The headers are read here, so this loop must run before number_list is freed.
    for (int32_t i = 0; i < number_count; ++i)
        if (fft_header(number_list[i])->heap_block == 1)
            mem_free_aligned(reinterpret_cast<char*>(number_list[i]) - FFT_HEADER_BYTES);
    std::free(number_list);
    fft_number_reset();
}

// ---------------------------------------------------------------------------
// Layouts.

namespace {

// Group g and half q of index jp among m 64-byte groups, split by m's odd factor.
void sse2_group(uint32_t m, uint32_t jp, uint32_t* g, uint32_t* q) {
    // Halving to at most 8 exposes the odd factor: 40 ends at 5, 56 at 7, while 48 ends at 6 and
    // takes the plain split. jp runs from 0 to 2m - 1.
    uint32_t e = m;
    while (e > 8) e /= 2;
    const uint32_t t = e == 5 ? m / 5 : m / 7;
    // The groups form sections of t and 4t for factor 5, and t, 2t and 4t for factor 7; each
    // section fills its first halves, then its second. With m = 40, t is 8 and jp = 50 gives g = 8
    // + 34 % 32 = 10, q = 1.
    if (e == 5 && jp >= 2 * t) {
        *g = t + (jp - 2 * t) % (4 * t);
        *q = (jp - 2 * t) / (4 * t);
    } else if (e == 7 && jp >= 6 * t) {
        *g = 3 * t + (jp - 6 * t) % (4 * t);
        *q = (jp - 6 * t) / (4 * t);
    } else if (e == 7 && jp >= 2 * t) {
        *g = t + (jp - 2 * t) % (2 * t);
        *q = (jp - 2 * t) / (2 * t);
    } else if (e == 5 || e == 7) {
        *g = jp % t;
        *q = jp / t;
    } else {
        *g = jp % m;
        *q = jp / m;
    }
}

}  // namespace

uint32_t fft_word_offset_in(int layout, uint32_t n_len, uint32_t i, uint32_t l2, uint32_t pad) {
    const uint32_t h = n_len / 2;
    const uint32_t hi = i >= h ? 1 : 0;
    const uint32_t j = i - hi * h;
    uint32_t g, q;
    switch (layout) {
    case LAYOUT_X87_ONEPASS:
        // Words j and j + N/2 are neighbours: for N = 1024, word 512 sits at byte 8 and word 1 at
        // byte 16.
        return 16 * j + 8 * hi;
    case LAYOUT_X87_TWOPASS:
        // A 64-byte gap follows each 256 pairs, and another each 2^l2 pairs. With l2 = 8, j = 256
        // lands at 4096 + 64 + 64 = 4224.
        return 16 * j + 8 * hi + 64 * (j / 256) + 64 * (j >> l2);
    case LAYOUT_SSE2_ONEPASS:
        sse2_group(n_len / 8, j / 2, &g, &q);
        return 8 * (8 * g + 4 * hi + 2 * (j % 2) + q);
    default: {
        // The low l2 - 1 bits of j pick the 64-byte line within a block, the next bit the
        // neighbour in a pair, and the rest go to sse2_group. l2 must be at least 1.
        const uint32_t half_block = uint32_t{1} << (l2 - 1);
        sse2_group(n_len >> (l2 + 2), j >> l2, &g, &q);
        const uint32_t low = j % half_block;
        const uint32_t b = (j >> (l2 - 1)) & 1;
        const uint32_t raw = 8 * (8 * (half_block * g + low) + 4 * hi + 2 * q + b);
        // 128 bytes are skipped after each 8192 bytes of raw data, and pad bytes after each block.
        return raw + 128 * (raw / 8192) + g * pad;
    }
    }
}

int fft_current_layout() {
    const bool sse2 = (cpu_flags & CPU_SSE2) != 0;
    if (levels2 == 0) return sse2 ? LAYOUT_SSE2_ONEPASS : LAYOUT_X87_ONEPASS;
    return sse2 ? LAYOUT_SSE2_TWOPASS : LAYOUT_X87_TWOPASS;
}

uint32_t fft_word_offset(uint32_t n_len, uint32_t i) {
    return fft_word_offset_in(fft_current_layout(), n_len, i, static_cast<uint32_t>(levels2),
                              static_cast<uint32_t>(record_pad_word));
}

double* fft_word_address(FftNumber x, uint32_t i) {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(x) +
                                     fft_word_offset(static_cast<uint32_t>(fft_length), i));
}

// Word N-1 has the highest offset in all four layouts, so its end is the size, gaps included.
uint32_t fft_number_bytes(uint32_t n_len) { return fft_word_offset(n_len, n_len - 1) + 8; }

// ---------------------------------------------------------------------------
// Words.

int32_t fft_get_word(FftNumber x, uint32_t i, int32_t* out) {
    double v = *fft_word_address(x, i);
    // Besides zero, only an infinity equals its own double.
    if ((v != 0.0 && v == v + v) || std::isnan(v)) return -1;
    if (!rational_fft) {
        v *= fft_weight_for_read(i);
        // With the truncation below this rounds to nearest: 2.7 becomes 3.2, then 3; -2.7 becomes
        // -3.2, then -3.
        v = v >= -0.5 ? v + 0.5 : v - 0.5;
    }
    v = std::trunc(v);
    // A word beyond 32 bits means corrupt data, not a value to wrap.
    if (!(v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          v <= static_cast<double>(std::numeric_limits<int32_t>::max())))
        return -1;
    *out = static_cast<int32_t>(v);
    return 0;
}

void fft_set_word(FftNumber x, uint32_t i, int32_t v) {
    double* p = fft_word_address(x, i);
    if (rational_fft || v == 0) *p = v;
    else *p = v * fft_weight_for_write(i);
}

int32_t fft_is_big_word(uint32_t i) {
    return fft_word_base(i + 1) - fft_word_base(i) > bits_per_word ? 1 : 0;
}

void fft_bit_to_word(uint32_t bit, uint32_t* word, int32_t* bit_in_word) {
    double w = std::floor(bit / fft_bpw);
    const double last = fft_length - 1;
    // Bits past the end are counted from the last word, so bit_in_word can exceed that word's
    // width.
    if (w > last) w = last;
    *word = static_cast<uint32_t>(w);
    *bit_in_word = static_cast<int32_t>(bit) - fft_word_base(*word);
}

// ---------------------------------------------------------------------------
// Aligned memory. The heap's own address sits in the pointer-sized slot just
// before the block handed out.

void* mem_alloc_aligned_offset(size_t size, size_t align, size_t offset) {
    char* raw = static_cast<char*>(std::malloc(size + align + sizeof(void*)));
    if (!raw) return nullptr;
    // With raw = 4112, 8-byte pointers, align 128 and offset 96, start is 4343, rounded down to
    // 4224, and the result is 4128. The slot at 4120 still lies inside the heap block.
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + offset + align - 1;
    char* result = reinterpret_cast<char*>((start & ~(uintptr_t{align} - 1)) - offset);
    std::memcpy(result - sizeof(void*), &raw, sizeof(void*));
    return result;
}

void* mem_alloc_aligned(size_t size, size_t align) { return mem_alloc_aligned_offset(size, align, 0); }

// block must come from the allocators above, since the slot before it is read as the heap address.
void mem_free_aligned(void* block) {
    if (!block) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
    std::free(raw);
}
