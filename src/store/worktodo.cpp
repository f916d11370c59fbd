#include "store/worktodo.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>

#include "cpu/cpu.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/is_prime.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"
#include "store/work_kept.h"

uint32_t worktodo_last_write = 0;

// Bad lines already reported: the file is read again and again, the report
// is made once.
static std::set<std::string> work_reported;

void work_reset_reports()
{
    work_reported.clear();
}

int work_count_commas(const char* text)
{
    int n = 0;
    for (; *text; ++text)
        if (*text == ',') ++n;
    return n;
}

// ---- Number fields ---------------------------------------------------------
// Each reads one number at the cursor the way the C conversions do (blanks,
// sign, digits), out-of-range values clamped; false when no digit is there.
// A number is read whole: what follows it up to the next comma may only be
// blanks. Anything else (a fraction, trailing text), a number missing where
// one is due, or a value beyond its field is noted in e->text_fault, and
// the cursor stays on it, so that the fields after it are not read out of
// place. A line never names one number and runs another.

// The messages of one field's faults.
struct Field {
    const char* missing;
    const char* not_whole;
    const char* beyond;
};

constexpr Field F_B{"b is missing", "b is not a whole number", "b is out of range"};
constexpr Field F_N{"n is missing", "n is not a whole number", "n is out of range"};
constexpr Field F_C{"c is missing", "c is not a whole number", "c is out of range"};
constexpr Field F_BITS{"the bits factored are missing", "the bits factored are not a whole number",
                       "the bits factored are out of range"};
constexpr Field F_PM1_DONE{"the P-1 mark is missing", "the P-1 mark is not a whole number",
                           "the P-1 mark is out of range"};
constexpr Field F_B1{"B1 is missing", "B1 is not a whole number", "B1 is out of range"};
constexpr Field F_B2{"B2 is missing", "B2 is not a whole number", "B2 is out of range"};
constexpr Field F_B2_START{"the B2 start is missing", "the B2 start is not a whole number",
                           "the B2 start is out of range"};
constexpr Field F_CURVES{"the curve count is missing", "the curve count is not a whole number",
                         "the curve count is out of range"};
constexpr Field F_SEED{"the curve seed is missing", "the curve seed is not a whole number",
                       "the curve seed is out of range"};
constexpr Field F_HOW_FAR{"how far factored is missing", "how far factored is not a number",
                          "how far factored is out of range"};
constexpr Field F_SAVED{"the tests saved are missing", "the tests saved are not a number",
                        "the tests saved are out of range"};
constexpr Field F_EXPONENT{"an exponent is missing", "an exponent is not a whole number",
                           "an exponent is out of range"};
constexpr Field F_BIT_LEVEL{"a bit level is missing", "a bit level is not a whole number",
                            "a bit level is out of range"};

static void note(WorkEntry* e, const char* fault)
{
    if (!e->text_fault) e->text_fault = fault;
}

// Blanks, then the next comma or the end of the value.
static bool at_field_end(const char*& p)
{
    const char* q = p;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q != ',' && *q != 0) return false;
    p = q;
    return true;
}

// Whether a whole number starts at the cursor (the line's leading field:
// without it the line is no entry at all).
static bool number_starts(const char* p)
{
    char* end;
    (void)std::strtoll(p, &end, 10);
    return end != p;
}

static bool scan_wide(const char*& p, long long& v, const Field& f, WorkEntry* e)
{
    char* end;
    errno = 0;
    v = std::strtoll(p, &end, 10);
    if (end == p) {
        note(e, f.missing);
        return false;
    }
    p = end;
    if (!at_field_end(p)) note(e, f.not_whole);
    return true;
}

// A 32-bit field, its value clamped to the type. unheld: the WORK_UNHELD_*
// bit of a value beyond the field, 0 when that is a fault of the text.
template <class T>
static bool scan_int(const char*& p, T& out, const Field& f, WorkEntry* e, uint32_t unheld = 0)
{
    long long v;
    if (!scan_wide(p, v, f, e)) return false;
    constexpr long long lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    out = static_cast<T>(v > hi ? hi : v < lo ? lo : v);
    if (v != static_cast<long long>(out)) {
        if (unheld) e->unheld |= unheld;
        else note(e, f.beyond);
    }
    return true;
}

static bool scan_i32(const char*& p, int32_t& out, const Field& f, WorkEntry* e, uint32_t unheld = 0)
{
    return scan_int(p, out, f, e, unheld);
}

static bool scan_u32(const char*& p, uint32_t& out, const Field& f, WorkEntry* e, uint32_t unheld = 0)
{
    return scan_int(p, out, f, e, unheld);
}

// A single-precision number, widened; one that is not finite or below 0 is
// beyond the field, as is one of limit or more.
static bool scan_f32(const char*& p, double& out, const Field& f, WorkEntry* e, double limit)
{
    char* end;
    const float v = std::strtof(p, &end);
    if (end == p) {
        note(e, f.missing);
        return false;
    }
    p = end;
    if (!at_field_end(p)) note(e, f.not_whole);
    out = static_cast<double>(v);
    if (!(out >= 0.0 && out < limit)) note(e, f.beyond);
    return true;
}

