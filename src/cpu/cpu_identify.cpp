// cpu_identify: vendor, name, confirmed features, data caches and data TLBs
// from CPUID, per vendor (Intel leaf-2 descriptors, AMD and VIA extended
// leaves).
#include "cpu/cpu.h"

#include <cpuid.h>

#include <cstring>

// Detects the processor through CPUID and leaves the result in these globals, which the type code,
// the speed measurement, the timers and the description text read later. cpu_identify resets
// state, decodes vendor and signature, takes the processor's own name string when there is one,
// then lets a vendor branch add caches, TLBs and a fallback name. It reads its leaves through the
// shared cpuid_regs, so two threads must not run it at once. A cache size of -1 means not
// reported, while 0 is a real answer.
char cpu_name[CPU_NAME_CHARS + 1] = "";
double cpu_speed_mhz = 100.0;
uint32_t cpu_flags = 0;
int32_t cpu_l1_cache_kb = -1;
int32_t cpu_l2_cache_kb = -1;
int32_t cpu_l1_line_bytes = -1;
int32_t cpu_l2_line_bytes = -1;
int32_t cpu_l1_tlbs = -1;
int32_t cpu_l2_tlbs = -1;
int32_t cpu_l1_assoc = -1;
int32_t cpu_l2_assoc = -1;

namespace {

// Either bit is enough: ECX bit 8 reports PREFETCHW on its own, and EDX bit 31 reports 3DNow!,
// which includes that instruction.
bool runs_prefetchw(uint32_t ecx1, uint32_t edx1) { return ((ecx1 >> 8) & 1) || ((edx1 >> 31) & 1); }

// Runs during static initialisation, so it asks the processor through the compiler's helpers and
// does not go through cpu_machine or cpuid_regs.
int32_t native_write_prefetch()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The helper returns 0 when the extended range is absent, which also ends here.
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000001u) return 0;
    __get_cpuid(0x80000001u, &a, &b, &c, &d);
    return runs_prefetchw(c, d) ? 1 : 0;
}

} // namespace

// Gives a usable value before cpu_identify has run; that call then replaces it with the answer
// from cpu_machine.
int32_t cpu_write_prefetch = native_write_prefetch();

// Indexed by the brand number in the low byte of EBX from leaf 1, so the order of the entries must
// not change.
const char* const cpu_brand_names[CPU_BRAND_NAME_COUNT] = {
    "",
    "Intel(R) Celeron(R) processor",
    "Intel(R) Pentium(R) III processor",
    "Intel(R) Pentium(R) III Xeon(TM) processor",
    "Intel(R) Pentium(R) III processor",
    "",
    "Mobile Intel(R) Pentium(R) III Processor - M",
    "Mobile Intel(R) Celeron(R) processor",
    "Intel(R) Pentium(R) 4 processor",
    "Intel(R) Pentium(R) 4 processor",
    "Intel(R) Celeron(R) processor",
    "Intel(R) Xeon(TM) processor",
    "Intel(R) Xeon(TM) Processor MP",
    "",
    "Mobile Intel(R) Pentium(R) 4 Processor - M",
    "Mobile Intel(R) Celeron(R) processor",
    "",
    "Mobile Intel(R) processor",
    "Mobile Intel(R) Celeron(R) M processor",
    "Mobile Intel(R) Celeron(R) processor",
    "Intel(R) Celeron(R) processor",
    "Mobile Intel(R) processor",
    "Intel(R) Pentium(R) M processor",
    "Mobile Intel(R) Celeron(R) processor",
};

