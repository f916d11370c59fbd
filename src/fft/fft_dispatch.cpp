// Dispatch tables and the selection of one record.
#include "fft/fft_dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cpu/cpu.h"

// Empty vectors are constant-initialised, so kernel folders may register
// from their own static initialisers in any translation-unit order.
DispatchTable x87_dispatch_table;
DispatchTable x87_dispatch_table_ac;
DispatchTable sse2_dispatch_table;
DispatchTable sse2_dispatch_table_ac;

// These heads stay null until refresh_heads runs; fft_select gets there through
// fft_register_tables before it walks a table.
const DispatchRecord* const* table_sse2_minus = nullptr;
const DispatchRecord* const* table_sse2_plus = nullptr;
const DispatchRecord* const* table_x87_minus = nullptr;
const DispatchRecord* const* table_x87_plus = nullptr;
uint32_t kernel_version = 0;
const DispatchRecord* selected_record = nullptr;
// Counted down in place by fft_select, so it is back at 0 once the wanted record has been reached.
int32_t forced_impl_index = 0;
double bpw_margin = 0.0;
int32_t max_small_multiplier = 3;

namespace {

// Arrays already registered, per table, so a repeated registration is harmless.
std::vector<std::pair<const DispatchRecord*, size_t>> appended[DISPATCH_TABLE_COUNT];

// Keeps the closing null that the walks stop at, so records is one entry longer than positions.
void ensure_end(DispatchTable& t) {
    if (t.records.empty() || t.records.back() != nullptr) t.records.push_back(nullptr);
}

// The heads follow the tables' storage, which a registration may move.
void refresh_heads() {
    for (int i = 0; i < DISPATCH_TABLE_COUNT; ++i) ensure_end(fft_dispatch_table(i));
    table_sse2_minus = sse2_dispatch_table.records.data();
    table_sse2_plus = sse2_dispatch_table_ac.records.data();
    table_x87_minus = x87_dispatch_table.records.data();
    table_x87_plus = x87_dispatch_table_ac.records.data();
}

struct Placed {
    uint32_t position;
    const DispatchRecord* record;
};

}  // namespace

DispatchTable& fft_dispatch_table(int which) {
    switch (which) {
    case TABLE_X87_MINUS: return x87_dispatch_table;
    case TABLE_X87_PLUS: return x87_dispatch_table_ac;
    case TABLE_SSE2_MINUS: return sse2_dispatch_table;
    default: return sse2_dispatch_table_ac;
    }
}

// Merges an array into a table, all or nothing: on false the existing entries are unchanged. The
// table keeps pointers into the array, so the array must outlive its registration.
bool fft_table_append(int which, const DispatchRecord* records, const uint32_t* positions,
                      size_t count) {
    if (which < 0 || which >= DISPATCH_TABLE_COUNT || !records || !positions) return false;
    for (auto& a : appended[which])
        if (a.first == records && a.second == count) return true;
    DispatchTable& t = fft_dispatch_table(which);
    ensure_end(t);

    std::vector<Placed> added;
    // A record with max_exponent 0 ends the array early, even when count is larger.
    for (size_t i = 0; i < count && records[i].max_exponent != 0; ++i)
        added.push_back({positions[i], &records[i]});
    std::stable_sort(added.begin(), added.end(),
                     [](const Placed& a, const Placed& b) { return a.position < b.position; });

    // Merge by position; the result must hold each place once and lengths
    // that never decrease, or the table stays as it was.
    const size_t old_count = t.records.size() - 1;
    std::vector<Placed> merged;
    merged.reserve(old_count + added.size());
    size_t i = 0, j = 0;
    while (i < old_count || j < added.size()) {
        // On equal positions the new record goes first and the old one follows directly, so the
        // neighbour check below finds every duplicate.
        if (j == added.size() || (i < old_count && t.positions[i] < added[j].position))
            merged.push_back({t.positions[i], t.records[i]}), ++i;
        else
            merged.push_back(added[j++]);
    }
    for (size_t m = 1; m < merged.size(); ++m) {
        if (merged[m].position == merged[m - 1].position) return false;
        if (merged[m].record->fft_length < merged[m - 1].record->fft_length) return false;
    }

    // Noted only after the checks have passed, so a rejected array can be offered again later.
    appended[which].emplace_back(records, count);
    t.records.clear();
    t.positions.clear();
    for (const Placed& p : merged) {
        t.records.push_back(p.record);
        t.positions.push_back(p.position);
    }
    t.records.push_back(nullptr);
    // The rebuilt vector may have moved, which would leave the table heads pointing at freed
    // storage.
    refresh_heads();
    return true;
}

