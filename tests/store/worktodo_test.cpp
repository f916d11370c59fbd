/*
 * Exercises the work list kept in worktodo.ini: reading lines into WorkEntry records, writing
 * records back as lines, and changing lines when work is added, deleted or finished. Most tests
 * walk a table of cases: they write a file, make a change through the store, then compare the
 * file's bytes or the entries read back. The store keeps a file's lines in memory between calls,
 * so cases sharing one test call ini_reset before the next file is written. With write_through at
 * 0 a change can wait in memory until a flush, which lets the later tables alter the file on disk
 * in between.
 */
#include <cmath>

#include "store/ini.h"
#include "store/settings.h"
#include "store/work_kept.h"
#include "store/worktodo.h"
#include "store_fixture.h"
#include "support/files.h"

using WorkTest = StoreTest;

// Builds the exact bytes of a file from its lines, with CR LF after the last line too. The file
// comparisons are byte for byte, so a lone LF or a missing final line end would fail them.
static std::string crlf(std::initializer_list<const char*> lines)
{
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// Compares with EXPECT and not ASSERT, so one run shows every field that differs, each tagged with
// the case's line. The marks unheld and text_fault are not compared here; they have tests of their
// own below, and a new field of WorkEntry goes unnoticed until it is added here.
static void expect_entry(const WorkEntry& got, const WorkEntry& want, const std::string& what)
{
    EXPECT_EQ(got.work_type, want.work_type) << what;
    EXPECT_EQ(got.k, want.k) << what;
    EXPECT_EQ(got.b, want.b) << what;
    EXPECT_EQ(got.n, want.n) << what;
    EXPECT_EQ(got.c, want.c) << what;
    EXPECT_EQ(got.bits, want.bits) << what;
    EXPECT_EQ(got.pm1_done, want.pm1_done) << what;
    EXPECT_EQ(got.b1, want.b1) << what;
    EXPECT_EQ(got.b2_start, want.b2_start) << what;
    EXPECT_EQ(got.b2, want.b2) << what;
    EXPECT_EQ(got.curves, want.curves) << what;
    EXPECT_EQ(got.curve_seed, want.curve_seed) << what;
    EXPECT_EQ(got.how_far_factored, want.how_far_factored) << what;
    EXPECT_EQ(got.tests_saved, want.tests_saved) << what;
}

// Sets the kind and the number k*b^n+c; the other members keep what a fresh WorkEntry starts with.
// Callers then fill in just what their line form carries, which leaves the defaults visible as
// expected values.
static WorkEntry make(int32_t type, double k, uint32_t b, uint32_t n, int32_t c)
{
    WorkEntry e;
    e.work_type = type;
    e.k = k;
    e.b = b;
    e.n = n;
    e.c = c;
    return e;
}

// Takes each line form through the file and work_read_entry. The short forms name an exponent
// alone, and the entry must then come out with k 1, b 2 and c -1 unless the line gives a c.
TEST_F(WorkTest, EveryLineFormReads)
{
    struct Case {
        const char* line;
        WorkEntry want;
    };
    // Builds an expected entry inside the table: make gives the number and fill sets the remaining
    // members. The last parameter is auto because each lambda passed in has a type of its own.
    auto w = [](int32_t type, double k, uint32_t b, uint32_t n, int32_t c, auto fill) {
        WorkEntry e = make(type, k, b, n, c);
        fill(e);
        return e;
    };
    std::vector<Case> cases = {
        {"Test=12345678", w(WORK_TEST, 1, 2, 12345678, -1, [](WorkEntry&) {})},
        {"test=123,60", w(WORK_TEST, 1, 2, 123, -1, [](WorkEntry& e) { e.bits = 60; })},
        {"DoubleCheck=12345678,64,1", w(WORK_DOUBLECHECK, 1, 2, 12345678, -1,
                                        [](WorkEntry& e) { e.bits = 64; e.pm1_done = 1; })},
        {"Factor=23456789,60", w(WORK_FACTOR, 1, 2, 23456789, -1, [](WorkEntry& e) { e.bits = 60; })},
        {"AdvancedTest=1279", w(WORK_ADVANCEDTEST, 1, 2, 1279, -1, [](WorkEntry&) {})},
        {"PFactor=12345678,66,1", w(WORK_PFACTOR, 1, 2, 12345678, -1, [](WorkEntry& e) {
             // The one depth in the line goes to two members, bits and how_far_factored, both 66
             // here. Code that changes one of them must keep the other in step.
             e.bits = 66; e.how_far_factored = 66; e.tests_saved = 1.0; })},
        {"PFactor=1,2,12345678,-1,66,2", w(WORK_PFACTOR, 1, 2, 12345678, -1, [](WorkEntry& e) {
             e.bits = 66; e.how_far_factored = 66; e.tests_saved = 2.0; })},
        {"Pminus1=12345,100000,5000000,0", w(WORK_PMINUS1, 1, 2, 12345, -1, [](WorkEntry& e) {
             // The fourth field of this short form is c, and a 0 there reads as -1. No B2 start
             // follows, so it falls back to B1, 100000.
             e.b1 = 100000; e.b2 = 5000000; e.b2_start = 100000; })},
        {"Pminus1=1,2,12345,1,100000,5000000,200000",
         w(WORK_PMINUS1, 1, 2, 12345, 1, [](WorkEntry& e) {
             e.b1 = 100000; e.b2 = 5000000; e.b2_start = 200000; })},
        {"ECM2=1,2,2000,1,50000,5000000,100,12345,80000",
         w(WORK_ECM, 1, 2, 2000, 1, [](WorkEntry& e) {
             e.b1 = 50000; e.b2 = 5000000; e.curves = 100; e.curve_seed = 12345; e.b2_start = 80000; })},
        {"ECM2=1,2,2000,1,50000,5000000,100,12345,20000",
         w(WORK_ECM, 1, 2, 2000, 1, [](WorkEntry& e) {
             // A B2 start below B1 is raised to B1: 20000 in the line reads as 50000. The case
             // above gives 80000, which lies over B1 and is kept.
             e.b1 = 50000; e.b2 = 5000000; e.curves = 100; e.curve_seed = 12345; e.b2_start = 50000; })},
        {"ECM2=3,5,100,-1,1000,100000,5", w(WORK_ECM, 3, 5, 100, -1, [](WorkEntry& e) {
             // With no seed and no B2 start in the line, the seed stays at its default and the
             // start becomes B1, 1000.
             e.b1 = 1000; e.b2 = 100000; e.curves = 5; e.b2_start = 1000; })},
        {"ECM=1000,50000,5000000,10", w(WORK_ECM, 1, 2, 1000, -1, [](WorkEntry& e) {
             e.b1 = 50000; e.b2 = 5000000; e.curves = 10; e.b2_start = 50000; })},
        {"ECM=1000,50000,5000000,10,0,777,1,90000", w(WORK_ECM, 1, 2, 1000, 1, [](WorkEntry& e) {
             // The long ECM form puts the seed sixth, c seventh and the B2 start eighth. The 0 in
             // fifth place reaches none of the members compared.
             e.b1 = 50000; e.b2 = 5000000; e.curves = 10; e.curve_seed = 777; e.b2_start = 90000; })},
        {"AdvancedFactor=8888,9999,60,64", w(WORK_ADVANCEDFACTOR, 1, 2, 0, -1, [](WorkEntry& e) {
             // A range has no single exponent, so n is 0 and other members are borrowed: the two
             // exponents sit in bits and b1, the low and high bit levels in b2_start and b2. Code
             // that looks at bits or b1 has to check work_type first.
             e.bits = 8888; e.b1 = 9999; e.b2_start = 60; e.b2 = 64; })},
    };
    for (const Case& c : cases) {
        ini_reset();
        write_bytes(worktodo_name, std::string(c.line) + "\r\n");
        // A record filled before by another line: what the form defines is
        // set afresh, even when the line leaves the number out.
        WorkEntry got = c.want;
        // These four are spoiled for every kind, since every line form has to set the whole
        // number, even where its text names no k, b or c.
        got.k = 9;
        got.b = 9;
        got.c = 9;
        got.n = 7;
        // Spoils further members by kind, limited to ones the form must set itself. For
        // Test=12345678 bits starts at 99 and has to come back to its default, though the line
        // gives no depth. A member the form does not define, such as b1 of a Test, keeps the
        // expected value, because expect_entry compares it as well.
        switch (c.want.work_type) {
        case WORK_TEST: case WORK_DOUBLECHECK: case WORK_FACTOR: case WORK_ADVANCEDTEST:
            got.bits = 99;
            got.pm1_done = 1;
            break;
        case WORK_PFACTOR:
            got.how_far_factored = 1;
            got.tests_saved = 9;
            got.bits = 1;
            break;
        case WORK_ECM:
            got.curve_seed = 5;
            got.b2_start = 1;
            break;
        case WORK_PMINUS1:
            got.b2_start = 1;
            break;
        default:
            break;
        }
        ASSERT_EQ(work_read_entry(1, &got), 1) << c.line;
        expect_entry(got, c.want, c.line);
        // The file holds one line, so entry 2 must be refused with 0. Loops over the entries rely
        // on that 0 to stop.
        EXPECT_EQ(work_read_entry(2, &got), 0) << c.line;
    }
}

// A number field whose text names a value the field cannot hold is marked
// (its field holds the nearest value, so the entry would run another
// number); values that fit, up to each field's ends, are not.
TEST_F(WorkTest, NumberFieldsTheirFieldsCannotHoldAreMarked)
{
    // unheld is a set of bits, one for each of k, b, n and c, so one line can carry several marks.
    // The other members are the values the entry must hold after clamping or rounding.
    struct Case {
        const char* line;
        uint32_t unheld;
        double k;  // as read
        uint32_t b, n;
        int32_t c;
    };
    // From 2^53 on a double can no longer hold every whole number. 9007199254740993 is 2^53 + 1
    // and reads as 2^53, so it is marked; 9007199254740994 is 2^53 + 2, has an exact double and is
    // not. Likewise 2^54 - 1 rounds up to 2^54 and is marked, while 2^54 itself fits.
    const double two53 = 9007199254740992.0, two54 = 18014398509481984.0;
    // Whole numbers clamp to the nearer end of their field: b 5000000000 becomes 4294967295, b -2
    // becomes 0, and c -2147483649 becomes the lowest int32_t. That lowest value is spelled
    // -2147483647 - 1 because 2147483648 does not fit an int, so a plain minus sign before it
    // would not give an int constant.
    const Case cases[] = {
        // k: the double it reads as must be the text's value.
        {"Pminus1=9007199254740993,2,5000,1,1000,0", WORK_UNHELD_K, two53, 2, 5000, 1},
        {"Pminus1=18014398509481983,2,5000,1,1000,0", WORK_UNHELD_K, two54, 2, 5000, 1},
        {"ECM2=123456789012345678,2,4000,1,200,2000,1", WORK_UNHELD_K, 123456789012345678.0, 2, 4000, 1},
        {"PFactor=9007199254740993,2,5000,1,60,2", WORK_UNHELD_K, two53, 2, 5000, 1},
        {"Pminus1=9007199254740994,2,5000,1,1000,0", 0, two53 + 2, 2, 5000, 1},
        {"Pminus1=18014398509481984,2,5000,1,1000,0", 0, two54, 2, 5000, 1},
        {"Pminus1=1.5,2,1000,-1,1000,2000", 0, 1.5, 2, 1000, -1},
        {"ECM2=inf,2,1000,-1,1000,2000,1", 0, INFINITY, 2, 1000, -1},
        // b, n, c: nothing clamped in silence.
        {"Pminus1=5,5000000000,5000,1,1000,0", WORK_UNHELD_B, 5, 4294967295u, 5000, 1},
        {"Pminus1=5,-2,5000,1,1000,0", WORK_UNHELD_B, 5, 0, 5000, 1},
        {"ECM2=3,4294967296,100,1,1000,2000,1", WORK_UNHELD_B, 3, 4294967295u, 100, 1},
        {"PFactor=3,99999999999999999999,100,1,60,2", WORK_UNHELD_B, 3, 4294967295u, 100, 1},
        {"Pminus1=3,2,5000,3000000000,1000,0", WORK_UNHELD_C, 3, 2, 5000, 2147483647},
        {"ECM2=3,2,100,-2147483649,1000,2000,1", WORK_UNHELD_C, 3, 2, 100, -2147483647 - 1},
        {"PFactor=3,2,100,2147483648,60,2", WORK_UNHELD_C, 3, 2, 100, 2147483647},
        {"Pminus1=3,2,5000000000,1,1000,0", WORK_UNHELD_N, 3, 2, 4294967295u, 1},
        {"Pminus1=3,5000000000,5000000000,3000000000,1000,0",
         WORK_UNHELD_B | WORK_UNHELD_N | WORK_UNHELD_C, 3, 4294967295u, 4294967295u, 2147483647},
        // The forms without k and b.
        {"Pminus1=5000000000,1000,2000,1", WORK_UNHELD_N, 1, 2, 4294967295u, 1},
        {"Pminus1=5000,1000,2000,-3000000000", WORK_UNHELD_C, 1, 2, 5000, -2147483647 - 1},
        {"ECM=1000,50000,5000000,10,0,777,3000000000", WORK_UNHELD_C, 1, 2, 1000, 2147483647},
        {"ECM=-1000,50000,5000000,10", WORK_UNHELD_N, 1, 2, 0, -1},
        {"PFactor=4294967296,66,1", WORK_UNHELD_N, 1, 2, 4294967295u, -1},
        {"Test=5000000000", WORK_UNHELD_N, 1, 2, 4294967295u, -1},
        {"Factor=-7,60", WORK_UNHELD_N, 1, 2, 0, -1},
        // Each field's ends fit.
        {"Pminus1=3,4294967295,4294967295,2147483647,1000,0", 0, 3, 4294967295u, 4294967295u, 2147483647},
        {"ECM2=3,0,0,-2147483648,1000,2000,1", 0, 3, 0, 0, -2147483647 - 1},
        {"DoubleCheck=4294967295,60,1", 0, 1, 2, 4294967295u, -1},
    };
    for (const Case& c : cases) {
        ini_reset();
        write_bytes(worktodo_name, std::string(c.line) + "\r\n");
        // Marks of a line read before do not stay.
        WorkEntry got;
        // Starts with all four marks set. A reader that only added marks would leave them on the
        // lines that fit.
        got.unheld = WORK_UNHELD_K | WORK_UNHELD_B | WORK_UNHELD_N | WORK_UNHELD_C;
        ASSERT_EQ(work_read_entry(1, &got), 1) << c.line;
        EXPECT_EQ(got.unheld, c.unheld) << c.line;
        EXPECT_EQ(got.k, c.k) << c.line;
        EXPECT_EQ(got.b, c.b) << c.line;
        EXPECT_EQ(got.n, c.n) << c.line;
        EXPECT_EQ(got.c, c.c) << c.line;
        // The entry's text is the line as it stands in the file, not one rebuilt from the clamped
        // members: for b 5000000000 it still says 5000000000. Past the last entry the text is
        // empty.
        EXPECT_EQ(work_entry_text(1), c.line);
        EXPECT_EQ(work_entry_text(2), "");
    }
    // NaN is never the value of its text.
    ini_reset();
    // These lines stand outside the table because NaN compares unequal to itself, so the check of
    // k there could not pass. Both spellings are still accepted as entries, with k marked; inf in
    // the table above reads without a mark.
    write_bytes(worktodo_name, "Pminus1=nan,2,1000,-1,1000,2000\r\nECM2=NaN,2,1000,-1,1000,2000,1\r\n");
    for (uint32_t i = 1; i <= 2; ++i) {
        WorkEntry got;
        ASSERT_EQ(work_read_entry(i, &got), 1);
        EXPECT_TRUE(std::isnan(got.k));
        EXPECT_EQ(got.unheld, uint32_t(WORK_UNHELD_K));
    }
}

// Every field is read whole: a fraction or other text after a number, a
// number missing where one is due, or a value beyond its field is noted,
// so that no field is read out of place; the forms the program writes and
// the server sends (decimals where the form has them) read without one.
TEST_F(WorkTest, FieldsAreReadWhole)
{
    struct Case {
        const char* line;
        const char* fault;  // nullptr: none
    };
    // What counts as whole depends on the form. PFactor=4421,60.5,1 is faulted, as the short form
    // takes whole bits, while the form with k and b accepts 66.000000. Blanks around a number are
    // allowed, as in "4423 ,60\t,1 ". For ranges, levels 1 to 95 and equal levels such as 60,60
    // pass, while 96 to 100 does not.
    const Case cases[] = {
        {"Test=86243.5,60,1", "n is not a whole number"},
        {"DoubleCheck=86243x,60,1", "n is not a whole number"},
        {"Test=86243,60.5,1", "the bits factored are not a whole number"},
        {"Test=86243,60,1.5", "the P-1 mark is not a whole number"},
        {"Test=86243,", "the bits factored are missing"},
        {"Test=86243,-60,1", "the bits factored are out of range"},
        {"AdvancedTest=1279e1", "n is not a whole number"},
        {"Factor=86243,60x", "the bits factored are not a whole number"},
        {"Pminus1=3,2,100.9,1,1000,0", "n is not a whole number"},
        {"Pminus1=3,2,100,1.5,1000,0", "c is not a whole number"},
        {"Pminus1=3abc,2,100,1,1000,0", "k is not a number"},
        {"Pminus1=3,2x,100,1,1000,0", "b is not a whole number"},
        {"Pminus1=3,2,,1,1000,0", "n is missing"},
        {"Pminus1=3,2,100,1,,0", "B1 is missing"},
        {"Pminus1=3,2,100,1,-1000,0", "B1 is out of range"},
        {"Pminus1=3,2,100,1,1000,0,2000.5", "the B2 start is not a whole number"},
        {"Pminus1=4421,1000,2000e3", "B2 is not a whole number"},
        {"Pminus1=4421,1000,2000,1,", "the B2 start is missing"},
        {"ECM2=1,2,1000,-1,1000.5,2000,1", "B1 is not a whole number"},
        {"ECM2=1,2,1000,-1,1000,2000,2x", "the curve count is not a whole number"},
        {"ECM2=1,2,1000,-1,1000,2000", "the curve count is missing"},
        {"ECM2=1,2,1000,-1,1000,2000,1,12.5", "the curve seed is not a whole number"},
        {"ECM2=1,2,1000,-1,1000,2000,1,inf", "the curve seed is out of range"},
        {"ECM2=1,2,1000,-1,1000,2000,1,-7", "the curve seed is out of range"},
        {"ECM2=1,2,1000,-1,1000,2000,1,0,5000000000", "the B2 start is out of range"},
        {"ECM=1000,1000,2000,1,0,0,1.5", "c is not a whole number"},
        {"ECM=1000,1000,2000,1x", "the curve count is not a whole number"},
        {"PFactor=1,2,4421,-1,60,2x", "the tests saved are not a number"},
        {"PFactor=1,2,4421,-1,nan,2", "how far factored is out of range"},
        {"PFactor=1,2,4421,-1,60,-inf", "the tests saved are out of range"},
        {"PFactor=4421,60.5,1", "the bits factored are not a whole number"},
        {"AdvancedFactor=8888,9999,60,64x", "a bit level is not a whole number"},
        // Levels that the engine does not run, or in the wrong order.
        {"AdvancedFactor=1009,1100,96,100", "a bit level is out of range"},
        {"AdvancedFactor=1009,1100,0,40", "a bit level is out of range"},
        {"AdvancedFactor=1009,1100,65569,65570", "a bit level is out of range"},
        {"AdvancedFactor=1009,1100,40,33", "the low bit level is above the high one"},
        {"AdvancedFactor=1009,1100,40", "a bit level is missing"},
        {"AdvancedFactor=1009", "an exponent is missing"},
        // Read as before.
        {"Test=12345678", nullptr},
        {"DoubleCheck=12345678,64,1", nullptr},
        {"Test=4423 ,60\t,1 ", nullptr},
        {"Pfactor=1,2,32345678,-1,66.000000,2.000000", nullptr},
        {"PFactor=12345678,66,1", nullptr},
        {"Pminus1=12345,100000,5000000,0", nullptr},
        {"Pminus1=3,2,12345,-1,100000,5000000,200000", nullptr},
        {"ECM2=1,2,2000,1,50000,5000000,100,12345,80000", nullptr},
        {"ECM=1000,50000,5000000,10,0.5,777,1,60000", nullptr},
        {"AdvancedFactor=8888,9999,60,64", nullptr},
        {"AdvancedFactor=1009,1100,1,95", nullptr},
        {"AdvancedFactor=1009,1100,60,60", nullptr},
        // The engine check reads nothing after its first exponent.
        {"AdvancedFactor=8888", nullptr},
        {"AdvancedFactor=8888,8888,0,0", nullptr},
        // Fields past those of the form are not read.
        {"Test=12345678,64,1,x", nullptr},
    };
    for (const Case& c : cases) {
        const std::string line = c.line;
        // Splits at the first equals sign, since work_parse_line takes the key and the value
        // apart. These cases need no file, and so no ini_reset between them.
        const size_t eq = line.find('=');
        const std::string value = line.substr(eq + 1);
        WorkEntry got;
        // Preset to a text, so that a good line has to clear the fault itself. If the parser only
        // wrote it on an error, a record used again would blame the wrong line.
        got.text_fault = "left from before";
        // A faulty field does not make the line unreadable: the call still returns 1 and the fault
        // is carried in the entry. A caller that looks at the return value alone would take such
        // an entry as good.
        ASSERT_EQ(work_parse_line(line.substr(0, eq).c_str(), value.c_str(), &got), 1) << c.line;
        if (c.fault) {
            ASSERT_NE(got.text_fault, nullptr) << c.line;
            EXPECT_STREQ(got.text_fault, c.fault) << c.line;
        } else {
            // The message streams text_fault, which would be wrong for a null pointer, but gtest
            // evaluates the message on failure only, and this check fails just when the pointer is
            // not null.
            EXPECT_EQ(got.text_fault, nullptr) << c.line << ": " << got.text_fault;
        }
        // The two kinds of notice are separate: a fault in the text sets no mark for a value its
        // field cannot hold.
        EXPECT_EQ(got.unheld, 0u) << c.line;
    }
    // Without its leading number a line is no entry, as before.
    for (const char* value : {"", "abc", ",60"}) {
        // Here the line is refused with 0, unlike a line with a fault in a later field. This is
        // the case that the store reports as an illegal line when it comes from a file.
        WorkEntry got;
        EXPECT_EQ(work_parse_line("Test", value, &got), 0) << value;
        EXPECT_EQ(work_parse_line("ECM2", value, &got), 0) << value;
    }
}

// Adds each entry to a list with no file, checks the exact line written, then reads that line back
// and expects the same entry. The pair of checks keeps the writer and the reader in step.
TEST_F(WorkTest, EntriesAreWrittenInTheirLineForms)
{
    struct Case {
        WorkEntry entry;
        const char* line;
    };
    WorkEntry ecm = make(WORK_ECM, 1, 2, 2000, 1);
    ecm.b1 = 50000; ecm.b2 = 5000000; ecm.curves = 100; ecm.curve_seed = 12345; ecm.b2_start = 80000;
    WorkEntry pm1 = make(WORK_PMINUS1, 3, 2, 12345, -1);
    pm1.b1 = 100000; pm1.b2 = 5000000; pm1.b2_start = 200000;
    WorkEntry test = make(WORK_TEST, 1, 2, 12345678, -1);
    test.bits = 64;
    WorkEntry dc = make(WORK_DOUBLECHECK, 1, 2, 22345679, -1);
    dc.bits = 68; dc.pm1_done = 1;
    WorkEntry factor = make(WORK_FACTOR, 1, 2, 23456789, -1);
    factor.bits = 60;
    WorkEntry pf = make(WORK_PFACTOR, 1, 2, 32345678, -1);
    // Both members get 66 because reading a Pfactor line fills both; with bits left at its default
    // the comparison after reading back would fail. The line itself carries the depth once, with
    // six decimals.
    pf.how_far_factored = 66; pf.tests_saved = 2; pf.bits = 66;
    const Case cases[] = {
        {ecm, "ECM2=1,2,2000,1,50000,5000000,100,12345,80000"},
        {pm1, "Pminus1=3,2,12345,-1,100000,5000000,200000"},
        {test, "Test=12345678,64,0"},
        {dc, "DoubleCheck=22345679,68,1"},
        {factor, "Factor=23456789,60"},
        {pf, "Pfactor=1,2,32345678,-1,66.000000,2.000000"},
    };
    for (const Case& c : cases) {
        ini_reset();
        // Removes the line the case before left behind. work_add_entry then has to create the
        // file, and the file holds this one line alone.
        unlink(worktodo_name);
        work_add_entry(&c.entry);
        EXPECT_EQ(read_bytes(worktodo_name), std::string(c.line) + "\r\n");
        // Drops the lines held in memory, so the entry is read from the bytes on disk and not from
        // what work_add_entry left in memory.
        ini_reset();
        WorkEntry back;
        ASSERT_EQ(work_read_entry(1, &back), 1) << c.line;
        expect_entry(back, c.entry, c.line);
    }
}

// One exponent does not get both a factoring line and a test line through work_add_entry. The test
// takes the place of the factoring line, and a factoring entry is dropped when a test is already
// there.
TEST_F(WorkTest, AddingReplacesOrKeepsALineOfTheSameExponent)
{
    write_bytes(worktodo_name, crlf({"Factor=100,60", "Test=200,64,0"}));
    WorkEntry test = make(WORK_TEST, 1, 2, 100, -1);
    test.bits = 60;
    work_add_entry(&test);
    // The new line goes to the end, not to the place of the Factor line it replaces, so Test=200
    // moves up to be the first entry.
    EXPECT_EQ(read_bytes(worktodo_name), crlf({"Test=200,64,0", "Test=100,60,0"}));
    // Exponent 200 already has a Test line, so this adds nothing; otherwise a Factor=200 line
    // would show in the file.
    WorkEntry factor = make(WORK_FACTOR, 1, 2, 200, -1);
    work_add_entry(&factor);
    work_add_entry(&test);  // same kind: nothing
    EXPECT_EQ(read_bytes(worktodo_name), crlf({"Test=200,64,0", "Test=100,60,0"}));
}

TEST_F(WorkTest, BadLinesAreReportedOnceAndKept)
{
    // Three lines are work and three are not: an unknown key, a value without its number, and a
    // line with no equals sign. Entry numbers skip the bad ones, so Factor=5 is entry 2 though it
    // is the fifth line.
    const std::string file = crlf({"Test=101,2,0", "Bogus=12", "Test=abc", "no equals",
                                   "Factor=5,60", "AdvancedFactor=8888,9999,60,64"});
    write_bytes(worktodo_name, file);
    WorkEntry e;
    // The second round runs after ini_load with 1 has read the file again. The counts of 1 below
    // therefore show that a bad line is not told again just because the file was reloaded.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(work_read_entry(1, &e), 1);
        EXPECT_EQ(e.n, 101u);
        ASSERT_EQ(work_read_entry(2, &e), 1);
        EXPECT_EQ(e.n, 5u);
        ASSERT_EQ(work_read_entry(3, &e), 1);
        EXPECT_EQ(e.work_type, WORK_ADVANCEDFACTOR);
        EXPECT_EQ(work_read_entry(4, &e), 0);
        ini_load(worktodo_name, 1);
    }
    EXPECT_EQ(results_count("Illegal line in INI file: Bogus=12\r\n"), 1);
    EXPECT_EQ(results_count("Illegal line in INI file: Test=abc\r\n"), 1);
    EXPECT_EQ(results_count("Illegal line in INI file: no equals\r\n"), 1);
    // Finishing the range entry (n 0) leaves the unreadable lines alone.
    work_entry_done(1.0, 2, 0, -1, WORK_DONE_FACTORED, 0, "AdvancedFactor=8888,9999,60,64");
    // The range was matched through the text of its line. The unreadable lines are still there
    // byte for byte, so a rewrite keeps the text of lines it cannot read.
    EXPECT_EQ(read_bytes(worktodo_name),
              crlf({"Test=101,2,0", "Bogus=12", "Test=abc", "no equals", "Factor=5,60"}));
    // An empty field does not swallow its comma: "a,b,,c" has three commas and so four fields.
    EXPECT_EQ(work_count_commas("a,b,,c"), 3);
}

