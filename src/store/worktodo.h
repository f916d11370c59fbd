// The work-to-do file: worktodo.ini lines turned into WorkEntry records,
// the one judgement of whether an entry can run, new entries written as
// lines, and lines updated or removed as work on a number advances or
// finishes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IniFile;

enum WorkType : int32_t {
    WORK_FACTOR = 0,
    WORK_TEST = 1,
    WORK_ADVANCEDTEST = 2,
    WORK_DOUBLECHECK = 3,
    WORK_ECM = 4,
    WORK_PMINUS1 = 5,
    WORK_PFACTOR = 6,
    WORK_ADVANCEDFACTOR = 7,
};

enum WorkDoneCode : int32_t {
    WORK_DONE_FACTORED = 0,  // factored to the bit depth value (0: finished)
    WORK_DONE_TEST = 1,      // test finished
    WORK_DONE_NOTHING2 = 2,
    WORK_DONE_NOTHING3 = 3,
    WORK_DONE_ECM = 4,       // ECM finished for B1 = value
    WORK_DONE_PMINUS1 = 5,   // P-1 finished for the entry kind (WorkType) value
};

// Fields of the number whose text on the line names a value the field
// cannot hold (WorkEntry::unheld).
enum WorkUnheld : uint32_t {
    WORK_UNHELD_K = 1,  // the text's value is not the double it reads as
    WORK_UNHELD_B = 2,  // beyond 0 .. 2^32-1
    WORK_UNHELD_N = 4,  // beyond 0 .. 2^32-1
    WORK_UNHELD_C = 8,  // beyond -2^31 .. 2^31-1
};

struct WorkEntry {
    int32_t work_type = WORK_FACTOR;
    double k = 1.0;
    uint32_t b = 2;
    uint32_t n = 0;
    int32_t c = -1;
    uint32_t bits = 0;
    int32_t pm1_done = 0;
    uint32_t b1 = 0;
    uint32_t b2_start = 0;
    uint32_t b2 = 0;
    uint32_t curves = 0;
    double curve_seed = 0.0;
    double how_far_factored = 0.0;
    double tests_saved = 0.0;
    // WORK_UNHELD_* bits; those fields hold the nearest value there is, a
    // number the line does not name, so the entry must not run.
    uint32_t unheld = 0;
    // What is wrong with the text of a field, nullptr when every field
    // reads whole: a fraction or other text after a number, a number missing
    // where one is due, or a value beyond its field. Such an entry must not
    // run either: its fields are not what the line says.
    const char* text_fault = nullptr;
};

// An AdvancedFactor line: a first exponent of WORK_CHECK_FACTORS_EXPONENT
// asks for the check of the factoring engine against a list of known
// factors, and the fields after it are not used. Other lines name a low and
// a high bit level, from WORK_LEVEL_FIRST to WORK_LEVEL_LAST (level L covers
// the candidates from 2^(L-1) to 2^L; the engine's factor words end at
// 2^95), the low one not above the high one.
constexpr uint32_t WORK_CHECK_FACTORS_EXPONENT = 8888;
constexpr uint32_t WORK_LEVEL_FIRST = 1;
constexpr uint32_t WORK_LEVEL_LAST = 95;

// Exponent limits of Lucas-Lehmer entries.
constexpr uint32_t LL_MIN_EXPONENT = 5;
constexpr uint32_t LL_MAX_EXPONENT_X87 = 79300000;
constexpr uint32_t LL_MAX_EXPONENT_SSE2 = 596000000;

// When work_entry_done last wrote the file in WellBehavedWork mode; 0 = not
// yet.
extern uint32_t worktodo_last_write;

// Entry number i (from 1) of worktodo.ini. Lines with an unknown keyword or
// a value that does not parse are reported once and kept in the file, but
// are not entries: they are skipped in the count. 1 with the entry filled,
// 0 when there is no entry i.
int work_read_entry(uint32_t i, WorkEntry* entry);
// The entry on file line ln (from 1) of worktodo.ini, the line read whole
// as work_read_entry reads it, for the readers that walk the file by its
// lines. 1 with the entry filled; 0 when the line is no entry (reported as
// work_read_entry reports it) or there is no line ln.
int work_read_line(uint32_t ln, WorkEntry* entry);
// Appends the entry as a line (Factor/Test/DoubleCheck/PFactor replace an
// older line of the same exponent, or are dropped when one is there).
void work_add_entry(const WorkEntry* entry);
// The file line of the first entry of exponent n, the line work_add_entry
// would replace or keep; 0 when there is none.
uint32_t work_first_line_of(uint32_t n);
// Removes the lines of entries i to i+count-1 (counted as work_read_entry
// counts) and writes the file once; the other lines of their numbers stay.
void work_delete_entry(uint32_t i, uint32_t count = 1);
// The line of entry i as the file has it (key=value); "" when there is no
// entry i.
std::string work_entry_text(uint32_t i);
// Updates or removes the lines of k*b^n+c by what was done. A finished
// test removes the test lines of its number, not its factoring lines; a
// finished P-1 changes only lines of the kind it ran for, so the P-1 ahead
// of a test leaves a Pminus1 line of the same number to run, and a Pminus1
// line's run leaves the test's P-1 mark alone. line: the line the work
// began with, as the file had it then ("" when none); the finish of work
// that is one line takes that line alone (work_done_is_of_line). 1 when
// the file has the change (or holds it deferred), 0 when it could not be
// written (logged, errno the cause; the change waits in memory for the next
// write). *line_stays (when given): whether the line was changed while its
// work ran, so that no line was the work to take (work_done_edits).
int work_entry_done(double k, uint32_t b, uint32_t n, int32_t c,
                    int32_t code, uint32_t value, const std::string& line = "",
                    bool* line_stays = nullptr);
