// cpu_init and friends: the type code, the local.ini overrides, the clock
// measurement, the processor-change check and the description text.
#include "cpu/cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Turns the detected processor into the values the program works with. cpu_init identifies it,
// derives the type code, lays the local.ini overrides on top and compares the type with the saved
// one; cpu_update_speed does the same for the clock speed. A change from a saved non-zero value
// resets the rolling average and queues messages. Settings and messages go through cpu_hooks, and
// an unset hook is skipped or yields the default.
int32_t cpu_type = 0;

CpuHooks cpu_hooks{};

// Paired by index with cpu_override_keys, so both must change together. MMX has no entry and
// cannot be overridden.
const uint32_t cpu_override_bits[CPU_OVERRIDE_BITS] = {CPU_RDTSC, CPU_CMOV, CPU_PREFETCH,
                                                       CPU_SSE,   CPU_SSE2, CPU_3DNOW};
const char* const cpu_override_keys[CPU_OVERRIDE_BITS] = {
    "CpuSupportsRDTSC", "CpuSupportsCMOV", "CpuSupportsPrefetch",
    "CpuSupportsSSE",   "CpuSupportsSSE2", "CpuSupports3DNow"};

namespace {

int32_t local_get(const char* key, int32_t def)
{
    return cpu_hooks.local_get_int ? cpu_hooks.local_get_int(key, def) : def;
}

void local_set(const char* key, int32_t value)
{
    if (cpu_hooks.local_set_int)
        cpu_hooks.local_set_int(key, value);
}

// A different processor or speed than last time: estimates start afresh and
// the server hears about it.
void processor_changed()
{
    // The running value and the saved one are both set, so that they agree.
    if (cpu_hooks.rolling_average)
        *cpu_hooks.rolling_average = 1000;
    local_set("RollingAverage", 1000);
    local_set("RollingStartTime", 0);
    if (cpu_hooks.spool_add_message) {
        cpu_hooks.spool_add_message(6);
        cpu_hooks.spool_add_message(2);
    }
}

// Appends to a bounded buffer; the text is cut when it does not fit.
struct Appender {
    char* buf;
    size_t size;
    size_t len = 0;

    void add(const char* fmt, auto... args)
    {
        // Only room for the terminator is left. Keeping len below size also keeps size - len from
        // wrapping round.
        if (len + 1 >= size)
            return;
        int n = std::snprintf(buf + len, size - len, fmt, args...);
        // snprintf returns the length the full text would have had. With size 10, len 6 and n 8
        // the sum is 14, so len is held at 9, where the terminator sits.
        if (n > 0)
            len = std::min(len + size_t(n), size - 1);
    }
};

} // namespace

int32_t cpu_derive_type(const char* name, uint32_t flags)
{
    if (std::strstr(name, "Intel")) {
        if (std::strstr(name, "486"))
            return CPU_TYPE_486;
        if (std::strstr(name, "Pro"))
            return CPU_TYPE_PENTIUM_PRO;
        if (std::strstr(name, "Celeron"))
            return CPU_TYPE_CELERON;
        // "III" has to be tested before "II", which it contains.
        if (std::strstr(name, "III"))
            return CPU_TYPE_PENTIUM_III;
        if (std::strstr(name, "II"))
            return CPU_TYPE_PENTIUM_II;
        // Comes before the "Pentium" test, so a Pentium 4 with confirmed SSE2 gets the SSE2 type.
        if (flags & CPU_SSE2)
            return CPU_TYPE_SSE2;
        if (std::strstr(name, "Pentium"))
            return CPU_TYPE_PENTIUM;
        return CPU_TYPE_486;
    }
    if (std::strstr(name, "AMD")) {
        if (std::strstr(name, "486") || std::strstr(name, "Unknown") || std::strstr(name, "K5"))
            return CPU_TYPE_OTHER;
        if (std::strstr(name, "K6"))
            return CPU_TYPE_K6;
        return CPU_TYPE_AMD;
    }
    return CPU_TYPE_OTHER;
}

