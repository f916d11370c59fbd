#include "store/http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "platform/console_output.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"

char http_server_host[120] = "kestrova.orbax.org";
int32_t http_timeout_ms = 90000;
char http_test_address[64] = "";

// The key of the ProxyPass scrambling is the local.ini setting ProxyMaskKey
// (19 characters); changing it makes stored passwords unreadable.
static constexpr char DEFAULT_SCRAMBLE_KEY[] = "QuarrionProxyMask19";
static_assert(sizeof DEFAULT_SCRAMBLE_KEY - 1 == 19);

static std::string scramble_key()
{
    char key[64];
    ini_get_string(local_ini_name, "ProxyMaskKey", key, sizeof key, DEFAULT_SCRAMBLE_KEY);
    if (std::strlen(key) != 19) {
        static bool told = false;
        if (!told) {
            log_write("ProxyMaskKey in local.ini must be 19 characters; using the default.\n");
            told = true;
        }
        return DEFAULT_SCRAMBLE_KEY;
    }
    return key;
}

static constexpr const char* HEX = "0123456789ABCDEF";

// ---- Small text routines -------------------------------------------------------

// Bytes that stand for themselves in a query value: the unreserved set and
// the sub-delimiters, ':', '@', '/' and '?', less '&' and '+', which the
// server splits and decodes by.
static bool query_plain(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("-._~!$'()*,;=:@/?", c) != nullptr && c != 0;
}

std::string http_url_encode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
        } else if (query_plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

int http_field_has_bad_chars(const std::string& text, int blank_counts)
{
    for (unsigned char c : text) {
        if (c == ' ') {
            if (blank_counts) return 1;
            continue;
        }
        if (!query_plain(c)) return 1;
    }
    return 0;
}

std::string http_empty_field_to_dot(const std::string& text)
{
    return text.empty() ? std::string(".") : text;
}

int32_t http_check_ids(ServerMessage* msg)
{
    struct Field {
        size_t off, size;
    };
    static constexpr Field ids[] = {{MSG_OFF_USER_ID, MSG_SIZE_USER_ID},
                                    {MSG_OFF_USER_PWD, MSG_SIZE_USER_PWD},
                                    {MSG_OFF_COMPUTER_ID, MSG_SIZE_COMPUTER_ID}};
    for (const Field& f : ids) {
        std::string v = comm_get_text(msg, f.off, f.size);
        if (http_field_has_bad_chars(v, 1)) return COMM_BAD_CHARS;
        if (v.empty()) comm_put_text(msg, f.off, f.size, ".");
    }
    return COMM_OK;
}

const char* http_find_result(const char* reply)
{
    const char* p = std::strstr(reply, "kvResult=");
    return p ? p + 9 : nullptr;
}

const char* http_skip_to_value(const char* text)
{
    const char* p = std::strchr(text, '=');
    return p ? p + 1 : nullptr;
}

const char* http_copy_line(std::string* dest, const char* text)
{
    const char* cr = std::strchr(text, '\r');
    if (!cr) {
        dest->assign(text);
        return text + std::strlen(text);
    }
    dest->assign(text, static_cast<size_t>(cr - text));
    return cr + 1;
}

std::string http_base64_encode(const std::string& text)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (; i + 2 < text.size(); i += 3) {
        uint32_t v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == text.size()) {
        uint32_t v = s[i] << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        uint32_t v = (s[i] << 16) | (s[i + 1] << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string http_scramble_password(const std::string& text)
{
    const std::string key = scramble_key();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]) ^
                          static_cast<unsigned char>(key[i % 19]);
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

std::string http_unscramble_password(const std::string& text)
{
    const std::string key = scramble_key();
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int c = (hex_value(text[i]) << 4) | hex_value(text[i + 1]);
        out += static_cast<char>(c ^ static_cast<unsigned char>(key[(i / 2) % 19]));
    }
    return out;
}

std::string http_mask_query(const std::string& query)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t amp = query.find('&', start);
        fields.push_back(query.substr(start, amp == std::string::npos ? std::string::npos
                                                                       : amp - start));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    if (fields.empty() || fields[0] == "ps") return query;
    auto mask = [&](size_t i) {
        if (i < fields.size() && fields[i] != ".") fields[i] = "********";
    };
    mask(7);                          // UserPWD
    if (fields[0] == "uu") mask(12);  // OldUserPWD
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '&';
        out += fields[i];
    }
    return out;
}

