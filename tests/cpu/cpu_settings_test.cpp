// The type code, the local.ini overrides, the speed measurement and its
// limits, the processor-change check and the description text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "fake_machine.h"

namespace {

// Has the features RDTSC, CMOV, prefetch, SSE, SSE2 and MMX, flags 0x3F. Leaf 2 gives a level 2 of
// 512 KB with 128-byte lines and 8 ways, the figures that the override test replaces.
FakeCpu pentium4()
{
    return FakeCpu{}
        .vendor("GenuineIntel", 2)
        .leaf(1, 0x00000F27, 0x00010809, 0, 0xBFEBFBFF)
        .leaf(2, 0x665B5001, 0, 0, 0x007B7040)
        .brand("              Intel(R) Pentium(R) 4 CPU 2.40GHz");
}

// Flags 0x6F, type 11 and 256 KB of level 2 from the upper half of 0x01008140.
FakeCpu athlon()
{
    return FakeCpu{}
        .vendor("AuthenticAMD", 1)
        .leaf(1, 0x00000681, 0, 0, 0x0383FBFF)
        .brand("AMD Athlon(tm) XP 2200+")
        .max_ext(0x80000006)
        .leaf(0x80000001, 0x00000781, 0, 0, 0xC1C3FBFF)
        .leaf(0x80000005, 0, 0xFF20FF10, 0x40020140, 0)
        .leaf(0x80000006, 0, 0x41004100, 0x01008140, 0);
}

struct TypeCase {
    const char* name;
    uint32_t flags;
    int32_t type;
};

// The type depends on the two arguments alone, so no fake machine is needed.
class CpuTypeFromName : public ::testing::TestWithParam<TypeCase> {};

// The order of the tests matters where a name fits several. "Pentium III" with SSE2 remains 10,
// because the name is tested before the flag. SSE2 gives 12 just for Intel names: "Unknown Intel
// CPU" changes from 4 to 12, while "Unknown AMD CPU" stays 3.
TEST_P(CpuTypeFromName, FirstMatchingTestDecides)
{
    EXPECT_EQ(cpu_derive_type(GetParam().name, GetParam().flags), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuTypeFromName,
    ::testing::Values(TypeCase{"Intel(R) Pentium(R) 4 CPU 2.40GHz", CPU_SSE2, 12},
                      // "Processor" contains "Pro".
                      TypeCase{"Mobile Intel(R) Pentium(R) 4 Processor - M", CPU_SSE2, 6},
                      TypeCase{"Intel(R) Celeron(R) processor", CPU_SSE2, 8},
                      TypeCase{"Intel(R) Celeron(R) processor", 0, 8},
                      TypeCase{"Intel 486 processor", 0, 4},
                      TypeCase{"Intel Pentium Pro processor", 0, 6},
                      TypeCase{"Intel(R) Pentium(R) III processor", CPU_SSE2, 10},
                      TypeCase{"Intel Pentium II processor", 0, 9},
                      TypeCase{"Intel Pentium MMX processor", 0, 5},
                      TypeCase{"Unknown Intel CPU", 0, 4},
                      TypeCase{"Unknown Intel CPU", CPU_SSE2, 12},
                      TypeCase{"AMD Athlon XP processor", 0, 11},
                      TypeCase{"AMD K6-2 processor", 0, 7},
                      TypeCase{"AMD K5 processor", 0, 3},
                      TypeCase{"AMD Am486 or Am5x86 processor", 0, 3},
                      TypeCase{"Unknown AMD CPU", CPU_SSE2, 3},
                      TypeCase{"CPUID not supported - 486 CPU assumed", 0, 3},
                      TypeCase{"VIA Ezra", 0, 3},
                      // Case-sensitive: "intel" is not "Intel".
                      TypeCase{"genuine intel pentium", CPU_SSE2, 3}));

using CpuInit = FakeCpuTest;

TEST_F(CpuInit, Sse2OverrideIsWhatTheRestOfTheSystemSees)
{
    FakeCpu cpu = pentium4();
    use(cpu);
    // The overrides are read from the store during cpu_init, so the key has to be there before the
    // call.
    world.local_ini["CpuSupportsSSE2"] = 0;
    cpu_init();
    EXPECT_EQ(cpu_flags & CPU_SSE2, 0u);
    // The type is derived before the overrides.
    EXPECT_EQ(cpu_type, CPU_TYPE_SSE2);
    char text[512];
    cpu_describe(text, sizeof text, 0);
    // The line break after "SSE" is part of the search; without it the text "SSE, SSE2" would not
    // be told apart so clearly from a list that ends here.
    EXPECT_NE(std::string(text).find("CPU features: RDTSC, CMOV, Prefetch, MMX, SSE\n"),
              std::string::npos)
        << text;
}

struct FeatureOverride {
    const char* key;
    int32_t value;
    uint32_t bit;
    // Counts just for the values 0 and 1. With another value the test compares with the detected
    // bit and does not read this field.
    bool on;
};

class CpuFeatureOverride : public FakeCpuTest,
                           public ::testing::WithParamInterface<FeatureOverride> {};

TEST_P(CpuFeatureOverride, ZeroClearsOneSetsOthersKeep)
{
    // The Athlon has every bit but SSE2; the Pentium 4 every bit but 3DNow!.
    for (FakeCpu cpu : {athlon(), pentium4()}) {
        use(cpu);
        // Removes the key set for the first processor, which would otherwise already apply when
        // the features of the second are detected.
        world.local_ini.clear();
        cpu_init();
        const uint32_t detected = cpu_flags;
        world.local_ini[GetParam().key] = GetParam().value;
        // The second start detects the same processor again and then applies the key, so the
        // difference from the first start is the override. For example CpuSupportsSSE2=1 turns the
        // Athlon's 0x6F into 0x7F.
        cpu_init();
        const uint32_t bit = GetParam().bit;
        if (GetParam().value == 0 || GetParam().value == 1)
            EXPECT_EQ((cpu_flags & bit) != 0, GetParam().on);
        else
            EXPECT_EQ(cpu_flags & bit, detected & bit);
        // The other bits have to stay as detected: switching SSE off does not take SSE2 or
        // prefetch with it.
        EXPECT_EQ(cpu_flags & ~bit, detected & ~bit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, CpuFeatureOverride,
    ::testing::Values(FeatureOverride{"CpuSupportsRDTSC", 0, CPU_RDTSC, false},
                      FeatureOverride{"CpuSupportsCMOV", 0, CPU_CMOV, false},
                      FeatureOverride{"CpuSupportsPrefetch", 0, CPU_PREFETCH, false},
                      FeatureOverride{"CpuSupportsSSE", 0, CPU_SSE, false},
                      FeatureOverride{"CpuSupportsSSE2", 0, CPU_SSE2, false},
                      FeatureOverride{"CpuSupportsSSE2", 1, CPU_SSE2, true},
                      FeatureOverride{"CpuSupports3DNow", 0, CPU_3DNOW, false},
                      FeatureOverride{"CpuSupports3DNow", 1, CPU_3DNOW, true},
                      FeatureOverride{"CpuSupportsSSE", 2, CPU_SSE, false},
                      FeatureOverride{"CpuSupportsCMOV", -1, CPU_CMOV, false}));

TEST_F(CpuInit, Level2OverridesReplaceTheDetectedFigures)
{
    FakeCpu cpu = pentium4();
    use(cpu);
    // The three values differ from the detected 512 KB, 128 bytes and 8 ways, so an ignored key
    // would be noticed.
    world.local_ini["CpuL2CacheSize"] = 256;
    world.local_ini["CpuL2CacheLineSize"] = 64;
    world.local_ini["CpuL2SetAssociative"] = 4;
    cpu_init();
    EXPECT_EQ(cpu_l2_cache_kb, 256);
    EXPECT_EQ(cpu_l2_line_bytes, 64);
    EXPECT_EQ(cpu_l2_assoc, 4);
}

TEST_F(CpuInit, ApplyingValuesNeedsNoStore)
{
    FakeCpu cpu = athlon();
    use(cpu);
    cpu_init();
    // Read after cpu_init, so that fields not changed below carry the detected values and applying
    // them changes nothing.
    CpuOverrides o = cpu_read_overrides();
    EXPECT_EQ(o.l2_cache_kb, 256); // the detected values are the defaults
    // Without this switch the type set in the next line would have no effect.
    o.cpu_override = 1;
    o.cpu_type = CPU_TYPE_PENTIUM;
    o.supports[0] = 0; // RDTSC
    o.supports[5] = 0; // 3DNow!
    // Zero is a size like any other here, not a request to keep the detected one.
    o.l2_cache_kb = 0;
    cpu_apply_overrides(o);
    EXPECT_EQ(cpu_type, CPU_TYPE_PENTIUM);
    // The detected 0x6F without RDTSC 1 and 3DNow! 0x40 leaves 0x2E.
    EXPECT_EQ(cpu_flags, CPU_CMOV | CPU_PREFETCH | CPU_SSE | CPU_MMX);
    EXPECT_EQ(cpu_l2_cache_kb, 0);
}

TEST_F(CpuInit, CpuTypeCountsOnlyWithCpuOverride)
{
    FakeCpu cpu = athlon();
    use(cpu);
    // On its own this key is ignored and the type stays as derived from the name; the second start
    // adds the switch that makes it count.
    world.local_ini["CpuType"] = 5;
    cpu_init();
    EXPECT_EQ(cpu_type, CPU_TYPE_AMD);
    world.local_ini["CpuOverride"] = 1;
    cpu_init();
    EXPECT_EQ(cpu_type, 5);
}

struct SpeedCase {
    const char* label;
    double mhz;          // the counter's real speed
    bool tsc;            // the counter is there (and not overridden away)
    int32_t override_on; // CpuOverride
    int32_t speed_key;   // CpuSpeed (99 = measured)
    double speed;        // cpu_speed_mhz afterwards
};

class CpuSpeed : public FakeCpuTest, public ::testing::WithParamInterface<SpeedCase> {};

// The limits come last, after the override: CpuSpeed=3 replaces the measured 1733.25 and is then
// raised to 25. Without CpuOverride the value 1500 is ignored. A speed of 80000 is lowered to
// 50000.
TEST_P(CpuSpeed, MeasuredThenOverriddenThenLimited)
{
    const SpeedCase& c = GetParam();
    FakeCpu cpu = athlon();
    use(cpu);
    world.mhz = c.mhz;
    world.local_ini["CpuOverride"] = c.override_on;
    world.local_ini["CpuSpeed"] = c.speed_key;
    // The counter is taken away by an override instead of by the dump, which shows that the
    // feature overrides apply before the speed is measured. The result is the placeholder of 100.
    if (!c.tsc)
        world.local_ini["CpuSupportsRDTSC"] = 0;
    cpu_init();
    // The fake counter gives whole cycles, so a small tolerance is left for rounding.
    EXPECT_NEAR(cpu_speed_mhz, c.speed, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuSpeed,
                         ::testing::Values(SpeedCase{"Measured", 1733.25, true, 0, 1500, 1733.25},
                                           SpeedCase{"Keep99", 1733.25, true, 1, 99, 1733.25},
                                           SpeedCase{"Override", 1733.25, true, 1, 1500, 1500},
                                           SpeedCase{"NoCounter", 1733.25, false, 0, 99, 100},
                                           SpeedCase{"Floor", 10.0, true, 0, 99, 25},
                                           SpeedCase{"OverrideFloor", 1733.25, true, 1, 3, 25},
                                           SpeedCase{"Ceiling", 80000.0, true, 0, 99, 50000}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CpuInit, MeasurementEndsWhenThreeEstimatesAgree)
{
    FakeCpu cpu = athlon();
    use(cpu);
    cpu_identify();
    world.mhz = 1500.0;
    // The time is taken from the simulated clock, right before the measurement, so the result does
    // not depend on the load of the real machine.
    const uint64_t start = world.ns;
    cpu_measure_speed();
    EXPECT_DOUBLE_EQ(cpu_speed_mhz, 1500.0);
    // Three passes of a tick edge and one millisecond each.
    EXPECT_LT(world.ns - start, 4'000'000u);
}

TEST_F(CpuInit, MeasurementGivesUpAfterTwentyPasses)
{
    // A counter that speeds up every pass never gives three close estimates.
    FakeCpu cpu = athlon();
    use(cpu);
    cpu_identify();
    // Replaces the counter after use() has set up the fake machine. The lambda captures nothing,
    // so it reaches the test's world through fake_world and keeps its state in statics.
    cpu_machine.read_tsc = [] {
        static double cycles = 0;
        static uint64_t last = 0;
        const uint64_t now = fake_world->ns;
        fake_world->mhz += 10.0;
        // Nanoseconds times MHz divided by 1000 are cycles: 1 ms at 1000 MHz is 1,000,000 ns and
        // adds 1,000,000 cycles. Summing up per read keeps the counter rising steadily while the
        // speed changes.
        cycles += double(now - last) * fake_world->mhz / 1000.0;
        last = now;
        return uint64_t(cycles);
    };
    const uint64_t start = world.ns;
    cpu_measure_speed();
    // A pass takes about one millisecond, so the elapsed milliseconds count the passes. The upper
    // bound leaves room for the wait for a tick edge in each.
    const double passes = double(world.ns - start) / 1e6;
    EXPECT_GT(passes, 19.0);
    EXPECT_LT(passes, 21.5);
}

TEST_F(CpuInit, FirstRunStoresTheProcessorWithoutResetting)
{
    FakeCpu cpu = athlon();
    use(cpu);
    world.mhz = 1800.0;
    cpu_init();
    EXPECT_EQ(world.local_ini["OldCpuType"], CPU_TYPE_AMD);
    EXPECT_EQ(world.local_ini["OldCpuSpeed"], 1800);
    EXPECT_TRUE(world.spooled.empty());
    // 500 is the value before the start; a reset would have made it 1000.
    EXPECT_EQ(world.rolling_average, 500);
    // count() is used because operator[] would create the missing key.
    EXPECT_EQ(world.local_ini.count("RollingAverage"), 0u);
}

TEST_F(CpuInit, AnotherProcessorResetsTheEstimatesAndTellsTheServer)
{
    FakeCpu cpu = athlon();
    use(cpu);
    world.mhz = 1800.0;
    world.local_ini["OldCpuType"] = CPU_TYPE_SSE2;
    // The stored speed equals the measured one, so the change of type alone causes the reset.
    world.local_ini["OldCpuSpeed"] = 1800;
    world.local_ini["RollingStartTime"] = 12345;
    cpu_init();
    EXPECT_EQ(world.local_ini["OldCpuType"], CPU_TYPE_AMD);
    EXPECT_EQ(world.rolling_average, 1000);
    EXPECT_EQ(world.local_ini["RollingAverage"], 1000);
    EXPECT_EQ(world.local_ini["RollingStartTime"], 0);
    // Both the messages and their order are checked.
    EXPECT_EQ(world.spooled, (std::vector<int32_t>{6, 2}));
}

struct SpeedChange {
    double measured;
    int32_t old_speed;
    int32_t stored; // OldCpuSpeed afterwards
    bool reset;
};

class CpuSpeedChange : public FakeCpuTest, public ::testing::WithParamInterface<SpeedChange> {};

// The unrounded speed is compared: 1005.1 is stored as 1005, only 5 away from 1000, yet it counts
// because 5.1 is more than 5. A difference of exactly 5, as with 995.0, does not count. Below the
// limit the old value stays stored, so 1004.9 leaves 1000 and small drifts add up against it.
TEST_P(CpuSpeedChange, MoreThanFiveMhzCounts)
{
    FakeCpu cpu = athlon();
    use(cpu);
    world.mhz = GetParam().measured;
    // The type matches the Athlon, which leaves the speed as the one possible reason for a reset.
    world.local_ini["OldCpuType"] = CPU_TYPE_AMD;
    world.local_ini["OldCpuSpeed"] = GetParam().old_speed;
    cpu_init();
    EXPECT_EQ(world.local_ini["OldCpuSpeed"], GetParam().stored);
    EXPECT_EQ(!world.spooled.empty(), GetParam().reset);
    EXPECT_EQ(world.rolling_average == 1000, GetParam().reset);
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuSpeedChange,
                         ::testing::Values(SpeedChange{1004.9, 1000, 1000, false},
                                           SpeedChange{995.0, 1000, 1000, false},
                                           SpeedChange{1005.1, 1000, 1005, true},
                                           SpeedChange{994.5, 1000, 995, true},
                                           SpeedChange{1005.5, 1000, 1006, true}));

TEST_F(CpuInit, DescriptionOfAProcessorWithoutFeatures)
{
    FakeCpu cpu;
    cpu.has_cpuid = false;
    use(cpu);
    cpu_init();
    char text[512];
    cpu_describe(text, sizeof text, 1);
    // With no feature bits the "CPU features" line is left out altogether, and unknown TLB counts
    // give no line either.
    EXPECT_STREQ(text,
                 "CPUID not supported - 486 CPU assumed\nCPU speed: 100.00 MHz\n"
                 "L1 cache size: unknown\nL2 cache size: unknown\n"
                 "L1 cache line size: unknown\nL2 cache line size: unknown\n");
    cpu_describe(text, sizeof text, 0);
    EXPECT_STREQ(text,
                 "CPUID not supported - 486 CPU assumed\nCPU speed: 100.00 MHz\n"
                 "L1 cache size: unknown\nL2 cache size: unknown\n");
}

TEST_F(CpuInit, DescriptionIsCutToTheBuffer)
{
    FakeCpu cpu = athlon();
    use(cpu);
    world.mhz = 1800.0;
    cpu_init();
    char full[512];
    cpu_describe(full, sizeof full, 1);
    char small[20];
    // Fills the buffer so that a terminator found in it was written by cpu_describe.
    std::memset(small, 'x', sizeof small);
    cpu_describe(small, sizeof small, 1);
    // Of 20 bytes one is the terminator, which leaves the first 19 characters, "AMD Athlon(tm) XP
    // 2".
    EXPECT_EQ(std::string(small), std::string(full).substr(0, sizeof small - 1));
}

} // namespace
