// The torture test and the self-test: short Lucas-Lehmer runs with known
// residues over the torture FFT sizes, with working copies spread over the
// TortureMem block and save-file round trips, counting errors and warnings.
// A round trip that the system refuses (a full disk, a file that cannot be
// opened) is a disk error: it stops the test, counts no error and sets
// exit_failure; bytes read back that differ stay a hardware error.
#pragma once

#include <cstdint>

#include "engine/selftest_vectors.h"

constexpr int TORTURE_SIZE_COUNT = 49;
// Sizes in K (1024 doubles), in the order they are run.
extern const uint32_t torture_sizes_k[TORTURE_SIZE_COUNT];
// Next vector position per size, kept for the process.
extern int32_t torture_positions[TORTURE_SIZE_COUNT];
// Counters of the current torture_run.
extern int32_t torture_errors;
extern int32_t torture_warnings;

// Round-off above this fails a self-test (the message names 0.4).
constexpr double TORTURE_ROUNDOFF_LIMIT = 0.45;
constexpr int32_t TORTURE_MAX_WARNINGS = 100;
// Lengths below this need no self-test before Lucas-Lehmer work.
constexpr uint32_t SELFTEST_MIN_LENGTH = 65536;

// a > 1: self-test of the length the library would pick for exponent a;
// a = 0: every size once for an hour; a = 1: the torture test until a
// failure or a stop. 1 passed or nothing to do, 0 failed or stopped.
int32_t torture_run(uint32_t a);
// One size for at least minutes (whole vectors). index: position in
// torture_sizes_k, or -1. memory_mb and block: the working-copy pool.
// Returns 0 when the test stops, 1 when the size passed, SELFTEST_SKIPPED
// when no vector fits the size (a message says so).
constexpr int32_t SELFTEST_SKIPPED = 2;
int32_t selftest_one_size(uint32_t fft_len, int32_t minutes, int32_t index, int32_t memory_mb,
                          void* block);
// A table that replaces the built-in ones when set (tests).
extern const SelfTestVector* selftest_table_override;
extern int selftest_table_override_count;
// The table this CPU uses and its row count.
const SelfTestVector* selftest_table(int* count);
// The temporary save file of the self-test: "ptemp" and the instance
// suffix, for the one process in the folder that claimed it first; for any
// other beside it, a dot and its process id after that, claimed under that
// name while the process runs.
void selftest_temp_name(char* buffer, int size);
// Removes the temp files (and their saves' r files) that processes which
// have ended left in the folder: a torture test and a worker start with it.
void selftest_temp_sweep();
// Forgets the positions and counters (tests).
void torture_reset();
