#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/ini.h"
#include "store/settings.h"
#include "store/text_io.h"
#include "store_fixture.h"

using IniTest = StoreTest;

static std::string get(const char* name, const char* key, const char* def = "<none>")
{
    return ini_get_string(name, key, def);
}

TEST_F(IniTest, ReadingSplitsAtTheFirstEqualsAndKeepsBlanks)
{
    write_bytes("a.ini",
                "# comment\r\n"
                "; another\r\n"
                "[Section]\r\n"
                "\r\n"
                "plain=1\r\n"
                "key = spaced\r\n"
                "url=a=b=c\r\n"
                "=empty key\r\n"
                "Dup=first\r\n"
                "dup=second\r\n"
                "novalue=\r\n");
    struct Case {
        const char* key;
        std::string value;
    };
    const Case cases[] = {
        {"plain", "1"},       {"PLAIN", "1"},          {"key ", " spaced"},
        {"key", "<none>"},    {"url", "a=b=c"},        {"", "empty key"},
        {"DUP", "first"},     {"novalue", ""},         {"# comment", "<none>"},
        {"[Section]", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(get("a.ini", c.key), c.value) << c.key;
    EXPECT_EQ(ini_line_count("a.ini"), 7u);
}

TEST_F(IniTest, LongLinesAreReadWhole)
{
    std::string value(600, 'v');
    write_bytes("a.ini", "OtherGetInfo=" + value + "\r\nnext=1\r\n");
    EXPECT_EQ(get("a.ini", "OtherGetInfo"), value);
    EXPECT_EQ(get("a.ini", "next"), "1");
    char small[8];
    ini_get_string("a.ini", "OtherGetInfo", small, sizeof small, nullptr);
    EXPECT_STREQ(small, "vvvvvvv");
}

TEST_F(IniTest, LineWithoutEqualsIsReportedOnceAndKept)
{
    write_bytes("a.ini", "a=1\r\njunk line\r\nb=2\r\n");
    EXPECT_EQ(get("a.ini", "junk line"), "<none>");
    ini_load("a.ini", 1);
    ini_load("a.ini", 1);
    EXPECT_EQ(results_count("Illegal line in INI file: junk line\r\n"), 1);
    ini_set_string("a.ini", "c", "3");
    EXPECT_EQ(read_bytes("a.ini"), "a=1\r\njunk line\r\nb=2\r\nc=3\r\n");
}

TEST_F(IniTest, GetIntParsesWideAndClamps)
{
    write_bytes("a.ini",
                "big=99999999999\r\nsmall=-99999999999\r\ntext=abc\r\n"
                "lead= 12x\r\nneg=-7\r\nmax=2147483647\r\n");
    EXPECT_EQ(ini_get_int("a.ini", "big", 0), INT32_MAX);
    EXPECT_EQ(ini_get_int("a.ini", "small", 0), INT32_MIN);
    EXPECT_EQ(ini_get_int("a.ini", "text", 5), 0);
    EXPECT_EQ(ini_get_int("a.ini", "lead", 0), 12);
    EXPECT_EQ(ini_get_int("a.ini", "neg", 0), -7);
    EXPECT_EQ(ini_get_int("a.ini", "max", 0), INT32_MAX);
    EXPECT_EQ(ini_get_int("a.ini", "missing", -3), -3);
}

static int write_count;
static int count_writes(size_t offset)
{
    if (offset == 0) ++write_count;
    return 0;
}

TEST_F(IniTest, SettingAValue)
{
    write_bytes("a.ini", "a=1\r\nDup=x\r\ndup=y\r\nTime=1/0:00-1:00\r\nlate=2\r\n");
    text_write_fault = count_writes;
    write_count = 0;
    EXPECT_EQ(ini_set_string("a.ini", "A", "1"), 0);  // same value: no write
    EXPECT_EQ(write_count, 0);
    EXPECT_EQ(ini_set_string("a.ini", "gone", nullptr), 0);
    EXPECT_EQ(write_count, 0);
    EXPECT_EQ(ini_set_string("a.ini", "dup", "z"), 1);  // first of two changes
    EXPECT_EQ(ini_set_string("a.ini", "new", "n"), 1);  // before the Time line
    EXPECT_EQ(ini_set_string("a.ini", "late", "3"), 1); // never after Time
    EXPECT_EQ(ini_set_int("a.ini", "num", -42), 1);
    EXPECT_EQ(ini_set_string("a.ini", "a", nullptr), 1);
    text_write_fault = nullptr;
    EXPECT_EQ(read_bytes("a.ini"),
              "Dup=z\r\ndup=y\r\nnew=n\r\nlate=3\r\nnum=-42\r\nTime=1/0:00-1:00\r\nlate=2\r\n");
    write_bytes("b.ini", "x=1\r\n");
    ini_set_string("b.ini", "y", "2");
    EXPECT_EQ(read_bytes("b.ini"), "x=1\r\ny=2\r\n");
}

TEST_F(IniTest, RefusesWhatWouldNotReadBack)
{
    write_bytes("a.ini", "a=1\r\n");
    const char* bad_values[] = {"x\ny", "x\rq", "x\x1ay"};
    for (const char* v : bad_values) {
        EXPECT_EQ(ini_set_string("a.ini", "a", v), -1);
        EXPECT_EQ(ini_append_line("a.ini", "b", v), -1);
        EXPECT_EQ(ini_insert_line("a.ini", 1, "b", v), -1);
        EXPECT_EQ(ini_replace_line("a.ini", 1, "b", v), -1);
    }
    const char* bad_keys[] = {"k=v", "k\n", "#k", ";k", "[k"};
    for (const char* k : bad_keys) EXPECT_EQ(ini_set_string("a.ini", k, "v"), -1) << k;
    EXPECT_EQ(read_bytes("a.ini"), "a=1\r\n");
    EXPECT_EQ(get("a.ini", "a"), "1");
}

TEST_F(IniTest, LineOperations)
{
    const char* f = "w.ini";
    ini_append_line(f, "b", "2");
    ini_insert_line(f, 0, "a", "1");      // 0 counts as 1
    ini_insert_line(f, 999, "d", "4");    // far beyond: appended
    ini_insert_line_int(f, 3, "c", 3);
    ini_delete_line(f, 0);                // nothing
    ini_delete_line(f, 5);                // nothing
    EXPECT_EQ(read_bytes(f), "a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
    ini_replace_line(f, 2, "B", "two");
    ini_delete_line(f, 1);
    EXPECT_EQ(read_bytes(f), "B=two\r\nc=3\r\nd=4\r\n");
    char key[4], value[8];
    ini_get_line(f, 3, key, sizeof key, value, sizeof value);
    EXPECT_STREQ(key, "d");
    EXPECT_STREQ(value, "4");
    ini_delete_all_lines(f);
    EXPECT_EQ(read_bytes(f), "");
}

TEST_F(IniTest, DeferredWritingAndFlush)
{
    const char* f = "w.ini";
    write_bytes(f, "a=1\r\n");
    IniFile* file = ini_load(f, 0);
    file->write_through = 0;
    ini_append_line(f, "b", "2");
    EXPECT_EQ(file->dirty, 1);
    EXPECT_EQ(read_bytes(f), "a=1\r\n");
    // A reload of a dirty file keeps the memory copy.
    write_bytes(f, "changed=1\r\n");
    ini_load(f, 1);
    EXPECT_EQ(file->lines.size(), 2u);
    // The flush makes the change made here (b added) in the file as the
    // disk has it now: what another process wrote meanwhile stays.
    ini_flush(f);
    EXPECT_EQ(read_bytes(f), "b=2\r\nchanged=1\r\n");
    EXPECT_EQ(file->dirty, 0);
    EXPECT_EQ(file->write_through, 0);
    // A clean file is reloaded and a flush writes nothing.
    write_bytes(f, "edited=1\r\n");
    ini_load(f, 1);
    EXPECT_EQ(get(f, "edited"), "1");
    text_write_fault = count_writes;
    write_count = 0;
    ini_flush(f);
    EXPECT_EQ(write_count, 0);
    text_write_fault = nullptr;
}

// A settings file written while another process changed it on disk: the
// flush makes only this process's changes (on this deferred copy) in the
// file as the disk has it.
TEST_F(IniTest, AWriteKeepsWhatAnotherProcessStored)
{
    struct Case {
        const char* name;
        const char* before;
        const char* key;  // set here (nullptr value: removed)
        const char* value;
        const char* meanwhile;
        const char* after;
    };
    const Case cases[] = {
        {"another_key_changed", "a=1\r\nb=2\r\n", "a", "5", "a=1\r\nb=3\r\nc=4\r\n", "a=5\r\nb=3\r\nc=4\r\n"},
        {"the_same_key_added", "a=1\r\n", "Pid", "7", "a=1\r\npid=9\r\n", "a=1\r\nPid=7\r\n"},
        {"a_key_removed_here", "a=1\r\nb=2\r\n", "b", nullptr, "a=1\r\nb=2\r\nc=4\r\n", "a=1\r\nc=4\r\n"},
        {"a_key_removed_there", "a=1\r\nb=2\r\n", "a", "5", "a=1\r\n", "a=5\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ini_reset();
        const char* f = "s.ini";
        write_bytes(f, c.before);
        ini_load(f, 0)->write_through = 0;
        ini_set_string(f, c.key, c.value);
        write_bytes(f, c.meanwhile);
        EXPECT_EQ(ini_flush(f), 0);
        EXPECT_EQ(read_bytes(f), c.after);
    }
}

TEST_F(IniTest, WriteTestLeavesTheFileAlone)
{
    const char* f = "w.ini";
    EXPECT_EQ(ini_write_test(f), 1);
    struct stat st;
    EXPECT_NE(stat(f, &st), 0);
    write_bytes(f, "a=1\r\n");
    ini_load(f, 1);
    EXPECT_EQ(ini_write_test(f), 1);
    EXPECT_EQ(read_bytes(f), "a=1\r\n");
    EXPECT_EQ(ini_load(f, 0)->dirty, 0);
    static auto fail = [](size_t) { return 1; };
    text_write_fault = +fail;
    EXPECT_EQ(ini_write_test(f), 0);
    text_write_fault = nullptr;
}

TEST_F(IniTest, FailedWriteKeepsTheChangeAndIsLogged)
{
    const char* f = "w.ini";
    write_bytes(f, "a=1\r\n");
    static auto fail = [](size_t) { return 1; };
    text_write_fault = +fail;
    ini_set_string(f, "a", "2");
    text_write_fault = nullptr;
    EXPECT_EQ(read_bytes(f), "a=1\r\n");
    IniFile* file = ini_load(f, 1);  // dirty: not reread
    EXPECT_EQ(file->dirty, 1);
    EXPECT_EQ(get(f, "a"), "2");
    EXPECT_NE(read_bytes(log_name).find("Error writing file w.ini"), std::string::npos);
    ini_set_string(f, "b", "3");     // the next write carries both
    EXPECT_EQ(read_bytes(f), "a=2\r\nb=3\r\n");
}

TEST_F(IniTest, FileThatCannotBeReadIsNeverReplaced)
{
    ASSERT_EQ(mkdir("d.ini", 0700), 0);  // opens, but cannot be read
    ini_set_string("d.ini", "a", "1");
    EXPECT_EQ(ini_write_test("d.ini"), 0);
    struct stat st;
    ASSERT_EQ(stat("d.ini", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(read_bytes(log_name).find("Error writing file d.ini: it could not be read"),
              std::string::npos);
}

TEST_F(IniTest, NewSettingsFilesAreOwnerOnly)
{
    umask(022);
    struct Case {
        const char* name;
        unsigned mode;
    };
    const Case cases[] = {
        {quarr_ini_name, 0600}, {local_ini_name, 0600}, {"kestrova.ini", 0600},
        {worktodo_name, 0644},
    };
    for (const Case& c : cases) {
        ini_set_string(c.name, "k", "v");
        struct stat st;
        ASSERT_EQ(stat(c.name, &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    }
}

// A write cut off at any byte (the process dies there) leaves the file either
// as it was or as it should become, never in between.
static size_t crash_at;
static int crash_here(size_t offset)
{
    if (offset == crash_at) _exit(0);
    return 0;
}

TEST_F(IniTest, InterruptedWriteLeavesOldOrNewFileWhole)
{
    // A line put first: the file is written whole (a line added at the end
    // of a file the disk still holds as read is appended instead).
    const std::string old_bytes = "Test=12345678,64,0\r\nFactor=23456789,60\r\n";
    const std::string new_bytes =
        "DoubleCheck=34567891,68,1\r\nTest=12345678,64,0\r\nFactor=23456789,60\r\n";
    std::vector<size_t> points;
    for (size_t i = 0; i <= new_bytes.size(); ++i) points.push_back(i);
    points.push_back(size_t(-1));  // just before the rename
    for (size_t at : points) {
        write_bytes(worktodo_name, old_bytes);
        ini_reset();
        ini_load(worktodo_name, 0);
        crash_at = at;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            text_write_fault = crash_here;
            ini_insert_line(worktodo_name, 1, "DoubleCheck", "34567891,68,1");
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string now = read_bytes(worktodo_name);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "cut at " << at;
        if (at != size_t(-1) && at <= new_bytes.size()) {
            EXPECT_EQ(now, old_bytes);
        }
    }
    // After a crash the leftover temporary does not stop the next write.
    ini_reset();
    ini_insert_line(worktodo_name, 1, "DoubleCheck", "34567891,68,1");
    EXPECT_EQ(read_bytes(worktodo_name), new_bytes);
}

// A line added at the end of a file the disk still holds as read is
// appended, the file's own bytes kept; a file whose last line has no line
// end, or that changed on disk since, is written whole as before (the
// change merged), so the new line never joins another.
TEST_F(IniTest, ALineAddedAtTheEndIsAppendedOnlyToTheFileAsRead)
{
    struct Case {
        const char* name;
        std::string before;   // on disk when read
        std::string meanwhile;  // written over it after the read ("": none)
        std::string after;
    };
    const Case cases[] = {
        {"as_read", "Test=12345678,64,0\nFactor=23456789,60\n", "",
         "Test=12345678,64,0\nFactor=23456789,60\nDoubleCheck=34567891,68,1\r\n"},
        {"no_line_end", "Test=12345678,64,0", "", "Test=12345678,64,0\r\nDoubleCheck=34567891,68,1\r\n"},
        {"empty", "", "", "DoubleCheck=34567891,68,1\r\n"},
        // Merged: the new line after the line it followed, or at the top
        // when that one is gone.
        {"changed_meanwhile", "Test=12345678,64,0\n", "Test=12345678,64,0\nFactor=23456789,60\n",
         "Test=12345678,64,0\r\nDoubleCheck=34567891,68,1\r\nFactor=23456789,60\r\n"},
        {"same_size_meanwhile", "Test=12345678,64,0\n", "Test=12345678,65,0\n",
         "DoubleCheck=34567891,68,1\r\nTest=12345678,65,0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(worktodo_name, c.before);
        ini_reset();
        ini_load(worktodo_name, 0);
        if (!c.meanwhile.empty()) {
            // Another process's write: a new file renamed over it.
            write_bytes("other.tmp", c.meanwhile);
            ASSERT_EQ(std::rename("other.tmp", worktodo_name), 0);
        }
        ASSERT_EQ(ini_append_line(worktodo_name, "DoubleCheck", "34567891,68,1"), 0);
        EXPECT_EQ(read_bytes(worktodo_name), c.after);
        ini_reset();
        EXPECT_EQ(ini_line_count(worktodo_name), uint32_t(std::count(c.after.begin(), c.after.end(), '\n')));
    }
}

TEST_F(IniTest, CopyBounded)
{
    struct Case {
        const char* src;
        size_t size;
        const char* out;
    };
    const Case cases[] = {
        {"abc", 4, "abc"}, {"abc", 3, "ab"}, {"abc", 1, ""}, {"", 5, ""},
    };
    for (const Case& c : cases) {
        char buf[8] = "zzzzzzz";
        ini_copy_bounded(buf, c.size, c.src);
        EXPECT_STREQ(buf, c.out) << c.src << " " << c.size;
    }
    char untouched[2] = "q";
    ini_copy_bounded(untouched, 0, "abc");
    EXPECT_STREQ(untouched, "q");
}
