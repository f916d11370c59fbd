// CPUID, RDTSC, FNINIT and the instruction probes, each probe run once under
// a SIGILL/SIGSEGV guard so that a missing instruction reads as "absent".
#include "cpu/cpu.h"

#include <csetjmp>
#include <csignal>

#include <cpuid.h>
#include <x86intrin.h>

#include "platform/platform.h"

uint32_t cpuid_regs[4];

namespace {

int native_has_cpuid()
{
    // Every x86-64 processor has CPUID; the EFLAGS ID-bit test matters only
    // to 32-bit code that may meet a 486.
    return 1;
}

void native_cpuid(uint32_t regs[4])
{
    unsigned a, b, c, d;
    __cpuid_count(regs[0], 0, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

uint64_t native_read_tsc()
{
    return __rdtsc();
}

// ---- The guard ------------------------------------------------------------

sigjmp_buf probe_jump;

void probe_fault(int)
{
    siglongjmp(probe_jump, 1);
}

// ---- One instruction each -------------------------------------------------

char probe_byte;

void run_rdtsc()
{
    unsigned lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    (void)lo;
    (void)hi;
}

void run_cmovb()
{
    asm volatile("cmovb %%eax, %%eax" ::: "eax", "cc");
}

void run_prefetcht1()
{
    asm volatile("prefetcht1 %0" ::"m"(probe_byte));
}

void run_prefetchw()
{
    asm volatile("prefetchw %0" ::"m"(probe_byte));
}

void run_orps()
{
    asm volatile("orps %%xmm0, %%xmm0" ::: "xmm0");
}

void run_addpd()
{
    // Zeroed first, so the addition raises no sticky MXCSR flag.
    asm volatile("xorpd %%xmm0, %%xmm0\n\taddpd %%xmm0, %%xmm0" ::: "xmm0");
}

void run_paddb()
{
    asm volatile("paddb %%mm0, %%mm0" ::: "mm0");
}

} // namespace

namespace {
constexpr CpuMachine native_machine = {
    native_has_cpuid, native_cpuid,       native_read_tsc, cpu_probe_instruction,
    os_hires_now,     os_hires_frequency, os_clock_ms,
};
} // namespace

const CpuMachine cpu_machine_native = native_machine;
// Constant-initialised, so it is ready before any other start-up code runs.
CpuMachine cpu_machine = native_machine;

int cpu_has_cpuid()
{
    return cpu_machine.has_cpuid();
}

void cpu_cpuid()
{
    cpu_machine.cpuid(cpuid_regs);
}

void cpu_read_tsc()
{
    uint64_t t = cpu_machine.read_tsc();
    cpuid_regs[0] = uint32_t(t);
    cpuid_regs[3] = uint32_t(t >> 32);
}

uint64_t cpu_tsc_value()
{
    cpu_read_tsc();
    return uint64_t(cpuid_regs[3]) << 32 | cpuid_regs[0];
}

void cpu_fpu_reset()
{
    asm volatile("fninit");
}

int cpu_guarded_run(void (*fn)())
{
    struct sigaction guard{}, old_ill{}, old_segv{};
    guard.sa_handler = probe_fault;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGILL, &guard, &old_ill);
    sigaction(SIGSEGV, &guard, &old_segv);
    int ran;
    // The saved signal mask makes the jump out of the handler unblock the
    // signal again, so a second probe can fault too.
    if (sigsetjmp(probe_jump, 1) == 0) {
        fn();
        ran = 1;
    } else {
        ran = 0;
    }
    sigaction(SIGILL, &old_ill, nullptr);
    sigaction(SIGSEGV, &old_segv, nullptr);
    return ran;
}

int cpu_probe_instruction(uint32_t feature)
{
    void (*fn)() = nullptr;
    switch (feature) {
    case CPU_RDTSC: fn = run_rdtsc; break;
    case CPU_CMOV: fn = run_cmovb; break;
    case CPU_PREFETCH: fn = run_prefetcht1; break;
    case CPU_SSE: fn = run_orps; break;
    case CPU_SSE2: fn = run_addpd; break;
    case CPU_MMX: fn = run_paddb; break;
    case CPU_3DNOW: fn = run_prefetchw; break;
    default: break;
    }
    int ran = fn ? cpu_guarded_run(fn) : 1;
    cpu_fpu_reset();
    return ran;
}