// Must run after detection: the detected type and cache values serve as defaults, so a missing key
// changes nothing. For the speed and the feature keys 99 stands for "not set".
CpuOverrides cpu_read_overrides()
{
    CpuOverrides o{};
    o.cpu_override = local_get("CpuOverride", 0);
    o.cpu_type = local_get("CpuType", cpu_type);
    o.cpu_speed = local_get("CpuSpeed", 99);
    for (int i = 0; i < CPU_OVERRIDE_BITS; ++i)
        o.supports[i] = local_get(cpu_override_keys[i], 99);
    o.l2_cache_kb = local_get("CpuL2CacheSize", cpu_l2_cache_kb);
    o.l2_line_bytes = local_get("CpuL2CacheLineSize", cpu_l2_line_bytes);
    o.l2_assoc = local_get("CpuL2SetAssociative", cpu_l2_assoc);
    return o;
}

void cpu_apply_overrides(const CpuOverrides& o)
{
    // The type needs CpuOverride to be non-zero; the feature and cache settings below apply
    // without it.
    if (o.cpu_override)
        cpu_type = o.cpu_type;
    for (int i = 0; i < CPU_OVERRIDE_BITS; ++i) {
        // 0 forces a feature off and 1 forces it on without a probe; other values, such as the
        // default 99, keep what was detected.
        if (o.supports[i] == 0)
            cpu_flags &= ~cpu_override_bits[i];
        else if (o.supports[i] == 1)
            cpu_flags |= cpu_override_bits[i];
    }
    cpu_l2_cache_kb = o.l2_cache_kb;
    cpu_l2_line_bytes = o.l2_line_bytes;
    cpu_l2_assoc = o.l2_assoc;
}

void cpu_init()
{
    cpu_identify();
    // Uses the flags as detected, so switching SSE2 off in local.ini does not alter the derived
    // type.
    cpu_type = cpu_derive_type(cpu_name, cpu_flags);
    cpu_apply_overrides(cpu_read_overrides());

    const int32_t old_type = local_get("OldCpuType", 0);
    if (old_type != cpu_type) {
        local_set("OldCpuType", cpu_type);
        // A saved 0 means no type was recorded yet, so a first run stores the type without
        // reporting a change.
        if (old_type != 0)
            processor_changed();
    }
    // Comes last because the measurement depends on the final CPU_RDTSC flag, overrides included.
    cpu_update_speed();
}

void cpu_update_speed()
{
    cpu_measure_speed();
    if (local_get("CpuOverride", 0) != 0) {
        const int32_t speed = local_get("CpuSpeed", 99);
        if (speed != 99)
            cpu_speed_mhz = speed;
    }
    // The limits also apply to a speed taken from CpuSpeed, and come before the comparison with
    // the saved value.
    if (cpu_speed_mhz > 50000.0)
        cpu_speed_mhz = 50000.0;
    else if (!(cpu_speed_mhz >= 25.0)) // also NaN
        cpu_speed_mhz = 25.0;

    const double old = local_get("OldCpuSpeed", 0);
    // Tolerates measuring noise against the saved speed: with 3000 stored, 3004 changes nothing,
    // while 3006 is saved and counts as a new processor.
    if (old - 5.0 <= cpu_speed_mhz && cpu_speed_mhz <= old + 5.0)
        return;
    local_set("OldCpuSpeed", int32_t(std::floor(cpu_speed_mhz + 0.5)));
    if (old != 0)
        processor_changed();
}

