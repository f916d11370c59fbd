// Prompt routines of the menus.
#include "console/menu_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console_output.h"
#include "store/text_io.h"

int menu_input_ended = 0;

namespace {

bool is_yes(const char* line) { return line[0] == 'Y' || line[0] == 'y'; }

// Waits until standard input can be read; false when a terminate signal has
// come first. The signals stay blocked from the look at the flag to the wait,
// so one that arrives in between still ends the wait.
bool wait_for_input()
{
    sigset_t signals, old;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, &old);
    bool ready = true;
    for (;;) {
        if (exit_requested) {
            ready = false;
            break;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // An interrupt is no end of input: the answer is waited for again.
        if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return ready;
}

// The next byte of standard input: 1, 0 at its end, -1 when the menus must
// be left. Bytes are read one at a time straight from the descriptor, so
// none waits in a buffer that the wait above cannot see.
int read_byte(char* ch)
{
    for (;;) {
        if (!wait_for_input()) return -1;
        const ssize_t n = read(STDIN_FILENO, ch, 1);
        if (n == 1) return 1;
        if (n == 0 || errno != EINTR) return 0;
    }
}

}  // namespace

int menu_leaving() { return exit_requested || menu_input_ended; }

int menu_read_line(char* buffer)
{
    buffer[0] = '\0';
    std::fflush(stdout);
    // One byte more than an answer may have, for a line end of CR LF.
    char line[MENU_LINE_CHARS + 1];
    size_t len = 0;
    bool too_long = false;
    for (;;) {
        char ch;
        const int r = read_byte(&ch);
        // Leaving: an empty answer, so every prompt keeps its value.
        if (r < 0) return 1;
        if (r == 0) {
            if (len == 0 && !too_long) {
                menu_input_ended = 1;
                return 0;
            }
            break;  // a last line without its line end
        }
        if (ch == '\n') break;
        if (len < sizeof line)
            line[len++] = ch;
        else
            too_long = true;
    }
    // An interrupt at a prompt had nothing to stop: it must not be held
    // until it ends the action that this answer starts. A terminate signal
    // keeps its stop.
    if (!exit_requested) os_stop_requested();
    if (len > 0 && line[len - 1] == '\r') --len;
    if (too_long || len > MENU_LINE_CHARS) return 0;
    std::memcpy(buffer, line, len);
    buffer[len] = '\0';
    return 1;
}

namespace {

// Leading blanks, a sign and the leading decimal digits; more than 32 bits
// give 0xFFFFFFFF, a negative value wraps (and so misses every range).
uint32_t parse_number(const char* s)
{
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + uint64_t(*s++ - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
}

}  // namespace

uint32_t menu_read_number(uint32_t def)
{
    char line[MENU_LINE_CHARS + 1];
    if (!menu_read_line(line)) return menu_input_ended ? def : 0xFFFFFFFFu;
    if (line[0] == '\0') return def;
    return parse_number(line);
}

void menu_ask_yes_no(const char* prompt, int32_t* flag)
{
    if (menu_leaving()) return;
    char line[MENU_LINE_CHARS + 1];
    for (;;) {
        os_showf("%s (%s): ", prompt, *flag ? "Y" : "N");
        if (menu_read_line(line)) break;
        if (menu_leaving()) return;
    }
    if (line[0] == '\0') return;
    *flag = is_yes(line) ? 1 : 0;
}

namespace {

bool in_range(uint32_t v, uint32_t min, uint32_t max)
{
    return (min == 0 && max == 0) || (min <= v && v <= max);
}

}  // namespace

void menu_ask_number(const char* prompt, uint32_t* value, uint32_t min, uint32_t max)
{
    if (menu_leaving()) return;
    os_showf("%s (%u): ", prompt, *value);
    for (;;) {
        const uint32_t v = menu_read_number(*value);
        if (menu_leaving()) return;
        if (in_range(v, min, max)) {
            *value = v;
            return;
        }
        os_showf("Please enter a value between %u and %u. ", min, max);
    }
}

void menu_ask_number_plain(const char* prompt, uint32_t* value, uint32_t min, uint32_t max)
{
    if (menu_leaving()) return;
    os_showf("%s: ", prompt);
    char line[MENU_LINE_CHARS + 1];
    for (;;) {
        const int fits = menu_read_line(line);
        if (menu_leaving()) return;
        if (fits && line[0] == '\0') continue;
        const uint32_t v = fits ? parse_number(line) : 0xFFFFFFFFu;
        if (in_range(v, min, max)) {
            *value = v;
            return;
        }
        os_showf("Please enter a value between %u and %u. ", min, max);
    }
}

namespace {

void ask_text(const char* prompt, char* text, size_t max_length, bool secret)
{
    if (menu_leaving()) return;
    char line[MENU_LINE_CHARS + 1];
    if (secret || text[0] == '\0')
        os_showf("%s: ", prompt);
    else  // a value from a settings file: the user's own bytes
        os_showf("%s (%s): ", prompt, text_printable(text, TEXT_ONE_LINE).c_str());
    for (;;) {
        termios saved{};
        const bool hide = secret && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
        if (hide) {
            termios quiet = saved;
            quiet.c_lflag &= tcflag_t(~ECHO);
            quiet.c_lflag |= ECHONL;
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        const int fits = menu_read_line(line);
        if (hide) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        if (menu_leaving() && !line[0]) return;
        if (fits && line[0] == '\0') return;
        // The settings files cannot hold them, and the screen shows them.
        bool control = false;
        for (const char* c = line; *c; ++c)
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) control = true;
        if (fits && control) {
            os_showf("Control characters are not allowed. ");
            continue;
        }
        if (fits && std::strlen(line) <= max_length) {
            std::memcpy(text, line, std::strlen(line) + 1);
            return;
        }
        os_showf("Maximum string length is %u characters. ", unsigned(max_length));
    }
}

}  // namespace

void menu_ask_string(const char* prompt, char* text, size_t max_length)
{
    ask_text(prompt, text, max_length, false);
}

void menu_ask_password(const char* prompt, char* text, size_t max_length)
{
    ask_text(prompt, text, max_length, true);
}

void menu_hit_enter()
{
    if (menu_leaving()) return;
    os_showf("\nHit enter to continue: ");
    char line[MENU_LINE_CHARS + 1];
    menu_read_line(line);
}

int menu_accept_answers()
{
    char line[MENU_LINE_CHARS + 1];
    for (;;) {
        if (menu_leaving()) return 0;
        os_showf("\nAccept the answers above? (Y): ");
        if (menu_read_line(line)) break;
    }
    // A signal that ends the wait is no empty answer.
    if (menu_leaving() && !line[0]) return 0;
    return line[0] == '\0' || is_yes(line);
}

int menu_ask_yes_no_letter(char def)
{
    char line[MENU_LINE_CHARS + 1];
    for (;;) {
        if (menu_leaving()) return 0;
        os_showf(" (%c): ", def);
        if (menu_read_line(line)) break;
    }
    if (menu_leaving() && !line[0]) return 0;
    const char ch = line[0] ? line[0] : def;
    return ch == 'Y' || ch == 'y';
}

int menu_ask_yes_no_cancel(char def)
{
    char line[MENU_LINE_CHARS + 1];
    for (;;) {
        // Leaving changes nothing: cancel, not yes.
        if (menu_leaving()) return 2;
        os_showf(" Y=Yes, N=No, C=Cancel (%c): ", def);
        if (menu_read_line(line)) break;
    }
    if (menu_leaving() && !line[0]) return 2;
    const char ch = line[0] ? line[0] : def;
    if (ch == 'N' || ch == 'n') return 1;
    if (ch == 'Y' || ch == 'y') return 0;
    return 2;
}

void menu_print_wrapped(const char* text)
{
    std::string shown;
    size_t pos = 0;
    while (text[pos]) {
        size_t end = 0, last_break = 0;
        bool have_break = false, ended = false;
        for (size_t i = 0; i <= MENU_WRAP_WIDTH; ++i) {
            const char ch = text[pos + i];
            if (ch == '\0') {
                end = i;
                ended = true;
                break;
            }
            if (ch == '\n') {
                end = i + 1;
                ended = true;
                break;
            }
            if (i == MENU_WRAP_WIDTH) break;
            if (ch == ' ' || ch == ',' || ch == '.') {
                last_break = i;
                have_break = true;
            }
        }
        if (!ended) end = have_break ? last_break + 1 : MENU_WRAP_WIDTH;
        shown.append(text + pos, end);
        if (!ended) shown += '\n';
        pos += end;
        while (text[pos] == ' ') ++pos;
    }
    os_show(shown.c_str());
}
