// A fresh temporary working directory per test, the store's state reset, the
// clock set by the test and local time in UTC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Seconds of 2026-12-21 (a Monday) plus the given day, hour, minute.
    static uint32_t monday(int day, int hour, int minute, int second = 0);
    static void set_now(uint32_t t);

    static std::string read_bytes(const char* path);
    static void write_bytes(const char* path, const std::string& bytes);
    // How often text occurs in the results file.
    static int results_count(const std::string& text);

    std::string dir_;
    std::string old_cwd_;
};
