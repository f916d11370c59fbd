// ECM save file.
#include "factor/ecm_pm1/ecm_save.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "engine/save_file_name.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/save_sum.h"
#include "platform/console_output.h"
#include "platform/folder_file.h"
#include "store/settings.h"

namespace {

// Copies the name and swaps its first character, so the temporary file differs from the save file
// in that letter alone; an empty name stays empty.
void name_with_letter(const char* name, char letter, char* buffer) {
    std::snprintf(buffer, FACTOR_SAVE_NAME_BYTES, "%s", name);
    if (buffer[0]) buffer[0] = letter;
}

// Stores the bit pattern, low word first, so the double comes back exactly, whatever the machine's
// byte order.
int write_f64(FILE* f, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return write_u32_le(f, uint32_t(bits)) && write_u32_le(f, uint32_t(bits >> 32));
}

int read_f64(FILE* f, double* v) {
    uint32_t lo, hi;
    if (!read_u32_le(f, &lo) || !read_u32_le(f, &hi)) return 0;
    const uint64_t bits = uint64_t(hi) << 32 | lo;
    std::memcpy(v, &bits, 8);
    return 1;
}

}  // namespace

void ecm_save_name(double k, uint32_t b, uint32_t n, int32_t c, char* buffer) {
    factor_save_name(k, b, n, c, c == 1 ? 'd' : 'e', buffer);
}

int ecm_save_write(const char* name, const EcmSaveFields& s, FftNumber X, FftNumber Z) {
    char temp[FACTOR_SAVE_NAME_BYTES];
    name_with_letter(name, 'y', temp);
    FILE* f = os_fopen(temp, "wb");
    if (!f) return 0;
    uint32_t sum = 0;
    // The chain stops at the first failed write. Its order is the file's layout and must match the
    // reads in ecm_save_read.
    int ok = write_u32_le(f, ECM_SAVE_MAGIC) && write_u32_le(f, ECM_SAVE_VERSION) &&
             sum_write_u32(f, s.state, &sum) && sum_write_u32(f, s.curve, &sum) &&
             write_f64(f, s.sigma) && sum_write_u32(f, s.b1, &sum) &&
             sum_write_u32(f, s.stage1_prime, &sum) && sum_write_u32(f, s.stage2_prime, &sum) &&
             sum_write_u32(f, s.done_b2, &sum) && sum_write_bigint(f, X, &sum) &&
             sum_write_bigint(f, Z, &sum) && write_u32_le(f, sum);
    // The data is forced to disk before the rename; otherwise a crash could leave the real name on
    // a file whose contents never arrived.
    ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // Closed even after a failure, and a failed close counts as a failed write.
    if (std::fclose(f) != 0) ok = 0;
    if (ok && std::rename(temp, name) != 0) ok = 0;
    if (!ok) std::remove(temp);
    return ok;
}

bool ecm_save_fields_fit(const EcmSaveFields& s) {
    // The next curve's number must not wrap to 0.
    if (s.curve < 1 || s.curve == 0xFFFFFFFFu) return false;
    // The negated range also refuses a NaN sigma, for which both comparisons are false. A done B2
    // equal to B1 passes.
    if (!(s.sigma > 5.0 && s.sigma < 9007199254740992.0) || s.done_b2 < s.b1) return false;
    // With B1 = 50000 a stage-1 prime of 0 or 50000 passes and 50021 does not.
    if (s.state == ECM_STATE_STAGE1) return s.stage1_prime <= s.b1 && s.stage2_prime == 0;
    // Stage 2 resumes its rows at the stage-2 prime. The resuming run's B1
    // is at most the file's and above every prime of its D; a prime below
    // that puts a row's offset on a table entry no residue fills.
    return s.state == ECM_STATE_STAGE2 && s.stage1_prime == s.b1 && s.stage2_prime >= s.b1;
}

void ecm_save_reject(const char* name) {
    os_print("Error reading ECM save file.\n");
    std::remove(name);
}

int ecm_save_read(const char* name, EcmSaveFields* s, FftNumber X, FftNumber Z) {
    FILE* f = os_fopen(name, "rb");
    if (!f) {
        std::remove(name);
        return 0;
    }
    uint32_t magic = 0, version = 0, sum = 0, stored = 0;
    // Values go straight into *s, X and Z before the sum is checked, so after a return of 0 they
    // may hold partial data.
    int ok = read_u32_le(f, &magic) && magic == ECM_SAVE_MAGIC && read_u32_le(f, &version) &&
             (version == ECM_SAVE_VERSION || version == ECM_SAVE_VERSION_NO_B2) &&
             sum_read_u32(f, &s->state, &sum) && sum_read_u32(f, &s->curve, &sum) &&
             read_f64(f, &s->sigma) && sum_read_u32(f, &s->b1, &sum) &&
             sum_read_u32(f, &s->stage1_prime, &sum) && sum_read_u32(f, &s->stage2_prime, &sum);
    // B1 is the least done B2 that ecm_save_fields_fit accepts, so a version 1 file passes that
    // check.
    if (ok && version == ECM_SAVE_VERSION_NO_B2) s->done_b2 = s->b1;
    ok = ok && (version == ECM_SAVE_VERSION_NO_B2 || sum_read_u32(f, &s->done_b2, &sum)) &&
         sum_read_bigint(f, X, &sum) && sum_read_bigint(f, Z, &sum) && read_u32_le(f, &stored) &&
         stored == sum;
    // A matching sum shows only that the summed fields are as written; they must also form a state
    // that a run can resume.
    ok = ok && ecm_save_fields_fit(*s);
    std::fclose(f);
    if (!ok) {
        ecm_save_reject(name);
        return 0;
    }
    return 1;
}
