// Identification against recorded CPUID dumps of real processors of several
// vendors and ages, the naming and cache-descriptor edge cases, and this
// machine against what the kernel reports about it.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "fake_machine.h"

namespace {

// ---- Recorded processors ----------------------------------------------------

FakeCpu pentium_mmx()
{
    // P55C: no extended leaves, no cache descriptors.
    return FakeCpu{}.vendor("GenuineIntel", 1).leaf(1, 0x00000543, 0, 0, 0x008001BF);
}

// With no brand string, the name comes from the brand index in the low byte of leaf-1 EBX, here 2.
// The cache figures come from leaf 2: 0x0C is 16 KB of level 1 with 4 ways, 0x82 is 256 KB of
// level 2 with 8 ways, and 0x03 is a data TLB of 64 entries.
FakeCpu pentium3_coppermine()
{
    return FakeCpu{}
        .vendor("GenuineIntel", 3)
        .leaf(1, 0x00000686, 0x00000002, 0, 0x0383F9FF)
        .leaf(2, 0x03020101, 0, 0, 0x0C040882)
        .leaf(3, 0, 0, 0x2D5B1A3C, 0x000086A1);
}

// The brand string wins over brand index 9 in EBX, and its leading blanks are dropped. In leaf 2,
// 0x66 gives 8 KB of level 1, 0x5B 64 TLB entries and 0x7B 512 KB of level 2. Byte 0x40, "no level
// 2", is read after 0x7B and would set the size back to 0 if it were not ignored on family 15.
FakeCpu pentium4_northwood()
{
    return FakeCpu{}
        .vendor("GenuineIntel", 2)
        .leaf(1, 0x00000F27, 0x00010809, 0x00004400, 0xBFEBFBFF)
        .leaf(2, 0x665B5001, 0, 0, 0x007B7040)
        .brand("              Intel(R) Pentium(R) 4 CPU 2.40GHz");
}

// Of these leaf-2 bytes the expected figures show just 0x2C taking effect, as 32 KB of level 1
// with 64-byte lines and 8 ways. Level 2 and the TLBs therefore stay at -1. The run of blanks
// inside the brand string is kept; leading blanks are what gets removed.
FakeCpu core2_e6600()
{
    return FakeCpu{}
        .vendor("GenuineIntel", 10)
        .leaf(1, 0x000006F6, 0x00020800, 0x0000E3BD, 0xBFEBFBFF)
        .leaf(2, 0x05B0B101, 0x005657F0, 0, 0x2CB43049)
        .brand("Intel(R) Core(TM)2 CPU          6600  @ 2.40GHz")
        .max_ext(0x80000008);
}

// The extended range ends at 0x80000005, so there is no level-2 leaf and those figures stay
// unknown. In that leaf ECX 0x20020220 holds the size in its top byte, 0x20 = 32 KB, and the line
// in its low byte, 0x20 = 32 bytes. Bits 16 to 23 of EBX, 0x80, are the 128 data TLB entries.
FakeCpu amd_k6_2()
{
    return FakeCpu{}
        .vendor("AuthenticAMD", 1)
        .leaf(1, 0x0000058C, 0, 0, 0x008021BF)
        .brand("AMD-K6(tm) 3D processor")
        .max_ext(0x80000005)
        .leaf(0x80000001, 0x0000068C, 0, 0, 0x808029BF)
        .leaf(0x80000005, 0, 0x02800140, 0x20020220, 0x20020220);
}

// Level 2 is in the upper half of 0x80000006 ECX: 0x01008140 gives 0x0100 = 256 KB, and the low
// byte 0x40 a 64-byte line. EBX 0x41004100 gives 0x100 = 256 TLB entries from bits 16 to 27, while
// the level-1 leaf gives 0x20 = 32. The associativity is not taken from these leaves, so the tests
// expect -1 for it.
FakeCpu athlon_xp_thoroughbred()
{
    return FakeCpu{}
        .vendor("AuthenticAMD", 1)
        .leaf(1, 0x00000681, 0, 0, 0x0383FBFF)
        .brand("AMD Athlon(tm) XP 2200+")
        .max_ext(0x80000008)
        .leaf(0x80000001, 0x00000781, 0, 0, 0xC1C3FBFF)
        .leaf(0x80000005, 0x0408FF08, 0xFF20FF10, 0x40020140, 0x40020140)
        .leaf(0x80000006, 0, 0x41004100, 0x01008140, 0)
        .leaf(0x80000007, 0, 0, 0, 0x00000001)
        .leaf(0x80000008, 0x00002022, 0, 0, 0);
}

// Read in the AMD layout, ECX 0x40040120 would give 0x4004 = 16388 KB of level 2; the top byte
// alone gives 0x40 = 64 KB. The 128 TLB entries from 0x80000005 are expected in the level-2 count,
// with the level-1 count left at -1.
FakeCpu via_c3_ezra()
{
    // Reports 3DNow! in 0x80000001 but is no AMD, and its level-2 size sits
    // in the top byte of 0x80000006 ECX.
    return FakeCpu{}
        .vendor("CentaurHauls", 1)
        .leaf(1, 0x00000678, 0, 0, 0x00803035)
        .brand("VIA Ezra")
        .max_ext(0x80000006)
        .leaf(0x80000001, 0x00000678, 0, 0, 0x80000000)
        .leaf(0x80000005, 0, 0x08800880, 0x40040120, 0x40040120)
        .leaf(0x80000006, 0, 0, 0x40040120, 0);
}

// The vendor string matches no known vendor, so it becomes part of the name. The feature bits of
// leaf 1 still count: EDX 0x0080A135 has bits 4, 15 and 23 set, which are RDTSC, CMOV and MMX,
// together 0x23.
FakeCpu cyrix_6x86mx()
{
    return FakeCpu{}.vendor("CyrixInstead", 1).leaf(1, 0x00000601, 0, 0, 0x0080A135);
}

// One recorded dump with the globals expected after cpu_init. A figure of -1 means the processor
// did not report it, and the description prints it as "unknown" or, for TLBs, leaves the line out.
struct Processor {
    const char* label;
    // A function rather than a FakeCpu, so that each test case builds its own dump when it runs.
    FakeCpu (*dump)();
    const char* name;
    // The sum of the CPU_ feature bits. For example 0x2F is RDTSC 1, CMOV 2, prefetch 4, SSE 8 and
    // MMX 0x20; SSE2 adds 0x10 and 3DNow! 0x40.
    uint32_t flags;
    int32_t type;
    int32_t l1_kb, l2_kb, l1_line, l2_line, l1_tlbs, l2_tlbs, l1_assoc, l2_assoc;
    const char* description; // the long form at a measured 1000 MHz
};

// The TLB lines depend on which counts are known. With just the level-2 count the text says "TLBS:
// 64"; with a level-1 count it says "L1 TLBS: 32", followed by "L2 TLBS: 256" if that is known
// too.
const Processor processors[] = {
    {"PentiumMMX", pentium_mmx, "Intel Pentium MMX processor", 0x21, 5, -1, -1, -1, -1, -1, -1,
     -1, -1,
     "Intel Pentium MMX processor\nCPU speed: 1000.00 MHz\nCPU features: RDTSC, MMX\n"
     "L1 cache size: unknown\nL2 cache size: unknown\n"
     "L1 cache line size: unknown\nL2 cache line size: unknown\n"},
    {"Pentium3", pentium3_coppermine, "Intel(R) Pentium(R) III processor", 0x2F, 10, 16, 256, 32,
     32, -1, 64, 4, 8,
     "Intel(R) Pentium(R) III processor\nCPU speed: 1000.00 MHz\n"
     "CPU features: RDTSC, CMOV, Prefetch, MMX, SSE\n"
     "L1 cache size: 16 KB\nL2 cache size: 256 KB\n"
     "L1 cache line size: 32 bytes\nL2 cache line size: 32 bytes\nTLBS: 64\n"},
    {"Pentium4", pentium4_northwood, "Intel(R) Pentium(R) 4 CPU 2.40GHz", 0x3F, 12, 8, 512, 64,
     128, -1, 64, 4, 8,
     "Intel(R) Pentium(R) 4 CPU 2.40GHz\nCPU speed: 1000.00 MHz\n"
     "CPU features: RDTSC, CMOV, Prefetch, MMX, SSE, SSE2\n"
     "L1 cache size: 8 KB\nL2 cache size: 512 KB\n"
     "L1 cache line size: 64 bytes\nL2 cache line size: 128 bytes\nTLBS: 64\n"},
    // 0x49 (4 MB level 2) is not among the decoded descriptors.
    {"Core2", core2_e6600, "Intel(R) Core(TM)2 CPU          6600  @ 2.40GHz", 0x3F, 12, 32, -1,
     64, -1, -1, -1, 8, -1,
     "Intel(R) Core(TM)2 CPU          6600  @ 2.40GHz\nCPU speed: 1000.00 MHz\n"
     "CPU features: RDTSC, CMOV, Prefetch, MMX, SSE, SSE2\n"
     "L1 cache size: 32 KB\nL2 cache size: unknown\n"
     "L1 cache line size: 64 bytes\nL2 cache line size: unknown\n"},
    {"K6_2", amd_k6_2, "AMD-K6(tm) 3D processor", 0x61, 7, 32, -1, 32, -1, 128, -1, -1, -1,
     "AMD-K6(tm) 3D processor\nCPU speed: 1000.00 MHz\nCPU features: RDTSC, 3DNow!, MMX\n"
     "L1 cache size: 32 KB\nL2 cache size: unknown\n"
     "L1 cache line size: 32 bytes\nL2 cache line size: unknown\nL1 TLBS: 128\n"},
    {"AthlonXP", athlon_xp_thoroughbred, "AMD Athlon(tm) XP 2200+", 0x6F, 11, 64, 256, 64, 64, 32,
     256, -1, -1,
     "AMD Athlon(tm) XP 2200+\nCPU speed: 1000.00 MHz\n"
     "CPU features: RDTSC, CMOV, Prefetch, 3DNow!, MMX, SSE\n"
     "L1 cache size: 64 KB\nL2 cache size: 256 KB\n"
     "L1 cache line size: 64 bytes\nL2 cache line size: 64 bytes\nL1 TLBS: 32\nL2 TLBS: 256\n"},
    {"ViaC3", via_c3_ezra, "VIA Ezra", 0x21, 3, 64, 64, 32, 32, -1, 128, -1, -1,
     "VIA Ezra\nCPU speed: 1000.00 MHz\nCPU features: RDTSC, MMX\n"
     "L1 cache size: 64 KB\nL2 cache size: 64 KB\n"
     "L1 cache line size: 32 bytes\nL2 cache line size: 32 bytes\nTLBS: 128\n"},
    {"Cyrix", cyrix_6x86mx, "Unrecognized CPU vendor: CyrixInstead", 0x23, 3, -1, -1, -1, -1,
     -1, -1, -1, -1,
     "Unrecognized CPU vendor: CyrixInstead\nCPU speed: 1000.00 MHz\n"
     "CPU features: RDTSC, CMOV, MMX\n"
     "L1 cache size: unknown\nL2 cache size: unknown\n"
     "L1 cache line size: unknown\nL2 cache line size: unknown\n"},
};

// WithParamInterface adds the parameter to a fixture that already is a test. TestWithParam would
// bring in a second ::testing::Test base.
class RecordedProcessor : public FakeCpuTest, public ::testing::WithParamInterface<Processor> {};

TEST_P(RecordedProcessor, IsNamedAndDescribed)
{
    const Processor& p = GetParam();
    FakeCpu cpu = p.dump();
    use(cpu);
    // The full start is needed here, because the type code and the speed in the description are
    // not set by cpu_identify alone. No speed is chosen, so the expected 1000.00 MHz rests on the
    // default clock of the fixture.
    cpu_init();
    EXPECT_STREQ(cpu_name, p.name);
    EXPECT_EQ(cpu_flags, p.flags);
    EXPECT_EQ(cpu_type, p.type);
    EXPECT_EQ(cpu_l1_cache_kb, p.l1_kb);
    EXPECT_EQ(cpu_l2_cache_kb, p.l2_kb);
    EXPECT_EQ(cpu_l1_line_bytes, p.l1_line);
    EXPECT_EQ(cpu_l2_line_bytes, p.l2_line);
    EXPECT_EQ(cpu_l1_tlbs, p.l1_tlbs);
    EXPECT_EQ(cpu_l2_tlbs, p.l2_tlbs);
    EXPECT_EQ(cpu_l1_assoc, p.l1_assoc);
    EXPECT_EQ(cpu_l2_assoc, p.l2_assoc);
    char text[1024];
    // The last argument 1 asks for the long form, which adds the line sizes and TLB counts.
    // Comparing the whole text also catches an extra line or a change of order.
    cpu_describe(text, sizeof text, 1);
    EXPECT_EQ(std::string(text), p.description);
}

// The label becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores: "K6_2", not "K6-2".
INSTANTIATE_TEST_SUITE_P(Cpu, RecordedProcessor, ::testing::ValuesIn(processors),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Naming and decoding edge cases ----------------------------------------

FakeCpu intel(uint32_t eax1, uint32_t ebx1 = 0, uint32_t leaf2_eax = 0, uint32_t leaf2_edx = 0)
{
    // Leaf-1 EDX 0x0183F9FF has RDTSC, CMOV and MMX but neither SSE nor SSE2, bits 25 and 26. The
    // highest leaf is 2 only when descriptors are passed; with leaf2_eax 0 the level-2 size stays
    // unknown, which is itself a case in the naming rules.
    FakeCpu c;
    c.vendor("GenuineIntel", leaf2_eax ? 2 : 1).leaf(1, eax1, ebx1, 0, 0x0183F9FF);
    if (leaf2_eax)
        c.leaf(2, leaf2_eax, 0, 0, leaf2_edx);
    return c;
}

// Builds a processor whose name depends on family and model, on bit 19 of 0x80000001 EDX for the
// MP names, and on 0x80000007 EDX for the mobile names. A null brand leaves the brand string out,
// so that the built-in names are used.
FakeCpu amd(uint32_t eax1, const char* brand, uint32_t ext1_edx = 0, uint32_t ext7_edx = 0)
{
    FakeCpu c;
    c.vendor("AuthenticAMD", 1).leaf(1, eax1, 0, 0, 0x0183F9FF);
    if (brand)
        c.brand(brand);
    // The range has to reach 0x80000007, or the power-management leaf that marks the mobile models
    // would lie outside it.
    c.max_ext(0x80000007)
        .leaf(0x80000001, eax1, 0, 0, ext1_edx)
        .leaf(0x80000007, 0, 0, 0, ext7_edx);
    return c;
}

// The dump is stored by value because most rows differ in just one or two registers and need no
// function of their own.
struct Naming {
    const char* label;
    FakeCpu cpu;
    const char* name;
};

// Digits of leaf-1 EAX select the rule: 0x1531 is type 1, family 5, model 3, an OverDrive, while
// 0x0531 with type 0 is a plain Pentium. Model 5 of family 6 is split by its level-2 size: none is
// a Celeron, 2 MB a Xeon, and 512 KB or unknown remains ambiguous. "FullBrand48" passes 49
// characters and expects 48, which is what the three brand leaves of 16 bytes can hold.
const Naming namings[] = {
    {"Intel486", intel(0x0480), "Intel 486 processor"},
    {"P5", intel(0x0521), "Intel Pentium processor"},
    {"P5OverDrive", intel(0x1531), "Intel Pentium OverDrive processor"},
    {"P5Model3Type0", intel(0x0531), "Intel Pentium processor"},
    {"P55COverDrive", intel(0x1543), "Intel Pentium MMX OverDrive processor"},
    {"PentiumPro", intel(0x0619), "Intel Pentium Pro processor"},
    {"PentiumII", intel(0x0633), "Intel Pentium II processor"},
    {"PentiumIIOverDrive", intel(0x1633), "Intel Pentium II OverDrive processor"},
    {"Model5NoL2", intel(0x0652, 0, 0x00000001, 0x00000040), "Intel Celeron processor"},
    {"Model5With2MB", intel(0x0652, 0, 0x00000001, 0x00000045), "Intel Pentium II Xeon processor"},
    {"Model5With512KB", intel(0x0652, 0, 0x00000001, 0x00000043),
     "Intel Pentium II or Pentium II Xeon processor"},
    {"Model5Unknown", intel(0x0652), "Intel Pentium II or Pentium II Xeon processor"},
    {"Mendocino", intel(0x0665), "Intel Celeron processor"},
    {"Katmai1MB", intel(0x0672, 0, 0x00000001, 0x00000044), "Intel Pentium III Xeon processor"},
    {"Katmai", intel(0x0672, 0, 0x00000001, 0x00000043),
     "Intel Pentium III or Pentium III Xeon processor"},
    {"Tualatin", intel(0x06B1, 3), "Intel(R) Celeron(R) processor"},
    {"FosterMP", intel(0x0F13, 11), "Intel(R) Xeon(TM) processor MP"},
    {"Foster", intel(0x0F13, 14), "Intel(R) Xeon(TM) processor"},
    {"BrandIndex22", intel(0x06D6, 22), "Intel(R) Pentium(R) M processor"},
    {"BrandIndex23", intel(0x06D6, 23), "Mobile Intel(R) Celeron(R) processor"},
    {"BrandIndex24", intel(0x06D6, 24), "Unknown Intel CPU"},
    {"BrandIndex0", intel(0x06D6, 0), "Unknown Intel CPU"},
    {"BrandIndexEmpty", intel(0x06D6, 5), ""},
    {"AmdAm486", amd(0x0494, "AMD Am5x86 with a brand"), "AMD Am486 or Am5x86 processor"},
    {"K5", amd(0x0501, nullptr), "AMD K5 processor"},
    {"K6", amd(0x0562, nullptr), "AMD K6 processor"},
    {"K6_2", amd(0x0580, nullptr), "AMD K6-2 processor"},
    {"K6_III", amd(0x0591, nullptr), "AMD K6-III processor"},
    {"Athlon", amd(0x0621, nullptr), "AMD Athlon processor"},
    {"Duron", amd(0x0631, nullptr), "AMD Duron processor"},
    {"MobileAthlon4", amd(0x0662, nullptr, 0, 7), "Mobile AMD Athlon 4 processor"},
    {"AthlonMP", amd(0x0662, nullptr, 1u << 19), "AMD Athlon MP processor"},
    {"AthlonXP", amd(0x0662, nullptr), "AMD Athlon XP processor"},
    {"MobileDuron", amd(0x0671, nullptr, 0, 7), "Mobile AMD Duron processor"},
    {"ThoroughbredMP", amd(0x0681, nullptr, 1u << 19), "AMD Athlon MP processor"},
    {"BartonMobile", amd(0x06A0, nullptr, 0, 7), "Mobile AMD Athlon XP-M processor"},
    {"UnknownBrandReplaced", amd(0x0681, "AMD Unknown CPU Type"), "AMD Athlon XP processor"},
    {"UnknownBrandModel5", amd(0x0651, "AMD Unknown CPU Type"), "Unknown AMD CPU"},
    {"Athlon64", amd(0x0F48, nullptr), "AMD Athlon 64 processor"},
    {"Opteron", amd(0x0F51, nullptr), "AMD Opteron processor"},
    {"AmdFamily15Other", amd(0x0F21, nullptr), "Unknown AMD CPU"},
    {"AmdBrandKept", amd(0x0F48, "AMD Athlon(tm) 64 Processor 3200+"),
     "AMD Athlon(tm) 64 Processor 3200+"},
    {"CentaurNoBrand", FakeCpu{}.vendor("CentaurHauls", 1).leaf(1, 0x0663, 0, 0, 0x10),
     "Unknown VIA/CYRIX CPU"},
    {"OtherVendorBrand",
     FakeCpu{}.vendor("GenuineTMx86", 1).leaf(1, 0x0543, 0, 0, 0x10).brand("Transmeta(tm) Crusoe"),
     "Transmeta(tm) Crusoe"},
    {"LeadingBlanks", intel(0x0F29).brand("   Intel(R) Xeon(TM) CPU 3.06GHz"),
     "Intel(R) Xeon(TM) CPU 3.06GHz"},
    {"FullBrand48",
     intel(0x0F29).brand("Intel(R) Processor with a brand of forty-eight ch"),
     "Intel(R) Processor with a brand of forty-eight c"},
};

class ProcessorName : public FakeCpuTest, public ::testing::WithParamInterface<Naming> {};

TEST_P(ProcessorName, FollowsTheVendorRules)
{
    use(GetParam().cpu);
    // Identification is enough for the name; no speed is measured and no override is applied.
    cpu_identify();
    EXPECT_STREQ(cpu_name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cpu, ProcessorName, ::testing::ValuesIn(namings),
                         [](const auto& info) { return std::string(info.param.label); });

// Intel's brand-index names as published, and the type each gives without
// and with SSE2 (a capitalised "Processor" holds "Pro"). Index 0 and 24
// have no name; an empty entry leaves the name empty, which is no Intel.
struct BrandIndex {
    uint32_t index;
    const char* name;
    int32_t type, type_sse2;
};

// The type follows from the name, with SSE2 as a late test. "Celeron" gives 8 in both columns,
// while "Intel(R) Pentium(R) 4 processor" gives 5 without SSE2 and 12 with it. "Pro" is tested
// before "Pentium III", so index 6 gives 6 and not 10.
const BrandIndex brand_indexes[] = {
    {0, "Unknown Intel CPU", 4, 12},
    {1, "Intel(R) Celeron(R) processor", 8, 8},
    {2, "Intel(R) Pentium(R) III processor", 10, 10},
    {3, "Intel(R) Pentium(R) III Xeon(TM) processor", 10, 10},
    {4, "Intel(R) Pentium(R) III processor", 10, 10},
    {5, "", 3, 3},
    {6, "Mobile Intel(R) Pentium(R) III Processor - M", 6, 6},
    {7, "Mobile Intel(R) Celeron(R) processor", 8, 8},
    {8, "Intel(R) Pentium(R) 4 processor", 5, 12},
    {9, "Intel(R) Pentium(R) 4 processor", 5, 12},
    {10, "Intel(R) Celeron(R) processor", 8, 8},
    {11, "Intel(R) Xeon(TM) processor", 4, 12},
    {12, "Intel(R) Xeon(TM) Processor MP", 6, 6},
    {13, "", 3, 3},
    {14, "Mobile Intel(R) Pentium(R) 4 Processor - M", 6, 6},
    {15, "Mobile Intel(R) Celeron(R) processor", 8, 8},
    {16, "", 3, 3},
    {17, "Mobile Intel(R) processor", 4, 12},
    {18, "Mobile Intel(R) Celeron(R) M processor", 8, 8},
    {19, "Mobile Intel(R) Celeron(R) processor", 8, 8},
    {20, "Intel(R) Celeron(R) processor", 8, 8},
    {21, "Mobile Intel(R) processor", 4, 12},
    {22, "Intel(R) Pentium(R) M processor", 5, 12},
    {23, "Mobile Intel(R) Celeron(R) processor", 8, 8},
    {24, "Unknown Intel CPU", 4, 12},
};

using BrandIndexName = FakeCpuTest;

// Family 6 model 13 meets no naming rule of its own, so the brand index names it.
TEST_F(BrandIndexName, EveryIndexGivesItsNameAndType)
{
    // The rows run one index past the name table, so that 24 tests the first index out of range. A
    // name added to the table without a row here stops the test.
    ASSERT_EQ(std::size(brand_indexes), size_t(CPU_BRAND_NAME_COUNT) + 1);
    for (const BrandIndex& b : brand_indexes) {
        for (const bool sse2 : {false, true}) {
            // All indices share one test body; the trace tells which one a failure belongs to.
            SCOPED_TRACE(std::to_string(b.index) + (sse2 ? " with SSE2" : ""));
            FakeCpu cpu = intel(0x06D6, b.index);
            // Bit 26 of leaf-1 EDX reports SSE2. It is clear in the dump from intel(), so this
            // line alone makes the difference between the two types.
            if (sse2) cpu.leaves[1].edx |= 1u << 26;
            use(cpu);
            // This runs 50 times in one process, so the name, type and flags have to be written
            // anew on each run. A value left from the previous index would show up wherever
            // neighbouring rows differ.
            cpu_init();
            EXPECT_STREQ(cpu_name, b.name);
            EXPECT_EQ(cpu_type, sse2 ? b.type_sse2 : b.type);
            // Confirms that the SSE2 bit really reached cpu_flags, without which the type check
            // would test the wrong column.
            EXPECT_EQ((cpu_flags & CPU_SSE2) != 0, sse2);
        }
    }
}

using CpuIdentify = FakeCpuTest;

TEST_F(CpuIdentify, WithoutCpuidAssumesA486)
{
    FakeCpu cpu;
    // Without the CPUID instruction there are no features either, so RDTSC is missing and the
    // speed remains the placeholder.
    cpu.has_cpuid = false;
    use(cpu);
    cpu_init();
    EXPECT_STREQ(cpu_name, "CPUID not supported - 486 CPU assumed");
    EXPECT_EQ(cpu_flags, 0u);
    EXPECT_EQ(cpu_type, CPU_TYPE_OTHER);
    EXPECT_EQ(cpu_l1_cache_kb, -1);
    EXPECT_EQ(cpu_l2_cache_kb, -1);
    EXPECT_EQ(cpu_speed_mhz, 100.0); // no counter to measure with
}

TEST_F(CpuIdentify, AFaultingProbeClearsOnlyItsFeature)
{
    // SSE reported but not enabled by the OS: ORPS and ADDPD fault, while
    // PREFETCHT1 does not depend on the OS.
    FakeCpu cpu = pentium4_northwood().faults(CPU_SSE | CPU_SSE2);
    use(cpu);
    cpu_identify();
    // The dump reports both SSE and SSE2, so their absence here comes from the faulting probes.
    // Prefetch is reported through SSE but has its own probe, and the SSE fault must not withdraw
    // it.
    EXPECT_EQ(cpu_flags, CPU_RDTSC | CPU_CMOV | CPU_MMX | CPU_PREFETCH);
}

TEST_F(CpuIdentify, ProbesOnlyWhatCpuidReportsInTheFixedOrder)
{
    FakeCpu cpu = athlon_xp_thoroughbred();
    use(cpu);
    cpu_identify();
    // Leaf-1 bits first, then 3DNow! from the extended leaf; PREFETCHT1 is
    // already confirmed through SSE, so it is not probed a second time.
    std::vector<uint32_t> want = {CPU_RDTSC, CPU_CMOV, CPU_MMX, CPU_PREFETCH, CPU_SSE, CPU_3DNOW};
    // Comparing the whole list checks the order and the absence of further probes. SSE2 is not in
    // it, because this Athlon does not report it.
    EXPECT_EQ(world.probed, want);
}

TEST_F(CpuIdentify, AmdPrefetchFromTheExtendedLeafWithoutSse)
{
    // An early Athlon: MMX extensions (bit 22) bring PREFETCHT1 without SSE.
    FakeCpu cpu = amd(0x0621, nullptr, (1u << 22) | (1u << 31));
    // Bits 25 and 26, SSE and SSE2, are clear in leaf 1, so prefetch can come from the extended
    // leaf alone.
    cpu.leaf(1, 0x0621, 0, 0, 0x0183F9FF & ~(3u << 25));
    use(cpu);
    cpu_identify();
    EXPECT_EQ(cpu_flags & (CPU_PREFETCH | CPU_SSE | CPU_3DNOW), CPU_PREFETCH | CPU_3DNOW);
}

TEST_F(CpuIdentify, IntelNeverGets3DNowAndOthersNeverReadLeaf2)
{
    FakeCpu cpu = pentium4_northwood();
    // Every bit of the extended feature leaf is set, including bit 31 for 3DNow!, so it is the
    // vendor that keeps the flag off.
    cpu.max_ext(0x80000004).leaf(0x80000001, 0, 0, 0, 0xFFFFFFFF);
    use(cpu);
    cpu_identify();
    EXPECT_EQ(cpu_flags & CPU_3DNOW, 0u);

    // The same leaf-2 bytes on a VIA processor are not decoded.
    FakeCpu via = via_c3_ezra();
    // The highest leaf is raised to 2, so that the descriptors are skipped because of the vendor
    // and not because they are out of range.
    via.vendor("CentaurHauls", 2).leaf(2, 0x665B5001, 0, 0, 0x007B7040);
    use(via);
    // The first half of the test left 4 and 8 here. They are put back to unknown so that the check
    // below sees what the second identification writes.
    cpu_l1_assoc = cpu_l2_assoc = -1;
    cpu_identify();
    // Decoding leaf 2 would have given 512 KB from byte 0x7B; 64 KB comes from the extended leaf.
    EXPECT_EQ(cpu_l2_cache_kb, 64);
    EXPECT_EQ(cpu_l1_assoc, -1);
}

// One leaf-2 answer and the figures it has to give, with -1 for those that no descriptor sets.
struct Descriptors {
    const char* label;
    uint32_t family_model; // leaf-1 EAX
    // The low byte of EAX is a call count and not a descriptor, which leaves three descriptors in
    // EAX and four in each other register.
    uint32_t eax, ebx, ecx, edx;
    int32_t l1_kb, l1_line, l1_assoc, l2_kb, l2_line, l2_assoc, l2_tlbs;
};

// Bytes are taken from the highest down and a later one replaces an earlier one: EBX 0x00004243
// gives 256 KB from 0x42, then 512 KB from 0x43. EAX 0x43400001 sets 512 KB, then 0x40 makes the
// size 0 but keeps the 32-byte line and 4 ways. A register with bit 31 set is passed over whole,
// so in "Bit31RegisterSkipped" just 0x5D in ECX counts, giving 256 TLB entries.
const Descriptors descriptor_cases[] = {
    {"Sectored7A", 0x0F24, 0x00000001, 0, 0, 0x0000007A, -1, -1, -1, 256, 128, 8, -1},
    {"L1Sectored60", 0x06F6, 0x00000001, 0, 0, 0x00000060, 16, 64, 8, -1, -1, -1, -1},
    {"L1With0A", 0x0652, 0x00000001, 0, 0, 0x0000000A, 8, 32, 2, -1, -1, -1, -1},
    {"TlbB3", 0x06F6, 0x00000001, 0, 0, 0x000000B3, -1, -1, -1, -1, -1, -1, 128},
    {"LaterWins", 0x06F6, 0x00000001, 0x00004243, 0, 0, -1, -1, -1, 512, 32, 4, -1},
    {"EaxUpperBytesHighestFirst", 0x06F6, 0x447D0001, 0, 0, 0, -1, -1, -1, 2048, 64, 8, -1},
    {"NoL2AfterL2", 0x06F6, 0x43400001, 0, 0, 0, -1, -1, -1, 0, 32, 4, -1},
    {"NoL2IgnoredOnFamily15", 0x0F24, 0x43400001, 0, 0, 0, -1, -1, -1, 512, 32, 4, -1},
    {"Bit31RegisterSkipped", 0x06F6, 0x00000001, 0x80000043, 0x0000005D, 0x8000007A, -1, -1, -1,
     -1, -1, -1, 256},
    {"CallCountZeroSkipsAll", 0x06F6, 0x7A000000, 0, 0, 0x0000002C, -1, -1, -1, -1, -1, -1, -1},
    {"UnlistedIgnored", 0x06F6, 0x49220001, 0x00000057, 0x00000030, 0x000000F0, -1, -1, -1, -1,
     -1, -1, -1},
};

class Leaf2 : public FakeCpuTest, public ::testing::WithParamInterface<Descriptors> {};

TEST_P(Leaf2, DecodesDataCachesAndDataTlbs)
{
    const Descriptors& d = GetParam();
    FakeCpu cpu;
    cpu.vendor("GenuineIntel", 2).leaf(1, d.family_model, 0, 0, 0x0183F9FF).leaf(2, d.eax, d.ebx,
                                                                                  d.ecx, d.edx);
    use(cpu);
    cpu_identify();
    EXPECT_EQ(cpu_l1_cache_kb, d.l1_kb);
    EXPECT_EQ(cpu_l1_line_bytes, d.l1_line);
    EXPECT_EQ(cpu_l1_assoc, d.l1_assoc);
    EXPECT_EQ(cpu_l2_cache_kb, d.l2_kb);
    EXPECT_EQ(cpu_l2_line_bytes, d.l2_line);
    EXPECT_EQ(cpu_l2_assoc, d.l2_assoc);
    EXPECT_EQ(cpu_l2_tlbs, d.l2_tlbs);
    // The data TLBs of leaf 2 go to the level-2 count, whatever the row.
    EXPECT_EQ(cpu_l1_tlbs, -1);
}

INSTANTIATE_TEST_SUITE_P(Cpu, Leaf2, ::testing::ValuesIn(descriptor_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CpuIdentify, AmdLevel2OfOneKbMeans64)
{
    FakeCpu cpu = athlon_xp_thoroughbred();
    // The upper half of ECX is 0x0001, a size of 1 KB, which is to be replaced by 64 KB.
    cpu.leaf(0x80000006, 0, 0x41004100, 0x00018140, 0);
    use(cpu);
    cpu_identify();
    EXPECT_EQ(cpu_l2_cache_kb, 64);
}

// ---- This machine ------------------------------------------------------------

std::string cpuinfo_field(const std::string& field)
{
    // If the file cannot be opened, the loop ends at once and the result is empty, the same as for
    // a missing field.
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        // Compares the start of the line, so "flags" does not match a line such as "vmx flags".
        // The first match is returned, which belongs to the first processor listed.
        if (line.compare(0, field.size(), field) == 0) {
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

// Returns the size of a cache of the first processor in KB, or -1 if sysfs does not list it. A
// unified cache matches whatever type is asked for.
int32_t sysfs_cache_kb(int level, const char* type)
{
    for (int i = 0; i < 8; ++i) {
        std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
        std::ifstream lv(dir + "level"), ty(dir + "type"), sz(dir + "size");
        int l = 0;
        std::string t, s;
        // A missing file or an unreadable value makes the extraction fail, and that index is
        // skipped.
        if (!(lv >> l) || !(ty >> t) || !(sz >> s))
            continue;
        // The size is text such as "512K"; atoi stops at the letter and gives 512.
        if (l == level && (t == type || t == "Unified"))
            return std::atoi(s.c_str());
    }
    return -1;
}

TEST(CpuThisMachine, IsDescribedAsTheKernelSeesIt)
{
    const std::string vendor = cpuinfo_field("vendor_id");
    // A system without this file gives nothing to compare with, so the test is skipped instead of
    // failing.
    if (vendor.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    cpu_identify();

    std::string name = cpu_name;
    // Removes blanks at the end, which are no real difference between the two names. For a name of
    // blanks alone, find_last_not_of gives npos, and npos + 1 is 0, so the name becomes empty.
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string model = cpuinfo_field("model name");
    if (vendor == "GenuineIntel" || vendor == "AuthenticAMD") {
        EXPECT_EQ(name, model);
    }

    std::set<std::string> flags;
    // Splitting into words keeps "sse" from matching inside "sse2" or "ssse3", as a search in the
    // whole line would.
    std::istringstream words(cpuinfo_field("flags"));
    for (std::string w; words >> w;)
        flags.insert(w);
    auto has = [&](const char* f) { return flags.count(f) != 0; };
    uint32_t want = 0;
    want |= has("tsc") ? CPU_RDTSC : 0;
    want |= has("cmov") ? CPU_CMOV : 0;
    want |= has("mmx") ? CPU_MMX : 0;
    // PREFETCHT1 came with SSE and has no flag of its own in the kernel's list, so "sse" stands
    // for both bits.
    want |= has("sse") ? CPU_SSE | CPU_PREFETCH : 0;
    want |= has("sse2") ? CPU_SSE2 : 0;
    // The extended feature leaf adds prefetch and 3DNow! on this vendor; elsewhere the expected
    // flags come from the words above.
    if (vendor == "AuthenticAMD") {
        want |= (has("mmxext") || has("3dnowext")) ? CPU_PREFETCH : 0;
        want |= has("3dnow") ? CPU_3DNOW : 0;
    }
    EXPECT_EQ(cpu_flags, want);

    // The cache sizes are compared just for AMD, where they are read as numbers from the extended
    // leaves. Leaf-2 descriptors outside the decoded list leave a size unknown, as in the Core 2
    // dump.
    if (vendor == "AuthenticAMD") {
        const int32_t l1 = sysfs_cache_kb(1, "Data"), l2 = sysfs_cache_kb(2, "Unified");
        // A size of -1 means sysfs had no entry, for example in some virtual machines, and nothing
        // is compared.
        if (l1 > 0) {
            EXPECT_EQ(cpu_l1_cache_kb, l1);
        }
        if (l2 > 0) {
            EXPECT_EQ(cpu_l2_cache_kb, l2);
        }
        EXPECT_GT(cpu_l1_line_bytes, 0);
    }
}

TEST(CpuThisMachine, SpeedIsMeasuredFromTheCounter)
{
    cpu_identify();
    // Without the counter there is nothing to measure, and the speed check below would say nothing
    // about the measurement.
    ASSERT_TRUE(cpu_flags & CPU_RDTSC);
    cpu_measure_speed();
    // Sanity only: a real clock, not the 100 MHz placeholder.
    EXPECT_GT(cpu_speed_mhz, 200.0);
    EXPECT_LT(cpu_speed_mhz, 50000.0);
}

} // namespace