// A reply with the values of password lines ("...pwd=" or "...pass=")
// replaced by '*', for the debug log.
static std::string mask_reply(const std::string& reply)
{
    std::string out = reply;
    size_t line = 0;
    while (line < out.size()) {
        size_t end = out.find_first_of("\r\n", line);
        if (end == std::string::npos) end = out.size();
        size_t eq = out.find('=', line);
        if (eq != std::string::npos && eq < end) {
            std::string name = out.substr(line, eq - line);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name.find("pwd") != std::string::npos || name.find("pass") != std::string::npos)
                for (size_t i = eq + 1; i < end; ++i) out[i] = '*';
        }
        line = end + 1;
    }
    return out;
}

// ---- Query text ------------------------------------------------------------

int32_t http_format_message(std::string* query, int16_t type, ServerMessage* msg)
{
    query->clear();
    if (type < 0 || type > MSG_TYPE_LAST) return COMM_BAD_TYPE;
    char buf[1200];
    if (type == MSG_PING) {
        std::snprintf(buf, sizeof buf, "ps&%d&.&.", comm_get_i16(msg, MSG_OFF_VERSION));
        *query = buf;
        return COMM_OK;
    }
    if (http_check_ids(msg)) return COMM_BAD_CHARS;

    static constexpr const char* names[] = {"uu", "ga", "cd", "rm", "ar", "ps", "mi"};
    std::snprintf(buf, sizeof buf, "%s&%d&%d&%d&%u&%u&%s&%s&%s", names[type],
                  comm_get_i16(msg, MSG_OFF_VERSION), comm_get_i16(msg, MSG_OFF_LENGTH),
                  comm_get_i16(msg, MSG_OFF_WORD4), comm_get_u16(msg, MSG_OFF_CHECK),
                  comm_get_u16(msg, MSG_OFF_SALT),
                  comm_get_text(msg, MSG_OFF_USER_ID, MSG_SIZE_USER_ID).c_str(),
                  comm_get_text(msg, MSG_OFF_USER_PWD, MSG_SIZE_USER_PWD).c_str(),
                  comm_get_text(msg, MSG_OFF_COMPUTER_ID, MSG_SIZE_COMPUTER_ID).c_str());
    std::string q = buf;

    switch (type) {
    case MSG_USER_INFO: {
        std::string name = comm_get_text(msg, MSG_OFF_USER_NAME, MSG_SIZE_USER_NAME);
        std::string email = comm_get_text(msg, MSG_OFF_USER_EMAIL, MSG_SIZE_USER_EMAIL);
        std::string old_id = comm_get_text(msg, MSG_OFF_OLD_USER_ID, MSG_SIZE_OLD_USER_ID);
        std::string old_pwd = comm_get_text(msg, MSG_OFF_OLD_USER_PWD, MSG_SIZE_OLD_USER_PWD);
        if (http_field_has_bad_chars(old_id, 1) || http_field_has_bad_chars(old_pwd, 1))
            return COMM_BAD_CHARS;
        q += "&";
        q += http_empty_field_to_dot(http_url_encode(name));
        q += "&";
        q += http_empty_field_to_dot(http_url_encode(email));
        q += "&";
        q += http_empty_field_to_dot(old_id);
        q += "&";
        q += http_empty_field_to_dot(old_pwd);
        std::snprintf(buf, sizeof buf, "&%d", msg->bytes[MSG_OFF_USER_FLAGS]);
        q += buf;
        break;
    }
    case MSG_GET_ASSIGNMENT:
        std::snprintf(buf, sizeof buf, "&%d&%d&%04.1f", comm_get_i16(msg, MSG_OFF_GA_PREFERENCE),
                      comm_get_i16(msg, MSG_OFF_GA_TWO), comm_get_double(msg, MSG_OFF_GA_SPEED));
        q += buf;
        break;
    case MSG_COMPLETION_DATE:
        std::snprintf(buf, sizeof buf, "&%d&%d&%d&%d&%d&%d", comm_get_i32(msg, MSG_OFF_CD_EXPONENT),
                      comm_get_i32(msg, MSG_OFF_CD_DAYS), comm_get_i16(msg, MSG_OFF_CD_WORK_CODE),
                      comm_get_i16(msg, MSG_OFF_CD_TWO), comm_get_i32(msg, MSG_OFF_CD_STARTED),
                      comm_get_i32(msg, MSG_OFF_CD_NEXT_CONTACT));
        q += buf;
        break;
    case MSG_TEXT:
        q += "&";
        q += http_url_encode(comm_get_text(msg, MSG_OFF_TEXT, MSG_CAPACITY - MSG_OFF_TEXT));
        break;
    case MSG_RESULT: {
        int16_t kind = comm_get_i16(msg, MSG_OFF_RESULT_KIND);
        int32_t exponent = comm_get_i32(msg, MSG_OFF_RESULT_EXPONENT);
        if (kind == RESULT_NO_FACTOR)
            std::snprintf(buf, sizeof buf, "&%d&%d&%04.1f", exponent, kind,
                          comm_get_double(msg, MSG_OFF_RESULT_VALUE));
        else if (kind >= RESULT_NOT_PRIME && kind <= RESULT_PRIME)
            std::snprintf(buf, sizeof buf, "&%d&%d&%s", exponent, kind,
                          http_url_encode(comm_get_text(msg, MSG_OFF_RESULT_VALUE,
                                                        MSG_SIZE_RESULT_VALUE))
                              .c_str());
        else if (kind == RESULT_UNRESERVE)
            std::snprintf(buf, sizeof buf, "&%d&%d", exponent, kind);
        else
            return COMM_BAD_CHARS;
        q += buf;
        break;
    }
    case MSG_COMPUTER_INFO:
        std::snprintf(buf, sizeof buf, "&%d&%d&%d", comm_get_i16(msg, MSG_OFF_CPU_TYPE),
                      comm_get_i16(msg, MSG_OFF_CPU_MHZ), comm_get_i16(msg, MSG_OFF_CPU_HOURS));
        q += buf;
        break;
    default:
        break;
    }
    *query = q;
    return COMM_OK;
}

