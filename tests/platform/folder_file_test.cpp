// Opening the folder's files: which names are followed and opened, that no
// open blocks, and the write bits a made file gets from its folder.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

constexpr uid_t NOBODY = 65534;

class OsOpenFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(make_temp_dir("open", &dir)); }
    void TearDown() override { remove_temp_dir(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// What a name is, and what opening it (for reading, or creating through
// it) gives; a link's target is "t".
struct NameCase {
    const char* name;
    void (*make)(const std::string& dir);
    int flags;
    int error;        // 0: opened
    bool target;      // "t" is there afterwards
    bool root_only;   // a name another user made needs root to make
};

void regular(const std::string& d) { write_file(d + "/f", "x"); }
void fifo(const std::string& d) { ASSERT_EQ(mkfifo((d + "/f").c_str(), 0666), 0); }
void folder(const std::string& d) { ASSERT_EQ(mkdir((d + "/f").c_str(), 0755), 0); }
void own_link(const std::string& d)
{
    write_file(d + "/t", "x");
    ASSERT_EQ(symlink("t", (d + "/f").c_str()), 0);
}
void own_dangling_link(const std::string& d) { ASSERT_EQ(symlink("t", (d + "/f").c_str()), 0); }
void foreign(const std::string& d)
{
    ASSERT_EQ(lchown((d + "/f").c_str(), NOBODY, NOBODY), 0);
}
void foreign_link(const std::string& d)
{
    own_link(d);
    foreign(d);
}
void foreign_dangling_link(const std::string& d)
{
    own_dangling_link(d);
    foreign(d);
}
void foreign_fifo(const std::string& d)
{
    fifo(d);
    foreign(d);
}
void device_link(const std::string& d) { ASSERT_EQ(symlink("/dev/null", (d + "/f").c_str()), 0); }

const NameCase NAME_CASES[] = {
    {"regular", regular, O_RDONLY, 0, false, false},
    {"fifo_for_reading", fifo, O_RDONLY, OS_NOT_REGULAR, false, false},
    {"fifo_for_writing", fifo, O_WRONLY | O_APPEND | O_CREAT, OS_NOT_REGULAR, false, false},
    {"directory", folder, O_RDONLY, EISDIR, false, false},
    {"own_link", own_link, O_RDONLY, 0, true, false},
    {"own_dangling_link_created", own_dangling_link, O_WRONLY | O_CREAT, 0, true, false},
    {"link_to_dev_null", device_link, O_WRONLY | O_APPEND | O_CREAT, 0, false, false},
    {"foreign_link", foreign_link, O_RDONLY, OS_FOREIGN_LINK, true, true},
    {"foreign_dangling_link", foreign_dangling_link, O_WRONLY | O_CREAT, OS_FOREIGN_LINK, false, true},
    {"foreign_fifo", foreign_fifo, O_RDWR, OS_NOT_REGULAR, false, true},
};

class OpenedName : public OsOpenFile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenedName, OnlyRegularFilesThroughNamesOfTrustedUsers)
{
    const NameCase& c = GetParam();
    if (c.root_only && geteuid() != 0) GTEST_SKIP() << "a name of another user needs root";
    ASSERT_NO_FATAL_FAILURE(c.make(dir));
    errno = 0;
    const int fd = os_open_file(path("f").c_str(), c.flags);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    EXPECT_EQ(error, c.error) << os_file_error_text(error);
    EXPECT_EQ(file_exists(path("t")), c.target);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenedName, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

// A file made in a folder gets the group's and everyone's write only where
// they may write the folder, whatever the umask lets through.
TEST_F(OsOpenFile, AMadeFileGetsNoWriteBitsItsFolderDoesNotGive)
{
    const struct {
        mode_t folder, file;
    } cases[] = {{0755, 0644}, {0775, 0664}, {02770, 0664}, {0777, 0666}, {01777, 0666}};
    const mode_t umask_before = umask(0);
    for (const auto& c : cases) {
        const std::string name = path("f");
        unlink(name.c_str());
        ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
        const int fd = os_open_file(name.c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        struct stat st{};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.file) << std::oct << c.folder;
        EXPECT_EQ(os_folder_mode(name.c_str()) & 0777 & 0666, c.file) << std::oct << c.folder;
    }
    umask(umask_before);
}

}  // namespace
