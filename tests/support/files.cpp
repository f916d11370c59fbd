/*
 * Reads and writes whole files for tests, searches their text, and asks Linux directly about
 * permissions and file flags. INI look-ups go through read_text, which filters read_file, so a
 * value never ends in CR. A file that cannot be opened reads as "", just like an empty one;
 * file_exists tells them apart. No state is kept between calls.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cwchar>

#include <locale.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string read_text(const std::string& path)
{
    std::string out;
    for (char c : read_file(path))
        if (c != '\r') out += c;
    return out;
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool file_exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    // Stepping by one character, not by the match length, counts overlaps: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string ini_value(const std::string& path, const std::string& key)
{
    std::istringstream in(read_text(path));
    std::string line;
    // The first match wins, whatever section it is in. The "=" is part of the comparison, so key
    // "Ab" does not match "Abc=1".
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

std::vector<std::string> result_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline still counts; at then passes the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line[0] != '[') lines.push_back(std::move(line));
    }
    return lines;
}

bool set_immutable(const std::string& path, bool on, std::string* why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read, so the file's other flags survive.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Runs before close, which could overwrite errno.
    if (!ok) *why = "cannot make " + path + " immutable (" + std::strerror(errno) + ")";
    if (fd >= 0) close(fd);
    return ok;
}

bool has_unprintable(const std::string& text)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) return true;  // cannot judge: no text passes
    locale_t before = uselocale(utf8);
    bool found = false;
    std::mbstate_t state{};
    for (size_t at = 0; at < text.size() && !found;) {
        wchar_t wide = 0;
        const size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        // -1 is an invalid sequence, -2 one cut off by the end of the text.
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
            found = true;
            break;
        }
        const auto code = static_cast<uint32_t>(wide);
        found = (code < 0x20 && code != '\t' && code != '\n' && code != '\r') || (code >= 0x7F && code <= 0x9F) ||
                code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
                (code >= 0x2066 && code <= 0x2069) || code > 0x10FFFF;
        at += length == 0 ? 1 : length;  // a NUL
    }
    // The thread must leave the locale before it is freed.
    uselocale(before);
    freelocale(utf8);
    return found;
}

std::string find_program(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // "<=" lets a trailing colon yield one last empty entry, searched as the current folder:
    // "/bin:" tries "/bin/" and then "./".
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string d = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string p = (d.empty() ? "." : d) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
        // Needed because npos + 1 wraps to 0 and would restart the search.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}
