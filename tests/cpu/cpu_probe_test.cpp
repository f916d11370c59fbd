// The instruction probes on this machine and the guard they run under: a
// faulting instruction reads as absent, the guard can fire again, and the
// program's own signal handlers come back afterwards.
#include <csignal>
#include <cstdint>

#include <gtest/gtest.h>

#include "cpu/cpu.h"

namespace {

void illegal_instruction()
{
    asm volatile("ud2");
}

// The signal a store through a bad pointer raises.
void bad_write()
{
    raise(SIGSEGV);
}

void harmless() {}

volatile sig_atomic_t own_handler_hits = 0;
void own_handler(int)
{
    own_handler_hits = own_handler_hits + 1;
}

TEST(CpuProbe, FaultsReadAsAbsentAndTheGuardFiresRepeatedly)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cpu_guarded_run(illegal_instruction), 0);
        EXPECT_EQ(cpu_guarded_run(bad_write), 0);
        EXPECT_EQ(cpu_guarded_run(harmless), 1);
    }
}

TEST(CpuProbe, RestoresTheHandlersItFound)
{
    struct sigaction mine{}, old_ill{}, old_segv{};
    mine.sa_handler = own_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGILL, &mine, &old_ill), 0);
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &old_segv), 0);

    EXPECT_EQ(cpu_guarded_run(illegal_instruction), 0);
    EXPECT_EQ(cpu_probe_instruction(CPU_SSE2), 1);

    struct sigaction now{};
    sigaction(SIGILL, nullptr, &now);
    EXPECT_EQ(now.sa_handler, own_handler);
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, own_handler);
    raise(SIGILL); // not blocked after the jump out of the guard
    EXPECT_EQ(own_handler_hits, 1);

    sigaction(SIGILL, &old_ill, nullptr);
    sigaction(SIGSEGV, &old_segv, nullptr);
}

TEST(CpuProbe, EveryInstructionOfAnX86_64ProcessorRuns)
{
    for (uint32_t bit : {CPU_RDTSC, CPU_CMOV, CPU_PREFETCH, CPU_SSE, CPU_SSE2, CPU_MMX})
        EXPECT_EQ(cpu_probe_instruction(bit), 1) << bit;
    // Not a feature bit: nothing runs.
    EXPECT_EQ(cpu_probe_instruction(0x80), 1);
    EXPECT_EQ(cpu_probe_instruction(0x03), 1);
}

TEST(CpuProbe, LeavesTheX87UnitUsableAfterMmx)
{
    ASSERT_EQ(cpu_probe_instruction(CPU_MMX), 1);
    uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    EXPECT_EQ(cw, 0x037F);
    // An MMX instruction left unreset would tag every x87 register full.
    volatile long double a = 1.0L, b = 3.0L;
    long double third = a / b;
    EXPECT_EQ(double(third * 3.0L), 1.0);
}

TEST(CpuProbe, TimeStampCounterMovesThroughTheRegisters)
{
    const uint64_t a = cpu_tsc_value();
    cpu_read_tsc();
    const uint64_t b = uint64_t(cpuid_regs[3]) << 32 | cpuid_regs[0];
    EXPECT_GT(b, a);
}

} // namespace
