// The processor as the rest of the system sees it: name, feature bits, cache
// and TLB figures, type code and clock speed, found once at start by cpu_init
// and changed only by the local.ini overrides. Also the raw CPUID/RDTSC
// primitives, the guarded instruction probes and the CPU description text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/timer.h"

// ---- Feature bits of cpu_flags ---------------------------------------------

constexpr uint32_t CPU_RDTSC = 0x01;    // time-stamp counter
constexpr uint32_t CPU_CMOV = 0x02;     // conditional moves
constexpr uint32_t CPU_PREFETCH = 0x04; // PREFETCHT1
constexpr uint32_t CPU_SSE = 0x08;
constexpr uint32_t CPU_SSE2 = 0x10;
constexpr uint32_t CPU_MMX = 0x20;
constexpr uint32_t CPU_3DNOW = 0x40;    // 3DNow! write prefetch PREFETCHW

// ---- Description globals -------------------------------------------------

constexpr size_t CPU_NAME_CHARS = 48;

extern char cpu_name[CPU_NAME_CHARS + 1];
extern double cpu_speed_mhz;    // 100.0 until measured
extern uint32_t cpu_flags;      // CPU_* bits
extern int32_t cpu_l1_cache_kb; // -1 unknown
extern int32_t cpu_l2_cache_kb; // -1 unknown, 0 none
extern int32_t cpu_l1_line_bytes;
extern int32_t cpu_l2_line_bytes;
extern int32_t cpu_l1_tlbs;
extern int32_t cpu_l2_tlbs; // or the only data TLB figure known
extern int32_t cpu_l1_assoc; // -1 at start; identification keeps it
extern int32_t cpu_l2_assoc;
// 1 when the processor runs the write prefetch PREFETCHW (CPUID 0x80000001
// ECX bit 8, or the 3DNow! bit EDX 31), whatever CpuSupports3DNow says: a
// kernel that needs CPU_3DNOW takes a plain prefetch without it. Found by
// cpu_identify; until then from this processor's CPUID.
extern int32_t cpu_write_prefetch;

// EAX (the leaf on input), EBX, ECX, EDX of the last CPUID; RDTSC leaves its
// low word in [0] and its high word in [3].
extern uint32_t cpuid_regs[4];

// Intel's brand-index names, 0 to 23; unnamed indexes are empty texts.
constexpr int CPU_BRAND_NAME_COUNT = 24;
extern const char* const cpu_brand_names[CPU_BRAND_NAME_COUNT];

// ---- The machine seam ------------------------------------------------------

// Everything identification and timing read from the hardware and the OS.
// Tests swap in recorded CPUID dumps, fake clocks and failing probes.
struct CpuMachine {
    int (*has_cpuid)();
    void (*cpuid)(uint32_t regs[4]); // regs[0] = leaf in; all four out
    uint64_t (*read_tsc)();
    int (*probe)(uint32_t feature);  // 1 the instruction ran, 0 it faulted
    uint64_t (*hires_now)();         // OS high-resolution timer count
    double (*hires_frequency)();     // its frequency in Hz
    double (*clock_ms)();            // run-time clock in milliseconds
};
extern const CpuMachine cpu_machine_native;
extern CpuMachine cpu_machine; // starts as cpu_machine_native

// ---- Primitives -----------------------------------------------------------

int cpu_has_cpuid();
// CPUID with EAX = cpuid_regs[0]; results into cpuid_regs[0..3].
void cpu_cpuid();
// Time-stamp counter into cpuid_regs[0] (low) and cpuid_regs[3] (high).
void cpu_read_tsc();
// The counter as one number (the same reading as cpu_read_tsc).
uint64_t cpu_tsc_value();
// FNINIT: the x87 unit back to its start state (also leaves MMX state).
void cpu_fpu_reset();

// Runs fn with SIGILL and SIGSEGV caught; 1 when it returned, 0 when it
// faulted. The previous handlers are restored either way.
int cpu_guarded_run(void (*fn)());

