// A test folder whose worktodo.ini can be put on a small tmpfs to be made
// full, or made immutable; both faults are undone at the end of the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"
#include "platform/claim.h"

// The folder's write claim on a file, held as the program's own writers
// hold it: an edit made under it never lands between a worker's read of
// the file and its rename, which would undo the edit.
struct HeldWrite {
    HeldWrite(const std::string& folder, const std::string& file)
    {
        char back[4096];
        if (!getcwd(back, sizeof back) || chdir(folder.c_str()) != 0) return;
        claim = folder_write_claim(file.c_str());
        if (chdir(back) != 0) folder_claim_release(&claim);
    }
    ~HeldWrite() { folder_claim_release(&claim); }
    HeldWrite(const HeldWrite&) = delete;
    HeldWrite& operator=(const HeldWrite&) = delete;
    FolderClaim claim;
};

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
    // The write claim on worktodo.ini, by the name quarr.ini gives it.
    std::unique_ptr<HeldWrite> hold_work_write()
    {
        return std::make_unique<HeldWrite>(dir, work.substr(dir.size() + 1));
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
