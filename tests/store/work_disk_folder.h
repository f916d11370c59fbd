// A test folder whose worktodo.ini can be put on a small tmpfs to be made
// full, or made immutable; both faults are undone at the end of the test.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"

class WorkDiskFolder : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        work = path("worktodo.ini");
    }
    void TearDown() override
    {
        std::string why;
        for (const std::string& f : locked) set_immutable(f, false, &why);
        disk.unmount();
        TempFolder::TearDown();
    }
    // worktodo.ini alone in a small tmpfs; quarr.ini must name it there.
    void on_small_disk()
    {
        std::string why;
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        if (!disk.mount(path("disk"), 64 * 1024, &why)) GTEST_SKIP() << why;
        work = path("disk/worktodo.ini");
    }
    // Makes the file immutable (on) or writable again.
    void lock(const std::string& file, bool on)
    {
        std::string why;
        if (on) locked.push_back(file);
        ASSERT_TRUE(set_immutable(file, on, &why)) << why;
    }

    SmallDisk disk;
    std::string work;
    std::vector<std::string> locked;
};