// The curve seed: a double that holds a whole number from 0 on.
static bool scan_seed(const char*& p, double& out, WorkEntry* e)
{
    char* end;
    const double v = std::strtod(p, &end);
    if (end == p) {
        note(e, F_SEED.missing);
        return false;
    }
    p = end;
    if (!at_field_end(p)) note(e, F_SEED.not_whole);
    out = v;
    if (!(v >= 0.0 && v < 1e300)) note(e, F_SEED.beyond);
    else if (v != std::floor(v)) note(e, F_SEED.not_whole);
    return true;
}

static bool scan_comma(const char*& p)
{
    if (*p != ',') return false;
    ++p;
    return true;
}

// After a comma the number is due; false when there is none.
static bool scan_next_u32(const char*& p, uint32_t& out, const Field& f, WorkEntry* e)
{
    return scan_comma(p) && scan_u32(p, out, f, e);
}

static bool scan_next_i32(const char*& p, int32_t& out, const Field& f, WorkEntry* e)
{
    return scan_comma(p) && scan_i32(p, out, f, e);
}

// The text after the count-th comma, or nullptr.
static const char* after_comma(const char* p, int count)
{
    for (; count > 0; --count) {
        p = std::strchr(p, ',');
        if (!p) return nullptr;
        ++p;
    }
    return p;
}

