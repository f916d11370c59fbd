// Writing, reading and repairing Lucas-Lehmer save files.
#include "engine/ll_save.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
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

}  // namespace

int16_t ll_fft_code(uint32_t fft_len)
{
    return fft_len < 8192 ? int16_t(fft_len + 1) : int16_t(fft_len / 1024);
}

uint32_t ll_length_of_kind(int16_t kind)
{
    if (kind == SAVE_KIND_TRIAL_FACTORING || kind == SAVE_KIND_ADVANCED_FACTORING || kind == 3)
        return 0;
    if (kind & 1) return uint32_t(kind - 1);
    return uint32_t(kind) * 1024u;
}

int ll_header_fits(int16_t kind, uint32_t counter, uint32_t p)
{
    // A counter below 2 would run squarings a test never ran.
    if (counter < 2 || counter > p) return 0;
    const uint32_t len = ll_length_of_kind(kind);
    if (len == 0) return 0;
    if (kind & 1) return len == fft_length_for(1.0, 2, p, -1) ? 1 : 0;
    const uint32_t max = fft_max_exponent(len);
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

int ll_restore_backup(const char* name)
{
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
    const bool rotate = TwoBackupFiles && std::strlen(name) == 8;
    char temp[16];
    ll_backup_name(name, 'r', temp);

    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        std::remove(temp);
        return 0;
    }
    if (rotate) {
        char previous[16];
        ll_backup_name(name, 'q', previous);
        std::remove(previous);
        std::rename(name, previous);
    }
    return std::rename(temp, name) == 0 ? 1 : 0;
}

int ll_read_save_file(FILE* f, uint32_t* shift, uint32_t* error_word)
{
    const uint32_t n_len = uint32_t(fft_length);
    const int w = ll_word_bytes();
    uint32_t sum = 0;
    bool any_nonzero = false;
    bool valid = true;
    for (uint32_t i = 0; i < n_len; ++i) {
        uint8_t b[4];
        if (std::fread(b, 1, size_t(w), f) != size_t(w)) {
            valid = false;
            break;
        }
        int32_t v;
        if (w == 2) {
            v = int16_t(uint16_t(b[0] | b[1] << 8));
        } else {
            v = int32_t(get_u32(b));
            const uint8_t top = b[3];
            if (top != 0x00 && top != 0xFF) {
                valid = false;
                break;
            }
        }
        sum += uint32_t(v);
        fft_set_word(ll_number, i, v);
        if (v != 0) any_nonzero = true;
    }
    uint32_t stored = 0, s = 0, reserved = 0, err = 0;
    if (valid && !read_u32(f, &stored)) valid = false;
    if (valid) {
        if (read_u32(f, &s)) sum += s;
        else s = 0;
        if (read_u32(f, &reserved)) sum += reserved;
        else reserved = 0;
        if (read_u32(f, &err)) sum += err;
        else err = reserved | LL_ERROR_WORD_MISSING;
        if (s != 0) sum ^= 1u;
        const uint32_t p = ll_exponent();
        if (p < LL_CHECKSUM_BIT0_LIMIT) {
            sum &= ~1u;
            stored &= ~1u;
        }
        valid = sum == stored && any_nonzero && s < p;
    }
    std::fclose(f);
    if (!valid) return 0;
    *shift = s;
    *error_word = err;
    return 1;
}

void ll_update_error_word(const char* name, uint32_t error_word)
{
    FILE* f = std::fopen(name, "r+b");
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
