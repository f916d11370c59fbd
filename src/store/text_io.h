// Text files on this platform: lines end in CR LF on disk; on reading, CR LF,
// a lone CR and a lone LF each end a line, and a Ctrl-Z as the very last
// byte is dropped. Every text file goes through here, opened by the rule of
// platform/folder_file.h (a link another user made is refused with
// OS_FOREIGN_LINK, anything but a regular file with TEXT_NOT_REGULAR).
// Whole files are replaced atomically (temporary file, flush, rename).
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/folder_file.h"
#include "platform/printable.h"

// The errno of a read refused because the file is saved as UTF-16 (it
// starts with that mark): read as UTF-8 it would be no text at all.
constexpr int TEXT_UTF16 = EILSEQ;

// Reads a whole text file with every line end made one LF and a final
// Ctrl-Z dropped. false when the file cannot be opened or read, or is saved
// as UTF-16 (errno tells why).
bool text_read_file(const char* path, std::string& out);

// Splits text at LF; a last line without LF counts, a trailing LF adds no
// empty line.
std::vector<std::string> text_split_lines(std::string_view text);

// What an editor that saves UTF-8 may put before the first line: no text.
constexpr std::string_view TEXT_BYTE_ORDER_MARK = "\xef\xbb\xbf";

// Reads a text file and splits it into lines, the byte-order marks at the
// start of each line skipped (*marked, when given, says whether the file
// starts with one); false when it cannot be read.
bool text_read_lines(const char* path, std::vector<std::string>& lines,
                     bool* marked = nullptr);

// The disk form of text: every LF written as CR LF.
std::string text_to_disk(std::string_view text);

// Opens a text file for reading through stdio (fscanf, fgets, ...), with the
// translation of text_read_file applied; nullptr when it cannot be opened.
// Close with fclose.
FILE* text_open_read(const char* path);

// Appends disk_prefix as it is, then text (translated), to a file, creating
// it with new_mode (less the umask) when missing. 1 when everything was
// written, 0 otherwise; a failed append leaves the file at its old length.
int text_append_file(const char* path, std::string_view text,
                     mode_t new_mode = 0666, std::string_view disk_prefix = {});

// Whether what is appended to the file starts a line of its own: the file
// is missing or empty, or its last byte is an LF.
bool text_ends_line(const char* path);

// The disk bytes that end the file's last line when it is open: "" when it
// ends a line (or the file is missing or empty), "\n" after a lone CR, else
// "\r\n".
const char* text_line_end(const char* path);

// Replaces a file by text (translated): writes "<path>.tmp-<pid>", flushes it to
// disk and renames it over path, so the file is always either the old or
// the new one, whole. An existing file of ours keeps its permission bits; a
// new file, or one another user made, gets new_mode (less the umask). Either
// loses the write bits its folder does not give. 1 on success, 0 on failure
// (the old file untouched, the temporary removed).
int text_replace_file(const char* path, std::string_view text,
                      mode_t new_mode = 0666);

// The same with bytes written as they are (a binary file).
int text_replace_binary(const char* path, std::string_view bytes, mode_t new_mode = 0666);

// Removes the "<path>.tmp-<pid>" files whose process has ended, which a
// writer killed inside its write left: when no other process is writing
// path (its write claim is this process's, or had now). A process that is
// still running keeps its file. Every replacement of a file does it too.
void text_sweep_temps(const char* path);

// Writes text (translated) to "<path>.tmp-<pid>", flushes it and removes it again:
// proves the file's directory takes the file without touching it. 1 on
// success.
int text_write_probe(const char* path, std::string_view text);

// Whether a file could be written, found without writing a byte: an
// existing one is opened for appending, a missing one created and removed
// again. 0 when it can, else the errno of the refusal. A full disk passes:
// that is a wait for space, not a folder that refuses the file.
int text_check_writable(const char* path);

// What the start checks answer for a file that is neither a regular file nor
// a directory (a FIFO, a device): opening it could block or never store.
constexpr int TEXT_NOT_REGULAR = OS_NOT_REGULAR;

// Whether a new file can be made where path would be created (beside it, or
// where a dangling link points), found with a probe of a unique name of its
// own: path itself is never made nor removed. 0 when it can, else the errno.
// A full disk passes.
int text_check_creatable(const char* path);

// Whether text_replace_file would replace path: an existing file is
// rewritten as it does with its own bytes unchanged (a temporary file and
// the rename over it, in the folder the write uses; the temporary's name is
// this process's own); a missing one is only
// probed with text_check_creatable. 0 when it can, else the errno of the
// refusal, EISDIR or TEXT_NOT_REGULAR (found without opening for writing,
// never blocking). A full disk passes.
int text_check_replaceable(const char* path);

// Whether a write failed for want of space (a full disk, a quota): that is
// waited out where the file is written, never taken as a refusal.
bool text_disk_full(int error);

// The reason text of a start check's answer.
std::string text_check_cause(int error);

// Fault seam for the crash tests of whole-file replacement (not appends):
// called before each write of the translated bytes at the given offset; a nonzero answer makes that write
// fail. Also called with offset (size_t)-1 just before the rename.
using TextWriteFault = int (*)(size_t offset);
extern TextWriteFault text_write_fault;

// The lines of a file as text_read_lines reads them, each with the disk
// offset of its first byte (after its byte-order marks). false when it
// cannot be read.
bool text_read_lines_at(const char* path, std::vector<std::string>& lines,
                        std::vector<off_t>& starts);

// Writes one byte over the file's own byte at offset at, and flushes it: the
// file keeps its size, so even a full disk takes it. 1 written.
int text_overwrite_byte(const char* path, off_t at, char byte);
