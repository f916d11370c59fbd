// Whole files read and written as strings, and small text look-ups.
#pragma once

#include <string>
#include <vector>

std::string read_file(const std::string& path);  // every byte
std::string read_text(const std::string& path);  // CR bytes dropped
void write_file(const std::string& path, const std::string& text);  // replaces
bool file_exists(const std::string& path);
// How often what occurs in text (overlaps counted).
int count_of(const std::string& text, const std::string& what);
// The value of key in an INI file ("" when missing).
std::string ini_value(const std::string& path, const std::string& key);
// The lines of a results file's text, without its date lines ("[...")
// and empty lines.
std::vector<std::string> result_lines(const std::string& text);
// Whether text holds what no shown or filed outside text may: a control
// character other than tab and the line ends (C0, DEL, C1 raw or
// encoded), a Unicode line or paragraph separator, a direction control
// (embedding, override, isolate) or bytes that are no UTF-8. Decoded by
// the C library, apart from the code under test.
bool has_unprintable(const std::string& text);
// Sets or clears a file's immutable flag (root); false with why when this
// file system or user cannot.
bool set_immutable(const std::string& path, bool on, std::string* why);

// The path of a program found on PATH; "" when there is none.
std::string find_program(const char* name);
