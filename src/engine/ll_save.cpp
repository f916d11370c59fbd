// Writing, reading and repairing Lucas-Lehmer save files.
#include "engine/ll_save.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bigint/bigint.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/folder_file.h"
#include "store/results.h"
#include "store/settings.h"

namespace {

void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool write_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads a 32-bit field; false at the end of the file.
bool read_u32(FILE* f, uint32_t* v)
{
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    *v = get_u32(b);
    return true;
}

// The words of a file of n_len words of w bytes and the trailer behind them;
// false when the file ends early, a word is out of range or the sum differs.
bool read_words(FILE* f, uint32_t n_len, int w, uint32_t p, std::vector<int32_t>* words, uint32_t* shift,
                uint32_t* error_word)
{
    words->assign(n_len, 0);
    uint32_t sum = 0;
    bool any_nonzero = false;
    for (uint32_t i = 0; i < n_len; ++i) {
        uint8_t b[4];
        if (std::fread(b, 1, size_t(w), f) != size_t(w)) return false;
        int32_t v;
        if (w == 2) {
            v = int16_t(uint16_t(b[0] | b[1] << 8));
        } else {
            v = int32_t(get_u32(b));
            const uint8_t top = b[3];
            if (top != 0x00 && top != 0xFF) return false;
        }
        sum += uint32_t(v);
        (*words)[i] = v;
        if (v != 0) any_nonzero = true;
    }
    uint32_t stored = 0, s = 0, reserved = 0, err = 0;
    if (!read_u32(f, &stored)) return false;
    if (read_u32(f, &s)) sum += s;
    else s = 0;
    if (read_u32(f, &reserved)) sum += reserved;
    else reserved = 0;
    if (read_u32(f, &err)) sum += err;
    else err = reserved | LL_ERROR_WORD_MISSING;
    if (s != 0) sum ^= 1u;
    if (p < LL_CHECKSUM_BIT0_LIMIT) {
        sum &= ~1u;
        stored &= ~1u;
    }
    if (sum != stored || !any_nonzero || s >= p) return false;
    *shift = s;
    *error_word = err;
    return true;
}

// Bytes per word that a set-up of 2^bits-1 on length words writes.
int word_bytes_for(uint32_t bits, uint32_t length)
{
    return bits / length + 1 <= 15 ? 2 : 4;
}

// The bits the words of a file of 2^p-1 on length words stand for: p in the
// special form; under the generic reduction those of the plain 2^n-1 set-up
// beneath it, as that set-up lays them out on the file's length (another
// length's set-up, an older choice, ran its own plain bits). 0 when no
// instruction set has the length.
uint32_t layout_bits(uint32_t p, uint32_t length)
{
    if (!generic_reduction) return p;
    if (length == uint32_t(fft_length)) return uint32_t(fft_n);
    uint32_t max = fft_max_exponent(length);
    if (max == 0) max = fft_max_exponent_any(length);
    if (max == 0) return 0;
    return fft_plain_bits(fft_generic_plain_bits(uint32_t(big_bit_length(generic_modulus))), length, max);
}

// ll_number = the value of words written for 2^p-1 on words.size() words:
// word j counts from bit ceil(j*p/N), as the special form lays them out,
// and the set-up reduces the sum. false when the words are too wide for
// that.
bool words_to_number(const std::vector<int32_t>& words, uint32_t p)
{
    const uint64_t n = words.size();
    if (n == 0 || p / n >= 32) return false;
    // The sum of the words, carries and sign beyond bit p included: the
    // set-up reduces it.
    std::vector<uint32_t> out(size_t(p) / 32 + 4, 0u);
    size_t at = 0;
    uint64_t acc = 0;
    int held = 0;
    const auto put = [&](uint64_t v, int width) {
        acc |= v << held;
        held += width;
        while (held >= 32) {
            if (at < out.size()) out[at] = uint32_t(acc);
            ++at;
            acc >>= 32;
            held -= 32;
        }
    };
    int64_t carry = 0;
    for (uint64_t j = 0; j < n; ++j) {
        const uint64_t base = (j * p + n - 1) / n, next = ((j + 1) * p + n - 1) / n;
        const int width = int(next - base);
        const int64_t t = int64_t(words[size_t(j)]) + carry;
        put(uint64_t(t) & ((uint64_t{1} << width) - 1), width);
        carry = t >> width;
    }
    while (at < out.size()) {
        put(uint64_t(carry) & 0xFFFFFFFFu, 32);
        carry >>= 32;
    }
    const bool negative = (out.back() >> 31) != 0;
    if (negative) {
        uint64_t c = 1;
        for (uint32_t& w : out) {
            c += uint32_t(~w);
            w = uint32_t(c);
            c >>= 32;
        }
    }
    int32_t len = int32_t(out.size());
    while (len > 0 && out[size_t(len) - 1] == 0) --len;
    const BigInt value{negative ? -len : len, out.data(), int32_t(out.size())};
    fft_from_big(&value, ll_number);
    return true;
}

// The file reads as a save of a test of 2^p-1 whatever the set-up: its
// header suits p and its words match its sum, their width told by the size.
bool file_reads(const char* name, uint32_t p)
{
    FILE* f = nullptr;
    int16_t kind = 0;
    uint32_t counter = 0;
    if (!engine_open_save_header(name, &f, &kind, &counter)) return false;
    const uint32_t len = ll_length_of_kind(kind);
    bool ok = ll_header_fits(kind, counter, p) != 0;
    long size = -1;
    if (ok && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    ok = ok && size >= 0 && std::fseek(f, 6, SEEK_SET) == 0;
    // Two-byte words with the whole trailer stay shorter than four-byte ones
    // with the checksum alone.
    const int w = double(size) >= 10.0 + 4.0 * len ? 4 : 2;
    std::vector<int32_t> words;
    uint32_t shift = 0, error_word = 0;
    ok = ok && read_words(f, len, w, p, &words, &shift, &error_word);
    std::fclose(f);
    return ok;
}

// The last steps of a save: with backups the file in place becomes q, and
// the temporary takes its name.
bool put_in_place(const char* name, const char* temp)
{
    if (TwoBackupFiles && std::strlen(name) == 8 && engine_file_exists(name)) {
        char previous[16];
        ll_backup_name(name, 'q', previous);
        std::remove(previous);
        std::rename(name, previous);
    }
    return std::rename(temp, name) == 0;
}

}  // namespace

int16_t ll_fft_code(uint32_t fft_len)
{
    return fft_len < 8192 ? int16_t(fft_len + 1) : int16_t(fft_len / 1024);
}

uint32_t ll_length_of_kind(int16_t kind)
{
    if (kind == SAVE_KIND_TRIAL_FACTORING || kind == SAVE_KIND_ADVANCED_FACTORING || kind == 3)
        return 0;
    // The code is the field's 16 bits unsigned: 32768K writes 0x8000, which
    // the signed field holds as -32768.
    const uint32_t code = uint16_t(kind);
    if (code & 1) return code - 1;
    return code * 1024u;
}

int ll_header_fits(int16_t kind, uint32_t counter, uint32_t p)
{
    // A counter below 2 would run squarings a test never ran.
    if (counter < 2 || counter > p) return 0;
    const uint32_t len = ll_length_of_kind(kind);
    if (len == 0) return 0;
    // Odd kinds as even ones: the length another instruction set picked for
    // p (a changed CpuSupportsSSE2, a moved folder) is converted on resuming.
    uint32_t max = fft_max_exponent(len);
    if (max == 0) max = fft_max_exponent_any(len);
    return max != 0 && double(p) <= double(max) * LL_LENGTH_MARGIN ? 1 : 0;
}

int ll_word_bytes()
{
    return bits_per_word + 1 <= 15 ? 2 : 4;
}

void ll_backup_name(const char* name, char letter, char* buffer)
{
    std::snprintf(buffer, 16, "%s", name);
    buffer[0] = letter;
}

int ll_restore_backup(const char* name, uint32_t p)
{
    // A save stopped before its last rename leaves a whole temporary, newer
    // than p and q; one stopped while writing leaves a torn one, refused by
    // its sum and left for the next save to overwrite.
    char temp[16];
    ll_backup_name(name, 'r', temp);
    if (engine_file_exists(temp) && file_reads(temp, p)) {
        char text[80];
        std::snprintf(text, sizeof text, "Renaming intermediate file %s to %s.\n", temp, name);
        results_write_and_print(text);
        return put_in_place(name, temp) ? 1 : 0;
    }
    if (engine_file_exists(name)) return 1;
    for (char letter : {'q', 'r'}) {
        char backup[16];
        ll_backup_name(name, letter, backup);
        if (!engine_file_exists(backup)) continue;
        char text[80];
        std::snprintf(text, sizeof text, "Renaming intermediate file %s to %s.\n", backup, name);
        results_write_and_print(text);
        std::rename(backup, name);
        return 1;
    }
    return 0;
}

int ll_write_save_file(const char* name, uint32_t iteration, uint32_t shift, uint32_t error_word)
{
    char temp[16];
    ll_backup_name(name, 'r', temp);

    const int fd = os_open_file(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 0;

    const uint32_t n_len = uint32_t(fft_length);
    const int w = ll_word_bytes();
    uint8_t buf[4096];
    size_t used = 0;
    put_u16(buf, uint16_t(ll_fft_code(n_len)));
    put_u32(buf + 2, iteration);
    used = 6;

    bool ok = true;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n_len && ok; ++i) {
        if (used >= 4076) {
            ok = write_all(fd, buf, used);
            used = 0;
        }
        int32_t v = 0;
        // A word that is not a number cannot be saved; keep the old file.
        if (fft_get_word(ll_number, i, &v) != 0) {
            errno = EDOM;
            ok = false;
            break;
        }
        if (w == 2) {
            put_u16(buf + used, uint16_t(v));
        } else {
            put_u32(buf + used, uint32_t(v));
        }
        used += size_t(w);
        sum += uint32_t(v);
    }
    if (ok) {
        sum += shift + error_word;
        if (shift != 0) sum ^= 1u;
        put_u32(buf + used, sum);
        put_u32(buf + used + 4, shift);
        put_u32(buf + used + 8, 0);
        put_u32(buf + used + 12, error_word);
        used += 16;
        ok = write_all(fd, buf, used) && ::fsync(fd) == 0;
    }
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        std::remove(temp);
        errno = error;
        return 0;
    }
    return put_in_place(name, temp) ? 1 : 0;
}

