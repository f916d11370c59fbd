// Reading and writing the P-1 save file field by field.
#include "factor/ecm_pm1/pm1_save.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "factor/ecm_pm1/save_sum.h"
#include "platform/console_output.h"
#include "platform/folder_file.h"

void pm1_name_with_letter(const char* name, char letter, char* buffer) {
    std::snprintf(buffer, FACTOR_SAVE_NAME_BYTES, "%s", name);
    if (buffer[0]) buffer[0] = letter;
}

int pm1_save_write(const char* name, const Pm1State* s, uint32_t counter, FftNumber x,
                   FftNumber acc) {
    char temp[FACTOR_SAVE_NAME_BYTES];
    pm1_name_with_letter(name, 'x', temp);
    FILE* f = os_fopen(temp, "wb");
    if (!f) return 0;
    uint32_t sum = 0;
    int ok = write_u32_le(f, PM1_SAVE_MAGIC) && write_u32_le(f, PM1_SAVE_VERSION);
    const uint32_t fields[] = {s->state,    s->b1_done, s->b1_target, s->b2_done,
                               s->b2_start, s->b2_end,  counter,      stage2_d,
                               stage2_e,    s->first_residue, s->bitmap_bytes};
    for (uint32_t v : fields) ok = ok && sum_write_u32(f, v, &sum);
    ok = ok && sum_write_bytes(f, s->bitmap, s->bitmap_bytes, &sum);
    ok = ok && sum_write_u32(f, s->pairs, &sum) && sum_write_u32(f, s->pairs_done, &sum);
    ok = ok && sum_write_bigint(f, x, &sum);
    if (acc) ok = ok && sum_write_bigint(f, acc, &sum);
    ok = ok && write_u32_le(f, sum);
    ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = 0;
    if (ok && std::rename(temp, name) != 0) ok = 0;
    if (!ok) std::remove(temp);
    return ok;
}

void pm1_save_reject(const char* name) {
    os_print("Error reading P-1 save file.\n");
    std::remove(name);
}

namespace {

int reject(FILE* f, const char* name, Pm1State* s, FftNumber* x, FftNumber* acc) {
    std::fclose(f);
    pm1_save_reject(name);
    pm1_bitmap_free(s);
    if (*x) fft_number_free(*x);
    if (*acc) fft_number_free(*acc);
    *x = *acc = nullptr;
    return PM1_READ_BAD;
}

}  // namespace

int pm1_save_read(const char* name, Pm1State* s, uint32_t* counter, FftNumber* x,
                  FftNumber* acc) {
    *x = *acc = nullptr;
    FILE* f = os_fopen(name, "rb");
    if (!f) return PM1_READ_TRANSIENT;
    // Something other than a file under the name is nothing this run wrote.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return PM1_READ_TRANSIENT;
    }
    pm1_state_clear(s);
    uint32_t magic, version, sum = 0;
    if (!read_u32_le(f, &magic) || magic != PM1_SAVE_MAGIC || !read_u32_le(f, &version) ||
        (version != 3 && version != 4))
        return reject(f, name, s, x, acc);
    uint32_t d = 0, e = 0;
    int ok = sum_read_u32(f, &s->state, &sum) && sum_read_u32(f, &s->b1_done, &sum) &&
             sum_read_u32(f, &s->b1_target, &sum) && sum_read_u32(f, &s->b2_done, &sum) &&
             sum_read_u32(f, &s->b2_start, &sum) && sum_read_u32(f, &s->b2_end, &sum) &&
             sum_read_u32(f, counter, &sum);
    // In the rest of stage 1 the counter is the last prime done, within the
    // bound: beyond it the run would take stage 1 as done to there.
    // The split's states came after version 3.
    const uint32_t last_state = version == 3 ? PM1_STATE_STAGE1_EXP : PM1_STATE_SPLIT2;
    if (!ok || s->state > last_state ||
        (s->state == PM1_STATE_STAGE1_REST && *counter > s->b1_target))
        return reject(f, name, s, x, acc);
    if (version == 4) {
        uint32_t bytes = 0;
        ok = sum_read_u32(f, &d, &sum) && sum_read_u32(f, &e, &sum) &&
             sum_read_u32(f, &s->first_residue, &sum) && sum_read_u32(f, &bytes, &sum);
        if (!ok) return reject(f, name, s, x, acc);
        // The bitmap's length follows from the plan; checked before it is
        // allocated, so a crafted length costs no memory.
        if (bytes != 0 && (pm1_state_is_split(s->state) || !pm1_plan_fits(d, e) || d == 0 ||
                           uint64_t(bytes) != pm1_bitmap_length(s->b2_end, d) ||
                           uint64_t(bytes) + 52 > uint64_t(st.st_size)))
            return reject(f, name, s, x, acc);
        // Without a segment in progress the plan is not stepped by: a new
        // one is chosen for the next. Earlier runs stored whatever plan an
        // ECM run had left (D 210, E 0, say) in stage 1: none.
        if (bytes == 0 && !pm1_plan_fits(d, e)) d = e = 0;
        if (bytes) {
            s->bitmap = static_cast<uint8_t*>(std::malloc(bytes));
            if (!s->bitmap) {
                std::fclose(f);
                return PM1_READ_TRANSIENT;
            }
            s->bitmap_bytes = bytes;
            if (!sum_read_bytes(f, s->bitmap, bytes, &sum)) return reject(f, name, s, x, acc);
        }
        if (!sum_read_u32(f, &s->pairs, &sum) || !sum_read_u32(f, &s->pairs_done, &sum))
            return reject(f, name, s, x, acc);
        // A segment in progress resumes at residue first_residue of its
        // range [b2_start, b2_end]: past the last residue the pass would
        // step beyond the D/2 table.
        if (bytes != 0 && (s->first_residue >= pm1_residue_count(d) || s->b2_start >= s->b2_end))
            return reject(f, name, s, x, acc);
    } else {
        uint32_t a, b;
        if (!sum_read_u32(f, &a, &sum) || !sum_read_u32(f, &b, &sum))
            return reject(f, name, s, x, acc);
        if (s->state == PM1_STATE_STAGE2 && (b == 0 || (a == 1 && b >= 12))) s->b2_done = *counter;
    }
    *x = fft_number_alloc();
    if (!*x) {
        pm1_bitmap_free(s);
        std::fclose(f);
        return PM1_READ_TRANSIENT;
    }
    if (!sum_read_bigint(f, *x, &sum)) return reject(f, name, s, x, acc);
    if (pm1_state_has_acc(s->state)) {
        *acc = fft_number_alloc();
        if (!*acc) {
            fft_number_free(*x);
            *x = nullptr;
            pm1_bitmap_free(s);
            std::fclose(f);
            return PM1_READ_TRANSIENT;
        }
        if (!sum_read_bigint(f, *acc, &sum)) return reject(f, name, s, x, acc);
    }
    uint32_t stored;
    if (!read_u32_le(f, &stored) || stored != sum) return reject(f, name, s, x, acc);
    // Bytes after the sum mean the file is not what was written.
    if (std::fgetc(f) != EOF) return reject(f, name, s, x, acc);
    std::fclose(f);
    stage2_d = d;
    stage2_e = e;
    return PM1_READ_OK;
}
