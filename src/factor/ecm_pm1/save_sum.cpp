// Summed save-file fields.
#include "factor/ecm_pm1/save_sum.h"

#include <vector>

#include "bigint/bigint.h"
#include "bigint/bigint_temp.h"
#include "factor/ecm_pm1/factor_common.h"
#include "fft/fft_convert.h"

// Stores save-file fields as little-endian bytes while keeping a running 32-bit sum that wraps.
// Writer and reader must pass the same fields through the sum_ functions in the same order, each
// with one sum carried from call to call, for the totals to agree. The plain pair here serves
// fields kept out of the sum, such as the magic and the sum itself in the P-1 file.
int write_u32_le(FILE* f, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    return std::fwrite(b, 1, 4, f) == 4 ? 1 : 0;
}

int read_u32_le(FILE* f, uint32_t* value) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return 0;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return 1;
}

int sum_write_u32(FILE* f, uint32_t value, uint32_t* sum) {
    if (!write_u32_le(f, value)) return 0;
    *sum += value;
    return 1;
}

int sum_read_u32(FILE* f, uint32_t* value, uint32_t* sum) {
    if (!read_u32_le(f, value)) return 0;
    *sum += *value;
    return 1;
}

namespace {
// Bytes count as signed: 0x01 and 0xFF add 1 and -1, giving 0. Adding them unsigned would make
// existing files fail their sum.
uint32_t byte_sum(const uint8_t* data, uint32_t count) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < count; ++i) s += uint32_t(int32_t(int8_t(data[i])));
    return s;
}
}  // namespace

int sum_write_bytes(FILE* f, const uint8_t* data, uint32_t count, uint32_t* sum) {
    // With a count of 0 data may be null, as for a state without a bitmap.
    if (count && std::fwrite(data, 1, count, f) != count) return 0;
    *sum += byte_sum(data, count);
    return 1;
}

int sum_read_bytes(FILE* f, uint8_t* data, uint32_t count, uint32_t* sum) {
    if (count && std::fread(data, 1, count, f) != count) return 0;
    *sum += byte_sum(data, count);
    return 1;
}

int sum_write_bigint(FILE* f, FftNumber x, uint32_t* sum) {
    BigInt* t = big_temp_get(factor_residue_words());
    // A failed conversion, or a value that is zero or negative, is not written and makes the call
    // fail.
    int ok = fft_to_big(x, t) == 0 && t->sign_len > 0;
    uint32_t s = 0;
    if (ok) {
        const uint32_t w = uint32_t(t->sign_len);
        ok = write_u32_le(f, w);
        s += w;
        std::vector<uint8_t> bytes(4 * size_t(w));
        for (uint32_t i = 0; i < w; ++i) {
            const uint32_t v = t->words[i];
            bytes[4 * i] = uint8_t(v);
            bytes[4 * i + 1] = uint8_t(v >> 8);
            bytes[4 * i + 2] = uint8_t(v >> 16);
            bytes[4 * i + 3] = uint8_t(v >> 24);
            s += v;
        }
        ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    big_temp_release(1);
    // The sum takes the word count and the words, not their bytes: words 5 and 7 add 2 + 5 + 7 =
    // 14. On failure it stays as it was.
    if (ok) *sum += s;
    return ok;
}

int sum_read_bigint(FILE* f, FftNumber x, uint32_t* sum) {
    const int32_t room = factor_residue_words();
    uint32_t w;
    // The count is checked before it sizes the buffer or indexes the temporary, which holds room
    // words.
    if (!read_u32_le(f, &w) || w == 0 || w > uint32_t(room)) return 0;
    std::vector<uint8_t> bytes(4 * size_t(w));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 0;
    BigInt* t = big_temp_get(room);
    uint32_t s = w;
    for (uint32_t i = 0; i < w; ++i) {
        t->words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                      uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
        s += t->words[i];
    }
    // A stored leading zero word would be a word count no writer makes.
    int ok = t->words[w - 1] != 0;
    // On failure x and the sum are left untouched, but the temporary is still released.
    if (ok) {
        t->sign_len = int32_t(w);
        fft_from_big(t, x);
        *sum += s;
    }
    big_temp_release(1);
    return ok;
}
