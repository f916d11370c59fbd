// The exact reference kernel family. Every product is k*a*b mod k*2^n+c in
// GMP, every result is stored back as balanced weighted words, and the sums
// and round-off maximum are reported the way the kernels report them.
#include "fft_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fft/fft_ddmath.h"
#include "fft/fft_setup.h"
#include "fft/fft_tables.h"

// Shared between the kernels and the tests: the kernels count calls and violations here, and the
// tests preset the sums and the round-off to be reported.
RefState ref_state;

namespace {

// Per set-up word model, rebuilt when the set-up changes.
struct WordModel {
    // Length 0 and flags of -1 match no real set-up, so the first call to word_model always builds
    // the model.
    int32_t len = 0, n = 0, c = 0, zp = -1, rational = -1, layout = -1;
    double k = 0.0, bpw = 0.0;
    std::vector<uint32_t> offset;   // byte offset of word i
    std::vector<int32_t> base;      // first bit of word i (base[len] = total)
    std::vector<double> weight;     // stored = value * weight
    std::vector<double> inverse;    // value = stored * inverse
    std::vector<int32_t> word_at;   // word at double index r
};
WordModel model;

// Returns the one shared model, rebuilding it only when one of the compared set-up values differs.
// Any further value that comes to affect offsets, bases or weights must join this comparison, or
// stale tables would be used. A returned reference shows the new contents after a rebuild.
const WordModel& word_model() {
    const int layout = fft_current_layout();
    if (model.len == fft_length && model.n == fft_n && model.c == fft_c && model.k == fft_k &&
        model.zp == zero_padded && model.rational == rational_fft && model.bpw == fft_bpw &&
        model.layout == layout)
        return model;
    const uint32_t len = static_cast<uint32_t>(fft_length);
    model.len = fft_length;
    model.n = fft_n;
    model.c = fft_c;
    model.k = fft_k;
    model.zp = zero_padded;
    model.rational = rational_fft;
    model.bpw = fft_bpw;
    model.layout = layout;
    model.offset.assign(len, 0);
    model.base.assign(len + 1, 0);
    model.weight.assign(len, 1.0);
    model.inverse.assign(len, 1.0);
    model.word_at.assign(len, -1);
    for (uint32_t i = 0; i < len; ++i) {
        model.offset[i] = fft_word_offset(len, i);
        model.base[i] = fft_word_base(i);
        // A rational transform keeps the weights of 1.0 assigned above.
        if (!rational_fft) {
            model.weight[i] = fft_weight(i);
            model.inverse[i] = fft_weight_for_read(i);
        }
        // Offsets are in bytes, so dividing by 8 gives the index of the double; this is the way
        // back from a memory position to its word.
        model.word_at[model.offset[i] / 8] = static_cast<int32_t>(i);
    }
    // The extra entry lets the width of any word, the last included, be read as base[i + 1] -
    // base[i].
    model.base[len] = fft_word_base(len);
    return model;
}

double* word_ptr(double* data, const WordModel& m, uint32_t i) { return data + m.offset[i] / 8; }

// Sums each unweighted word shifted to its first bit. Words may be negative, so the result may be
// too, and it isn't reduced: words 3 and -1 at bits 0 and 20 give 3 - 2^20.
mpz_class value_of(const double* data) {
    const WordModel& m = word_model();
    mpz_class v = 0, t;
    for (uint32_t i = 0; i < static_cast<uint32_t>(m.len); ++i) {
        const double stored = data[m.offset[i] / 8];
        // Rounding removes the small error left by multiplying with a weight and then its inverse.
        const double w = std::nearbyint(stored * m.inverse[i]);
        if (w == 0.0) continue;
        t = w;  // exact: |w| < 2^53
        v += t << m.base[i];
    }
    return v;
}

// The plain form behind a transformed operand.
std::vector<double> untransform(const double* t) {
    const size_t len = static_cast<size_t>(fft_length);
    std::vector<double> d(len);
    // The transform here is a reversal with a change of sign, which undoes itself: 1, 2, 3, 4
    // becomes -4, -3, -2, -1 and then 1, 2, 3, 4 again. Both steps are exact.
    for (size_t r = 0; r < len; ++r) d[r] = -t[len - 1 - r];
    return d;
}

double sum_of(const double* data) {
    double s = 0.0;
    for (int32_t r = 0; r < fft_length; ++r) s += data[r];
    return s;
}

// Used for the output sum, where the product of two sums is rounded to double only once at the
// end.
long double sum_long(const double* data) {
    long double s = 0.0L;
    for (int32_t r = 0; r < fft_length; ++r) s += data[r];
    return s;
}

// The product waiting for its normalisation.
mpz_class pending;
double pending_sumout = 0.0;
bool pending_bad = false;

// A transformed operand in zero-padded mode must carry its saved words.
void check_saved(FftNumber t) {
    if (!zero_padded) return;
    const WordModel& m = word_model();
    // The data is turned back to plain form first, because the saved words were taken from the
    // operand before its transform.
    const std::vector<double> d = untransform(t);
    const uint32_t half = static_cast<uint32_t>(fft_length) / 2;
    for (int i = 0; i < 7; ++i) {
        // Entries 0 to 3 are the words from N/2 on; entries 4 to 6 are found through the top word
        // offsets.
        const uint32_t off = i < 4 ? m.offset[half + i] : static_cast<uint32_t>(top_word_offsets[i - 4]);
        // Exact comparison of doubles is right here, since the values were only copied and
        // negated. The first mismatch counts one violation and ends the check.
        if (fft_zp_saved_word(t, i) != d[off / 8]) {
            ++ref_state.violations;
            pending_bad = true;
            return;
        }
    }
}

void start_product(const double* a, const double* b, FftNumber dest) {
    pending = value_of(a) * value_of(b);
    mpz_class kk;
    kk = fft_k;
    pending *= kk;
    // The elements of a cyclic convolution add up to the product of its operands' sums, so both
    // sums can be reported without computing the convolution.
    const double sa = sum_of(a), sb = sum_of(b);
    // In the other modes the header's sumin stays as it was, unless a forced value is written
    // below.
    if (fft_c < 0 || zero_padded) fft_header(dest)->sumin = sa * sb;
    pending_sumout = static_cast<double>(sum_long(a) * sum_long(b));
    if (ref_state.force_sumin) fft_header(dest)->sumin = ref_state.sumin;
}

void ref_fft() {
    ++ref_state.entry_calls[0];
    const WordModel& m = word_model();
    const size_t len = static_cast<size_t>(fft_length);
    const double* src = src_arg;
    double* dst = dest_arg;
    if (zero_padded) {
        const uint32_t half = static_cast<uint32_t>(len / 2);
        // Read from the source before the transformed data is written, so an in-place call still
        // saves the plain words.
        double saved[7];
        for (int i = 0; i < 4; ++i) saved[i] = src[m.offset[half + i] / 8];
        for (int i = 0; i < 3; ++i) saved[4 + i] = src[top_word_offsets[i] / 8];
        for (int i = 0; i < 7; ++i) fft_zp_saved_word(dst, i) = saved[i];
    }
    // Built in a separate vector because source and destination may be the same; reversing
    // directly would overwrite words not yet read.
    std::vector<double> t(len);
    for (size_t r = 0; r < len; ++r) t[r] = -src[len - 1 - r];
    std::memcpy(dst, t.data(), len * sizeof(double));
}

// The destination is plain and serves as both operands, so there are no saved words to check. The
// product is complete in pending before the normalisation overwrites the destination.
void ref_square() {
    ++ref_state.entry_calls[1];
    pending_bad = false;
    start_product(dest_arg, dest_arg, dest_arg);
    norm_routine();
}

void ref_mul() {
    ++ref_state.entry_calls[2];
    // Cleared before check_saved, which may set it; the other way round a violation would be
    // forgotten.
    pending_bad = false;
    // Only the source is transformed in this entry; the destination still holds plain words.
    check_saved(src_arg);
    const std::vector<double> s = untransform(src_arg);
    start_product(dest_arg, s.data(), dest_arg);
    norm_routine();
}

void ref_mul_both() {
    ++ref_state.entry_calls[3];
    pending_bad = false;
    check_saved(src_arg);
    check_saved(src2_arg);
    const std::vector<double> a = untransform(src_arg);
    const std::vector<double> b = untransform(src2_arg);
    start_product(a.data(), b.data(), dest_arg);
    norm_routine();
}

// The word the add-in offset names, as the normalisation walks the data.
int32_t addin_word() {
    const WordModel& m = word_model();
    int64_t o = addin_offset;
    if (m.layout == LAYOUT_SSE2_ONEPASS) {
        // Within each group of four doubles the middle two trade places: offset 40 becomes 48 and
        // 48 becomes 40, while 32 and 56 stay.
        if (o % 32 == 8) o += 8;
        else if (o % 32 == 16) o -= 8;
    }
    // Offsets outside the data or between two doubles name no word. The caller counts the -1 as a
    // violation.
    if (o < 0 || o / 8 >= m.len || o % 8) return -1;
    return m.word_at[o / 8];
}

void store_value(double* data, const mpz_class& value, bool lowhalf) {
    const WordModel& m = word_model();
    // Balanced words keep a small value's sign: the representative nearest
    // zero, as the kernels' carry propagation leaves it.
    const mpz_class mod = ref_modulus();
    // GMP's remainder takes the sign of the dividend, hence the two corrections. With modulus 31,
    // -3 becomes 28 and then -3 again.
    mpz_class r = value % mod;
    if (r < 0) r += mod;
    if (2 * r > mod) r -= mod;
    const uint32_t len = static_cast<uint32_t>(m.len);
    // Zero-padded numbers end at word N/2+3, as the zero-padded carries do.
    const uint32_t last = m.zp ? len / 2 + 3 : len - 1;
    int64_t carry = 0;
    mpz_class chunk;
    for (uint32_t i = 0; i < len; ++i) {
        double v = 0.0;
        if (i < last) {
            const int32_t width = m.base[i + 1] - m.base[i];
            // The shift rounds down and the mask works on two's complement, so a negative r also
            // gives digits of 0 or more. For r = -1 the first word becomes -1 with a carry of 1,
            // and each later word turns into 0.
            chunk = r >> m.base[i];
            chunk &= (mpz_class(1) << width) - 1;
            int64_t x = static_cast<int64_t>(chunk.get_si()) + carry;
            carry = 0;
            // Brings the word into the range -2^(width-1) to 2^(width-1) - 1 and passes 1 on.
            // Words under two bits are left as they are and pass no carry.
            if (width >= 2 && x >= (int64_t{1} << (width - 1))) {
                x -= int64_t{1} << width;
                carry = 1;
            }
            v = static_cast<double>(x);
        } else if (i == last) {
            // The last word takes all remaining bits, sign included, without being cut to its
            // width, so nothing is lost at the top. Words after it are stored as 0.
            chunk = r >> m.base[i];
            chunk += carry;
            v = chunk.get_d();
        }
        // Applied after the digit and its carry are worked out, so the lower half gets the same
        // words as in a full store.
        if (lowhalf && i >= len / 2) v = 0.0;
        *word_ptr(data, m, i) = v * m.weight[i];
    }
}

bool group_fits(int group) {
    // A variant is valid only for one pairing of rational and zero-padded mode. A call under any
    // other set-up is counted as a violation.
    switch (group) {
    case REF_GROUP_RATIONAL: return rational_fft && !zero_padded;
    case REF_GROUP_IRRATIONAL: return !rational_fft && !zero_padded;
    case REF_GROUP_RATIONAL_ZP: return rational_fft && zero_padded;
    default: return !rational_fft && zero_padded;
    }
}

// The product after the variant's add-in and constant.
mpz_class finish_product(const mpz_class& product, int kind, bool* bad) {
    mpz_class p = product;
    const WordModel& m = word_model();
    // Zero-padded kinds add the value at bit 0 and ignore the add-in offset; the low-half kind
    // takes no add-in.
    if (kind == REF_NORM_ZP_PLAIN || kind == REF_NORM_ZP_MULC) {
        mpz_class a;
        a = std::nearbyint(addin_value);
        p += a;
    } else if (kind != REF_NORM_LOWHALF && addin_value != 0.0) {
        const int32_t w = addin_word();
        if (w < 0) {
            // bad may be null, as in ref_expected; an add-in without a word is then left out
            // silently.
            if (bad) *bad = true;
        } else {
            const double wt = rational_fft ? 1.0 : fft_weight_for_write(static_cast<uint32_t>(w));
            mpz_class a;
            // The add-in arrives scaled for the transform's raw output, and this undoes it. With N
            // = 32, k = 1 and weight 1, a value of 48 stands for 48 * 2 / 32 = 3, added at the
            // word's first bit.
            a = std::nearbyint(addin_value * 2.0 * fft_k / (fft_length * wt));
            p += a << m.base[w];
        }
    }
    // The constant comes after the add-in and so multiplies it as well: product 10, add-in 2 and
    // constant 3 give 36.
    if (kind == REF_NORM_MULC || kind == REF_NORM_ZP_MULC) {
        mpz_class c;
        c = kernel_consts.small_mul_const[0];
        p *= c;
    }
    return p;
}

void normalise(int kind, int group, int check) {
    ref_state.last_kind = kind;
    ref_state.last_group = group;
    ref_state.last_check = check;
    bool bad = pending_bad;
    if (!group_fits(group)) {
        ++ref_state.violations;
        bad = true;
    }
    bool lost = false;
    // Works on the pending product under the add-in and constant in force now, not those at the
    // time of the multiplication.
    const mpz_class p = finish_product(pending, kind, &lost);
    if (lost) {
        ++ref_state.violations;
        bad = true;
    }
    store_value(dest_arg, p, kind == REF_NORM_LOWHALF);
    double out = pending_sumout;
    if (ref_state.force_sumout) out = ref_state.sumout;
    // Set last, so a violation shows as NaN even when the test has forced a sumout. The result
    // itself is stored all the same.
    if (bad) out = std::nan("");
    fft_header(dest_arg)->sumout = out;
    // Only the checking variants touch maxerr, and they only raise it, so it holds the largest
    // value until someone resets it.
    if (check) maxerr = std::max(maxerr, ref_state.roundoff);
}

// The table slots hold functions without parameters, so kind, group and check are fixed at compile
// time, one instance per combination.
template <int Kind, int Group, int Check>
void norm_variant() {
    normalise(Kind, Group, Check);
}

// Family operations. Raw operations work on every double alike, so they
// serve plain and transformed operands.
void raw_combine(bool add, double* dst, const double* a, const double* b) {
    // Each index is read before it is written and never used again, so dst may be either operand.
    for (int32_t r = 0; r < fft_length; ++r) dst[r] = add ? a[r] + b[r] : a[r] - b[r];
}

void fam_add_norm() {
    ++ref_state.family_calls[0];
    store_value(dest_arg, value_of(src_arg) + value_of(src2_arg), false);
}
void fam_add() {
    ++ref_state.family_calls[1];
    raw_combine(true, dest_arg, src_arg, src2_arg);
}
void fam_sub_norm() {
    ++ref_state.family_calls[2];
    // The second source is the minuend here: src2 - src, the same order as in the raw subtraction.
    store_value(dest_arg, value_of(src2_arg) - value_of(src_arg), false);
}
void fam_sub() {
    ++ref_state.family_calls[3];
    raw_combine(false, dest_arg, src2_arg, src_arg);
}
void fam_addsub_norm() {
    ++ref_state.family_calls[4];
    // Both values are taken before the first store, because either destination may be one of the
    // sources.
    const mpz_class a = value_of(src_arg), b = value_of(src2_arg);
    store_value(dest_arg, a + b, false);
    // The difference is src - src2, opposite to the plain subtractions above.
    store_value(dest2_arg, a - b, false);
}
void fam_addsub() {
    ++ref_state.family_calls[5];
    const size_t len = static_cast<size_t>(fft_length);
    // Both results are finished in temporaries first; writing the sum straight to a destination
    // that is also a source would spoil the difference.
    std::vector<double> s(len), d(len);
    raw_combine(true, s.data(), src_arg, src2_arg);
    raw_combine(false, d.data(), src_arg, src2_arg);
    std::memcpy(dest_arg, s.data(), len * sizeof(double));
    std::memcpy(dest2_arg, d.data(), len * sizeof(double));
}
void fam_copy_zero() {
    ++ref_state.family_calls[6];
    const WordModel& m = word_model();
    const int32_t len = fft_length;
    std::vector<double> out(src_arg, src_arg + len);
    if (m.layout == LAYOUT_SSE2_ONEPASS) {
        for (int32_t r = 0; r < len; ++r) {
            const int32_t o = 8 * r;
            // The layout has one limit for each of the eight doubles in a 64-byte line. The double
            // at offset 72 is in column 1 and is zeroed if 72 lies below that column's limit.
            if (o < zeroing_line_limits[(o % 64) / 8]) out[static_cast<size_t>(r)] = 0.0;
        }
    } else {
        // Other layouts zero the first int_arg1 words in number order, wherever they lie in
        // memory, and stop at the length.
        for (int32_t i = 0; i < int_arg1 && i < len; ++i) out[m.offset[static_cast<size_t>(i)] / 8] = 0.0;
    }
    std::memcpy(dest_arg, out.data(), static_cast<size_t>(len) * sizeof(double));
}

FamilyTable make_family() {
    // Value-initialised, so the unassigned slots 16, 17, 28 and 29 stay null.
    FamilyTable t{};
    OpRoutine* s = t.slots;
    s[0] = fam_add_norm;
    s[1] = fam_add;
    s[2] = fam_sub_norm;
    s[3] = fam_sub;
    s[4] = fam_addsub_norm;
    s[5] = fam_addsub;
    s[6] = fam_copy_zero;
    // Slots 7 to 9 reuse the raw operations of 1, 3 and 5, so their calls raise the same counters.
    s[7] = fam_add;
    s[8] = fam_sub;
    s[9] = fam_addsub;
    // From here on even slots skip the round-off check and odd slots make it. An irrational
    // variant sits 12 slots after its rational one, 10 and 22 for instance.
    s[10] = norm_variant<REF_NORM_ADDIN, REF_GROUP_RATIONAL, 0>;
    s[11] = norm_variant<REF_NORM_ADDIN, REF_GROUP_RATIONAL, 1>;
    s[12] = norm_variant<REF_NORM_MULC, REF_GROUP_RATIONAL, 0>;
    s[13] = norm_variant<REF_NORM_MULC, REF_GROUP_RATIONAL, 1>;
    s[14] = norm_variant<REF_NORM_LOWHALF, REF_GROUP_RATIONAL, 0>;
    s[15] = norm_variant<REF_NORM_LOWHALF, REF_GROUP_RATIONAL, 1>;
    s[18] = norm_variant<REF_NORM_ZP_PLAIN, REF_GROUP_RATIONAL_ZP, 0>;
    s[19] = norm_variant<REF_NORM_ZP_PLAIN, REF_GROUP_RATIONAL_ZP, 1>;
    s[20] = norm_variant<REF_NORM_ZP_MULC, REF_GROUP_RATIONAL_ZP, 0>;
    s[21] = norm_variant<REF_NORM_ZP_MULC, REF_GROUP_RATIONAL_ZP, 1>;
    s[22] = norm_variant<REF_NORM_ADDIN, REF_GROUP_IRRATIONAL, 0>;
    s[23] = norm_variant<REF_NORM_ADDIN, REF_GROUP_IRRATIONAL, 1>;
    s[24] = norm_variant<REF_NORM_MULC, REF_GROUP_IRRATIONAL, 0>;
    s[25] = norm_variant<REF_NORM_MULC, REF_GROUP_IRRATIONAL, 1>;
    s[26] = norm_variant<REF_NORM_LOWHALF, REF_GROUP_IRRATIONAL, 0>;
    s[27] = norm_variant<REF_NORM_LOWHALF, REF_GROUP_IRRATIONAL, 1>;
    s[30] = norm_variant<REF_NORM_ZP_PLAIN, REF_GROUP_IRRATIONAL_ZP, 0>;
    s[31] = norm_variant<REF_NORM_ZP_PLAIN, REF_GROUP_IRRATIONAL_ZP, 1>;
    s[32] = norm_variant<REF_NORM_ZP_MULC, REF_GROUP_IRRATIONAL_ZP, 0>;
    s[33] = norm_variant<REF_NORM_ZP_MULC, REF_GROUP_IRRATIONAL_ZP, 1>;
    return t;
}

DispatchRecord make_record(uint32_t len, double bpw, bool real) {
    DispatchRecord r{};
    // Truncated to whole bits: 32 words at 23.22 bits give 743.
    r.max_exponent = static_cast<uint32_t>(len * bpw);
    r.fft_length = len;
    r.timing = static_cast<float>(0.0001 * len / 32.0);
    uint32_t bytes = 0;
    // The same record goes into the x87 and the SSE2 table, so its table size has to cover the
    // larger of the two needs.
    for (int sse2 = 0; sse2 <= 1; ++sse2)
        bytes = std::max(bytes, fft_table_bytes_for(len, 0, 0, 0, sse2, real ? 1 : 0));
    r.table_bytes = std::max(bytes + 4096, 48 * len + 8192);
    r.fft = ref_fft;
    r.square = ref_square;
    r.mul = ref_mul;
    r.mul_both_transformed = ref_mul_both;
    // Only the address is taken here; the table itself is defined further down.
    r.family = &ref_family_table;
    return r;
}

// Bits per word the reference records carry, falling with the length like
// the one-pass kernels' limits.
double record_bpw(uint32_t len, bool complex) {
    // Length 32 gets 23.22 bits per word, and each doubling takes off 0.268, so 1024 gets 21.88,
    // or 21.80 for all-complex.
    return 23.22 - 0.268 * (std::log2(static_cast<double>(len)) - 5.0) - (complex ? 0.08 : 0.0);
}

}  // namespace

