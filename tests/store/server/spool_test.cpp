// The spool file: its bytes on disk, the records of older versions, corrupt
// and garbled records, the user-information lines, the dates check and the
// re-queueing.
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "server_fixture.h"
#include "store/comm_message.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/results.h"
#include "store/spool.h"
#include "support/small_disk.h"

namespace {

// These tests build the file by hand: one flag byte, then records made of a 16-bit kind, a 16-bit
// length and an image, all little-endian. The first record therefore starts at offset 1, a text
// record takes 4 + 248 = 252 bytes and a result record 4 + 88 = 92.
class SpoolTest : public ServerTest {};

// Low byte first; 88 gives 58 00, and -1, the kind of a record marked sent, gives FF FF. The brace
// list keeps zero bytes, which a C string would end at.
std::string le16(int v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Low half first, so 12345678 (0x00BC614E) becomes 4E 61 BC 00.
std::string le32(int32_t v)
{
    return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF);
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// A record as the file holds it.
std::string record(int kind, int length, const std::string& image)
{
    return le16(kind) + le16(length) + image;
}

// The text starts at byte 47 and all other bytes stay zero. The replaced span is as long as the
// text, so the image keeps its 248 bytes as long as the text has at most 201.
std::string text_image(const std::string& text)
{
    std::string img = zeros(248);
    img.replace(47, text.size(), text);
    return img;
}

// Exponent at byte 48, result kind at 52, value at 56, zeros elsewhere. The value must fit the 32
// bytes from 56 to the end, or the image would grow past 88.
std::string result_image(int32_t exponent, int kind, const std::string& value)
{
    std::string img = zeros(88);
    img.replace(48, 4, le32(exponent));
    img.replace(52, 2, le16(kind));
    img.replace(56, value.size(), value);
    return img;
}

// One record as the reader hands it out, with its image in the current layout whatever layout the
// file holds.
struct Read {
    int16_t kind;
    std::string bytes;
};

// Reads the spool from flag byte to end marker, in file order. The flags are read before the first
// record, as they precede it in the file. A spool that can't be opened gives an empty list, the
// same as one without records, so tests that care about the difference look at the file itself.
std::vector<Read> read_all()
{
    std::vector<Read> out;
    FILE* f = spool_open();
    if (!f) return out;
    spool_read_flags(f);
    for (;;) {
        long off;
        int16_t kind;
        uint8_t buf[SPOOL_RECORD_BUFFER];
        // A fill that is not zero exposes image bytes the reader fails to set: the comparison with
        // a zero-filled image would then show EE.
        std::memset(buf, 0xEE, sizeof buf);
        spool_read_next(f, &off, &kind, buf);
        if (kind == SPOOL_RECORD_END) break;
        out.push_back({kind, std::string(reinterpret_cast<char*>(buf),
                                          kind == SPOOL_KIND_TEXT ? 248 : 88)});
    }
    std::fclose(f);
    return out;
}

// The file is 1 + 92 = 93 bytes: flag 0x02 for a result, then kind 4 and length 88. Both sides are
// compared as hex so that a mismatch prints legibly and zero bytes show.
TEST_F(SpoolTest, ResultIntoMissingFileWritesFlagAndOneRecord)
{
    ServerMessage m;
    comm_result_message(&m, 12345678, RESULT_NOT_PRIME, "0123456789ABCDEF");
    spool_add_message(SPOOL_KIND_RESULT, &m);

    std::string expected =
        "\x02" + record(4, 88, result_image(12345678, 1, "0123456789ABCDEF"));
    EXPECT_EQ(hex(read_file("quarr.spl")), hex(expected));
    EXPECT_EQ(spool_written, 1);
}

// 199 characters from byte 47 fill the image up to byte 245, which leaves byte 246 for the ending
// zero. In the file that byte lies at 5 + 246, after the flag byte and the four-byte head.
TEST_F(SpoolTest, LongTextIsCutTo199Characters)
{
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    spool_add_message(SPOOL_KIND_TEXT, text.c_str());

    std::string expected = "\x01" + record(3, 248, text_image(text.substr(0, 199)));
    std::string got = read_file("quarr.spl");
    ASSERT_EQ(got.size(), 253u);
    EXPECT_EQ(hex(got), hex(expected));
    EXPECT_EQ(got[5 + 246], '\0');
}

// Each kind sets its own flag bits, but only kinds 3 and 4 also append a record here: 253 bytes
// for a text, 93 for a result, and just the flag byte for the others. The file is removed before
// each case because flags add up in it.
TEST_F(SpoolTest, FlagsByKind)
{
    struct Case {
        int32_t kind;
        uint8_t flags;
    } cases[] = {{0, 0x04},  {0x80, 0x84}, {2, 0x08},  {6, 0x20},
                 {999, 0x10}, {7, 0x01},    {3, 0x01}, {4, 0x02}};
    for (const Case& c : cases) {
        std::remove("quarr.spl");
        ServerMessage m;
        comm_result_message(&m, 5, RESULT_UNRESERVE, nullptr);
        spool_add_message(c.kind, c.kind == 3 ? static_cast<const void*>("hi\n") : &m);
        std::string got = read_file("quarr.spl");
        ASSERT_FALSE(got.empty()) << c.kind;
        EXPECT_EQ(static_cast<uint8_t>(got[0]), c.flags) << c.kind;
        size_t size = c.kind == 3 ? 253u : c.kind == 4 ? 93u : 1u;
        EXPECT_EQ(got.size(), size) << c.kind;
    }
    // The CPU set-up's hook form.
    std::remove("quarr.spl");
    spool_add_message_kind(6);
    spool_add_message_kind(2);
    // Two calls on one file combine their bits: 0x20 for kind 6 and 0x08 for kind 2 make 0x28,
    // still in a single byte.
    EXPECT_EQ(hex(read_file("quarr.spl")), "28");
}

// The length tells the layouts apart: 226 or 72 for the older ones, 248 or 88 for the current
// ones. The reader moves the text from byte 26 to 47, the exponent from 28 to 48, the result kind
// from 32 to 52 and the value from 40 to 56. Four records are written but three come back, since
// the one of kind -1 counts as sent.
TEST_F(SpoolTest, OlderRecordsReadInTheCurrentLayout)
{
    std::string old_text = zeros(226);
    old_text.replace(26, 9, "old text\n");
    std::string old_result = zeros(72);
    old_result.replace(28, 4, le32(21000037));
    old_result.replace(32, 2, le16(2));
    old_result.replace(40, 7, "1234567");
    write_file("quarr.spl", "\x03" + record(3, 226, old_text) + record(4, 72, old_result) +
                                record(-1, 88, result_image(1, 1, "X")) +
                                record(3, 248, text_image("new\n")));

    auto recs = read_all();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].kind, 3);
    EXPECT_EQ(hex(recs[0].bytes), hex(text_image("old text\n")));
    EXPECT_EQ(recs[1].kind, 4);
    EXPECT_EQ(hex(recs[1].bytes), hex(result_image(21000037, 2, "1234567")));
    EXPECT_EQ(recs[2].kind, 3);
    EXPECT_EQ(hex(recs[2].bytes), hex(text_image("new\n")));
}

