// Advanced factoring of exponent ranges and the factor-list check.
#include "factor/tf/tf_advanced.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/engine_hooks.h"
#include "engine/save_file_name.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"
#include "store/is_prime.h"
#include "store/text_io.h"

namespace {

// Levels whose end 2^level still fits the factor words.
constexpr int32_t LEVEL_FIRST = 32;
constexpr int32_t LEVEL_LAST = TF_MAX_DEPTH;
// The work file lets through only levels that run.
static_assert(WORK_LEVEL_LAST == uint32_t(LEVEL_LAST) && WORK_LEVEL_FIRST >= 1);

uint32_t get32(const uint8_t* b)
{
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
int16_t get16(const uint8_t* b) { return int16_t(uint16_t(b[0] | (b[1] << 8))); }

// The check value of a "no factor from" line: a fixed mix of the exponent.
uint32_t range_check_value(uint32_t p)
{
    uint32_t v = p * 0x9E3779B1u ^ 0xC2B2AE35u;
    v ^= v >> 15;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    return v;
}

// The first words of a pass of a level.
void pass_start_words(int32_t level, int16_t pass)
{
    if (level <= 32) {
        tf_factor_high = 0;
        tf_factor_mid = pass == 0 ? 0 : 1;
    } else if (level <= 64) {
        tf_factor_high = 0;
        tf_factor_mid = 1u << (level - 33);
    } else {
        tf_factor_mid = 0;
        tf_factor_high = 1u << (level - 65);
    }
}

enum class Outcome { no_factor, factor, stop };

}  // namespace

int tf_advanced_write_save(const char* name, const TfAdvancedState& s)
{
    uint8_t buf[TF_ADVANCED_SAVE_BYTES];
    uint8_t* b = buf;
    tf_put16(b, SAVE_KIND_ADVANCED_FACTORING);
    tf_put32(b, s.exponent);
    tf_put32(b, s.exponent);
    tf_put16(b, s.pass);
    tf_put16(b, s.level);
    tf_put32(b, s.factor_high);
    tf_put32(b, s.factor_mid);
    return tf_write_file_replacing(name, buf, sizeof buf);
}

int tf_advanced_read_save(FILE* f, TfAdvancedState* s)
{
    uint8_t b[TF_ADVANCED_SAVE_BYTES - SAVE_FILE_HEADER_BYTES];
    if (std::fread(b, 1, sizeof b, f) != sizeof b) return 0;
    s->exponent = get32(b);
    s->pass = get16(b + 4);
    s->level = get16(b + 6);
    s->factor_high = get32(b + 8);
    s->factor_mid = get32(b + 12);
    return 1;
}

int32_t tf_advanced_factor(uint32_t first, uint32_t last, uint32_t low_arg, uint32_t high_arg,
                           FILE* save_file, const char* line)
{
    const TfServices& S = tf_services;
    const double save_interval = S.setting("DiskWriteTime") * 60.0;
    S.timer_clear_all();
    time_t last_save = std::time(nullptr);
    S.rolling_reset();

    if (first == TF_CHECK_FACTORS_EXPONENT) {
        if (save_file) std::fclose(save_file);
        return tf_check_factors_file() ? 0 : ENGINE_WORK_SKIPPED;
    }

    const int32_t low = int32_t(int16_t(low_arg)), high = int32_t(int16_t(high_arg));
    const bool upwards = first <= last;
    // Below 2^32 the engine's small-factor path covers every level at
    // once; above LEVEL_LAST the ends no longer fit the factor words.
    const int32_t level_from = low < LEVEL_FIRST ? LEVEL_FIRST : low;
    const int32_t level_to = high > LEVEL_LAST ? LEVEL_LAST : high < LEVEL_FIRST ? LEVEL_FIRST : high;
    // The "no factor" line names what ran: to the end of the last level
    // run, from the bottom of the first one, or from the level asked for
    // where the small-factor path searched from the smallest candidate on.
    // No level run, no claim.
    const bool levels_run = level_from <= level_to;
    const int32_t claim_from = level_from == LEVEL_FIRST ? (low < 1 ? 0 : low - 1) : level_from - 1;
    const int32_t claim_to = level_to;

    char name[32];
    engine_save_file_name(name, 0);

    TfAdvancedState state{first, 0, int16_t(level_from), 0, 0};
    bool resumed = false;
    if (save_file) {
        TfAdvancedState s{};
        const int read = tf_advanced_read_save(save_file, &s);
        std::fclose(save_file);
        const uint32_t lo = upwards ? first : last, hi = upwards ? last : first;
        // Fields outside the entry would send the run somewhere else.
        if (read && s.exponent >= lo && s.exponent <= hi && s.exponent % 2 == 1 &&
            store_is_prime(s.exponent) && s.pass >= 0 && s.pass <= 15 &&
            s.level >= level_from && s.level <= level_to) {
            state = s;
            tf_factor_high = s.factor_high;
            tf_factor_mid = s.factor_mid;
            resumed = true;
        } else {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Ignoring the unusable advanced factoring save file %s.\n", name);
            tf_to_screen_and_results(line);
        }
    }

    auto save = [&](uint32_t p, int16_t pass, int32_t level) {
        const TfAdvancedState s{p, pass, int16_t(level), tf_factor_high, tf_factor_mid};
        if (!tf_advanced_write_save(name, s)) tf_report_write_error(name);
    };

    // One exponent over its levels: the factor, no factor, or a stop.
    auto factor_exponent = [&](uint32_t p) -> Outcome {
        int32_t level = resumed ? state.level : level_from;
        for (; level <= level_to; ++level) {
            uint32_t end_high, end_mid;
            if (level < 64) {
                end_high = 0;
                end_mid = 1u << (level - 32);
            } else {
                end_mid = 0;
                end_high = 1u << (level - 64);
            }
            int16_t pass = resumed ? state.pass : 0;
            for (; pass <= 15; ++pass) {
                if (resumed) {
                    if (tf_factor_high == 0 && tf_factor_mid == 0 && pass != 0) tf_factor_mid = 1;
                } else {
                    pass_start_words(level, pass);
                }
                tf_pass = pass;
                tf_setup(p);
                resumed = false;
                TfSliceCounts counts;
                while (tf_below_end(end_high, end_mid)) {
                    const int32_t r = tf_timed_slice(p);
                    if (r == 1) {
                        // Stopped before it was stored: the last save is
                        // from before the factor.
                        if (!tf_report_factor(p)) return Outcome::stop;
                        return Outcome::factor;
                    }
                    if (r == 0) return Outcome::stop;
                    if (r == 3) {
                        tf_report_check_failed(p);
                        save(p, pass, level);
                        return Outcome::stop;
                    }
                    const TfSliceTurn turn = tf_after_slice(counts, p, level, pass, uint32_t(level - 1),
                                                            end_high, end_mid, last_save, save_interval,
                                                            false);
                    if (turn.stop) {
                        save(p, pass, level);
                        return Outcome::stop;
                    }
                    if (turn.save_due) {
                        save(p, pass, level);
                        last_save = std::time(nullptr);
                    }
                }
            }
        }
        if (!levels_run) return Outcome::no_factor;
        char line[128];
        std::snprintf(line, sizeof line, "M%u no factor from 2^%d to 2^%d, Wc%d: %08X\n", p,
                      claim_from, claim_to, 7, range_check_value(p));
        tf_to_screen_and_results(line);
        S.spool_text(line);
        return Outcome::no_factor;
    };

    // 64 bits, so a range at either end of the 32-bit numbers ends.
    int64_t p = resumed ? int64_t(state.exponent) : int64_t(first);
    const int64_t step = upwards ? 2 : -2;
    if (p % 2 == 0) p += upwards ? 1 : -1;
    for (; upwards ? p <= int64_t(last) : p >= int64_t(last); p += step) {
        if (p < 2 || !store_is_prime(uint32_t(p))) {
            resumed = false;
            continue;
        }
        if (p < int64_t(TF_ADVANCED_MIN_EXPONENT)) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "Advanced factoring skips M%u: exponents below %u are not supported.\n",
                          uint32_t(p), TF_ADVANCED_MIN_EXPONENT);
            tf_to_screen_and_results(line);
            resumed = false;
            continue;
        }
        if (factor_exponent(uint32_t(p)) == Outcome::stop) {
            tf_free_work_area();
            return 0;
        }
        resumed = false;
    }
    std::remove(name);
    // A stop in the wait for worktodo.ini is a stop: no other entry runs
    // until the file has the range's finish, which takes the range's own
    // line (its n names no number).
    const int done = S.work_entry_done(1.0, 2, 0, -1, 0, 0, line);
    tf_free_work_area();
    return done ? 1 : 0;
}

