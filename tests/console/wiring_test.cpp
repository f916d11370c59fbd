// After the program's own start-up (the wiring, then main as far as -v goes)
// every slot of every service table and seam holds the program's routine, an
// adapter of the wiring, or its default for the reason given below. A slot
// that is added to a table and not listed here fails the test, and so does a
// listed slot that start-up leaves empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bigint/bigint_gcd.h"
#include "bigint/bigint_temp.h"
#include "platform/console_output.h"
#include "console/menu.h"
#include "console/os_services.h"
#include "console/startup.h"
#include "cpu/cpu.h"
#include "cpu/timer.h"
#include "engine/bench.h"
#include "engine/crossover.h"
#include "engine/engine_hooks.h"
#include "engine/estimate.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "engine/status.h"
#include "engine/stop_check.h"
#include "engine/torture.h"
#include "engine/work_loop.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_bounds.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "factor/tf/tf_advanced.h"
#include "factor/tf/tf_bench.h"
#include "factor/tf/tf_depth.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/comm_message.h"
#include "store/comm_talk.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/text_io.h"

namespace {

using Word = uintptr_t;

// One template serves function pointers and pointers to variables such as &RollingAverage. The
// bytes are copied, not converted, so the result compares directly with what word_at reads out of
// a table.
template <class P>
Word word_of(P pointer)
{
    // A pointer to a member function is wider than a word on common platforms; without this check
    // the copy below would keep only part of it.
    static_assert(sizeof pointer == sizeof(Word));
    Word w;
    std::memcpy(&w, &pointer, sizeof w);
    return w;
}

// The kind decides which comparison the test makes: routine against an exact address, adapter
// against zero and the earlier value, kept against the earlier value alone.
enum class Want {
    routine,  // exactly this routine (or variable) of the program
    adapter,  // an adapter of the wiring: set, and no longer the default
    kept,     // the default stays, for the reason given
};

// One expected entry of a table. The offset counts bytes from the start of the table and is the
// key the test matches on; the name only labels failures. The order of the entries in a list
// therefore does not matter.
struct Slot {
    const char* name;
    size_t offset;
    Want want;
    // Zero for an adapter or a kept slot, where it is not compared.
    Word routine;
    // Null except for a kept slot, where the test demands a text that is not empty.
    const char* why;
};

// The static_cast only compiles when the routine has the slot's type.
#define ROUTINE(T, m, value) \
    Slot{#m, offsetof(T, m), Want::routine, word_of(static_cast<decltype(T::m)>(value)), nullptr}
// No value is given, so there is no type to check at compile time; offsetof still ties the entry
// to a real member, and a renamed member stops the build.
#define ADAPTER(T, m) Slot{#m, offsetof(T, m), Want::adapter, 0, nullptr}
#define KEPT(T, m, why) Slot{#m, offsetof(T, m), Want::kept, 0, why}

// A single pointer is a table of one slot.
#define SEAM_ROUTINE(v, value) Slot{#v, 0, Want::routine, word_of(static_cast<decltype(v)>(value)), nullptr}
// Here v is only turned into text. The variable that is really read is the one handed to table(),
// so the two names have to be kept the same by hand.
#define SEAM_ADAPTER(v) Slot{#v, 0, Want::adapter, 0, nullptr}
#define SEAM_KEPT(v, why) Slot{#v, 0, Want::kept, 0, why}

// Pairs a live table with a copy of its bytes, so that one slot can be read as it was before
// start-up and as it is now.
struct Table {
    std::string name;
    // Points at the program's own variable and owns nothing; a read after start-up sees what
    // start-up wrote.
    const void* live;
    size_t size;
    std::vector<Slot> slots;
    std::vector<unsigned char> before;  // the bytes before start-up
};

// Takes the snapshot at the moment of the call, so it has to run before the wiring. The table
// comes in by reference because its address is kept: a by-value parameter would be gone when the
// function returns. T may be a struct of pointers or a single pointer.
template <class T>
Table table(const char* name, const T& live, std::vector<Slot> slots)
{
    // The test walks the table one word at a time up to its size; with a remainder the last read
    // would run past the end.
    static_assert(sizeof(T) % sizeof(Word) == 0, "a table of pointers");
    Table t{name, &live, sizeof(T), std::move(slots), {}};
    const auto* bytes = static_cast<const unsigned char*>(t.live);
    t.before.assign(bytes, bytes + t.size);
    return t;
}

// Reads one slot from either the live table or the saved bytes, which is why the base is untyped.
// The caller keeps offset + sizeof(Word) within the table; nothing is checked here.
Word word_at(const void* base, size_t offset)
{
    Word w;
    std::memcpy(&w, static_cast<const unsigned char*>(base) + offset, sizeof w);
    return w;
}

// Builds the expectations and, through table(), the snapshots. A new slot in a listed table is
// found by the test itself, but a new table or seam needs its own push_back here, since the test
// visits only what this list returns.
std::vector<Table> all_tables()
{
    const char* const tests_only = "a seam for tests; the program keeps the default";
    std::vector<Table> t;
    // Several slots share their name with the routine they hold, as timer_start does:
    // decltype(T::m) takes the type from the member, while the value is the free function.
    t.push_back(table(
        "tf_services", tf_services,
        {
            ADAPTER(TfServices, setting),
            ADAPTER(TfServices, factor_override),
            ROUTINE(TfServices, stop_check, engine_stop_check),
            ROUTINE(TfServices, pause_check, engine_pause_check),
            ROUTINE(TfServices, talk_to_server, comm_talk_to_server),
            ROUTINE(TfServices, wait_five_minutes, engine_wait_five_minutes),
            ROUTINE(TfServices, screen, os_print),
            ADAPTER(TfServices, results),
            ROUTINE(TfServices, log, log_write),
            ROUTINE(TfServices, print_timestamp, engine_print_timestamp),
            ROUTINE(TfServices, display_percent, engine_display_percent),
            ADAPTER(TfServices, spool_result),
            ADAPTER(TfServices, spool_text),
            ADAPTER(TfServices, work_entry_done),
            ADAPTER(TfServices, work_progress),
            ROUTINE(TfServices, rolling_start, engine_rolling_start),
            ROUTINE(TfServices, rolling_update, engine_rolling_update),
            ROUTINE(TfServices, rolling_reset, engine_rolling_reset),
            ROUTINE(TfServices, estimate_seconds, engine_estimate_factor_seconds),
            ROUTINE(TfServices, timer_clear_all, timer_clear_all),
            ROUTINE(TfServices, timer_start, timer_start),
            ROUTINE(TfServices, timer_stop, timer_stop),
            ADAPTER(TfServices, timer_print),
            ROUTINE(TfServices, verify_factor, tf_verify_factor_bigint),
            ADAPTER(TfServices, store_result),
        }));
    // A seam is a single pointer, so its size is one word and the one entry at offset 0 covers it
    // completely.
    t.push_back(table("tf_cpu_flags_source", tf_cpu_flags_source, {SEAM_ADAPTER(tf_cpu_flags_source)}));
    t.push_back(
        table("engine_adv_fac_file_name", engine_adv_fac_file_name, {SEAM_ADAPTER(engine_adv_fac_file_name)}));
    // The ll_fft_length slot here expects engine_ll_fft_length, while the slot of the same name in
    // engine_hooks expects ll_fft_length itself.
    t.push_back(table("factor_hooks", factor_hooks,
                      {
                          ROUTINE(FactorHooks, stop_check, engine_stop_check),
                          ROUTINE(FactorHooks, pause_check, engine_pause_check),
                          ROUTINE(FactorHooks, talk_to_server, comm_talk_to_server),
                          ROUTINE(FactorHooks, wait_five_minutes, engine_wait_five_minutes),
                          ROUTINE(FactorHooks, memory_now, engine_memory_now),
                          ROUTINE(FactorHooks, max_memory, engine_max_memory),
                          ROUTINE(FactorHooks, near_fft_limit, ll_near_fft_limit),
                          ROUTINE(FactorHooks, careful_square, ll_careful_square),
                          ROUTINE(FactorHooks, ll_fft_length, engine_ll_fft_length),
                          ROUTINE(FactorHooks, number_alloc, fft_number_alloc),
                      }));
    t.push_back(table("menu_services", menu_services,
                      {
                          ROUTINE(MenuServices, physical_memory, os_physical_memory),
                          ROUTINE(MenuServices, run_single_instance, os_run_single_instance),
                          ROUTINE(MenuServices, talk_to_server, comm_talk_to_server),
                          ROUTINE(MenuServices, torture_run, torture_run),
                          ROUTINE(MenuServices, bench_run, bench_run),
                          ROUTINE(MenuServices, bench_time_exponent, bench_time_exponent),
                          ROUTINE(MenuServices, status_report, engine_status_report),
                          ROUTINE(MenuServices, send_message, comm_send_message),
                          ROUTINE(MenuServices, default_work_preference, engine_default_work_preference),
                          ROUTINE(MenuServices, vacation_seconds_left, engine_vacation_seconds_left),
                      }));
    // The rolling_ slots hold the estimate_ routines here, but the engine_ routines in
    // tf_services; the same slot name does not mean the same routine.
    t.push_back(table("engine_hooks", engine_hooks,
                      {
                          ROUTINE(EngineHooks, tf_factor_exponent, tf_factor_exponent),
                          ROUTINE(EngineHooks, tf_depth_for_exponent, tf_depth_for_exponent),
                          ROUTINE(EngineHooks, tf_advanced_factor, tf_advanced_factor),
                          ROUTINE(EngineHooks, tf_benchmark, bench_trial_factoring),
                          ROUTINE(EngineHooks, torture_run, torture_run),
                          ROUTINE(EngineHooks, ll_soft_crossover, ll_soft_crossover),
                          ROUTINE(EngineHooks, ll_fft_length, ll_fft_length),
                          // pm1_choose_bounds also answers the squarings, which the engine does not ask for.
                          ADAPTER(EngineHooks, pm1_choose_bounds),
                          ROUTINE(EngineHooks, pm1_run, pm1_run),
                          ROUTINE(EngineHooks, ecm_run, ecm_run),
                          ROUTINE(EngineHooks, rolling_start, estimate_rolling_start),
                          ROUTINE(EngineHooks, rolling_update, estimate_rolling_update),
                          ROUTINE(EngineHooks, rolling_reset, estimate_rolling_reset),
                      }));
    // This seam takes pm1_choose_bounds directly, as its type matches; the slot in engine_hooks
    // has another signature and needs an adapter.
    t.push_back(table("estimate_pm1_bounds", estimate_pm1_bounds,
                      {SEAM_ROUTINE(estimate_pm1_bounds, pm1_choose_bounds)}));
    t.push_back(table("bench_ecm_qa", bench_ecm_qa, {SEAM_ADAPTER(bench_ecm_qa)}));
    t.push_back(table("bench_pm1_qa", bench_pm1_qa, {SEAM_ADAPTER(bench_pm1_qa)}));
    t.push_back(table("console_hooks", console_hooks,
                      {
                          ROUTINE(ConsoleHooks, torture_run, torture_run),
                          ROUTINE(ConsoleHooks, menu_welcome, menu_welcome),
                          ROUTINE(ConsoleHooks, menu_main, menu_main),
                          ROUTINE(ConsoleHooks, menu_status, menu_status),
                      }));
    t.push_back(table("comm_hooks", comm_hooks,
                      {
                          ROUTINE(CommHooks, network_available, os_network_available),
                          ROUTINE(CommHooks, stop_requested, os_stop_requested),
                          ROUTINE(CommHooks, broadcast_message, os_broadcast_message),
                          ROUTINE(CommHooks, print, os_print),
                          KEPT(CommHooks, sleep_ms,
                               "empty means os_sleep with the stop_requested entry; tests count the waits"),
                          ROUTINE(CommHooks, estimate_seconds, engine_estimate_seconds),
                          ROUTINE(CommHooks, fraction_done, engine_fraction_done),
                          ROUTINE(CommHooks, default_work_preference, engine_default_work_preference),
                          ROUTINE(CommHooks, vacation_seconds_left, engine_vacation_seconds_left),
                          ROUTINE(CommHooks, factor_line_depth, engine_factor_line_depth),
                      }));
    t.push_back(table("os_instance_hooks", os_instance_hooks,
                      {
                          ROUTINE(OsInstanceHooks, lock_file_name, os_lock_file_name),
                          ROUTINE(OsInstanceHooks, folder_check, os_work_folder_check),
                          ADAPTER(OsInstanceHooks, pid_load),
                          ADAPTER(OsInstanceHooks, pid_store),
                          ROUTINE(OsInstanceHooks, work_loop, engine_work_loop),
                      }));
    // The last three entries are addresses of variables. The address is compared, not the number
    // stored there, so a changing rolling average does not disturb the test.
    t.push_back(table("cpu_hooks", cpu_hooks,
                      {
                          ADAPTER(CpuHooks, local_get_int),
                          ADAPTER(CpuHooks, local_set_int),
                          ADAPTER(CpuHooks, quarr_get_int),
                          ROUTINE(CpuHooks, spool_add_message, spool_add_message_kind),
                          ROUTINE(CpuHooks, print, os_print),
                          ROUTINE(CpuHooks, results_write, results_write),
                          ROUTINE(CpuHooks, rolling_average, &RollingAverage),
                          ROUTINE(CpuHooks, rdtsc_timing, &RdtscTiming),
                          ROUTINE(CpuHooks, cumulative_timing, &CumulativeTiming),
                      }));
    // The expected words are read from cpu_machine_native while this list is built, before
    // start-up runs.
    t.push_back(table("cpu_machine", cpu_machine,
                      {
                          ROUTINE(CpuMachine, has_cpuid, cpu_machine_native.has_cpuid),
                          ROUTINE(CpuMachine, cpuid, cpu_machine_native.cpuid),
                          ROUTINE(CpuMachine, read_tsc, cpu_machine_native.read_tsc),
                          ROUTINE(CpuMachine, probe, cpu_machine_native.probe),
                          ROUTINE(CpuMachine, hires_now, cpu_machine_native.hires_now),
                          ROUTINE(CpuMachine, hires_frequency, cpu_machine_native.hires_frequency),
                          ROUTINE(CpuMachine, clock_ms, cpu_machine_native.clock_ms),
                      }));
    t.push_back(table("settings_hooks", settings_hooks,
                      {
                          ADAPTER(SettingsHooks, store_cpu_type),
                          ADAPTER(SettingsHooks, store_cpu_speed),
                          ROUTINE(SettingsHooks, cpu_init, cpu_init),
                          ROUTINE(SettingsHooks, physical_memory, os_physical_memory),
                      }));
    t.push_back(table("ll_test_hooks", ll_test_hooks,
                      {
                          ROUTINE(LlTestHooks, square, ll_plain_square),
                          KEPT(LlTestHooks, draw_shift, "empty draws the shift count at random"),
                          KEPT(LlTestHooks, known_prime, "empty asks ll_is_known_prime"),
                      }));
    // The -v run has to end without an FFT set-up, or these three slots would no longer hold their
    // earlier values and the test would fail.
    const char* const carve = "each FFT set-up points it at that FFT's numbers; until then temporaries come "
                              "from the heap";
    t.push_back(table("big_temp_carve_hooks", big_temp_carve_hooks,
                      {
                          KEPT(BigTempCarveHooks, carve_bytes, carve),
                          KEPT(BigTempCarveHooks, number_alloc, carve),
                          KEPT(BigTempCarveHooks, number_free, carve),
                      }));
    t.push_back(table("bigint_stop_callback", bigint_stop_callback,
                      {SEAM_ROUTINE(bigint_stop_callback, engine_stop_check)}));
    t.push_back(table("pm1_temps_seam", pm1_temps_seam, {SEAM_KEPT(pm1_temps_seam, tests_only)}));
    t.push_back(table("text_write_fault", text_write_fault, {SEAM_KEPT(text_write_fault, tests_only)}));
    t.push_back(table("store_clock_source", store_clock_source,
                      {SEAM_KEPT(store_clock_source, "the run-time clock; tests set the time")}));
    return t;
}

// The order matters: snapshot, wiring, main, comparison. If something in the same process had done
// the wiring earlier, the snapshot would already hold the adapters and each adapter slot would be
// reported as keeping its default. The test does not restore the tables afterwards.
TEST(Wiring, EverySlotIsTheProgramsRoutineOrADefaultWithAReason)
{
    std::vector<Table> tables = all_tables();

    console_wire_services();
    // Writable arrays, because argv holds char* and a string literal does not convert to that; the
    // closing null matches what a real main receives.
    char arg0[] = "quarrion", arg1[] = "-v";
    char* argv[] = {arg0, arg1, nullptr};
    // The text that -v prints is swallowed and dropped. The capture ends before the status is
    // asserted, so an early return from the test cannot leave stdout redirected.
    testing::internal::CaptureStdout();
    const int status = console_main(2, argv);
    testing::internal::GetCapturedStdout();
    // Stops here on failure, since slots left by an unfinished start-up would only add misleading
    // failures below.
    ASSERT_EQ(status, 0);

    for (const Table& t : tables) {
        // Slot names repeat between tables, stop_check for one, so each failure also needs the
        // table's name.
        SCOPED_TRACE(t.name);
        // Starts empty for each table, as offsets begin again at 0.
        std::set<size_t> listed;
        for (const Slot& s : t.slots) {
            // The insert reports false for an offset that is already present. The slot is still
            // checked after that.
            EXPECT_TRUE(listed.insert(s.offset).second) << s.name << " is listed twice";
            const Word now = word_at(t.live, s.offset);
            const Word before = word_at(t.before.data(), s.offset);
            switch (s.want) {
            // Only the final address counts: a slot that held this routine before start-up passes
            // as well.
            case Want::routine:
                EXPECT_EQ(now, s.routine) << s.name << " is not the program's routine";
                break;
            // Two checks, as a default may be null or not. A null default left alone fails both; a
            // non-null default left alone fails only the second; one overwritten with null fails
            // only the first.
            case Want::adapter:
                EXPECT_NE(now, Word{0}) << s.name << " is empty";
                EXPECT_NE(now, before) << s.name << " keeps its default";
                break;
            case Want::kept:
                EXPECT_TRUE(s.why && *s.why) << s.name;
                // Compares with the snapshot and not with zero, so a default that is not null may
                // also be listed as kept.
                EXPECT_EQ(now, before) << s.name << " is now set by start-up: list it as such";
                break;
            }
        }
        // Finds slots nobody listed. With 8-byte words the four entries of console_hooks cover
        // bytes 0, 8, 16 and 24; a fifth pointer in the struct raises the size to 40, and offset
        // 32 is then reported.
        for (size_t offset = 0; offset < t.size; offset += sizeof(Word))
            EXPECT_EQ(listed.count(offset), 1u) << "the slot at byte " << offset << " is not listed";
    }
}

}  // namespace