// Each case is a head whose kind and length don't belong together, such as a result with a text's
// length, followed by 300 zeros. The reader has to search past them for the next record instead of
// trusting the length: following 0x7FFF would jump beyond the end of the file and lose the last
// text.
TEST_F(SpoolTest, CorruptBytesAreSkippedToTheNextWholeRecord)
{
    struct Case {
        int kind, length;
    } cases[] = {{3, 1024}, {3, -1}, {3, 100}, {4, 248}, {7, 88}, {-1, 12}, {4, 0x7FFF}};
    for (const Case& c : cases) {
        ini_reset();
        // A fresh log per case, or the message of an earlier case would satisfy the search below.
        std::remove("quarr.log");
        write_file("quarr.spl", "\x01" + record(3, 248, text_image("first\n")) +
                                    le16(c.kind) + le16(c.length) + zeros(300) +
                                    record(3, 248, text_image("after\n")));
        auto recs = read_all();
        ASSERT_EQ(recs.size(), 2u) << c.kind << " " << c.length;
        EXPECT_EQ(hex(recs[0].bytes), hex(text_image("first\n")));
        EXPECT_EQ(hex(recs[1].bytes), hex(text_image("after\n")));
        // The first text occupies offsets 1 to 252, so the bad head begins at 253.
        EXPECT_NE(read_file("quarr.log").find("corrupt at offset 253"), std::string::npos);
    }
}

