// A fresh working directory per test, the store reset, standard input fed
// from a script and standard output captured, and the menu's services
// replaced by recorders (no server, no worker, no long runs).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace menu_test {

extern int32_t memory_mb;                           // what os_physical_memory answers
extern std::vector<std::string> instance_messages;  // os_run_single_instance calls
extern int talks;                                   // comm_talk_to_server calls
extern std::vector<uint32_t> timed;                 // bench_time_exponent exponents

std::string read_text(const std::string& path);  // CR dropped
void write_text(const std::string& path, const std::string& text);
// The value of key in an INI file ("" when missing).
std::string ini_value(const std::string& path, const std::string& key);
int count(const std::string& text, const std::string& what);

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
