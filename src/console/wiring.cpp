// Connects each subsystem's service table to the routines that serve it.
#include "console/startup.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "console/menu.h"
#include "console/os_services.h"
#include "console/wiring.h"
#include "cpu/cpu.h"
#include "cpu/timer.h"
#include "engine/engine_hooks.h"
#include "engine/estimate.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "engine/torture.h"
#include "engine/stop_check.h"
#include "engine/work_loop.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_bounds.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/qa_modes.h"
#include "factor/tf/tf_advanced.h"
#include "factor/tf/tf_bench.h"
#include "factor/tf/tf_depth.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "platform/claim.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/comm_message.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/worktodo.h"

namespace {

// Joins subsystems that know each other only through tables of function pointers.
// console_wire_services fills those global tables, and the small functions before it are adapters
// for routines whose signature or data does not fit the table entry: they convert arguments, build
// a server message or read a global at the time of the call. It has to run before console_main,
// whose settings read and mode choice already go through the tables. tf_setting, the first
// adapter, answers trial factoring's look-ups by key.
int32_t tf_setting(const char* key)
{
    struct Entry {
        const char* key;
        const void* value;
        bool is_int;
    };
    // Holds addresses, not values, so a setting changed after the first call is still seen.
    static const Entry table[] = {
        {"DiskWriteTime", &DiskWriteTime, false},
        {"OutputIterations", &OutputIterations, false},
        {"ResultsFileIterations", &ResultsFileIterations, false},
        {"PercentPrecision", &PercentPrecision, false},
        {"CPUHours", &CPUHours, false},
        {"CumulativeTiming", &CumulativeTiming, false},
        {"UseKestrova", &UseKestrova, false},
        {"quiet_mode", &quiet_mode, true},
    };
    for (const Entry& e : table) {
        if (std::strcmp(e.key, key) != 0) continue;
        // The pointer's type was lost in the table, so is_int must match the variable's real type:
        // true for int, false for int32_t.
        return e.is_int ? *static_cast<const int*>(e.value) : *static_cast<const int32_t*>(e.value);
    }
    // Unlisted keys go to the default table. Asking tf_services here would call this function
    // again without end, since its setting entry is this function.
    return tf_services_default.setting(key);
}

int32_t tf_factor_override() { return ini_get_int(quarr_ini_name, "FactorOverride", 99); }

// The flags as cpu_init left them, the local.ini overrides applied.
uint32_t tf_cpu_flags() { return cpu_flags; }

// The advanced-factoring save file is deleted when its range is done, so a
// name that leaves the folder or is one of the file set's own files is not
// used: the file would be overwritten and then removed.
bool usable_save_name(const char* name)
{
    if (std::strchr(name, '/')) return false;
    // Read at each call, so these are the names of the file set in use. The comparison is exact,
    // and a file added to the set needs an entry here to be protected.
    const char* const own[] = {quarr_ini_name, local_ini_name, spool_name,   worktodo_name,
                               results_name,   log_name,       "kestrova.ini"};
    for (const char* n : own)
        if (std::string_view(name) == n) return false;
    return true;
}

// Has three outcomes: an empty text when no name is set, the name when it is usable, and null when
// it is refused. The text lies in a static buffer that the next call overwrites, so a caller that
// keeps it must copy it.
const char* adv_fac_file_name()
{
    static char name[10];
    static char refused[10];
    ini_get_string(quarr_ini_name, "AdvFacFileName", name, sizeof name, "");
    if (!name[0] || usable_save_name(name)) return name;
    // Said once per name, not at every look-up.
    if (std::strcmp(name, refused) != 0) {
        // Both arrays have the same size, so the whole buffer is copied. Only the latest refused
        // name is remembered; it starts empty, and an empty name never gets here, so the first
        // refusal is always reported.
        std::memcpy(refused, name, sizeof refused);
        char line[96];
        // The fixed text takes 59 characters and the name at most 9, so 68 and the terminator fit
        // in 96.
        std::snprintf(line, sizeof line, "AdvFacFileName=%s cannot be used; the save file is p0000000.\n",
                      name);
        os_print(line);
        results_write(line);
    }
    return nullptr;
}

int tf_results(const char* text) { return results_write(text); }

// The kind selects which argument counts: without a factor the message carries the depth in bits
// and factor is ignored; otherwise it carries the factor and bits is ignored.
int tf_spool_result(uint32_t p, int32_t kind, const char* factor, double bits)
{
    ServerMessage msg;
    if (kind == RESULT_NO_FACTOR)
        comm_result_message_depth(&msg, int32_t(p), bits);
    else
        comm_result_message(&msg, int32_t(p), int16_t(kind), factor);
    return spool_add_message(SPOOL_KIND_RESULT, &msg);
}

int tf_spool_text(const char* text) { return spool_add_message(SPOOL_KIND_TEXT, text); }

// Builds the same record as tf_spool_result, but hands it to result_store together with the
// printed line, so that text and server message travel as one held result.
int tf_store_result(const char* line, uint32_t p, int32_t kind, const char* factor, double bits)
{
    HeldResult held;
    held.lines.push_back(line);
    held.text = line;
    if (kind == RESULT_NO_FACTOR)
        comm_result_message_depth(&held.record, int32_t(p), bits);
    else
        comm_result_message(&held.record, int32_t(p), int16_t(kind), factor);
    held.has_record = true;
    return result_store(&held);
}

int tf_work_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, int32_t value, const char* line)
{
    // A null line goes on as an empty text. The value changes to unsigned, so -1 would arrive as
    // 4294967295.
    return result_entry_done(k, b, n, c, code, uint32_t(value), nullptr, line ? line : "");
}