// Records of a known kind and length whose image no version writes are
// never read: a garbled record would reach the server.
TEST_F(SpoolTest, RecordsThatCannotHaveBeenWrittenAreSkipped)
{
    // Bytes before the text's start at 47 are zero in a current record; one set byte there is
    // enough to reject it.
    std::string header_set = text_image("text\n");
    header_set[3] = 1;
    // "text\n" ends at byte 51, so byte 100 belongs to the zero filling that must follow it.
    std::string past_zero = text_image("text\n");
    past_zero[100] = 'x';
    // The 16 characters of the value end at byte 71; byte 80 lies in the filling after them.
    std::string bad_value = result_image(30011, 1, "0123456789ABCDEF");
    bad_value[80] = 'x';
    std::string depth_nan = result_image(30011, 0, "");
    // For result kind 0 the value field is a little-endian double, here a NaN. The explicit length
    // of 8 is needed because the bytes start with zeros.
    depth_nan.replace(56, 8, std::string("\0\0\0\0\0\0\xF8\x7F", 8));
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"exponent 0", record(4, 88, result_image(0, 1, "0123456789ABCDEF"))},
        {"negative exponent", record(4, 88, result_image(-5, 4, ""))},
        {"result kind 7", record(4, 88, result_image(30011, 7, ""))},
        {"result kind 0x5800", record(4, 88, result_image(30011, 0x5800, ""))},
        {"depth not a number", record(4, 88, depth_nan)},
        {"value not ended by zeros", record(4, 88, bad_value)},
        {"control character in a text", record(3, 248, text_image("te\x04xt\n"))},
        {"text header not zero", record(3, 248, header_set)},
        {"bytes after the text's end", record(3, 248, past_zero)},
        {"old result of kind 9", record(4, 72, zeros(28) + le32(30011) + le16(9) + zeros(38))},
    };
    for (const auto& c : cases) {
        // The bad record stands between two good ones, so each case shows both that it is left out
        // and that reading picks up again right after it. The last record also marks the accepted
        // side of the checks: a large exponent and, for kind 0, a depth of zero.
        write_file("quarr.spl", "\x03" + record(3, 248, text_image("first\n")) + c.record +
                                    record(4, 88, result_image(2000000000, 0, "")));
        auto recs = read_all();
        ASSERT_EQ(recs.size(), 2u) << c.what;
        EXPECT_EQ(hex(recs[0].bytes), hex(text_image("first\n"))) << c.what;
        EXPECT_EQ(hex(recs[1].bytes), hex(result_image(2000000000, 0, ""))) << c.what;
    }
}

// A whole record followed by bytes that are none is kept, even when bytes
// inside it look like the head of a record (an exponent of 0x00E20003 is
// the head of an older text).
TEST_F(SpoolTest, WholeRecordBeforeCorruptBytesIsKept)
{
    // Starts with a proper result head, but the image under it has text in its leading bytes and
    // zero as its exponent, so it fails as a record by content and not by length.
    const std::string garbage = le16(4) + le16(88) + zeros(20) + "printable text only" + zeros(260);
    // In the first record the exponent's bytes are 03 00 E2 00, which read as kind 3 and length
    // 226. A search that started inside this record, and not after it, would take them for a head.
    for (const std::string& first :
         {record(4, 88, result_image(0x00E20003, 1, "0123456789ABCDEF")), record(3, 248, text_image("first\n"))}) {
        write_file("quarr.spl", "\x03" + first + garbage + record(3, 248, text_image("after\n")));
        auto recs = read_all();
        ASSERT_EQ(recs.size(), 2u);
        // substr(4) drops the kind and length, leaving the image that read_all returns.
        EXPECT_EQ(hex(recs[0].bytes), hex(first.substr(4)));
        EXPECT_EQ(hex(recs[1].bytes), hex(text_image("after\n")));
    }
}

