#include "store/work_kept.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/claim.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"
#include "store/worktodo.h"

namespace {

constexpr const char* KEPT_KEY = "FinishedWork";

std::vector<WorkEdit> unsaved;
// The notes applied at the last read whose edits worktodo.ini does not hold
// (local.ini could not drop them): a write of the file leaves them to the
// next read, which decides again.
std::vector<WorkEdit> held_back;
// The notes whose line the last read did not find while the file may still
// hold it (it was away, or has it again): they stay through every write
// until a read finds the line, or finds the file without it.
std::vector<WorkEdit> waiting;
// A note of the earlier form (below) met while the file was away: it names
// no line, so every note stays as it is until the file is back.
bool number_note_waits = false;
bool applying = false;

// A note: the length of the line's text, a comma, the text, then what the
// line becomes (nothing for a removal). Lengths, not a separator, since a
// line may hold any character.
std::string note_text(const WorkEdit& e)
{
    return std::to_string(e.from_text.size()) + "," + e.from_text + e.to_text;
}

bool read_note(const std::string& value, WorkEdit* e)
{
    char* end = nullptr;
    const unsigned long long len = std::strtoull(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != ',') return false;
    const std::string rest(end + 1);
    if (len == 0 || len > rest.size()) return false;
    e->from_text = rest.substr(0, size_t(len));
    e->to_text = rest.substr(size_t(len));
    return e->from_text.find('=') != std::string::npos;
}

// A note of the earlier form, a number and a change, which named no line:
// it stands for the edits that the change makes of the lines it finds.
struct NumberNote {
    double k;
    uint32_t b, n;
    int32_t c, code;
    uint32_t value;
};

bool read_number_note(const std::string& value, NumberNote* d)
{
    char tail = 0;
    return value.find('=') == std::string::npos &&
           std::sscanf(value.c_str(), "%lf,%" SCNu32 ",%" SCNu32 ",%" SCNd32 ",%" SCNd32 ",%" SCNu32 "%c", &d->k,
                       &d->b, &d->n, &d->c, &d->code, &d->value, &tail) == 6;
}

bool is_note(const IniLine& line)
{
    return line.has_equals && ini_key_equal(line.key, KEPT_KEY);
}

// local.ini as it is on disk.
IniFile* local_file()
{
    return ini_load(local_ini_name, 1);
}

// The notes of local.ini replaced by these; a note that does not read
// stays as it is. 0 when written.
int store_notes(const std::vector<WorkEdit>& notes)
{
    IniFile* local = local_file();
    std::vector<IniLine> lines;
    for (const IniLine& line : local->lines) {
        WorkEdit e;
        NumberNote d;
        if (is_note(line) && (read_note(line.value, &e) || read_number_note(line.value, &d))) continue;
        lines.push_back(line);
    }
    for (const WorkEdit& e : notes) {
        IniLine line;
        line.key = KEPT_KEY;
        line.value = note_text(e);
        lines.push_back(std::move(line));
    }
    local->lines = std::move(lines);
    ini_lines_changed(local);
    local->dirty = 1;
    return ini_flush(local_ini_name);
}

std::vector<std::string> line_texts(const IniFile* file)
{
    std::vector<std::string> texts;
    for (const IniLine& line : file->lines) texts.push_back(ini_line_text(line));
    return texts;
}

// worktodo.ini's lines, read under the file's write claim; false when it is
// not there. A file moved aside for a moment (an editor's save by rename, a
// backup, a move to edit it elsewhere) or read outside the claim inside
// another's write is no proof that a line is gone: it comes back with it.
bool lines_under_claim(std::vector<std::string>* lines)
{
    const FolderWrite writing(worktodo_name);
    return text_read_lines(worktodo_name, *lines);
}

// Whether worktodo.ini is there without the note's line.
bool line_gone(const WorkEdit& e)
{
    std::vector<std::string> lines;
    if (!lines_under_claim(&lines)) return false;
    for (const std::string& line : lines)
        if (work_same_line(line, e.from_text)) return false;
    return true;
}

// The kept edits of local.ini applied to the lines of the work file just
// read. A note whose line is gone goes, and the log says so; a note of the
// earlier form becomes the notes of the lines it changed.
void apply_notes(IniFile* file)
{
    held_back.clear();
    waiting.clear();
    number_note_waits = false;
    std::vector<WorkEdit> held, kept;
    bool renote = false;
    for (const IniLine& line : local_file()->lines) {
        if (!is_note(line)) continue;
        std::vector<WorkEdit> edits(1);
        NumberNote d;
        if (!read_note(line.value, &edits[0])) {
            if (!read_number_note(line.value, &d)) continue;
            edits = work_done_edits(line_texts(file), d.k, d.b, d.n, d.c, d.code, d.value);
            std::vector<std::string> disk;
            if (edits.empty() &&
                (!lines_under_claim(&disk) || !work_done_edits(disk, d.k, d.b, d.n, d.c, d.code, d.value).empty())) {
                number_note_waits = true;
                continue;
            }
            renote = true;
        }
        for (const WorkEdit& e : edits) {
            if (work_apply_edit(file, e)) {
                held.push_back(e);
                kept.push_back(e);
                continue;
            }
            if (!line_gone(e)) {
                waiting.push_back(e);
                kept.push_back(e);
                continue;
            }
            renote = true;
            const std::string text = "The finished line \"" + text_printable(e.from_text, TEXT_ONE_LINE) +
                                     "\" kept for " + worktodo_name +
                                     " is no longer in it: its note in " + local_ini_name + " is dropped.\n";
            log_write(text.c_str());
        }
    }
    if (renote && !number_note_waits) store_notes(kept);
    if (held.empty()) return;
    // A note and its edit change together: the file takes the edits only
    // when local.ini can drop the notes too. Else they hold in memory only
    // (no later write makes them), and a read again makes them once more.
    if (!ini_write_test(local_ini_name)) {
        file->base = file->lines;
        file->dirty = 0;
        held_back = held;
        return;
    }
    // The file as it is on disk now takes the edits where it can; then the
    // notes go. Else a read again gives these lines once more. A file moved
    // aside since the read is not made anew without the lines: the notes
    // wait for it to come back.
    const FolderWrite writing(worktodo_name);
    std::vector<std::string> disk;
    if (!lines_under_claim(&disk)) {
        file->base = file->lines;
        file->dirty = 0;
        waiting = held;
        return;
    }
    file->dirty = 1;
    if (ini_flush_again(file->name.c_str()) != 0) file->dirty = 0;
}

// A line of worktodo.ini on disk as the keeping sees it: where it starts
// while it is as the disk has it (-1 once an edit changed it), and whether
// a removal took it.
struct DiskLine {
    std::string text;
    off_t at;
    bool gone;
};

DiskLine* find_line(std::vector<DiskLine>& lines, const std::string& text)
{
    for (DiskLine& line : lines)
        if (!line.gone && work_same_line(line.text, text)) return &line;
    return nullptr;
}

void edit_line(DiskLine* line, const WorkEdit& e)
{
    if (e.to_text.empty()) {
        line->gone = true;
    } else {
        line->text = e.to_text;
        line->at = -1;
    }
}

}  // namespace