static bool key_is(const char* key, const char* word)
{
    for (; *key && *word; ++key, ++word) {
        char a = *key, b = *word;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return *key == 0 && *word == 0;
}

// The fields of the number (k, b, n, c) mark in e->unheld a value that
// their field does not hold, so that a line never names one number and
// runs another.

// k up to the first comma; the cursor moves past that comma. The wider
// reading tells whether the double is the text's value (a k above 2^53
// may not be; NaN never is).
static bool scan_k(const char*& p, WorkEntry* e)
{
    const char* q = p;
    char* end;
    e->k = std::strtod(q, &end);
    if (end == q) return false;
    q = end;
    if (static_cast<long double>(e->k) != std::strtold(p, nullptr)) e->unheld |= WORK_UNHELD_K;
    if (!at_field_end(q) || *q != ',') note(e, "k is not a number");
    const char* comma = std::strchr(p, ',');
    p = comma ? comma + 1 : p + std::strlen(p);
    return true;
}

static bool scan_b(const char*& p, WorkEntry* e)
{
    return scan_u32(p, e->b, F_B, e, WORK_UNHELD_B);
}

static bool scan_n(const char*& p, WorkEntry* e)
{
    return scan_u32(p, e->n, F_N, e, WORK_UNHELD_N);
}

static bool scan_c(const char*& p, WorkEntry* e)
{
    return scan_i32(p, e->c, F_C, e, WORK_UNHELD_C);
}

// A field that the line form always has: without its comma it is missing.
static bool scan_due_u32(const char*& p, uint32_t& out, const Field& f, WorkEntry* e)
{
    if (!scan_comma(p)) {
        note(e, f.missing);
        return false;
    }
    return scan_u32(p, out, f, e);
}

// b, n and c after k, all due.
static bool scan_b_n_c(const char*& p, WorkEntry* e)
{
    if (!scan_b(p, e)) return false;
    if (!scan_comma(p)) {
        note(e, F_N.missing);
        return false;
    }
    if (!scan_n(p, e)) return false;
    if (!scan_comma(p)) {
        note(e, F_C.missing);
        return false;
    }
    return scan_c(p, e);
}

static bool parse_test(const char* v, WorkEntry* e)
{
    e->bits = 0;
    e->pm1_done = 0;
    if (!number_starts(v)) return false;
    scan_n(v, e);
    if (scan_next_u32(v, e->bits, F_BITS, e)) scan_next_i32(v, e->pm1_done, F_PM1_DONE, e);
    return true;
}

static bool parse_pfactor(const char* v, WorkEntry* e)
{
    if (work_count_commas(v) > 3) {
        if (!scan_k(v, e)) return false;
        if (scan_b_n_c(v, e) && scan_comma(v) &&
            scan_f32(v, e->how_far_factored, F_HOW_FAR, e, 4294967296.0) && scan_comma(v))
            scan_f32(v, e->tests_saved, F_SAVED, e, 1e30);
        // In range for the cut: a fault above leaves it 0.
        e->bits = static_cast<uint32_t>(
            e->how_far_factored >= 0.0 && e->how_far_factored < 4294967296.0 ? e->how_far_factored : 0.0);
        return true;
    }
    int32_t dc = 0;
    if (!number_starts(v)) return false;
    scan_n(v, e);
    if (scan_next_u32(v, e->bits, F_BITS, e)) scan_next_i32(v, dc, F_PM1_DONE, e);
    e->how_far_factored = e->bits;
    e->tests_saved = dc != 0 ? 1.0 : 2.0;
    return true;
}

static bool parse_ecm(const char* v, WorkEntry* e)
{
    const char* start = v;
    if (!number_starts(v)) return false;
    scan_n(v, e);
    if (scan_next_u32(v, e->b1, F_B1, e) && scan_next_u32(v, e->b2, F_B2, e))
        scan_next_u32(v, e->curves, F_CURVES, e);
    e->curve_seed = 0.0;
    e->b2_start = e->b1;
    // The field after the curve count is not read.
    const char* p = after_comma(start, 5);
    if (p) {
        scan_seed(p, e->curve_seed, e);
        p = after_comma(p, 1);
    }
    if (p) {
        scan_c(p, e);
        if (e->c == 0) e->c = -1;
        p = after_comma(p, 1);
    }
    if (p) {
        uint32_t b2_start = 0;
        if (scan_u32(p, b2_start, F_B2_START, e) && b2_start > e->b1) e->b2_start = b2_start;
    }
    return true;
}

static bool parse_ecm2(const char* v, WorkEntry* e)
{
    // Without a comma the value starts with b.
    if (std::strchr(v, ',') ? !scan_k(v, e) : !number_starts(v)) return false;
    const char* rest = v;
    if (scan_b_n_c(v, e) && scan_due_u32(v, e->b1, F_B1, e) && scan_due_u32(v, e->b2, F_B2, e))
        scan_due_u32(v, e->curves, F_CURVES, e);
    e->curve_seed = 0.0;
    e->b2_start = e->b1;
    const char* p = after_comma(rest, 6);
    if (p) {
        scan_seed(p, e->curve_seed, e);
        p = after_comma(p, 1);
    }
    if (p) {
        uint32_t b2_start = 0;
        if (scan_u32(p, b2_start, F_B2_START, e) && b2_start > e->b1) e->b2_start = b2_start;
    }
    return true;
}

static bool parse_pminus1(const char* v, WorkEntry* e)
{
    e->b2_start = 0;
    if (work_count_commas(v) <= 4) {
        if (!number_starts(v)) return false;
        scan_n(v, e);
        if (scan_next_u32(v, e->b1, F_B1, e) && scan_next_u32(v, e->b2, F_B2, e) && scan_comma(v) &&
            scan_c(v, e))
            scan_next_u32(v, e->b2_start, F_B2_START, e);
        if (e->c == 0) e->c = -1;
    } else {
        if (!scan_k(v, e)) return false;
        if (scan_b_n_c(v, e) && scan_due_u32(v, e->b1, F_B1, e) && scan_due_u32(v, e->b2, F_B2, e))
            scan_next_u32(v, e->b2_start, F_B2_START, e);
    }
    if (e->b2_start < e->b1) e->b2_start = e->b1;
    return true;
}

static bool parse_advanced_factor(const char* v, WorkEntry* e)
{
    e->n = 0;
    if (!number_starts(v)) return false;
    scan_u32(v, e->bits, F_EXPONENT, e);
    if (e->bits == WORK_CHECK_FACTORS_EXPONENT) {
        // The levels are not used, so they are not judged.
        if (scan_next_u32(v, e->b1, F_EXPONENT, e) && scan_next_u32(v, e->b2_start, F_BIT_LEVEL, e))
            scan_next_u32(v, e->b2, F_BIT_LEVEL, e);
        return true;
    }
    // The "no factor" line names these levels: a level the engine does not
    // run would be claimed unsearched.
    if (scan_due_u32(v, e->b1, F_EXPONENT, e) && scan_due_u32(v, e->b2_start, F_BIT_LEVEL, e) &&
        scan_due_u32(v, e->b2, F_BIT_LEVEL, e)) {
        const auto level_fits = [](uint32_t l) { return l >= WORK_LEVEL_FIRST && l <= WORK_LEVEL_LAST; };
        if (!level_fits(e->b2_start) || !level_fits(e->b2)) note(e, F_BIT_LEVEL.beyond);
        else if (e->b2_start > e->b2) note(e, "the low bit level is above the high one");
    }
    return true;
}

int work_parse_line(const char* key, const char* value, WorkEntry* entry)
{
    WorkEntry e = *entry;
    e.k = 1.0;
    e.b = 2;
    e.c = -1;
    e.unheld = 0;
    e.text_fault = nullptr;
    bool ok;
    if (key_is(key, "Factor")) {
        e.work_type = WORK_FACTOR;
        ok = parse_test(value, &e);
    } else if (key_is(key, "Test")) {
        e.work_type = WORK_TEST;
        ok = parse_test(value, &e);
    } else if (key_is(key, "AdvancedTest")) {
        e.work_type = WORK_ADVANCEDTEST;
        ok = parse_test(value, &e);
    } else if (key_is(key, "DoubleCheck")) {
        e.work_type = WORK_DOUBLECHECK;
        ok = parse_test(value, &e);
    } else if (key_is(key, "PFactor")) {
        e.work_type = WORK_PFACTOR;
        ok = parse_pfactor(value, &e);
    } else if (key_is(key, "ECM")) {
        e.work_type = WORK_ECM;
        ok = parse_ecm(value, &e);
    } else if (key_is(key, "ECM2")) {
        e.work_type = WORK_ECM;
        ok = parse_ecm2(value, &e);
    } else if (key_is(key, "Pminus1")) {
        e.work_type = WORK_PMINUS1;
        ok = parse_pminus1(value, &e);
    } else if (key_is(key, "AdvancedFactor")) {
        e.work_type = WORK_ADVANCEDFACTOR;
        ok = parse_advanced_factor(value, &e);
    } else {
        ok = false;
    }
    if (ok) *entry = e;
    return ok ? 1 : 0;
}

// ---- Whether a line can run ------------------------------------------------

int work_parse_text(const std::string& key, const std::string& value, WorkEntry* entry)
{
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return 0;
    return work_parse_line(key.c_str(), value.c_str(), entry);
}

bool work_is_mersenne(const WorkEntry& e)
{
    return e.k == 1.0 && e.b == 2 && e.c == -1;
}

bool work_is_test(const WorkEntry& e)
{
    return e.work_type == WORK_TEST || e.work_type == WORK_DOUBLECHECK;
}

namespace {

bool is_factoring(const WorkEntry& e)
{
    return e.work_type == WORK_PMINUS1 || e.work_type == WORK_PFACTOR || e.work_type == WORK_ECM;
}

// What is wrong with the entry's number, nullptr when nothing is: k a
// whole number from 1 to FFT_K_MAX that its double holds exactly, b at
// least 2, b, n and c as the line gives them, and every other field read
// whole. P-1 and ECM take a number k*b^n+c from 2 on whose k*b^n is above
// 1 (P-1's exponent is built from it). Every kind of line is judged here,
// before anything reads its number.
const char* number_fault(const WorkEntry& e)
{
    if (std::isnan(e.k)) return "k is not a number";
    if (e.k < 1.0 || e.k > FFT_K_MAX) return "k is out of range";
    if (e.k != std::floor(e.k)) return "k is not a whole number";
    if (e.unheld & WORK_UNHELD_K) return "k cannot be held exactly";
    if ((e.unheld & WORK_UNHELD_B) || e.b < 2) return "b is out of range";
    if (e.unheld & WORK_UNHELD_N) return "n is out of range";
    if (e.unheld & WORK_UNHELD_C) return "c is out of range";
    if (e.text_fault) return e.text_fault;
    if (is_factoring(e) && fft_modulus_below_two(e.k, e.b, e.n, e.c)) return "k*b^n+c is below 2";
    if (is_factoring(e) && e.k == 1.0 && e.n == 0) return "k*b^n is 1";
    return nullptr;
}

// The name of the entry's kind in the messages of bad assignments.
const char* kind_name(int32_t work_type)
{
    static const char* const names[] = {"factoring", "LL", "LL", "LL", "ECM", "P-1", "P-1", "factoring"};
    return work_type >= 0 && work_type < int32_t(sizeof names / sizeof names[0]) ? names[work_type] : "work";
}

}  // namespace

std::string work_refusal(const WorkEntry& e, const std::string& line, int32_t factor_depth)
{
    // The line itself: the fields hold another number than it names.
    if (const char* fault = number_fault(e))
        return std::string("Error: Work-to-do file contained bad ") + kind_name(e.work_type) +
               " assignment: " + text_printable(line, TEXT_ONE_LINE) + ", " + fault + "\n";
    char text[192];
    if (work_is_mersenne(e) && e.work_type != WORK_ECM && e.work_type != WORK_PMINUS1 &&
        e.work_type != WORK_ADVANCEDFACTOR && !store_is_prime(e.n)) {
        std::snprintf(text, sizeof text, "Error: Work-to-do file contained composite exponent: %u\n", e.n);
    } else if (work_is_test(e) &&
               (e.n < LL_MIN_EXPONENT ||
                e.n > ((cpu_flags & CPU_SSE2) ? LL_MAX_EXPONENT_SSE2 : LL_MAX_EXPONENT_X87))) {
        std::snprintf(text, sizeof text, "Error: Work-to-do file contained bad LL exponent: %u\n", e.n);
    } else if (const int32_t code = is_factoring(e) ? fft_setup_check(e.k, e.b, e.n, e.c) : 0) {
        // The set-up error that a P-1 or ECM entry would meet at every try.
        char number[64];
        fft_describe_modulus(number, e.k, e.b, e.n, e.c);
        std::snprintf(text, sizeof text, "Error: Work-to-do file contained bad %s assignment: %s, %s\n",
                      e.work_type == WORK_ECM ? "ECM" : "P-1", number,
                      code == FFT_ERR_TOO_LARGE ? "no FFT length is large enough"
                      : code == FFT_ERR_N_SMALL ? "k*b^n+c is below 2"
                                                : "k is out of range");
    } else if (e.work_type == WORK_FACTOR &&
               (e.n < 727 || e.n > 2000000000u || (factor_depth >= 0 && factor_depth <= int32_t(e.bits)))) {
        std::snprintf(text, sizeof text, "Error: Work-to-do file contained bad factoring assignment: %u,%d\n",
                      e.n, int(e.bits));
    } else {
        return "";
    }
    return text;
}

bool work_entry_can_run(const WorkEntry& e, int32_t factor_depth)
{
    return work_refusal(e, "", factor_depth).empty();
}

// A line that is no entry, reported once. A line without '=' was reported
// by the store when it read the file.
static void work_report_line(const IniLine& line)
{
    if (!line.has_equals) return;
    std::string text = line.key + "=" + line.value;
    if (work_reported.insert(text).second) {
        std::string msg = "Illegal line in INI file: " + text_printable(text, TEXT_ONE_LINE) + "\n";
        results_write_or_print(msg.c_str());
    }
}

// Parses line ln of the file, whole whatever its length; a bad line is
// reported once and left alone.
static bool work_line_entry(IniFile* file, uint32_t ln, WorkEntry* entry)
{
    const IniLine& line = file->lines[ln - 1];
    if (work_parse_text(line.key, line.value, entry)) return true;
    work_report_line(line);
    return false;
}

// Which lines of the work file are entries, found once for each state of
// its lines (IniFile::lines_stamp), so that entry i is a look-up and not a
// parse of every line before it. Whether a line is an entry depends on its
// text alone; the entry itself is read from its line at each look-up, onto
// the caller's record.
struct WorkIndex {
    const IniFile* file = nullptr;
    uint64_t stamp = 0;                 // the state of lines it was made of
    uint32_t lines = 0;                 // the lines it covers, from the first
    std::vector<uint32_t> entry_lines;  // the file line of each entry, in order
    std::vector<uint32_t> bad_lines;    // the lines that are no entry, in order
    size_t reported = 0;                // bad_lines reported since it was made
    // The file line of the first entry of each exponent, each entry read
    // onto the record of the one before it, as a walk over the entries
    // reads them.
    std::unordered_map<uint32_t, uint32_t> first_of_exponent;
    WorkEntry walked;
};

static WorkIndex work_index;

// The lines after those the index covers, added to it.
static void work_index_extend(WorkIndex& index, const IniFile* file)
{
    for (uint32_t ln = index.lines + 1; ln <= file->lines.size(); ++ln) {
        const IniLine& line = file->lines[ln - 1];
        if (!work_parse_text(line.key, line.value, &index.walked)) {
            index.bad_lines.push_back(ln);
            continue;
        }
        index.entry_lines.push_back(ln);
        index.first_of_exponent.emplace(index.walked.n, ln);
    }
    index.lines = uint32_t(file->lines.size());
    index.stamp = file->lines_stamp;
}

static WorkIndex& work_index_of(IniFile* file)
{
    if (file->lines_stamp != 0 && work_index.file == file && work_index.stamp == file->lines_stamp)
        return work_index;
    // Lines only added at the end since it was made: it takes them on.
    if (work_index.file == file && file->grown_from != 0 && work_index.stamp >= file->grown_from &&
        work_index.lines <= file->lines.size()) {
        work_index_extend(work_index, file);
        return work_index;
    }
    WorkIndex index;
    index.file = file;
    work_index_extend(index, file);
    work_index = std::move(index);
    return work_index;
}

// The bad lines up to line last not yet reported, reported.
static void work_report_bad_lines(const IniFile* file, WorkIndex& index, uint32_t last)
{
    while (index.reported < index.bad_lines.size() && index.bad_lines[index.reported] <= last)
        work_report_line(file->lines[index.bad_lines[index.reported++] - 1]);
}

// The file line of entry i, 0 when there is none. The bad lines before it
// (all of them when there is none) are reported as a walk over the lines
// to it would report them.
static uint32_t work_entry_line(uint32_t i, WorkEntry* entry)
{
    IniFile* file = ini_load(worktodo_name, 0);
    WorkIndex& index = work_index_of(file);
    const uint32_t ln = i >= 1 && i <= index.entry_lines.size() ? index.entry_lines[i - 1] : 0;
    work_report_bad_lines(file, index, ln != 0 ? ln : uint32_t(file->lines.size()));
    if (ln == 0) return 0;
    const IniLine& line = file->lines[ln - 1];
    work_parse_text(line.key, line.value, entry);
    return ln;
}

int work_read_line(uint32_t ln, WorkEntry* entry)
{
    IniFile* file = ini_load(worktodo_name, 0);
    if (ln == 0 || ln > file->lines.size()) return 0;
    return work_line_entry(file, ln, entry) ? 1 : 0;
}

int work_read_entry(uint32_t i, WorkEntry* entry)
{
    if (i == 0) return 0;
    return work_entry_line(i, entry) ? 1 : 0;
}

void work_delete_entry(uint32_t i, uint32_t count)
{
    WorkEntry e;
    if (i == 0 || count == 0 || work_entry_line(i, &e) == 0) return;
    IniFile* file = ini_load(worktodo_name, 0);
    const WorkIndex& index = work_index_of(file);
    std::vector<char> gone(file->lines.size(), 0);
    for (uint32_t k = i; k < i + count && k <= index.entry_lines.size(); ++k) gone[index.entry_lines[k - 1] - 1] = 1;
    size_t kept = 0;
    for (size_t ln = 0; ln < file->lines.size(); ++ln)
        if (!gone[ln]) {
            if (kept != ln) file->lines[kept] = std::move(file->lines[ln]);
            ++kept;
        }
    file->lines.resize(kept);
    ini_lines_changed(file);
    ini_save(file);
    ini_flush(worktodo_name);
}

std::string work_entry_text(uint32_t i)
{
    WorkEntry e;
    const uint32_t ln = i == 0 ? 0 : work_entry_line(i, &e);
    if (ln == 0) return "";
    const IniLine& line = ini_load(worktodo_name, 0)->lines[ln - 1];
    return line.key + "=" + line.value;
}

static std::string work_long_pfactor(const WorkEntry* e)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.0f,%" PRIu32 ",%" PRIu32 ",%" PRId32 ",%f,%f",
                  e->k, e->b, e->n, e->c, e->how_far_factored, e->tests_saved);
    return text;
}