// Older records: a text of 226 bytes (text at byte 26), a result of 72
// (exponent at 28, kind at 32, value at 40), neither zero-filled.
std::string old_text(const std::string& text)
{
    std::string img = zeros(226);
    img.replace(26, text.size(), text);
    img.replace(26 + text.size() + 1, 5, "stale");
    return record(3, 226, img);
}

// The result kind is fixed at 1, which the check in the torn-record test relies on when it builds
// the expected image.
std::string old_result(int32_t exponent, const std::string& value)
{
    std::string img = zeros(72);
    img.replace(28, 4, le32(exponent));
    img.replace(32, 2, le16(1));
    img.replace(40, value.size(), value);
    return record(4, 72, img);
}

// An older record torn at each kind of place (in its head, its image's
// head, its text or value, after them), then records of either layout that
// an older version appended after the torn bytes. Every whole record reads
// back once, the torn one never; and an append cuts none of them.
TEST_F(SpoolTest, OlderRecordTornAnywhereLosesNoWholeRecord)
{
    const std::string first = old_text("M30611 is not prime. Res64: 31383223B9F8A21B. Wc1: 00000000,0\n");
    const std::string torn_text = old_text("M30613 is not prime. Res64: B45A38EABE370AEF. Wc1: 00000000,0\n");
    const std::string torn_result = old_result(30613, "B45A38EABE370AEF");
    const std::string o_res = old_result(30615, "DDE106681F9D3616");
    const std::string o_text = old_text("M30619 is not prime.\n");
    const std::string t_res = record(4, 88, result_image(30617, 1, "0FCB87E43CBCB70F"));
    const std::string t_text = record(3, 248, text_image("M30617 is not prime.\n"));
    const std::vector<std::vector<std::string>> afters = {
        {o_res, t_res}, {o_res, o_text}, {o_text, o_res}, {o_res, o_res, t_res}, {t_text}, {o_text}, {t_res, o_res}};
    struct Tear {
        const std::string* whole;
        // Cuts count from the record's head. In the text record the image starts at 4 and the text
        // at 30, runs to 91 and is followed by its zero at 92; in the result record the exponent
        // is at 32, the kind at 36 and the value at 44 to 59. The cuts fall inside these fields,
        // on their borders and behind them, up to one byte short of the whole record.
        std::vector<size_t> cuts;
    } tears[] = {{&torn_text, {1, 3, 4, 20, 29, 30, 62, 90, 101, 138, 150, 154, 200, 229}},
                 {&torn_result, {2, 4, 20, 32, 36, 44, 50, 60, 71, 75}}};
    for (const Tear& t : tears) {
        for (size_t cut : t.cuts) {
            for (size_t a = 0; a < afters.size(); ++a) {
                SCOPED_TRACE(testing::Message() << "torn " << t.whole->size() << " at " << cut << ", after it " << a);
                std::string spool = "\x03" + first + t.whole->substr(0, cut);
                // The torn record is not among the expected ones; its remaining bytes must not
                // show up as a record of their own either, which the size comparison catches.
                std::vector<std::string> want = {first.substr(4)};
                for (const std::string& r : afters[a]) {
                    spool += r;
                    want.push_back(r.substr(4));
                }
                write_file("quarr.spl", spool);
                auto check = [&](const std::vector<std::string>& expected) {
                    auto recs = read_all();
                    ASSERT_EQ(recs.size(), expected.size());
                    for (size_t i = 0; i < expected.size(); ++i) {
                        const std::string& w = expected[i];
                        // Older records come back in today's layout.
                        const bool text = w.size() != 88 && w.size() != 72;
                        std::string bytes = w;
                        // Building from a C string stops at the text's zero, so "stale" doesn't
                        // get into the expected image.
                        if (w.size() == 226) bytes = text_image(std::string(w.c_str() + 26));
                        if (w.size() == 72)
                            bytes = result_image(int32_t(uint8_t(w[28]) | uint8_t(w[29]) << 8 | uint8_t(w[30]) << 16),
                                                 1, std::string(w.c_str() + 40));
                        EXPECT_EQ(recs[i].kind, text ? 3 : 4) << i;
                        EXPECT_EQ(hex(recs[i].bytes), hex(bytes)) << i;
                    }
                };
                check(want);
                spool_add_message(SPOOL_KIND_TEXT, "new\n");
                // One text record is 252 bytes. Any smaller growth would mean that the append had
                // cut or overwritten bytes, possibly a whole record behind the torn one.
                EXPECT_EQ(read_file("quarr.spl").size(), spool.size() + 252) << "an append cut bytes";
                want.push_back(text_image("new\n"));
                check(want);
            }
        }
    }
}