int ll_read_save_file(FILE* handle, uint32_t* shift, uint32_t* error_word)
{
    return ll_read_save_file_at(handle, uint32_t(fft_length), shift, error_word);
}

int ll_read_save_file_at(FILE* handle, uint32_t length, uint32_t* shift, uint32_t* error_word)
{
    const uint32_t p = ll_exponent();
    const bool here = length == uint32_t(fft_length);
    const uint32_t layout = layout_bits(p, length);
    if (layout == 0) {
        std::fclose(handle);
        return 0;
    }
    std::vector<int32_t> words;
    uint32_t s = 0, err = 0;
    const bool valid =
        read_words(handle, length, here ? ll_word_bytes() : word_bytes_for(layout, length), p, &words, &s, &err);
    std::fclose(handle);
    if (!valid) return 0;
    // A file of this length goes through the same sum: its words may be
    // wider than the set-up's (up to 24 bits), and the squaring takes only
    // normalised ones.
    if (!words_to_number(words, layout)) return 0;
    *shift = s;
    *error_word = err;
    return 1;
}

void ll_update_error_word(const char* name, uint32_t error_word)
{
    FILE* f = os_fopen(name, "r+b");
    if (!f) return;
    const long trailer = 6L + long(fft_length) * ll_word_bytes();
    uint32_t checksum, shift, reserved, old;
    if (std::fseek(f, trailer, SEEK_SET) != 0 || !read_u32(f, &checksum) ||
        !read_u32(f, &shift) || !read_u32(f, &reserved) || !read_u32(f, &old)) {
        std::fclose(f);
        return;
    }
    if (shift != 0) checksum ^= 1u;
    checksum = checksum - old + error_word;
    if (shift != 0) checksum ^= 1u;
    uint8_t b[4];
    put_u32(b, checksum);
    if (std::fseek(f, trailer, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4) {
        put_u32(b, error_word);
        if (std::fseek(f, trailer + 12, SEEK_SET) == 0) std::fwrite(b, 1, 4, f);
    }
    std::fclose(f);
}
