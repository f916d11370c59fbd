#include "platform/printable.h"

#include <cstdint>

// The length of the well-formed UTF-8 sequence at text[at] (its code point
// in *code), or, as a negative number, the length of the longest start of
// one there that cannot be completed: a stray continuation byte, a lead
// byte that begins nothing (0xC0, 0xC1, 0xF5 on), an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence the text ends inside.
static int utf8_sequence(std::string_view text, size_t at, uint32_t* code)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below
        if (lead == 0xED) high = 0x9F;  // the surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
    } else {
        return -1;
    }
    uint32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (at + i >= text.size()) return -i;
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return -i;
        value = value << 6 | (next & 0x3F);
    }
    *code = value;
    return length;
}

size_t text_cut_point(std::string_view text, size_t max)
{
    if (text.size() <= max) return text.size();
    // The character the cut falls in starts at most three bytes before it;
    // bytes that are no UTF-8 may be cut anywhere.
    for (size_t back = 1; back <= 3 && back <= max; ++back) {
        const unsigned char lead = static_cast<unsigned char>(text[max - back]);
        if ((lead & 0xC0) == 0x80) continue;
        uint32_t code = 0;
        const int length = utf8_sequence(text, max - back, &code);
        return length > 0 && size_t(length) > back ? max - back : max;
    }
    return max;
}

size_t text_whole_length(std::string_view text)
{
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char lead = static_cast<unsigned char>(text[text.size() - back]);
        if ((lead & 0xC0) == 0x80) continue;
        uint32_t code = 0;
        // A start that only the end of the text keeps from being whole.
        const int length = utf8_sequence(text, text.size() - back, &code);
        const bool started = length < 0 && size_t(-length) == back && lead >= 0xC2 && lead <= 0xF4;
        return started ? text.size() - back : text.size();
    }
    return text.size();
}

std::string text_cut(std::string_view text, size_t max)
{
    if (text.size() <= max) return std::string(text);
    return std::string(text.substr(0, text_cut_point(text, max))) + "... (cut, " + std::to_string(text.size()) +
           " bytes in all)";
}

// What stands for bytes that are no UTF-8: U+FFFD, once for each longest
// start of a sequence that cannot be completed.
static constexpr std::string_view TEXT_NOT_UTF8 = "\xef\xbf\xbd";

std::string text_printable(std::string_view text, TextLines lines)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const int length = utf8_sequence(text, at, &code);
        if (length < 0) {
            out += TEXT_NOT_UTF8;
            at += static_cast<size_t>(-length);
            continue;
        }
        // Where a reader splits lines at the Unicode separators too, they
        // end lines as LF does.
        const bool separator = code == 0x2028 || code == 0x2029;
        // They reorder what follows them on the screen.
        const bool direction = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (code == '\n' || code == '\r' || separator) {
            if (lines != TEXT_KEEP_LINES) out += ' ';
            else if (code != '\r') out += '\n';
        } else if (code == '\t' || (code >= 0x20 && code != 0x7F && (code < 0x80 || code > 0x9F) && !direction)) {
            // The C1 controls (U+0080 to U+009F) drive a terminal as the
            // ones below a blank do.
            out += text.substr(at, static_cast<size_t>(length));
        }
        at += static_cast<size_t>(length);
    }
    return lines == TEXT_ONE_LINE ? text_cut(out, TEXT_QUOTE_MAX) : out;
}
