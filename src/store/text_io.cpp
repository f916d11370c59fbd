#include "store/text_io.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/claim.h"
#include "platform/folder_file.h"

TextWriteFault text_write_fault = nullptr;

static constexpr char CTRL_Z = 0x1A;

// CR LF, a lone CR and a lone LF each end a line. Ctrl-Z is an ordinary
// byte except as the file's very last one, where old editors put it as an
// end mark: a byte anywhere else is data, and cutting there would lose every
// line after it at the next rewrite.
static std::string text_translate_in(std::string_view raw)
{
    if (!raw.empty() && raw.back() == CTRL_Z) raw.remove_suffix(1);
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char ch = raw[i];
        if (ch != '\r') {
            out.push_back(ch);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
    return out;
}

// The file's bytes as they are on disk.
static bool text_read_raw(const char* path, std::string& raw)
{
    raw.clear();
    int fd = os_open_file(path, O_RDONLY);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (got == 0) break;
        raw.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

// Whether the bytes begin with the mark of UTF-16 (either byte order, UTF-32
// among them): no UTF-8 text begins so.
static bool text_utf16(std::string_view raw)
{
    return raw.size() >= 2 && ((raw[0] == '\xff' && raw[1] == '\xfe') || (raw[0] == '\xfe' && raw[1] == '\xff'));
}

bool text_read_file(const char* path, std::string& out)
{
    out.clear();
    std::string raw;
    if (!text_read_raw(path, raw)) return false;
    if (text_utf16(raw)) {
        errno = TEXT_UTF16;
        return false;
    }
    out = text_translate_in(raw);
    return true;
}

std::vector<std::string> text_split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// The length of the byte-order marks text starts with: files joined end to
// end bring one at the start of each, and none is text.
static size_t text_mark_length(std::string_view text, size_t at = 0)
{
    size_t n = 0;
    while (text.substr(at + n, TEXT_BYTE_ORDER_MARK.size()) == TEXT_BYTE_ORDER_MARK) n += TEXT_BYTE_ORDER_MARK.size();
    return n;
}

bool text_read_lines(const char* path, std::vector<std::string>& lines, bool* marked)
{
    std::string text;
    if (marked) *marked = false;
    if (!text_read_file(path, text)) {
        lines.clear();
        return false;
    }
    const size_t lead = text_mark_length(text);
    if (marked) *marked = lead != 0;
    lines = text_split_lines(std::string_view(text).substr(lead));
    for (std::string& line : lines) line.erase(0, text_mark_length(line));
    return true;
}

std::string text_to_disk(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        if (ch == '\n') out.push_back('\r');
        out.push_back(ch);
    }
    return out;
}

// ---- Reading through stdio -------------------------------------------------

namespace {
struct TextCookie {
    std::string data;
    size_t pos = 0;
};
}  // namespace

static ssize_t text_cookie_read(void* cookie, char* buf, size_t size)
{
    auto* c = static_cast<TextCookie*>(cookie);
    size_t left = c->data.size() - c->pos;
    size_t n = size < left ? size : left;
    std::memcpy(buf, c->data.data() + c->pos, n);
    c->pos += n;
    return static_cast<ssize_t>(n);
}

static int text_cookie_close(void* cookie)
{
    delete static_cast<TextCookie*>(cookie);
    return 0;
}

FILE* text_open_read(const char* path)
{
    auto* cookie = new TextCookie;
    if (!text_read_file(path, cookie->data)) {
        delete cookie;
        return nullptr;
    }
    cookie_io_functions_t io{};
    io.read = text_cookie_read;
    io.close = text_cookie_close;
    FILE* f = fopencookie(cookie, "r", io);
    if (!f) delete cookie;
    return f;
}

// ---- Writing ---------------------------------------------------------------

// Writes all bytes; with the fault seam set, one byte per call so a test can
// stop the write at any offset.
static bool text_write_all(int fd, const std::string& bytes, TextWriteFault fault)
{
    size_t done = 0;
    while (done < bytes.size()) {
        size_t chunk = bytes.size() - done;
        if (fault) {
            if (fault(done)) {
                errno = EIO;
                return false;
            }
            chunk = 1;
        }
        ssize_t put = ::write(fd, bytes.data() + done, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (fault && fault(done)) {
        errno = EIO;
        return false;
    }
    return true;
}

int text_append_file(const char* path, std::string_view text, mode_t new_mode,
                     std::string_view disk_prefix)
{
    int fd = os_open_file(path, O_WRONLY | O_APPEND | O_CREAT, new_mode);
    if (fd < 0) return 0;
    // A line that only partly fits (a full disk) is cut off again: the next
    // append would glue itself onto the torn bytes.
    struct stat st;
    const bool sized = ::fstat(fd, &st) == 0;
    std::string bytes(disk_prefix);
    bytes += text_to_disk(text);
    bool ok = text_write_all(fd, bytes, nullptr);
    if (!ok && sized) {
        int saved = errno;
        if (::ftruncate(fd, st.st_size) != 0) saved = errno;
        errno = saved;
    }
    if (::close(fd) != 0) ok = false;
    return ok ? 1 : 0;
}

const char* text_line_end(const char* path)
{
    int fd = os_open_file(path, O_RDONLY);
    if (fd < 0) return "";
    struct stat st;
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1)
        last = '\n';
    ::close(fd);
    // A lone CR ends the line already; its LF makes the usual CR LF of it,
    // so no empty line comes between.
    return last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
}

bool text_ends_line(const char* path)
{
    return *text_line_end(path) == 0;
}

// The file a write lands in: the target of a symbolic link that may be
// followed, else the path. false, errno set, for a link that may not.
static bool text_real_target(const char* path, std::string* target, struct stat* st, bool* exists)
{
    const int found = os_file_target(path, target, st);
    *exists = found == 0;
    if (found == 0 || found == ENOENT) return true;
    errno = found;
    return false;
}

static int text_write_temp(const std::string& tmp, const std::string& bytes,
                           mode_t mode, bool set_exact_mode)
{
    ::unlink(tmp.c_str());
    mode &= os_folder_mode(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    bool ok = true;
    if (set_exact_mode && ::fchmod(fd, mode) != 0) ok = false;
    if (ok) ok = text_write_all(fd, bytes, text_write_fault);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

// The temporary beside a target: this process's own, so two programs that
// rewrite one file at once never write into, or rename, each other's copy.
static std::string text_temp_name(const std::string& target)
{
    return target + ".tmp-" + std::to_string(::getpid());
}

// The process id that ends a temporary's name (prefix, then the id as
// text_temp_name writes it), else 0.
static long text_temp_pid(const char* name, const std::string& prefix)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
    const char* digits = name + prefix.size();
    if (*digits < '1' || *digits > '9' || std::strlen(digits) > 9) return 0;
    long pid = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        pid = pid * 10 + (*p - '0');
    }
    return pid;
}

// The temporaries of target's writes whose processes have ended.
static std::vector<std::string> text_stale_temps(const std::string& target)
{
    std::vector<std::string> stale;
    const std::string folder = os_folder_of(target);
    const size_t slash = target.rfind('/');
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return stale;
    while (const dirent* entry = ::readdir(d)) {
        const long pid = text_temp_pid(entry->d_name, prefix);
        // Only an id that names no process: a live one may be writing still.
        if (pid > 0 && pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(d);
    return stale;
}

// Removes what text_stale_temps found; called with the file's write claim
// held, so that no write of it is under way.
static void text_remove_temps(const std::vector<std::string>& stale)
{
    const int saved = errno;
    for (const std::string& name : stale) ::unlink(name.c_str());
    errno = saved;
}

void text_sweep_temps(const char* path)
{
    std::string target;
    struct stat st{};
    bool exists = false;
    // A link no trusted user made leads nowhere of ours to sweep.
    if (!text_real_target(path, &target, &st, &exists)) return;
    // Looked for first: a start claims nothing in a folder that has none.
    if (text_stale_temps(target).empty()) return;
    FolderClaim had;
    if (!folder_write_held(path)) {
        had = folder_write_try(path);
        if (had.fd < 0) return;
    }
    text_remove_temps(text_stale_temps(target));
    folder_claim_release(&had);
}

// The whole-file replacement of bytes already in their disk form, through
// the process's own temporary beside the target.
static int text_replace_bytes(const char* path, const std::string& bytes, mode_t new_mode)
{
    std::string target;
    struct stat st{};
    bool exists = false;
    if (!text_real_target(path, &target, &st, &exists)) return 0;
    std::string tmp = text_temp_name(target);
    // A writer killed between its temporary and the rename left that
    // temporary: the next write of the file takes it away.
    if (folder_write_held(path)) text_remove_temps(text_stale_temps(target));
    // A file of ours keeps its bits; one another user made, whose bits are
    // theirs, becomes a new file of ours.
    const bool kept = exists && st.st_uid == ::geteuid();
    mode_t mode = kept ? (st.st_mode & 07777) : new_mode;
    if (text_write_temp(tmp, bytes, mode, kept) != 0) return 0;
    if (text_write_fault && text_write_fault(static_cast<size_t>(-1))) {
        ::unlink(tmp.c_str());
        errno = EIO;
        return 0;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return 0;
    }
    // Make the rename itself durable.
    int dfd = ::open(os_folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 1;
}

int text_replace_file(const char* path, std::string_view text, mode_t new_mode)
{
    return text_replace_bytes(path, text_to_disk(text), new_mode);
}

int text_replace_binary(const char* path, std::string_view bytes, mode_t new_mode)
{
    return text_replace_bytes(path, std::string(bytes), new_mode);
}

int text_write_probe(const char* path, std::string_view text)
{
    // Its temporary is the file's own, which exists only inside a write.
    const FolderWrite writing(path);
    std::string target;
    struct stat st{};
    bool exists = false;
    if (!text_real_target(path, &target, &st, &exists)) return 0;
    std::string tmp = text_temp_name(target);
    if (text_write_temp(tmp, text_to_disk(text), 0600, false) != 0) return 0;
    ::unlink(tmp.c_str());
    return 1;
}

int text_check_writable(const char* path)
{
    struct stat st;
    const bool exists = ::lstat(path, &st) == 0;
    const int fd = exists ? os_open_file(path, O_WRONLY | O_APPEND)
                          : ::open(path, O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return text_disk_full(errno) ? 0 : errno;
    ::close(fd);
    if (!exists && ::unlink(path) != 0) return errno;
    return 0;
}

bool text_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// A full disk is waited out where the file is written: no refusal.
static int text_refusal(int error)
{
    return text_disk_full(error) ? 0 : error;
}

int text_check_creatable(const char* path)
{
    // A dangling link that may be followed is followed by an open that
    // creates: the file is made where the link points.
    std::string target;
    struct stat st;
    const int found = os_file_target(path, &target, &st);
    if (found != 0 && found != ENOENT) return found;
    std::string probe = os_folder_of(target) + "/.quarrion-probe-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return text_refusal(errno);
    ::close(fd);
    return ::unlink(probe.c_str()) == 0 ? 0 : errno;
}

int text_check_replaceable(const char* path)
{
    // Its rewrite is a write of the file like any other: another process's
    // write between this read and the rename would be undone.
    const FolderWrite writing(path);
    std::string target;
    struct stat st;
    const int found = os_file_target(path, &target, &st);
    if (found == ENOENT) return text_check_creatable(path);
    if (found != 0) return found;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : TEXT_NOT_REGULAR;
    // Its bytes as they are on disk, so the rewrite changes nothing in it.
    const int fd = os_open_file(path, O_RDONLY);
    if (fd < 0) return errno;
    std::string bytes;
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    char buf[65536];
    while (!error) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        bytes.append(buf, size_t(got));
    }
    ::close(fd);
    if (error) return error;
    return text_replace_bytes(path, bytes, st.st_mode & 07777) ? 0 : text_refusal(errno);
}

std::string text_check_cause(int error)
{
    if (error == TEXT_UTF16) return "It is saved as UTF-16; save it as UTF-8";
    return os_file_error_text(error);
}

bool text_read_lines_at(const char* path, std::vector<std::string>& lines,
                        std::vector<off_t>& starts)
{
    lines.clear();
    starts.clear();
    std::string raw;
    if (!text_read_raw(path, raw)) return false;
    if (text_utf16(raw)) {
        errno = TEXT_UTF16;
        return false;
    }
    // The same line ends and marks as text_translate_in and text_read_lines.
    if (!raw.empty() && raw.back() == CTRL_Z) raw.pop_back();
    size_t start = text_mark_length(raw);
    while (start < raw.size()) {
        start += text_mark_length(raw, start);
        size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        lines.emplace_back(raw, start, end - start);
        starts.push_back(static_cast<off_t>(start));
        if (end < raw.size() && raw[end] == '\r' && end + 1 < raw.size() && raw[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return true;
}

int text_overwrite_byte(const char* path, off_t at, char byte)
{
    int fd = os_open_file(path, O_WRONLY);
    if (fd < 0) return 0;
    bool ok = ::pwrite(fd, &byte, 1, at) == 1 && ::fdatasync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0) ok = false;
    errno = saved;
    return ok ? 1 : 0;
}
