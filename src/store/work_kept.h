// Finished work whose removal worktodo.ini cannot take yet (a full disk, a
// file that refuses writes). The change is kept where a restart finds it:
// marked in worktodo.ini itself where the file takes a byte in place, else
// noted in local.ini, which every read of worktodo.ini then applies until a
// rewrite of worktodo.ini holds it. So no reader (the work loop, the status
// report, the server conversation) ever takes a finished entry for work.
#pragma once

#include <cstdint>
#include <string>

struct IniFile;

// Makes the change, already applied to the lines in memory, survive a stop.
// Each line of worktodo.ini on disk that it removes gets '#' over its first
// byte, which makes it a comment and takes no room on the disk. A change
// that rewrites a line, or a file that takes no write at all, gets the
// change noted in local.ini instead. 1 when kept.
int work_keep_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, uint32_t value);

// The ini store calls these for worktodo.ini: after reading it from disk
// (the changes noted in local.ini are applied to the lines read; 1 when one
// changed them), and after writing it whole (the file holds them now, and
// their notes go).
int work_apply_kept(IniFile* file);
void work_kept_written();

// Whether a line read from worktodo.ini is an entry that work_keep_done
// marked as a comment.
bool work_kept_mark(const std::string& text);

// Forgets what was read of local.ini (tests, a new set of file names).
void work_kept_reset();
