// A fresh working directory per test, the store reset, standard input fed
// from a script and standard output captured, and the menu's services
// replaced by recorders (no server, no worker, no long runs).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace menu_test {

extern int32_t memory_mb;                           // what os_physical_memory answers
extern std::vector<std::string> instance_messages;  // os_run_single_instance calls
extern int talks;                                   // comm_talk_to_server calls
extern std::vector<uint32_t> timed;                 // bench_time_exponent exponents

}  // namespace menu_test

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn with the script as standard input; returns what it printed.
    std::string run(const std::string& script, void (*fn)());

    std::string dir_;
    std::string old_cwd_;
};
