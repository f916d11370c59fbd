// The one way worktodo.ini's lines change on disk: the changes made in
// memory since the file was last read or written are made again in the
// file as the disk holds it at the write, each on the very line it meant
// (found by the work the line says), so a line added or changed meanwhile
// by the user, an editor or another path is never lost or overwritten.
#pragma once

#include <vector>

struct IniLine;

// base: the lines as the disk had them when mine began from them; mine:
// base with this program's changes; disk: the lines on disk now. The lines
// to write: disk with the removals, rewrites and new lines that lead from
// base to mine. A change whose line is no longer on disk has nothing to do;
// a new line goes after the line it followed in mine, or where that one's
// nearest earlier neighbour still is.
std::vector<IniLine> work_door_merge(const std::vector<IniLine>& base, const std::vector<IniLine>& mine,
                                     const std::vector<IniLine>& disk);

// The same for a settings file (local.ini, quarr.ini): a line is its key,
// so a value stored here replaces the disk's value of that key, and a key
// set or removed on disk meanwhile by another process stays as it is.
std::vector<IniLine> settings_door_merge(const std::vector<IniLine>& base, const std::vector<IniLine>& mine,
                                         const std::vector<IniLine>& disk);
