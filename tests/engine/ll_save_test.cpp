// Lucas-Lehmer save files: the format, the checks that reject a damaged
// file or a header a test cannot resume from, the backup rotation, the
// in-place error-word update, and a bounded fuzz run of the reader.
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"
#include "support/fuzz_bytes.h"
#include "worker_fixture.h"

namespace {

// Writes Lucas-Lehmer save files into a work folder, damages or rearranges them, and checks what
// the reader, the header check and the backup restore make of them. A file is a 2-byte length
// code, a 4-byte counter, the words, a 4-byte checksum and 12 more bytes that begin with the shift
// and the error word. The words come from and return to the global ll_number, whose layout
// ll_setup fixes, so a set-up has to precede fill, write and read. TwoBackupFiles is global too,
// and the tests that depend on the rotation set it first.
class SaveFile : public WorkerDir {
protected:
    static constexpr uint32_t P = 4253;
    void SetUp() override
    {
        WorkerDir::SetUp();
        settings("");
        ASSERT_EQ(ll_setup(P, 0), 0);
        fill(7);
    }
    // Balanced words of a made-up value.
    void fill(int seed)
    {
        // The product wraps modulo 2^32 and the remainder is 0 to 20000, so words run from -10000
        // to 10000. Word 0 with seed 7 is 7 - 10000 = -9993, and another seed gives other words.
        for (uint32_t i = 0; i < uint32_t(fft_length); ++i)
            fft_set_word(ll_number, i, int32_t((i * 2654435761u + uint32_t(seed)) % 20001) - 10000);
    }
    std::vector<int32_t> words()
    {
        std::vector<int32_t> w(static_cast<size_t>(fft_length));
        for (uint32_t i = 0; i < w.size(); ++i) EXPECT_EQ(fft_get_word(ll_number, i, &w[i]), 0);
        return w;
    }
    // Reads name back; 1 valid.
    int read_back(const char* name, uint32_t* shift, uint32_t* err, uint32_t* counter = nullptr)
    {
        // The header step opens the file and hands over f, which ll_read_save_file then takes; the
        // caller does not close it. A successful read replaces the words in ll_number. The counter
        // is stored before the words are read, so it can be set even when the result is 0.
        FILE* f = nullptr;
        int16_t kind = 0;
        uint32_t c = 0;
        if (!engine_open_save_header(name, &f, &kind, &c)) return 0;
        if (counter) *counter = c;
        return ll_read_save_file(f, shift, err);
    }
    // Offset of the checksum: 2 bytes of code and 4 of counter, then the words. The shift follows
    // at +4 and the error word at +8.
    size_t trailer() const { return 6 + size_t(fft_length) * size_t(ll_word_bytes()); }
};

TEST(SaveFileCodes, LengthsAndKinds)
{
    // From 8192 words on, these codes are the length in units of 1024, as 10240 / 1024 = 10. The
    // shorter lengths here are stored as length + 1, which is odd, as 4096 gives 4097. 33554432 /
    // 1024 = 32768 does not fit a positive int16, so its code is negative and must be read back as
    // unsigned.
    struct Case {
        uint32_t length;
        int16_t code;
    } cases[] = {{2048, 2049}, {4096, 4097}, {7168, 7169}, {8192, 8}, {10240, 10}, {32, 33},
                 // The largest length's code is the field's top bit.
                 {25165824, 24576}, {33554432, int16_t(uint16_t(0x8000))}};
    for (const Case& c : cases) {
        EXPECT_EQ(ll_fft_code(c.length), c.code) << c.length;
        EXPECT_EQ(ll_length_of_kind(c.code), c.length) << c.code;
    }
    for (int16_t k : {int16_t(2), int16_t(3), int16_t(4)}) EXPECT_EQ(ll_length_of_kind(k), 0u) << k;
}

TEST_F(SaveFile, RoundTripKeepsWordsShiftAndErrorWord)
{
    const std::vector<int32_t> before = words();
    ASSERT_EQ(ll_write_save_file("p0004253", 1234, 77, 0x00010203u), 1);
    EXPECT_EQ(read_file("p0004253").size(), 22 + size_t(fft_length) * size_t(ll_word_bytes()));
    // Overwrites the words in memory, so that the match below can come only from the file.
    fill(99);
    uint32_t shift = 0, err = 0, counter = 0;
    ASSERT_EQ(read_back("p0004253", &shift, &err, &counter), 1);
    EXPECT_EQ(counter, 1234u);
    EXPECT_EQ(shift, 77u);
    EXPECT_EQ(err, 0x00010203u);
    EXPECT_EQ(words(), before);
    // The header leads with the FFT code.
    const std::string bytes = read_file("p0004253");
    EXPECT_EQ(uint16_t(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8), uint16_t(ll_fft_code(uint32_t(fft_length))));
}

TEST_F(SaveFile, DamagedFilesAreRejected)
{
    ASSERT_EQ(ll_write_save_file("p0004253", 500, 12, 0), 1);
    const std::string good = read_file("p0004253");
    uint32_t shift, err;
    struct Damage {
        const char* what;
        std::string bytes;
    };
    // Byte 40 lies 34 bytes into the words, so the flip changes their sum. The checksum is damaged
    // in bit 2 because a difference in bit 0 is not rejected for every exponent.
    std::string flipped = good;
    flipped[40] ^= 0x10;
    std::string wrong_sum = good;
    wrong_sum[trailer()] ^= 0x04;
    std::vector<Damage> cases = {
        {"truncated in the words", good.substr(0, good.size() / 2)},
        {"truncated before the checksum", good.substr(0, trailer() + 2)},
        {"a flipped word bit", flipped},
        {"a wrong checksum", wrong_sum},
    };
    for (const Damage& d : cases) {
        write_file("p0004253", d.bytes);
        EXPECT_EQ(read_back("p0004253", &shift, &err), 0) << d.what;
    }
    // The undamaged bytes still read, so the rejections above come from the damage and not from
    // the set-up.
    write_file("p0004253", good);
    EXPECT_EQ(read_back("p0004253", &shift, &err), 1);
}

TEST_F(SaveFile, ChecksumBitZeroMattersFromTheLimit)
{
    // Each exponent on a set-up of its own: the words are read in its
    // layout.
    const struct {
        uint32_t p;
        int reads;
    } cases[] = {{LL_CHECKSUM_BIT0_LIMIT - 1, 1}, {LL_CHECKSUM_BIT0_LIMIT, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(ll_setup(c.p, 0), 0);
        // Filled again after ll_setup, because the new exponent can change fft_length and the word
        // layout. The file name stays the same; the exponent that counts is the one set up.
        fill(7);
        ASSERT_EQ(ll_write_save_file("p0004253", 500, 0, 0), 1);
        std::string bytes = read_file("p0004253");
        bytes[trailer()] ^= 0x01;
        write_file("p0004253", bytes);
        uint32_t shift, err;
        EXPECT_EQ(read_back("p0004253", &shift, &err), c.reads) << c.p;
    }
}

TEST_F(SaveFile, FileWithoutTrailerReadsWithMissingErrorWord)
{
    // The checksum also covers the shift and the error word. Both are saved as 0, so cutting them
    // off leaves the sum right; a nonzero value would make the shortened file fail.
    ASSERT_EQ(ll_write_save_file("p0004253", 500, 0, 0), 1);
    write_file("p0004253", read_file("p0004253").substr(0, trailer() + 4));
    uint32_t shift = 9, err = 0;
    ASSERT_EQ(read_back("p0004253", &shift, &err), 1);
    EXPECT_EQ(shift, 0u);
    EXPECT_EQ(err, LL_ERROR_WORD_MISSING);
}

TEST_F(SaveFile, AllZeroWordsOrABigShiftAreRejected)
{
    // With zero words, shift and error word the sum is 0 and the checksum agrees, so the rejection
    // has to come from a check on the words themselves. The second file has good words but a shift
    // of P, one past the largest valid shift, P - 1.
    for (uint32_t i = 0; i < uint32_t(fft_length); ++i) fft_set_word(ll_number, i, 0);
    ASSERT_EQ(ll_write_save_file("p0004253", 500, 0, 0), 1);
    uint32_t shift, err;
    EXPECT_EQ(read_back("p0004253", &shift, &err), 0);
    fill(3);
    ASSERT_EQ(ll_write_save_file("p0004253", 500, P, 0), 1);
    EXPECT_EQ(read_back("p0004253", &shift, &err), 0);
}

TEST_F(SaveFile, TwoSavesLeaveNewestInPAndPreviousInQ)
{
    // The new save is written as r, the old p becomes q, and r is then renamed to p, which is why
    // no r is left.
    TwoBackupFiles = 1;
    ASSERT_EQ(ll_write_save_file("p0004253", 100, 0, 0), 1);
    ASSERT_EQ(ll_write_save_file("p0004253", 200, 0, 0), 1);
    EXPECT_FALSE(file_exists("r0004253"));
    uint32_t shift, err, counter;
    ASSERT_EQ(read_back("p0004253", &shift, &err, &counter), 1);
    EXPECT_EQ(counter, 200u);
    ASSERT_EQ(read_back("q0004253", &shift, &err, &counter), 1);
    EXPECT_EQ(counter, 100u);
}

TEST_F(SaveFile, WithoutBackupsTheFileIsStillReplacedWhole)
{
    TwoBackupFiles = 0;
    ASSERT_EQ(ll_write_save_file("p0004253", 100, 0, 0), 1);
    ASSERT_EQ(ll_write_save_file("p0004253", 200, 0, 0), 1);
    EXPECT_FALSE(file_exists("q0004253"));
    EXPECT_FALSE(file_exists("r0004253"));
    // A write that fails leaves the old file as it was.
    ASSERT_EQ(mkdir("r0004253", 0700), 0);
    EXPECT_EQ(ll_write_save_file("p0004253", 300, 0, 0), 0);
    uint32_t shift, err, counter;
    ASSERT_EQ(read_back("p0004253", &shift, &err, &counter), 1);
    EXPECT_EQ(counter, 200u);
}

TEST_F(SaveFile, RestoreBackupPrefersQThenR)
{
    // These one-byte files are not readable saves, so the order of the names decides: q first,
    // then r. When r holds a whole save it wins over q, as the next test shows.
    write_file("q0004253", "q");
    write_file("r0004253", "r");
    EXPECT_EQ(ll_restore_backup("p0004253", P), 1);
    EXPECT_EQ(read_file("p0004253"), "q");
    EXPECT_NE(results().find("Renaming intermediate file q0004253 to p0004253.\n"), std::string::npos);
    std::remove("p0004253");
    EXPECT_EQ(ll_restore_backup("p0004253", P), 1);
    EXPECT_EQ(read_file("p0004253"), "r");
    std::remove("p0004253");
    EXPECT_EQ(ll_restore_backup("p0004253", P), 0);
}

// A save stopped at each step of its rotation: the newest file that reads
// goes in place and the older one stays as q; a torn r costs nothing.
TEST_F(SaveFile, RestoreTakesTheNewestFileThatReads)
{
    // Counters stand for age: 300 is the newest save. When r reads, it becomes p, and with backups
    // on the 200 save ends as q while 100 is dropped. When r is torn, a p in place stays with its
    // q; if p is missing, q moves up and no q is left. Without backups the old p is not kept.
    struct Case {
        const char* what;
        int backups;
        const char* p;  // the saves in place before the restore ("" none;
        const char* q;  // "torn" the newest cut short)
        const char* r;
        uint32_t want_p, want_q;  // counters after it, 0 none
    } cases[] = {
        {"stopped between the renames", 1, "", "200", "300", 300, 200},
        {"stopped before q was removed", 1, "200", "100", "300", 300, 200},
        {"stopped after q was removed", 1, "200", "", "300", 300, 200},
        {"stopped while r was written", 1, "200", "100", "torn", 200, 100},
        {"torn r between the renames' files", 1, "", "200", "torn", 200, 0},
        {"without backups, stopped before the rename", 0, "200", "", "300", 300, 0},
    };
    std::string saves[4];
    TwoBackupFiles = 0;
    // The save with counter 100 * i goes into saves[i], so the name "200" in the table finds
    // saves[200 / 100]. "torn" is the first half of the 300 save.
    for (uint32_t i = 1; i <= 3; ++i) {
        fill(int(i));
        ASSERT_EQ(ll_write_save_file("p0004253", 100 * i, 0, 0), 1);
        saves[i] = read_file("p0004253");
    }
    const auto bytes = [&](const char* which) {
        const std::string w = which;
        return w == "torn" ? saves[3].substr(0, saves[3].size() / 2) : saves[std::stoi(w) / 100];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* n : {"p0004253", "q0004253", "r0004253"}) std::remove(n);
        if (*c.p) write_file("p0004253", bytes(c.p));
        if (*c.q) write_file("q0004253", bytes(c.q));
        if (*c.r) write_file("r0004253", bytes(c.r));
        TwoBackupFiles = c.backups;
        // The result is 1 also where p was already in place and stays, as in the row with p at 200
        // and a torn r.
        EXPECT_EQ(ll_restore_backup("p0004253", P), 1);
        uint32_t shift, err, counter = 0;
        ASSERT_EQ(read_back("p0004253", &shift, &err, &counter), 1);
        EXPECT_EQ(counter, c.want_p);
        if (c.want_p == 300) {
            EXPECT_EQ(read_file("p0004253"), saves[3]);
        }
        if (c.want_q) {
            ASSERT_EQ(read_back("q0004253", &shift, &err, &counter), 1);
            EXPECT_EQ(counter, c.want_q);
        } else {
            EXPECT_FALSE(file_exists("q0004253"));
        }
    }
}

TEST_F(SaveFile, ErrorWordUpdateKeepsTheFileValid)
{
    // A nonzero shift flips bit 0 of the stored checksum, so both forms are tried. The error word
    // grows by 0x7F000102 - 0x01 = 0x7F000101, which is odd; adding that to a flipped checksum
    // without undoing the flip first would leave it wrong by 2.
    for (uint32_t shift : {0u, 5u}) {
        ASSERT_EQ(ll_write_save_file("p0004253", 100, shift, 0x01), 1);
        ll_update_error_word("p0004253", 0x7F000102u);
        uint32_t s, err;
        ASSERT_EQ(read_back("p0004253", &s, &err), 1) << shift;
        EXPECT_EQ(err, 0x7F000102u);
        EXPECT_EQ(s, shift);
    }
    ll_update_error_word("p_missing", 1);  // silent
    EXPECT_FALSE(file_exists("p_missing"));
}

}  // namespace

