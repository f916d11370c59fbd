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

#include "console/console_output.h"
#include "cpu/cpu.h"
#include "cpu/cpu_link.h"
#include "engine/engine_hooks.h"
#include "engine/ll_test.h"
#include "engine/stop_check.h"
#include "engine/torture.h"
#include "fft/fft_query.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"

// S(iterations) of the Lucas-Lehmer sequence from 4, mod 2^p-1 (GMP).
inline mpz_class gmp_ll_after(uint32_t p, uint32_t iterations)
{
    const mpz_class m = (mpz_class(1) << p) - 1;
    mpz_class s = 4;
    for (uint32_t i = 0; i < iterations; ++i) {
        s = s * s - 2;
        if (s < 0) s += m;
        while (mpz_sizeinbase(s.get_mpz_t(), 2) > p) s = (s & m) + (s >> p);
        if (s >= m) s -= m;
    }
    return s;
}

inline uint32_t gmp_bits_32_63(const mpz_class& v)
{
    const mpz_class hi = (v >> 32) & mpz_class(0xFFFFFFFFu);
    return uint32_t(hi.get_ui());
}

// "%08X%08X" of the low 64 bits.
inline std::string gmp_res64(const mpz_class& v)
{
    const mpz_class low = v & ((mpz_class(1) << 64) - 1);
    std::string hex = low.get_str(16);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::string(16 - hex.size(), '0') + hex;
}

inline void write_text(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string out;
    for (char c : s.str())
        if (c != '\r') out += c;
    return out;
}

inline int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class EngineDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quarrion_torture_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        saved_flags_ = cpu_flags;
        saved_speed_ = cpu_speed_mhz;
        saved_type_ = cpu_type;
        cpu_flags = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
        cpu_speed_mhz = 500.0;
        sse2_onepass_register_tables();
        cpu_connect_store();
        ll_reset_error_memory();
        ll_test_hooks = LlTestHooks{};
        ll_test_hooks.square = ll_plain_square;
        engine_hooks = EngineHooks{};
        torture_reset();
        selftest_table_override = nullptr;
        stop_requested = 0;
        exit_requested = 0;
        quiet_mode = 0;
        verbose_output = 1;
        stop_reason = 0;
        engine_stop_check_reset();
        store_clock_source = real_clock();
        settings("");
    }
    void TearDown() override
    {
        if (capturing_) testing::internal::GetCapturedStdout();
        if (fft_length) fft_done();
        ll_number = nullptr;
        pool_next = nullptr;
        pool_bytes_left = 0;
        selftest_table_override = nullptr;
        store_clock_source = real_clock();
        cpu_flags = saved_flags_;
        cpu_speed_mhz = saved_speed_;
        cpu_type = saved_type_;
        verbose_output = 0;
        ini_reset();
        comm_reset();
        work_reset_reports();
        if (chdir(old_cwd_) == 0) {
            const std::string cmd = "rm -rf '" + dir_ + "'";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
        }
    }
    // Writes quarr.ini (offline) and reads every setting; keeps the CPU
    // figures the test chose.
    void settings(const std::string& quarr_ini, const std::string& worktodo = "")
    {
        const double speed = cpu_speed_mhz;
        const uint32_t flags = cpu_flags;
        write_text("quarr.ini", "UseKestrova=0\n" + quarr_ini);
        if (!worktodo.empty()) write_text("worktodo.ini", worktodo);
        ini_reset();
        comm_reset();
        work_reset_reports();
        ini_set_file_names(-1);
        ini_read_settings();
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
    static StoreClock real_clock()
    {
        static const StoreClock start = store_clock_source;
        return start;
    }

    std::string dir_;
    char old_cwd_[4096] = {};
    uint32_t saved_flags_ = 0;
    double saved_speed_ = 0.0;
    int32_t saved_type_ = 0;
    bool capturing_ = false;
};

// The CPU speed override of local.ini picks the table: A below 1000 MHz.
inline void use_speed_override(int32_t mhz)
{
    write_text("local.ini", "CpuOverride=1\nCpuType=" + std::to_string(cpu_type) +
                                "\nCpuSpeed=" + std::to_string(mhz) + "\n");
    ini_reset();
    ini_set_file_names(-1);
    ini_read_settings();
    cpu_flags |= CPU_SSE2 | CPU_SSE;
    sse2_onepass_register_tables();
}

// Runs every torture size the build has with the built-in table of the
// speed; returns how many ran.
inline int pass_built_sizes(int32_t mhz)
{
    use_speed_override(mhz);
    int count = 0;
    const SelfTestVector* t = selftest_table(&count);
    EXPECT_EQ(t, mhz < 1000 ? selftest_table_a : selftest_table_b);
    EXPECT_EQ(count, mhz < 1000 ? SELFTEST_TABLE_A_COUNT : SELFTEST_TABLE_B_COUNT);
    int ran = 0;
    for (int i = 0; i < TORTURE_SIZE_COUNT; ++i) {
        const uint32_t n_len = torture_sizes_k[i] * 1024;
        if (fft_max_exponent(n_len) == 0) continue;
        SCOPED_TRACE(n_len);
        ++ran;
        testing::internal::CaptureStdout();
        EXPECT_EQ(selftest_one_size(n_len, 0, i, 0, nullptr), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string k = std::to_string(n_len / 1024);
        EXPECT_NE(out.find("Self-test " + k + "K passed!\n"), std::string::npos) << out;
        EXPECT_EQ(torture_errors, 0);
        EXPECT_EQ(torture_positions[i], 1);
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
