#include "store/spool.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/claim.h"
#include "store/clock.h"
#include "store/comm_message.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"

int spool_written = 0;

// Offsets inside the records of older versions.
static constexpr size_t OLD_TEXT_OFF = 26;
static constexpr size_t OLD_RESULT_EXPONENT = 28;
static constexpr size_t OLD_RESULT_KIND = 32;
static constexpr size_t OLD_RESULT_VALUE = 40;

FILE* spool_open()
{
    return os_fopen(spool_name, "r+b");
}

uint8_t spool_read_flags(FILE* f)
{
    std::fseek(f, 0, SEEK_SET);
    int c = std::fgetc(f);
    return c == EOF ? 0 : static_cast<uint8_t>(c);
}

int spool_take_flags(FILE* f, uint8_t bits)
{
    const FolderWrite writing(spool_name);
    // From the byte on disk: another process may have set a bit since this
    // one read it.
    std::fflush(f);
    uint8_t flags = 0;
    const ssize_t got = ::pread(fileno(f), &flags, 1, 0);
    if (got < 0) return 0;
    if (got == 0 || (flags & bits) == 0) return 1;
    flags = static_cast<uint8_t>(flags & ~bits);
    return ::pwrite(fileno(f), &flags, 1, 0) == 1;
}

static void put16(uint8_t* p, int16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

static int16_t get16(const uint8_t* p)
{
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

// ---- Whole records ---------------------------------------------------------
//
// A crash in the middle of an append leaves a torn record at the end, and an
// older version appended the next record right after the torn bytes. A
// record is therefore only taken when it is whole and sane, bytes that are
// no record are skipped up to the next whole one, and a record that a later
// one starts inside of is one the next append wrote over: torn, never sent.
// Both layouts count for that: records of the older one are not
// zero-filled, so a torn one of them can look whole.

// The lengths a record of the kind may have.
static bool known_record(int16_t kind, int16_t length)
{
    bool text = length == SPOOL_TEXT_LENGTH || length == SPOOL_OLD_TEXT_LENGTH;
    bool result = length == SPOOL_RESULT_LENGTH || length == SPOOL_OLD_RESULT_LENGTH;
    if (kind == SPOOL_KIND_TEXT) return text;
    if (kind == SPOOL_KIND_RESULT) return result;
    if (kind == SPOOL_RECORD_SENT) return text || result;
    return false;
}

// A text of at most size bytes up to its zero, without control characters
// but tab, CR and LF. ended: the zero must be there; zero_filled: and only
// zeros after it, as this version writes texts.
static bool plain_text(const uint8_t* p, size_t size, bool ended, bool zero_filled)
{
    size_t n = 0;
    for (; n < size && p[n] != 0; ++n)
        if (p[n] < 0x20 && p[n] != '\t' && p[n] != '\n' && p[n] != '\r') return false;
    if (n == size) return !ended;
    if (zero_filled)
        for (size_t i = n; i < size; ++i)
            if (p[i] != 0) return false;
    return true;
}

static int32_t get32(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

static double get_double(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// A result as some version could have queued it: a positive exponent (the
// field is signed; trial factoring goes up to 2000000000), a known result
// kind, and its value: a bit depth, or a text.
static bool sane_result(const uint8_t* exponent, const uint8_t* kind, const uint8_t* value,
                        bool zero_filled)
{
    if (get32(exponent) <= 0) return false;
    switch (get16(kind)) {
    case RESULT_NO_FACTOR: {
        const double bits = get_double(value);
        return std::isfinite(bits) && bits >= 0.0 && bits < 4294967296.0;
    }
    case RESULT_NOT_PRIME:
    case RESULT_FACTOR:
    case RESULT_PRIME:
        return plain_text(value, MSG_SIZE_RESULT_VALUE, zero_filled, zero_filled);
    case RESULT_UNRESERVE:
        return true;
    default:
        return false;
    }
}

// The image of a record of a known kind and length.
static bool sane_image(int16_t length, const uint8_t* image)
{
    switch (length) {
    case SPOOL_TEXT_LENGTH:
        for (size_t i = 0; i < MSG_OFF_TEXT; ++i)
            if (image[i] != 0) return false;
        return plain_text(image + MSG_OFF_TEXT, SPOOL_TEXT_LENGTH - MSG_OFF_TEXT, true, true);
    case SPOOL_OLD_TEXT_LENGTH:
        return plain_text(image + OLD_TEXT_OFF, SPOOL_OLD_TEXT_LENGTH - OLD_TEXT_OFF, false, false);
    case SPOOL_RESULT_LENGTH:
        return sane_result(image + MSG_OFF_RESULT_EXPONENT, image + MSG_OFF_RESULT_KIND,
                           image + MSG_OFF_RESULT_VALUE, true);
    case SPOOL_OLD_RESULT_LENGTH:
        return sane_result(image + OLD_RESULT_EXPONENT, image + OLD_RESULT_KIND,
                           image + OLD_RESULT_VALUE, false);
    default:
        return false;
    }
}

// The bytes of an open spool, read through a window: a scan of the whole
// file costs a few reads.
struct SpoolBytes {
    int fd = -1;
    long size = 0;
    long start = 0;
    std::vector<uint8_t> window;
    bool failed = false;  // a read came short of the file's size
};

static SpoolBytes spool_bytes(int fd)
{
    SpoolBytes b;
    b.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) == 0) b.size = long(st.st_size);
    return b;
}

// The file's bytes from pos on, want of them or up to its end; *got says
// how many there are.
static const uint8_t* bytes_at(SpoolBytes& b, long pos, size_t want, size_t* got)
{
    if (pos < 0 || pos >= b.size) {
        *got = 0;
        return b.window.data();
    }
    const long end = std::min(b.size, pos + long(want));
    if (pos < b.start || end > b.start + long(b.window.size())) {
        b.start = pos;
        b.window.resize(size_t(std::min(b.size - pos, std::max(long(want), 65536L))));
        size_t done = 0;
        while (done < b.window.size()) {
            ssize_t n = ::pread(b.fd, b.window.data() + done, b.window.size() - done,
                                off_t(pos) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        if (done < b.window.size()) b.failed = true;
        b.window.resize(done);
    }
    *got = size_t(std::max(0L, std::min(end, b.start + long(b.window.size())) - pos));
    return b.window.data() + (pos - b.start);
}

// The record at pos: whole and sane, and *end where it ends; *older: it
// has an older version's layout.
static bool whole_at(SpoolBytes& b, long pos, long* end, bool* older = nullptr)
{
    if (pos < 1 || pos >= b.size) return false;
    size_t got = 0;
    const uint8_t* p = bytes_at(b, pos, 4 + SPOOL_RECORD_BUFFER, &got);
    if (got < 4) return false;
    const int16_t length = get16(p + 2);
    if (!known_record(get16(p), length) || got < 4 + size_t(length)) return false;
    if (!sane_image(length, p + 4)) return false;
    if (older) *older = length == SPOOL_OLD_TEXT_LENGTH || length == SPOOL_OLD_RESULT_LENGTH;
    *end = pos + 4 + length;
    return true;
}

// A whole record at pos as an append wrote it over a torn one: of this
// version's layout with a zero header, or, over a torn record of the older
// layout (a version before the current layout appended after it), also of
// that layout. A record of the older layout never follows one of today's,
// so bytes inside today's records that look like an older record are none.
static bool appended_at(SpoolBytes& b, long pos, long* end, bool over_older)
{
    bool older = false;
    if (!whole_at(b, pos, end, &older)) return false;
    if (older) return over_older;
    size_t got = 0;
    const uint8_t* p = bytes_at(b, pos, 4 + MSG_OFF_TEXT, &got);
    if (got < 4 + MSG_OFF_TEXT) return false;
    for (size_t i = 0; i < MSG_OFF_TEXT; ++i)
        if (p[4 + i] != 0) return false;
    return true;
}

// The first offset in [from, limit) where a record appended over a torn one
// starts, followed by the end, another whole record or too few bytes for
// one (a later tear); -1 if none.
static long next_appended(SpoolBytes& b, long from, long limit, bool over_older)
{
    long end = 0, next_end = 0;
    for (long q = from; q < limit && q + 4 <= b.size; ++q) {
        if (!appended_at(b, q, &end, over_older)) continue;
        if (b.size - end < 4 + SPOOL_TEXT_LENGTH || whole_at(b, end, &next_end)) return q;
    }
    return -1;
}

// The first offset in [from, limit) where a whole record starts; -1 if none.
static long next_start(SpoolBytes& b, long from, long limit)
{
    long end = 0;
    for (long q = from; q < limit && q + 4 <= b.size; ++q)
        if (whole_at(b, q, &end)) return q;
    return -1;
}

// The first offset in [from, limit) where records appended over a torn one
// start that end right at limit: an older record is not zero-filled, so a
// torn one can look whole with its end on the next record's start.
static long appended_up_to(SpoolBytes& b, long from, long limit, bool over_older)
{
    long end = 0;
    for (long q = from; q < limit; ++q) {
        if (!appended_at(b, q, &end, over_older)) continue;
        long next = end;
        while (next < limit && whole_at(b, next, &end)) next = end;
        if (next == limit) return q;
    }
    return -1;
}

static void log_spool(const char* text)
{
    char buf[300];
    std::snprintf(buf, sizeof buf, "Spool file %s %s", spool_name, text);
    log_write(buf);
}

// The next whole record from *pos on: true with its offset in *pos and its
// end in *end, false when there is none. What is skipped on the way is
// logged unless quiet.
static bool next_whole(SpoolBytes& b, long* pos, long* end, bool quiet)
{
    char text[200];
    while (*pos < b.size) {
        bool older = false;
        if (whole_at(b, *pos, end, &older)) {
            long next_end = 0;
            long q = -1;
            if (*end == b.size || whole_at(b, *end, &next_end)) {
                if (older) q = appended_up_to(b, *pos + 1, *end, true);
            } else {
                q = next_appended(b, *pos + 1, *end, older);
            }
            if (q < 0) return true;
            if (!quiet) {
                std::snprintf(text, sizeof text,
                              "has a torn record at offset %ld, written over from offset %ld "
                              "on; it is skipped.\n",
                              *pos, q);
                log_spool(text);
            }
            *pos = q;
            continue;
        }
        const long q = next_start(b, *pos + 1, b.size);
        if (!quiet) {
            size_t got = 0;
            const uint8_t* p = bytes_at(b, *pos, 4, &got);
            const int kind = got >= 2 ? get16(p) : 0;
            const int length = got >= 4 ? get16(p + 2) : 0;
            if (q >= 0)
                std::snprintf(text, sizeof text,
                              "is corrupt at offset %ld (record kind %d, length %d); reading "
                              "goes on at the next whole record, at offset %ld.\n",
                              *pos, kind, length, q);
            else if (got < 4 || (known_record(int16_t(kind), int16_t(length)) &&
                                 *pos + 4 + length > b.size))
                std::snprintf(text, sizeof text,
                              "ends in a torn record at offset %ld; it is ignored.\n", *pos);
            else
                std::snprintf(text, sizeof text,
                              "is corrupt at offset %ld (record kind %d, length %d); the rest "
                              "of it is ignored.\n",
                              *pos, kind, length);
            log_spool(text);
        }
        if (q < 0) break;
        *pos = q;
    }
    *pos = b.size;
    return false;
}

// Whether the spool ends in a whole record: one of some known length that
// ends at the file's end. A torn record's bytes never read as a whole
// record that ends there (its head's kind and length are no text, and it is
// shorter than any record inside it could be), so only the tail is read.
static bool ends_whole(SpoolBytes& b)
{
    for (const int16_t length :
         {SPOOL_TEXT_LENGTH, SPOOL_RESULT_LENGTH, SPOOL_OLD_TEXT_LENGTH, SPOOL_OLD_RESULT_LENGTH}) {
        long end = 0;
        const long pos = b.size - 4 - length;
        if (pos >= 1 && whole_at(b, pos, &end) && end == b.size) return true;
    }
    return false;
}

// Cuts the spool back to the end of its last whole record, so that what is
// appended next starts where a record is looked for. Only bytes that hold
// no whole record go. *size: the file's size, afterwards its new one. A
// spool that ends in a whole record is not read further: an append costs
// its own bytes, not the records owed before it.
static bool cut_torn_tail(int fd, off_t* size)
{
    if (*size <= 1) return true;
    SpoolBytes b = spool_bytes(fd);
    if (ends_whole(b)) return true;
    long pos = 1, end = 1, whole = 1;
    while (next_whole(b, &pos, &end, true)) pos = whole = end;
    if (whole >= *size) return true;
    if (::ftruncate(fd, off_t(whole)) != 0) return false;
    char text[200];
    std::snprintf(text, sizeof text,
                  "ended in %ld bytes that are no whole record; they are cut off.\n",
                  long(*size) - whole);
    log_spool(text);
    *size = off_t(whole);
    return true;
}

// Writes all of bytes at offset; false on a failure (errno tells why).
static bool write_at(int fd, const uint8_t* bytes, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::pwrite(fd, bytes + done, size - done, offset + off_t(done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(put);
    }
    return true;
}

// One record to append: its kind and image.
struct SpoolPiece {
    int16_t kind;
    const uint8_t* image;
    int16_t length;
};

// The flag byte and its records (none: only the flags) added to the spool,
// or nothing at all: a record cut short by a full disk would end the reading
// of the file there, and every message after it would be lost; and half of a
// result (its record without its text) would reach the server again when
// the whole is queued once more.
// *at (when given): where the first record went.
static bool spool_append(uint8_t flag_bits, const SpoolPiece* pieces, int count, bool report = true,
                         long* at = nullptr)
{
    const FolderWrite writing(spool_name);
    int fd = os_open_file(spool_name, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        const int saved = errno;
        if (report) log_write("ERROR: Unable to open spool file.\n");
        errno = saved;
        return false;
    }
    struct stat st;
    uint8_t flags = 0;
    const bool sized = ::fstat(fd, &st) == 0;
    bool ok = sized && (st.st_size == 0 || ::pread(fd, &flags, 1, 0) == 1);
    off_t old_size = sized ? st.st_size : 0;
    if (ok) ok = cut_torn_tail(fd, &old_size);
    const uint8_t old_flags = flags;
    flags = uint8_t(flags | flag_bits);
    if (ok) ok = write_at(fd, &flags, 1, 0);
    if (ok && count > 0) {
        // One write of all the records.
        std::string records;
        for (int i = 0; i < count; ++i) {
            uint8_t head[4];
            put16(head, pieces[i].kind);
            put16(head + 2, pieces[i].length);
            records.append(reinterpret_cast<const char*>(head), 4);
            records.append(reinterpret_cast<const char*>(pieces[i].image), size_t(pieces[i].length));
        }
        ok = write_at(fd, reinterpret_cast<const uint8_t*>(records.data()), records.size(),
                      old_size > 0 ? old_size : 1);
        if (at) *at = old_size > 0 ? long(old_size) : 1;
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    int saved = errno;
    if (!ok && sized) {
        // Back to what the file was.
        if (::ftruncate(fd, old_size) == 0 && old_size > 0) write_at(fd, &old_flags, 1, 0);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok && report) log_write("ERROR: Unable to write spool file.\n");
    errno = saved;
    return ok;
}

static bool spool_append(uint8_t flag_bits, int16_t kind, const uint8_t* image, int16_t length)
{
    const SpoolPiece piece = {kind, image, length};
    return spool_append(flag_bits, &piece, kind != 0 ? 1 : 0);
}

// A text as the image of a text record: in its printable form, which the
// reader takes (a control byte would make the record no text), cut to fit
// without splitting a character.
static void spool_text_image(const char* text, uint8_t* image)
{
    std::memset(image, 0, MSG_TEXT_IMAGE_BYTES);
    const std::string shown = text_printable(text ? text : "", TEXT_KEEP_LINES);
    const size_t n = text_cut_point(shown, MSG_TEXT_MAX_CHARS);
    if (n) std::memcpy(image + MSG_OFF_TEXT, shown.data(), n);
}

int spool_add_result(const void* result, const char* text, int report)
{
    if (!UseKestrova) return 1;
    uint8_t result_image[MSG_RESULT_IMAGE_BYTES] = {};
    uint8_t text_image[MSG_TEXT_IMAGE_BYTES];
    SpoolPiece pieces[2];
    int count = 0;
    uint8_t flags = 0;
    if (result) {
        std::memcpy(result_image, result, sizeof result_image);
        pieces[count++] = {SPOOL_KIND_RESULT, result_image, SPOOL_RESULT_LENGTH};
        flags |= SPOOL_RESULTS;
    }
    if (text) {
        spool_text_image(text, text_image);
        pieces[count++] = {SPOOL_KIND_TEXT, text_image, SPOOL_TEXT_LENGTH};
        flags |= SPOOL_TEXTS;
    }
    if (count == 0) return 1;
    if (!spool_append(flags, pieces, count, report != 0)) {
        const int saved = errno;
        ++results_failures;
        errno = saved;
        return 0;
    }
    spool_written = 1;
    return 1;
}

int spool_add_results(const void* const* results, size_t count, long* first)
{
    *first = -1;
    if (!UseKestrova) return 0;
    std::vector<uint8_t> images(count * MSG_RESULT_IMAGE_BYTES);
    std::vector<SpoolPiece> pieces;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(images.data() + i * MSG_RESULT_IMAGE_BYTES, results[i], MSG_RESULT_IMAGE_BYTES);
        pieces.push_back({SPOOL_KIND_RESULT, images.data() + i * MSG_RESULT_IMAGE_BYTES, SPOOL_RESULT_LENGTH});
    }
    if (pieces.empty()) return 1;
    if (!spool_append(SPOOL_RESULTS, pieces.data(), int(pieces.size()), false, first)) return 0;
    spool_written = 1;
    return 1;
}

int spool_mark_result_sent(FILE* f, long offset, const void* result)
{
    std::fflush(f);
    uint8_t record[4 + MSG_RESULT_IMAGE_BYTES];
    if (::pread(fileno(f), record, sizeof record, off_t(offset)) != ssize_t(sizeof record) ||
        get16(record) != SPOOL_KIND_RESULT || get16(record + 2) != SPOOL_RESULT_LENGTH ||
        std::memcmp(record + 4, result, MSG_RESULT_IMAGE_BYTES) != 0)
        return 0;
    return spool_mark_sent(f, offset);
}

static void queue_user_lines()
{
    char buf[300];
    if (UserName[0] || UserEmailAddr[0]) {
        // The user's own text, filed and sent as it is shown; the server's
        // user-information fields get it as written.
        std::string line = std::string("User: ") + text_printable(UserName, TEXT_ONE_LINE) + ", " +
                           text_printable(UserEmailAddr, TEXT_ONE_LINE) + "\n";
        if (UserID[0]) line = std::string("UID: ") + UserID + ", " + line;
        results_write(line.c_str());
        spool_add_message(SPOOL_KIND_TEXT, line.c_str());
    }
    if (OldUserID[0]) {
        std::snprintf(buf, sizeof buf, "Change UID from %s to %s\n", OldUserID, UserID);
        results_write(buf);
        spool_add_message(SPOOL_KIND_TEXT, buf);
    }
}

int spool_add_message(int32_t kind, const void* data)
{
    bool ok = true;
    if (UseKestrova) {
        uint8_t flags = 0;
        if ((kind & ~SPOOL_KIND_USER_ASKED) == 0) {
            flags = SPOOL_USER_INFO;
            if (kind & SPOOL_KIND_USER_ASKED) flags |= SPOOL_USER_ASKED;
            kind = SPOOL_KIND_USER_INFO;
        } else if (kind == SPOOL_KIND_COMPUTER_INFO) {
            flags = SPOOL_COMPUTER_INFO;
        } else if (kind == SPOOL_KIND_DATES) {
            flags = SPOOL_DATES;
        } else if (kind == SPOOL_KIND_QUIT) {
            flags = SPOOL_QUIT;
        } else if (kind == SPOOL_KIND_RESULT) {
            flags = SPOOL_RESULTS;
        } else {
            flags = SPOOL_TEXTS;
        }
        if (kind == SPOOL_KIND_TEXT) {
            uint8_t image[MSG_TEXT_IMAGE_BYTES];
            spool_text_image(static_cast<const char*>(data), image);
            ok = spool_append(flags, SPOOL_KIND_TEXT, image, SPOOL_TEXT_LENGTH);
        } else if (kind == SPOOL_KIND_RESULT) {
            uint8_t image[MSG_RESULT_IMAGE_BYTES] = {};
            if (data) std::memcpy(image, data, sizeof image);
            ok = spool_append(flags, SPOOL_KIND_RESULT, image, SPOOL_RESULT_LENGTH);
        } else {
            ok = spool_append(flags, 0, nullptr, 0);
        }
        if (ok) spool_written = 1;
        else ++results_failures;
    }
    if (kind == SPOOL_KIND_USER_INFO) queue_user_lines();
    return ok ? 1 : 0;
}

void spool_add_message_kind(int32_t kind)
{
    spool_add_message(kind, nullptr);
}

void spool_read_next(FILE* f, long* offset, int16_t* kind, uint8_t* buffer)
{
    std::fflush(f);
    SpoolBytes b = spool_bytes(fileno(f));
    long pos = std::max(std::ftell(f), 1L);
    long end = 0;
    while (next_whole(b, &pos, &end, false)) {
        size_t got = 0;
        const uint8_t* head = bytes_at(b, pos, size_t(end - pos), &got);
        const int16_t k = get16(head);
        const int16_t length = get16(head + 2);
        const uint8_t* image = head + 4;
        if (k != SPOOL_RECORD_SENT) {
            if (k == SPOOL_KIND_TEXT && length == SPOOL_OLD_TEXT_LENGTH) {
                std::memset(buffer, 0, SPOOL_RECORD_BUFFER);
                const char* text = reinterpret_cast<const char*>(image + OLD_TEXT_OFF);
                size_t n = strnlen(text, std::min<size_t>(SPOOL_OLD_TEXT_LENGTH - OLD_TEXT_OFF,
                                                          MSG_TEXT_MAX_CHARS));
                std::memcpy(buffer + MSG_OFF_TEXT, text, n);
            } else if (k == SPOOL_KIND_RESULT && length == SPOOL_OLD_RESULT_LENGTH) {
                std::memset(buffer, 0, MSG_RESULT_IMAGE_BYTES);
                std::memcpy(buffer + MSG_OFF_RESULT_EXPONENT, image + OLD_RESULT_EXPONENT, 4);
                std::memcpy(buffer + MSG_OFF_RESULT_KIND, image + OLD_RESULT_KIND, 2);
                std::memcpy(buffer + MSG_OFF_RESULT_VALUE, image + OLD_RESULT_VALUE,
                            MSG_SIZE_RESULT_VALUE);
            } else {
                std::memcpy(buffer, image, static_cast<size_t>(length));
            }
            *offset = pos;
            *kind = k;
            std::fseek(f, end, SEEK_SET);
            return;
        }
        pos = end;
    }
    *offset = pos;
    *kind = SPOOL_RECORD_END;
    std::fseek(f, 0, SEEK_END);
}

// Writes bytes at offset and moves back to where reading stopped.
static int write_in_place(FILE* f, long offset, const uint8_t* bytes, size_t size)
{
    const FolderWrite writing(spool_name);
    const long back = std::ftell(f);
    const int ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, size, f) == size &&
                   std::fflush(f) == 0;
    const int saved = errno;
    std::fseek(f, back, SEEK_SET);
    errno = saved;
    return ok;
}

int spool_mark_sent(FILE* f, long offset)
{
    uint8_t sent[2];
    put16(sent, SPOOL_RECORD_SENT);
    return write_in_place(f, offset, sent, 2);
}

int spool_result_tries(FILE* f, long offset)
{
    std::fflush(f);
    uint8_t head[4 + SPOOL_RESULT_TRIES + 1];
    if (::pread(fileno(f), head, sizeof head, off_t(offset)) != ssize_t(sizeof head)) return -1;
    if (get16(head) != SPOOL_KIND_RESULT || get16(head + 2) != SPOOL_RESULT_LENGTH) return -1;
    return head[4 + SPOOL_RESULT_TRIES];
}

int spool_set_result_tries(FILE* f, long offset, uint8_t tries)
{
    return write_in_place(f, offset + 4 + long(SPOOL_RESULT_TRIES), &tries, 1);
}

int spool_queue_completion_dates()
{
    return spool_add_message(SPOOL_KIND_DATES, nullptr);
}

// The flag byte alone written in place, when the spool cannot be replaced
// (a folder that takes no new file): its records keep their place.
static bool write_flags_in_place(uint8_t flags)
{
    const int fd = os_open_file(spool_name, O_WRONLY);
    if (fd < 0) return false;
    bool ok = write_at(fd, &flags, 1, 0) && ::fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0) ok = false;
    if (!ok) errno = saved;
    return ok;
}

int spool_drop_flags(uint8_t bits, uint8_t* left)
{
    // The read, the choice and the rename as one step: nothing another
    // process queues meanwhile is lost.
    const FolderWrite writing(spool_name);
    if (left) *left = 0;
    const int fd = os_open_file(spool_name, O_RDONLY);
    if (fd < 0) return errno == ENOENT ? 1 : 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return 0;
    }
    SpoolBytes b = spool_bytes(fd);
    uint8_t old_flags = 0;
    size_t got = 0;
    if (b.size > 0 && ::pread(fd, &old_flags, 1, 0) != 1) {
        const int saved = errno != 0 ? errno : EIO;
        ::close(fd);
        errno = saved;
        return 0;
    }
    // What is still owed, as the file holds it now: records another
    // process queued since this one read the spool are among them.
    std::string owed;
    uint8_t owed_flags = 0;
    bool dropped = false;
    long pos = 1, end = 1, last_end = 1;
    while (next_whole(b, &pos, &end, true)) {
        if (pos != last_end) dropped = true;
        const uint8_t* p = bytes_at(b, pos, size_t(end - pos), &got);
        const int16_t kind = get16(p);
        if (kind == SPOOL_RECORD_SENT) {
            dropped = true;
        } else {
            owed.append(reinterpret_cast<const char*>(p), size_t(end - pos));
            owed_flags |= kind == SPOOL_KIND_RESULT ? SPOOL_RESULTS : SPOOL_TEXTS;
        }
        pos = last_end = end;
    }
    if (b.size > 1 && last_end != b.size) dropped = true;
    ::close(fd);
    // A file not read whole may hold what is owed: it stays as it is.
    if (b.failed) {
        errno = EIO;
        return 0;
    }
    const uint8_t flags = static_cast<uint8_t>((old_flags & ~bits) | owed_flags);
    if (left) *left = flags;
    if (flags == 0 && owed.empty()) {
        if (std::remove(spool_name) == 0 || errno == ENOENT) return 1;
        return write_flags_in_place(0) ? 1 : 0;
    }
    if (!dropped && flags == old_flags && b.size > 0) return 1;
    // The records still owed, in their order and their own bytes (older
    // layouts too), under the flag byte: the layout every version reads.
    std::string bytes(1, char(flags));
    bytes += owed;
    if (text_replace_binary(spool_name, bytes)) return 1;
    const int saved = errno;
    if (flags != old_flags && !write_flags_in_place(flags)) return 0;
    // Sent records that cannot be dropped are still skipped by every reader.
    errno = saved;
    return 1;
}

void spool_queue_dates_if_due()
{
    int64_t last = static_cast<uint32_t>(ini_get_int(local_ini_name, "LastEndDatesSent", 0));
    int64_t now = store_now();
    if (last > now || last + int64_t(DaysBetweenCheckins) * 86400 < now)
        spool_queue_completion_dates();
}

static bool result_line(const char* line)
{
    return std::strstr(line, "Res64") || std::strstr(line, "factor:") ||
           std::strstr(line, "completed P-1") || std::strstr(line, "no factor");
}

// The result lines of the file, each as the image of a text record.
static void requeue_file(const char* name, std::vector<uint8_t>& images)
{
    FILE* f = text_open_read(name);
    if (!f) return;
    char line[255];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '[' || std::strncmp(line, RESULTS_SERVER_TEXT, std::strlen(RESULTS_SERVER_TEXT)) == 0 ||
            !result_line(line))
            continue;
        const char* text = line;
        const char* comma = std::strchr(line, ',');
        if (line[0] == 'U' && comma) text = comma[1] ? comma + 2 : comma + 1;
        images.resize(images.size() + MSG_TEXT_IMAGE_BYTES);
        spool_text_image(text, images.data() + images.size() - MSG_TEXT_IMAGE_BYTES);
    }
    std::fclose(f);
}

// All the lines queued in one append: the spool is written once, not once
// a line.
void spool_requeue_results()
{
    if (!UseKestrova) return;
    std::vector<uint8_t> images;
    requeue_file("results", images);
    requeue_file("results.txt", images);
    if (std::strcmp(results_name, "results") != 0 && std::strcmp(results_name, "results.txt") != 0)
        requeue_file(results_name, images);
    std::vector<SpoolPiece> pieces;
    for (size_t at = 0; at < images.size(); at += MSG_TEXT_IMAGE_BYTES)
        pieces.push_back({SPOOL_KIND_TEXT, images.data() + at, SPOOL_TEXT_LENGTH});
    if (pieces.empty()) return;
    if (spool_append(SPOOL_TEXTS, pieces.data(), int(pieces.size()))) spool_written = 1;
    else ++results_failures;
}
