// Numbers in FFT form: the 96-byte header in front of each number's data,
// allocation with a free list and an optional caller pool, the byte offset
// of a word in each kernel family's layout, single-word access, and the
// aligned allocator used for every large array of the program.
//
//   block:  [ header, 96 bytes ][ data: word 0 ... word N-1 in layout order ]
//                               ^ FftNumber (double*) points here
#pragma once

#include <cstddef>
#include <cstdint>

using FftNumber = double*;

// Header fields sit at fixed offsets before the data (the kernels address
// them there): offset in the struct - 96 = offset from the data.
struct FftNumberHeader {
    int32_t list_state;         // -96: FFT_NUMBER_FREE while on the free list
    uint8_t unused[4];          // -92
    double zp_saved_rev[7];     // -88..-33; word i of the seven at -40 - 8i
    int32_t heap_block;         // -32: 1 heap block, 0 caller's pool
    int32_t fft_state;          // -28: 0 plain, 3 forward-transformed, else post-FFT
    double sumout;              // -24
    double sumin;               // -16
    int32_t data_bytes;         // -8
    int32_t unnorm_count;       // -4
};
inline constexpr size_t FFT_HEADER_BYTES = 96;
// fft_state of a number the forward transform of a two-pass kernel left.
inline constexpr int32_t FFT_STATE_FORWARD = 3;
// list_state of a number on the free list (any other value: in use). The
// mark makes a second give-back a no-op without searching the list.
inline constexpr int32_t FFT_NUMBER_FREE = 0x46524545;
static_assert(sizeof(FftNumberHeader) == FFT_HEADER_BYTES);
static_assert(offsetof(FftNumberHeader, list_state) == 0);
static_assert(offsetof(FftNumberHeader, zp_saved_rev) == 96 - 88);
static_assert(offsetof(FftNumberHeader, heap_block) == 96 - 32);
static_assert(offsetof(FftNumberHeader, fft_state) == 96 - 28);
static_assert(offsetof(FftNumberHeader, sumout) == 96 - 24);
static_assert(offsetof(FftNumberHeader, sumin) == 96 - 16);
static_assert(offsetof(FftNumberHeader, data_bytes) == 96 - 8);
static_assert(offsetof(FftNumberHeader, unnorm_count) == 96 - 4);

inline FftNumberHeader* fft_header(FftNumber x) {
    return reinterpret_cast<FftNumberHeader*>(reinterpret_cast<char*>(x) - FFT_HEADER_BYTES);
}
// Saved high word i (0..6) of the zero-padded mode.
inline double& fft_zp_saved_word(FftNumber x, int i) {
    return fft_header(x)->zp_saved_rev[6 - i];
}

// ---------------------------------------------------------------------------
// Memory bookkeeping, reset by every set-up (fft_number_reset).
extern FftNumber* number_list;
extern int32_t number_count;
extern int32_t number_capacity;
extern FftNumber* free_list;
extern int32_t free_count;
// A caller's pool (pool_next, null when none) must stay allocated until
// its numbers are released: fft_number_release_all (fft_done) reads the
// header of every number to tell pool blocks from heap blocks.
extern char* pool_next;
extern int32_t pool_bytes_left;

// Forgets all numbers (without freeing them) and sets the capacity to 50.
void fft_number_reset();

FftNumber fft_number_alloc();           // null when memory runs out
// Gives x back in constant time; a number already on the free list stays
// there once (its mark tells, whatever the list's length).
void fft_number_free(FftNumber x);
void fft_number_free2(FftNumber x);     // the same, for ECM's lending
// Takes x off the free list again (nothing when it is not there).
void fft_number_unfree(FftNumber x);
void fft_number_free_all();
void fft_number_copy(FftNumber src, FftNumber dst);
// Frees the free list, every heap number and the number list; any caller's
// pool that served numbers must still be allocated.
void fft_number_release_all();

// ---------------------------------------------------------------------------
// Layout and words.
enum FftLayout : int {
    LAYOUT_X87_ONEPASS = 0,
    LAYOUT_X87_TWOPASS = 1,
    LAYOUT_SSE2_ONEPASS = 2,
    LAYOUT_SSE2_TWOPASS = 3,
};
// Offset of word i in layout, for pass-2 levels l2 and block pad bytes pad.
uint32_t fft_word_offset_in(int layout, uint32_t n_len, uint32_t i, uint32_t l2, uint32_t pad);
// The layout of the current set-up (levels2, cpu_flags).
int fft_current_layout();
// fft_word_offset_in under the current set-up (levels2, record_pad_word).
uint32_t fft_word_offset(uint32_t n_len, uint32_t i);
double* fft_word_address(FftNumber x, uint32_t i);
uint32_t fft_number_bytes(uint32_t n_len);

// 0, or -1 when the word is not finite or outside the 32-bit range
// (out then not written).
int32_t fft_get_word(FftNumber x, uint32_t i, int32_t* out);
void fft_set_word(FftNumber x, uint32_t i, int32_t v);
int32_t fft_is_big_word(uint32_t i);
void fft_bit_to_word(uint32_t bit, uint32_t* word, int32_t* bit_in_word);

// ---------------------------------------------------------------------------
// Aligned memory: block + offset is a multiple of align (a power of two).
void* mem_alloc_aligned_offset(size_t size, size_t align, size_t offset);
void* mem_alloc_aligned(size_t size, size_t align);
void mem_free_aligned(void* block);   // null is ignored
