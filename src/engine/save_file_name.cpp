// Save-file names and the common save-file header.
#include "engine/save_file_name.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/folder_file.h"
#include "store/results.h"

// Builds save-file names from exponents, tests whether such a file can be read, and moves the
// common header between memory and disk. engine_open_save_header joins opening and header reading,
// and leaves the handle open for the caller to read on and close. Name building touches no file,
// and the header is handled byte by byte, so neither struct padding nor the CPU's byte order
// reaches the disk.
const char* (*engine_adv_fac_file_name)() = nullptr;

void engine_save_file_name(char* buffer, uint32_t p) {
  if (p == 0) {
    const char* name = engine_adv_fac_file_name ? engine_adv_fac_file_name() : nullptr;
    if (!name || !*name) name = "p0000000";
    std::snprintf(buffer, 10, "%s", name);
    return;
  }
  if (p >= 80000000u) {
    // The largest p, 4294967295, takes eleven characters and the terminator, which fills the 12
    // bytes.
    std::snprintf(buffer, 12, "p%u", p);
    return;
  }
  const uint32_t millions = p / 1000000u;
  if (p < 10000000u) {
    std::snprintf(buffer, 12, "p%07u", p);
  } else if (p < 35000000u) {
    // 10 million gives 'A' (65) and 34 million 'Y'; 12345678 becomes "pC345678".
    std::snprintf(buffer, 12, "p%c%06u", static_cast<char>(55 + millions), p % 1000000u);
  } else if (p < 70000000u) {
    std::snprintf(buffer, 12, "p%u%c%05u", (p / 100000u) % 10u, static_cast<char>(millions + 30),
                  p % 100000u);
  } else {
    std::snprintf(buffer, 12, "p%02u%c%04u", (p / 10000u) % 100u, static_cast<char>(millions + 5),
                  p % 10000u);
  }
}

int engine_file_exists(const char* name) {
  FILE* f = os_fopen(name, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int engine_save_file_blocked(const char* name) {
  struct stat st;
  // A missing name is free to use; other failures, such as a folder that may not be searched,
  // count as blocked.
  if (stat(name, &st) != 0) return errno == ENOENT ? 0 : 1;
  if (!S_ISREG(st.st_mode)) return 1;
  FILE* f = os_fopen(name, "rb");
  if (!f) return 1;
  std::fclose(f);
  return 0;
}

void engine_report_blocked_file(const char* what, const char* name) {
  char text[160];
  std::snprintf(text, sizeof text, "Cannot read %s %s now; it is kept for a later try.\n", what, name);
  results_write_and_print(text);
}

// Kind 2 with counter 1000 is written as 02 00 E8 03 00 00.
int engine_write_save_header(FILE* f, const SaveFileHeader& h) {
  const uint16_t k = static_cast<uint16_t>(h.kind);
  const uint8_t b[SAVE_FILE_HEADER_BYTES] = {
      static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
      static_cast<uint8_t>(h.counter), static_cast<uint8_t>(h.counter >> 8),
      static_cast<uint8_t>(h.counter >> 16), static_cast<uint8_t>(h.counter >> 24)};
  return std::fwrite(b, 1, sizeof b, f) == sizeof b;
}

// On a short read h keeps its old contents.
int engine_read_save_header(FILE* f, SaveFileHeader* h) {
  uint8_t b[SAVE_FILE_HEADER_BYTES];
  if (std::fread(b, 1, sizeof b, f) != sizeof b) return 0;
  h->kind = static_cast<int16_t>(b[0] | (b[1] << 8));
  h->counter = uint32_t{b[2]} | uint32_t{b[3]} << 8 | uint32_t{b[4]} << 16 | uint32_t{b[5]} << 24;
  return 1;
}

int engine_open_save_header(const char* name, FILE** handle, int16_t* kind, uint32_t* counter) {
  *handle = nullptr;
  FILE* f = os_fopen(name, "rb");
  if (!f) return 0;
  SaveFileHeader h;
  if (!engine_read_save_header(f, &h)) {
    std::fclose(f);
    return 0;
  }
  *handle = f;
  *kind = h.kind;
  *counter = h.counter;
  return 1;
}
