#include "store/result_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/work_kept.h"
#include "store/worktodo.h"

int (*result_stop_check)() = os_stop_requested;

namespace {

// One try at the steps not yet done; on a failure, the file and errno.
bool store_steps(HeldResult* r, bool first, const char** failed)
{
    while (r->lines_stored < r->lines.size()) {
        const char* line = r->lines[r->lines_stored].c_str();
        if (!(first ? results_write(line) : results_write_again(line))) {
            *failed = results_name;
            return false;
        }
        ++r->lines_stored;
    }
    if (!r->queued) {
        if (!spool_add_result(r->has_record ? r->record.bytes : nullptr,
                              r->text.empty() ? nullptr : r->text.c_str(), first ? 1 : 0)) {
            *failed = spool_name;
            return false;
        }
        r->queued = true;
    }
    return true;
}

void say_stopped(const HeldResult& r)
{
    char text[300];
    if (r.files_told)
        std::snprintf(text, sizeof text,
                      "The work stops with its result not stored: its line in %s is kept.\n",
                      worktodo_name);
    else
        std::snprintf(text, sizeof text,
                      "The work stops with its result not stored: its line in %s and its save "
                      "files are kept.\n",
                      worktodo_name);
    log_write(text);
}

}  // namespace

bool result_retry_until_done(const std::function<bool()>& step)
{
    for (;;) {
        if (os_sleep(RESULT_RETRY_SECONDS * 1000, result_stop_check) != 0) return false;
        if (step()) return true;
    }
}

int result_store(HeldResult* r)
{
    const char* failed = nullptr;
    if (store_steps(r, true, &failed)) return 1;
    char text[400];
    std::snprintf(text, sizeof text,
                  "Cannot store the result (%s: %s). It is kept, and stored as soon as it can "
                  "be: tried again every %u seconds, no other work meanwhile.\n",
                  failed, std::strerror(errno), RESULT_RETRY_SECONDS);
    log_write(text);
    if (!result_retry_until_done([&] { return store_steps(r, false, &failed); })) {
        say_stopped(*r);
        return 0;
    }
    log_write("The result is now stored.\n");
    return 1;
}

int result_entry_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, uint32_t value,
                      bool* kept_out, const std::string& line, bool* line_stays)
{
    if (kept_out) *kept_out = false;
    if (work_entry_done(k, b, n, c, code, value, line, line_stays)) return 1;
    char text[400];
    std::snprintf(text, sizeof text,
                  "The finished work is stored, but %s cannot be rewritten without it (%s): no "
                  "other work starts until it is, tried again every %u seconds.\n",
                  worktodo_name, std::strerror(errno), RESULT_RETRY_SECONDS);
    log_write(text);
    // Kept at once, not at the stop: the stop may be a kill.
    const bool kept = work_keep_done() != 0;
    // A kept change is made again in the file as it is on disk at each try,
    // so lines added meanwhile stay.
    if (!result_retry_until_done(
            [kept] { return kept ? work_kept_rewrite() == 0 : ini_flush_again(worktodo_name) == 0; })) {
        char stop[300];
        if (kept)
            std::snprintf(stop, sizeof stop,
                          "The work stops with %s not rewritten: the entry is kept as finished, "
                          "and no start runs it again.\n",
                          worktodo_name);
        else
            std::snprintf(stop, sizeof stop,
                          "The work stops with %s not rewritten: the finished entry is still in it.\n",
                          worktodo_name);
        log_write(stop);
        if (kept_out) *kept_out = kept;
        return 0;
    }
    char done[200];
    std::snprintf(done, sizeof done, "%s is now rewritten.\n", worktodo_name);
    log_write(done);
    return 1;
}
