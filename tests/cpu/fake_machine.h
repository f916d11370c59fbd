// A recorded processor for the CPU tests: CPUID leaf dumps, failing probes, a
// fake OS timer with a time-stamp counter running at a chosen speed, and an
// in-memory local.ini / quarr.ini behind cpu_hooks.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu.h"

struct FakeLeaf {
    uint32_t eax, ebx, ecx, edx;
};

struct FakeCpu {
    bool has_cpuid = true;
    std::map<uint32_t, FakeLeaf> leaves;
    uint32_t faulting_probes = 0; // CPU_* bits whose instruction faults

    FakeCpu& leaf(uint32_t n, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        leaves[n] = {a, b, c, d};
        return *this;
    }

    // Leaf 0 with the highest standard leaf and the 12-character vendor.
    FakeCpu& vendor(const char* v, uint32_t max_std)
    {
        uint32_t w[3];
        std::memcpy(w, v, 12);
        return leaf(0, max_std, w[0], w[2], w[1]);
    }

    // Leaves 0x80000002-4 hold the text, zero-padded to 48 bytes.
    FakeCpu& brand(const std::string& text)
    {
        char b[48] = {};
        std::memcpy(b, text.data(), std::min<size_t>(48, text.size()));
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t w[4];
            std::memcpy(w, b + 16 * i, 16);
            leaf(0x80000002u + i, w[0], w[1], w[2], w[3]);
        }
        if (leaves[0x80000000u].eax < 0x80000004u)
            leaves[0x80000000u].eax = 0x80000004u;
        return *this;
    }

    FakeCpu& max_ext(uint32_t m)
    {
        leaves[0x80000000u].eax = m;
        return *this;
    }

    FakeCpu& faults(uint32_t bits)
    {
        faulting_probes = bits;
        return *this;
    }
};

// The state behind the fake machine's function pointers.
struct FakeWorld {
    const FakeCpu* cpu = nullptr;
    uint64_t ns = 0;          // OS timer, 1 GHz
    uint64_t step_ns = 1000;  // each reading advances it this far
    double mhz = 1000.0;      // time-stamp counter speed
    double ms_clock = 0.0;    // run-time clock
    std::vector<uint32_t> probed;
    std::map<std::string, int32_t> local_ini, quarr_ini;
    std::vector<int32_t> spooled;
    std::string printed, results;
    int32_t rolling_average = 500;
    int32_t rdtsc_timing = 1;
    int32_t cumulative_timing = 0;
};

inline FakeWorld* fake_world = nullptr;

inline const CpuMachine fake_machine = {
    [] { return fake_world->cpu->has_cpuid ? 1 : 0; },
    [](uint32_t r[4]) {
        auto it = fake_world->cpu->leaves.find(r[0]);
        FakeLeaf l = it == fake_world->cpu->leaves.end() ? FakeLeaf{0, 0, 0, 0} : it->second;
        r[0] = l.eax;
        r[1] = l.ebx;
        r[2] = l.ecx;
        r[3] = l.edx;
    },
    [] { return uint64_t(double(fake_world->ns) * fake_world->mhz / 1000.0); },
    [](uint32_t bit) {
        fake_world->probed.push_back(bit);
        return (fake_world->cpu->faulting_probes & bit) ? 0 : 1;
    },
    [] { return fake_world->ns += fake_world->step_ns; },
    [] { return 1e9; },
    [] { return fake_world->ms_clock; },
};

// Swaps in the fake machine and hooks for one test and restores the real
// ones afterwards.
class FakeCpuTest : public ::testing::Test {
protected:
    FakeWorld world;

    void SetUp() override
    {
        saved_machine_ = cpu_machine;
        saved_hooks_ = cpu_hooks;
        fake_world = &world;
        cpu_machine = fake_machine;
        // Identification keeps the ways; a fresh program starts them unknown.
        cpu_l1_assoc = cpu_l2_assoc = -1;
        cpu_hooks = CpuHooks{};
        cpu_hooks.local_get_int = [](const char* key, int32_t def) {
            auto it = fake_world->local_ini.find(key);
            return it == fake_world->local_ini.end() ? def : it->second;
        };
        cpu_hooks.local_set_int = [](const char* key, int32_t v) { fake_world->local_ini[key] = v; };
        cpu_hooks.quarr_get_int = [](const char* key, int32_t def) {
            auto it = fake_world->quarr_ini.find(key);
            return it == fake_world->quarr_ini.end() ? def : it->second;
        };
        cpu_hooks.spool_add_message = [](int32_t kind) { fake_world->spooled.push_back(kind); };
        cpu_hooks.print = [](const char* t) { fake_world->printed += t; };
        cpu_hooks.results_write = [](const char* t) {
            fake_world->results += t;
            return 1;
        };
        cpu_hooks.rolling_average = &world.rolling_average;
        cpu_hooks.rdtsc_timing = &world.rdtsc_timing;
        cpu_hooks.cumulative_timing = &world.cumulative_timing;
    }

    void TearDown() override
    {
        cpu_machine = saved_machine_;
        cpu_hooks = saved_hooks_;
        fake_world = nullptr;
    }

    void use(const FakeCpu& cpu) { world.cpu = &cpu; }

private:
    CpuMachine saved_machine_{};
    CpuHooks saved_hooks_{};
};