namespace {

struct Leaf {
    uint32_t eax, ebx, ecx, edx;
};

// Returns a copy because the next call overwrites cpuid_regs. The other three registers are
// cleared so that nothing from the previous leaf is passed in as input.
Leaf cpuid_leaf(uint32_t leaf)
{
    cpuid_regs[0] = leaf;
    cpuid_regs[1] = cpuid_regs[2] = cpuid_regs[3] = 0;
    cpu_cpuid();
    return {cpuid_regs[0], cpuid_regs[1], cpuid_regs[2], cpuid_regs[3]};
}

void set_name(const char* text)
{
    // strncpy writes no terminator when the text fills the whole count, hence the explicit zero
    // after it.
    std::strncpy(cpu_name, text, CPU_NAME_CHARS);
    cpu_name[CPU_NAME_CHARS] = 0;
}

// The feature is on only when CPUID says so and its instruction ran.
void confirm(uint32_t bit, bool cpuid_says)
{
    // The short circuit matters: an instruction CPUID does not list is never executed. Bits are
    // only added here, so cpu_flags has to be zeroed before a new round.
    if (cpuid_says && cpu_machine.probe(bit))
        cpu_flags |= bit;
}

// ---- Intel leaf-2 descriptors (data caches and data TLBs only) ----------

enum class Desc : uint8_t { l1_data, l2, data_tlb, no_l2 };

// kind decides which globals receive the numbers; for a data TLB only size is used, for no_l2 none
// of them.
struct IntelDescriptor {
    uint8_t code;
    Desc kind;
    int32_t size; // KB, or TLB entries
    int32_t ways;
    int32_t line; // bytes; sectored 2 x 64-byte lines count as 128
};

// Codes must stay unique because the search stops at the first match. A descriptor that is not
// listed is ignored.
constexpr IntelDescriptor intel_descriptors[] = {
    {0x03, Desc::data_tlb, 64, 4, 0},
    {0x0A, Desc::l1_data, 8, 2, 32},
    {0x0C, Desc::l1_data, 16, 4, 32},
    {0x2C, Desc::l1_data, 32, 8, 64},
    {0x39, Desc::l2, 128, 4, 128},
    {0x3B, Desc::l2, 128, 2, 128},
    {0x3C, Desc::l2, 256, 4, 128},
    {0x40, Desc::no_l2, 0, 0, 0},
    {0x41, Desc::l2, 128, 4, 32},
    {0x42, Desc::l2, 256, 4, 32},
    {0x43, Desc::l2, 512, 4, 32},
    {0x44, Desc::l2, 1024, 4, 32},
    {0x45, Desc::l2, 2048, 4, 32},
    {0x5B, Desc::data_tlb, 64, 0, 0},
    {0x5C, Desc::data_tlb, 128, 0, 0},
    {0x5D, Desc::data_tlb, 256, 0, 0},
    {0x60, Desc::l1_data, 16, 8, 64},
    {0x66, Desc::l1_data, 8, 4, 64},
    {0x67, Desc::l1_data, 16, 4, 64},
    {0x68, Desc::l1_data, 32, 4, 64},
    {0x78, Desc::l2, 1024, 4, 64},
    {0x79, Desc::l2, 128, 8, 128},
    {0x7A, Desc::l2, 256, 8, 128},
    {0x7B, Desc::l2, 512, 8, 128},
    {0x7C, Desc::l2, 1024, 8, 128},
    {0x7D, Desc::l2, 2048, 8, 64},
    {0x7F, Desc::l2, 512, 2, 64},
    {0x82, Desc::l2, 256, 8, 32},
    {0x83, Desc::l2, 512, 8, 32},
    {0x84, Desc::l2, 1024, 8, 32},
    {0x85, Desc::l2, 2048, 8, 32},
    {0x86, Desc::l2, 512, 4, 64},
    {0x87, Desc::l2, 1024, 8, 64},
    {0xB3, Desc::data_tlb, 128, 4, 0},
};

// Applies one descriptor byte to the globals. Code 0x43, for example, sets a 512 KB, 4-way level-2
// cache with 32-byte lines. If two descriptors of the same kind turn up, the later one wins.
void intel_descriptor(uint8_t code, uint32_t family)
{
    for (const IntelDescriptor& d : intel_descriptors) {
        if (d.code != code)
            continue;
        switch (d.kind) {
        case Desc::l1_data:
            cpu_l1_cache_kb = d.size;
            cpu_l1_line_bytes = d.line;
            cpu_l1_assoc = d.ways;
            break;
        case Desc::l2:
            cpu_l2_cache_kb = d.size;
            cpu_l2_line_bytes = d.line;
            cpu_l2_assoc = d.ways;
            break;
        case Desc::data_tlb:
            // cpu_l1_tlbs stays at -1 on this path, so cpu_describe prints the count as plain
            // "TLBS:" without a level.
            cpu_l2_tlbs = d.size;
            break;
        // Zero is a known size, unlike -1: intel_name relies on it to tell a Celeron from a
        // Pentium II.
        case Desc::no_l2:
            // On the Pentium 4 0x40 means "no level-3 cache".
            if (family != 15)
                cpu_l2_cache_kb = 0;
            break;
        }
        return;
    }
}

void intel_descriptors_of(const Leaf& l, uint32_t family)
{
    // The low byte of EAX is the call count, not a descriptor.
    const uint32_t regs[4] = {l.eax, l.ebx, l.ecx, l.edx};
    for (int r = 0; r < 4; ++r) {
        // A set top bit marks a register that holds no valid descriptors.
        if (regs[r] & 0x80000000u)
            continue;
        int lowest = r == 0 ? 1 : 0;
        // Goes from the high byte down. EAX = 0x03020101 yields 0x03, 0x02 and 0x01 and skips the
        // final count byte; of these only 0x03 is in the table, giving 64 TLB entries.
        for (int byte = 3; byte >= lowest; --byte)
            intel_descriptor(uint8_t(regs[r] >> (8 * byte)), family);
    }
}

// Tries the signature first and the brand table last. It reads cpu_l2_cache_kb, so the leaf-2
// descriptors must have been applied before the call.
const char* intel_name(uint32_t family, uint32_t model, uint32_t type, uint32_t stepping,
                       uint32_t brand)
{
    if (family == 4)
        return "Intel 486 processor";
    if (family == 5) {
        if (type == 0 && model <= 2)
            return "Intel Pentium processor";
        if (type == 1 && model <= 3)
            return "Intel Pentium OverDrive processor";
        if (type == 0 && model >= 4)
            return "Intel Pentium MMX processor";
        if (type == 1 && model >= 4)
            return "Intel Pentium MMX OverDrive processor";
        // Reached by combinations the tests above leave out, such as type 0 with model 3.
        return "Intel Pentium processor";
    }
    if (family == 6) {
        switch (model) {
        case 1: return "Intel Pentium Pro processor";
        case 3:
            return type == 0 ? "Intel Pentium II processor" : "Intel Pentium II OverDrive processor";
        case 5:
            // Only the cache size separates these parts. 512 KB or an unknown size (-1) fits both
            // lines, so the name returned then covers both.
            if (cpu_l2_cache_kb == 0)
                return "Intel Celeron processor";
            if (cpu_l2_cache_kb >= 1024)
                return "Intel Pentium II Xeon processor";
            return "Intel Pentium II or Pentium II Xeon processor";
        case 6: return "Intel Celeron processor";
        case 7:
            return cpu_l2_cache_kb >= 1024 ? "Intel Pentium III Xeon processor"
                                           : "Intel Pentium III or Pentium III Xeon processor";
        case 11:
            // Must come before the table lookup, where brand 3 stands for a Pentium III Xeon.
            if (stepping == 1 && brand == 3)
                return "Intel(R) Celeron(R) processor";
            break;
        default: break;
        }
    }
    // For this one signature brands 11 and 14 differ from the table, which would give a plain Xeon
    // and a mobile Pentium 4.
    if (family == 15 && model == 1 && stepping == 3) {
        if (brand == 11)
            return "Intel(R) Xeon(TM) processor MP";
        if (brand == 14)
            return "Intel(R) Xeon(TM) processor";
    }
    // Keeps the index inside the table; brand 0 means the processor reports no brand number.
    if (brand >= 1 && brand < uint32_t(CPU_BRAND_NAME_COUNT))
        return cpu_brand_names[brand];
    return "Unknown Intel CPU";
}

// Where both flags are set, mobile wins over mp. Models 1 to 4 ignore both flags, and model 8
// looks at mp alone.
const char* amd_family6_name(uint32_t model, bool mobile, bool mp)
{
    switch (model) {
    case 1:
    case 2:
    case 4: return "AMD Athlon processor";
    case 3: return "AMD Duron processor";
    case 6:
        return mobile ? "Mobile AMD Athlon 4 processor"
               : mp   ? "AMD Athlon MP processor"
                      : "AMD Athlon XP processor";
    case 7: return mobile ? "Mobile AMD Duron processor" : "AMD Duron processor";
    case 8: return mp ? "AMD Athlon MP processor" : "AMD Athlon XP processor";
    case 10:
        return mobile ? "Mobile AMD Athlon XP-M processor"
               : mp   ? "AMD Athlon MP processor"
                      : "AMD Athlon XP processor";
    default: return "";
    }
}

void identify_amd(uint32_t family, uint32_t model, uint32_t max_ext)
{
    // A leaf above max_ext has no defined content, so its bits are taken as zero and the features
    // count as absent.
    const uint32_t edx1 = max_ext >= 0x80000001u ? cpuid_leaf(0x80000001u).edx : 0;
    const uint32_t edx7 = max_ext >= 0x80000007u ? cpuid_leaf(0x80000007u).edx : 0;

    // Replaces even a name the processor supplied; the non-empty result then keeps the next block
    // from running.
    if (family == 4)
        set_name("AMD Am486 or Am5x86 processor");
    if (cpu_name[0] == 0 || std::strstr(cpu_name, "Unknown")) {
        if (family == 5) {
            if (model <= 3)
                set_name("AMD K5 processor");
            else if (model == 6 || model == 7)
                set_name("AMD K6 processor");
            else if (model == 8)
                set_name("AMD K6-2 processor");
            else if (model == 9)
                set_name("AMD K6-III processor");
        } else if (family == 6) {
            // All three low bits must be set; a value of 3, for instance, does not count as
            // mobile.
            const bool mobile = (edx7 & 7) == 7;
            const bool mp = (edx1 >> 19) & 1;
            set_name(amd_family6_name(model, mobile, mp));
        } else if (family == 15) {
            if (model == 4)
                set_name("AMD Athlon 64 processor");
            else if (model == 5)
                set_name("AMD Opteron processor");
        }
    }

    if (max_ext >= 0x80000001u) {
        // Skips a second probe when leaf 1 has already confirmed prefetch; the extended bit covers
        // processors that have prefetch without SSE.
        if (!(cpu_flags & CPU_PREFETCH))
            confirm(CPU_PREFETCH, (edx1 >> 22) & 1);
        if (!(cpu_flags & CPU_3DNOW))
            confirm(CPU_3DNOW, (edx1 >> 31) & 1);
    }
    if (max_ext >= 0x80000005u) {
        Leaf l = cpuid_leaf(0x80000005u);
        // Size is the top byte of ECX and line length the low byte: 0x40020140 gives 64 KB and 64
        // bytes.
        cpu_l1_tlbs = int32_t((l.ebx >> 16) & 0xFF);
        cpu_l1_cache_kb = int32_t(l.ecx >> 24);
        cpu_l1_line_bytes = int32_t(l.ecx & 0xFF);
    }
    if (max_ext >= 0x80000006u) {
        Leaf l = cpuid_leaf(0x80000006u);
        // Here the fields are wider: 12 bits for the TLB count and 16 for the size, so ECX =
        // 0x02008140 means 512 KB with 64-byte lines.
        cpu_l2_tlbs = int32_t((l.ebx >> 16) & 0xFFF);
        cpu_l2_cache_kb = int32_t(l.ecx >> 16);
        // Some early Durons report 1 KB for their 64 KB.
        if (cpu_l2_cache_kb == 1)
            cpu_l2_cache_kb = 64;
        cpu_l2_line_bytes = int32_t(l.ecx & 0xFF);
    }
    // Catches processors that supplied no name and that no branch above has named.
    if (cpu_name[0] == 0)
        set_name("Unknown AMD CPU");
}

void identify_centaur(uint32_t max_ext)
{
    if (max_ext >= 0x80000005u) {
        Leaf l = cpuid_leaf(0x80000005u);
        cpu_l2_tlbs = int32_t((l.ebx >> 16) & 0xFF);
        cpu_l1_cache_kb = int32_t(l.ecx >> 24);
        cpu_l1_line_bytes = int32_t(l.ecx & 0xFF);
    }
    if (max_ext >= 0x80000006u) {
        // These processors report the level-2 size in the top byte.
        Leaf l = cpuid_leaf(0x80000006u);
        // With ECX = 0x40040120 this gives 64 KB, where the 16-bit shift used for AMD would give
        // 16388.
        cpu_l2_cache_kb = int32_t(l.ecx >> 24);
        cpu_l2_line_bytes = int32_t(l.ecx & 0xFF);
    }
    if (cpu_name[0] == 0)
        set_name("Unknown VIA/CYRIX CPU");
}

} // namespace

