#include "store/ini.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/claim.h"
#include "store/clock.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"
#include "store/work_door.h"
#include "store/work_kept.h"

std::vector<std::unique_ptr<IniFile>> ini_files;
uint32_t schedule_window_end = 0;
uint32_t schedule_next_start = 0;

// Texts already reported, so a bad line or Time item is told once per run
// and not at every reload.
static std::set<std::string> ini_reported;

static void ini_report_once(const std::string& tag, const std::string& message)
{
    if (!ini_reported.insert(tag).second) return;
    results_write_or_print(message.c_str());
}

bool ini_key_equal(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// What a line of the file may not hold: it would not read back as written.
static bool ini_storable(const char* key, const char* value)
{
    if (!key) return false;
    if (std::strpbrk(key, "=\r\n\x1a")) return false;
    if (key[0] == '#' || key[0] == ';' || key[0] == '[') return false;
    if (value && std::strpbrk(value, "\r\n\x1a")) return false;
    return true;
}

static uint64_t ini_last_stamp = 0;

void ini_lines_changed(IniFile* file)
{
    file->lines_stamp = ++ini_last_stamp;
    file->grown_from = 0;
}

void ini_lines_grown(IniFile* file)
{
    if (file->grown_from == 0) file->grown_from = file->lines_stamp;
    file->lines_stamp = ++ini_last_stamp;
}

// ---- The file on disk as last seen ------------------------------------------

static int64_t ini_nanoseconds(const struct timespec& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

static void ini_remember_disk(IniFile* file, const struct stat& st)
{
    file->disk_known = 1;
    file->disk_dev = uint64_t(st.st_dev);
    file->disk_ino = uint64_t(st.st_ino);
    file->disk_size = int64_t(st.st_size);
    file->disk_mtime_ns = ini_nanoseconds(st.st_mtim);
    file->disk_ctime_ns = ini_nanoseconds(st.st_ctim);
}

// Whether st is the file as this process last read or wrote it: any write
// or replacement since changes its size, its times or its inode.
static bool ini_disk_unchanged(const IniFile* file, const struct stat& st)
{
    return file->disk_known && S_ISREG(st.st_mode) && file->disk_dev == uint64_t(st.st_dev) &&
           file->disk_ino == uint64_t(st.st_ino) && file->disk_size == int64_t(st.st_size) &&
           file->disk_mtime_ns == ini_nanoseconds(st.st_mtim) &&
           file->disk_ctime_ns == ini_nanoseconds(st.st_ctim);
}

static void ini_mark_lines(IniFile* file, uint32_t t);

static void ini_read_from_disk(IniFile* file)
{
    file->lines.clear();
    ini_lines_changed(file);
    file->unreadable = 0;
    file->read_error = 0;
    std::vector<std::string> raw;
    bool marked = false;
    const bool read = text_read_lines(file->name.c_str(), raw, &marked);
    file->byte_order_mark = marked ? 1 : 0;
    if (!read) {
        // A missing file reads as empty; one that is there but cannot be
        // read must not be replaced by the little the program knows of it
        // (one saved as UTF-16 is left as the user's editor wrote it).
        if (errno != ENOENT) {
            file->unreadable = 1;
            file->read_error = errno;
        }
        return;
    }
    std::vector<std::string> illegal;
    for (std::string& text : raw) {
        if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[') continue;
        IniLine line;
        size_t eq = text.find('=');
        if (eq == std::string::npos) {
            // Kept as it is, so the next write does not lose it.
            line.key = text;
            line.has_equals = 0;
            illegal.push_back(text);
        } else {
            line.key = text.substr(0, eq);
            line.value = text.substr(eq + 1);
        }
        file->lines.push_back(std::move(line));
    }
    if (file->schedule_time != 0) {
        const uint32_t window_end = schedule_window_end, next_start = schedule_next_start;
        ini_mark_lines(file, file->schedule_time);
        schedule_window_end = window_end;
        schedule_next_start = next_start;
    }
    // Reported after the file is complete: the report itself may read INI
    // files. The line is quoted printable: a NUL or control byte in it would
    // cut the report short of its line end or drive the terminal.
    for (const std::string& text : illegal)
        ini_report_once(file->name + '\n' + text,
                        "Illegal line in INI file: " + text_printable(text, TEXT_ONE_LINE) + "\n");
}

IniFile* ini_load(const char* name, int reload)
{
    IniFile* file = nullptr;
    for (auto& f : ini_files)
        if (f->name == name) {
            file = f.get();
            break;
        }
    if (file) {
        if (!reload || file->dirty) return file;
    } else {
        ini_files.push_back(std::make_unique<IniFile>());
        file = ini_files.back().get();
        file->name = name;
    }
    // Outside the walk above: a file's own rule may read other files. The
    // disk is known only when it did not change while it was read.
    struct stat before, after;
    const bool stated = ::stat(name, &before) == 0;
    ini_read_from_disk(file);
    file->disk_known = 0;
    if (stated && !file->unreadable && ::stat(name, &after) == 0) {
        ini_remember_disk(file, before);
        if (!ini_disk_unchanged(file, after)) file->disk_known = 0;
    }
    file->base = file->lines;
    file->base_stamp = file->lines_stamp;
    work_kept_after_read(file);
    return file;
}

int ini_read_error(const char* name)
{
    return ini_load(name, 0)->read_error;
}

std::string ini_line_text(const IniLine& line)
{
    return line.has_equals ? line.key + "=" + line.value : line.key;
}

static std::string ini_file_text(const IniFile* file)
{
    std::string text(file->byte_order_mark ? TEXT_BYTE_ORDER_MARK : "");
    for (const IniLine& line : file->lines) {
        text += ini_line_text(line);
        text += '\n';
    }
    return text;
}

// Settings files hold passwords: only the owner may read them. The work
// file is an ordinary file.
static mode_t ini_new_file_mode(const std::string& name)
{
    return name == worktodo_name ? 0666 : 0600;
}

static bool ini_write_at(int fd, const char* bytes, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, bytes + done, size - done, at + off_t(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// Lines only added at the end, to a file whose disk copy is still base:
// appended and flushed, which costs the new lines and not the file. They
// are written back to front, each write inside one page of the file: the
// system writes a page whole even when the process is killed, so a write
// cut short leaves a hole before what was written, and the line the hole
// is in reads as no work (a NUL in it); no line is ever cut into a shorter
// one that names other work. false when it is not so (then the file is
// written whole); a write that failed is cut off again.
static bool ini_append_grown(IniFile* file)
{
    if (!file->disk_known || file->unreadable || file->grown_from == 0 || file->base_stamp < file->grown_from ||
        file->lines.size() <= file->base.size())
        return false;
    std::string text;
    for (size_t i = file->base.size(); i < file->lines.size(); ++i) {
        text += ini_line_text(file->lines[i]);
        text += '\n';
    }
    const std::string bytes = text_to_disk(text);
    const int fd = os_open_file(file->name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && ini_disk_unchanged(file, st);
    if (ok && st.st_size == 0) {
        ok = file->base.empty() && !file->byte_order_mark;
    } else if (ok) {
        char last = 0;
        ok = ::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
    }
    const off_t page = off_t(::sysconf(_SC_PAGESIZE));
    if (!ok || page <= 0) {
        ::close(fd);
        return false;
    }
    for (size_t end = bytes.size(); ok && end > 0;) {
        const off_t last_page = (st.st_size + off_t(end) - 1) / page * page;
        const size_t begin = last_page > st.st_size ? size_t(last_page - st.st_size) : 0;
        ok = ini_write_at(fd, bytes.data() + begin, end - begin, st.st_size + off_t(begin));
        end = begin;
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok && ::ftruncate(fd, st.st_size) != 0) file->disk_known = 0;
    struct stat now;
    if (ok) ok = ::fstat(fd, &now) == 0;
    ::close(fd);
    if (!ok) return false;
    ini_remember_disk(file, now);
    file->base.insert(file->base.end(), file->lines.begin() + long(file->base.size()), file->lines.end());
    file->base_stamp = file->lines_stamp;
    return true;
}

// report false: a failure stays out of the log (a retry of one already
// reported). A failure leaves errno the cause.
static int ini_write_whole(IniFile* file, bool report)
{
    bool written = false;
    // A refused name (a link another user made, a FIFO) is named as such.
    const int read_error = file->read_error;
    std::string why = read_error == TEXT_UTF16 || read_error == TEXT_NOT_REGULAR || read_error == OS_FOREIGN_LINK
                          ? text_check_cause(read_error)
                          : "it could not be read";
    int cause = EIO;
    bool readable = !file->unreadable;
    // No other process of the folder is inside its own write of the file
    // from the read to the rename; held for the write alone.
    auto writing = std::make_unique<FolderWrite>(file->name.c_str());
    if (ini_append_grown(file)) {
        writing.reset();
        file->dirty = 0;
        file->write_error.clear();
        work_kept_after_write(file);
        return 0;
    }
    // What goes to disk: lines added or changed on disk since the read
    // stay, the changes made here since then made again in the file as it
    // is now. A failed write leaves memory as it was.
    IniFile out;
    if (readable) {
        out.name = file->name;
        out.schedule_time = file->schedule_time;
        ini_read_from_disk(&out);
        readable = !out.unreadable;
        out.lines = file->name == worktodo_name ? work_door_merge(file->base, file->lines, out.lines)
                                                : settings_door_merge(file->base, file->lines, out.lines);
    }
    const IniFile* to_write = &out;
    if (readable) {
        written = text_replace_file(file->name.c_str(), ini_file_text(to_write),
                                    ini_new_file_mode(file->name)) != 0;
        if (!written) {
            cause = errno;
            why = std::strerror(cause);
        }
    }
    struct stat st;
    const bool stated = written && ::stat(file->name.c_str(), &st) == 0;
    writing.reset();
    if (!written) {
        file->dirty = 1;
        // Told once per cause: a full disk fails every save the same way.
        if (report && why != file->write_error) {
            file->write_error = why;
            std::string msg = "Error writing file " + file->name + ": " + why + "\n";
            log_write(msg.c_str());
        }
        errno = cause;
        return -1;
    }
    file->dirty = 0;
    file->write_error.clear();
    file->byte_order_mark = out.byte_order_mark;
    file->lines = std::move(out.lines);
    ini_lines_changed(file);
    file->base = file->lines;
    file->base_stamp = file->lines_stamp;
    file->disk_known = 0;
    if (stated) ini_remember_disk(file, st);
    work_kept_after_write(file);
    return 0;
}

int ini_save(IniFile* file)
{
    if (!file->write_through) {
        file->dirty = 1;
        return 0;
    }
    return ini_write_whole(file, true);
}

void ini_copy_bounded(char* dest, size_t size, const char* src)
{
    if (size == 0) return;
    const size_t n = text_cut_point(src, size - 1);
    std::memcpy(dest, src, n);
    dest[n] = 0;
}

static const IniLine* ini_find(const IniFile* file, const char* key)
{
    for (const IniLine& line : file->lines)
        if (line.active && line.has_equals && ini_key_equal(line.key, key))
            return &line;
    return nullptr;
}

void ini_get_string(const char* name, const char* key, char* buf, size_t size,
                    const char* def)
{
    const IniLine* line = ini_find(ini_load(name, 0), key);
    ini_copy_bounded(buf, size, line ? line->value.c_str() : (def ? def : ""));
}

std::string ini_get_string(const char* name, const char* key, const char* def)
{
    const IniLine* line = ini_find(ini_load(name, 0), key);
    if (line) return line->value;
    return def ? def : "";
}

int32_t ini_get_int(const char* name, const char* key, int32_t def)
{
    char def_text[20];
    std::snprintf(def_text, sizeof def_text, "%" PRId32, def);
    char buf[20];
    ini_get_string(name, key, buf, sizeof buf, def_text);
    errno = 0;
    long long v = std::strtoll(buf, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int ini_set_string(const char* name, const char* key, const char* value)
{
    if (!ini_storable(key, value)) return -1;
    IniFile* file = ini_load(name, 1);
    size_t insert_at = file->lines.size();
    long found = -1;
    for (size_t i = 0; i < file->lines.size(); ++i) {
        const IniLine& line = file->lines[i];
        if (!line.has_equals) continue;
        if (ini_key_equal(line.key, "Time")) {
            insert_at = i;
            break;
        }
        if (found < 0 && line.active && ini_key_equal(line.key, key))
            found = static_cast<long>(i);
    }
    if (found >= 0) {
        IniLine& line = file->lines[static_cast<size_t>(found)];
        if (!value) {
            ini_delete_line(name, static_cast<uint32_t>(found + 1));
            return 1;
        }
        if (line.value == value) return 0;
        line.value = value;
        ini_lines_changed(file);
        ini_save(file);
        return 1;
    }
    if (!value) return 0;
    IniLine line;
    line.key = key;
    line.value = value;
    file->lines.insert(file->lines.begin() + static_cast<long>(insert_at),
                       std::move(line));
    ini_lines_changed(file);
    ini_save(file);
    return 1;
}

int ini_set_int(const char* name, const char* key, int32_t value)
{
    char text[20];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    return ini_set_string(name, key, text);
}

void ini_set_write_through(const char* name, int flag)
{
    ini_load(name, 1)->write_through = flag;
}

int ini_flush(const char* name)
{
    IniFile* file = ini_load(name, 0);
    if (!file->dirty) return 0;
    return ini_write_whole(file, true);
}

int ini_flush_again(const char* name)
{
    IniFile* file = ini_load(name, 0);
    if (!file->dirty) return 0;
    return ini_write_whole(file, false);
}

int ini_write_test(const char* name)
{
    IniFile* file = ini_load(name, 0);
    if (file->unreadable) return 0;
    std::string text =
        file->lines.empty() ? std::string("DummyLine=XXX\n") : ini_file_text(file);
    // The folder takes the lines, and the file takes the rename over it
    // that every save makes (an immutable file refuses only the rename).
    return text_write_probe(name, text) && text_check_replaceable(name) == 0;
}

uint32_t ini_line_count(const char* name)
{
    return static_cast<uint32_t>(ini_load(name, 0)->lines.size());
}

void ini_get_line(const char* name, uint32_t n, char* key, size_t key_size,
                  char* value, size_t value_size)
{
    IniFile* file = ini_load(name, 0);
    if (n == 0 || n > file->lines.size()) {
        ini_copy_bounded(key, key_size, "");
        ini_copy_bounded(value, value_size, "");
        return;
    }
    const IniLine& line = file->lines[n - 1];
    ini_copy_bounded(key, key_size, line.key.c_str());
    ini_copy_bounded(value, value_size, line.value.c_str());
}

static void ini_put_line(IniFile* file, uint32_t n, const char* key,
                         const char* value)
{
    size_t count = file->lines.size();
    size_t at = n == 0 ? 0 : n - 1;
    if (at > count) at = count;
    IniLine line;
    line.key = key;
    line.value = value ? value : "";
    file->lines.insert(file->lines.begin() + static_cast<long>(at), std::move(line));
    if (at == count) ini_lines_grown(file);
    else ini_lines_changed(file);
}

int ini_replace_line(const char* name, uint32_t n, const char* key,
                     const char* value)
{
    if (!ini_storable(key, value)) return -1;
    IniFile* file = ini_load(name, 0);
    if (n >= 1 && n <= file->lines.size()) {
        file->lines.erase(file->lines.begin() + (n - 1));
        ini_lines_changed(file);
    }
    // One write for both steps, so the file never lacks the line.
    ini_put_line(file, n, key, value);
    return ini_save(file);
}

int ini_insert_line(const char* name, uint32_t n, const char* key,
                    const char* value)
{
    if (!ini_storable(key, value)) return -1;
    IniFile* file = ini_load(name, 0);
    ini_put_line(file, n, key, value);
    return ini_save(file);
}

int ini_insert_line_int(const char* name, uint32_t n, const char* key,
                        int32_t value)
{
    char text[20];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    return ini_insert_line(name, n, key, text);
}

int ini_append_line(const char* name, const char* key, const char* value)
{
    if (!ini_storable(key, value)) return -1;
    IniFile* file = ini_load(name, 0);
    ini_put_line(file, static_cast<uint32_t>(file->lines.size() + 1), key, value);
    return ini_save(file);
}

void ini_delete_line(const char* name, uint32_t n)
{
    IniFile* file = ini_load(name, 0);
    if (n == 0 || n > file->lines.size()) return;
    file->lines.erase(file->lines.begin() + (n - 1));
    ini_lines_changed(file);
    ini_save(file);
}

void ini_delete_all_lines(const char* name)
{
    IniFile* file = ini_load(name, 0);
    file->lines.clear();
    ini_lines_changed(file);
    ini_save(file);
}

// ---- Time= schedule --------------------------------------------------------

static constexpr int64_t MINUTES_PER_DAY = 1440;
static constexpr int64_t MINUTES_PER_WEEK = 10080;

// A decimal number at the cursor (blanks before it allowed); the cursor
// moves past the digits only. got is false when no digit is there.
static int32_t schedule_number(const char*& p, bool& got)
{
    while (*p == ' ' || *p == '\t') ++p;
    got = *p >= '0' && *p <= '9';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000000) v = v * 10 + (*p - '0');
        ++p;
    }
    return static_cast<int32_t>(v);
}

int ini_parse_schedule_item(const char** cursor, ScheduleItem* item)
{
    const char* start = *cursor;
    const char* p = start;
    bool ok = true;
    bool got;
    ScheduleItem it;

    it.day_first = schedule_number(p, got);
    bool days_ok = got;
    it.day_last = it.day_first;
    if (*p == '-') {
        ++p;
        it.day_last = schedule_number(p, got);
        days_ok = days_ok && got;
    }
    if (*p == '/') {
        ++p;
        if (!days_ok) ok = false;
    } else {
        p = start;
        it.day_first = 1;
        it.day_last = 7;
    }
    it.start_minute = int64_t{schedule_number(p, got)} * 60;
    if (!got) ok = false;
    if (*p == ':') {
        ++p;
        it.start_minute += schedule_number(p, got);
        if (!got) ok = false;
    }
    if (*p == '-') ++p;
    it.end_minute = int64_t{schedule_number(p, got)} * 60;
    if (!got) ok = false;
    if (*p == ':') {
        ++p;
        it.end_minute += schedule_number(p, got);
        if (!got) ok = false;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ',' && *p != 0) ok = false;
    while (*p != ',' && *p != 0) ++p;
    if (*p == ',') ++p;
    *cursor = p;

    if (it.day_first < 1 || it.day_last > 7 || it.day_first > it.day_last)
        ok = false;
    if (it.end_minute <= it.start_minute) ok = false;
    *item = it;
    return ok ? 1 : 0;
}

static std::vector<ScheduleItem> schedule_items(const char* value)
{
    std::vector<ScheduleItem> items;
    const char* p = value;
    while (*p) {
        const char* start = p;
        ScheduleItem it;
        if (ini_parse_schedule_item(&p, &it)) {
            items.push_back(it);
            continue;
        }
        std::string text(start, static_cast<size_t>(p - start));
        if (!text.empty() && text.back() == ',') text.pop_back();
        ini_report_once("Time\n" + text,
                        "Ignoring bad item in Time= line: " + text_printable(text, TEXT_ONE_LINE) + "\n");
    }
    return items;
}

int ini_schedule_window(const char* value, uint32_t t)
{
    std::vector<ScheduleItem> items = schedule_items(value);
    time_t tt = static_cast<time_t>(t);
    struct tm lt;
    localtime_r(&tt, &lt);
    int64_t weekday = lt.tm_wday == 0 ? 7 : lt.tm_wday;
    int64_t now = weekday * MINUTES_PER_DAY + lt.tm_hour * 60 + lt.tm_min;
    // Clamped, not wrapped: a wrapped end would lie in the past and close
    // the window at once, again and again.
    auto clamp = [](int64_t seconds) {
        return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, UINT32_MAX));
    };
    auto at = [&](int64_t minute) { return clamp(static_cast<int64_t>(t) + (minute - now) * 60); };

    size_t item_days = 0;
    for (const ScheduleItem& it : items)
        item_days += static_cast<size_t>(it.day_last - it.day_first + 1);

    for (const ScheduleItem& it : items) {
        for (int64_t i = it.day_first; i <= it.day_last; ++i) {
            int64_t start = i * MINUTES_PER_DAY + it.start_minute;
            int64_t end = i * MINUTES_PER_DAY + it.end_minute;
            if (start <= now && now < end) {
                schedule_window_end = at(end);
                // Join windows that begin where this one ends. Every item
                // lasts a positive time, so each item-day joins at most once.
                for (size_t scan = 0; scan <= item_days; ++scan) {
                    bool added = false;
                    for (const ScheduleItem& jt : items) {
                        for (int64_t j = jt.day_first; j <= jt.day_last && !added; ++j) {
                            int64_t s = j * MINUTES_PER_DAY + jt.start_minute;
                            if (s < now) s += MINUTES_PER_WEEK;
                            if (at(s) == schedule_window_end) {
                                schedule_window_end =
                                    clamp(int64_t{schedule_window_end} +
                                          (jt.end_minute - jt.start_minute) * 60);
                                added = true;
                            }
                        }
                        if (added) break;
                    }
                    if (!added) break;
                }
                return 1;
            }
            int64_t s = start < now ? start + MINUTES_PER_WEEK : start;
            uint32_t candidate = at(s);
            if (schedule_next_start == 0 || candidate < schedule_next_start)
                schedule_next_start = candidate;
        }
    }
    return 0;
}

// Marks the lines by the Time lines above them at time t; the windows found
// update the globals.
static void ini_mark_lines(IniFile* file, uint32_t t)
{
    int running = 1;
    ini_lines_changed(file);
    for (IniLine& line : file->lines) {
        line.active = running;
        if (line.has_equals && ini_key_equal(line.key, "Time"))
            running = ini_schedule_window(line.value.c_str(), t);
    }
}

void ini_apply_schedule(const char* name)
{
    IniFile* file = ini_load(name, 0);
    uint32_t t = store_now();
    schedule_window_end = 0;
    schedule_next_start = 0;
    file->schedule_time = t;
    ini_mark_lines(file, t);
    if (schedule_window_end != 0) schedule_next_start = 0;
}

void ini_reset()
{
    ini_files.clear();
    ini_reported.clear();
    work_kept_reset();
    schedule_window_end = 0;
    schedule_next_start = 0;
}