static std::string work_test_value(const WorkEntry* e)
{
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu32 ",%" PRIu32 ",%" PRId32, e->n, e->bits,
                  e->pm1_done);
    return text;
}

static std::string work_ecm2_value(const WorkEntry* e)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.0f,%" PRIu32 ",%" PRIu32 ",%" PRId32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%.0f,%" PRIu32,
                  e->k, e->b, e->n, e->c, e->b1, e->b2, e->curves, e->curve_seed, e->b2_start);
    return text;
}

uint32_t work_first_line_of(uint32_t n)
{
    IniFile* file = ini_load(worktodo_name, 0);
    WorkIndex& index = work_index_of(file);
    const auto first = index.first_of_exponent.find(n);
    const uint32_t ln = first == index.first_of_exponent.end() ? 0 : first->second;
    // The bad lines are told as a walk over the entries to that line tells them.
    work_report_bad_lines(file, index, ln ? ln : uint32_t(file->lines.size()));
    return ln;
}

void work_add_entry(const WorkEntry* entry)
{
    char text[200];
    const char* name = worktodo_name;
    switch (entry->work_type) {
    case WORK_ECM:
        ini_append_line(name, "ECM2", work_ecm2_value(entry).c_str());
        return;
    case WORK_PMINUS1:
        std::snprintf(text, sizeof text,
                      "%.0f,%" PRIu32 ",%" PRIu32 ",%" PRId32 ",%" PRIu32 ",%" PRIu32
                      ",%" PRIu32,
                      entry->k, entry->b, entry->n, entry->c, entry->b1, entry->b2,
                      entry->b2_start);
        ini_append_line(name, "Pminus1", text);
        return;
    case WORK_FACTOR:
    case WORK_TEST:
    case WORK_DOUBLECHECK:
    case WORK_PFACTOR:
        break;
    default:
        return;
    }

    IniFile* file = ini_load(name, 0);
    const uint32_t old_line = work_first_line_of(entry->n);
    WorkEntry old;
    if (old_line) work_parse_text(file->lines[old_line - 1].key, file->lines[old_line - 1].value, &old);
    if (old_line && (old.work_type == entry->work_type || entry->work_type == WORK_FACTOR))
        return;

    // The old line goes and the new one comes in one write.
    int write_through = file->write_through;
    file->write_through = 0;
    if (old_line) ini_delete_line(name, old_line);
    if (entry->work_type == WORK_PFACTOR) {
        ini_append_line(name, "Pfactor", work_long_pfactor(entry).c_str());
    } else if (entry->work_type == WORK_FACTOR) {
        std::snprintf(text, sizeof text, "%" PRIu32 ",%" PRIu32, entry->n, entry->bits);
        ini_append_line(name, "Factor", text);
    } else {
        ini_append_line(name, entry->work_type == WORK_TEST ? "Test" : "DoubleCheck",
                        work_test_value(entry).c_str());
    }
    file->write_through = write_through;
    if (write_through) ini_save(file);
}

