// Save-file names by exponent and the 6-byte header that every save file of
// the work loop begins with (kind and counter), with its little-endian probe.
#pragma once

#include <cstdint>
#include <cstdio>

// Kinds in the header: 2 trial factoring, 4 advanced factoring; an odd value
// is a Lucas-Lehmer file of FFT length kind - 1, another even value one of
// FFT length kind * 1024; 3 is never valid.
constexpr int16_t SAVE_KIND_TRIAL_FACTORING = 2;
constexpr int16_t SAVE_KIND_ADVANCED_FACTORING = 4;

struct SaveFileHeader {
  int16_t kind;
  uint32_t counter;  // Lucas-Lehmer iteration; 0 in factoring files
};
constexpr int SAVE_FILE_HEADER_BYTES = 6;

// Where exponent 0 gets its name: the AdvFacFileName setting of quarr.ini
// (at most 9 characters used). Null, or a null or empty answer, gives
// "p0000000". The settings code points this at its reader.
extern const char* (*engine_adv_fac_file_name)();

// The save-file name of exponent p: "p" and seven characters below
// 80,000,000 (letters for the millions from 10,000,000), else "p%u".
// buffer holds at least 12 characters.
void engine_save_file_name(char* buffer, uint32_t p);

// 1 when the file can be opened for binary reading, else 0.
int engine_file_exists(const char* name);

// 1 when something is under the name that cannot be read as a file (a
// folder, no permission): a save file there is kept, neither replaced nor
// deleted, and its work waits for a later try.
int engine_save_file_blocked(const char* name);
// Says so: "Cannot read <what> <name> now; it is kept for a later try."
// on the screen and in the results file.
void engine_report_blocked_file(const char* what, const char* name);

// Opens name for binary reading and reads its header. 1 with *handle open
// and positioned at offset 6; 0 when it cannot be opened or is shorter than
// 6 bytes (nothing stays open).
int engine_open_save_header(const char* name, FILE** handle, int16_t* kind, uint32_t* counter);

// The header field by field, little-endian; 1 written / read, else 0.
int engine_write_save_header(FILE* f, const SaveFileHeader& h);
int engine_read_save_header(FILE* f, SaveFileHeader* h);
