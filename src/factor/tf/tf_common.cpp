// Pieces the trial-factoring driver and advanced factoring share.
#include "factor/tf/tf_common.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"
#include "platform/folder_file.h"

namespace {

// Runs the engine slice by slice and looks after everything around a slice: set-up, factor check,
// progress, reports and save files. The factor words are the state shared with the engine: the
// caller puts the start of a pass there, tf_setup prepares from them, and each slice leaves its
// position or a factor in them. A caller then alternates tf_timed_slice and tf_after_slice while
// tf_below_end holds, and frees the work area at the end.
uint32_t bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

void progress_line(char* line, size_t size, uint32_t p, int32_t level, int16_t pass,
                   uint32_t bits_done, uint32_t end_high, uint32_t end_mid) {
  int32_t decimals = tf_services.setting("PercentPrecision");
  if (decimals < 0 || decimals > 6) decimals = 6;
  const double pct = tf_services.display_percent(tf_percent_done(pass, bits_done, end_high, end_mid));
  std::snprintf(line, size, "Factoring M%u to 2^%d is %.*f%% complete.", p, level, decimals, pct);
}

}  // namespace

void tf_free_work_area() {
  std::free(tf_work_area);
  tf_work_area = nullptr;
}

void tf_setup(uint32_t p) {
  if (!tf_work_area) {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up. The
    // area is kept between passes and allocated again only after tf_free_work_area.
    constexpr size_t bytes = (TF_WORK_AREA_BYTES + TF_WORK_AREA_ALIGN - 1) / TF_WORK_AREA_ALIGN * TF_WORK_AREA_ALIGN;
    tf_work_area = static_cast<uint8_t*>(std::aligned_alloc(TF_WORK_AREA_ALIGN, bytes));
    if (!tf_work_area) {
      std::fputs("Out of memory for the trial-factoring work area.\n", stderr);
      std::abort();
    }
  }
  // The low word holds p while the engine sets up, so a factor left in the words must be reported
  // before the next tf_setup.
  tf_factor_low = p;
  TfParams* params = tf_engine_setup();
  if (!(tf_engine.cpu_flags & 0x10)) return;
  // L is the bit length of the start: high word 1 gives 65. The fields below are filled only with
  // flag 0x10 set and L of at least 64.
  const uint32_t L = tf_factor_high ? 64 + bit_length(tf_factor_high)
                     : tf_factor_mid ? 32 + bit_length(tf_factor_mid) : 0;
  if (L < 64) return;
  uint32_t e = p;
  int32_t count = 0;
  // Splits p into a leading part e of at most L + 59 and the bits below it, stored lowest first.
  // For p = 35000011 and L = 65 the limit is 124: 19 bits are stored and e ends at 66, so the
  // start power is 2^6 and sse2_shift_start 61.
  while (e > L + 59) {
    params->sse2_exp_bits[count++] = e & 1u;
    e >>= 1;
  }
  params->sse2_exp_bit_count = count;
  const double start_power = e < 90 ? std::ldexp(1.0, static_cast<int>(e) - 60) : 0.0;
  params->sse2_start_power[0] = params->sse2_start_power[1] = start_power;
  params->sse2_shift_fold = static_cast<int32_t>(L) - 58;
  params->sse2_shift_start = 62 - (static_cast<int32_t>(e) - static_cast<int32_t>(L));
  params->sse2_shift_quot = static_cast<int32_t>(L) - 61;
  params->sse2_recip_scale = std::ldexp(1.0, static_cast<int>(L) + 62);
}

// Works in units of 2^32, leaving out the low word. Each of the 16 passes counts for 6.25 percent:
// with bits_done 65, an end of 2^66 and the words halfway between, pass 3 gives (0.5 + 3) * 6.25 =
// 21.875.
double tf_percent_done(int16_t pass, uint32_t bits_done, uint32_t end_high, uint32_t end_mid) {
  double cur = tf_factor_high * 4294967296.0 + tf_factor_mid;
  const double end = end_high * 4294967296.0 + end_mid;
  if (cur > end) cur = end;
  const double start = std::ldexp(1.0, static_cast<int>(bits_done > 32 ? bits_done : 32) - 32);
  // a level that ends where it starts is done (no 0/0)
  const double part = end > start ? (cur - start) / (end - start) : 1.0;
  return (part + pass) * 0.0625 * 100.0;
}

void tf_factor_to_decimal(uint32_t high, uint32_t mid, uint32_t low, char* text) {
  constexpr int digits = 79;
  char sum[digits], power[digits];
  std::memset(sum, 0, digits);
  std::memset(power, 0, digits);
  power[digits - 1] = 1;
  // Goes through the bits from the lowest up, with power holding 2^n as decimal digits, last digit
  // at the end; each set bit adds it to sum. The value 5 becomes 1 + 4.
  for (uint32_t word : {low, mid, high}) {
    for (int bit = 0; bit < 32; ++bit) {
      if ((word >> bit) & 1u) {
        int carry = 0;
        for (int i = digits - 1; i >= 0; --i) {
          const int d = sum[i] + power[i] + carry;
          sum[i] = static_cast<char>(d % 10);
          carry = d / 10;
        }
      }
      int carry = 0;
      for (int i = digits - 1; i >= 0; --i) {
        const int d = 2 * power[i] + carry;
        power[i] = static_cast<char>(d % 10);
        carry = d / 10;
      }
    }
  }
  int i = 0;
  while (i < digits && sum[i] == 0) ++i;
  char* out = text;
  for (; i < digits; ++i) *out++ = static_cast<char>('0' + sum[i]);
  *out = 0;
}

