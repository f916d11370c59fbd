// Queries, descriptions, estimates, the multiply-by-constant set-up and the
// placement of the normalisation's add-in.
#include "fft/fft_query.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"

namespace {

double log2_of(double x) { return std::log(x) / std::log(2.0); }

// Widening to 64 bits first keeps the lowest int32 value valid: -2147483648 gives 2147483648,
// which its own type cannot hold.
uint32_t abs_u32(int32_t c) { return static_cast<uint32_t>(std::abs(static_cast<int64_t>(c))); }

// The zero-padded tails add the add-in unweighted into the value's low end,
// so only values a 32-bit add-in could carry are placed there.
constexpr double ZP_ADDIN_LIMIT = 2147483648.0;

// Each word's placement is computed once per set-up (one-pass lengths
// only, to bound the memory): through pow and the layout it costs as much as
// a small squaring.
std::vector<AddinPlace> addin_places;
// A length above this keeps no table, so its placements are computed anew on every call.
constexpr int32_t ADDIN_PLACE_CACHE_MAX = 65536;

// Slow path of addin_place: drops the table when the set-up serial or length has changed, then
// computes one word's entry and leaves the others for their first use. A null return tells the
// caller to compute the placement directly.
const AddinPlace* addin_place_fill(uint32_t word) {
    if (addin_place_serial != fft_setup_serial || addin_places.size() != static_cast<size_t>(fft_length)) {
        addin_place_serial = fft_setup_serial;
        if (fft_length <= 0 || fft_length > ADDIN_PLACE_CACHE_MAX) {
            addin_places.clear();
            addin_place_table = nullptr;
            addin_place_length = 0;
            return nullptr;
        }
        // INT32_MIN in base marks an entry as not computed; addin_place and the inline fast path
        // both test for it.
        addin_places.assign(static_cast<size_t>(fft_length), AddinPlace{INT32_MIN, 0, 0, 0.0});
        addin_place_table = addin_places.data();
        addin_place_length = fft_length;
    }
    if (word >= addin_places.size()) return nullptr;
    AddinPlace& w = addin_places[word];
    w.offset = fft_addin_offset_of(word, &w.row);
    // The scale belongs to an add-in of one, so a caller only multiplies by its v. It holds the
    // word's weight, N/2 and 1/k.
    w.scale = fft_weight_for_write(word) * fft_length * 0.5 / fft_k;
    w.base = fft_word_base(word);
    return &w;
}

// The cached placement of a word, or null where the cache does not reach.
inline const AddinPlace* addin_place(uint32_t word) {
    // All three tests are needed: the serial rejects entries of an earlier set-up, the size keeps
    // the index in range, and the base rejects entries not filled in yet.
    if (addin_place_serial == fft_setup_serial && word < addin_places.size() &&
        addin_places[word].base != INT32_MIN)
        return &addin_places[word];
    return addin_place_fill(word);
}

}  // namespace

// These three are visible outside the file so that the inline lookup in the header can test and
// use the table without a call.
const AddinPlace* addin_place_table = nullptr;
uint32_t addin_place_serial = 0;
int32_t addin_place_length = 0;

// The thresholds differ in kind: 4096 already prints as 4K, while 4194304 still prints as 4096K
// and only larger lengths switch to M. The caller's buffer must hold the longest prefix plus the
// number.
void fft_describe(char* buffer) {
    const char* prefix = zero_padded ? "zero-padded " : generic_reduction ? "generic reduction " : "";
    const uint32_t len = static_cast<uint32_t>(fft_length);
    uint32_t shown = len;
    const char* suffix = "";
    if (len > 4194304) {
        shown = len >> 20;
        suffix = "M";
    } else if (len >= 4096) {
        shown = len >> 10;
        suffix = "K";
    }
    std::sprintf(buffer, "%sFFT length %" PRIu32 "%s", prefix, shown, suffix);
}

void fft_describe_modulus(char* buffer, double k, uint32_t b, uint32_t n, int32_t c) {
    // Sign and magnitude are printed apart, so the magnitude goes through the unsigned format even
    // for the lowest int32 value.
    const char sign = c >= 0 ? '+' : '-';
    const uint32_t ac = abs_u32(c);
    if (k != 1.0)
        std::sprintf(buffer, "%.0f*%" PRIu32 "^%" PRIu32 "%c%" PRIu32, k, b, n, sign, ac);
    else if (b == 2 && c == -1)
        std::sprintf(buffer, "M%" PRIu32, n);
    else
        std::sprintf(buffer, "%" PRIu32 "^%" PRIu32 "%c%" PRIu32, b, n, sign, ac);
}

// With k = 1 and c = -1 both penalties vanish and the result is n / length. A k of 3 adds about
// 0.79 bits and a c of -3 about 1.19. A zero-padded FFT keeps its value in half the words, hence
// the factor 2 and no penalty.
double fft_virtual_bpw() {
    const double len = fft_length;
    if (zero_padded) return 2.0 * fft_n / len;
    const double lk = log2_of(fft_k);
    return (fft_n + lk) / len + 0.5 * lk + 0.75 * log2_of(static_cast<double>(abs_u32(fft_c)));
}

