// The in-process engine state an engine test starts from and leaves behind:
// SSE2 one-pass kernels, plain squaring, no hooks or stops pending, the real
// clock, and settings read from files the test writes. Header only, so the
// support library itself never depends on the engine.
#pragma once

#include <cstdlib>
#include <string>

#include <gmpxx.h>

#include "bigint/bigint.h"
#include "engine/engine_hooks.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "engine/stop_check.h"
#include "fft/fft_convert.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"
#include "support/files.h"

// The clock the process started with.
inline StoreClock engine_real_clock()
{
    static const StoreClock start = store_clock_source;
    return start;
}

// Call with cpu_flags already chosen: the kernel tables depend on them.
inline void engine_state_reset()
{
    kernels_register();
    ll_reset_error_memory();
    ll_test_hooks = LlTestHooks{};
    ll_test_hooks.square = ll_plain_square;
    engine_hooks = EngineHooks{};
    stop_requested = 0;
    exit_requested = 0;
    stop_reason = 0;
    engine_stop_check_reset();
    store_clock_source = engine_real_clock();
}

// Forgets the settings, the server conversation and the work reports.
inline void engine_store_reset()
{
    ini_reset();
    comm_reset();
    work_reset_reports();
}

inline void engine_state_release()
{
    if (fft_length) fft_done();
    ll_number = nullptr;
    store_clock_source = engine_real_clock();
    engine_store_reset();
}

// Writes quarr.ini (offline unless the text says otherwise) and worktodo.ini
// when given, then reads every setting.
inline void engine_read_settings(const std::string& quarr_ini, const std::string& worktodo)
{
    write_file("quarr.ini", "UseKestrova=0\n" + quarr_ini);
    if (!worktodo.empty()) write_file("worktodo.ini", worktodo);
    engine_store_reset();
    ini_set_file_names(-1);
    ini_read_settings();
}

// Writes the save file of a Lucas-Lehmer test of 2^p-1 set up in the current
// folder, through the program's own writer: x (below 2^p-1) at counter, with
// that shift. 1 when written.
inline int engine_write_ll_save(uint32_t p, const mpz_class& x, uint32_t counter, uint32_t shift)
{
    BigInt* big = big_new(int32_t(p / 16 + 4));
    size_t words = 0;
    mpz_export(big->words, &words, -1, 4, 0, 0, x.get_mpz_t());
    big->sign_len = int32_t(words);
    fft_from_big(big, ll_number);
    std::free(big);
    char name[16];
    engine_save_file_name(name, p);
    return ll_write_save_file(name, counter, shift, 0);
}
