// The one registration of every kernel tree's dispatch records: the program
// and every test and benchmark that selects records go through it.
#pragma once

// Registers the SSE2 and x87 one-pass and two-pass records at their places
// (repeat calls are harmless). A clash, or a table with an empty place, ends
// the process with a message: selection would quietly go without records.
void kernels_register();
