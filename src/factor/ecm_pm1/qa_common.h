// What the P-1 and ECM QA replays share: opening the case file, reading its
// lines, checking the expected factor and leaving QA mode.
#pragma once

#include <cstddef>
#include <cstdio>

// The QA file opened for reading, or null after saying it could not be.
FILE* qa_open(const char* name);

// The next line without its line end into line; 0 at the end of the file.
int qa_next_line(FILE* f, char* line, size_t size);

// Reports when the factor found is no multiple of the expected one (decimal
// digits), then clears the factor found.
void qa_check_expected(const char* expected_digits);

// Leaves QA mode and closes the QA file; returns result.
int qa_finish(FILE* f, int result);
