// Each test of the server path runs in a fresh temporary directory with a
// fake clock, a fake server on 127.0.0.1 reached through the test address of
// the HTTP link, short socket time-outs and test doubles for the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fake_server.h"

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    static std::string read_file(const std::string& path);
    static void write_file(const std::string& path, const std::string& bytes);
    static bool exists(const std::string& path);
    // worktodo.ini (or any text file) as lines without CR.
    static std::string text_of(const std::string& path);
    static std::string hex(const std::string& bytes);

protected:
    // Settings that every conversation needs, in memory and on disk.
    void new_settings();

    std::unique_ptr<FakeServer> server_;
    std::string dir_;
    std::string old_cwd_;

public:
    // State of the test doubles (process-wide, one test at a time).
    static uint32_t now;
    static std::string screen;
    static int sleeps;
    static int stop_after_sleeps;  // -1: never stop
    static double estimate_default;
    static std::map<uint32_t, double> estimates;   // seconds by exponent
    static std::map<uint32_t, double> fractions;   // fraction done by exponent
    static std::string broadcast;
    static int network;
    static uint32_t vacation;  // seconds of vacation left
};