// ---- Reply ---------------------------------------------------------------------

static int32_t to_i32(const std::string& text)
{
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// Reads the next name=value field; false when there is none. ended: whether
// a carriage return closed the value (a reply cut short in a value has none).
static bool next_field(const char** cursor, std::string* value, bool* ended)
{
    if (!*cursor || !**cursor) return false;
    const char* v = http_skip_to_value(*cursor);
    if (!v) return false;
    *cursor = http_copy_line(value, v);
    *ended = (*cursor)[-1] == '\r';
    return true;
}

// The values of a reply's fields, up to the count of its layout, in order.
// A value counts only when its carriage return ends it: a reply cut short
// inside a value would hand over a shorter ID or number that looks whole.
// Only the layout's last field may end the reply without one, and is then
// taken as it stands. false when a value was cut and refused (values then
// holds those before it).
static bool read_fields(const char* cursor, size_t count, bool last_may_end_cut, std::vector<std::string>* values)
{
    values->clear();
    std::string v;
    bool ended = false;
    while (values->size() < count && next_field(&cursor, &v, &ended)) {
        if (!ended && !(last_may_end_cut && values->size() + 1 == count)) return false;
        values->push_back(v);
    }
    return true;
}

// The whole value as a 32-bit number: false for text after the digits or a
// value beyond the type, which a clamp would turn into another number.
static bool whole_i32(const std::string& text, int32_t* out)
{
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || *end != 0 || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// The whole value as a finite double.
static bool whole_double(const std::string& text, double* out)
{
    const char* p = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || *end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The work code, exponent and bits of an assignment. A reply short of the
// work code or exponent, a cut value but the bits, or a value that is not
// whole or does not fit its field leaves exponent 0, which the caller
// refuses: the server never assigned what such a reply would add.
static void read_assignment(const char* cursor, ServerMessage* msg)
{
    std::memset(msg->bytes + MSG_OFF_GA_WORK_CODE, 0, 16);
    std::vector<std::string> f;
    int32_t code = 0, exponent = 0;
    double bits = 0.0;
    if (!read_fields(cursor, 3, true, &f) || f.size() < 2 || !whole_i32(f[0], &code) ||
        !whole_i32(f[1], &exponent))
        return;
    // The exponent came whole: a bit level cut right after its '=' is a
    // missing one, so the assignment the server holds is not lost.
    if (f.size() == 3 && !f[2].empty() && !whole_double(f[2], &bits)) return;
    comm_put_i32(msg, MSG_OFF_GA_WORK_CODE, code);
    comm_put_i32(msg, MSG_OFF_GA_EXPONENT, exponent);
    comm_put_double(msg, MSG_OFF_GA_BITS, bits);
}

int32_t http_parse_reply(const char* reply, int16_t type, ServerMessage* msg)
{
    const char* p = http_find_result(reply);
    if (!p || *p < '0' || *p > '9') return COMM_NO_RESULT;
    char* end = nullptr;
    long long n = std::strtoll(p, &end, 10);
    if (n > INT32_MAX) n = INT32_MAX;
    int32_t result = static_cast<int32_t>(n);
    // The IDs go to quarr.ini as a pair: a success counts only with its code
    // and every ID whole, each ended by its carriage return; a reply cut
    // anywhere before is none, and the user information goes again.
    const bool whole_ids = type == MSG_USER_INFO && result == COMM_OK;
    if (*end != '\r') return whole_ids ? COMM_RECV_FAILED : result;
    const char* cursor = end + 1;
    std::vector<std::string> f;

    if (type == MSG_USER_INFO) {
        if (!read_fields(cursor, 3, false, &f) || (whole_ids && f.size() < 3)) return COMM_RECV_FAILED;
        static constexpr size_t offs[3] = {MSG_OFF_USER_ID, MSG_OFF_USER_PWD, MSG_OFF_COMPUTER_ID};
        static constexpr size_t sizes[3] = {MSG_SIZE_USER_ID, MSG_SIZE_USER_PWD,
                                            MSG_SIZE_COMPUTER_ID};
        for (size_t i = 0; i < f.size(); ++i)
            comm_put_text(msg, offs[i], sizes[i], f[i] == "." ? "" : f[i].c_str());
    } else if (type == MSG_GET_ASSIGNMENT) {
        read_assignment(cursor, msg);
    } else if (type == MSG_PING) {
        // A cut value before the text leaves the fields after it unread.
        read_fields(cursor, 4, true, &f);
        if (f.empty()) return result;
        int32_t first = to_i32(f[0]);
        comm_put_i16(msg, MSG_OFF_PING_VALUE, static_cast<int16_t>(first));
        if (static_cast<int16_t>(first) >= MSG_BROADCAST_VERSION) {
            if (f.size() > 1) comm_put_i16(msg, MSG_OFF_PING_BROADCAST_ID, static_cast<int16_t>(to_i32(f[1])));
            if (f.size() > 2)
                comm_put_u16(msg, MSG_OFF_PING_FLAGS, static_cast<uint16_t>(std::strtoul(f[2].c_str(), nullptr, 10)));
            // One byte short of the record, so a line end still fits.
            if (f.size() > 3)
                comm_put_text(msg, MSG_OFF_PING_TEXT, MSG_LEN_PING - MSG_OFF_PING_TEXT - 1, f[3].c_str());
        } else {
            if (f.size() > 1)
                comm_put_text(msg, MSG_OFF_PING_TEXT1, MSG_OFF_PING_TEXT2 - MSG_OFF_PING_TEXT1, f[1].c_str());
            if (f.size() > 2)
                comm_put_text(msg, MSG_OFF_PING_TEXT2, MSG_OFF_PING_TEXT3 - MSG_OFF_PING_TEXT2, f[2].c_str());
            if (f.size() > 3)
                comm_put_text(msg, MSG_OFF_PING_TEXT3, MSG_LEN_PING - MSG_OFF_PING_TEXT3, f[3].c_str());
        }
    }
    return result;
}

// ---- The request -------------------------------------------------------------

namespace {

// Milliseconds left until a moment, at most 0 once it has passed.
long ms_until(std::chrono::steady_clock::time_point until)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count());
}

struct Link {
    int debug = 0;
    int use_full = 2;
    bool proxy = false;       // the proxy of ProxyHost is in use
    bool redirected = false;  // a Location host is in use (like a proxy)
    std::string host;         // where to connect
    int32_t port = HTTP_SERVER_PORT;
    std::string user, pass;   // proxy login
};

void debug_log(const Link& link, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void debug_log(const Link& link, const char* fmt, ...)
{
    if (!link.debug) return;
    char buf[600];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A host name may come from the server's Location line.
    log_write(text_printable(buf, TEXT_KEEP_LINES).c_str());
}

// The reply's bytes received since *logged, as one entry of the log each
// (a piece is at most HTTP_RECV_PIECE bytes), whole characters only: a
// character the piece ends inside goes with the next one, or with the
// last entry once the reply has ended.
void log_received(const char* reply, size_t got, size_t* logged, bool ended)
{
    const std::string text = mask_reply(std::string(reply, got));
    const size_t upto = ended ? got : text_whole_length(text);
    if (upto <= *logged) return;
    const std::string piece =
        "RECV: " + text_printable(std::string_view(text).substr(*logged, upto - *logged), TEXT_ONE_LINE_WHOLE) + "\n";
    *logged = upto;
    log_write(piece.c_str());
}

bool starts_http(const char* s)
{
    return strncasecmp(s, "http://", 7) == 0;
}

// Splits "host[:port]" at the first ':'.
void split_host_port(const std::string& text, std::string* host, int32_t* port, int32_t def)
{
    size_t colon = text.find(':');
    *host = text.substr(0, colon);
    *port = def;
    if (colon != std::string::npos && colon + 1 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[colon + 1])))
        *port = static_cast<int32_t>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
}

bool resolve(const Link& link, const std::string& host, bool server_host, in_addr* addr)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (!host.empty() && getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
        *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
        return true;
    }
    std::string text = host;
    if (server_host) {
        char ip[29];
        ini_get_string(HTTP_SETTINGS_NAME, "BrennixIP", ip, sizeof ip, "");
        text = ip;
    }
    if (inet_pton(AF_INET, text.c_str(), addr) == 1) return true;
    debug_log(link, "Kestrova: unknown host: %s\n", text.c_str());
    return false;
}

