#include "store/spool.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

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
    return std::fopen(spool_name, "r+b");
}

uint8_t spool_read_flags(FILE* f)
{
    std::fseek(f, 0, SEEK_SET);
    int c = std::fgetc(f);
    return c == EOF ? 0 : static_cast<uint8_t>(c);
}

void spool_write_flags(FILE* f, uint8_t flags)
{
    std::fseek(f, 0, SEEK_SET);
    std::fputc(flags, f);
    std::fflush(f);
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
static bool spool_append(uint8_t flag_bits, const SpoolPiece* pieces, int count, bool report = true)
{
    int fd = ::open(spool_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
    const off_t old_size = sized ? st.st_size : 0;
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

// A text as the image of a text record.
static void spool_text_image(const char* text, uint8_t* image)
{
    std::memset(image, 0, MSG_TEXT_IMAGE_BYTES);
    const size_t n = strnlen(text ? text : "", MSG_TEXT_MAX_CHARS);
    if (n) std::memcpy(image + MSG_OFF_TEXT, text, n);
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

static void queue_user_lines()
{
    char buf[300];
    if (UserName[0] || UserEmailAddr[0]) {
        if (UserID[0])
            std::snprintf(buf, sizeof buf, "UID: %s, User: %s, %s\n", UserID, UserName,
                          UserEmailAddr);
        else
            std::snprintf(buf, sizeof buf, "User: %s, %s\n", UserName, UserEmailAddr);
        results_write(buf);
        spool_add_message(SPOOL_KIND_TEXT, buf);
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

void spool_read_next(FILE* f, long* offset, int16_t* kind, uint8_t* buffer)
{
    for (;;) {
        *offset = std::ftell(f);
        uint8_t head[4];
        if (std::fread(head, 1, sizeof head, f) != sizeof head) {
            *kind = SPOOL_RECORD_END;
            return;
        }
        int16_t k = get16(head);
        int16_t length = get16(head + 2);
        if (!known_record(k, length)) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "Spool file %s is corrupt at offset %ld (record kind %d, length %d); "
                          "the rest of it is ignored.\n",
                          spool_name, *offset, k, length);
            log_write(buf);
            std::fseek(f, 0, SEEK_END);
            *kind = SPOOL_RECORD_END;
            return;
        }
        uint8_t image[SPOOL_RECORD_BUFFER];
        if (std::fread(image, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
            *kind = SPOOL_RECORD_END;
            return;
        }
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
        if (k != SPOOL_RECORD_SENT) {
            *kind = k;
            return;
        }
    }
}

int spool_mark_sent(FILE* f, long offset)
{
    long back = std::ftell(f);
    uint8_t sent[2];
    put16(sent, SPOOL_RECORD_SENT);
    int ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(sent, 1, 2, f) == 2 &&
             std::fflush(f) == 0;
    std::fseek(f, back, SEEK_SET);
    return ok;
}

void spool_queue_completion_dates()
{
    spool_add_message(SPOOL_KIND_DATES, nullptr);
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

static void requeue_file(const char* name)
{
    FILE* f = text_open_read(name);
    if (!f) return;
    char line[255];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '[' || !result_line(line)) continue;
        const char* text = line;
        const char* comma = std::strchr(line, ',');
        if (line[0] == 'U' && comma) text = comma[1] ? comma + 2 : comma + 1;
        spool_add_message(SPOOL_KIND_TEXT, text);
    }
    std::fclose(f);
}

void spool_requeue_results()
{
    requeue_file("results");
    requeue_file("results.txt");
    if (std::strcmp(results_name, "results") != 0 && std::strcmp(results_name, "results.txt") != 0)
        requeue_file(results_name);
}
