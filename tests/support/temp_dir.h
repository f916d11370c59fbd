// A test's own folder under /tmp, made fresh and removed afterwards, and the
// surroundings every run should share.
#pragma once

#include <string>

// Makes /tmp/quarrion_<tag>_XXXXXX; false when it cannot.
bool make_temp_dir(const char* tag, std::string* dir);
// Makes the folder and changes into it; old_cwd is where to come back to.
bool enter_temp_dir(const char* tag, std::string* dir, std::string* old_cwd);
// Back to old_cwd; true when that worked or old_cwd is empty.
bool leave_temp_dir(const std::string& old_cwd);
// Removes dir and all in it; true when that worked or dir is empty.
bool remove_temp_dir(const std::string& dir);
// Local time is UTC, so times read the same on every machine.
void use_utc();
