// The work loop: rounds of server contact, reload and three passes.
#include "engine/work_loop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "engine/engine_hooks.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "engine/stop_check.h"
#include "engine/torture.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/text_io.h"

namespace {

// What processing an entry leads to.
enum class Next { line, same_line, round, stop, leave };

// A round in which no work routine could run waits this long before the
// next one (the server may send work) instead of reloading the file at
// full speed.
constexpr uint32_t IDLE_ROUND_MS = 60000;

int banner_shown = 0;

// What one round has seen so far: whether any work ran, and the lines that
// cannot run now (their save file cannot be read), passed over until the
// next round.
struct Round {
    bool worked = false;
    std::vector<uint32_t> skipped;
    bool skips(uint32_t line) const
    {
        for (uint32_t l : skipped)
            if (l == line) return true;
        return false;
    }
    // The lines below a removed one move up.
    void line_removed(uint32_t line)
    {
        for (uint32_t& l : skipped)
            if (l > line) --l;
    }
};

bool pm1_available()
{
    return engine_hooks.pm1_run && engine_hooks.pm1_choose_bounds;
}

void close_handle(FILE** handle)
{
    if (*handle) std::fclose(*handle);
    *handle = nullptr;
}

void print_sleeping_until(uint32_t t)
{
    char when[64];
    engine_time_text(t, when, sizeof when);
    const size_t n = std::strlen(when);
    if (n > 0 && when[n - 1] == '\n') when[n - 1] = '\0';
    char text[96];
    std::snprintf(text, sizeof text, "Sleeping until %s\n", when);
    os_print(text);
}

int32_t soft_crossover(const WorkEntry& e)
{
    return engine_hooks.ll_soft_crossover ? engine_hooks.ll_soft_crossover(e.k, e.b, e.n, e.c) : 1;
}

void report_bad_file(const char* name)
{
    char text[80];
    std::snprintf(text, sizeof text, "Error reading intermediate file: %s\n", name);
    results_write_and_print(text);
    std::remove(name);
}

void report_setup_error(int32_t code)
{
    char text[64];
    std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", code);
    results_write_and_print(text);
    ini_flush(worktodo_name);
}

// Validation; the number of entries rejected from entry `line` on (0: the
// entry can run): it and the entries right after it that cannot run either,
// each reported, their lines deleted in one write. Other lines of their
// numbers may be valid work.
uint32_t reject_entries(const WorkEntry& e, uint32_t line)
{
    std::string msg = work_refusal(e, work_entry_text(line), engine_factor_line_depth(e.n));
    uint32_t count = 0;
    while (!msg.empty()) {
        log_write(msg.c_str());
        ++count;
        WorkEntry next;
        if (!work_read_entry(line + count, &next)) break;
        msg = work_refusal(next, work_entry_text(line + count), engine_factor_line_depth(next.n));
    }
    if (count) work_delete_entry(line, count);
    return count;
}

// The Lucas-Lehmer step with the save file's state (or a new test).
Next run_ll(const WorkEntry& e, const char* name, uint32_t ll_len, bool* bad_file)
{
    if (!soft_crossover(e)) return Next::stop;
    const int32_t r = ll_setup(e.n, engine_ll_fft_length(e.n));
    if (r != 0) {
        report_setup_error(r);
        return Next::leave;
    }
    // A file of any length is converted as it is read.
    uint32_t counter = 2, shift = 0;
    LlErrorWord error_word = 0;
    if (ll_len) {
        FILE* handle = nullptr;
        int16_t kind = 0;
        bool valid = engine_open_save_header(name, &handle, &kind, &counter) &&
                     ll_read_save_file_at(handle, ll_len, &shift, &error_word);
        if (!valid) {
            fft_number_free(ll_number);
            ll_number = nullptr;
            fft_done();
            *bad_file = true;
            return Next::line;
        }
    }
    const int go_on = ll_test(e.n, counter, shift, error_word);
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();
    return go_on ? Next::round : Next::stop;
}

Next process_entry(const WorkEntry& e, uint32_t line, int pass, int32_t sequential, Round* round)
{
    if (const uint32_t rejected = reject_entries(e, line)) {
        // The walk goes on at the entry that moved into the first one's
        // place (the walk takes the first removal into account itself).
        for (uint32_t k = 1; k < rejected; ++k) round->line_removed(line);
        return Next::same_line;
    }
    if (round->skips(line)) return Next::line;
    // The line as the work begins: its finish takes this line alone.
    const std::string text = work_entry_text(line);
    const bool mersenne = work_is_mersenne(e);
    // P-1 and ECM lines read nothing from the exponent's file.
    const bool reads_file = e.work_type != WORK_PMINUS1 && e.work_type != WORK_ECM;
    const auto skip = [&] {
        round->skipped.push_back(line);
        return Next::line;
    };

    // A bad save file is deleted and the probe repeats with the backups;
    // three tries cover the p, q and r files. The exponent's files are those
    // of 2^n-1: the P-1 and ECM lines of other numbers (their own files have
    // names of their own) leave them as they are.
    for (int attempt = 0;; ++attempt) {
        char name[16];
        engine_save_file_name(name, e.n);
        FILE* handle = nullptr;
        int16_t kind = 0;
        uint32_t counter = 0;
        uint32_t ll_len = 0;
        bool bad = false;
        if (!mersenne) {
            // Nothing to probe.
        } else if (engine_save_file_blocked(name)) {
            // Left alone: a backup moved over it or a new file would lose it.
            if (reads_file) {
                engine_report_blocked_file("intermediate file", name);
                return skip();
            }
        } else if (attempt < 3 && ll_restore_backup(name, e.n)) {
            if (!engine_open_save_header(name, &handle, &kind, &counter) || kind == 3) {
                bad = true;
            } else if (kind != SAVE_KIND_TRIAL_FACTORING && kind != SAVE_KIND_ADVANCED_FACTORING) {
                ll_len = ll_length_of_kind(kind);
                if (!ll_header_fits(kind, counter, e.n)) bad = true;
                close_handle(&handle);
            }
        }
        if (bad) {
            close_handle(&handle);
            report_bad_file(name);
            continue;
        }
        const bool ll_file = ll_len != 0;

        // Trial factoring.
        if (mersenne) {
            bool here = false;
            if (e.work_type == WORK_FACTOR) {
                here = pass == 2 && !ll_file;
            } else if (work_is_test(e) || e.work_type == WORK_PFACTOR) {
                here = ((pass == 1 && sequential == 0) || pass == 2) &&
                       !ini_get_int(quarr_ini_name, "SkipTrialFactoring", 0) && !ll_file;
            }
            int32_t kind_for_depth = e.work_type;
            if (e.work_type == WORK_PFACTOR) kind_for_depth = e.pm1_done ? WORK_DOUBLECHECK : WORK_TEST;
            if (here && engine_tf_depth(e.n, kind_for_depth) > int32_t(e.bits)) {
                if (!engine_hooks.tf_factor_exponent) {
                    engine_not_available("Trial factoring");
                    if (e.work_type == WORK_FACTOR) {
                        close_handle(&handle);
                        return Next::line;
                    }
                } else {
                    if (kind != SAVE_KIND_TRIAL_FACTORING) close_handle(&handle);
                    int32_t found = 0;
                    round->worked = true;
                    const int32_t r =
                        engine_hooks.tf_factor_exponent(e.n, e.bits, &found, kind_for_depth, handle);
                    handle = nullptr;  // the factoring routine closes it
                    if (r == 0) return Next::stop;
                    if (found == 999) {
                        report_bad_file(name);
                        continue;
                    }
                    if (e.work_type == WORK_FACTOR && WellBehavedWork) return Next::same_line;
                    return Next::round;
                }
            }
        }

        // The self-test of the exponent's FFT length.
        if (mersenne && (work_is_test(e) || e.work_type == WORK_PFACTOR) &&
            (pass == 2 || (pass == 1 && sequential == 0 && !e.pm1_done)) && engine_hooks.torture_run) {
            if (!engine_hooks.torture_run(e.n)) {
                close_handle(&handle);
                return Next::stop;
            }
        }

        // P-1.
        if (e.work_type != WORK_ADVANCEDFACTOR) close_handle(&handle);
        const bool pm1_here =
            (e.work_type == WORK_PFACTOR && pass == 2) ||
            (work_is_test(e) && !e.pm1_done && (pass == 2 || (sequential == 0 && pass == 1)) &&
             (!ll_file || counter < e.n / 2));
        if (pm1_here) {
            if (!pm1_available()) {
                engine_not_available("P-1 factoring");
            } else {
                if (!soft_crossover(e)) return Next::stop;
                const int32_t r = engine_run_pfactor(&e, text);
                if (r == ENGINE_WORK_SKIPPED) return skip();
                round->worked = true;
                if (r) return Next::round;
                // Stage 2 left for later: the entry may go on to its test.
                if (stop_reason != STOP_PM1_STAGE2) return Next::stop;
            }
        }

        // The Lucas-Lehmer test.
        const bool ll_here = (e.work_type == WORK_ADVANCEDTEST && pass == 1) ||
                             (work_is_test(e) && ((pass == 2 && (e.pm1_done || (ll_file && counter >= e.n / 2))) ||
                                             pass == 3));
        if (ll_here) {
            round->worked = true;
            const Next n = run_ll(e, name, ll_len, &bad);
            if (bad) {
                report_bad_file(name);
                continue;
            }
            return n;
        }

        // Other kinds.
        if (e.work_type == WORK_ADVANCEDFACTOR && pass == 2) {
            if (!engine_hooks.tf_advanced_factor) {
                engine_not_available("Advanced factoring");
            } else {
                if (kind != SAVE_KIND_ADVANCED_FACTORING) close_handle(&handle);
                const int32_t r = engine_hooks.tf_advanced_factor(e.bits, e.b1, e.b2_start & 0xFFFF,
                                                                  e.b2 & 0xFFFF, handle, text.c_str());
                handle = nullptr;
                if (r == ENGINE_WORK_SKIPPED) return skip();
                round->worked = true;
                return r ? Next::round : Next::stop;
            }
        }
        close_handle(&handle);
        if (e.work_type == WORK_ECM && pass == 2) {
            if (!engine_hooks.ecm_run) {
                engine_not_available("ECM factoring");
            } else {
                const int32_t r = engine_hooks.ecm_run(e.k, e.b, e.n, e.c, e.b1, e.b2_start, e.b2,
                                                       e.curves, e.curve_seed, text.c_str());
                if (r == ENGINE_WORK_SKIPPED) return skip();
                round->worked = true;
                return r ? Next::round : Next::stop;
            }
        }
        if (e.work_type == WORK_PMINUS1 && pass == 2) {
            if (!engine_hooks.pm1_run) {
                engine_not_available("P-1 factoring");
            } else {
                if (!soft_crossover(e)) return Next::stop;
                const int32_t r =
                    engine_hooks.pm1_run(e.k, e.b, e.n, e.c, e.b1, e.b2_start, e.b2, 0, WORK_PMINUS1, text.c_str());
                if (r == ENGINE_WORK_SKIPPED) return skip();
                round->worked = true;
                return r ? Next::round : Next::stop;
            }
        }
        return Next::line;
    }
}

enum class CallEnd { done, window_end };

CallEnd handle_stop()
{
    if (stop_reason == STOP_WINDOW_END) return CallEnd::window_end;
    ini_flush(worktodo_name);
    return CallEnd::done;
}

// The end of an offline run that has nothing (more) to do.
CallEnd no_more_work()
{
    results_write_or_print("There are no more exponents to test.\n");
    // The name comes from quarr.ini: shown printable, as any text of a file.
    const std::string text = std::string("Please send the file ") + text_printable(results_name, TEXT_ONE_LINE) +
                             " to " + ENGINE_MAINTAINER_CONTACT + ".\n";
    results_write_or_print(text.c_str());
    results_write_or_print("Contact the Kestrova server for more exponents.\n");
    ini_flush(worktodo_name);
    return CallEnd::done;
}

// Rounds until work stops; window_end when the run window closed.
CallEnd run_rounds(int32_t sequential)
{
    for (;;) {
        stop_reason = STOP_NONE;
        communicate_now = 1;
        if (!comm_talk_to_server()) return handle_stop();
        if (os_stop_requested()) return handle_stop();

        ini_load(worktodo_name, 1);
        ini_set_write_through(worktodo_name, 0);
        if (ini_line_count(worktodo_name) == 0) {
            if (UseKestrova) {
                os_sleep(1000);
                continue;
            }
            return no_more_work();
        }

        memory_change_time = 0;
        Next next = Next::line;
        Round round;
        for (int pass = WellBehavedWork ? 2 : 1; pass <= 3 && next == Next::line; ++pass) {
            for (uint32_t line = 1;; ++line) {
                WorkEntry e;
                if (!work_read_entry(line, &e)) break;
                memory_step_active = 0;
                next = process_entry(e, line, pass, sequential, &round);
                if (next == Next::same_line) {
                    round.line_removed(line);
                    --line;
                    next = Next::line;
                    continue;
                }
                if (next != Next::line) break;
            }
        }
        if (next == Next::round) continue;
        if (next == Next::leave) {
            ini_flush(worktodo_name);
            return CallEnd::done;
        }
        if (next == Next::stop) {
            if (stop_reason == STOP_MEMORY_CHANGE) {
                os_print("Restarting with new memory settings.\n");
                continue;
            }
            return handle_stop();
        }

        // Every pass ran to its end.
        if (memory_change_time != 0) {
            print_sleeping_until(memory_change_time);
            while (memory_change_time > store_now())
                if (engine_sleep_ms(2000)) {
                    ini_flush(worktodo_name);
                    return CallEnd::done;
                }
        } else if (!round.worked) {
            // Offline nothing will change what can run: end as with an
            // empty file, the lines kept for the user.
            if (!UseKestrova) return no_more_work();
            ini_flush(worktodo_name);
            if (engine_sleep_ms(IDLE_ROUND_MS)) return CallEnd::done;
        }
    }
}

}  // namespace

