/*
 * Makes, enters, leaves and removes a test's folder; leave it before removing it, so the process
 * does not stay in a deleted directory.
 */
#include "support/temp_dir.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include <unistd.h>

bool make_temp_dir(const char* tag, std::string* dir)
{
    std::string name = std::string("/tmp/quarrion_") + tag + "_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its NUL.
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) return false;
    *dir = tmpl.data();
    return true;
}

bool enter_temp_dir(const char* tag, std::string* dir, std::string* old_cwd)
{
    char cwd[PATH_MAX];
    // Saved before chdir, or the way back would be lost.
    if (!getcwd(cwd, sizeof cwd)) return false;
    *old_cwd = cwd;
    return make_temp_dir(tag, dir) && chdir(dir->c_str()) == 0;
}

bool leave_temp_dir(const std::string& old_cwd)
{
    return old_cwd.empty() || chdir(old_cwd.c_str()) == 0;
}

bool remove_temp_dir(const std::string& dir)
{
    if (dir.empty()) return true;
    std::error_code e;
    std::filesystem::remove_all(dir, e);
    return !e;
}

void use_utc()
{
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ now.
    tzset();
}
