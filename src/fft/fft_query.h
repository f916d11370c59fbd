// Small services of the FFT library that transform nothing: texts that
// describe the set-up and a modulus, how close the FFT runs to its limit,
// estimates for a modulus that is not set up, multiplication by a small
// constant during normalisation, and where the normalisation's add-in goes.
#pragma once

#include <cstdint>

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
uint32_t fft_memory_for(double k, uint32_t b, uint32_t n, int32_t c);  // 100000000: none
double fft_time_per_iteration(double k, uint32_t b, uint32_t n, int32_t c, int32_t cpu_type_code);

// Prepares the multiply-by-constant normalisation for the multiplier m.
void fft_setup_mulconst(int32_t m);

// SSE2 copy-with-zeroing: per slot of a 64-byte line, the byte offset below
// which the kernel zeroes that slot, for the n lowest words.
void fft_zeroing_limits(int32_t n, int32_t limits[8]);

// Add-in of the following normalisations.
void fft_set_addin(int32_t v);                 // adds v to the value
int32_t fft_addin_at_bit(int32_t v, uint32_t bit);  // adds v*2^bit
// v (already shifted to its bit in the word) goes into that word. Returns 1,
// or 0 when zero-padded mode cannot carry the value (add-in left unchanged).
int32_t fft_addin_location(uint32_t word, int32_t v);

// The add-in offset (and, for two-pass layouts, row) of a word as the
// normalisation walks the data.
int32_t fft_addin_offset_of(uint32_t word, int32_t* row);