// Two ways to end too early: a head that promises 248 bytes with only 10 present, and a head cut
// after its kind. The record before stays readable in both.
TEST_F(SpoolTest, TruncatedLastRecordIsTheEnd)
{
    write_file("quarr.spl",
               "\x01" + record(3, 248, text_image("one\n")) + record(3, 248, zeros(10)));
    auto recs = read_all();
    ASSERT_EQ(recs.size(), 1u);
    write_file("quarr.spl", "\x01" + record(3, 248, text_image("one\n")) + le16(3));
    EXPECT_EQ(read_all().size(), 1u);
}

TEST_F(SpoolTest, MarkSentSkipsTheRecordNextTime)
{
    spool_add_message(SPOOL_KIND_TEXT, "a\n");
    spool_add_message(SPOOL_KIND_TEXT, "b\n");
    FILE* f = spool_open();
    ASSERT_NE(f, nullptr);
    spool_read_flags(f);
    long off;
    int16_t kind;
    uint8_t buf[SPOOL_RECORD_BUFFER];
    spool_read_next(f, &off, &kind, buf);
    // The offset is that of the record's head, directly after the flag byte, and spool_mark_sent
    // takes the same value.
    EXPECT_EQ(off, 1);
    EXPECT_TRUE(spool_mark_sent(f, off));
    // Marking must not disturb the reading position: this call has to return the second record,
    // not the first one again.
    spool_read_next(f, &off, &kind, buf);
    EXPECT_EQ(kind, 3);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 47), "b\n");
    std::fclose(f);
    auto recs = read_all();
    ASSERT_EQ(recs.size(), 1u);
    // Only the kind turns into -1; the record keeps its place, so later offsets stay valid.
    EXPECT_EQ(read_file("quarr.spl").substr(1, 2), le16(-1));
}

struct DropCase {
    const char* name;
    std::string before;  // the spool's bytes
    uint8_t bits;        // the flags taken off
    bool kept;           // the spool is still there
    std::string after;   // its bytes then
};

// Dropping flags keeps what is owed, as the file holds it: the records not
// sent, in their order and bytes (the older layout too), under their flags;
// records marked sent and bytes that are no record go, and the file goes
// only when no flag and no record is left.
TEST_F(SpoolTest, DroppingFlagsKeepsOnlyWhatIsOwed)
{
    const std::string sent_text = record(-1, 248, text_image("sent\n"));
    const std::string text = record(3, 248, text_image("owed\n"));
    const std::string result = record(4, 88, result_image(30011, 1, "4E48E5888CB73BA9"));
    std::string old_image = zeros(72);
    old_image.replace(28, 4, le32(30013));
    old_image.replace(32, 2, le16(1));
    old_image.replace(40, 16, "2A25F828A0054E84");
    const std::string old_result = record(4, 72, old_image);
    const std::string sent_result = record(-1, 88, result_image(30029, 1, "A6F0AF2441D4DB9C"));
    // The resulting flags are the old ones without the dropped bits, plus the bit of each type
    // still owed. In "a_text_owed_sets_its_flag" 0x02 with nothing dropped gains 0x01 for the text
    // and ends as 0x03; in "dates_stay" 0x0b without 0x03 leaves 0x08, and the file remains with
    // that byte alone.
    const DropCase cases[] = {
        {"all_sent", "\x03" + sent_result + sent_text, 0x03, false, ""},
        {"owed_between_sent", "\x03" + sent_result + text + sent_text + old_result, 0x83, true,
         "\x03" + text + old_result},
        {"owed_result_keeps_its_flag_though_dropped", "\x02" + sent_text + result, 0x03, true, "\x02" + result},
        {"a_text_owed_sets_its_flag", "\x02" + result + text, 0x00, true, "\x03" + result + text},
        {"dates_stay", "\x0b" + sent_result, 0x03, true, "\x08"},
        {"dates_dropped", "\x08", 0x08, false, ""},
        {"torn_tail", "\x02" + result + sent_text + result.substr(0, 40), 0x00, true, "\x02" + result},
        {"nothing_to_drop", "\x03" + text + result, 0x00, true, "\x03" + text + result},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("quarr.spl", c.before);
        // A start value that no case expects shows whether the call stored the remaining flags,
        // also when it removed the file and must report 0.
        uint8_t left = 0xEE;
        EXPECT_EQ(spool_drop_flags(c.bits, &left), 1);
        ASSERT_EQ(exists("quarr.spl"), c.kept);
        EXPECT_EQ(left, c.kept ? uint8_t(c.after[0]) : 0);
        if (c.kept) {
            EXPECT_TRUE(read_file("quarr.spl") == c.after);
        }
    }
    std::remove("quarr.spl");
    // With no spool file there is nothing to drop, and that counts as success.
    EXPECT_EQ(spool_drop_flags(0x03), 1);
}

