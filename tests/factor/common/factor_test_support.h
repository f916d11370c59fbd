// What the factoring tests share: a fresh working directory per test, small
// file helpers, and GMP checks of factors of 2^p-1.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string>

namespace factor_test {

// Makes a directory from tmpl ("/tmp/name_XXXXXX") and enters it; call
// under ASSERT_NO_FATAL_FAILURE.
void enter_temp_dir(const char* tmpl, std::string* dir, std::string* old_cwd);
// Goes back to old_cwd and removes dir (either may be empty).
void leave_temp_dir(const std::string& dir, const std::string& old_cwd);

// The file's bytes ("" when missing).
std::string read_file(const std::string& path);
// The file without its CRs (the program ends text lines in CR LF).
std::string read_text(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Occurrences of what in text.
int count_of(const std::string& text, const std::string& what);

mpz_class u128_to_mpz(unsigned __int128 v);
unsigned __int128 u128_from_text(const char* s);
// 1 when q divides 2^p-1.
bool divides_mersenne(uint32_t p, const mpz_class& q);

}  // namespace factor_test
