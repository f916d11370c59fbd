// The ECM save file: the curve in progress (state, curve number, sigma,
// bounds reached, point or accumulator), little-endian with a 32-bit sum
// of the summed fields, and the test that a saved point belongs to the
// curve its sigma makes.
//
//   0 magic 0x1A2B3CD4 | 4 version 1 | 8 state* | 12 curve* | 16 sigma (f64)
//   24 B1* | 28 stage-1 prime* | 32 stage-2 prime* | 36 X* | Z* | sum
//   (* summed; X and Z as word count and words)
#pragma once

#include <cstdint>

#include "bigint/bigint.h"
#include "fft/fft_number.h"

constexpr uint32_t ECM_SAVE_MAGIC = 0x1A2B3CD4;
constexpr uint32_t ECM_SAVE_VERSION = 1;
constexpr uint32_t ECM_STATE_STAGE1 = 0;
constexpr uint32_t ECM_STATE_STAGE2 = 1;

struct EcmSaveFields {
    uint32_t state = 0;
    uint32_t curve = 0;
    double sigma = 0;
    uint32_t b1 = 0;
    uint32_t stage1_prime = 0;
    uint32_t stage2_prime = 0;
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
// curve set-up takes, and the primes of the state within B1 (stage 1) or
// above it (stage 2).
bool ecm_save_fields_fit(const EcmSaveFields& f);
// The message and deletion of a file that read well but does not fit.
void ecm_save_reject(const char* name);

// 0 when (X : Z) (normal form) cannot lie on the curve of sigma whose
// constant c = 4/(A+2) is given in normal form: the point is on
// B*y^2 = x^3 + A*x^2 + x with B = u*v times a square exactly when
// XZ(c(X-Z)^2 + 4XZ)*c*u*v is a square modulo every prime of N, so a
// Jacobi symbol of -1 modulo N proves that it is not. doubled: the point is
// a multiple of 2 (stage 1 has taken the prime 2), so B*x = ((x^2-1)/2y)^2
// and XZ*u*v must be a square as well. 1 otherwise. A point off the curve
// with both symbols 1 passes: telling squares from non-squares modulo a
// number of unknown factors is beyond an x-coordinate test.
int ecm_point_fits_curve(FftNumber X, FftNumber Z, FftNumber c_normal, double sigma, bool doubled);
// The Jacobi symbol (a/n) for odd n > 0 (a and n are left unchanged).
int ecm_jacobi(const BigInt* a, const BigInt* n);