// Connects within the time-out; -1 (logged) on failure.
int connect_to(const Link& link, const in_addr& addr, int32_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        debug_log(link, "Error in socket call: %d\n", errno);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = addr;
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(http_timeout_ms);
        int ready;
        for (;;) {
            if (stop_requested) {
                ready = -1;
                errno = EINTR;
                break;
            }
            const long left = ms_until(until);
            if (left <= 0) {
                ready = 0;
                break;
            }
            ready = ::poll(&pfd, 1, int(std::min<long>(left, HTTP_POLL_SLICE_MS)));
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        }
        if (ready == 0) {
            err = ETIMEDOUT;
        } else if (ready < 0) {
            err = errno;
        } else {
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    if (err != 0) {
        debug_log(link, "Error in connect call: %d\n", err);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return fd;
}

bool send_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // A signal is normally the stop request: the exchange ends then.
        if (stop_requested) return false;
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void set_timeouts(const Link& link, int fd)
{
    timeval tv{};
    tv.tv_sec = http_timeout_ms / 1000;
    tv.tv_usec = (http_timeout_ms % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        debug_log(link, "Error in send timeout call: %d\n", errno);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        debug_log(link, "Error in receive timeout call: %d\n", errno);
}

std::string build_request(const Link& link, const char* query, int send_port, bool masked)
{
    std::string r = "GET ";
    if (link.proxy || link.redirected || link.use_full != 0) {
        r += "http://";
        r += http_server_host;
        if (send_port) {
            r += ":";
            r += std::to_string(HTTP_SERVER_PORT);
        }
    }
    r += HTTP_PATH;
    r += "?";
    r += masked ? http_mask_query(query) : std::string(query);
    r += " HTTP/1.0\r\n";
    char other[256];
    ini_get_string(HTTP_SETTINGS_NAME, "OtherGetInfo", other, sizeof other, "");
    if (other[0]) {
        r += other;
        r += "\r\n";
    }
    if (link.proxy && !link.redirected && !link.user.empty()) {
        r += "Proxy-Authorization: Basic ";
        if (!masked) r += http_base64_encode(link.user + ":" + link.pass);
        r += "\r\n";
    }
    r += "\r\n";
    return r;
}

// Where a Location value points: the host ends at '/', ':', white space or a
// line end; the port follows a ':', else 80.
void parse_location(const char* reply, std::string* host, int32_t* port)
{
    const char* p = std::strstr(reply, "Location:") + 9;
    while (*p == ' ' || *p == '\t') ++p;
    if (starts_http(p)) p += 7;
    const char* e = p;
    while (*e && !std::strchr("/: \t\r\n", *e)) ++e;
    host->assign(p, static_cast<size_t>(e - p));
    *port = HTTP_SERVER_PORT;
    if (*e == ':' && std::isdigit(static_cast<unsigned char>(e[1])))
        *port = static_cast<int32_t>(std::strtol(e + 1, nullptr, 10));
}

}  // namespace

int32_t http_get(char* reply, size_t size, const char* query)
{
    Link link;
    link.debug = ini_get_int(HTTP_SETTINGS_NAME, "Debug", 0);
    link.use_full = ini_get_int(HTTP_SETTINGS_NAME, "UseFullURL", 2);
    char proxy_host[120];
    ini_get_string(HTTP_SETTINGS_NAME, "ProxyHost", proxy_host, sizeof proxy_host, "");
    bool server_host = false;
    if (!proxy_host[0]) {
        link.host = http_server_host;
        link.port = HTTP_SERVER_PORT;
        server_host = true;
        if (http_test_address[0])
            split_host_port(http_test_address, &link.host, &link.port, HTTP_SERVER_PORT);
    } else {
        link.proxy = true;
        const char* ph = starts_http(proxy_host) ? proxy_host + 7 : proxy_host;
        split_host_port(ph, &link.host, &link.port, HTTP_DEFAULT_PROXY_PORT);
        char user[49];
        ini_get_string(HTTP_SETTINGS_NAME, "ProxyUser", user, sizeof user, "");
        link.user = user;
        std::string stored = ini_get_string(HTTP_SETTINGS_NAME, "ProxyPass", "");
        const bool plain = ini_get_int(HTTP_SETTINGS_NAME, "ProxyMask", 0) == 0;
        // A reader of the stored form takes at most 48 characters, scrambled
        // to twice as many digits: a longer password would be sent cut, and
        // the proxy would refuse it with no word of why. It is refused here,
        // said, and left in kestrova.ini as it stands.
        const size_t most = plain ? HTTP_PROXY_PASS_MAX : 2 * HTTP_PROXY_PASS_MAX;
        if (stored.size() > most) {
            char said[200];
            std::snprintf(said, sizeof said,
                          "ProxyPass in kestrova.ini is longer than %zu %s and would be sent cut: "
                          "no request goes through the proxy.\n",
                          most, plain ? "characters" : "scrambled digits");
            log_write(said);
            return COMM_UNAVAILABLE;
        }
        if (plain) {
            stored = http_scramble_password(stored);
            ini_set_string(HTTP_SETTINGS_NAME, "ProxyPass", stored.c_str());
            ini_set_int(HTTP_SETTINGS_NAME, "ProxyMask", 1);
        }
        link.pass = http_unscramble_password(stored);
    }
    int send_port = ini_get_int(HTTP_SETTINGS_NAME, "SendPortNumber", 1);

    if (size == 0) return COMM_RECV_FAILED;
    int redirects = 0;
    for (;;) {
        debug_log(link, "host = %s, port = %d\n", link.host.c_str(), link.port);
        in_addr addr{};
        if (!resolve(link, link.host, server_host, &addr)) return COMM_UNAVAILABLE;
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
        debug_log(link, "IP-addr = %s\n", dotted);

        bool redirect = false;
        for (;;) {
            int fd = connect_to(link, addr, link.port);
            if (fd < 0) return COMM_UNAVAILABLE;
            if (link.debug) {
                std::string shown = build_request(link, query, send_port, true);
                log_write(shown.c_str());
            }
            std::string request = build_request(link, query, send_port, false);
            set_timeouts(link, fd);

            const bool may_retry = link.use_full == 2 && !link.proxy && !link.redirected;
            int32_t failure = COMM_OK;
            if (!send_all(fd, request)) {
                debug_log(link, "Error in send call: %d\n", errno);
                failure = COMM_SEND_FAILED;
            }
            size_t got = 0, logged = 0;
            reply[0] = 0;
            // Once the request is out whole the server may have acted on it
            // (a result it keeps would be sent again): a stop waits a little
            // for its answer, but a server that never answers does not hold
            // it for the whole time-out.
            // The waits are cut in short slices, so that a stop which lands
            // just before one is seen within a slice, not at the time-out.
            bool stopping = false;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(http_timeout_ms);
            while (failure == COMM_OK && got + 1 < size) {
                if (stop_requested && !stopping) {
                    stopping = true;
                    until = std::min(until, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(HTTP_STOP_ANSWER_MS));
                }
                const long left = ms_until(until);
                if (left <= 0) {
                    debug_log(link, "Error in recv call: %d\n", EAGAIN);
                    failure = COMM_RECV_FAILED;
                    break;
                }
                pollfd pfd{fd, POLLIN, 0};
                const int ready = ::poll(&pfd, 1, int(std::min<long>(left, HTTP_POLL_SLICE_MS)));
                if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
                if (ready < 0) {
                    debug_log(link, "Error in recv call: %d\n", errno);
                    failure = COMM_RECV_FAILED;
                    break;
                }
                size_t want = std::min(HTTP_RECV_PIECE, size - 1 - got);
                ssize_t n = ::recv(fd, reply + got, want, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    debug_log(link, "Error in recv call: %d\n", errno);
                    failure = COMM_RECV_FAILED;
                    break;
                }
                if (n == 0) break;
                if (!stopping)
                    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(http_timeout_ms);
                got += static_cast<size_t>(n);
                reply[got] = 0;
                if (link.debug) log_received(reply, got, &logged, false);
            }
            ::close(fd);
            reply[got] = 0;
            if (link.debug) log_received(reply, got, &logged, true);

            if (failure == COMM_OK) {
                int status = got > 10 ? std::atoi(reply + 9) : 0;
                if (status >= 300 && status <= 399 && std::strstr(reply, "Location:")) {
                    redirect = true;
                    break;
                }
                if (status == 200) return COMM_OK;
                failure = COMM_HTTP_STATUS;
            }
            if (!may_retry || stop_requested) {
                if (failure == COMM_HTTP_STATUS) debug_log(link, "Return code is not 200\n");
                return failure;
            }
            debug_log(link, "Trying relative URL\n");
            link.use_full = 0;
        }
        if (!redirect) break;
        debug_log(link, "Attempting a redirect.\n");
        if (++redirects > HTTP_MAX_REDIRECTS) {
            debug_log(link, "Too many redirects.\n");
            return COMM_HTTP_STATUS;
        }
        parse_location(reply, &link.host, &link.port);
        link.redirected = true;
        server_host = false;
    }
    return COMM_HTTP_STATUS;
}

int32_t http_send_message(int16_t type, ServerMessage* msg)
{
    std::string query;
    int32_t rc = http_format_message(&query, type, msg);
    if (rc != COMM_OK) return rc;
    std::vector<char> reply(HTTP_REPLY_BYTES);
    rc = http_get(reply.data(), reply.size(), query.c_str());
    if (rc != COMM_OK) return rc;
    return http_parse_reply(reply.data(), type, msg);
}
