// What the P-1, ECM and QA tests share.
#include "ecm_pm1_test_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "engine/stop_check.h"
#include "factor/ecm_pm1/factor_common.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "platform/console_output.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/worktodo.h"
#include "support/fuzz_bytes.h"

namespace factor_test {

// Puts the factoring code's global state into a known condition before a test and restores it
// afterwards. The reset points entries of factor_hooks at the small functions here, which answer
// from the shared variables, so a test steers stops and memory by assigning to those after the
// reset. The helpers further down read results back and walk or mutate save-file bytes.
int64_t stop_at = 0;
int64_t stop_calls = 0;
uint32_t memory_now_mb = 64;
uint32_t memory_max_mb = 64;

namespace {
int fake_stop() {
    ++stop_calls;
    // Equality makes the stop fire once: with stop_at = 3, calls 1 and 2 answer 0, call 3 answers
    // 1 and call 4 answers 0 again.
    if (stop_at != 0 && stop_calls == stop_at) {
        stop_reason = STOP_REQUESTED;
        return 1;
    }
    return 0;
}
int go_on() { return 1; }
uint32_t fake_memory_now() { return memory_now_mb; }
uint32_t fake_memory_max() { return memory_max_mb; }
int not_near() { return 0; }
uint32_t test_clock() { return 1766318400u; }
}  // namespace

void reset_factoring_state() {
    ini_reset();
    work_reset_reports();
    store_clock_source = test_clock;
    results_header_time = 0;
    quiet_mode = 0;
    verbose_output = 0;
    menu_mode = 0;
    UseKestrova = 0;
    ErrorCheck = 0;
    TwoBackupFiles = 0;
    DiskWriteTime = 30;
    OutputIterations = 10000;
    ResultsFileIterations = 999999999;
    DayMemory = NightMemory = 64;
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    ini_reset();

    cpu_flags |= CPU_SSE2;
    kernels_register();
    stop_at = 0;
    stop_calls = 0;
    memory_now_mb = memory_max_mb = 64;
    // The defaults go in first, so a hook not replaced below, such as number_alloc, keeps its real
    // function.
    factor_hooks = factor_hooks_default;
    factor_hooks.stop_check = fake_stop;
    factor_hooks.pause_check = go_on;
    factor_hooks.talk_to_server = go_on;
    factor_hooks.wait_five_minutes = go_on;
    factor_hooks.memory_now = fake_memory_now;
    factor_hooks.max_memory = fake_memory_max;
    factor_hooks.near_fft_limit = not_near;
    ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
    stop_reason = STOP_NONE;
    ecm_factor_clear();
}

void restore_factoring_state() {
    ecm_factor_clear();
    ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
    factor_hooks = factor_hooks_default;
    ini_reset();
}

int results_count(const std::string& text) {
    return count_of(read_text("results.txt"), text);
}

mpz_class to_mpz(const BigInt* b) {
    mpz_class r = 0;
    // Words are stored lowest first: {5, 1} gives 1, then 1 * 2^32 + 5 = 4294967301.
    for (int32_t i = big_len(b) - 1; i >= 0; --i) r = (r << 32) + b->words[i];
    return b->sign_len < 0 ? mpz_class(-r) : r;
}

uint32_t file_u32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

bool sum_file_residue(const std::string& s, size_t* at, uint32_t* sum) {
    if (*at + 4 > s.size()) return false;
    const uint32_t w = file_u32(s, *at);
    // Computed in 64 bits because a mutated count can be huge: 4 * 0xFFFFFFFF would wrap in 32
    // bits and pass.
    if (uint64_t(*at) + 4 + 4ull * w > s.size()) return false;
    // Starts at 0 so that the count word itself is summed too.
    for (uint32_t i = 0; i <= w; ++i) *sum += file_u32(s, *at + 4 * i);
    *at += 4 + 4ull * w;
    return true;
}

void fuzz_save_file(uint64_t seed, const std::string (&files)[2], int cases, size_t max_len,
                    void (*resum)(std::string&), const char* name, const std::function<void(int)>& check) {
    FuzzBytes fuzz(seed);
    // An ASSERT inside check only leaves check, so the loop has to look for the failure itself.
    for (int i = 0; i < cases && !::testing::Test::HasFatalFailure(); ++i) {
        std::string bytes = fuzz.make_case(files[i % 2], max_len);
        resum(bytes);
        write_file(name, bytes);
        check(i);
    }
}

}  // namespace factor_test