int work_count_commas(const char* text);

// What a done change (code and value as work_entry_done takes them) makes
// of the line of entry e, which is of the change's number; for a rewrite, e
// becomes the new entry, whose line value is work_rewritten_value(e) (the
// key stays, Pfactor's is "Pfactor").
enum WorkDoneAct { WORK_ACT_KEEP, WORK_ACT_DELETE, WORK_ACT_DELETE_AND_STOP, WORK_ACT_REWRITE };
WorkDoneAct work_done_action(WorkEntry* e, int32_t code, uint32_t value);
std::string work_rewritten_value(const WorkEntry& e);
bool work_done_matches(const WorkEntry& e, double k, uint32_t b, uint32_t n, int32_t c);

// One line that a done change removes (to_text "") or rewrites, named by its
// text as the file holds it: the fact is the line, not the number, so a line
// added later of the same number is never taken for it.
struct WorkEdit {
    std::string from_text;
    std::string to_text;
};
// Whether a done change is the finish of the work of the one line began
// (an AdvancedFactor range, the P-1 of a Pminus1 or Pfactor line, the
// curves of an ECM line): then it changes the first line that is still that
// same work (work_same_line) and no other, so the other ranges stay, and a
// line whose bounds were changed while it ran is other work and stays too.
// Other finishes go by number.
bool work_done_is_of_line(const std::string& began, int32_t code, uint32_t value);
// The edits that a done change makes of lines (texts as the file has them),
// in order; lines that are no entry are passed over unreported. began: the
// line the work began with, "" when none. AdvancedFactor lines name no
// number, so no change by number takes them. When no line is still the work
// of began (*line_stays is then set), the first line that is began as
// changed by hand keeps only what the finished work did not cover: an ECM
// line of the same bounds with more curves keeps the curves beyond those
// run, one with fewer goes; a range at levels within those run loses the
// exponents run (it goes when none is left; it stays whole when what is left
// is not one range). Other changed lines stay as they are.
std::vector<WorkEdit> work_done_edits(const std::vector<std::string>& lines, double k, uint32_t b, uint32_t n,
                                      int32_t c, int32_t code, uint32_t value, const std::string& began = "",
                                      bool* line_stays = nullptr);
// Whether two lines as the file holds them say the same work: both read as
// work with keys equal as the INI store compares keys and every field read
// equal, so blanks count only where the reader gives them a meaning; lines
// that are no work only when their texts are equal. A changed bound is
// other work.
bool work_same_line(const std::string& a, const std::string& b);
// The edit made of the lines held in memory, on the first line of the same
// work as its line; false when no line is. Nothing is written.
bool work_apply_edit(IniFile* file, const WorkEdit& edit);
// The change applied to the lines held in memory (nothing is written); its
// edits are noted as unsaved (work_kept_unsaved) until a write holds them.
void work_apply_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, uint32_t value,
                     const std::string& began = "", bool* line_stays = nullptr);


// Parses one line (keyword and value) into an entry; 1 when the keyword is
// known and the value's leading number reads, else 0. The faults of the
// other fields are noted in the entry (unheld, text_fault).
int work_parse_line(const char* key, const char* value, WorkEntry* entry);
// The same for a line as the file holds it: a NUL in it makes it no line
// of work (the text after it would go unread).
int work_parse_text(const std::string& key, const std::string& value, WorkEntry* entry);
// 2^n-1 itself (k = 1, b = 2, c = -1).
bool work_is_mersenne(const WorkEntry& e);
// A Lucas-Lehmer test or double-check.
bool work_is_test(const WorkEntry& e);
// Whether entry e can run at all: "" when it can, else the message that
// reports the line as the work loop removes it ("Error: Work-to-do file
// contained ...\n"); line is the line as the file has it. factor_depth:
// the trial-factoring depth that a Factor line of the exponent must be
// short of (engine_factor_line_depth), -1 without a depth rule. The work loop, the
// server conversation and the status report all judge lines here, so that
// a line one of them refuses, none of them takes for work.
std::string work_refusal(const WorkEntry& e, const std::string& line, int32_t factor_depth = -1);
// The same judgement without the message.
bool work_entry_can_run(const WorkEntry& e, int32_t factor_depth = -1);

// Forgets which bad lines were reported (tests).
void work_reset_reports();