int32_t tf_run_slice_checked(uint32_t p) {
  // The slice overwrites these words, so its start is kept for a redo.
  const uint32_t high = tf_factor_high, mid = tf_factor_mid;
  for (int attempt = 0;; ++attempt) {
    const int r = tf_engine_slice();
    if (r == 2) return 2;
    // 1 divides every number, so 0 and 1 are refused before verify_factor is asked.
    const bool trivial = tf_factor_high == 0 && tf_factor_mid == 0 && tf_factor_low <= 1;
    if (!trivial && tf_services.verify_factor(p, tf_factor_high, tf_factor_mid, tf_factor_low))
      return 1;
    tf_to_screen_and_results("ERROR: Incorrect factor found.\n");
    // Restored before either return below, so a save made after a 3 resumes at this slice and does
    // not skip it. Four bad slices in a row give 3, after three waits.
    tf_factor_high = high;
    tf_factor_mid = mid;
    if (attempt >= TF_FALSE_FACTOR_RETRIES) return 3;
    if (!tf_services.wait_five_minutes()) return 0;
    tf_setup(p);
  }
}

// b moves past the bytes written, so successive calls lay the fields out one after another.
void tf_put16(uint8_t*& b, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  *b++ = static_cast<uint8_t>(u);
  *b++ = static_cast<uint8_t>(u >> 8);
}

void tf_put32(uint8_t*& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) *b++ = static_cast<uint8_t>(v >> (8 * i));
}

int tf_write_file_replacing(const char* name, const uint8_t* bytes, size_t size) {
  char temp[40];
  std::snprintf(temp, sizeof temp, "%s.tmp", name);
  FILE* f = os_fopen(temp, "wb");
  if (!f) return 0;
  bool ok = std::fwrite(bytes, 1, size, f) == size;
  // Each step runs even when an earlier one failed, so the file is closed in every case. The data
  // must be on disk before the rename, or a crash could leave an incomplete file under the real
  // name.
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp, name) != 0) {
    std::remove(temp);
    return 0;
  }
  return 1;
}

int tf_to_screen_and_results(const char* text) {
  tf_services.screen(text);
  return tf_services.results(text);
}

int tf_report_factor(uint32_t p) {
  char dec[96];
  tf_factor_to_decimal(tf_factor_high, tf_factor_mid, tf_factor_low, dec);
  char line[160];
  std::snprintf(line, sizeof line, "M%u has a factor: %s\n", p, dec);
  // The results file first: the server alone having it would lose it here.
  tf_services.screen(line);
  return tf_services.store_result(line, p, 2, dec, 0.0);
}

void tf_report_check_failed(uint32_t p) {
  char line[160];
  std::snprintf(line, sizeof line,
                "ERROR: Trial factoring of M%u stopped: the factor check failed %d times in a row.\n", p,
                TF_FALSE_FACTOR_RETRIES + 1);
  tf_to_screen_and_results(line);
  tf_services.log(line);
}

void tf_report_write_error(const char* name) {
  char line[96];
  std::snprintf(line, sizeof line, "Error writing intermediate file: %s\n", name);
  tf_to_screen_and_results(line);
}

// The time includes redone slices and the waits between them.
int32_t tf_timed_slice(uint32_t p) {
  tf_services.timer_start(0);
  const int32_t r = tf_run_slice_checked(p);
  tf_services.timer_stop(0);
  return r;
}

bool tf_below_end(uint32_t end_high, uint32_t end_mid) {
  return tf_factor_high < end_high || (tf_factor_high == end_high && tf_factor_mid < end_mid);
}

// The counters start at 0 in each pass, so the server, pause and save-time checks run after its
// first slice, then every 128 slices and again after each results line. save_due can be set only
// on those slices.
TfSliceTurn tf_after_slice(TfSliceCounts& counts, uint32_t p, int32_t level, int16_t pass,
                           uint32_t bits_done, uint32_t end_high, uint32_t end_mid,
                           time_t last_save, double save_interval, bool results_on_quiet_stop) {
  const TfServices& S = tf_services;
  TfSliceTurn turn{S.stop_check() != 0, false};
  if (counts.results % 128 == 0 && !turn.stop) {
    if (S.talk_to_server() == 0 || S.pause_check() == 0) turn.stop = true;
    turn.save_due = std::difftime(std::time(nullptr), last_save) > save_interval;
  }
  if (++counts.screen >= S.setting("OutputIterations")) {
    char line[128];
    progress_line(line, sizeof line, p, level, pass, bits_done, end_high, end_mid);
    S.print_timestamp();
    S.screen(line);
    S.screen("  Time: ");
    S.timer_print(0, 1 | 4);
    counts.screen = 0;
  }
  if (++counts.results >= S.setting("ResultsFileIterations") ||
      (results_on_quiet_stop && S.setting("quiet_mode") && turn.stop)) {
    char line[128];
    // One byte is held back for the newline that strcat adds.
    progress_line(line, sizeof line - 1, p, level, pass, bits_done, end_high, end_mid);
    std::strcat(line, "\n");
    S.results(line);
    counts.results = 0;
  }
  return turn;
}