const FamilyTable ref_family_table = make_family();

// Not reduced and possibly negative; use ref_same_residue to compare such values.
mpz_class ref_value(FftNumber x) { return value_of(x); }

// Computed afresh from the current set-up: k = 3, n = 4, c = -1 gives 47.
mpz_class ref_modulus() {
    mpz_class m = 1, kk, cc;
    m <<= fft_n;
    kk = fft_k;
    m *= kk;
    cc = fft_c;
    return m + cc;
}

void ref_store(FftNumber x, const mpz_class& r) { store_value(x, r, false); }

// Takes plain operands and leaves the pending product alone. Call it before the operation under
// test overwrites one of them.
mpz_class ref_product(FftNumber a, FftNumber b) {
    mpz_class kk;
    kk = fft_k;
    return value_of(a) * value_of(b) * kk;
}

mpz_class ref_expected(const mpz_class& product, int kind) {
    const mpz_class mod = ref_modulus();
    // Shares finish_product with the kernels, so the add-in and constant must still be set as they
    // were for the operation.
    mpz_class r = finish_product(product, kind, nullptr) % mod;
    if (r < 0) r += mod;
    return r;
}

bool ref_same_residue(FftNumber x, const mpz_class& expected) {
    const mpz_class mod = ref_modulus();
    // Both sides are brought into 0 to modulus - 1, so a balanced -3 equals 28 under modulus 31.
    mpz_class r = value_of(x) % mod, e = expected % mod;
    if (r < 0) r += mod;
    if (e < 0) e += mod;
    return r == e;
}