void cpu_identify()
{
    // A repeated call needs this reset: fallback names are set only while the name is empty, and
    // confirm never clears a flag.
    cpu_name[0] = 0;
    cpu_speed_mhz = 100.0;
    cpu_flags = 0;
    cpu_l1_cache_kb = cpu_l2_cache_kb = -1;
    cpu_l1_line_bytes = cpu_l2_line_bytes = -1;
    cpu_l1_tlbs = cpu_l2_tlbs = -1;
    cpu_write_prefetch = 0;

    // Leaves flags at 0 and cache sizes at -1, so cpu_measure_speed later settles on 100 MHz
    // without touching the time-stamp counter.
    if (!cpu_has_cpuid()) {
        set_name("CPUID not supported - 486 CPU assumed");
        return;
    }

    Leaf l0 = cpuid_leaf(0);
    const uint32_t max_std = l0.eax;
    char vendor[13];
    // The vendor text comes in the order EBX, EDX, ECX, four characters each, without a
    // terminator.
    std::memcpy(vendor, &l0.ebx, 4);
    std::memcpy(vendor + 4, &l0.edx, 4);
    std::memcpy(vendor + 8, &l0.ecx, 4);
    vendor[12] = 0;

    uint32_t stepping = 0, model = 0, family = 0, type = 0, brand = 0;
    if (max_std >= 1) {
        Leaf l1 = cpuid_leaf(1);
        // Signature 0x06B1 splits into stepping 1, model 11, family 6 and type 0.
        stepping = l1.eax & 0xF;
        model = (l1.eax >> 4) & 0xF;
        family = (l1.eax >> 8) & 0xF;
        type = (l1.eax >> 12) & 0x3;
        brand = l1.ebx & 0xFF;
        confirm(CPU_RDTSC, (l1.edx >> 4) & 1);
        confirm(CPU_CMOV, (l1.edx >> 15) & 1);
        confirm(CPU_MMX, (l1.edx >> 23) & 1);
        // Bit 25 is the SSE bit and vouches for both features, but each gets its own probe.
        confirm(CPU_PREFETCH, (l1.edx >> 25) & 1);
        confirm(CPU_SSE, (l1.edx >> 25) & 1);
        confirm(CPU_SSE2, (l1.edx >> 26) & 1);
    }

    const uint32_t max_ext = cpuid_leaf(0x80000000u).eax;
    if (max_ext >= 0x80000001u) {
        const Leaf l = cpuid_leaf(0x80000001u);
        cpu_write_prefetch = runs_prefetchw(l.ecx, l.edx) ? 1 : 0;
    }
    if (max_ext >= 0x80000004u) {
        char brand_text[CPU_NAME_CHARS + 1];
        // Three leaves of 16 bytes make 48 characters, so CPU_NAME_CHARS must not be less than 48.
        for (uint32_t i = 0; i < 3; ++i) {
            Leaf l = cpuid_leaf(0x80000002u + i);
            std::memcpy(brand_text + 16 * i, &l.eax, 4);
            std::memcpy(brand_text + 16 * i + 4, &l.ebx, 4);
            std::memcpy(brand_text + 16 * i + 8, &l.ecx, 4);
            std::memcpy(brand_text + 16 * i + 12, &l.edx, 4);
        }
        brand_text[CPU_NAME_CHARS] = 0;
        const char* start = brand_text;
        // Some processors pad the name on the left. The terminator ends the loop, and a text of
        // spaces alone leaves the name empty for the fallbacks.
        while (*start == ' ')
            ++start;
        set_name(start);
    }

    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        if (max_std >= 2) {
            Leaf l2 = cpuid_leaf(2);
            if ((l2.eax & 0xFF) != 0)
                intel_descriptors_of(l2, family);
        }
        // Has to follow the descriptors, since intel_name looks at the level-2 size.
        if (cpu_name[0] == 0)
            set_name(intel_name(family, model, type, stepping, brand));
    } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        // Called even when a name is present, because the cache and TLB sizes are read there too.
        identify_amd(family, model, max_ext);
    } else if (std::strcmp(vendor, "CentaurHauls") == 0) {
        identify_centaur(max_ext);
    } else if (cpu_name[0] == 0) {
        // The prefix takes 25 characters and the vendor 12, so 38 bytes with the terminator must
        // fit.
        char text[CPU_NAME_CHARS + 1];
        std::strcpy(text, "Unrecognized CPU vendor: ");
        std::strcat(text, vendor);
        set_name(text);
    }
}
