// Pieces the trial-factoring driver, advanced factoring and the benchmark
// share: the engine's set-up per pass and its checked slices, factor
// reports, progress lines, the per-slice bookkeeping and save-file writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// One engine slice with the factor verified: 2 done without a factor, 1 a
// verified factor is in the factor words, 0 stop requested during the wait
// after a false factor, 3 the engine kept reporting false factors (given up).
int32_t tf_run_slice_checked(uint32_t p);

// Percentage of the current level done.
double tf_percent_done(int16_t pass, uint32_t bits_done, uint32_t end_high, uint32_t end_mid);

// The 96-bit number high:mid:low in decimal without leading zeros ("" for 0);
// text holds at least 80 characters.
void tf_factor_to_decimal(uint32_t high, uint32_t mid, uint32_t low, char* text);

// Prepares the engine for one pass: tf_pass and the start words are set
// first, then tf_setup, then repeated slices.
void tf_setup(uint32_t p);

// Frees the work area.
void tf_free_work_area();

// Times a false factor is redone before the driver gives up.
constexpr int TF_FALSE_FACTOR_RETRIES = 3;

// Little-endian field writers for the save files.
void tf_put16(uint8_t*& b, int16_t v);
void tf_put32(uint8_t*& b, uint32_t v);

// Writes bytes to name through name.tmp, which replaces the old file only
// once it is complete on disk. 1 written, 0 failed (the temporary removed).
int tf_write_file_replacing(const char* name, const uint8_t* bytes, size_t size);

// 1 when the results file took the text.
int tf_to_screen_and_results(const char* text);

// Reports the factor in the factor words as found for M(p); 1 once the
// results file and the spool took it, 0 when a stop came first.
int tf_report_factor(uint32_t p);

// Reports that the factor check of M(p) failed too often in a row.
void tf_report_check_failed(uint32_t p);

// Reports a failed save-file write.
void tf_report_write_error(const char* name);

// One checked slice (tf_run_slice_checked) under timer 0.
int32_t tf_timed_slice(uint32_t p);

// 1 while the factor words are below the end high:mid of the pass.
bool tf_below_end(uint32_t end_high, uint32_t end_mid);

// The slice counters of one pass and what the bookkeeping after a slice decided.
struct TfSliceCounts {
  int32_t screen = 0;
  int32_t results = 0;
};
struct TfSliceTurn {
  bool stop;
  bool save_due;
};

// After a slice: the stop check, the server and pause checks every 128
// slices, and the screen and results progress lines. bits_done is the
// level's start. results_on_quiet_stop also writes the results line when a
// stop comes in quiet mode.
TfSliceTurn tf_after_slice(TfSliceCounts& counts, uint32_t p, int32_t level, int16_t pass,
                           uint32_t bits_done, uint32_t end_high, uint32_t end_mid,
                           time_t last_save, double save_interval, bool results_on_quiet_stop);
