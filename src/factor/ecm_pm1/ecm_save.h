// The ECM save file: the curve in progress (state, curve number, sigma,
// bounds reached, point or accumulator), little-endian with a 32-bit sum
// of the summed fields.
//
//   0 magic 0x1A2B3CD4 | 4 version 2 | 8 state* | 12 curve* | 16 sigma (f64)
//   24 B1* | 28 stage-1 prime* | 32 stage-2 prime* | 36 done B2* | 40 X* | Z*
//   | sum   (* summed; X and Z as word count and words)
// Version 1, without the done B2, is still read: its curves before this one
// count as run to its B1 alone, all it says of them.
// In state 0 a stage-1 prime of 0 or 1 marks a curve at its start: the
// point is rebuilt from sigma (X and Z are 1 in the files written so), 0
// for a curve whose factor a stop left unstored, 1 for one just begun.
#pragma once

#include <cstdint>

#include "fft/fft_number.h"

constexpr uint32_t ECM_SAVE_MAGIC = 0x1A2B3CD4;
constexpr uint32_t ECM_SAVE_VERSION = 2;
constexpr uint32_t ECM_SAVE_VERSION_NO_B2 = 1;
constexpr uint32_t ECM_STATE_STAGE1 = 0;
constexpr uint32_t ECM_STATE_STAGE2 = 1;

struct EcmSaveFields {
    uint32_t state = 0;
    uint32_t curve = 0;
    double sigma = 0;
    uint32_t b1 = 0;
    uint32_t stage1_prime = 0;
    uint32_t stage2_prime = 0;
    // The stage-2 bound every curve before this one reached (at least B1;
    // B1 itself: stage 1 alone is known).
    uint32_t done_b2 = 0;
};

// The save-file name of k*b^n+c (first letter e, or d for c = +1; the
// forms of factor_save_name; buffer of FACTOR_SAVE_NAME_BYTES).
void ecm_save_name(double k, uint32_t b, uint32_t n, int32_t c, char* buffer);

// Written under the name with first letter y, then moved over the old
// file, so a failed write leaves the previous file. 1 written.
int ecm_save_write(const char* name, const EcmSaveFields& f, FftNumber X, FftNumber Z);
// 1 valid (X and Z hold the stored values); 0 not: a missing file says
// nothing, a bad one is reported and deleted.
int ecm_save_read(const char* name, EcmSaveFields* f, FftNumber X, FftNumber Z);
// True when the fields are ones a run writes: a curve number, a sigma the
// curve set-up takes, the primes of the state within B1 (stage 1) or
// above it (stage 2), and a done B2 of at least B1.
bool ecm_save_fields_fit(const EcmSaveFields& f);
// The message and deletion of a file that read well but does not fit.
void ecm_save_reject(const char* name);
