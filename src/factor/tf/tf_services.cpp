// Stand-alone defaults of the services trial factoring calls.
#include "factor/tf/tf_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "platform/folder_file.h"

namespace {

// Looks the key up by exact, case-sensitive text; a key missing from the table gives 0, the same
// answer as a listed key whose value is 0.
int32_t default_setting(const char* key) {
  struct Row {
    const char* key;
    int32_t value;
  };
  static const Row rows[] = {
      {"DiskWriteTime", 30},   {"OutputIterations", 10000}, {"ResultsFileIterations", 999999999},
      {"PercentPrecision", 2}, {"CPUHours", 24},            {"CumulativeTiming", 0},
      {"UseKestrova", 0},      {"quiet_mode", 0},
  };
  for (const Row& r : rows)
    if (!std::strcmp(r.key, key)) return r.value;
  return 0;
}

int32_t default_factor_override() { return 99; }
// Here 0 means carry on, whereas the pause and server hooks, filled by go_on, report a stop with
// 0.
int no_stop() { return 0; }
int go_on() { return 1; }
int full_wait() { return 1; }
void to_stdout(const char* text) { std::fputs(text, stdout); }

int to_results(const char* text) {
  FILE* f = os_fopen("results.txt", "ab");
  if (!f) return 0;
  const bool ok = std::fputs(text, f) >= 0;
  // The file is closed even after a failed write, and the close counts too, since buffered text
  // may only be written out there.
  return std::fclose(f) == 0 && ok ? 1 : 0;
}

void nothing_text(const char*) {}
// Each step once, through the table's own hooks.
int store_once(const char* line, uint32_t p, int32_t kind, const char* factor, double bits) {
  // Stops at the first step that returns 0; with the default hooks a line already appended to
  // results.txt stays there, so a repeated call appends it again.
  return tf_services.results(line) && tf_services.spool_result(p, kind, factor, bits) &&
         tf_services.spool_text(line);
}
void nothing() {}
double clamp_percent(double x) { return x > 100.0 ? 100.0 : x < 0.0 ? 0.0 : x; }
int no_spool_result(uint32_t, int32_t, const char*, double) { return 1; }
int no_spool_text(const char*) { return 1; }
int no_work_done(double, uint32_t, uint32_t, int32_t, int32_t, int32_t, const char*) { return 1; }
void no_progress(uint32_t, int32_t, double) {}
void no_rolling(double) {}
double no_estimate(uint32_t, uint32_t) { return 0.0; }

double timer_total[10];
double timer_began[10];

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void default_timer_clear_all() {
  for (double& t : timer_total) t = 0;
}
void default_timer_start(int i) { timer_began[i] = now_seconds(); }
// Adds to the total, so several start and stop pairs accumulate until a clear; i must be 0 to 9.
void default_timer_stop(int i) { timer_total[i] += now_seconds() - timer_began[i]; }
void default_timer_print(int i, int flags) {
  std::printf("%.3f sec.%s", timer_total[i], (flags & 1) ? "\n" : "");
  if (flags & 4) timer_total[i] = 0;
}

}  // namespace

int tf_verify_factor_plain(uint32_t p, uint32_t high, uint32_t mid, uint32_t low) {
  using u128 = unsigned __int128;
  const u128 q = (u128{high} << 64) | (u128{mid} << 32) | low;
  // A q of 0 would make 1 % q below a division by zero.
  if (q <= 1) return 0;
  // x < q < 2^96; products by doubling and conditional subtraction only
  auto addmod = [q](u128 a, u128 b) {
    // Both terms are below q < 2^96, so the sum fits in 128 bits and one subtraction brings it
    // below q.
    const u128 s = a + b;
    return s >= q ? s - q : s;
  };
  auto mulmod = [&](u128 a, u128 b) {
    u128 r = 0;
    // b is below 2^96, so bit 95 is the highest that can be set.
    for (int i = 95; i >= 0; --i) {
      r = addmod(r, r);
      if ((b >> i) & 1) r = addmod(r, a);
    }
    return r;
  };
  u128 x = 1 % q;
  // Walks p from its top bit: a square for each bit, then a doubling for a 1. For p = 11 and q =
  // 23, x goes 1, 2, 4, 9, 1, so 23 divides 2^11 - 1.
  for (int b = 31; b >= 0; --b) {
    x = mulmod(x, x);
    if ((p >> b) & 1u) x = addmod(x, x);
  }
  return x == 1;
}

int tf_verify_factor_bigint(uint32_t p, uint32_t high, uint32_t mid, uint32_t low) {
  BigInt* q = big_new(100);
  BigInt* x = big_new(100);
  big_set_uint(high, q);
  big_shift_left(32, q);
  big_add_uint(mid, q);
  big_shift_left(32, q);
  big_add_uint(low, q);
  big_set_int(2, x);
  big_powmod_int(x, static_cast<int32_t>(p), q);  // the exponent is read as unsigned
  const int ok = x->sign_len == 1 && x->words[0] == 1;
  std::free(q);
  std::free(x);
  return ok;
}

// Filled by position, so the order must follow the fields of TfServices; several hooks share a
// signature, and swapping those would still compile.
const TfServices tf_services_default = {
    default_setting, default_factor_override, no_stop,       go_on,
    go_on,           full_wait,               to_stdout,     to_results,
    nothing_text,    nothing,                 clamp_percent, no_spool_result,
    no_spool_text,   no_work_done,            no_progress,   nothing,
    no_rolling,      nothing,                 no_estimate,   default_timer_clear_all,
    default_timer_start, default_timer_stop,  default_timer_print, tf_verify_factor_bigint,
    store_once,
};

TfServices tf_services = tf_services_default;