void work_kept_unsaved(const WorkEdit& edit)
{
    unsaved.push_back(edit);
}

int work_keep_done()
{
    // What the disk holds is read, and marked, with no other write of the
    // file between: a line found missing inside another's write would not
    // be kept, and a mark could land in a file that replaced the one read.
    const FolderWrite writing(worktodo_name);
    std::vector<std::string> texts;
    std::vector<off_t> starts;
    const bool readable = text_read_lines_at(worktodo_name, texts, starts);
    std::vector<DiskLine> disk;
    for (size_t i = 0; i < texts.size(); ++i) disk.push_back({texts[i], starts[i], false});
    // The notes kept already come first: their lines are no longer as the
    // disk has them.
    std::vector<WorkEdit> notes;
    for (const IniLine& line : local_file()->lines) {
        WorkEdit e;
        if (!is_note(line) || !read_note(line.value, &e)) continue;
        notes.push_back(e);
        if (DiskLine* d = find_line(disk, e.from_text)) edit_line(d, e);
    }
    const size_t old_notes = notes.size();
    // The notes are stored before any mark is placed: a finish is kept
    // whole or not at all, and the log says which.
    std::vector<DiskLine*> to_mark;
    for (const WorkEdit& e : unsaved) {
        DiskLine* d = find_line(disk, e.from_text);
        // A line that is no longer on disk has nothing left to keep.
        if (readable && !d) continue;
        if (d && e.to_text.empty() && d->at >= 0) {
            d->gone = true;
            to_mark.push_back(d);
            continue;
        }
        // A rewrite, which one byte cannot say, or a file that takes no
        // write: noted, so the lines keep their order.
        notes.push_back(e);
        if (d) edit_line(d, e);
    }
    if (notes.size() > old_notes && store_notes(notes) != 0) return 0;
    // A mark the file does not take is noted as well.
    const size_t marked_notes = notes.size();
    for (DiskLine* d : to_mark)
        if (!text_overwrite_byte(worktodo_name, d->at, '#')) notes.push_back({d->text, ""});
    if (notes.size() > marked_notes && store_notes(notes) != 0) return 0;
    unsaved.clear();
    // What is in memory is now what a read gives.
    ini_load(worktodo_name, 0)->dirty = 0;
    ini_load(worktodo_name, 1);
    return 1;
}

int work_kept_rewrite()
{
    ini_load(worktodo_name, 0)->dirty = 0;
    IniFile* file = ini_load(worktodo_name, 1);
    // A kept line not found yet is waited for as the file is.
    if (file->unreadable || !waiting.empty() || number_note_waits) return -1;
    file->dirty = 1;
    if (ini_flush_again(worktodo_name) == 0) return 0;
    file->dirty = 0;
    return -1;
}

void work_kept_after_read(IniFile* file)
{
    if (applying || file->name != worktodo_name || file->unreadable) return;
    applying = true;
    apply_notes(file);
    applying = false;
}

void work_kept_after_write(IniFile* file)
{
    if (file->name != worktodo_name) return;
    unsaved.clear();
    // The file holds the lines of the notes that stay (held back, or back
    // in a file that was away): the lines in memory go on without them
    // until the next read, which decides again.
    bool edited = false;
    for (const WorkEdit& e : held_back) edited = work_apply_edit(file, e) || edited;
    for (const WorkEdit& e : waiting) edited = work_apply_edit(file, e) || edited;
    if (edited) {
        file->base = file->lines;
        file->dirty = 0;
    }
    if (!held_back.empty() || number_note_waits) return;
    IniFile* local = local_file();
    size_t notes = 0;
    for (const IniLine& line : local->lines) notes += is_note(line) ? 1 : 0;
    // Only notes that read go: the work file holds their edits now. Those
    // still waiting for their line stay.
    if (notes > waiting.size()) store_notes(waiting);
}

void work_kept_reset()
{
    unsaved.clear();
    held_back.clear();
    waiting.clear();
    number_note_waits = false;
}
