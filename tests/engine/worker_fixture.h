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

#include "console/console_output.h"
#include "cpu/cpu.h"
#include "engine/engine_hooks.h"
#include "engine/ll_test.h"
#include "engine/stop_check.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"

// S(p-2) of the Lucas-Lehmer sequence mod 2^p-1 (GMP).
inline mpz_class gmp_ll_value(uint32_t p)
{
    const mpz_class m = (mpz_class(1) << p) - 1;
    mpz_class s = 4;
    for (uint32_t i = 2; i < p; ++i) {
        s = s * s - 2;
        if (s < 0) s += m;
        s = (s & m) + (s >> p);
        if (s >= m) s -= m;
    }
    return s;
}

// "%08X%08X" of the low 64 bits.
inline std::string res64_text(const mpz_class& v)
{
    const mpz_class low = v & ((mpz_class(1) << 64) - 1);
    std::string hex = low.get_str(16);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::string(16 - hex.size(), '0') + hex;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A text file with its CR bytes dropped.
inline std::string text_of(const std::string& path)
{
    std::string out;
    for (char c : read_file(path))
        if (c != '\r') out += c;
    return out;
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool file_exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Runs each test in a new folder with settings written by the test, the
// kernels registered and the engine's state cleared.
class WorkerDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quarrion_engine_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        saved_flags_ = cpu_flags;
        cpu_flags = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
        sse2_onepass_register_tables();
        ll_reset_error_memory();
        ll_test_hooks = {ll_plain_square, nullptr, nullptr};
        engine_restart_wait = {1, 2, 1};
        engine_hooks = EngineHooks{};
        stop_requested = 0;
        exit_requested = 0;
        quiet_mode = 1;
        verbose_output = 0;
        stop_reason = 0;
        memory_change_time = 0;
        engine_stop_check_reset();
        store_clock_source = real_clock();
    }
    void TearDown() override
    {
        if (fft_length) fft_done();
        ll_number = nullptr;
        store_clock_source = real_clock();
        cpu_flags = saved_flags_;
        ini_reset();
        comm_reset();
        work_reset_reports();
        if (chdir(old_cwd_) == 0) {
            const std::string cmd = "rm -rf '" + dir_ + "'";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
        }
    }
    // Writes quarr.ini (offline unless the text says otherwise) and reads
    // every setting.
    void settings(const std::string& quarr_ini, const std::string& worktodo = "")
    {
        write_file("quarr.ini", "UseKestrova=0\n" + quarr_ini);
        if (!worktodo.empty()) write_file("worktodo.ini", worktodo);
        ini_reset();
        comm_reset();
        work_reset_reports();
        ini_set_file_names(-1);
        ini_read_settings();
    }
    std::string results() const { return text_of("results.txt"); }
    std::string worktodo() const { return text_of("worktodo.ini"); }

    static StoreClock real_clock()
    {
        static const StoreClock start = store_clock_source;
        return start;
    }

    std::string dir_;
    char old_cwd_[4096] = {};
    uint32_t saved_flags_ = 0;
};