// Counts time-stamp ticks over about a millisecond of the high-resolution clock and repeats until
// three successive estimates each lie within 1 MHz of their mean.
void cpu_measure_speed()
{
    if (!(cpu_flags & CPU_RDTSC)) {
        cpu_speed_mhz = 100.0;
        return;
    }
    const double f = timer_hires_frequency();
    const uint64_t n = uint64_t(f / 1000.0); // about one millisecond of ticks
    double e1 = 0, e2 = 0, e3 = 0, mean = 0;
    for (int pass = 1;; ++pass) {
        e3 = e2;
        e2 = e1;
        const uint64_t t0 = cpu_machine.hires_now();
        uint64_t t1;
        // Waits for the clock to step, so the interval starts on a fresh tick and not somewhere
        // inside one.
        do
            t1 = cpu_machine.hires_now();
        while (t1 == t0);
        const double c1 = double(cpu_tsc_value());
        uint64_t t2;
        do
            t2 = cpu_machine.hires_now();
        while (t2 < t1 + n);
        const double c2 = double(cpu_tsc_value());
        // 3,000,000 cycles over 1,000,000 ticks of a 1 GHz clock give 3000 MHz.
        e1 = (c2 - c1) * f / double(t2 - t1) / 1000000.0;
        mean = (e1 + e2 + e3) / 3.0;
        // Before the third pass e2 or e3 still holds its initial zero, so the mean means nothing
        // yet.
        if (pass >= 3 && std::fabs(e1 - mean) <= 1.0 && std::fabs(e2 - mean) <= 1.0 &&
            std::fabs(e3 - mean) <= 1.0)
            break;
        // Bounds the time spent on an unsteady clock; the mean of the last three passes is then
        // used as it is.
        if (pass >= 20)
            break;
    }
    cpu_speed_mhz = mean;
}

void cpu_describe(char* buffer, size_t size, int long_form)
{
    if (size == 0)
        return;
    buffer[0] = 0;
    // Describing the processor measures it again, which can save a new speed and queue messages.
    cpu_update_speed();
    Appender out{buffer, size};
    out.add("%s\nCPU speed: %.2f MHz\n", cpu_name, cpu_speed_mhz);
    if (cpu_flags != 0) {
        static const struct {
            uint32_t bit;
            const char* text;
        } names[] = {{CPU_RDTSC, "RDTSC, "}, {CPU_CMOV, "CMOV, "}, {CPU_PREFETCH, "Prefetch, "},
                     {CPU_3DNOW, "3DNow!, "}, {CPU_MMX, "MMX, "},  {CPU_SSE, "SSE, "},
                     {CPU_SSE2, "SSE2, "}};
        // The label and all seven names take 61 characters, well within the buffer; a longer table
        // must still fit.
        char features[128] = "CPU features: ";
        for (const auto& n : names)
            if (cpu_flags & n.bit)
                std::strcat(features, n.text);
        // Bits outside the table leave no trailing separator to replace.
        size_t len = std::strlen(features);
        if (len >= 2 && std::strcmp(features + len - 2, ", ") == 0)
            std::strcpy(features + len - 2, "\n");
        else
            std::strcat(features, "\n");
        out.add("%s", features);
    }
    // Zero is printed as a size; only negative values read as unknown.
    auto size_line = [&](const char* label, int32_t value, const char* unit) {
        if (value < 0)
            out.add("%sunknown\n", label);
        else
            out.add("%s%d %s\n", label, int(value), unit);
    };
    size_line("L1 cache size: ", cpu_l1_cache_kb, "KB");
    size_line("L2 cache size: ", cpu_l2_cache_kb, "KB");
    if (long_form) {
        size_line("L1 cache line size: ", cpu_l1_line_bytes, "bytes");
        size_line("L2 cache line size: ", cpu_l2_line_bytes, "bytes");
        if (cpu_l1_tlbs > 0)
            out.add("L1 TLBS: %d\n", int(cpu_l1_tlbs));
        if (cpu_l2_tlbs >= 1)
            out.add("%sTLBS: %d\n", cpu_l1_tlbs >= 1 ? "L2 " : "", int(cpu_l2_tlbs));
    }
}