// With pct = 1 and a record limit of 20 bits per word, the answer turns to 1 above 19.8.
int32_t fft_near_limit(double pct) {
    return fft_virtual_bpw() > (100.0 - pct) / 100.0 * record_max_bpw ? 1 : 0;
}

uint32_t fft_length_for(double k, uint32_t b, uint32_t n, int32_t c) {
    // Codes 0 and 1 both mean that a record was picked, 1 being a zero-padded one; anything larger
    // is an error.
    if (fft_select(k, b, n, c, 0) > 1) return 0;
    return selected_record->fft_length;
}

uint32_t fft_max_exponent(uint32_t length) {
    // Stricter than the other estimates: a zero-padded pick (code 1) is refused here too.
    if (fft_select(1.0, 2, 0, -1, length) != 0) return 0;
    return selected_record->max_exponent;
}

// Walks both null-terminated record tables directly instead of selecting, so the processor's
// features play no part and selected_record stays as it was. Several records may share a length;
// the largest exponent wins.
uint32_t fft_max_exponent_any(uint32_t length) {
    fft_register_tables();
    uint32_t best = 0;
    for (const DispatchRecord* const* table : {table_x87_minus, table_sse2_minus}) {
        for (const DispatchRecord* const* r = table; r && *r; ++r)
            if ((*r)->fft_length == length && (*r)->max_exponent > best) best = (*r)->max_exponent;
    }
    return best;
}

uint32_t fft_memory_for(double k, uint32_t b, uint32_t n, int32_t c) {
    if (fft_select(k, b, n, c, 0) > 1) return 100000000;
    // The same sum is the ceiling that fft_setup_special holds the laid-out tables to.
    return selected_record->table_bytes + selected_record->scratch_bytes;
}

double fft_time_per_iteration(double k, uint32_t b, uint32_t n, int32_t c, int32_t cpu_type_code) {
    if (fft_select(k, b, n, c, 0) > 1) return 100.0;
    const double t = selected_record->timing;
    // A tenth of the record's timing is taken as independent of the clock and the rest scales with
    // it. At 1400 MHz the result is the timing itself; at 2800 MHz it is 0.1 + 0.45 = 0.55 of it.
    // The x87 path below does the same around 400 MHz, then applies a factor by processor type.
    if (cpu_flags & CPU_SSE2) return t * 0.1 + t * 0.9 * 1400.0 / cpu_speed_mhz;
    double r = t * 0.1 + t * 0.9 * 400.0 / cpu_speed_mhz;
    if (cpu_type_code <= 4) r *= 8.4;
    else if (cpu_type_code == 5) r *= 1.2;
    else if (cpu_type_code == 7) r *= 3.0;
    else if (cpu_type_code == 11) r *= 0.7;
    if (cpu_flags & CPU_PREFETCH) r *= 0.8;
    return r;
}

// Splits k*m into three parts at multiples of big and big squared, which add up to k*m again. With
// bits_per_word = 3, big is 16; k = 300 and m = 3 give 900 = 768 + 128 + 4. Because floor rounds
// down, the lowest part stays in 0 to big even for a negative m.
void fft_setup_mulconst(int32_t m) {
    const double big = std::ldexp(1.0, bits_per_word + 1);
    const double km = fft_k * m;
    const double h = std::floor(km / big) * big;
    const double h2 = std::floor(h / (big * big)) * (big * big);
    double values[6] = {static_cast<double>(m), -static_cast<double>(fft_c) * m, h, km - h, h2, h - h2};
    // The loader takes its input through src_arg, so the pointer is borrowed for the call and put
    // back; values lives on this stack frame and must not stay reachable.
    double* saved = src_arg;
    src_arg = values;
    fft_load_mulconst();
    src_arg = saved;
}

void fft_zeroing_limits(int32_t n, int32_t limits[8]) {
    for (int s = 0; s < 8; ++s) limits[s] = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t o = static_cast<int32_t>(fft_word_offset(static_cast<uint32_t>(fft_length), static_cast<uint32_t>(j)));
        const int32_t s = (o % 64) / 8;
        // The limit is the start of the line after the word's own: offset 72 is slot 1 and gives
        // 128. Only a larger offset raises a limit, so the order in which the words lie does not
        // matter, and n = 0 leaves every limit at 0.
        if (o >= limits[s]) limits[s] = o - o % 64 + 64;
    }
}

