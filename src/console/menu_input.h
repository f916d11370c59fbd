// The prompt routines of the text menus and dialogs: every question shows
// the current value as its default, an empty answer keeps it, ranges and
// lengths are checked, and long explanations are printed word-wrapped.
// Prompts and answers go straight to standard input and output.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters an answer may have; a longer line is refused whole and the
// rest of it is discarded, never taken as the next answer.
constexpr size_t MENU_LINE_CHARS = 79;
// Width of a wrapped line.
constexpr size_t MENU_WRAP_WIDTH = 75;

// Set once standard input has ended: from then on every prompt answers
// as a terminate signal would make it (no, cancel, leave the menu), so a
// menu never spins on a closed input.
extern int menu_input_ended;

// Reads one line into buffer (MENU_LINE_CHARS + 1 bytes) without its line
// end; empty at end of input. 1 for a line that fits, 0 for a line that
// was too long (buffer then empty, rest of the line discarded) or the end.
// After a terminate signal, also one that comes during the wait, it reads
// nothing and answers an empty line (1), so every prompt returns at once.
// An interrupt during the wait is dropped once the line is in: the action
// the answer starts is not stopped by it.
int menu_read_line(char* buffer);
// The decimal value of the line read (leading digits; '-' makes it
// negative, taken as unsigned), or def for an empty line. A refused line
// gives 0xFFFFFFFF, outside every range.
uint32_t menu_read_number(uint32_t def);

void menu_ask_yes_no(const char* prompt, int32_t* flag);
// Accepts min <= answer <= max (unsigned), or anything when both are 0.
void menu_ask_number(const char* prompt, uint32_t* value, uint32_t min, uint32_t max);
// No default: asks until a non-empty answer in range.
void menu_ask_number_plain(const char* prompt, uint32_t* value, uint32_t min, uint32_t max);
// text has room for max_length + 1 characters.
void menu_ask_string(const char* prompt, char* text, size_t max_length);
// Like menu_ask_string, but the current text is never shown and the answer
// is not echoed when standard input is a terminal.
void menu_ask_password(const char* prompt, char* text, size_t max_length);
void menu_hit_enter();
int menu_accept_answers();
int menu_ask_yes_no_letter(char def);
// 0 yes, 1 no, 2 cancel.
int menu_ask_yes_no_cancel(char def);
void menu_print_wrapped(const char* text);

// 1 when the prompts must answer at once (terminate signal or end of input):
// then every prompt returns without a question, keeping its value, and the
// choice prompts answer no (cancel for yes/no/cancel).
int menu_leaving();