namespace {

TEST_F(SaveFile, LongNamesAreReplacedWithoutBackups)
{
    // The name has nine characters where p0004253 has eight. Even with TwoBackupFiles at 1 the
    // second save replaces the first and leaves no q.
    TwoBackupFiles = 1;
    ASSERT_EQ(ll_write_save_file("p80000000", 100, 0, 0), 1);
    ASSERT_EQ(ll_write_save_file("p80000000", 200, 0, 0), 1);
    EXPECT_FALSE(file_exists("q80000000"));
    EXPECT_FALSE(file_exists("r80000000"));
    uint32_t shift, err, counter;
    ASSERT_EQ(read_back("p80000000", &shift, &err, &counter), 1);
    EXPECT_EQ(counter, 200u);
}

// The header's length and counter against the test they would resume.
class HeaderFits : public WorkerDir {
protected:
    // No ll_setup here: the header check is given the kind, the counter and the exponent, and
    // needs no test in progress.
    void SetUp() override
    {
        WorkerDir::SetUp();
        settings("");
    }
};

TEST_F(HeaderFits, LengthAndCounterMustSuitTheExponent)
{
    const uint32_t p = 4253;
    const uint32_t own = fft_length_for(1.0, 2, p, -1);
    ASSERT_GT(own, 0u);
    ASSERT_LT(own, 4096u);  // stored as an odd code
    const uint32_t max6k = fft_max_exponent(6144);
    ASSERT_GT(max6k, 0u);
    // Rounded down, so this exponent does not pass the limit, while 100 more does.
    const uint32_t within = uint32_t(double(max6k) * LL_LENGTH_MARGIN);
    // The counter must lie in 2 to p, both ends included. The length must be one the FFT has and
    // long enough for p: 40 words carry 900 / 40 = 22.5 bits each, but not 1100 / 40 = 27.5. A
    // longer length is accepted, since it can be converted. Kind 1 decodes to 1 - 1 = 0 words, and
    // of the negative kinds here just 0x8000 names a real length.
    struct Case {
        const char* what;
        int16_t kind;
        uint32_t counter, p;
        int fits;
    } cases[] = {
        {"its own length, a new test", ll_fft_code(own), 2, p, 1},
        {"its own length, at the end", ll_fft_code(own), p, p, 1},
        {"a longer length, converted on resuming", 8, 100, p, 1},
        {"a counter of 0", ll_fft_code(own), 0, p, 0},
        {"a counter of 1", ll_fft_code(own), 1, p, 0},
        {"a counter above p", ll_fft_code(own), p + 1, p, 0},
        {"a longer short length, converted on resuming", ll_fft_code(2 * own), 100, p, 1},
        {"a short length too short for p", ll_fft_code(own / 2), 100, p, 0},
        {"x87's 40 words, which SSE2 lacks, for p they carry", ll_fft_code(40), 100, 900, 1},
        {"x87's 40 words beyond what they carry", ll_fft_code(40), 100, 1100, 0},
        {"kind 0", 0, 100, p, 0},
        {"kind 1 (length 0)", 1, 100, p, 0},
        {"a negative kind", -2, 100, p, 0},
        {"32768K, whose code 0x8000 is negative as an int16", ll_fft_code(33554432), 100, 530000039, 1},
        {"an odd negative kind", -3, 100, p, 0},
        {"a length the FFT lacks (18K)", 18, 100, p, 0},
        {"6K at its largest exponent", 6, 100, max6k, 1},
        {"6K within the margin", 6, 100, within, 1},
        {"6K beyond the margin", 6, 100, within + 100, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ll_header_fits(c.kind, c.counter, c.p), c.fits) << c.what;
}

// Random bytes and mutations of a real file, the checksum made right again
// so the mutated fields reach the checks behind it: nothing may crash, and
// a file taken must suit the test.
TEST_F(SaveFile, FuzzedFilesAreRejectedOrSuitTheTest)
{
    ASSERT_EQ(ll_write_save_file("p0004253", 500, 12, 0x00000102u), 1);
    const std::string good = read_file("p0004253");
    const size_t n = size_t(fft_length), w = size_t(ll_word_bytes());
    const auto field = [](const std::string& s, size_t at) {
        uint32_t v = 0;
        for (size_t b = 0; b < 4; ++b) v |= uint32_t(uint8_t(s[at + b])) << (8 * b);
        return v;
    };
    // The reader's sum over what the file holds past the words.
    const auto resum = [&](std::string& s) {
        // The words are summed in the layout of this set-up, even if the header's code was
        // mutated. A file too short to hold the checksum is left as it is.
        const size_t at = 6 + n * w;
        if (s.size() < at + 4) return;
        uint32_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t o = 6 + i * w;
            // Two-byte words are sign-extended before adding: bytes FF FF add -1, not 65535.
            sum += w == 2 ? uint32_t(int32_t(int16_t(uint16_t(uint8_t(s[o]) | uint8_t(s[o + 1]) << 8))))
                          : field(s, o);
        }
        uint32_t shift = 0;
        // Counts the trailing fields that are present in full. A file cut 10 bytes after the start
        // of the checksum holds the shift but not the whole error word, so just the shift is
        // added.
        for (size_t f = 0; f < 3 && s.size() >= at + 8 + 4 * f; ++f) {
            const uint32_t v = field(s, at + 4 + 4 * f);
            sum += v;
            if (f == 0) shift = v;
        }
        if (shift != 0) sum ^= 1u;
        for (size_t b = 0; b < 4; ++b) s[at + b] = char(sum >> (8 * b));
    };
    const DispatchRecord* live = selected_record;  // the header check selects
    FuzzBytes fuzz(0x5A11);
    int taken = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string bytes = fuzz.make_case(good, good.size());
        resum(bytes);
        write_file("p0004253", bytes);
        FILE* f = nullptr;
        int16_t kind = 0;
        uint32_t counter = 0, shift = 0, err = 0;
        if (!engine_open_save_header("p0004253", &f, &kind, &counter)) continue;
        const int fits = ll_header_fits(kind, counter, P);
        // Put back before the words are read, or they would be taken in the layout the header
        // check last selected.
        selected_record = live;
        // The work loop reads the words on the header's length; a longer
        // one than this set-up's is converted after reading.
        const bool here = fits && ll_length_of_kind(kind) == uint32_t(fft_length);
        // A file that is not passed to ll_read_save_file must be closed here, or the loop would
        // use up file handles. One that fits on another length has to be longer than the live one.
        if (!here) {
            std::fclose(f);
            if (fits) {
                EXPECT_TRUE(counter >= 2 && counter <= P && ll_length_of_kind(kind) > uint32_t(fft_length)) << i;
            }
            continue;
        }
        if (!ll_read_save_file(f, &shift, &err)) continue;
        ++taken;
        EXPECT_TRUE(counter >= 2 && counter <= P) << i;
        EXPECT_LT(shift, P) << i;
    }
    // Mutations of the words alone keep a file good.
    EXPECT_GT(taken, 100);
}

}  // namespace