namespace {

// One finish of work: the file before, the arguments for the finish, and the file after. Where
// began is left out the lines are matched by number, otherwise by the line the work started from,
// which may have been edited since.
struct DoneCase {
    const char* name;
    std::string before;
    double k;
    uint32_t b, n;
    int32_t c, code;
    // The meaning of value follows the code. With code 0 it is the new depth, where 0 means the
    // number is finished; with 4 it is the B1 of the ECM run; with 5 it is the kind of work the
    // P-1 ran for.
    uint32_t value;
    std::string after;
    std::string began = "";  // the line the work began with
};

// Shared by the test that writes at once and the one that keeps the change over a restart, so both
// ways must end in the same file. For ECM the curves run are used up line by line. Take 12 curves
// run and pieces of 5 and 20 in the file: the first piece takes 5 and goes, 7 are left, and the
// second becomes 13. A line with another B1 or a given sigma is not charged.
std::vector<DoneCase> done_cases()
{
    // Ranges lose the exponents the run covered, provided their bit levels lie within the run's.
    // After a run over 1000000 to 1000300, pieces 1000000 to 1000150 and 1000400 down to 1000151
    // leave 1000400 down to 1000301, still downwards. Exponents taken by one piece do not count
    // again for a later one. A line that would need cutting in the middle stays whole, and the
    // lines after it stay too.
    return {
        {"test finished removes every line of the number",
         crlf({"Test=100,60,0", "Test=200,60,0", "DoubleCheck=100,60,0"}), 1, 2, 100, -1, 1, 0,
         crlf({"Test=200,60,0"})},
        {"test finished keeps the factoring lines of the number",
         crlf({"Pminus1=100,1000,2000,0", "AdvancedTest=100", "Factor=100,60", "ECM=100,1000,2000,5",
               "PFactor=100,66,1"}),
         1, 2, 100, -1, 1, 0,
         crlf({"Pminus1=100,1000,2000,0", "Factor=100,60", "ECM=100,1000,2000,5", "PFactor=100,66,1"})},
        {"new depth rewrites tests, deletes factoring",
         crlf({"Test=12345678,64,0", "Factor=12345678,60"}), 1, 2, 12345678, -1, 0, 68,
         crlf({"Test=12345678,68,0"})},
        {"value 0 finishes every kind",
         crlf({"Factor=100,60", "Test=200,1,0", "Pminus1=100,1000,2000,0"}), 1, 2, 100, -1, 0, 0,
         crlf({"Test=200,1,0"})},
        {"new depth of a PFactor", crlf({"PFactor=100,66,1"}), 1, 2, 100, -1, 0, 70,
         crlf({"Pfactor=1,2,100,-1,70.000000,1.000000"})},
        {"new depth leaves ECM", crlf({"ECM=100,1000,2000,5"}), 1, 2, 100, -1, 0, 70,
         crlf({"ECM=100,1000,2000,5"})},
        {"ECM finished for its B1 only, first line only",
         crlf({"ECM2=1,2,2000,1,40000,5000000,100,0,40000",
               "ECM2=1,2,2000,1,50000,5000000,100,0,50000",
               "ECM2=1,2,2000,1,50000,5000000,100,0,50000"}),
         1, 2, 2000, 1, 4, 50000,
         crlf({"ECM2=1,2,2000,1,40000,5000000,100,0,40000",
               "ECM2=1,2,2000,1,50000,5000000,100,0,50000"})},
        // A finished P-1 changes only the lines of the kind it ran for.
        {"P-1 line finished removes the first P-1 line, leaves the test",
         crlf({"Test=100,60,0", "Pminus1=1,2,100,-1,1000,2000,1000",
               "Pminus1=1,2,100,-1,1000,2000,1000"}),
         1, 2, 100, -1, 5, WORK_PMINUS1,
         crlf({"Test=100,60,0", "Pminus1=1,2,100,-1,1000,2000,1000"})},
        {"P-1 of a test marks the test, leaves the P-1 lines",
         crlf({"Pminus1=1,2,100,-1,1000,2000,1000", "Test=100,60,0", "DoubleCheck=100,60,0"}),
         1, 2, 100, -1, 5, WORK_TEST,
         crlf({"Pminus1=1,2,100,-1,1000,2000,1000", "Test=100,60,1", "DoubleCheck=100,60,0"})},
        {"P-1 of a double check marks the double check",
         crlf({"Test=100,60,0", "DoubleCheck=100,60,0"}), 1, 2, 100, -1, 5, WORK_DOUBLECHECK,
         crlf({"Test=100,60,0", "DoubleCheck=100,60,1"})},
        {"P-1 of a PFactor removes it, leaves the P-1 line",
         crlf({"Pminus1=1,2,100,-1,1000,2000,1000", "PFactor=100,66,1"}), 1, 2, 100, -1, 5,
         WORK_PFACTOR, crlf({"Pminus1=1,2,100,-1,1000,2000,1000"})},
        {"codes 2 and 3 change nothing", crlf({"Test=100,60,0"}), 1, 2, 100, -1, 2, 0,
         crlf({"Test=100,60,0"})},
        {"other c does not match", crlf({"Test=100,60,0"}), 1, 2, 100, 1, 1, 0,
         crlf({"Test=100,60,0"})},
        {"other k does not match", crlf({"Pminus1=3,2,100,-1,1000,2000,1000"}), 1, 2, 100, -1,
         5, WORK_PMINUS1, crlf({"Pminus1=3,2,100,-1,1000,2000,1000"})},
        // The finish of one line's work takes that line, not the number.
        {"a range's end takes its own line alone",
         crlf({"AdvancedFactor=8888,9999,60,64", "AdvancedFactor=201,231,1,30", "Test=1061,60,1",
               "AdvancedFactor=101,131,1,30", "AdvancedFactor=101,131,1,31"}),
         1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=8888,9999,60,64", "AdvancedFactor=201,231,1,30", "Test=1061,60,1",
               "AdvancedFactor=101,131,1,31"}),
         "AdvancedFactor=101,131,1,30"},
        {"a change by number takes no range",
         crlf({"AdvancedFactor=101,131,1,30", "AdvancedFactor=8888,9999,60,64"}), 1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=101,131,1,30", "AdvancedFactor=8888,9999,60,64"})},
        {"P-1 leaves its line when its bound was raised meanwhile",
         crlf({"Pminus1=1,2,1069,-1,3000000,9000000,0", "Test=1087,60,1"}), 1, 2, 1069, -1, 5, WORK_PMINUS1,
         crlf({"Pminus1=1,2,1069,-1,3000000,9000000,0", "Test=1087,60,1"}),
         "Pminus1=1,2,1069,-1,3000000,3000000,0"},
        {"P-1 takes its own line, not the first of its number",
         crlf({"Pminus1=1,2,100,-1,1000,5000,1000", "Pminus1=1,2,100,-1,1000,2000,1000"}), 1, 2, 100, -1, 5,
         WORK_PMINUS1, crlf({"Pminus1=1,2,100,-1,1000,5000,1000"}), "Pminus1=1,2,100,-1,1000,2000,1000"},
        {"P-1 of a Pfactor takes that line alone",
         crlf({"PFactor=100,66,1", "PFactor=100,64,1"}), 1, 2, 100, -1, 5, WORK_PFACTOR,
         crlf({"PFactor=100,66,1"}), "PFactor=100,64,1"},
        {"ECM takes its own line, not the first of its number and B1",
         crlf({"ECM2=1,2,1277,-1,50000,5000000,2", "ECM2=1,2,1277,-1,50000,5000000,12"}), 1, 2, 1277, -1, 4,
         50000, crlf({"ECM2=1,2,1277,-1,50000,5000000,2"}), "ECM2=1,2,1277,-1,50000,5000000,12"},
        // A line changed while its work ran keeps what the work did not cover.
        {"ECM raised meanwhile keeps the curves beyond those run",
         crlf({"ECM2=1,2,1277,-1,50000,5000000,20", "Test=1061,60,1"}), 1, 2, 1277, -1, 4, 50000,
         crlf({"ECM2=1,2,1277,-1,50000,5000000,8,0,50000", "Test=1061,60,1"}), "ECM2=1,2,1277,-1,50000,5000000,12"},
        {"ECM lowered meanwhile is covered", crlf({"ECM=1277,50000,5000000,5", "Test=1061,60,1"}), 1, 2, 1277, -1, 4,
         50000, crlf({"Test=1061,60,1"}), "ECM2=1,2,1277,-1,50000,5000000,12"},
        {"ECM of another B1 or sigma stays whole",
         crlf({"ECM2=1,2,1277,-1,60000,5000000,20", "ECM2=1,2,1277,-1,50000,5000000,20,77"}), 1, 2, 1277, -1, 4,
         50000, crlf({"ECM2=1,2,1277,-1,60000,5000000,20", "ECM2=1,2,1277,-1,50000,5000000,20,77"}),
         "ECM2=1,2,1277,-1,50000,5000000,12"},
        // A line split in two: what the run did beyond the first piece counts
        // against the next piece of the same work.
        {"ECM split meanwhile: the second piece keeps what the first did not take",
         crlf({"ECM2=1,2,1277,-1,50000,5000000,5", "ECM2=1,2,1277,-1,60000,5000000,20", "Test=1061,60,1",
               "ECM2=1,2,1277,-1,50000,5000000,20"}),
         1, 2, 1277, -1, 4, 50000,
         crlf({"ECM2=1,2,1277,-1,60000,5000000,20", "Test=1061,60,1", "ECM2=1,2,1277,-1,50000,5000000,13,0,50000"}),
         "ECM2=1,2,1277,-1,50000,5000000,12"},
        {"ECM split in pieces the run covered: a third stays whole",
         crlf({"ECM2=1,2,1277,-1,50000,5000000,5", "ECM2=1,2,1277,-1,50000,5000000,7",
               "ECM2=1,2,1277,-1,50000,5000000,4"}),
         1, 2, 1277, -1, 4, 50000, crlf({"ECM2=1,2,1277,-1,50000,5000000,4"}), "ECM2=1,2,1277,-1,50000,5000000,12"},
        {"ECM of a given sigma ran its one curve: a second line of it stays",
         crlf({"ECM2=1,2,1277,-1,50000,5000000,3,77", "ECM2=1,2,1277,-1,50000,5000000,2,77"}), 1, 2, 1277, -1, 4,
         50000, crlf({"ECM2=1,2,1277,-1,50000,5000000,2,77"}), "ECM2=1,2,1277,-1,50000,5000000,1,77"},
        {"a range split in two meanwhile goes piece by piece",
         crlf({"AdvancedFactor=1000000,1000150,40,46", "Test=1061,60,1", "AdvancedFactor=1000151,1000300,40,46"}),
         1, 2, 0, -1, 0, 0, crlf({"Test=1061,60,1"}), "AdvancedFactor=1000000,1000300,40,46"},
        {"a range split with a raised end keeps only the exponents beyond",
         crlf({"AdvancedFactor=1000000,1000150,40,46", "AdvancedFactor=1000400,1000151,41,45"}), 1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=1000400,1000301,41,45"}), "AdvancedFactor=1000000,1000300,40,46"},
        {"a range overlapping the piece taken keeps the exponents that piece took",
         crlf({"AdvancedFactor=1000100,1000150,40,46", "AdvancedFactor=1000000,1000200,40,46"}), 1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=1000100,1000150,40,46"}), "AdvancedFactor=1000000,1000300,40,46"},
        {"a range over a hole the first piece left keeps the hole",
         crlf({"AdvancedFactor=1000100,1000150,40,46", "AdvancedFactor=1000050,1000200,40,46",
               "AdvancedFactor=1000000,1000099,40,46"}),
         1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=1000100,1000150,40,46", "AdvancedFactor=1000050,1000099,40,46"}),
         "AdvancedFactor=1000000,1000300,40,46"},
        {"a range around what is left stays whole: a later piece stays too",
         crlf({"AdvancedFactor=1000100,1000150,40,46", "AdvancedFactor=999000,1000400,40,46",
               "AdvancedFactor=1000000,1000099,40,46"}),
         1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=999000,1000400,40,46", "AdvancedFactor=1000000,1000099,40,46"}),
         "AdvancedFactor=1000000,1000300,40,46"},
        {"a range whose end was lowered meanwhile goes",
         crlf({"AdvancedFactor=1000000,1000040,40,46", "Test=1061,60,1"}), 1, 2, 0, -1, 0, 0,
         crlf({"Test=1061,60,1"}), "AdvancedFactor=1000000,1000100,40,46"},
        {"a range whose end was raised meanwhile keeps the exponents beyond",
         crlf({"AdvancedFactor=1000000,1000120,40,46"}), 1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=1000101,1000120,40,46"}), "AdvancedFactor=1000000,1000100,40,46"},
        {"a downwards range at lower levels keeps its direction",
         crlf({"AdvancedFactor=1000100,999900,41,45"}), 1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=999999,999900,41,45"}), "AdvancedFactor=1000000,1000100,40,46"},
        {"a range at higher levels, around the run or apart stays whole",
         crlf({"AdvancedFactor=1000000,1000040,40,50", "AdvancedFactor=999900,1000200,40,46",
               "AdvancedFactor=2000000,2000100,40,46"}),
         1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=1000000,1000040,40,50", "AdvancedFactor=999900,1000200,40,46",
               "AdvancedFactor=2000000,2000100,40,46"}),
         "AdvancedFactor=1000000,1000100,40,46"},
        {"the range around the run is the changed line: a later one stays",
         crlf({"AdvancedFactor=999900,1000200,40,46", "AdvancedFactor=1000000,1000040,40,46"}), 1, 2, 0, -1, 0, 0,
         crlf({"AdvancedFactor=999900,1000200,40,46", "AdvancedFactor=1000000,1000040,40,46"}),
         "AdvancedFactor=1000000,1000100,40,46"},
        // A found factor goes by number whatever line the work began with.
        {"a factor found by a line's P-1 finishes the number",
         crlf({"Pminus1=1,2,100,-1,1000,5000,1000", "Test=100,60,0"}), 1, 2, 100, -1, 0, 0, "",
         "Pminus1=1,2,100,-1,1000,2000,1000"},
    };
}

}  // namespace

// Runs each case with the file written through, so the result is checked on disk directly after
// work_entry_done. The name of the case goes into the message, as many cases share one number.
TEST_F(WorkTest, EntryDoneCodes)
{
    for (const DoneCase& c : done_cases()) {
        ini_reset();
        write_bytes(worktodo_name, c.before);
        work_entry_done(c.k, c.b, c.n, c.c, c.code, c.value, c.began);
        EXPECT_EQ(read_bytes(worktodo_name), c.after) << c.name;
    }
}

// A change kept while worktodo.ini could not be rewritten reads, after a
// restart, as the rewrite would have written it; once written, its note
// in local.ini goes.
TEST_F(WorkTest, KeptChangeReadsAfterARestartAsTheRewrite)
{
    for (const DoneCase& c : done_cases()) {
        ini_reset();
        // An unrelated line is put in local.ini first. When the test ends this must be all that is
        // left, which shows that the note was removed without harm to its neighbours.
        write_bytes(local_ini_name, "ComputerID=box\r\n");
        write_bytes(worktodo_name, c.before);
        // The change as a finish makes it in memory, kept instead of written.
        ini_load(worktodo_name, 0)->write_through = 0;
        // Unlike work_entry_done in the test above, this call is used for the change in memory
        // alone. work_keep_done then has to record it, or ini_reset would lose it.
        work_apply_done(c.k, c.b, c.n, c.c, c.code, c.value, c.began);
        // Returns 1 for each case of the table, including those where the finish leaves the lines
        // as they were.
        ASSERT_EQ(work_keep_done(), 1) << c.name;
        ini_reset();  // the restart
        ini_load(worktodo_name, 0)->write_through = 0;
        std::string read;
        // Collects the lines from memory, not from the file: after the restart the kept change has
        // to show in what the store loaded, before work_kept_rewrite has written anything.
        for (const IniLine& line : ini_load(worktodo_name, 0)->lines) read += ini_line_text(line) + "\r\n";
        EXPECT_EQ(read, c.after) << c.name;
        // A return of 0 means the rewrite succeeded. Only after it are the file on disk and
        // local.ini checked, since the note has to last until the change is in worktodo.ini.
        ASSERT_EQ(work_kept_rewrite(), 0) << c.name;
        EXPECT_EQ(read_bytes(worktodo_name), c.after) << c.name;
        EXPECT_EQ(read_bytes(local_ini_name), "ComputerID=box\r\n") << c.name;
    }
}

// Deletion goes by entry number, not by exponent. Two identical Test lines show that just one of
// them goes.
TEST_F(WorkTest, DeletingAnEntryTakesOnlyItsLine)
{
    // Entries count without the unreadable lines; the other lines of the
    // number stay.
    write_bytes(worktodo_name, crlf({"Bogus=1", "Factor=100,60", "Test=100,60,0", "Test=100,60,0"}));
    ini_load(worktodo_name, 0)->write_through = 0;  // as the work loop keeps it
    // Entry 2 is the third line of the file: Bogus=1 is not counted, Factor=100 is entry 1 and the
    // first Test=100 is entry 2. The check after it reads the disk, so this deletion has reached
    // the file although write_through is 0.
    work_delete_entry(2);
    EXPECT_EQ(read_bytes(worktodo_name), crlf({"Bogus=1", "Factor=100,60", "Test=100,60,0"}));
    // Two entries are left, so 3 is past the end, and 0 is below the first number, as entries
    // count from 1. Both calls must leave the file alone.
    work_delete_entry(3);
    work_delete_entry(0);
    EXPECT_EQ(read_bytes(worktodo_name), crlf({"Bogus=1", "Factor=100,60", "Test=100,60,0"}));
}

// A finish must start from the file as it is on disk. If it wrote back the lines it had read
// earlier, the line the user added meanwhile would be lost.
TEST_F(WorkTest, EntryDoneSeesEditsMadeOnDisk)
{
    write_bytes(worktodo_name, crlf({"Test=100,60,0"}));
    WorkEntry e;
    ASSERT_EQ(work_read_entry(1, &e), 1);
    // Stands for an edit by the user: it goes straight to disk, while the store still holds the
    // single line it read before.
    write_bytes(worktodo_name, crlf({"Test=100,60,0", "Factor=300,50"}));
    work_entry_done(1, 2, 100, -1, WORK_DONE_TEST, 0);
    EXPECT_EQ(read_bytes(worktodo_name), crlf({"Factor=300,50"}));
}

TEST_F(WorkTest, WellBehavedWorkDeletesTheMatchingEntryAndWritesRarely)
{
    // With this setting a finish changes the lines in memory at once, but the file is written only
    // when more than the interval has passed since worktodo_last_write.
    WellBehavedWork = 1;
    const std::string start = crlf({"Test=100,60,0", "Factor=200,60", "Factor=300,60"});
    write_bytes(worktodo_name, start);
    ini_load(worktodo_name, 0)->write_through = 0;  // as the work loop keeps it
    uint32_t t0 = monday(0, 12, 0);
    set_now(t0);
    // The new depth of 65 removes the Factor line, as factoring to a new depth ends that work.
    // This first finish also sets the time that the interval counts from; the file is still
    // unchanged at the check 600 seconds later.
    work_entry_done(1, 2, 200, -1, WORK_DONE_FACTORED, 65);
    EXPECT_EQ(worktodo_last_write, t0);
    set_now(t0 + 600);
    work_entry_done(1, 2, 300, -1, WORK_DONE_FACTORED, 0);
    EXPECT_EQ(read_bytes(worktodo_name), start);  // at most once per 1800 s
    WorkEntry e;
    // Memory is ahead of the file here: both Factor lines are gone and Test=100 is the one entry,
    // though the disk still lists three.
    ASSERT_EQ(work_read_entry(1, &e), 1);
    EXPECT_EQ(e.n, 100u);
    EXPECT_EQ(work_read_entry(2, &e), 0);
    // One second past the 1800 of the interval, so the next finish may write.
    set_now(t0 + 1801);
    // No line has exponent 999, so this finish changes nothing itself. It still brings out the
    // waiting write, and the two earlier removals reach the file together.
    work_entry_done(1, 2, 999, -1, WORK_DONE_FACTORED, 0);
    EXPECT_EQ(read_bytes(worktodo_name), crlf({"Test=100,60,0"}));
    EXPECT_EQ(worktodo_last_write, t0 + 1801);
}

// ---- Changes made in the file as it is on disk ------------------------------

namespace {

// Describes a race between program and user: the program reads start and makes its change in
// memory, the user saves the file, and the flush has to merge the two. A line counts as the user's
// where it differs from what the program read.
struct DiskCase {
    const char* name;
    std::vector<const char*> start;  // worktodo.ini when read
    // A plain function pointer is enough, because the changes capture nothing; what they act on is
    // the file named by worktodo_name.
    void (*change)();                // the program's change, held in memory
    std::vector<const char*> user;   // worktodo.ini as the user leaves it meanwhile
    std::vector<const char*> after;  // worktodo.ini once the change is written
};
// gtest finds this by argument type when it prints a parameter. Without it a failure would show
// the raw bytes of the struct.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// Does the work of crlf for lines held in a vector, as the table cases hold them; a vector cannot
// be passed where an initializer list is expected.
std::string crlf_of(const std::vector<const char*>& lines)
{
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

void delete_first() { ini_delete_line(worktodo_name, 1); }
void factored_100() { work_apply_done(1, 2, 100, -1, WORK_DONE_FACTORED, 65); }
void insert_top() { ini_insert_line_int(worktodo_name, 1, "AdvancedTest", 9689); }
// The added line reads Test=500,60,0. In its case the user has removed Test=100 meanwhile, and the
// new line still lands after what is left.
void add_500()
{
    WorkEntry e = make(WORK_TEST, 1, 2, 500, -1);
    e.bits = 60;
    work_add_entry(&e);
}
// Covers the lines the program had read, not whatever is in the file at the flush: in its case the
// user's later Factor=300,50 stays.
void delete_all() { ini_delete_all_lines(worktodo_name); }

// Lines are matched by the work they stand for, not by their bytes. "Test=100,60,0" with two
// blanks after it still matches the user's TEST=100,60,0, which is rewritten with depth 65.
// Test=100,61,0 has another depth, so the removal of Test=100,60,0 no longer applies and the line
// stays. Of two identical lines one removal takes one.
const DiskCase DISK_CASES[] = {
    {"appended_line_stays", {"Test=100,60,0", "Factor=200,60"}, delete_first,
     {"Test=100,60,0", "Factor=200,60", "Factor=300,50"}, {"Factor=200,60", "Factor=300,50"}},
    // The line is found by the work it says.
    {"rewrite_of_a_trimmed_line", {"Test=100,60,0  ", "Factor=200,60"}, factored_100,
     {"TEST=100,60,0", "Factor=200,60", "Factor=300,50"}, {"Test=100,65,0", "Factor=200,60", "Factor=300,50"}},
    {"rewrite_of_a_removed_line", {"Test=100,60,0", "Factor=200,60"}, factored_100, {"Factor=200,60"},
     {"Factor=200,60"}},
    // Other bounds are other work: the user's line stays.
    {"removal_of_a_changed_line", {"Test=100,60,0", "Factor=200,60"}, delete_first,
     {"Test=100,61,0", "Factor=200,60"}, {"Test=100,61,0", "Factor=200,60"}},
    {"one_of_two_identical_lines", {"Test=100,60,0", "Test=100,60,0"}, delete_first,
     {"Test=100,60,0", "Test=100,60,0", "Factor=300,50"}, {"Test=100,60,0", "Factor=300,50"}},
    {"insert_at_the_top", {"Test=100,60,0"}, insert_top, {"Test=100,60,0", "Factor=300,50"},
     {"AdvancedTest=9689", "Test=100,60,0", "Factor=300,50"}},
    {"new_line_after_a_removal_by_the_user", {"Test=100,60,0", "Factor=200,60"}, add_500, {"Factor=200,60"},
     {"Factor=200,60", "Test=500,60,0"}},
    {"all_lines_of_the_read", {"Test=100,60,0", "Factor=200,60"}, delete_all,
     {"Test=100,60,0", "Factor=200,60", "Factor=300,50"}, {"Factor=300,50"}},
};

class DiskChanges : public StoreTest, public ::testing::WithParamInterface<DiskCase> {};

}  // namespace

// The order of steps is the point of the test: load, change in memory, edit on disk, flush. With
// the edit before the change there would be nothing to merge.
TEST_P(DiskChanges, AreMadeInTheFileAsItIsThen)
{
    const DiskCase& c = GetParam();
    write_bytes(worktodo_name, crlf_of(c.start));
    ini_load(worktodo_name, 0)->write_through = 0;  // as the work loop keeps it
    c.change();
    write_bytes(worktodo_name, crlf_of(c.user));
    // Reads the file again and applies the change to it, returning 0 when the write went through.
    // Writing the memory lines as they are would drop a line such as Factor=300,50 that came after
    // the read.
    ASSERT_EQ(ini_flush(worktodo_name), 0);
    EXPECT_EQ(read_bytes(worktodo_name), crlf_of(c.after));
    // What memory holds is what the disk holds: a second write changes nothing.
    ini_load(worktodo_name, 0)->dirty = 1;
    // Flushes again with the file marked dirty but no new change. Had the first flush kept old
    // lines in memory, or left its change pending, this one would take out a line of the user or
    // apply the change twice.
    ASSERT_EQ(ini_flush(worktodo_name), 0);
    EXPECT_EQ(read_bytes(worktodo_name), crlf_of(c.after));
}

// The case name becomes part of the test name. gtest accepts letters, digits and underscores there
// and wants the names unique, so cases added to the table must follow that.
INSTANTIATE_TEST_SUITE_P(Work, DiskChanges, ::testing::ValuesIn(DISK_CASES),
                         [](const ::testing::TestParamInfo<DiskCase>& i) { return std::string(i.param.name); });

// ---- Entries as the lines are now ------------------------------------------

namespace {

// A change of the lines after every entry was read once, the file deferred
// as the work loop keeps it; then each entry i, its line's text and its end
// are those of the lines as they are now.
struct FollowCase {
    const char* name;
    std::vector<const char*> start;  // worktodo.ini when read
    void (*change)();
    std::vector<const char*> entries;  // the entries' lines afterwards, in order
};
void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

// Reads the entries from 1 up until there are no more and returns the text of each line, checking
// on the way that record and text belong together. A record from one line paired with the text of
// another fails here even when the list of texts is right. The checks are EXPECT, because ASSERT
// returns without a value and cannot be used in a function that returns a vector.
std::vector<std::string> entry_texts()
{
    std::vector<std::string> texts;
    WorkEntry e;
    for (uint32_t i = 1; work_read_entry(i, &e); ++i) {
        texts.push_back(work_entry_text(i));
        // The entry is its line's, read as its line alone reads.
        WorkEntry alone;
        const size_t eq = texts.back().find('=');
        EXPECT_EQ(work_parse_line(texts.back().substr(0, eq).c_str(), texts.back().substr(eq + 1).c_str(), &alone), 1);
        EXPECT_EQ(e.work_type, alone.work_type) << texts.back();
        EXPECT_EQ(e.n, alone.n) << texts.back();
        EXPECT_EQ(e.bits, alone.bits) << texts.back();
    }
    // The text just past the last entry must be empty as well. With no entries at all this asks
    // for entry 1.
    EXPECT_EQ(work_entry_text(uint32_t(texts.size() + 1)), "");
    return texts;
}

// Several cases keep the number of lines the same while changing which of them are work. Anything
// remembered about the entries and checked by line count alone would go unnoticed there: after
// Bogus=1 becomes Test=300,60,0, entry 1 is the first line and no longer the second.
const FollowCase FOLLOW_CASES[] = {
    {"line_deleted", {"Test=100,60,0", "Bogus=1", "Factor=200,60"}, [] { ini_delete_line(worktodo_name, 1); },
     {"Factor=200,60"}},
    {"line_inserted_on_top", {"Test=100,60,0", "Factor=200,60"},
     [] { ini_insert_line_int(worktodo_name, 1, "AdvancedTest", 9689); },
     {"AdvancedTest=9689", "Test=100,60,0", "Factor=200,60"}},
    // As many lines as before: a bad line becomes work, work a bad line.
    {"bad_line_replaced_by_work", {"Bogus=1", "Factor=200,60"},
     [] { ini_replace_line(worktodo_name, 1, "Test", "300,60,0"); }, {"Test=300,60,0", "Factor=200,60"}},
    {"value_set_that_reads_as_no_work", {"Test=100,60,0", "Factor=200,60"},
     [] { ini_set_string(worktodo_name, "Test", "abc"); }, {"Factor=200,60"}},
    {"finish_takes_its_line", {"Test=100,60,0", "Factor=200,60", "Test=300,60,0"},
     [] { work_apply_done(1, 2, 100, -1, WORK_DONE_TEST, 0); }, {"Factor=200,60", "Test=300,60,0"}},
    {"finish_rewrites_in_place", {"Test=100,60,0", "Factor=200,60"},
     [] { work_apply_done(1, 2, 100, -1, WORK_DONE_FACTORED, 65); }, {"Test=100,65,0", "Factor=200,60"}},
    {"added_in_place_of_an_older_line", {"Factor=100,60", "Factor=200,60"},
     [] {
         // Adding a test for 100 takes out Factor=100,60 and puts the new line at the end. The
         // count of lines stays two, yet Factor=200 is now entry 1.
         WorkEntry e = make(WORK_TEST, 1, 2, 100, -1);
         e.bits = 60;
         work_add_entry(&e);
     },
     {"Factor=200,60", "Test=100,60,0"}},
    {"deleted_by_entry_number", {"Bogus=1", "Test=100,60,0", "Factor=200,60"}, [] { work_delete_entry(1); },
     {"Factor=200,60"}},
    {"all_lines_deleted", {"Test=100,60,0", "Factor=200,60"}, [] { ini_delete_all_lines(worktodo_name); }, {}},
    // As many lines as before, read again from disk after a write.
    {"read_again_from_disk", {"Test=100,60,0", "Bogus=1", "Factor=200,60"},
     [] {
         // Deleting leaves Bogus=1 and Factor=200,60. The flush puts them on disk first, so that
         // no change is pending when the file is replaced; the entries are then read once, with
         // the work on the second line.
         ini_delete_line(worktodo_name, 1);
         ini_flush(worktodo_name);
         (void)entry_texts();
         // Again two lines, but now the work is on the first. The load with 1 asks for the file to
         // be read again, and the entry must follow to Factor=300,50.
         write_file(worktodo_name, "Factor=300,50\r\nBogus=2\r\n");
         ini_load(worktodo_name, 1);
     },
     {"Factor=300,50"}},
    // The deferred write takes the user's lines in: the merge's lines count.
    {"deferred_write_merged_with_the_disk", {"Test=100,60,0", "Factor=200,60"},
     [] {
         // Memory now holds Factor=200,60 alone and its entries are read. The file written next
         // still has Test=100, so the flush has to repeat the deletion there and take in
         // Factor=300,50; the entries then come from the merged lines.
         ini_delete_line(worktodo_name, 1);
         (void)entry_texts();
         write_file(worktodo_name, "Test=100,60,0\r\nFactor=300,50\r\nFactor=200,60\r\n");
         ini_flush(worktodo_name);
     },
     {"Factor=300,50", "Factor=200,60"}},
    // A fresh start of the store: another file of as many lines.
    {"store_started_afresh", {"Test=100,60,0", "Bogus=1"},
     [] {
         // Reset comes before the new file is written, so the next read loads it from disk. Both
         // files have two lines, but the work moves from the first line to the second.
         ini_reset();
         write_file(worktodo_name, "Bogus=2\r\nFactor=200,60\r\n");
     },
     {"Factor=200,60"}},
};

class EntriesFollow : public StoreTest, public ::testing::WithParamInterface<FollowCase> {};

}  // namespace

// Reads the entries before the change and again after it. The first reading matters: without it
// nothing would be remembered about the old lines, and the second could not show that such a
// memory is out of date.
TEST_P(EntriesFollow, TheLinesAsTheyAreNow)
{
    const FollowCase& c = GetParam();
    write_bytes(worktodo_name, crlf_of(c.start));
    ini_load(worktodo_name, 0)->write_through = 0;
    (void)entry_texts();
    c.change();
    // Turned into strings so that the comparison is by text; comparing const char pointers would
    // compare addresses.
    const std::vector<std::string> want(c.entries.begin(), c.entries.end());
    EXPECT_EQ(entry_texts(), want);
}

INSTANTIATE_TEST_SUITE_P(Work, EntriesFollow, ::testing::ValuesIn(FOLLOW_CASES),
                         [](const ::testing::TestParamInfo<FollowCase>& i) { return std::string(i.param.name); });

// A bad line is told when a reader first passes it, as a walk of the lines
// up to the entry read would, not when a read of an earlier entry begins.
TEST_F(WorkTest, BadLinesAreToldWhenAReadPassesThem)
{
    // Work and bad lines alternate: entry 1 is the first line, entry 2 the third, with a bad line
    // after each.
    write_bytes(worktodo_name, crlf({"Test=101,2,0", "Bogus=1", "Test=103,2,0", "Bogus=2"}));
    WorkEntry e;
    // Entry 1 is found before the first bad line is reached, so nothing may be reported yet.
    ASSERT_EQ(work_read_entry(1, &e), 1);
    EXPECT_EQ(results_count("Illegal line"), 0);
    // To get from entry 1 to entry 2 the read passes Bogus=1, which is told now. Bogus=2 lies
    // beyond entry 2 and must wait.
    ASSERT_EQ(work_read_entry(2, &e), 1);
    EXPECT_EQ(results_count("Illegal line in INI file: Bogus=1\r\n"), 1);
    EXPECT_EQ(results_count("Bogus=2"), 0);
    // There is no third entry, but looking for it runs to the end of the file and so passes
    // Bogus=2.
    EXPECT_EQ(work_read_entry(3, &e), 0);
    EXPECT_EQ(results_count("Illegal line in INI file: Bogus=2\r\n"), 1);
    // A change of the lines tells nothing again.
    ini_delete_line(worktodo_name, 1);
    // With the first line gone Test=103 is entry 1, so the search for entry 2 runs over both bad
    // lines again. The total must stay at 2: a line already told is remembered even though its
    // position has moved.
    EXPECT_EQ(work_read_entry(2, &e), 0);
    EXPECT_EQ(results_count("Illegal line"), 2);
}