// Turns a word's place in memory into the place the normalisation reaches it at. It reads levels2,
// the record fields and kernel_state.pass2_block_stride, so in a set-up it may run only after
// fft_load_record.
int32_t fft_addin_offset_of(uint32_t word, int32_t* row) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    int64_t offset = fft_word_offset(len, word);
    int64_t r = 0;
    const int layout = fft_current_layout();
    const int32_t l2 = levels2;
    // A record without a clm value would otherwise divide by zero below.
    const int64_t c2 = record_clm > 0 ? record_clm : 1;
    if (layout == LAYOUT_SSE2_ONEPASS) {
        // The two middle doubles of each 32-byte group trade places: offset 40 becomes 48 and 48
        // becomes 40.
        const int64_t m = offset % 32;
        if (m == 8) offset += 8;
        else if (m == 16) offset -= 8;
    } else if (layout == LAYOUT_SSE2_TWOPASS || layout == LAYOUT_X87_TWOPASS) {
        const bool sse2 = layout == LAYOUT_SSE2_TWOPASS;
        const int64_t e = int64_t{1} << (l2 - 1);
        const int64_t f = (sse2 ? word : word / 2) % e;
        // Packs two countdowns: groups of 128 left in the high half, rows left within the group
        // from bit 8 up. With levels2 = 10 and c2 = 4, SSE2 word 300 has e = 512 and f = 300, so
        // the counts are 4 - 2 = 2 and 32 - 11 = 21, and r = 136448.
        r = ((e / 128 - f / 128) << 16) + ((128 / c2 - (f % 128) / c2) << 8);
        if (sse2) offset -= 128 * (f / 128) + 64 * c2 * (f / c2);
        else offset -= 64 * (f / 128) + 32 * c2 * (f / c2);
        if (record_scratch_bytes) {
            // Block q of the word, placed in the gathered row group. The
            // stride is the loader's: word 2^L lies in block 0 when the
            // first section has a single block.
            const int64_t block = kernel_state.pass2_block_stride;
            // A stride of 0 would divide by zero; everything then counts as block 0.
            const int64_t q = block ? offset / block : 0;
            if (sse2) {
                offset = offset - q * block + 64 * c2 * q + 128 * (q / 8);
            } else {
                offset = offset - q * block + 32 * c2 * q;
                if ((len >> (l2 + 1)) >= 128) offset += 64 * (q / 32);
            }
        }
    }
    if (row) *row = static_cast<int32_t>(r);
    return static_cast<int32_t>(offset);
}

namespace {

// Sets the three add-in globals together from a cached placement, or computes them when place is
// null. v must already be shifted to its bit within the word.
int32_t place_addin(uint32_t word, const AddinPlace* place, int32_t v) {
    int32_t row = 0;
    const int32_t offset = place ? place->offset : fft_addin_offset_of(word, &row);
    if (place) row = place->row;
    if (zero_padded) {
        const int32_t base = place ? place->base : fft_word_base(word);
        const double value = std::ldexp(static_cast<double>(v), base);
        // The range is tested before any global is written, so a refusal leaves the previous
        // add-in whole.
        if (std::fabs(value) > ZP_ADDIN_LIMIT) return 0;
        addin_offset = offset;
        addin_row = row;
        addin_value = value;
        return 1;
    }
    addin_offset = offset;
    addin_row = row;
    // v times the word's scale: for the usual powers of two exactly the
    // weight * v * N/2 / k of the direct formula.
    addin_value = place ? place->scale * v : fft_weight_for_write(word) * v * fft_length * 0.5 / fft_k;
    return 1;
}

}  // namespace

int32_t fft_addin_location(uint32_t word, int32_t v) { return place_addin(word, addin_place(word), v); }

void fft_set_addin(int32_t v) {
    // Only the value changes here; offset and row stay where the last placement put them, which
    // after a set-up is word 0.
    if (zero_padded) {
        addin_value = v;
        return;
    }
    int32_t s = 0;
    // Trailing zero bits move from v into the bit number, so 12 becomes 3 at bit 2. Zero has no
    // set bit and would never end the loop.
    if (v != 0) {
        while (((v >> s) & 1) == 0) ++s;
    }
    int32_t rest = v >> s;
    uint32_t bit = static_cast<uint32_t>(s);
    // Modulo k*2^n-1, 2^n is the inverse of k, and modulo k*2^n+1 it is minus the inverse; hence
    // the move up by n bits and the changed sign for c = 1. For example 3*2^4 = 48 is 1 modulo 47.
    if (fft_k != 1.0 && fft_b == 2 && (fft_c == -1 || fft_c == 1)) {
        bit += static_cast<uint32_t>(fft_n);
        if (fft_c == 1) rest = -rest;
    }
    uint32_t word = 0;
    int32_t in_word = 0;
    fft_bit_to_word(bit, &word, &in_word);
    // The shift runs on the unsigned type because rest may be negative.
    fft_addin_location(word, static_cast<int32_t>(static_cast<uint32_t>(rest) << in_word));
}

int32_t fft_addin_at_bit_uncached(int32_t v, uint32_t bit) {
    // fft_bit_to_word with the word's base from the placement cache; the
    // quotient is never negative, so truncation is its floor.
    uint32_t word = static_cast<uint32_t>(static_cast<int64_t>(bit / fft_bpw));
    // A bit at the very top can come out as word fft_length through rounding in the division; it
    // belongs to the last word.
    if (word > static_cast<uint32_t>(fft_length) - 1) word = static_cast<uint32_t>(fft_length) - 1;
    const AddinPlace* place = addin_place(word);
    const int32_t in_word = static_cast<int32_t>(bit) - (place ? place->base : fft_word_base(word));
    return place_addin(word, place, static_cast<int32_t>(static_cast<uint32_t>(v) << in_word));
}
