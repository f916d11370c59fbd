// The worker's main loop: the run-window wait, the server contact, the
// reload of worktodo.ini and up to three passes over its entries (trial
// factoring and P-1 before Lucas-Lehmer tests), with entry validation, the
// save-file probe and the restarts after errors and schedule changes.
#pragma once

#include <cstdint>
#include <string>

#include "store/worktodo.h"

void engine_work_loop();
// The P-1 step of an entry whose line is line (as the file has it): non-zero
// when finished, 0 when work stopped, ENGINE_WORK_SKIPPED when its save file
// cannot be read now.
int engine_run_pfactor(const WorkEntry* entry, const std::string& line = "");
int engine_entry_needs_prework(const WorkEntry* entry);
// Line of the first entry of a freshly reloaded worktodo.ini that needs
// pre-work; 0 when none.
uint32_t engine_find_prework();

// The contact address in the closing lines when no work is left.
constexpr const char* ENGINE_MAINTAINER_CONTACT = "the Orbax maintainers (maintainers@orbax.org)";