namespace {

constexpr size_t TOKEN_CHARS = 255;

// The next blank-separated token (at most TOKEN_CHARS kept); false at the end.
bool read_token(FILE* f, char* token)
{
    int ch;
    do {
        ch = std::fgetc(f);
    } while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v');
    if (ch == EOF) return false;
    size_t n = 0;
    while (ch != EOF && !(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' ||
                          ch == '\v')) {
        if (n < TOKEN_CHARS) token[n++] = char(ch);
        ch = std::fgetc(f);
    }
    token[n] = '\0';
    return true;
}

// The exponent as "%ld" would read it, within 32 bits; false when no number.
bool read_exponent(FILE* f, int32_t* p)
{
    long long v = 0;
    if (std::fscanf(f, "%lld", &v) != 1) return false;
    *p = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    return true;
}

// A line about one entry of the list; the token is quoted printable, so
// that a control byte of the file neither reaches the terminal nor the
// results file.
std::string check_line(const char* format, int32_t p, const char* token)
{
    char line[TOKEN_CHARS + 64];
    std::snprintf(line, sizeof line, format, p, text_printable(token, TEXT_ONE_LINE).c_str());
    return line;
}

void check_message(const char* format, int32_t p, const char* token)
{
    tf_to_screen_and_results(check_line(format, p, token).c_str());
}

}  // namespace

