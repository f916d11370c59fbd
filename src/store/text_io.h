// Text files on this platform: lines end in CR LF on disk; on reading, CR LF,
// a lone CR and a lone LF each end a line, and a Ctrl-Z as the very last
// byte is dropped. Every text file goes through here.
// Whole files are replaced atomically (temporary file, flush, rename).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Reads a whole text file with every line end made one LF and a final
// Ctrl-Z dropped. false when the file cannot be opened or read (errno tells
// why).
bool text_read_file(const char* path, std::string& out);

// Splits text at LF; a last line without LF counts, a trailing LF adds no
// empty line.
std::vector<std::string> text_split_lines(std::string_view text);

// What an editor that saves UTF-8 may put before the first line: no text.
constexpr std::string_view TEXT_BYTE_ORDER_MARK = "\xef\xbb\xbf";

// Reads a text file and splits it into lines, a byte-order mark at its start
// skipped (*marked, when given, says whether it had one); false when it
// cannot be read.
bool text_read_lines(const char* path, std::vector<std::string>& lines,
                     bool* marked = nullptr);

// The disk form of text: every LF written as CR LF.
std::string text_to_disk(std::string_view text);

// Text from outside (a server, a file it wrote, a line of a settings or
// work file quoted in a message) as this program shows or files it:
// control characters other than tabs and line feeds removed, NUL and the
// C1 range (U+0080 to U+009F) among them, so that it cannot drive a
// terminal nor end the message's text short of its line end; and each
// piece that is no UTF-8 (a stray byte, a sequence cut short, an overlong
// form, a surrogate) shown as one U+FFFD, so that what is shown or filed
// is always valid UTF-8. The line and paragraph separators (U+2028,
// U+2029) count as line ends, and the bidirectional embeddings, overrides
// and isolates (U+202A to U+202E, U+2066 to U+2069) are removed: they would
// reorder the rest of the line on a screen or in an editor that follows
// them. Where it becomes one line of a file, TEXT_ONE_LINE also turns every
// line end (LF, CR, U+2028, U+2029) into a blank, so that it cannot start
// lines of its own, and cuts it as text_cut does to
// TEXT_QUOTE_MAX bytes: a line of a file may be of any length, a report
// that quotes it is not. TEXT_ONE_LINE_WHOLE is the same line uncut, for
// a text its source already bounds and that is filed whole (a server's
// message, a piece of its reply in the debug log).
enum TextLines { TEXT_KEEP_LINES, TEXT_ONE_LINE, TEXT_ONE_LINE_WHOLE };
std::string text_printable(std::string_view text, TextLines lines);

// How much of a line a report quotes.
constexpr size_t TEXT_QUOTE_MAX = 200;

// text when it has at most max bytes; else its first max bytes or fewer
// (a UTF-8 character is not split) and "... (cut, N bytes in all)".
std::string text_cut(std::string_view text, size_t max);

// How many of text's first bytes a cut to at most max bytes keeps: max, or
// fewer where max falls inside a UTF-8 character, which goes whole.
size_t text_cut_point(std::string_view text, size_t max);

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
// the new one, whole. An existing file keeps its permission bits; a new file
// gets new_mode (less the umask). 1 on success, 0 on failure (the old file
// untouched, the temporary removed).
int text_replace_file(const char* path, std::string_view text,
                      mode_t new_mode = 0666);

// The same with bytes written as they are (a binary file).
int text_replace_binary(const char* path, std::string_view bytes, mode_t new_mode = 0666);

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
constexpr int TEXT_NOT_REGULAR = -1;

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
// offset of its first byte (a byte-order mark before the first one). false when it cannot be read.
bool text_read_lines_at(const char* path, std::vector<std::string>& lines,
                        std::vector<off_t>& starts);

// Writes one byte over the file's own byte at offset at, and flushes it: the
// file keeps its size, so even a full disk takes it. 1 written.
int text_overwrite_byte(const char* path, off_t at, char byte);
