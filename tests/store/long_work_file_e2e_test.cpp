// A long worktodo.ini through the executable, offline: three Factor lines
// whose factors are found at once ahead of thousands of other Factor lines
// and a bad line among them. Each finish takes its own line and no other,
// and starts a new round over the whole file; the factors come well within
// the wait, which a round that parses the file once per entry misses by
// minutes at 40,000 lines.
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

// Each has the factor 2p+1, found in the first moments of its search.
const std::vector<std::string> QUICK = {"Factor=1000151,0", "Factor=1000211,0", "Factor=1000403,0"};
const std::vector<std::string> FACTORS = {"M1000151 has a factor: 2000303", "M1000211 has a factor: 2000423",
                                          "M1000403 has a factor: 2000807"};
constexpr const char* BAD = "Frobnicate=1000423,40";

struct LongFile {
    const char* name;
    uint32_t lines;
};
void PrintTo(const LongFile& c, std::ostream* os) { *os << c.name; }

// The primes from 1000409 on, count of them.
std::vector<uint32_t> primes_after_the_quick(uint32_t count)
{
    std::vector<uint32_t> out;
    for (uint32_t p = 1000409; out.size() < count; p += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= p && prime; d += 2) prime = p % d != 0;
        if (prime) out.push_back(p);
    }
    return out;
}

// The first line where text differs from want, "" when it does not: the
// files are too long to show whole.
std::string first_difference(const std::string& text, const std::string& want)
{
    if (text == want) return "";
    size_t at = 0;
    while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
    const size_t start = want.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return "at byte " + std::to_string(at) + ": \"" + text.substr(from, 60) + "\" where \"" + want.substr(from, 60) +
           "\" was due";
}

class LongWorkFile : public TempFolder, public ::testing::WithParamInterface<LongFile> {};

TEST_P(LongWorkFile, EachFinishTakesItsLineAndTheRestStays)
{
    const LongFile& c = GetParam();
    // The lines after the quick ones, with the line ends the program
    // writes: deep enough to run for long, the bad line halfway.
    std::string rest;
    const std::vector<uint32_t> primes = primes_after_the_quick(c.lines - uint32_t(QUICK.size()) - 1);
    for (size_t i = 0; i < primes.size(); ++i) {
        if (i == primes.size() / 2) rest += std::string(BAD) + "\r\n";
        rest += "Factor=" + std::to_string(primes[i]) + ",40\r\n";
    }
    std::string quick;
    for (const std::string& line : QUICK) quick += line + "\r\n";
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"), quick + rest);

    Child w;
    w.start(dir, {"-d"});
    // The first of the rest begins once the three finishes are written.
    const std::string next = "Starting factoring M" + std::to_string(primes[0]) + " ";
    ASSERT_TRUE(wait_for([&] { return w.output().find(next) != std::string::npos; }, 180)) << w.output();
    w.signal(SIGTERM);
    ASSERT_NE(w.wait(60), -1) << w.output();

    EXPECT_EQ(first_difference(read_file(path("worktodo.ini")), rest), "");
    const std::string results = read_text(path("results.txt"));
    std::vector<std::string> found;
    for (const std::string& line : result_lines(results))
        if (line.find(" has a factor: ") != std::string::npos) found.push_back(line);
    EXPECT_EQ(found, FACTORS) << results;
    // Told once, however many rounds pass over it.
    EXPECT_EQ(count_of(w.output(), std::string("Illegal line in INI file: ") + BAD + "\n"), 1) << w.output();
}

INSTANTIATE_TEST_SUITE_P(Lines, LongWorkFile,
                         ::testing::Values(LongFile{"lines_8000", 8000}, LongFile{"lines_40000", 40000}),
                         [](const ::testing::TestParamInfo<LongFile>& i) { return std::string(i.param.name); });

}  // namespace