void tf_progress(uint32_t p, int32_t kind, double fraction)
{
    current_work_exponent = p;
    current_work_kind = kind;
    current_work_fraction = fraction;
}

// Exists for the type alone: the table entry takes int flags, timer_print takes uint32_t, and a
// function pointer must match exactly.
void tf_timer_print(int i, int flags) { timer_print(i, uint32_t(flags)); }

// A stop while a result waits to be stored ends the work as the worker's
// own stop check would.
int result_stop_now()
{
    if (!os_stop_requested()) return 0;
    // Set before returning 1, so whoever gives up the wait finds the reason already in place.
    stop_reason = STOP_REQUESTED;
    return 1;
}

void choose_bounds(double k, uint32_t b, uint32_t n, int32_t c, double how_far, double tests_saved,
                   uint32_t* b1, uint32_t* b2, double* chance)
{
    // pm1_choose_bounds also reports a squaring count, for which the engine's table entry has no
    // parameter; it is received here and dropped.
    uint32_t squarings = 0;
    pm1_choose_bounds(k, b, n, c, how_far, tests_saved, b1, b2, &squarings, chance);
}

// What the folder's claims have to say goes to the screen whatever the
// mode, and to the log (which shows it where the mode lets it).
void claim_notice(const char* text)
{
    // Printed here only when log_write would not show it; without the test the notice would appear
    // twice in verbose or menu mode.
    if (!verbose_output && !menu_mode) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    log_write(text);
}

}  // namespace

// Entries are assigned one by one, never a whole table, because several tables are filled from
// more than one function and a whole assignment would wipe what another had set.
void console_wire_services()
{
    folder_claim_notice = claim_notice;
    cpu_connect_store();
    // These three complete the table; its pid_load and pid_store entries come from
    // cpu_connect_store.
    os_instance_hooks.lock_file_name = os_lock_file_name;
    os_instance_hooks.folder_check = os_work_folder_check;
    os_instance_hooks.work_loop = engine_work_loop;

    comm_hooks.network_available = os_network_available;
    comm_hooks.stop_requested = os_stop_requested;
    result_stop_check = result_stop_now;
    comm_hooks.broadcast_message = os_broadcast_message;
    comm_hooks.print = os_print;
    comm_hooks.vacation_seconds_left = engine_vacation_seconds_left;
    comm_hooks.factor_line_depth = engine_factor_line_depth;

    engine_hooks.tf_factor_exponent = tf_factor_exponent;
    engine_hooks.tf_depth_for_exponent = tf_depth_for_exponent;
    engine_hooks.pm1_choose_bounds = choose_bounds;
    engine_hooks.pm1_run = pm1_run;
    engine_hooks.ecm_run = ecm_run;
    engine_hooks.tf_advanced_factor = tf_advanced_factor;
    engine_hooks.tf_benchmark = bench_trial_factoring;
    // The rolling average, the self-test and the FFT length choice.
    engine_estimates_install();
    // Takes the routine itself, not the choose_bounds adapter, because this pointer's type
    // includes the squaring count.
    estimate_pm1_bounds = pm1_choose_bounds;
    // Advanced/Time of exponents 9991 and 9992 runs the ECM and P-1 QA modes.
    qa_register_bench_hooks();
    // engine_estimates_install puts the same routine into engine_hooks, so -t and the engine run
    // one torture test.
    console_hooks.torture_run = torture_run;
    console_hooks.menu_welcome = menu_welcome;
    console_hooks.menu_main = menu_main;
    console_hooks.menu_status = menu_status;

    // The same function serves trial factoring below and the big-integer code in console_main, so
    // a stop is judged alike in all of them.
    factor_hooks.stop_check = engine_stop_check;
    factor_hooks.pause_check = engine_pause_check;
    factor_hooks.talk_to_server = comm_talk_to_server;
    factor_hooks.wait_five_minutes = engine_wait_five_minutes;
    factor_hooks.memory_now = engine_memory_now;
    factor_hooks.max_memory = engine_max_memory;
    factor_hooks.near_fft_limit = ll_near_fft_limit;
    factor_hooks.careful_square = ll_careful_square;
    factor_hooks.ll_fft_length = engine_ll_fft_length;
    factor_hooks.number_alloc = fft_number_alloc;

    engine_adv_fac_file_name = adv_fac_file_name;
    // A function is handed over instead of the value because cpu_init has not run yet; a copy of
    // cpu_flags taken now would miss the detected bits and the overrides.
    tf_cpu_flags_source = tf_cpu_flags;

    // The estimate_seconds entry was already set by engine_estimates_install and is left alone
    // here.
    TfServices& s = tf_services;
    s.setting = tf_setting;
    s.factor_override = tf_factor_override;
    s.stop_check = engine_stop_check;
    s.pause_check = engine_pause_check;
    s.talk_to_server = comm_talk_to_server;
    s.wait_five_minutes = engine_wait_five_minutes;
    s.screen = os_print;
    s.results = tf_results;
    s.log = log_write;
    s.print_timestamp = engine_print_timestamp;
    s.display_percent = engine_display_percent;
    s.spool_result = tf_spool_result;
    s.spool_text = tf_spool_text;
    s.work_entry_done = tf_work_done;
    s.work_progress = tf_progress;
    s.rolling_start = engine_rolling_start;
    s.rolling_update = engine_rolling_update;
    s.rolling_reset = engine_rolling_reset;
    s.timer_clear_all = timer_clear_all;
    s.timer_start = timer_start;
    s.timer_stop = timer_stop;
    s.timer_print = tf_timer_print;
    s.store_result = tf_store_result;

    kernels_register();
}
