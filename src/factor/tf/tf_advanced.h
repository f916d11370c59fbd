// Advanced factoring: trial factoring of every prime exponent of a range
// between two bit levels (AdvancedFactor entries), with its own save file,
// and the check of the engine against the known factors of the file
// "factors" (an entry whose first exponent is 8888).
//
// TfAdvancedSaveFile, 22 bytes, little-endian, under the exponent-0 name:
//   0 kind i16 = 4 | 2 exponent u32 | 6 exponent u32 | 10 pass i16
//   12 level i16   | 14 factor high u32 | 18 factor mid u32
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/worktodo.h"

constexpr int TF_ADVANCED_SAVE_BYTES = 22;
// The first exponent that asks for the factor-list check.
constexpr uint32_t TF_CHECK_FACTORS_EXPONENT = WORK_CHECK_FACTORS_EXPONENT;
// The engine serves exponents from here on.
constexpr uint32_t TF_ADVANCED_MIN_EXPONENT = 32;

// first and last exponent (either order), low and high level (16-bit), and
// the save file opened by the work loop after its 6-byte header of kind 4,
// or null; it is read and closed here. 0 when work must stop (state saved)
// and after the factor-list check; 1 when the whole range is done;
// ENGINE_WORK_SKIPPED when the list of the check cannot be opened (the
// line is kept for a later try). The "no factor" line of an exponent names
// the levels run. line: the range's line in worktodo.ini as the work loop
// read it (null: none), the line its end removes.
int32_t tf_advanced_factor(uint32_t first, uint32_t last, uint32_t low, uint32_t high,
                           FILE* save_file, const char* line = nullptr);

// Checks every entry of "factors" and frees the engine's work area; 0 after
// saying that the file could not be opened, else 1.
int tf_check_factors_file();

// The fields of the save file after its header.
struct TfAdvancedState {
    uint32_t exponent;
    int16_t pass;
    int16_t level;
    uint32_t factor_high;
    uint32_t factor_mid;
};
// 1 written (through a temporary renamed over the old file), 0 failed.
int tf_advanced_write_save(const char* name, const TfAdvancedState& s);
// Reads the 16 bytes after the header; 1 when all were there.
int tf_advanced_read_save(FILE* f, TfAdvancedState* s);
