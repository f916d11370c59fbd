// Shared helpers of the engine tests: a fresh working folder with its own
// settings, the SSE2 one-pass kernels, and the Lucas-Lehmer residues that
// GMP computes independently.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cpu/cpu.h"
#include "platform/console_output.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/temp_dir.h"

// A text file with its CR bytes dropped.
inline std::string text_of(const std::string& path)
{
    return read_text(path);
}

// Runs each test in a new folder with settings written by the test, the
// kernels registered and the engine's state cleared.
class WorkerDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enter_temp_dir("engine", &dir_, &old_cwd_));
        saved_flags_ = cpu_flags;
        cpu_flags = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
        engine_state_reset();
        engine_restart_wait = {1, 2, 1};
        quiet_mode = 1;
        verbose_output = 0;
        memory_change_time = 0;
    }
    void TearDown() override
    {
        engine_state_release();
        cpu_flags = saved_flags_;
        if (leave_temp_dir(old_cwd_) && !remove_temp_dir(dir_)) ADD_FAILURE() << "cannot remove " << dir_;
    }
    // Writes quarr.ini (offline unless the text says otherwise) and reads
    // every setting.
    void settings(const std::string& quarr_ini, const std::string& worktodo = "")
    {
        engine_read_settings(quarr_ini, worktodo);
    }
    std::string results() const { return text_of("results.txt"); }
    std::string worktodo() const { return text_of("worktodo.ini"); }

    static StoreClock real_clock() { return engine_real_clock(); }

    std::string dir_;
    std::string old_cwd_;
    uint32_t saved_flags_ = 0;
};
