// Signals, the work folder's start check, the lock file's name and the
// broadcast-message file.
#include "console/os_services.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console_output.h"
#include "platform/folder_file.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"

void os_signal_handler(int signal)
{
    stop_requested = 1;
    if (signal != SIGINT) exit_requested = 1;
    // The output is gone for good: later writes to it just fail, and must
    // not ask for the stop again while it is being carried out.
    if (signal == SIGPIPE) std::signal(SIGPIPE, SIG_IGN);
    // sigaction keeps the handler installed: nothing to re-arm.
}

void os_install_signal_handlers()
{
    struct sigaction sa{};
    sa.sa_handler = os_signal_handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a sleep or a read in progress returns so the flag is
    // seen at once.
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A reader of standard output or error that went away (a pager quit, a
    // pipe into head) stops the worker as a terminate signal does: the work
    // is saved and the Pid cleared, instead of the process dying unsaved.
    sigaction(SIGPIPE, &sa, nullptr);
}

int os_network_available()
{
    return 1;
}

int os_work_folder_check()
{
    auto refuse = [](const std::string& what, int error) {
        os_showf("%s: %s. The worker does not start.\n", what.c_str(), text_check_cause(error).c_str());
        return 0;
    };
    const std::string work = worktodo_name, results = results_name;
    // Looked at before it is opened: a FIFO would hold the start.
    struct stat st;
    if (::stat(worktodo_name, &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(work + " cannot be read", S_ISDIR(st.st_mode) ? EISDIR : TEXT_NOT_REGULAR);
    std::string text;
    if (!text_read_file(worktodo_name, text) && errno != ENOENT) {
        const int error = errno;
        return refuse(work + " cannot be read", error);
    }
    // The very operations the work makes: the rewrite of worktodo.ini, the
    // append's open of the results file.
    if (const int error = text_check_replaceable(worktodo_name))
        return refuse(work + " cannot be written", error);
    if (const int error = results_check_writable())
        return refuse(results + " cannot be written", error);
    // Save files are made in the working folder under names of their own.
    const std::string probe = ".quarrion-probe-" + std::to_string(getpid());
    if (const int error = text_check_writable(probe.c_str())) {
        char folder[4096];
        const char* where = getcwd(folder, sizeof folder) ? folder : "this folder";
        return refuse(std::string("Save files cannot be created in ") + where, error);
    }
    return 1;
}

void os_lock_file_name(char* buffer, size_t size)
{
    std::snprintf(buffer, size, "quarrion%s.lock", instance_suffix);
}

void os_broadcast_file_name(char* buffer, size_t size)
{
    std::snprintf(buffer, size, "bcastmsg%s", instance_suffix);
}

void os_broadcast_message(const char* text)
{
    char name[32];
    os_broadcast_file_name(name, sizeof name);
    if (text) {
        text_append_file(name, text, 0666);
        return;
    }
    FILE* f = os_fopen(name, "r");
    if (!f) return;
    char buf[1024];
    const size_t n = std::fread(buf, 1, 1023, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return;
    // A file longer than is shown is cut on a whole character.
    const std::string_view shown(buf, n == 1023 ? text_whole_length(std::string_view(buf, n)) : n);
    os_show("Important Message from Kestrova Server:\n");
    os_show(text_printable(shown, TEXT_KEEP_LINES).c_str());
    std::fflush(stdout);
}