// A result's count of code-3 answers lives in byte 47 of its image: set in
// place, it leaves every record readable as before, also one appended over
// a torn record, whose torn bytes stay skipped; an older record has no room
// for it and is left alone.
TEST_F(SpoolTest, ResultTriesAreKeptInPlaceAndLeaveTheRecordsReadable)
{
    std::string old_result = zeros(72);
    old_result.replace(28, 4, le32(21000037));
    old_result.replace(32, 2, le16(1));
    old_result.replace(40, 16, "0123456789ABCDEF");
    const std::string first = result_image(30011, 1, "4E48E5888CB73BA9");
    const std::string last = result_image(30013, 1, "2A25F828A0054E84");
    // The records begin at offsets 1, 93 and 209: 92 bytes for the first, 76 for the older one at
    // 93, then 40 torn bytes from 169 on.
    const std::string spool = "\x02" + record(4, 88, first) + record(4, 72, old_result) +
                              record(4, 88, result_image(30029, 1, "A6F0AF2441D4DB9C")).substr(0, 40) +
                              record(4, 88, last);
    write_file("quarr.spl", spool);

    FILE* f = spool_open();
    ASSERT_NE(f, nullptr);
    spool_read_flags(f);
    std::vector<long> offsets;
    for (;;) {
        long off;
        int16_t kind;
        uint8_t buf[SPOOL_RECORD_BUFFER];
        spool_read_next(f, &off, &kind, buf);
        if (kind == SPOOL_RECORD_END) break;
        offsets.push_back(off);
    }
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(spool_result_tries(f, offsets[0]), 0);
    // -1 tells "no room for a count" apart from a count of 0, which a new record has.
    EXPECT_EQ(spool_result_tries(f, offsets[1]), -1);
    EXPECT_EQ(spool_result_tries(f, offsets[2]), 0);
    EXPECT_TRUE(spool_set_result_tries(f, offsets[0], 71));
    EXPECT_TRUE(spool_set_result_tries(f, offsets[2], 5));
    EXPECT_EQ(spool_result_tries(f, offsets[0]), 71);
    EXPECT_EQ(spool_result_tries(f, offsets[2]), 5);
    // Closed before the file is opened again, so that anything still buffered in the stream
    // reaches it.
    std::fclose(f);

    std::string counted_first = first, counted_last = last;
    counted_first[SPOOL_RESULT_TRIES] = char(71);
    counted_last[SPOOL_RESULT_TRIES] = char(5);
    const auto recs = read_all();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(hex(recs[0].bytes), hex(counted_first));
    EXPECT_EQ(hex(recs[1].bytes), hex(result_image(21000037, 1, "0123456789ABCDEF")));
    EXPECT_EQ(hex(recs[2].bytes), hex(counted_last));
    const std::string after = read_file("quarr.spl");
    ASSERT_EQ(after.size(), spool.size());
    // Offsets point at the head, so the count lies 4 bytes further plus its place in the image: 1
    // + 4 + 47 = 52 for the first record and 209 + 4 + 47 = 260 for the last.
    const size_t counts[] = {size_t(offsets[0]) + 4 + SPOOL_RESULT_TRIES, size_t(offsets[2]) + 4 + SPOOL_RESULT_TRIES};
    // Those two bytes are the only ones allowed to differ; a change elsewhere, such as in the
    // exponent that starts right after the count, would damage a result.
    for (size_t i = 0; i < spool.size(); ++i) {
        if (after[i] != spool[i]) {
            EXPECT_TRUE(i == counts[0] || i == counts[1]) << i;
        }
    }
}

