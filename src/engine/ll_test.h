// The Lucas-Lehmer test of 2^p-1 on the FFT arithmetic: set-up, the p-2
// squarings with the subtraction of 2 under a random shift, the error checks
// after every squaring, progress lines, interim residues, save files, and
// the result line with its spool records.
#pragma once

#include <cstdint>

#include "fft/fft_number.h"

// The value of the running test, self-test or trial in FFT form: S*2^shift
// mod 2^p-1. Made by ll_setup, freed by the caller.
extern FftNumber ll_number;

// Four byte counters: 0 sum mismatches, 1 round-off errors, 2 illegal sums /
// zeroed data / corrupt shift / illegal double, 3 errors disregarded as
// reproducible. Bit 31 marks a word that a save file did not contain.
using LlErrorWord = uint32_t;
enum LlErrorKind : int {
    LL_ERR_SUM_MISMATCH = 0,
    LL_ERR_ROUNDOFF = 1,
    LL_ERR_HARDWARE = 2,
    LL_ERR_REPRODUCIBLE = 3,
};

// The round-off that counts as an error.
constexpr double LL_ROUNDOFF_LIMIT = 0.40625;

// Error memory of the process, kept across restarts of a test.
extern uint32_t ll_last_error_iteration;
extern int ll_redo_careful;
extern double ll_saved_sums[2];  // sum of inputs, sum of outputs
extern double ll_saved_maxerr;
// Forgets the error memory (tests; the program starts with it clear).
void ll_reset_error_memory();

// How one squaring is done; tests put a fault-injecting wrapper here. The
// shift pointer lets a wrapper corrupt the shift count.
struct LlTestHooks {
    void (*square)(FftNumber x, uint32_t iteration, uint32_t* shift);
    // The shift count of a new test; empty: drawn at random.
    uint32_t (*draw_shift)(uint32_t p);
    // Whether a prime is already known; empty: ll_is_known_prime.
    int (*known_prime)(uint32_t p);
};
extern LlTestHooks ll_test_hooks;
void ll_plain_square(FftNumber x, uint32_t iteration, uint32_t* shift);

int32_t ll_setup(uint32_t p, uint32_t fft_len);
// The p of the 2^p-1 that is set up. Below the special forms' smallest
// exponent the library reduces by a generic modulus, and fft_n then names
// the inner product's length, not p.
uint32_t ll_exponent();
// 0 stop (also when the result could not be stored: the entry and its save
// file stay), 1 go on (finished, room for pre-work, or restart after an
// error).
int ll_test(uint32_t p, uint32_t iteration, uint32_t shift, LlErrorWord error_word);

void ll_prepare_square(uint32_t* shift, uint32_t p);
void ll_careful_square(FftNumber x, uint32_t* shift, uint32_t p);
void ll_count_error(int kind, LlErrorWord* error_word);
int ll_near_fft_limit();
// <0 unconvertible, 0 value zero, 1 otherwise; high/low the 64 low bits of
// the value with the shift taken out.
int ll_residue64(uint32_t shift, uint32_t* high, uint32_t* low);
int ll_is_known_prime(uint32_t p);

// The 32-bit value after "Wc7: " that marks a result line as made by this
// program.
uint32_t ll_check_value(uint32_t p, int prime, uint32_t high, uint32_t low, uint32_t shift,
                        LlErrorWord error_word);
// The pause between two repetitions of a new prime's announcement.
constexpr uint32_t LL_ANNOUNCE_PAUSE_MS = 1000;
