// The printable form of text from outside (a server, a setting, a line of
// a file), in which it reaches the screen and the program's files, and the
// cuts of text that keep UTF-8 characters whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// text's length less a UTF-8 character that it ends inside (a text taken in
// pieces): its length when it ends on a whole character.
size_t text_whole_length(std::string_view text);