int tf_check_factors_file()
{
    // Through the shared text reader: any line end, and a final Ctrl-Z
    // dropped, as in every other text file.
    FILE* f = text_open_read("factors");
    if (!f) {
        tf_services.screen("File named 'factors' could not be opened.\n");
        return 0;
    }
    const bool sse2 = (tf_cpu_flags_source() & 0x10) != 0;
    const uint32_t too_big = sse2 ? 1u << 22 : 1u << 12;
    char token[TOKEN_CHARS + 1];
    for (;;) {
        int32_t p = 0;
        if (!read_exponent(f, &p) || p == 0) break;
        if (!read_token(f, token)) break;

        // q = 10q + digit in 96 bits.
        uint32_t q[3] = {0, 0, 0};  // low, mid, high
        bool big = false;
        for (const char* s = token; *s && !big; ++s) {
            if (*s < '0' || *s > '9') continue;
            uint64_t carry = uint64_t(*s - '0');
            for (uint32_t& w : q) {
                const uint64_t v = uint64_t(w) * 10 + carry;
                w = uint32_t(v);
                carry = v >> 32;
            }
            big = q[2] >= too_big;
        }
        if (big) {
            check_message("%d%s factor too big.\n", p, token);
        } else if (p < 2 || !store_is_prime(uint32_t(p))) {
            check_message("%d not a prime.\n", p, token);
        } else if (uint32_t(p) < TF_ADVANCED_MIN_EXPONENT) {
            check_message("%d%s exponent below 32 is not supported.\n", p, token);
        } else {
            const uint32_t residue = (16 * (q[2] % 120) + 16 * (q[1] % 120) + q[0] % 120) % 120;
            int index = -1;
            for (int i = 0; i < 16; ++i)
                if (tf_class_residues[i] == residue) index = i;
            bool found = false;
            if (index >= 0) {
                tf_pass = index;
                tf_factor_high = q[2];
                tf_factor_mid = q[1];
                tf_setup(uint32_t(p));
                for (;;) {
                    const int r = tf_engine_slice();
                    if (r == 1 && tf_factor_high == q[2] && tf_factor_mid == q[1] &&
                        tf_factor_low == q[0]) {
                        found = true;
                        break;
                    }
                    if (r == 1 && q[2] == 0 && q[1] == 0) {
                        // Below 2^32 the engine names the smallest factor of
                        // every class at each call; the listed one is then
                        // checked on its own instead of asking again.
                        found = tf_services.verify_factor(uint32_t(p), 0, 0, q[0]) != 0;
                        break;
                    }
                    if (tf_factor_mid != q[1] || tf_factor_high != q[2]) break;
                }
            }
            if (found) {
                const std::string line = check_line("%d%s factored OK.\n", p, token);
                if (tf_services.setting("quiet_mode"))
                    tf_services.results(line.c_str());
                else
                    tf_services.screen(line.c_str());
            } else {
                check_message("%d%s factor not found.\n", p, token);
            }
        }
        if (tf_services.stop_check()) break;
    }
    std::fclose(f);
    tf_free_work_area();
    return 1;
}
