/*
 * Message text passes through os_show, which makes it printable, writes it and flushes; os_showf
 * formats first, and os_print adds a test of the flags kept here.
 */
#include "platform/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/printable.h"

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t exit_requested = 0;
int quiet_mode = 1;
int verbose_output = 0;
int menu_mode = 0;
int first_run_chain = 0;
int exit_failure = 0;

void os_show(const char* text)
{
    // The program's own texts hold no control byte but line feeds and
    // tabs; whatever else a message carries came from outside.
    const std::string shown = text_printable(text, TEXT_KEEP_LINES);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

void os_showf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // For "ab", n is 2 and the limit 3: the terminating null lands on the string's own.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    os_show(text.c_str());
}

void os_print(const char* text)
{
    if (!verbose_output && !menu_mode) return;
    os_show(text);
}

int os_stop_requested()
{
    if (!stop_requested) return 0;
    // Clearing it means one request stops one caller.
    stop_requested = 0;
    return 1;
}

void os_beep()
{
    // Bypasses os_show, whose text_printable would drop this control byte.
    std::fputc(0x07, stdout);
    std::fflush(stdout);
}
