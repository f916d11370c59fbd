// The INI store: quarr.ini, local.ini, worktodo.ini and kestrova.ini held in
// memory as key=value lines, read on first use and written back whole
// (at once, or on ini_flush for deferred files), and the Time= run windows
// that make the lines below a Time line count only inside their windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct IniLine {
    std::string key;
    std::string value;
    int active = 1;      // 0: a Time line above is outside its window
    int has_equals = 1;  // 0: a line without '=' kept as read (key = text)
};

struct IniFile {
    std::string name;       // exactly as the caller gave it
    int write_through = 1;  // 0: changes only mark the file dirty
    int dirty = 0;          // memory copy differs from disk
    int unreadable = 0;     // exists but could not be read: never replaced
    int read_error = 0;     // why it could not be read (errno, TEXT_UTF16)
    // Read with a UTF-8 byte-order mark before its first line: written back
    // with it, as the user's editor saved it.
    int byte_order_mark = 0;
    // Why the last write failed ("" after one that worked): a failure is
    // reported when its cause is new, not at every write.
    std::string write_error;
    // The time its lines were last marked by their Time lines (0: never): a
    // reload marks the new lines as of that time, so a write between two
    // reads of settings does not wake the lines of closed windows.
    uint32_t schedule_time = 0;
    std::vector<IniLine> lines;
    // Set anew at every change of lines (ini_lines_changed): a number no
    // other state of any file's lines has had, so what is derived from them
    // is derived again only when they change.
    uint64_t lines_stamp = 0;
    // Its lines as the disk last had them (read or written), so a write
    // makes only the changes made since, in the file as it is on disk then.
    std::vector<IniLine> base;
    // The lines_stamp of the lines when base was last taken from them.
    uint64_t base_stamp = 0;
    // Lines were only added at the end since the state of this stamp (0:
    // not so): what was derived from that state or a later one is extended
    // by the new lines, not made again (ini_lines_grown).
    uint64_t grown_from = 0;
    // The file on disk as this process last read or wrote it, so that a
    // write of lines added at the end can append them when the disk still
    // holds exactly base (disk_known 0: not known).
    int disk_known = 0;
    uint64_t disk_dev = 0, disk_ino = 0;
    int64_t disk_size = 0, disk_mtime_ns = 0, disk_ctime_ns = 0;
};

// Every file used so far, in order of first use; never freed.
extern std::vector<std::unique_ptr<IniFile>> ini_files;

// When the current run window ends / the next one begins (seconds of the
// run-time clock); 0 when none.
extern uint32_t schedule_window_end;
extern uint32_t schedule_next_start;

// The file of the name, read from disk on first use; with reload set, a
// clean file is read again. Never nullptr.
IniFile* ini_load(const char* name, int reload);
// Why the file of the name could not be read (errno, TEXT_UTF16 for a file
// saved as UTF-16); 0 when it was read or is missing.
int ini_read_error(const char* name);
// To be called at every change of the file's lines (an edit, a read, a
// merge), by any code that changes them.
void ini_lines_changed(IniFile* file);
// The same for lines added at the end and no other change.
void ini_lines_grown(IniFile* file);
// Writes the file (write-through) or marks it dirty (deferred, returns 0).
// A file is written through work_door_merge (the work file) or
// settings_door_merge: only the changes made since its last read or write,
// in the file as the disk holds it then, under the folder's claim on the
// file's write (platform/claim.h), so two processes never undo each other.
// 0 on success, -1 when the file could not be written (logged; the memory
// copy stays and is marked dirty so the next save retries).
int ini_save(IniFile* file);

// Value of the first active line with the key (case-insensitive), else the
// default (nullptr: empty), cut to fit buf.
void ini_get_string(const char* name, const char* key, char* buf,
                    size_t size, const char* def);
std::string ini_get_string(const char* name, const char* key,
                           const char* def = nullptr);
// The value as a signed 32-bit integer; out-of-range numbers are clamped,
// text that is no number gives 0.
int32_t ini_get_int(const char* name, const char* key, int32_t def);

// Sets, adds (before the first Time line) or, with value nullptr, deletes
// the key. 1 when the file changed, 0 when nothing had to change, -1 when
// the key or value cannot be stored (CR, LF or Ctrl-Z in either, '=' in the
// key, a key that would read back as a comment).
int ini_set_string(const char* name, const char* key, const char* value);
int ini_set_int(const char* name, const char* key, int32_t value);
void ini_set_write_through(const char* name, int flag);
// Writes a dirty file; the write-through mode is left as it was. 0 when
// written (or clean), -1 when not (logged; errno tells why).
int ini_flush(const char* name);
// The same for a retry of a failure already logged: nothing is logged.
int ini_flush_again(const char* name);
// Proves the file can be written with its lines (or a dummy line when it
// has none) and replaced as a save replaces it (text_check_replaceable),
// without changing its content on disk. 1 success, 0 failure.
int ini_write_test(const char* name);

// Line operations; lines count from 1. Those that store a key and value
// refuse what ini_set_string refuses and then return -1 without a change.
// A line read without '=' gives its whole text as key and an empty value;
// it is written back as it was read.
void ini_get_line(const char* name, uint32_t n, char* key, size_t key_size,
                  char* value, size_t value_size);
uint32_t ini_line_count(const char* name);
int ini_replace_line(const char* name, uint32_t n, const char* key,
                     const char* value);
int ini_insert_line(const char* name, uint32_t n, const char* key,
                    const char* value);
int ini_insert_line_int(const char* name, uint32_t n, const char* key,
                        int32_t value);
int ini_append_line(const char* name, const char* key, const char* value);
void ini_delete_line(const char* name, uint32_t n);
void ini_delete_all_lines(const char* name);

// The line as the file holds it: key=value, or the text of a line read
// without '='.
std::string ini_line_text(const IniLine& line);

// Keys compare without regard to ASCII case.
bool ini_key_equal(const std::string& a, const char* b);

// Copies src whole when shorter than size, else its first size-1 bytes or
// fewer: a UTF-8 character is not split.
void ini_copy_bounded(char* dest, size_t size, const char* src);

// ---- Time= schedule --------------------------------------------------------

// One item d1[-d2]/h1[:m1]-h2[:m2]: days 1 (Monday) to 7, minutes from the
// start of the day. Hours have no upper limit, so the minutes are wide.
struct ScheduleItem {
    int32_t day_first = 1;
    int32_t day_last = 7;
    int64_t start_minute = 0;
    int64_t end_minute = 0;
};

// Marks the file's lines active or inactive by its Time lines as of now and
// sets the two schedule globals. Every later reload of the file marks its
// lines as of the same time, leaving the globals alone.
void ini_apply_schedule(const char* name);
// 1 when time t lies inside one of the value's windows; sets the globals.
// A time beyond the clock's range is held at its last second.
int ini_schedule_window(const char* value, uint32_t t);
// Reads one item and moves the cursor past it and one following ','.
// 1 for a usable item; 0 for a bad one (no days 1-7 in order, an end not
// after the start, or stray text), which callers skip.
int ini_parse_schedule_item(const char** cursor, ScheduleItem* item);

// Forgets every file and the schedule state (tests and a fresh start).
void ini_reset();