WorkDoneAct work_done_action(WorkEntry* e, int32_t code, uint32_t value)
{
    const int type = e->work_type;
    const bool test = type == WORK_TEST || type == WORK_DOUBLECHECK;
    switch (code) {
    case WORK_DONE_FACTORED:
        if (value == 0 || type == WORK_FACTOR) return WORK_ACT_DELETE;
        if (test) {
            e->bits = value;
            return WORK_ACT_REWRITE;
        }
        if (type == WORK_PFACTOR) {
            e->how_far_factored = value;
            return WORK_ACT_REWRITE;
        }
        return WORK_ACT_KEEP;
    case WORK_DONE_TEST:
        // The factoring lines of the number still ask for factors.
        return test || type == WORK_ADVANCEDTEST ? WORK_ACT_DELETE : WORK_ACT_KEEP;
    case WORK_DONE_ECM:
        return type == WORK_ECM && e->b1 == value ? WORK_ACT_DELETE_AND_STOP : WORK_ACT_KEEP;
    case WORK_DONE_PMINUS1:
        if (type != int32_t(value)) return WORK_ACT_KEEP;
        if (type == WORK_PMINUS1 || type == WORK_PFACTOR) return WORK_ACT_DELETE_AND_STOP;
        if (test) {
            e->pm1_done = 1;
            return WORK_ACT_REWRITE;
        }
        return WORK_ACT_KEEP;
    default:
        return WORK_ACT_KEEP;
    }
}

