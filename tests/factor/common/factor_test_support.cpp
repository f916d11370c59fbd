// What the factoring tests share.
#include "factor_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace factor_test {

// Gives the factoring tests a temporary folder, simple file access and GMP helpers for checking
// factors. enter_temp_dir needs a template ending in XXXXXX, as mkdtemp requires, and fills its
// outputs step by step. leave_temp_dir takes both values back and skips empty ones, so it can
// clean up after a partial entry.
void enter_temp_dir(const char* tmpl, std::string* dir, std::string* old_cwd) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    *old_cwd = cwd;
    std::string name = tmpl;
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    *dir = name;
    ASSERT_EQ(chdir(dir->c_str()), 0);
}

void leave_temp_dir(const std::string& dir, const std::string& old_cwd) {
    if (!old_cwd.empty()) (void)chdir(old_cwd.c_str());
    if (!dir.empty()) {
        // The quotes cover spaces, but a folder name must not contain a single quote.
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string read_text(const std::string& path) {
    std::string out;
    for (char ch : read_file(path))
        if (ch != '\r') out.push_back(ch);
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

mpz_class u128_to_mpz(unsigned __int128 v) {
    // Built from two 64-bit halves, so unsigned long must hold 64 bits.
    mpz_class r(static_cast<unsigned long>(v >> 64));
    r <<= 64;
    r += static_cast<unsigned long>(static_cast<uint64_t>(v));
    return r;
}

unsigned __int128 u128_from_text(const char* s) {
    unsigned __int128 v = 0;
    for (; *s; ++s) v = v * 10 + static_cast<unsigned>(*s - '0');
    return v;
}

// q divides 2^p - 1 exactly when 2^p mod q is 1, as with p = 11 and q = 23. q must not be zero.
bool divides_mersenne(uint32_t p, const mpz_class& q) {
    mpz_class x;
    const mpz_class two(2);
    mpz_powm_ui(x.get_mpz_t(), two.get_mpz_t(), p, q.get_mpz_t());
    return x == 1;
}

}  // namespace factor_test
