// Shared set-up of the torture, QA, benchmark and estimate tests: each test
// runs in a new temporary folder with its own settings, the SSE2 one-pass
// kernels registered, screen output captured, and GMP as the oracle of
// Lucas-Lehmer residues.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "console/wiring.h"
#include "cpu/cpu.h"
#include "engine/engine_hooks.h"
#include "engine/ll_test.h"
#include "engine/stop_check.h"
#include "engine/torture.h"
#include "fft/fft_query.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "platform/console_output.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/temp_dir.h"

inline uint32_t gmp_bits_32_63(const mpz_class& v)
{
    const mpz_class hi = (v >> 32) & mpz_class(0xFFFFFFFFu);
    return uint32_t(hi.get_ui());
}

class EngineDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enter_temp_dir("torture", &dir_, &old_cwd_));
        saved_flags_ = cpu_flags;
        saved_speed_ = cpu_speed_mhz;
        saved_type_ = cpu_type;
        cpu_flags = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
        cpu_speed_mhz = 500.0;
        engine_state_reset();
        cpu_connect_store();
        torture_reset();
        selftest_table_override = nullptr;
        quiet_mode = 0;
        verbose_output = 1;
        settings("");
    }
    void TearDown() override
    {
        if (capturing_) testing::internal::GetCapturedStdout();
        engine_state_release();
        pool_next = nullptr;
        pool_bytes_left = 0;
        selftest_table_override = nullptr;
        cpu_flags = saved_flags_;
        cpu_speed_mhz = saved_speed_;
        cpu_type = saved_type_;
        verbose_output = 0;
        if (leave_temp_dir(old_cwd_) && !remove_temp_dir(dir_)) ADD_FAILURE() << "cannot remove " << dir_;
    }
    // Writes quarr.ini (offline) and reads every setting; keeps the CPU
    // figures the test chose.
    void settings(const std::string& quarr_ini, const std::string& worktodo = "")
    {
        const double speed = cpu_speed_mhz;
        const uint32_t flags = cpu_flags;
        engine_read_settings(quarr_ini, worktodo);
        cpu_speed_mhz = speed;
        cpu_flags = flags;
    }
    void capture()
    {
        testing::internal::CaptureStdout();
        capturing_ = true;
    }
    std::string captured()
    {
        capturing_ = false;
        return testing::internal::GetCapturedStdout();
    }
    std::string results() const { return read_text("results.txt"); }

    std::string dir_;
    std::string old_cwd_;
    uint32_t saved_flags_ = 0;
    double saved_speed_ = 0.0;
    int32_t saved_type_ = 0;
    bool capturing_ = false;
};

// The CPU speed override of local.ini picks the table: A below 1000 MHz.
inline void use_speed_override(int32_t mhz)
{
    write_file("local.ini", "CpuOverride=1\nCpuType=" + std::to_string(cpu_type) +
                                "\nCpuSpeed=" + std::to_string(mhz) + "\n");
    ini_reset();
    ini_set_file_names(-1);
    ini_read_settings();
    cpu_flags |= CPU_SSE2 | CPU_SSE;
    kernels_register();
}

// Runs every torture size the build has with the built-in table of the
// speed; returns how many ran.
// Runs one self-test of every built size up to max_len.
inline int pass_built_sizes(int32_t mhz, uint32_t max_len)
{
    use_speed_override(mhz);
    int count = 0;
    const SelfTestVector* t = selftest_table(&count);
    EXPECT_EQ(t, mhz < 1000 ? selftest_table_a : selftest_table_b);
    EXPECT_EQ(count, mhz < 1000 ? SELFTEST_TABLE_A_COUNT : SELFTEST_TABLE_B_COUNT);
    int ran = 0;
    for (int i = 0; i < TORTURE_SIZE_COUNT; ++i) {
        const uint32_t n_len = torture_sizes_k[i] * 1024;
        if (fft_max_exponent(n_len) == 0 || n_len > max_len) continue;
        SCOPED_TRACE(n_len);
        ++ran;
        testing::internal::CaptureStdout();
        EXPECT_EQ(selftest_one_size(n_len, 0, i, 0, nullptr), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string k = std::to_string(n_len / 1024);
        EXPECT_NE(out.find("Self-test " + k + "K passed!\n"), std::string::npos) << out;
        EXPECT_EQ(torture_errors, 0);
        // The first row that fits ran, and the next run starts past it.
        int first = 0;
        while (first < count && (t[first].p > fft_max_exponent(n_len) || t[first].p < 10ull * n_len)) ++first;
        EXPECT_LT(first, count);
        if (first == count) continue;
        EXPECT_NE(out.find("Lucas-Lehmer iterations of M" + std::to_string(t[first].p) + " "), std::string::npos)
            << out;
        EXPECT_EQ(torture_positions[i], (first + 1) % count);
        EXPECT_EQ(ini_get_int(local_ini_name, ("SelfTest" + k + "Passed").c_str(), 0), 1);
    }
    return ran;
}

// count random rows whose p * iterations is at most max_cost.
inline std::vector<int> selftest_sample(const SelfTestVector* rows, int n, uint64_t max_cost,
                                        size_t count, std::mt19937& rng)
{
    std::vector<int> cheap;
    for (int i = 0; i < n; ++i)
        if (uint64_t(rows[i].p) * rows[i].iterations <= max_cost) cheap.push_back(i);
    std::shuffle(cheap.begin(), cheap.end(), rng);
    if (cheap.size() > count) cheap.resize(count);
    return cheap;
}
