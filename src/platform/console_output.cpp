#include "platform/console_output.h"

#include <cstdio>

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t exit_requested = 0;
int quiet_mode = 1;
int verbose_output = 0;
int menu_mode = 0;
int first_run_chain = 0;
int exit_failure = 0;

void os_print(const char* text)
{
    if (!verbose_output && !menu_mode) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

int os_stop_requested()
{
    if (!stop_requested) return 0;
    stop_requested = 0;
    return 1;
}

void os_beep()
{
    std::fputc(0x07, stdout);
    std::fflush(stdout);
}