bool fft_table_append_run(int which, const DispatchRecord* records, size_t count,
                          uint32_t first_position) {
    std::vector<uint32_t> positions(count);
    for (size_t i = 0; i < count; ++i) positions[i] = first_position + static_cast<uint32_t>(i);
    return fft_table_append(which, records, positions.data(), count);
}

std::string fft_table_gap(int which) {
    static const char* const names[DISPATCH_TABLE_COUNT] = {"x87_dispatch_table", "x87_dispatch_table_ac",
                                                            "sse2_dispatch_table", "sse2_dispatch_table_ac"};
    DispatchTable& t = fft_dispatch_table(which);
    ensure_end(t);
    // Positions are sorted and unique, so the first mismatch is the lowest empty place: 0, 1, 3
    // reports place 2. Records absent after the last one cannot be noticed here.
    for (size_t i = 0; i < t.positions.size(); ++i)
        if (t.positions[i] != i)
            return std::string(names[which]) + " has no record at place " + std::to_string(i);
    return "";
}

void fft_tables_fatal(const std::string& what) {
    std::fprintf(stderr, "Dispatch tables: %s\n", what.c_str());
    std::fflush(stderr);
    std::exit(2);
}

void fft_table_clear(int which) {
    if (which < 0 || which >= DISPATCH_TABLE_COUNT) return;
    // Forgetting the registered arrays as well lets the same array be appended again; otherwise
    // the append would return true and add nothing.
    appended[which].clear();
    DispatchTable& t = fft_dispatch_table(which);
    t.records.clear();
    t.positions.clear();
    refresh_heads();
}

size_t fft_table_size(int which) {
    DispatchTable& t = fft_dispatch_table(which);
    ensure_end(t);
    // The closing null is not counted.
    return t.records.size() - 1;
}

void fft_register_tables() {
    refresh_heads();
    kernel_version = FFT_KERNEL_VERSION;
}

int32_t fft_check_kernel_version(uint32_t v) {
    char text[32];
    // The number splits into hundreds and remainder, so 2413 becomes "24.13", the one text
    // accepted.
    std::snprintf(text, sizeof text, "%u.%u", v / 100, v % 100);
    return std::strcmp(text, "24.13") == 0 ? 0 : FFT_ERR_VERSION;
}

namespace {

double log2_of(double x) { return std::log(x) / std::log(2.0); }

// Feature skips shared by both walks.
bool lacks_features(const DispatchRecord& r) {
    if ((r.flags & RECORD_NEEDS_PREFETCH) && !(cpu_flags & CPU_PREFETCH)) return true;
    if ((r.flags & RECORD_NEEDS_WRITE_PREFETCH) && !(cpu_flags & CPU_3DNOW)) return true;
    return false;
}

}  // namespace