std::string work_rewritten_value(const WorkEntry& e)
{
    return e.work_type == WORK_PFACTOR ? work_long_pfactor(&e) : work_test_value(&e);
}

bool work_done_matches(const WorkEntry& e, double k, uint32_t b, uint32_t n, int32_t c)
{
    return e.k == k && e.b == b && e.n == n && e.c == c;
}

namespace {

bool read_work_text(const std::string& text, std::string* key, WorkEntry* e)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *key = text.substr(0, eq);
    return work_parse_text(*key, text.substr(eq + 1), e) == 1;
}

}  // namespace

bool work_done_is_of_line(const std::string& began, int32_t code, uint32_t value)
{
    std::string key;
    WorkEntry e;
    if (began.empty() || !read_work_text(began, &key, &e)) return false;
    if (e.work_type == WORK_ADVANCEDFACTOR) return code == WORK_DONE_FACTORED && value == 0;
    if (e.work_type == WORK_ECM) return code == WORK_DONE_ECM && value == e.b1;
    return code == WORK_DONE_PMINUS1 && int32_t(value) == e.work_type &&
           (e.work_type == WORK_PMINUS1 || e.work_type == WORK_PFACTOR);
}

namespace {

// What of the finished work no changed line has taken yet: the curves, or
// the pieces of the range (inclusive, in order).
struct WorkRunLeft {
    uint32_t curves = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

// Whether line e (key and text as the file holds them) is the line of the
// finished work done as the user changed it while it ran: ECM of the same
// number, bounds and kind of curves with another count of curves, or a
// range at levels within those run that shares exponents with what *left
// still has of the range run. Then *to is what is left of it: "" when the
// work covered it all, its text when what is left is no one range (it stays
// whole); and what the line takes of the work leaves *left, so that a line
// split in two is covered piece by piece.
bool work_changed_line_left(const WorkEntry& done, const WorkEntry& e, const std::string& key,
                            const std::string& text, WorkRunLeft* left, std::string* to)
{
    if (e.work_type != done.work_type || e.unheld || e.text_fault) return false;
    if (e.work_type == WORK_ECM) {
        // A given sigma runs its one curve whatever the count.
        const bool given = done.curve_seed > 5.0;
        if (!work_done_matches(e, done.k, done.b, done.n, done.c) || e.b1 != done.b1 || e.b2 != done.b2 ||
            e.b2_start != done.b2_start || (e.curve_seed > 5.0) != given ||
            (given && e.curve_seed != done.curve_seed) || left->curves == 0)
            return false;
        if (given || e.curves <= left->curves) {
            left->curves = given ? 0 : left->curves - e.curves;
            to->clear();
            return true;
        }
        WorkEntry rest = e;
        rest.curves = e.curves - left->curves;
        left->curves = 0;
        *to = "ECM2=" + work_ecm2_value(&rest);
        return true;
    }
    if (e.work_type != WORK_ADVANCEDFACTOR || done.bits == WORK_CHECK_FACTORS_EXPONENT ||
        e.bits == WORK_CHECK_FACTORS_EXPONENT || e.b2_start < done.b2_start || e.b2 > done.b2)
        return false;
    const uint64_t lo = std::min(e.bits, e.b1), hi = std::max(e.bits, e.b1);
    // The line's exponents the work did not take, and what the work keeps.
    std::vector<std::pair<uint64_t, uint64_t>> rest, kept;
    uint64_t from = lo;
    bool shares = false;
    for (const auto& [a, b] : left->ranges) {
        if (b < lo || a > hi) {
            kept.push_back({a, b});
            continue;
        }
        shares = true;
        if (a > from) rest.push_back({from, a - 1});
        from = b + 1;
        if (a < lo) kept.push_back({a, lo - 1});
        if (b > hi) kept.push_back({hi + 1, b});
    }
    if (!shares) return false;
    if (from <= hi) rest.push_back({from, hi});
    left->ranges = kept;
    if (rest.empty()) {
        to->clear();
        return true;
    }
    if (rest.size() > 1) {
        *to = text;
        return true;
    }
    // The range keeps its direction.
    const bool upwards = e.bits <= e.b1;
    char value[96];
    std::snprintf(value, sizeof value, "%" PRIu64 ",%" PRIu64 ",%" PRIu32 ",%" PRIu32,
                  upwards ? rest[0].first : rest[0].second, upwards ? rest[0].second : rest[0].first, e.b2_start,
                  e.b2);
    *to = key + "=" + value;
    return true;
}

}  // namespace

std::vector<WorkEdit> work_done_edits(const std::vector<std::string>& lines, double k, uint32_t b, uint32_t n,
                                      int32_t c, int32_t code, uint32_t value, const std::string& began,
                                      bool* line_stays)
{
    std::vector<WorkEdit> edits;
    const bool of_line = work_done_is_of_line(began, code, value);
    bool found = false;
    for (const std::string& text : lines) {
        std::string key;
        WorkEntry e;
        if (!read_work_text(text, &key, &e)) continue;
        // One line's finish takes the first line that is still its work;
        // the others go by the number, which a range's line does not name.
        if (of_line ? !work_same_line(text, began)
                    : e.work_type == WORK_ADVANCEDFACTOR || !work_done_matches(e, k, b, n, c))
            continue;
        found = true;
        const WorkDoneAct act = work_done_action(&e, code, value);
        if (act == WORK_ACT_KEEP) continue;
        if (act == WORK_ACT_REWRITE)
            edits.push_back({text, (e.work_type == WORK_PFACTOR ? "Pfactor" : key) + "=" + work_rewritten_value(e)});
        else
            edits.push_back({text, ""});
        if (of_line || act == WORK_ACT_DELETE_AND_STOP) break;
    }
    if (line_stays) *line_stays = of_line && !found;
    if (!of_line || found) return edits;
    // The line was changed while its work ran: what the work covered of it
    // is not run again, and what the first such line does not take counts
    // against the next (a line split in two).
    std::string done_key;
    WorkEntry done;
    read_work_text(began, &done_key, &done);
    WorkRunLeft left;
    if (done.work_type == WORK_ECM)
        left.curves = done.curve_seed > 5.0 ? 1 : done.curves;
    else if (done.work_type == WORK_ADVANCEDFACTOR)
        left.ranges.push_back({std::min(done.bits, done.b1), std::max(done.bits, done.b1)});
    for (const std::string& text : lines) {
        std::string key, to;
        WorkEntry e;
        if (!read_work_text(text, &key, &e) || !work_changed_line_left(done, e, key, text, &left, &to)) continue;
        if (to != text) edits.push_back({text, to});
        if (left.curves == 0 && left.ranges.empty()) break;
    }
    return edits;
}

namespace {

bool same_fields(const WorkEntry& a, const WorkEntry& b)
{
    // Doubles compared as read: a NaN k is no work to match.
    return a.work_type == b.work_type && a.k == b.k && a.b == b.b && a.n == b.n && a.c == b.c &&
           a.bits == b.bits && a.pm1_done == b.pm1_done && a.b1 == b.b1 && a.b2_start == b.b2_start &&
           a.b2 == b.b2 && a.curves == b.curves && a.curve_seed == b.curve_seed &&
           a.how_far_factored == b.how_far_factored && a.tests_saved == b.tests_saved && a.unheld == b.unheld;
}

}  // namespace

bool work_same_line(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    std::string key_a, key_b;
    WorkEntry ea, eb;
    if (!read_work_text(a, &key_a, &ea) || !read_work_text(b, &key_b, &eb)) return false;
    // A fault's text does not say where the fault is: such lines match only
    // by their text.
    if (ea.text_fault || eb.text_fault) return false;
    return ini_key_equal(key_a, key_b.c_str()) && same_fields(ea, eb);
}

bool work_apply_edit(IniFile* file, const WorkEdit& edit)
{
    for (size_t i = 0; i < file->lines.size(); ++i) {
        IniLine& line = file->lines[i];
        if (!work_same_line(ini_line_text(line), edit.from_text)) continue;
        if (edit.to_text.empty()) {
            file->lines.erase(file->lines.begin() + long(i));
        } else {
            const size_t eq = edit.to_text.find('=');
            line.key = edit.to_text.substr(0, eq);
            line.value = edit.to_text.substr(eq + 1);
            line.has_equals = 1;
        }
        ini_lines_changed(file);
        file->dirty = 1;
        return true;
    }
    return false;
}

void work_apply_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, uint32_t value,
                     const std::string& began, bool* line_stays)
{
    IniFile* file = ini_load(worktodo_name, 0);
    std::vector<std::string> texts;
    for (uint32_t ln = 1; ln <= file->lines.size(); ++ln) {
        // Read as the work loop reads them, so a bad line is reported once.
        WorkEntry e;
        work_line_entry(file, ln, &e);
        texts.push_back(ini_line_text(file->lines[ln - 1]));
    }
    for (const WorkEdit& edit : work_done_edits(texts, k, b, n, c, code, value, began, line_stays))
        if (work_apply_edit(file, edit)) work_kept_unsaved(edit);
    ini_save(file);
}

int work_entry_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code,
                    uint32_t value, const std::string& line, bool* line_stays)
{
    if (WellBehavedWork && code == WORK_DONE_FACTORED) {
        // The work loop keeps the file deferred; the changes reach the disk
        // at most every 1800 seconds.
        work_apply_done(k, b, n, c, code, value, line, line_stays);
        uint32_t t = store_now();
        if (worktodo_last_write + 1800 >= t) return 1;
        int written = 1;
        if (worktodo_last_write != 0) written = ini_flush(worktodo_name) == 0;
        worktodo_last_write = t;
        return written;
    }
    IniFile* file = ini_load(worktodo_name, 1);
    file->write_through = 0;
    work_apply_done(k, b, n, c, code, value, line, line_stays);
    return ini_flush(worktodo_name) == 0 ? 1 : 0;
}
