// Builders of the FFT set-up tables: sine/cosine groups of the FFT levels,
// pass-2 block tables, all-complex premultipliers, weights and word-flag
// bytes, in the x87 (pairs of doubles) and SSE2 (two lanes per 16 bytes)
// layouts. Each writes from ptr on and returns the address after its table.
//
// They read fft_length, fft_c, zero_padded and record_clm of the set-up and
// the weight state of fft_ddmath.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern int32_t nextpow2_arg;
extern int32_t nextpow2_result;

// Smallest power of two >= n (n >= 1); the last answer is cached.
int32_t fft_next_pow2(int32_t n);

// Index helpers shared by the sine/cosine and pass-2 tables.
// idx(i, n) = (i >> t) + bitreverse_t(i & (2^t-1)) * m with n = m*2^t, m odd.
uint32_t fft_table_index(uint32_t i, uint32_t n);
// 1 when index i over n is left out of a real-layout table.
int fft_table_skip_real(uint32_t i, uint32_t n);

char* fft_x87_sincos_table(char* ptr, uint32_t n, int real);
char* fft_sse2_sincos_table(char* ptr, uint32_t n, int real, int kind);
char* fft_x87_pass2_table(char* ptr, uint32_t p);
char* fft_sse2_pass2_table(char* ptr, uint32_t p);
char* fft_x87_premult_table(char* ptr, uint32_t p);
char* fft_sse2_premult_table(char* ptr, uint32_t p);
// which: 0 row weights, 1 per-word or per-column weights.
char* fft_x87_weight_table(char* ptr, uint32_t p, int which);
char* fft_sse2_weight_table(char* ptr, uint32_t p, int which);
// The inverse weights of the SSE2 two-pass tables (p > 1) split in two, in
// the same places: high parts of 26 bits, whose products are exact, where
// the tables hold a weight, and the rest relative to the high part where
// they hold its forward twin.
char* fft_sse2_weight_split_table(char* ptr, uint32_t p, int which);
// Also set flags_index_word2 and flags_index_word4.
char* fft_x87_word_flags(char* ptr, uint32_t p);
char* fft_sse2_word_flags(char* ptr, uint32_t p);

// Bytes each builder writes for the same arguments (and length n_len).
size_t fft_x87_sincos_bytes(uint32_t n, int real);
size_t fft_sse2_sincos_bytes(uint32_t n, int real, int kind);
size_t fft_x87_pass2_bytes(uint32_t n_len, uint32_t p, int real);
size_t fft_sse2_pass2_bytes(uint32_t n_len, uint32_t p, int real);
size_t fft_x87_premult_bytes(uint32_t n_len, uint32_t p);
size_t fft_sse2_premult_bytes(uint32_t n_len, uint32_t p);
size_t fft_x87_weight_bytes(uint32_t n_len, uint32_t p, int which);
size_t fft_sse2_weight_bytes(uint32_t n_len, uint32_t p, int which);
size_t fft_word_flags_bytes(uint32_t n_len);

// The set-up's tables for a record of length n_len with levels2 l2 (0 for
// one pass) and scratch_bytes of pass-2 scratch area, one after another from
// block (4096-aligned) in the set-up's order, for the 2^N-c layout (real:
// c < 0 or zero-padded) or the all-complex one (adds the premultipliers);
// slots gets where each begins, in setup_table_slots numbering. Builds
// under the set-up's globals; with a null block it only counts. Returns the
// bytes used, scratch area included. Only the slots in wanted (bit i for
// slot i) are laid out; the others are null and take no room.
size_t fft_lay_out_tables(char* block, uint32_t n_len, uint32_t l2, uint32_t scratch_bytes, int sse2,
                          int real, void** slots, uint32_t wanted = ~uint32_t{0});

// The slots the kernels of an instruction set and pass count read (a mask
// for fft_lay_out_tables): the one-pass kernels read the word weights and
// flags, the x87 ones the sine/cosine and all-complex tables too, and the
// two-pass kernels the row weights, carries and scratch area besides. The
// two-pass kernels and the SSE2 one-pass kernels build the rest of what
// they need in plans of their own.
uint32_t fft_tables_read(int sse2, uint32_t l2);

// The record's table_bytes: what fft_lay_out_tables uses for every table,
// without the scratch area (x87 order when sse2 is 0). Counts only: cheap
// at any length.
uint32_t fft_table_bytes_for(uint32_t n_len, uint32_t levels2, uint32_t clm,
                             uint32_t scratch_bytes, int sse2, int real);