TEST_F(SpoolTest, UserInformationLines)
{
    std::snprintf(UserID, sizeof UserID, "joe");
    std::snprintf(UserName, sizeof UserName, "Jane Doe");
    std::snprintf(UserEmailAddr, sizeof UserEmailAddr, "jane@example.org");
    std::snprintf(OldUserID, sizeof OldUserID, "oldjoe");
    spool_add_message(SPOOL_KIND_USER_ASKED, nullptr);

    std::string spool = read_file("quarr.spl");
    ASSERT_FALSE(spool.empty());
    // 0x84 is what kind 0x80 sets in FlagsByKind; the two lines queued as texts add 0x01.
    EXPECT_EQ(static_cast<uint8_t>(spool[0]), 0x85);
    auto recs = read_all();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[0].bytes.c_str() + 47, "UID: joe, User: Jane Doe, jane@example.org\n");
    EXPECT_STREQ(recs[1].bytes.c_str() + 47, "Change UID from oldjoe to joe\n");
    std::string results = text_of("results.txt");
    EXPECT_NE(results.find("UID: joe, User: Jane Doe, jane@example.org\n"), std::string::npos);
    EXPECT_NE(results.find("Change UID from oldjoe to joe\n"), std::string::npos);
}

// With UseKestrova at 0 no spool file may even be created, yet the user's line still has to reach
// the results file.
TEST_F(SpoolTest, WithoutServerOnlyTheResultsFileGetsTheLine)
{
    UseKestrova = 0;
    std::snprintf(UserName, sizeof UserName, "Jane");
    std::snprintf(UserEmailAddr, sizeof UserEmailAddr, "j@x");
    spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
    EXPECT_FALSE(exists("quarr.spl"));
    EXPECT_NE(text_of("results.txt").find("User: Jane, j@x\n"), std::string::npos);
    EXPECT_EQ(spool_written, 0);
}

TEST_F(SpoolTest, UnusableSpoolFileIsReported)
{
    // A directory under the spool's name makes opening it for writing fail for every user, root
    // included, which removed permissions would not.
    ASSERT_EQ(mkdir("quarr.spl", 0755), 0);
    std::snprintf(UserName, sizeof UserName, "Jane");
    spool_add_message(SPOOL_KIND_TEXT, "lost\n");
    EXPECT_NE(text_of("quarr.log").find("ERROR: Unable to open spool file.\n"), std::string::npos);
    spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
    // The user line goes to the results file although the spool fails. The e-mail address is empty
    // here, so the line ends in a comma and a space.
    EXPECT_NE(text_of("results.txt").find("User: Jane, \n"), std::string::npos);
    EXPECT_EQ(spool_written, 0);
}

// new_settings sets DaysBetweenCheckins to 28. Exactly 28 days since the last sending is not yet
// due, 29 days is, and a last sending one hour in the future is due as well, so a clock that was
// set back cannot hold the dates up.
TEST_F(SpoolTest, CompletionDatesWhenDue)
{
    struct Case {
        int64_t last_offset;  // from now, seconds
        bool queued;
    } cases[] = {{-10 * 86400, false}, {-29 * 86400, true}, {3600, true}, {-28 * 86400, false}};
    for (const Case& c : cases) {
        std::remove("quarr.spl");
        ini_set_int(local_ini_name, "LastEndDatesSent", static_cast<int32_t>(now + c.last_offset));
        spool_queue_dates_if_due();
        EXPECT_EQ(exists("quarr.spl"), c.queued) << c.last_offset;
        if (c.queued) {
            EXPECT_EQ(hex(read_file("quarr.spl")), "08");
        }
    }
}