void ref_reset_state() { ref_state = RefState{}; }

void ref_install_tables() {
    // Static because the dispatch tables point at these records, which must therefore outlive this
    // call. The vectors are filled completely before being appended, since growth would move the
    // records.
    static std::vector<DispatchRecord> minus, plus;
    if (minus.empty()) {
        // Gives 32, 40, 48, 56, 64, 80 and so on, already ascending; the size test leaves only
        // 8192 for the last p.
        for (uint32_t p = 8; p <= 2048; p *= 2)
            for (uint32_t f = 4; f <= 7; ++f)
                if (f * p <= 8192) minus.push_back(make_record(f * p, record_bpw(f * p, false), true));
        for (uint32_t p = 32; p <= 8192; p *= 2) {
            plus.push_back(make_record(p, record_bpw(p, true), false));
            // Adds the length halfway to the next power of two, such as 48 after 32. For 8192 that
            // would be 12288, so it is skipped.
            if (3 * p / 2 <= 8192) plus.push_back(make_record(3 * p / 2, record_bpw(3 * p / 2, true), false));
        }
        std::sort(plus.begin(), plus.end(), [](const DispatchRecord& a, const DispatchRecord& b) {
            return a.fft_length < b.fft_length;
        });
    }
    for (int t : {TABLE_X87_MINUS, TABLE_SSE2_MINUS}) {
        // Cleared first, so installing again replaces the records instead of adding them twice.
        fft_table_clear(t);
        fft_table_append_run(t, minus.data(), minus.size(), 0);
    }
    for (int t : {TABLE_X87_PLUS, TABLE_SSE2_PLUS}) {
        fft_table_clear(t);
        fft_table_append_run(t, plus.data(), plus.size(), 0);
    }
}
