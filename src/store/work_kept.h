// Finished work whose change worktodo.ini cannot take yet (a full disk, a
// file that refuses writes). Each line that the change removes or rewrites
// is kept where a restart finds it: a removal by '#' over the line's first
// byte in worktodo.ini itself, where the file takes a byte in place, which
// makes the line a comment; else the edit noted in local.ini by the line's
// text. Every read of worktodo.ini applies the notes to those very lines
// (found by the work they say, as work_same_line compares lines), and
// writes the file as it is on disk then, so no reader (the work loop, the
// status report, the server conversation) takes a finished entry for work,
// and a line added meanwhile is never touched. A note and its edit change
// together: while local.ini refuses writes, the edits hold in memory only.
#pragma once

struct IniFile;
struct WorkEdit;

// An edit of worktodo.ini's lines in memory that no write holds yet
// (work_apply_done notes each).
void work_kept_unsaved(const WorkEdit& edit);

// Makes the unsaved edits survive a stop as said above; the lines in memory
// are then read again from disk, the edits applied. 1 when kept; 0 when
// not, and then no mark was placed either (the notes are stored first).
int work_keep_done();

// The wait's step for a kept change: worktodo.ini read again from disk as
// it is now, the kept edits applied, and written whole. 0 when written.
int work_kept_rewrite();

// The ini store calls these for every file after reading it from disk and
// after writing it whole; only the work file has a rule.
void work_kept_after_read(IniFile* file);
void work_kept_after_write(IniFile* file);

// Forgets the unsaved edits (tests, a new set of file names).
void work_kept_reset();