// Of seven lines in the two files three are queued, those of "results" first. The "UID: joe/pc1, "
// prefix is taken off and CR LF becomes a single newline. Bracketed lines and messages from the
// server are left out even when they contain "Res64:", so text that merely quotes a result is not
// sent as one.
TEST_F(SpoolTest, RequeueResultLines)
{
    write_file("results", "M11 no factor to 2^60, Wc1: 00000000\r\n");
    write_file("results.txt",
               "[Mon Dec 21 12:00:00 2026]\r\n"
               "UID: joe/pc1, M21000037 is not prime. Res64: 0123456789ABCDEF. Wc1: 1,2,3\r\n"
               "Illegal line in INI file: x\r\n"
               "M3 has a factor: 7\r\n"
               "[M5 Res64: inside a date line]\r\n"
               "Message from Kestrova Server: M7 is not prime. Res64: 0123456789ABCDEF.\r\n");
    spool_requeue_results();
    auto recs = read_all();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_STREQ(recs[0].bytes.c_str() + 47, "M11 no factor to 2^60, Wc1: 00000000\n");
    EXPECT_STREQ(recs[1].bytes.c_str() + 47,
                 "M21000037 is not prime. Res64: 0123456789ABCDEF. Wc1: 1,2,3\n");
    EXPECT_STREQ(recs[2].bytes.c_str() + 47, "M3 has a factor: 7\n");
}

}  // namespace

// A message that does not fit on a full disk is not queued in part: the
// spool stays as it was (a cut record would hide every later one), the
// failure is counted, and with space again the message is queued whole.
TEST_F(SpoolTest, MessageOnAFullDiskLeavesTheSpoolAsItWas)
{
    ASSERT_EQ(mkdir("disk", 0755), 0);
    SmallDisk disk;
    std::string why;
    // Where the small disk cannot be mounted the test is skipped with the reason, not failed.
    if (!disk.mount(dir_ + "/disk", 64 * 1024, &why)) GTEST_SKIP() << why;
    std::snprintf(spool_name, sizeof spool_name, "disk/quarr.spl");
    // Sixteen texts: 63 bytes of the first page left, less than a record.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(spool_add_message(SPOOL_KIND_TEXT, "earlier\n"), 1);
    const std::string old = read_file("disk/quarr.spl");
    // 1 + 16 * 252 = 4033 bytes, 63 short of 4096. On the full disk an append can still put those
    // 63 bytes into the page the file already owns, which is how a cut record could arise.
    ASSERT_EQ(old.size(), 1u + 16 * 252);
    ASSERT_TRUE(disk.fill());

    ServerMessage m;
    comm_result_message(&m, 86243, RESULT_NOT_PRIME, "0123456789ABCDEF");
    const uint32_t failures = results_failures;
    EXPECT_EQ(spool_add_message(SPOOL_KIND_RESULT, &m), 0);
    EXPECT_EQ(spool_add_message(SPOOL_KIND_TEXT, "M86243 result\n"), 0);
    // One failure is counted for each of the two refused messages.
    EXPECT_EQ(results_failures, failures + 2);
    // Covers the flag byte too: the refused result may not leave its flag set without a record
    // behind it.
    EXPECT_EQ(hex(read_file("disk/quarr.spl")), hex(old));

    disk.free_space();
    EXPECT_EQ(spool_add_message(SPOOL_KIND_RESULT, &m), 1);
    EXPECT_EQ(spool_add_message(SPOOL_KIND_TEXT, "M86243 result\n"), 1);
    const std::vector<Read> records = read_all();
    // The 16 earlier texts plus the two retried messages; neither refused attempt left a record
    // behind.
    ASSERT_EQ(records.size(), 18u);
    EXPECT_EQ(hex(records[16].bytes), hex(result_image(86243, 1, "0123456789ABCDEF")));
    EXPECT_EQ(hex(records[17].bytes), hex(text_image("M86243 result\n")));
    EXPECT_EQ(static_cast<uint8_t>(read_file("disk/quarr.spl")[0]), SPOOL_TEXTS | SPOOL_RESULTS);
}
