#include "store/results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console_output.h"
#include "platform/folder_file.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/text_io.h"

uint32_t results_header_time = 0;
uint32_t log_header_time = 0;
uint32_t results_failures = 0;

// The run-time's 24-character date text: "Sat Dec 19 13:04:03 2026".
static std::string results_date_text(uint32_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm lt;
    localtime_r(&tt, &lt);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &lt);
    return buf;
}

static bool results_has_prefix(const char* text)
{
    return (text[0] == 'M' || text[0] == 'P') && text[1] >= '0' && text[1] <= '9';
}

// This run's last text to the results file left its line open (a line
// written in parts); any other open line is a torn one.
static bool results_line_open = false;

// How every append opens the results file: reading too, for the torn-line
// check.
static constexpr int RESULTS_OPEN_FLAGS = O_RDWR | O_APPEND | O_CREAT;

// report false: a failure stays out of the log (a retry of one already
// reported). A failure leaves errno the cause.
static int results_append(const char* text, bool report)
{
    int fd = os_open_file(results_name, RESULTS_OPEN_FLAGS, 0666);
    if (fd < 0) {
        const int saved = errno;
        ++results_failures;
        if (report) {
            log_write("Error opening results file to output this message:\n");
            log_write(text);
        }
        errno = saved;
        return 0;
    }
    ::close(fd);

    std::string out;
    // A line torn by a crash is ended first: the next one starts a line.
    const char* line_end = results_line_open ? "" : text_line_end(results_name);
    uint32_t t = store_now();
    const uint32_t header_before = results_header_time;
    if (t - results_header_time > 300) {
        results_header_time = t;
        out += "[";
        out += results_date_text(t) + "]\n";
    }
    if (results_has_prefix(text) && UserID[0]) {
        out += "UID: ";
        out += UserID;
        if (ComputerID[0]) {
            out += "/";
            out += ComputerID;
        }
        out += ", ";
    }
    // Whatever the line carries from outside goes in printable.
    out += text_printable(text, TEXT_KEEP_LINES);
    if (!text_append_file(results_name, out, 0666, line_end)) {
        const int saved = errno;
        // Nothing of it reached the file: the next line brings the date.
        results_header_time = header_before;
        ++results_failures;
        if (report) {
            log_write("Error writing message to results file:\n");
            log_write(text);
        }
        errno = saved;
        return 0;
    }
    if (!out.empty()) results_line_open = out.back() != '\n';
    return 1;
}

int results_check_writable()
{
    std::string target;
    struct stat st;
    const int found = os_file_target(results_name, &target, &st);
    if (found == ENOENT) return text_check_creatable(results_name);
    if (found != 0) return found;
    // The append's own open; without O_CREAT, so a file removed meanwhile
    // is not made here, and never blocking.
    const int fd = os_open_file(results_name, RESULTS_OPEN_FLAGS & ~O_CREAT);
    if (fd < 0) return text_disk_full(errno) ? 0 : errno;
    ::close(fd);
    return 0;
}

int results_write(const char* text)
{
    return results_append(text, true);
}

int results_write_again(const char* text)
{
    return results_append(text, false);
}

// How far one entry may carry the log past MaxLogFileSize.
static constexpr uint32_t LOG_PAST_LIMIT = 4096;

void log_write(const char* text)
{
    os_print(text);
    int fd = os_open_file(log_name, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        os_print("Unable to open log file.\n");
        return;
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    uint32_t size = end < 0 ? 0 : end > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(end);
    uint32_t limit =
        static_cast<uint32_t>(ini_get_int(quarr_ini_name, "MaxLogFileSize", 2000000));
    if (size < limit) {
        std::string out;
        uint32_t t = store_now();
        const uint32_t header_before = log_header_time;
        if (t - log_header_time > 300) {
            log_header_time = t;
            out += "[";
            out += results_date_text(t) + " - ver " + QUARRION_VERSION + "]\n";
        }
        // Below the limit an entry goes in whole, but none carries the log
        // more than LOG_PAST_LIMIT text bytes past it: it is cut there.
        const uint64_t room = uint64_t(limit) - size + LOG_PAST_LIMIT;
        // The log is shown with tail and cat: nothing from outside drives
        // the terminal that shows it.
        const std::string printable = text_printable(text, TEXT_KEEP_LINES);
        const std::string_view entry = printable;
        if (out.size() + entry.size() <= room) {
            out += entry;
        } else {
            // room is above any header, and the cut ends its line.
            const std::string_view line = entry.back() == '\n' ? entry.substr(0, entry.size() - 1) : entry;
            out += text_cut(line, size_t(room - out.size())) + "\n";
        }
        if (!text_append_file(log_name, out, 0666)) log_header_time = header_before;
        return;
    }
    static const char full[] = "Quarr.log file full.  Please delete it.\n";
    os_print(full);
    if (size < 251000) text_append_file(log_name, full, 0666);
}

void results_write_or_print(const char* text)
{
    if (quiet_mode)
        results_write(text);
    else
        os_print(text);
}

void results_write_and_print(const char* text)
{
    os_print(text);
    results_write(text);
}
