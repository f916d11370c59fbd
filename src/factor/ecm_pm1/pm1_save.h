// The P-1 save file: the state record, its counter, the pairing bitmap, the
// stage-1 residue x and (in stage 2) the accumulator, little-endian with a
// magic, a version and a 32-bit sum. Version 4 is written; 3 and 4 are read.
//
//   0 magic 0x1A2B3C4D | 4 version | 8 state, b1_done, b1_target, b2_done,
//   b2_start, b2_end, counter, D, E, first_residue, L | 52 bitmap (L bytes)
//   | pairs, pairs_done | x (count, words) | acc when state 1 | sum
//
// The split of a GCD of all of N (states 4 to 6, which no earlier file
// holds) keeps the same layout with L = 0: x is stage 1's residue (in
// state 6 the split's own), and the place of acc holds the value the split
// takes again (state 6: its product of x^q - 1).
#pragma once

#include <cstdint>

#include "factor/ecm_pm1/pm1_state.h"
#include "fft/fft_number.h"

constexpr uint32_t PM1_SAVE_MAGIC = 0x1A2B3C4Du;
constexpr uint32_t PM1_SAVE_VERSION = 4;

// Writes through a temporary (first letter x) that is flushed and renamed
// over name, so the previous file stays whole until the new one is. 1
// written, 0 failed (nothing under name changed).
int pm1_save_write(const char* name, const Pm1State* s, uint32_t counter, FftNumber x,
                   FftNumber acc);

enum Pm1ReadResult : int {
    PM1_READ_BAD = 0,        // proven corrupt: reported and deleted
    PM1_READ_OK = 1,
    PM1_READ_TRANSIENT = -1, // cannot be opened or no memory: the file is kept
};
// On success s holds the stored fields (a new bitmap when L > 0),
// stage2_d/stage2_e hold D and E, *x is a new number and *acc a new one in
// the states of pm1_state_has_acc (null otherwise).
int pm1_save_read(const char* name, Pm1State* s, uint32_t* counter, FftNumber* x,
                  FftNumber* acc);

// The message and deletion of a file that read well but does not fit.
void pm1_save_reject(const char* name);

// The name with its first letter replaced (buffer of FACTOR_SAVE_NAME_BYTES).
void pm1_name_with_letter(const char* name, char letter, char* buffer);