// Picks the record for k*2^n+c: returns 0 for an ordinary record, 1 for a zero-padded one, or an
// error code with selected_record left null. k must be positive because its logarithm is taken.
// Both walks take the first record that fits, which is also the shortest since lengths never
// decrease along a table.
int32_t fft_select(double k, uint32_t b, uint32_t n, int32_t c, uint32_t forced_length) {
    (void)b;  // n counts bits; the set-up selects for b = 2 only
    selected_record = nullptr;

    uint32_t f;
    // f is the cache size that records are held against. A negative size counts as 512, and a
    // 4-way 256 KB cache as 257, which admits records asking for 257 that other 256 KB caches
    // miss.
    if (cpu_l2_cache_kb < 0) f = 512;
    else if (cpu_l2_cache_kb == 256 && cpu_l2_assoc == 4) f = 257;
    else f = static_cast<uint32_t>(cpu_l2_cache_kb);

    fft_register_tables();
    if (fft_check_kernel_version(kernel_version) != 0) return FFT_ERR_VERSION;

    // k*2^n + 0 is no modulus: log2|c| would be -infinity and every test pass.
    if (c == 0) return FFT_ERR_TOO_LARGE;

    const uint32_t abs_c = static_cast<uint32_t>(std::abs(static_cast<int64_t>(c)));
    const double log2k = log2_of(k);
    const double log2c = log2_of(static_cast<double>(abs_c));
    const double log2msm = log2_of(std::fabs(static_cast<double>(max_small_multiplier)));

    const bool sse2 = (cpu_flags & CPU_SSE2) != 0;
    const DispatchRecord* const* minus = sse2 ? table_sse2_minus : table_x87_minus;
    const DispatchRecord* const* plus = sse2 ? table_sse2_plus : table_x87_plus;

    const DispatchRecord* candidate = nullptr;
    // The zero-padded walk is left out for a forced length, and for k up to 1 with |c| = 1 and n
    // from 500 on.
    if (forced_length == 0 && !(k <= 1.0 && n >= 500 && abs_c <= 1)) {
        // Zero-padded candidates come from the minus table whatever the sign of c.
        for (const DispatchRecord* const* p = minus; *p; ++p) {
            const DispatchRecord* r = *p;
            if (f < record_cache_kb(*r)) continue;
            if (lacks_features(*r)) continue;
            // A family without zero-padded normalisation cannot run one.
            if (r->family && (!r->family->slots[FAMILY_NORM_RATIONAL_ZP] ||
                              !r->family->slots[FAMILY_NORM_IRRATIONAL_ZP]))
                continue;
            const double len = r->fft_length;
            // Multiplied by the length, this asks for max_exponent + (0.3 - bpw_margin)*len > 2n.
            // With length 1024, max_exponent 20000 and no margin, n may go up to 10153.
            if (r->max_exponent / len - bpw_margin + 0.3 > 2.0 * n / len) {
                candidate = r;
                break;
            }
        }
    }

    const DispatchRecord* chosen = nullptr;
    for (const DispatchRecord* const* p = c < 0 ? minus : plus; *p; ++p) {
        const DispatchRecord* r = *p;
        if (lacks_features(*r)) continue;
        if (forced_impl_index != 0) {
            // A forced index lifts the cache limit for the rest of the walk. It counts only
            // records of forced_length that pass the skips, so index 2 takes the second such
            // record; without a forced length nothing matches.
            f = 9999999;
            if (r->fft_length != forced_length) continue;
            if ((cpu_flags & CPU_3DNOW) && !(r->flags & RECORD_NEEDS_WRITE_PREFETCH)) continue;
            if (--forced_impl_index != 0) continue;
        }
        if (f < record_cache_kb(*r)) continue;
        if (forced_length != 0) {
            if (r->fft_length != forced_length) continue;
            // Words pass through int32 (the top one unbalanced, with a
            // carry): a length whose words would need more than 30 bits
            // cannot hold the number at all, whatever the round-off.
            if (std::ceil((n + log2k) / r->fft_length) > 30.0) return FFT_ERR_TOO_LARGE;
            chosen = r;
            break;
        }
        const double len = r->fft_length;
        const double bpw = (n + log2k) / len;
        const double rmax = r->max_exponent / len;
        // For k = 1 and |c| = 1 this is just bpw < rmax - bpw_margin. Larger k costs half its bits
        // per word: with log2k = 10 and bpw = 14, rmax - bpw_margin must exceed 19.
        if (!(2.0 * (rmax - bpw_margin) > 2.0 * bpw + log2k + 1.5 * log2c)) continue;
        // This bounds the bits per word from below. For k = 1, |c| = 1, length 1024 and multiplier
        // 3 it becomes 3*bpw >= 5.585, so words under about 1.87 bits are refused.
        if (!(5.0 * bpw >= 2.0 * (bpw - 1.0) + 1.5 * log2c + 0.6 * log2_of(len) + log2k + log2msm))
            continue;
        // k may span at most three words when levels2 is 0, otherwise two. At 18.5 bits per word
        // that allows log2k up to 55 or 37.
        const double whole = std::floor((r->levels2 == 0 ? 3.0 : 2.0) * bpw);
        if (!(whole >= log2k)) continue;
        chosen = r;
        break;
    }

    // Zero-padding wins only when strictly shorter; at equal length the ordinary record is kept.
    if (candidate && (!chosen || candidate->fft_length < chosen->fft_length)) {
        selected_record = candidate;
        return 1;
    }
    if (!chosen) return FFT_ERR_TOO_LARGE;
    selected_record = chosen;
    return 0;
}
