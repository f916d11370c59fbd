// Lucas-Lehmer save files: the binary file that holds a test's iteration,
// its FFT words, shift count and error word under the exponent's save-file
// name, with the p/q/r backup rotation and the in-place error-word update.
//
//   0        2    FFT code: N + 1 below 8192 (odd), else N / 1024 (even),
//                 unsigned (32768K is 0x8000)
//   2        4    iteration counter
//   6        N*w  the N words in FFT order, w = 2 or 4 bytes (signed)
//   6+N*w    4    checksum     10+N*w  4  shift count
//   14+N*w   4    reserved 0   18+N*w  4  error word
//
// The checksum is the 32-bit wrapping sum of every word, the shift count,
// the reserved word and the error word, bit 0 inverted when the shift count
// is not 0. All fields are little-endian.
#pragma once

#include <cstdint>
#include <cstdio>

// Exponents below this accept a checksum that differs only in bit 0.
constexpr uint32_t LL_CHECKSUM_BIT0_LIMIT = 4194304;
// An error word that came from a file without the trailer.
constexpr uint32_t LL_ERROR_WORD_MISSING = 0x80000000u;

// The header's kind for an FFT length (its 16 bits, as the signed header
// field holds them), and the length of an LL kind (0 for the factoring kinds
// 2 and 4 and the invalid 3).
int16_t ll_fft_code(uint32_t fft_len);
uint32_t ll_length_of_kind(int16_t kind);
// Bytes per word of the current set-up: 2 when bits_per_word + 1 <= 15.
int ll_word_bytes();

// A test resumes only from a length the FFT has and that holds the number:
// the length's largest exponent may fall short of p by this factor at most,
// which leaves room for a soft-crossover pick and none for a length whose
// words cannot carry p's bits.
constexpr double LL_LENGTH_MARGIN = 1.1;

// 1 when a save file's header suits a test of 2^p-1: its length, odd kind
// or even, holds p (within LL_LENGTH_MARGIN) in this processor's tables or,
// for a length only the other instruction set has, in that one's; and the
// counter lies from 2 (a new test) to p. Kind 0 and the lengths the FFT
// lacks do not suit.
int ll_header_fits(int16_t kind, uint32_t counter, uint32_t p);

// The name with its first letter replaced (q the previous file, r the one
// being written); buffer holds at least 16 characters.
void ll_backup_name(const char* name, char letter, char* buffer);

// 1 when a save file of 2^p-1 is in place under name: the newest that
// reads of the r temporary (a save stopped before its renames, which are
// then made), the p file and the q backup. Without a p file a q, else an r,
// that does not read is still moved there, for the reader to refuse.
int ll_restore_backup(const char* name, uint32_t p);

// Writes ll_number of the current set-up; 1 written, 0 failed. The data
// always goes to a temporary first, is flushed and then renamed, so the old
// file stays whole until the new one is.
int ll_write_save_file(const char* name, uint32_t iteration, uint32_t shift, uint32_t error_word);

// Reads the rest of a file opened by engine_open_save_header into
// ll_number as the value its words hold (normalised, whatever their width);
// 1 valid, 0 invalid. Closes the handle.
int ll_read_save_file(FILE* handle, uint32_t* shift, uint32_t* error_word);
// The same for a file written on length words: another length's value is
// converted to the set-up's. Under the generic reduction the words of
// another length are laid out as its plain set-up would lay them out there.
int ll_read_save_file_at(FILE* handle, uint32_t length, uint32_t* shift, uint32_t* error_word);

// Replaces the error word of an existing save file; silent on failure.
void ll_update_error_word(const char* name, uint32_t error_word);
