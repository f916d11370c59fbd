// The trial-factoring driver, its save file and its reports.
#include "factor/tf/tf_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/save_file_name.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_depth.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"

namespace {

uint32_t bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

int get16(FILE* f, int16_t* v) {
  uint8_t b[2];
  if (std::fread(b, 1, 2, f) != 2) return 0;
  *v = static_cast<int16_t>(b[0] | (b[1] << 8));
  return 1;
}
int get32(FILE* f, uint32_t* v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return 0;
  *v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return 1;
}

// The check value of a "no factor" line: a fixed mix of the exponent.
uint32_t no_factor_check_value(uint32_t p) {
  uint32_t v = p ^ 0x5A3C9E17u;
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

}  // namespace

int tf_write_save_file(const char* name, const TfSaveFile& s) {
  uint8_t buf[TF_SAVE_FILE_BYTES];
  uint8_t* b = buf;
  tf_put16(b, s.kind);
  tf_put32(b, s.counter);
  tf_put16(b, s.format);
  tf_put16(b, s.found);
  tf_put16(b, s.end_known);
  tf_put16(b, s.bits_done);
  tf_put16(b, s.pass);
  tf_put32(b, s.factor_high);
  tf_put32(b, s.factor_mid);
  tf_put32(b, s.end_high);
  tf_put32(b, s.end_mid);
  return tf_write_file_replacing(name, buf, sizeof buf);
}

int tf_read_save_fields(FILE* f, TfSaveFile* s, int* old_layout) {
  s->kind = SAVE_KIND_TRIAL_FACTORING;
  s->counter = 0;
  int16_t field;
  if (!get16(f, &field) || !get16(f, &s->found)) return 0;
  s->format = field;
  if (static_cast<uint16_t>(field - 1) < 900) {
    // the older 22-byte layout: no level, end below 2^64
    *old_layout = 1;
    uint32_t ignored;
    s->pass = static_cast<int16_t>(field - 1);
    s->factor_high = 0;
    s->end_high = 0;
    s->end_known = 1;
    s->bits_done = 0;
    if (!get32(f, &s->factor_mid) || !get32(f, &ignored) || !get32(f, &s->end_mid)) return 0;
  } else {
    *old_layout = 0;
    if (!get16(f, &s->end_known) || !get16(f, &s->bits_done) || !get16(f, &s->pass) ||
        !get32(f, &s->factor_high) || !get32(f, &s->factor_mid) || !get32(f, &s->end_high) ||
        !get32(f, &s->end_mid))
      return 0;
  }
  // Fields out of range would steer the passes wrongly or claim a factor.
  if (s->pass < 0 || s->pass > 15) return 0;
  if (s->found != 0 && s->found != 1) return 0;
  if (s->end_known != 0 && s->end_known != 1) return 0;
  if (s->bits_done < 0 || s->bits_done > TF_MAX_DEPTH) return 0;
  return 1;
}

int tf_fit_saved_end(TfSaveFile* s, uint32_t bits_done, int32_t depth) {
  if (bits_done >= static_cast<uint32_t>(depth)) return 1;
  using u128 = unsigned __int128;
  u128 end = static_cast<u128>(s->end_high) << 64 | static_cast<u128>(s->end_mid) << 32;
  // The level and end as the loop below takes them on resuming.
  int32_t level = bits_done < 50 ? 50 : static_cast<int32_t>(bits_done) + 1;
  if (s->end_known) {
    if (s->end_high != 0 || s->end_mid == 0xFFFFFFFFu) {
      level = 64;
      end = u128{1} << 64;
    } else {
      level = 31 + static_cast<int32_t>(bit_length(s->end_mid));
    }
  }
  // A level below 50 bits ends at 2^50 or at the depth of its run, which
  // may have been greater than today's.
  const int32_t widest = std::min(level, bits_done < 50 ? std::max(depth, 50) : depth);
  if (end > (u128{1} << widest)) return 0;
  const int32_t now = std::min(level, depth);
  const u128 top = u128{1} << now;
  if (end > top) {
    // A lowered depth: the passes done reach past the new end, which the
    // pass in progress and the passes left stop at.
    end = top;
  } else if (end < top && !s->found && !s->end_known) {
    // A raised depth: the passes done stop at the file's end, so that level
    // is finished first and the loop goes on from it. Runs only ever write
    // a power of two above the bits done here.
    if (end == 0 || (end & (end - 1)) != 0) return 0;
    int32_t bits = 0;
    while ((u128{1} << bits) < end) ++bits;
    if (bits < 32 || bits <= static_cast<int32_t>(bits_done)) return 0;
    s->end_known = 1;
  }
  s->end_high = static_cast<uint32_t>(end >> 64);
  s->end_mid = static_cast<uint32_t>(end >> 32);
  return 1;
}

int32_t tf_factor_exponent(uint32_t p, uint32_t bits_done, int32_t* found, int32_t work_type,
                           FILE* save_file) {
  const TfServices& S = tf_services;
  const double save_interval = S.setting("DiskWriteTime") * 60.0;
  S.timer_clear_all();
  time_t last_save = std::time(nullptr);
  char name[32];
  engine_save_file_name(name, p);
  const uint32_t entry_bits = bits_done;

  int32_t depth = tf_depth_for_exponent(p, work_type);
  if (depth < 32) depth = 32;
  if (depth > TF_MAX_DEPTH) depth = TF_MAX_DEPTH;  // deeper ends overflow the factor words
  int16_t end_known = 0, pass = 0;
  uint32_t end_high = 0, end_mid = 0;
  int resumed = 0;
  // Set once a level is finished here: all below bits done is searched, so
  // the next level starts there even below 50 bits.
  bool below_searched = false;

  if (save_file) {
    TfSaveFile s{};
    int old_layout = 0;
    const int ok = tf_read_save_fields(save_file, &s, &old_layout) &&
                   tf_fit_saved_end(&s, old_layout ? bits_done : static_cast<uint32_t>(s.bits_done), depth);
    std::fclose(save_file);
    if (!ok) {
      *found = TF_SAVE_FILE_UNREADABLE;
      return 1;
    }
    *found = s.found;
    pass = s.pass;
    tf_factor_high = s.factor_high;
    tf_factor_mid = s.factor_mid;
    end_high = s.end_high;
    end_mid = s.end_mid;
    end_known = s.end_known;
    if (!old_layout) bits_done = static_cast<uint32_t>(s.bits_done);
    resumed = 1;
  } else {
    S.rolling_start();
    *found = 0;
  }

  auto save = [&] {
    TfSaveFile s{SAVE_KIND_TRIAL_FACTORING, 0, TF_SAVE_FORMAT, static_cast<int16_t>(*found), end_known,
                 static_cast<int16_t>(bits_done), pass, tf_factor_high, tf_factor_mid, end_high, end_mid};
    if (!tf_write_save_file(name, s)) tf_report_write_error(name);
  };

  if (bits_done < static_cast<uint32_t>(depth)) {
    char line[96];
    std::snprintf(line, sizeof line, "%s factoring M%u to 2^%d\n", save_file ? "Resuming" : "Starting", p,
                  depth);
    S.screen(line);
  } else if (!save_file) {
    return 1;
  }

  while (bits_done < static_cast<uint32_t>(depth)) {
    int32_t level = bits_done < 50 ? 50 : static_cast<int32_t>(bits_done) + 1;
    if (end_known) {
      if (end_high != 0 || end_mid == 0xFFFFFFFFu) {
        level = 64;
        end_high = 1;
        end_mid = 0;
      } else {
        level = 31 + static_cast<int32_t>(bit_length(end_mid));
      }
    }
    if (level > depth) level = depth;
    if (!resumed) {
      if (level >= 64) {
        end_high = 1u << (level - 64);
        end_mid = 0;
      } else {
        end_high = 0;
        end_mid = 1u << (level - 32);
      }
    }
    TfSliceCounts counts;
    if (!resumed) pass = 0;

    for (;;) {
      if (pass >= 16) {
        if (*found) goto finish;
        end_known = 0;
        bits_done = static_cast<uint32_t>(level);
        below_searched = true;
        break;
      }
      if (resumed) {
        resumed = 0;
        if (tf_factor_high == 0 && tf_factor_mid == 0 && pass != 0) tf_factor_mid = 1;
      } else if (bits_done < 32 || (bits_done < 50 && !below_searched)) {
        tf_factor_high = 0;
        tf_factor_mid = pass == 0 ? 0 : 1;
      } else if (bits_done < 64) {
        tf_factor_high = 0;
        tf_factor_mid = 1u << (bits_done - 32);
      } else {
        tf_factor_high = 1u << (bits_done - 64);
        tf_factor_mid = 0;
      }
      tf_pass = pass;
      tf_setup(p);

      for (;;) {
        if (counts.screen % 4096 == 0) {
          const double fraction =
              *found ? 999.0
                     : std::pow(0.5, depth - level + 1) *
                           (1.0 + tf_percent_done(pass, bits_done, end_high, end_mid) / 100.0);
          S.work_progress(p, 1, fraction);
        }
        const int32_t r = tf_timed_slice(p);
        if (r == 1) {
          if (!tf_report_factor(p)) {
            // Not saved either: the last save is from before the factor,
            // so the next run finds it again.
            tf_free_work_area();
            return 0;
          }
          *found = 1;
          if (work_type == TF_WORK_FACTOR && S.factor_override() <= 60) {
            end_high = tf_factor_high;
            end_mid = tf_factor_mid + 1;
            if (end_mid == 0) ++end_high;
            end_known = 0;  // the end is the factor's, no level's
            ++pass;
            break;
          }
          // Outside override mode the level would only find this factor
          // again: finish now.
          goto finish;
        }
        if (r == 0) {
          tf_free_work_area();
          return 0;
        }
        if (r == 3) {
          tf_report_check_failed(p);
          save();
          tf_free_work_area();
          return 0;
        }
        const TfSliceTurn turn =
            tf_after_slice(counts, p, level, pass, bits_done, end_high, end_mid, last_save, save_interval, true);
        if (turn.stop) {
          save();
          tf_free_work_area();
          return 0;
        }
        if (!tf_below_end(end_high, end_mid)) {
          ++pass;
          break;
        }
        if (turn.save_due) {
          save();
          last_save = std::time(nullptr);
        }
      }
    }
  }

finish:
  if (*found) {
    if (!S.work_entry_done(1.0, 2, p, -1, 0, 0, nullptr)) {
      tf_free_work_area();
      return 0;
    }
  } else {
    char line[128];
    std::snprintf(line, sizeof line, "M%u no factor to 2^%u, Wc%d: %08X\n", p, bits_done, 7,
                  no_factor_check_value(p));
    // The entry and the save file go only once the results file (then the
    // spool) has the line.
    S.screen(line);
    if (!S.store_result(line, p, 0, nullptr, static_cast<double>(bits_done)) ||
        !S.work_entry_done(1.0, 2, p, -1, 0, static_cast<int32_t>(bits_done), nullptr)) {
      tf_free_work_area();
      return 0;
    }
    int32_t hours = S.setting("CPUHours");
    if (hours <= 0) hours = 1;
    S.rolling_update(S.estimate_seconds(p, entry_bits) * 24.0 / hours);
  }
  std::remove(name);
  S.rolling_reset();
  tf_free_work_area();
  return 1;
}
