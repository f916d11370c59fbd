#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/claim.h"
#include "store/text_io.h"
#include "store_fixture.h"
#include "support/small_disk.h"

using TextIoTest = StoreTest;

// Every line end a file may hold ends one line; a Ctrl-Z is data except as
// the file's very last byte.
TEST_F(TextIoTest, ReadingEndsLinesAtCrLfCrOrLfAndDropsOnlyAFinalCtrlZ)
{
    struct Case {
        const char* disk;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a=1\r\nb=2\r\n", {"a=1", "b=2"}},
        {"a=1\nb=2", {"a=1", "b=2"}},                         // no final line end
        {"a=1\rb=2\r", {"a=1", "b=2"}},                       // lone CRs
        {"a=1\rb=2\nc=3\r\nd=4", {"a=1", "b=2", "c=3", "d=4"}},  // mixed
        {"a=1\r\n\x1a" "b=2\r\n", {"a=1", "\x1a" "b=2"}},    // Ctrl-Z is data
        {"a=x\x1ay\r\nb=2\r\n", {"a=x\x1ay", "b=2"}},
        {"a=1\r\nb=2\r\n\x1a", {"a=1", "b=2"}},                // a final Ctrl-Z goes
        {"a=1\r\nb=2\x1a", {"a=1", "b=2"}},
        {"a=1\r\n\x1a\x1a", {"a=1", "\x1a"}},                   // only the last one
        {"x\r\r\ny\r\n", {"x", "", "y"}},                     // a lone CR, then CR LF
        {"\r\n\r\n", {"", ""}},
        {"\n\r", {"", ""}},
        {"\x1a", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        write_bytes("t.txt", c.disk);
        std::vector<std::string> lines;
        ASSERT_TRUE(text_read_lines("t.txt", lines));
        EXPECT_EQ(lines, c.lines) << c.disk;
    }
    std::vector<std::string> lines;
    EXPECT_FALSE(text_read_lines("missing.txt", lines));
}

// Byte-order marks at the start of a line are no part of it; one anywhere
// else is text. The offsets are those of the disk.
TEST_F(TextIoTest, ByteOrderMarksAtTheStartOfALineAreSkipped)
{
    struct Case {
        const char* name;
        std::string disk;
        std::vector<std::string> lines;
        bool marked;
        std::vector<off_t> starts;
    };
    const std::string mark = "\xef\xbb\xbf";
    const Case cases[] = {
        {"first_line", mark + "Test=1061,60,1\r\nb=2\r\n", {"Test=1061,60,1", "b=2"}, true, {3, 19}},
        {"mark_alone", mark, {}, true, {}},
        {"mark_then_empty_line", mark + "\r\na=1", {"", "a=1"}, true, {3, 5}},
        // Files joined end to end: a mark at the start of any line is none
        // of its text.
        {"two_marks", mark + mark + "a=1", {"a=1"}, true, {6}},
        {"mark_before_a_later_line", "a=1\r\n" + mark + "b=2\n" + mark + mark + "\n", {"a=1", "b=2", ""}, false,
         {0, 8, 18}},
        {"mark_inside_a_line", "a=" + mark, {"a=" + mark}, false, {0}},
        {"half_a_mark", "\xef\xbb" "a=1", {"\xef\xbb" "a=1"}, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("t.txt", c.disk);
        std::vector<std::string> lines;
        bool marked = !c.marked;
        ASSERT_TRUE(text_read_lines("t.txt", lines, &marked));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(marked, c.marked);
        std::vector<off_t> starts;
        ASSERT_TRUE(text_read_lines_at("t.txt", lines, starts));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(starts, c.starts);
    }
}

TEST_F(TextIoTest, WritingEndsLinesWithCrLf)
{
    ASSERT_EQ(text_append_file("t.txt", "one\ntwo\n"), 1);
    ASSERT_EQ(text_append_file("t.txt", "three\n"), 1);
    EXPECT_EQ(read_bytes("t.txt"), "one\r\ntwo\r\nthree\r\n");
    ASSERT_EQ(text_replace_file("t.txt", "new\n"), 1);
    EXPECT_EQ(read_bytes("t.txt"), "new\r\n");
}

// Outside text: control bytes go; for one line of a file, line ends become
// blanks; valid UTF-8 stays.
TEST(PrintableText, OneLineTurnsLineEndsIntoBlanks)
{
    const std::string text = "a\tb\x1b[2J\x07\x7f\x01\r\nc\n\xe2\x80\xa6";
    EXPECT_EQ(text_printable(text, TEXT_KEEP_LINES), "a\tb[2J\nc\n\xe2\x80\xa6");
    EXPECT_EQ(text_printable(text, TEXT_ONE_LINE), "a\tb[2J  c \xe2\x80\xa6");
    EXPECT_EQ(text_printable(text, TEXT_ONE_LINE_WHOLE), "a\tb[2J  c \xe2\x80\xa6");
}

// The C1 controls go, raw or UTF-8-encoded, as the ones below a blank do;
// each piece that is no UTF-8 is shown as one U+FFFD; valid UTF-8, up to
// the last code point, stays as it is. Every mode treats them alike.
TEST(PrintableText, C1ControlsGoAndWhatIsNoUtf8IsReplaced)
{
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string bad = "\xef\xbf\xbd";  // U+FFFD
    const Case cases[] = {
        {"csi_raw_and_encoded", "Hi\x9b" "2J\xc2\x9b" "31mX", "Hi" + bad + "2J31mX"},
        {"every_encoded_c1", "a\xc2\x80\xc2\x85\xc2\x90\xc2\x9d\xc2\x9f" "b", "ab"},
        {"raw_c1_bytes", "a\x80\x85\x9f" "b", "a" + bad + bad + bad + "b"},
        {"ff_and_fe", "\xff" "x\xfe", bad + "x" + bad},
        {"lone_lead_byte", "Andr\xc3", "Andr" + bad},
        {"lead_byte_before_ascii", "\xc3" "A", bad + "A"},
        {"latin1_name", "Ren\xe9 M\xfcller", "Ren" + bad + " M" + bad + "ller"},
        {"overlong_slash", "\xc0\xaf", bad + bad},
        {"overlong_three_bytes", "\xe0\x80\xaf", bad + bad + bad},
        {"overlong_encoded_c1", "\xe0\x82\x9b", bad + bad + bad},
        {"surrogate", "\xed\xa0\x80", bad + bad + bad},
        {"past_last_code_point", "\xf4\x90\x80\x80", bad + bad + bad + bad},
        {"lead_beyond_f4", "\xf5\x80", bad + bad},
        // A sequence cut short is one piece, however much of it is there.
        {"three_bytes_cut_at_the_end", "x\xe2\x82", "x" + bad},
        {"four_bytes_cut_before_ascii", "\xf0\x9f\x98" "y", bad + "y"},
        {"accented_name_kept", "Andr\xc3\xa9 \xc5\x81\xc3\xb3" "d\xc5\xba", "Andr\xc3\xa9 \xc5\x81\xc3\xb3" "d\xc5\xba"},
        {"first_after_c1_kept", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        {"three_and_four_bytes_kept", "\xe2\x82\xac \xe2\x80\xa6 \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "\xe2\x82\xac \xe2\x80\xa6 \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        {"edges_kept", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_printable(c.text, TEXT_KEEP_LINES), c.shown);
        EXPECT_EQ(text_printable(c.text, TEXT_ONE_LINE), c.shown);
        EXPECT_EQ(text_printable(c.text, TEXT_ONE_LINE_WHOLE), c.shown);
        // What is shown is shown again as it is.
        EXPECT_EQ(text_printable(c.shown, TEXT_KEEP_LINES), c.shown);
    }
}

// The Unicode line and paragraph separators end lines as LF does; the
// direction controls go in every mode; the characters around them, and
// those next to them in the table, stay.
TEST(PrintableText, LineSeparatorsEndLinesAndDirectionControlsGo)
{
    struct Case {
        const char* name;
        std::string text;
        std::string kept_lines;  // TEXT_KEEP_LINES
        std::string one_line;    // TEXT_ONE_LINE and TEXT_ONE_LINE_WHOLE
    };
    const Case cases[] = {
        {"line_separator", "a\xe2\x80\xa8" "b", "a\nb", "a b"},
        {"paragraph_separator", "a\xe2\x80\xa9" "b", "a\nb", "a b"},
        {"embeddings_and_overrides", "a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae" "b", "ab", "ab"},
        {"isolates", "a\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9" "b", "ab", "ab"},
        {"neighbours_kept", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"cjk_and_emoji_kept", "\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x8e\x89", "\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x8e\x89",
         "\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x8e\x89"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_printable(c.text, TEXT_KEEP_LINES), c.kept_lines);
        EXPECT_EQ(text_printable(c.text, TEXT_ONE_LINE), c.one_line);
        EXPECT_EQ(text_printable(c.text, TEXT_ONE_LINE_WHOLE), c.one_line);
    }
}

// A cut keeps whole characters: one it would split goes whole; bytes that
// are no UTF-8 may be cut anywhere.
TEST(PrintableText, ACutPointNeverSplitsACharacter)
{
    struct Case {
        const char* name;
        std::string text;
        size_t max;
        size_t kept;
    };
    const std::string party = "\xf0\x9f\x8e\x89";
    const Case cases[] = {
        {"fits", "abc", 3, 3},
        {"ascii", "abcd", 2, 2},
        {"four_bytes_after_one", "x" + party, 2, 1},
        {"four_bytes_after_three", "x" + party, 4, 1},
        {"four_bytes_ending_at_the_cut", "x" + party + "y", 5, 5},
        {"two_bytes_across", "Andr\xc3\xa9", 5, 4},
        {"torn_sequence_cut_anywhere", "ab\xf0\x9f\x8e" "cd", 4, 4},
        {"stray_continuation_bytes", "a\x80\x80\x80\x80", 3, 3},
        {"latin1_byte", "Jos\xe9 M", 4, 4},
        {"nothing_kept", party, 3, 0},
        {"max_zero", "abc", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_cut_point(c.text, c.max), c.kept);
    }
}

// A text taken in pieces holds back only a character the piece ends inside:
// a whole one, or bytes that are no UTF-8 whatever follows, go at once.
TEST(PrintableText, AWholeLengthHoldsBackOnlyAStartedCharacter)
{
    struct Case {
        const char* name;
        std::string text;
        size_t whole;
    };
    const std::string party = "\xf0\x9f\x8e\x89";
    const Case cases[] = {
        {"ascii", "abc", 3},
        {"empty", "", 0},
        {"ends_on_an_accent", "Andr\xc3\xa9", 6},
        {"ends_inside_an_accent", "Andr\xc3", 4},
        {"ends_after_one_of_four", "x" + party.substr(0, 1), 1},
        {"ends_after_three_of_four", "x" + party.substr(0, 3), 1},
        {"ends_on_four", "x" + party, 5},
        {"lone_continuation", "a\x80", 2},
        {"lead_that_begins_nothing", "a\xff", 2},
        {"torn_before_the_end", "\xe2\x80" "a\xc3", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_whole_length(c.text), c.whole);
    }
}

// A quote keeps TEXT_QUOTE_MAX bytes of its printable form, never half a
// character, and says how long the whole was; the whole form keeps all.
TEST(PrintableText, AQuoteIsCutAndSaysSo)
{
    struct Case {
        const char* name;
        std::string text;
        std::string quote;
    };
    const std::string full(TEXT_QUOTE_MAX, 'a');
    const std::string euro = "\xe2\x82\xac";
    std::string encoded_csi;
    for (int i = 0; i < 100; ++i) encoded_csi += "\xc2\x9b";
    const Case cases[] = {
        {"fits", full, full},
        {"one_more", full + "b", full + "... (cut, 201 bytes in all)"},
        {"megabyte", std::string(1048576, 'X'), std::string(TEXT_QUOTE_MAX, 'X') + "... (cut, 1048576 bytes in all)"},
        // Counted after the control bytes go: they are not quoted.
        {"control_bytes_dropped", full + std::string(1000, '\x01'), full},
        {"line_ends_count", full + "\n", full + "... (cut, 201 bytes in all)"},
        {"character_across_the_cut", std::string(TEXT_QUOTE_MAX - 1, 'a') + euro,
         std::string(TEXT_QUOTE_MAX - 1, 'a') + "... (cut, 202 bytes in all)"},
        {"character_ending_at_the_cut", std::string(TEXT_QUOTE_MAX - 3, 'a') + euro + "b",
         std::string(TEXT_QUOTE_MAX - 3, 'a') + euro + "... (cut, 201 bytes in all)"},
        // Counted as shown: a C1 control is not, a byte that is no UTF-8
        // is as its U+FFFD, whole on both sides of the cut.
        {"c1_controls_dropped", full + encoded_csi, full},
        {"replacement_across_the_cut", std::string(TEXT_QUOTE_MAX - 1, 'a') + "\xff",
         std::string(TEXT_QUOTE_MAX - 1, 'a') + "... (cut, 202 bytes in all)"},
        {"replacement_ending_at_the_cut", std::string(TEXT_QUOTE_MAX - 3, 'a') + "\xc3" "b",
         std::string(TEXT_QUOTE_MAX - 3, 'a') + "\xef\xbf\xbd... (cut, 201 bytes in all)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_printable(c.text, TEXT_ONE_LINE), c.quote);
        EXPECT_EQ(text_printable(c.text, TEXT_ONE_LINE_WHOLE).size(),
                  text_printable(c.text, TEXT_KEEP_LINES).size());
    }
}

TEST_F(TextIoTest, StdioReaderSeesTranslatedText)
{
    write_bytes("t.txt", "12\r34\r\nword\rx\x1ay\r\n99\r\n\x1a");
    FILE* f = text_open_read("t.txt");
    ASSERT_NE(f, nullptr);
    int a = 0, b = 0;
    char word[16];
    ASSERT_EQ(std::fscanf(f, "%d %d %15s", &a, &b, word), 3);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    EXPECT_STREQ(word, "word");
    char line[16];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);  // the rest of "word"'s line
    EXPECT_STREQ(line, "\n");
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "x\x1ay\n");
    int more = 0;
    EXPECT_EQ(std::fscanf(f, "%d", &more), 1);
    EXPECT_EQ(more, 99);
    EXPECT_EQ(std::fscanf(f, "%d", &more), EOF);
    std::fclose(f);
    EXPECT_EQ(text_open_read("missing.txt"), nullptr);
}

TEST_F(TextIoTest, ReplaceKeepsTheModeOfAnExistingFile)
{
    write_bytes("t.txt", "old\r\n");
    ASSERT_EQ(chmod("t.txt", 0640), 0);
    ASSERT_EQ(text_replace_file("t.txt", "new\n", 0600), 1);
    struct stat st;
    ASSERT_EQ(stat("t.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

static size_t fail_at;
static int fail_at_offset(size_t offset) { return offset == fail_at ? 1 : 0; }

TEST_F(TextIoTest, FailedReplaceLeavesTheOldFileAndNoTemporary)
{
    write_bytes("t.txt", "old\r\n");
    text_write_fault = fail_at_offset;
    for (size_t at : {size_t(0), size_t(3), size_t(-1)}) {
        fail_at = at;
        EXPECT_EQ(text_replace_file("t.txt", "brand new text\n"), 0);
        EXPECT_EQ(read_bytes("t.txt"), "old\r\n");
        struct stat st;
        EXPECT_NE(stat(("t.txt.tmp-" + std::to_string(getpid())).c_str(), &st), 0);
    }
    text_write_fault = nullptr;
}

// On a disk with no free page an append that fits only in part (or not at
// all) leaves the file as it was; with space again the same append is whole.
TEST_F(TextIoTest, AppendOnAFullDiskLeavesTheFileAsItWas)
{
    ASSERT_EQ(mkdir("disk", 0755), 0);
    SmallDisk disk;
    std::string why;
    if (!disk.mount(dir_ + "/disk", 64 * 1024, &why)) GTEST_SKIP() << why;
    struct Case {
        size_t old_size;  // bytes already in the file
        size_t text_size;
    };
    // Room left in the last page: some, none, more than the text but not
    // for its line ends.
    const Case cases[] = {{4096 - 10, 100}, {4096, 100}, {4096 - 56, 50}};
    for (const Case& c : cases) {
        std::string old(c.old_size - 2, 'o');
        old += "\r\n";
        write_bytes("disk/t.txt", old);
        ASSERT_TRUE(disk.fill());
        std::string text;
        while (text.size() < c.text_size) text += "line\n";
        EXPECT_EQ(text_append_file("disk/t.txt", text), 0) << c.old_size;
        const std::string after = read_bytes("disk/t.txt");
        EXPECT_EQ(after.size(), old.size()) << c.old_size;
        EXPECT_TRUE(after == old) << c.old_size;
        disk.free_space();
        EXPECT_EQ(text_append_file("disk/t.txt", text), 1) << c.old_size;
        EXPECT_TRUE(read_bytes("disk/t.txt") == old + text_to_disk(text)) << c.old_size;
    }
}

namespace {

// A process forked to stand for another writer: it runs until killed.
pid_t other_process()
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid;
}

void end_process(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool exists(const std::string& name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

}  // namespace

// The temporaries of t.ini's writes: one of a process that has ended goes
// once no other process is writing t.ini (at a sweep, or inside a write of
// the file); one of a live process, and another file's, stay.
TEST_F(TextIoTest, TemporariesOfEndedWritersGo)
{
    const pid_t live = other_process(), ended = other_process();
    ASSERT_GT(live, 0);
    ASSERT_GT(ended, 0);
    end_process(ended);
    const std::string gone = "t.ini.tmp-" + std::to_string(ended), kept = "t.ini.tmp-" + std::to_string(live),
                      other = "u.ini.tmp-" + std::to_string(ended);
    for (const std::string& name : {gone, kept, other}) write_bytes(name.c_str(), "x");

    // Another process inside its write of t.ini.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        FolderClaim claim = folder_write_claim("t.ini");
        const char byte = claim.fd >= 0 ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        for (;;) pause();
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(held, 1);
    text_sweep_temps("t.ini");
    EXPECT_TRUE(exists(gone));
    end_process(writer);

    text_sweep_temps("t.ini");
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(exists(other));

    write_bytes(gone.c_str(), "x");
    {
        const FolderWrite writing("t.ini");
        ASSERT_EQ(text_replace_file("t.ini", "a=1\n"), 1);
    }
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(kept));
    EXPECT_EQ(read_bytes("t.ini"), "a=1\r\n");
    end_process(live);
}