// Runs the confirming instruction of one CPU_* bit once under the guard:
// 1 it ran, 0 it faulted; any other argument runs nothing and gives 1.
// Always ends with cpu_fpu_reset.
int cpu_probe_instruction(uint32_t feature);

// Fills the description globals from CPUID and the probes (cpu_init's
// first step).
void cpu_identify();

// ---- Type code, overrides, speed ----------------------------------------

enum CpuTypeCode : int32_t {
    CPU_TYPE_OTHER = 3,    // AMD 486/K5/unknown, non-Intel non-AMD, no CPUID
    CPU_TYPE_486 = 4,      // Intel 486 and unmatched Intel
    CPU_TYPE_PENTIUM = 5,
    CPU_TYPE_PENTIUM_PRO = 6,
    CPU_TYPE_K6 = 7,
    CPU_TYPE_CELERON = 8,
    CPU_TYPE_PENTIUM_II = 9,
    CPU_TYPE_PENTIUM_III = 10,
    CPU_TYPE_AMD = 11,     // Athlon, Duron, Opteron and later
    CPU_TYPE_SSE2 = 12,    // other Intel with SSE2
};
extern int32_t cpu_type;

// The type code of a processor name (case-sensitive substring tests).
int32_t cpu_derive_type(const char* name, uint32_t flags);

// What this subsystem needs from the settings store, the spool, the screen
// and the results file. Empty entries act as a store without files: reads
// give the default, writes are dropped. Filled in by the settings reader.
struct CpuHooks {
    int32_t (*local_get_int)(const char* key, int32_t def); // local.ini
    void (*local_set_int)(const char* key, int32_t value);  // local.ini
    int32_t (*quarr_get_int)(const char* key, int32_t def); // quarr.ini
    void (*spool_add_message)(int32_t kind);                // data none
    void (*print)(const char* text);                        // os_print
    int (*results_write)(const char* text);
    int32_t* rolling_average;         // the RollingAverage global
    const int32_t* rdtsc_timing;      // the RdtscTiming global (default 1)
    const int32_t* cumulative_timing; // the CumulativeTiming global (default 0)
};
extern CpuHooks cpu_hooks;

// Values 0 and 1 of the CpuSupports* keys force a bit; any other keeps it.
constexpr int CPU_OVERRIDE_BITS = 6;
// The bits in key order: RDTSC, CMOV, Prefetch, SSE, SSE2, 3DNow.
extern const uint32_t cpu_override_bits[CPU_OVERRIDE_BITS];
extern const char* const cpu_override_keys[CPU_OVERRIDE_BITS];

// The local.ini CPU overrides as values.
struct CpuOverrides {
    int32_t cpu_override;               // CpuOverride, 0 = off
    int32_t cpu_type;                   // CpuType
    int32_t cpu_speed;                  // CpuSpeed, 99 = measured
    int32_t supports[CPU_OVERRIDE_BITS]; // CpuSupports*, 99 = detected
    int32_t l2_cache_kb;                // CpuL2CacheSize
    int32_t l2_line_bytes;              // CpuL2CacheLineSize
    int32_t l2_assoc;                   // CpuL2SetAssociative
};

// The overrides as local.ini holds them, defaulting to the current globals.
CpuOverrides cpu_read_overrides();
// Type, feature and level-2 overrides (cpu_init steps 3 to 5).
void cpu_apply_overrides(const CpuOverrides& o);

// Identification, type, overrides, change check and speed.
void cpu_init();
// Measures the speed, applies the CpuSpeed override and the 25..50000 MHz
// limits, and handles a speed change.
void cpu_update_speed();
// cpu_speed_mhz from the time-stamp counter against the OS timer.
void cpu_measure_speed();
// The description text (long form adds line sizes and TLBs), cut to fit.
void cpu_describe(char* buffer, size_t size, int long_form);
