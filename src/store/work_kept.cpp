#include "store/work_kept.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "store/ini.h"
#include "store/settings.h"
#include "store/text_io.h"
#include "store/worktodo.h"

namespace {

constexpr const char* KEPT_KEY = "FinishedWork";

struct KeptDone {
    double k;
    uint32_t b, n;
    int32_t c;
    int32_t code;
    uint32_t value;
};

bool kept_read = false;
std::vector<KeptDone> kept;
bool applying = false;

std::string kept_text(const KeptDone& d)
{
    char text[120];
    std::snprintf(text, sizeof text, "%.0f,%" PRIu32 ",%" PRIu32 ",%" PRId32 ",%" PRId32 ",%" PRIu32,
                  d.k, d.b, d.n, d.c, d.code, d.value);
    return text;
}

// The notes of local.ini, read once; a note that does not read is left
// alone in the file and not applied.
void read_kept()
{
    if (kept_read) return;
    kept_read = true;
    kept.clear();
    for (const IniLine& line : ini_load(local_ini_name, 0)->lines) {
        if (!line.has_equals || !ini_key_equal(line.key, KEPT_KEY)) continue;
        KeptDone d{};
        char tail = 0;
        if (std::sscanf(line.value.c_str(), "%lf,%" SCNu32 ",%" SCNu32 ",%" SCNd32 ",%" SCNd32 ",%" SCNu32 "%c",
                        &d.k, &d.b, &d.n, &d.c, &d.code, &d.value, &tail) == 6)
            kept.push_back(d);
    }
}

// Marks on disk the lines that the change removes, '#' over the first byte
// of each. false when it cannot, or when the change rewrites a line, which
// one byte cannot say: that change is noted instead, so the lines keep
// their order.
bool mark_in_place(const KeptDone& d)
{
    std::vector<std::string> lines;
    std::vector<off_t> starts;
    if (!text_read_lines_at(worktodo_name, lines, starts)) return false;
    std::vector<off_t> marks;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i];
        if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[') continue;
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        WorkEntry e;
        if (work_parse_text(text.substr(0, eq), text.substr(eq + 1), &e) != 1 ||
            !work_done_matches(e, d.k, d.b, d.n, d.c))
            continue;
        const WorkDoneAct act = work_done_action(&e, d.code, d.value);
        if (act == WORK_ACT_REWRITE) return false;
        if (act == WORK_ACT_KEEP) continue;
        marks.push_back(starts[i]);
        if (act == WORK_ACT_DELETE_AND_STOP) break;
    }
    for (off_t at : marks)
        if (!text_overwrite_byte(worktodo_name, at, '#')) return false;
    return true;
}

}  // namespace

int work_keep_done(double k, uint32_t b, uint32_t n, int32_t c, int32_t code, uint32_t value)
{
    const KeptDone d{k, b, n, c, code, value};
    if (mark_in_place(d)) return 1;
    read_kept();
    kept.push_back(d);
    IniFile* local = ini_load(local_ini_name, 0);
    const int write_through = local->write_through;
    local->write_through = 1;
    const int added = ini_append_line(local_ini_name, KEPT_KEY, kept_text(d).c_str());
    local->write_through = write_through;
    return added == 0 ? 1 : 0;
}

int work_apply_kept(IniFile* file)
{
    if (applying) return 0;
    read_kept();
    if (kept.empty()) return 0;
    applying = true;
    const int write_through = file->write_through;
    file->write_through = 0;
    const size_t before = file->lines.size();
    std::vector<std::string> old_values;
    for (const IniLine& line : file->lines) old_values.push_back(line.key + "=" + line.value);
    for (const KeptDone& d : kept) work_apply_done(d.k, d.b, d.n, d.c, d.code, d.value);
    bool changed = file->lines.size() != before;
    for (size_t i = 0; !changed && i < file->lines.size(); ++i)
        changed = file->lines[i].key + "=" + file->lines[i].value != old_values[i];
    file->write_through = write_through;
    file->dirty = changed ? 1 : file->dirty;
    applying = false;
    return changed ? 1 : 0;
}

void work_kept_written()
{
    if (applying) return;
    read_kept();
    if (kept.empty()) return;
    kept.clear();
    IniFile* local = ini_load(local_ini_name, 0);
    bool any = false;
    for (size_t i = local->lines.size(); i-- > 0;) {
        const IniLine& line = local->lines[i];
        if (!line.has_equals || !ini_key_equal(line.key, KEPT_KEY)) continue;
        local->lines.erase(local->lines.begin() + long(i));
        any = true;
    }
    if (any) {
        // A note left in the file by a failed write only repeats a change the
        // work file holds already.
        const int write_through = local->write_through;
        local->write_through = 1;
        ini_save(local);
        local->write_through = write_through;
    }
}

bool work_kept_mark(const std::string& text)
{
    const size_t eq = text.find('=');
    if (text.size() < 2 || text[0] != '#' || eq == std::string::npos) return false;
    std::string key = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    // The mark took the key's first letter: a line that reads as an entry
    // with some letter there is one.
    for (char letter : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
        key[0] = letter;
        WorkEntry e;
        if (work_parse_text(key, value, &e) == 1) return true;
    }
    return false;
}

void work_kept_reset()
{
    kept_read = false;
    kept.clear();
}
