// The path of a finished result to the disk, the same for every kind of
// work: its results.txt lines, then its records for the server, then the
// worktodo.ini rewrite. A step that fails is told once, kept in memory and
// tried again every RESULT_RETRY_SECONDS until it succeeds or a stop comes;
// a step that succeeded is never written again, and no other work starts
// meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/comm_message.h"

constexpr uint32_t RESULT_RETRY_SECONDS = 5;

// A result and how far it is stored.
struct HeldResult {
    std::vector<std::string> lines;  // for results.txt, in order
    bool has_record = false;         // a result message for the server
    ServerMessage record{};
    std::string text;                // the server's text of it ("": none)
    size_t lines_stored = 0;
    bool queued = false;
    // The caller tells, after a stop, what of its save files stays; else
    // they are said to be kept.
    bool files_told = false;
};

// The stop check of the waits (os_stop_requested; the worker's own once
// wired).
extern int (*result_stop_check)();

// Tries step again every RESULT_RETRY_SECONDS: true once it succeeds, false
// when a stop comes first. Every write that waits out a full disk waits here.
bool result_retry_until_done(const std::function<bool()>& step);

// Stores the result: 1 once results.txt and the spool have it, 0 when a
// stop came first (the caller keeps the entry and its save files).
int result_store(HeldResult* r);
// work_entry_done until worktodo.ini has the change: 1 then, 0 when a stop
// came first. A stop leaves the change kept where the next start finds it
// (work_keep_done) when it can: then *kept is set, and the work's save
// files serve nothing more. line: the line the work began with, and
// *line_stays, as work_entry_done takes them.
int result_entry_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, uint32_t value,
                      bool* kept = nullptr, const std::string& line = "", bool* line_stays = nullptr);
