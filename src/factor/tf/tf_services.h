// What trial factoring needs from the rest of the worker (settings, stop
// check, output, spool, work file, rolling average, timers), as one table of
// routines. The worker fills it with the real services at start; the
// defaults run trial factoring on its own (stdout, results.txt, no server).
#pragma once

#include <cstdint>

struct TfServices {
  // Settings globals by INI key ("DiskWriteTime", "OutputIterations",
  // "ResultsFileIterations", "PercentPrecision", "CPUHours",
  // "CumulativeTiming", "UseKestrova", "quiet_mode").
  int32_t (*setting)(const char* key);
  // quarr.ini FactorOverride read afresh through the INI store; 99 if absent.
  int32_t (*factor_override)();

  int (*stop_check)();         // engine_stop_check: nonzero = stop
  int (*pause_check)();        // engine_pause_check: 0 = stop
  int (*talk_to_server)();     // comm_talk_to_server: 0 = stop
  int (*wait_five_minutes)();  // engine_wait_five_minutes: 1 full wait, 0 stopped

  void (*screen)(const char* text);   // os_print
  int (*results)(const char* text);   // results_write: 1 written
  void (*log)(const char* text);      // log_write
  void (*print_timestamp)();          // engine_print_timestamp
  double (*display_percent)(double percent);  // engine_display_percent

  // Spool: a result record (kind 4) with ResultKind 2 and the factor's
  // decimal text, or ResultKind 0 and the bits done; a text message (kind 3).
  // 1 when queued (or no spool is kept), 0 when it could not be.
  int (*spool_result)(uint32_t p, int32_t result_kind, const char* factor, double bits);
  int (*spool_text)(const char* text);

  // work_entry_done(k, b, n, c, code, value, line), waiting until
  // worktodo.ini has it: 1 then, 0 when a stop came first. line: the line
  // the work began with, or null.
  int (*work_entry_done)(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, int32_t value,
                         const char* line);

  // current_work_exponent / _kind / _fraction.
  void (*work_progress)(uint32_t p, int32_t kind, double fraction);

  void (*rolling_start)();                          // engine_rolling_start
  void (*rolling_update)(double hours_scaled);      // engine_rolling_update
  void (*rolling_reset)();                          // engine_rolling_reset
  double (*estimate_seconds)(uint32_t p, uint32_t bits);  // engine_estimate_seconds of a Factor entry

  void (*timer_clear_all)();
  void (*timer_start)(int i);
  void (*timer_stop)(int i);
  // Prints timer i; flags 1 newline, 4 clear unless CumulativeTiming.
  void (*timer_print)(int i, int flags);

  // 2^p mod q == 1 for q = high*2^64 + mid*2^32 + low, checked apart from
  // the kernels (the big-integer library's powering).
  int (*verify_factor)(uint32_t p, uint32_t high, uint32_t mid, uint32_t low);

  // A result stored: its line in results.txt, then its record (as
  // spool_result) and text in the spool, waiting while they cannot be
  // written. 1 once stored, 0 when a stop came first (the entry and the
  // save file then stay).
  int (*store_result)(const char* line, uint32_t p, int32_t result_kind, const char* factor, double bits);
};

extern TfServices tf_services;
extern const TfServices tf_services_default;

// The default factor check: 2^p mod q with the big-integer library.
int tf_verify_factor_bigint(uint32_t p, uint32_t high, uint32_t mid, uint32_t low);
// The same by plain shift-and-subtract arithmetic (for tests to compare).
int tf_verify_factor_plain(uint32_t p, uint32_t high, uint32_t mid, uint32_t low);
