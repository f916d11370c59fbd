// Small services of the FFT library that transform nothing: texts that
// describe the set-up and a modulus, how close the FFT runs to its limit,
// estimates for a modulus that is not set up, multiplication by a small
// constant during normalisation, and where the normalisation's add-in goes.
#pragma once

#include <cstdint>

#include "fft/fft_setup.h"

// "%sFFT length %u%s" for the current set-up.
void fft_describe(char* buffer);
// The modulus as text: "M86243", "3*2^1000+1", "10^7-3".
void fft_describe_modulus(char* buffer, double k, uint32_t b, uint32_t n, int32_t c);

// Bits per word with penalties for k and c.
double fft_virtual_bpw();
// 1 when the FFT runs within pct percent of its record's limit.
int32_t fft_near_limit(double pct);

// Estimates through the selection (they leave selected_record changed).
uint32_t fft_length_for(double k, uint32_t b, uint32_t n, int32_t c);  // 0: none
uint32_t fft_max_exponent(uint32_t length);                           // 0: none
// The largest 2^n-1 exponent of a length in the x87 and SSE2 tables alike,
// whatever this processor runs: what a file written elsewhere may hold.
uint32_t fft_max_exponent_any(uint32_t length);                       // 0: none
uint32_t fft_memory_for(double k, uint32_t b, uint32_t n, int32_t c);  // 100000000: none
double fft_time_per_iteration(double k, uint32_t b, uint32_t n, int32_t c, int32_t cpu_type_code);

// Prepares the multiply-by-constant normalisation for the multiplier m.
void fft_setup_mulconst(int32_t m);

// SSE2 copy-with-zeroing: per slot of a 64-byte line, the byte offset below
// which the kernel zeroes that slot, for the n lowest words.
void fft_zeroing_limits(int32_t n, int32_t limits[8]);

// Add-in of the following normalisations.
void fft_set_addin(int32_t v);                 // adds v to the value
// Adds v*2^bit. Inline over the per-word placement cache: the Lucas-Lehmer
// add-in moves to another word after every squaring.
int32_t fft_addin_at_bit(int32_t v, uint32_t bit);
// v (already shifted to its bit in the word) goes into that word. Returns 1,
// or 0 when zero-padded mode cannot carry the value (add-in left unchanged).
int32_t fft_addin_location(uint32_t word, int32_t v);

// The add-in offset (and, for two-pass layouts, row) of a word as the
// normalisation walks the data.
int32_t fft_addin_offset_of(uint32_t word, int32_t* row);

// The placement of an add-in of one in each word, cached per set-up
// (lengths up to 64K): the word's first bit (INT32_MIN until computed), its
// offset and row, and the value, weight * N/2 / k.
struct AddinPlace {
    int32_t base;
    int32_t offset;
    int32_t row;
    double scale;
};
extern const AddinPlace* addin_place_table;  // null: no cache for this set-up
extern uint32_t addin_place_serial;          // the set-up the table is for
extern int32_t addin_place_length;           // its words; 0 without a table
int32_t fft_addin_at_bit_uncached(int32_t v, uint32_t bit);

// The table when it holds for the current set-up, else null (no cache for
// the length, zero-padded, or no add-in placed yet since the set-up). A loop
// that moves the add-in every step looks it up once.
inline const AddinPlace* fft_addin_table()
{
    return addin_place_serial == fft_setup_serial && addin_place_length == fft_length && fft_length > 0 &&
                   !zero_padded
               ? addin_place_table
               : nullptr;
}

// Adds v*2^bit through a table from fft_addin_table(): 1, or 0 (nothing
// changed) when the word's entry is not computed yet.
inline int32_t fft_addin_place_from(const AddinPlace* table, int32_t v, uint32_t bit)
{
    // fft_bit_to_word: the quotient is never negative, so truncation is its
    // floor.
    uint32_t word = static_cast<uint32_t>(static_cast<int64_t>(bit / fft_bpw));
    if (word > static_cast<uint32_t>(fft_length) - 1) word = static_cast<uint32_t>(fft_length) - 1;
    const AddinPlace& w = table[word];
    if (w.base == INT32_MIN) return 0;
    addin_offset = w.offset;
    addin_row = w.row;
    // For the usual powers of two exactly weight * v * N/2 / k.
    addin_value = w.scale * static_cast<int32_t>(static_cast<uint32_t>(v) << (static_cast<int32_t>(bit) - w.base));
    return 1;
}

inline int32_t fft_addin_at_bit(int32_t v, uint32_t bit)
{
    const AddinPlace* table = fft_addin_table();
    if (table && fft_addin_place_from(table, v, bit)) return 1;
    return fft_addin_at_bit_uncached(v, bit);
}