int engine_entry_needs_prework(const WorkEntry* e)
{
    if (e->n == current_work_exponent) return 0;
    if (e->work_type == WORK_ADVANCEDTEST) return 1;
    if (!work_is_test(*e)) return 0;
    if (ini_get_int(quarr_ini_name, "SequentialWorkToDo", 1) != 0) return 0;
    // Work that this build cannot do is not waited for.
    if (engine_hooks.tf_factor_exponent && engine_tf_depth(e->n, e->work_type) > int32_t(e->bits))
        return 1;
    return !e->pm1_done && pm1_available() ? 1 : 0;
}

uint32_t engine_find_prework()
{
    ini_load(worktodo_name, 1);
    ini_set_write_through(worktodo_name, 0);
    for (uint32_t line = 1;; ++line) {
        WorkEntry e;
        if (!work_read_entry(line, &e)) return 0;
        if (engine_entry_needs_prework(&e)) return line;
    }
}

int engine_run_pfactor(const WorkEntry* e, const std::string& line)
{
    double how_far = double(e->bits), saved = e->work_type == WORK_DOUBLECHECK ? 1.0 : 2.0;
    if (e->work_type == WORK_PFACTOR) {
        how_far = e->how_far_factored;
        saved = e->tests_saved;
    }
    if (!pm1_available()) {
        engine_not_available("P-1 factoring");
        return 0;
    }
    uint32_t b1 = 0, b2 = 0;
    double chance = 0.0;
    engine_hooks.pm1_choose_bounds(e->k, e->b, e->n, e->c, how_far, saved, &b1, &b2, &chance);
    char text[160];
    if (b1 == 0) {
        char number[64];
        fft_describe_modulus(number, e->k, e->b, e->n, e->c);
        std::snprintf(text, sizeof text, "%s does not need P-1 factoring.\n", number);
        results_write_and_print(text);
        // A skip is a finish: kept across a stop and a file that refuses
        // the change, and a stop in its wait stops the work.
        return result_entry_done(e->k, e->b, e->n, e->c, WORK_DONE_PMINUS1, uint32_t(e->work_type), nullptr, line)
                   ? 1
                   : 0;
    }
    std::snprintf(text, sizeof text, "Starting P-1 factoring with B1=%u, B2=%u\n", b1, b2);
    os_print(text);
    std::snprintf(text, sizeof text, "Chance of finding a factor is an estimated %.3g%%\n", chance * 100.0);
    os_print(text);
    memory_step_active = 1;
    return engine_hooks.pm1_run(e->k, e->b, e->n, e->c, b1, b1, b2, e->bits, e->work_type, line.c_str());
}

void engine_work_loop()
{
    selftest_temp_sweep();
    if (!banner_shown) {
        banner_shown = 1;
        char text[80];
        std::snprintf(text, sizeof text, "Mersenne number primality test program version %s\n",
                      QUARRION_VERSION);
        os_print(text);
    }
    for (;;) {
        while (schedule_next_start != 0) {
            print_sleeping_until(schedule_next_start);
            while (schedule_next_start > store_now())
                if (engine_sleep_ms(2000)) return;
            ini_read_settings();
        }
        if (os_stop_requested()) return;
        os_set_priority(Priority);
        spool_queue_dates_if_due();
        next_contact_time = 0;
        const int32_t sequential = ini_get_int(quarr_ini_name, "SequentialWorkToDo", 1);
        if (run_rounds(sequential) == CallEnd::window_end) {
            ini_read_settings();
            continue;
        }
        return;
    }
}
