/*
 * Runs a small HTTP server on the loopback address, in a thread of its own, and answers the
 * program under test with replies the test has chosen. run() accepts one connection at a time and
 * hands it to serve(), which reads the request, has fake_decode() split it into fields and rebuild
 * the binary record, gets a reply from answer() and plays it out. The test thread sets up replies
 * and reads back the recorded requests while this goes on, so both sides take mutex_ around the
 * queues, defaults, handler and request list.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// No Content-Length is sent: the body ends where serve() closes the connection.
FakeReply fake_ok(const std::string& body)
{
    return {FakeReply::send, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body};
}

FakeReply fake_result(int code)
{
    return fake_ok("kvResult=" + std::to_string(code) + "\r\n");
}

// Has the form set_handler() takes. Unlike the built-in answers, it gives "uu" a plain 0 and no
// user details.
FakeReply fake_no_work(const FakeRequest& req)
{
    return fake_result(req.name == "ga" ? 7 : 0);
}

FakeReply fake_assignment(int work_code, int exponent, const std::string& bits)
{
    return fake_ok("kvResult=0\r\nWorkCode=" + std::to_string(work_code) + "\r\nExponent=" +
                   std::to_string(exponent) + "\r\nBits=" + bits + "\r\n");
}

// Echoes the names the client sent in fields 6 to 8, with "." for a field that is absent.
FakeReply fake_user_info(const FakeRequest& req)
{
    const auto id = [&](size_t i) { return i < req.fields.size() ? req.fields[i] : std::string("."); };
    return fake_ok("kvResult=0\r\nuserid=" + id(6) + "\r\nuserpwd=" + id(7) + "\r\ncomputerid=" + id(8) +
                   "\r\n");
}

// The blank line follows extra_headers directly, so each header in it must bring its own "\r\n".
FakeReply fake_status(int status, const std::string& extra_headers)
{
    return {FakeReply::send, "HTTP/1.0 " + std::to_string(status) + " Whatever\r\n" +
                                 extra_headers + "\r\n"};
}

// Turns "a%2Cb+c" into "a,b c". A '%' with fewer than two characters after it is kept as it
// stands.
std::string fake_url_decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- The record, rebuilt with the protocol's own offsets -----------------------

namespace {

// Writes the low 16 bits, low byte first, whatever the byte order of the host: 0x1234 becomes 34
// 12. The 32-bit and double forms below keep the same order.
void put16(ServerMessage* m, size_t off, long v)
{
    m->bytes[off] = static_cast<uint8_t>(v);
    m->bytes[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(ServerMessage* m, size_t off, long v)
{
    for (int i = 0; i < 4; ++i) m->bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_double(ServerMessage* m, size_t off, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) m->bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A "." in the query stands for an empty text and leaves the field zero. No terminator is written,
// since the record was zeroed beforehand; the bound keeps the copy inside the record and its last
// byte free.
void put_text(ServerMessage* m, size_t off, const std::string& s)
{
    std::string v = s == "." ? "" : s;
    std::memcpy(m->bytes + off, v.data(), std::min(v.size(), sizeof m->bytes - off - 1));
}

// An absent field reads as 0, so a short request still decodes without a bounds check at each use.
long num(const std::vector<std::string>& f, size_t i)
{
    return i < f.size() ? std::strtol(f[i].c_str(), nullptr, 10) : 0;
}

std::string text(const std::vector<std::string>& f, size_t i)
{
    return i < f.size() ? f[i] : std::string();
}

}  // namespace

// Fills in what can be read from req->raw. If the request line lacks its two blanks it returns at
// once, leaving the name and the fields empty, and answer() then treats the request like any
// unknown name.
void fake_decode(FakeRequest* req)
{
    size_t sp1 = req->raw.find(' ');
    size_t sp2 = req->raw.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    req->target = req->raw.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t eol = req->raw.find("\r\n");
    size_t pos = eol + 2;
    while (pos < req->raw.size()) {
        size_t e = req->raw.find("\r\n", pos);
        // An empty line ends the headers.
        if (e == std::string::npos || e == pos) break;
        req->headers.push_back(req->raw.substr(pos, e - pos));
        pos = e + 2;
    }
    std::string rest = req->target;
    if (rest.rfind("http://", 0) == 0) {
        req->absolute = true;
        size_t slash = rest.find('/', 7);
        req->url_host = rest.substr(7, slash - 7);
        rest = slash == std::string::npos ? "" : rest.substr(slash);
    }
    size_t q = rest.find('?');
    req->path = rest.substr(0, q);
    req->query = q == std::string::npos ? "" : rest.substr(q + 1);
    size_t start = 0;
    for (;;) {
        size_t amp = req->query.find('&', start);
        // The query is split before decoding, so an encoded '&' stays inside its value. An empty
        // query still yields one empty field.
        req->fields.push_back(fake_url_decode(
            req->query.substr(start, amp == std::string::npos ? amp : amp - start)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    const auto& f = req->fields;
    req->name = text(f, 0);

    ServerMessage* m = &req->record;
    // Bytes that no field fills must be zero, as the checksum below runs over them too.
    std::memset(m->bytes, 0, sizeof m->bytes);
    // This message has a single number and no checksum to compare, so it passes outright.
    if (req->name == "ps") {
        put16(m, 0, num(f, 1));
        req->check_ok = true;
        return;
    }
    // The other messages share this head: five 16-bit numbers from offset 0, then three texts. The
    // fields from 9 on depend on the name.
    put16(m, 0, num(f, 1));
    put16(m, 2, num(f, 2));
    put16(m, 4, num(f, 3));
    put16(m, 6, num(f, 4));
    put16(m, 8, num(f, 5));
    put_text(m, 10, text(f, 6));
    put_text(m, 25, text(f, 7));
    put_text(m, 34, text(f, 8));
    if (req->name == "uu") {
        put_text(m, 47, text(f, 9));
        put_text(m, 127, text(f, 10));
        put_text(m, 207, text(f, 11));
        put_text(m, 222, text(f, 12));
        m->bytes[231] = static_cast<uint8_t>(num(f, 13));
    } else if (req->name == "ga") {
        put16(m, 48, num(f, 9));
        put16(m, 50, num(f, 10));
        put_double(m, 56, std::strtod(text(f, 11).c_str(), nullptr));
    } else if (req->name == "cd") {
        put32(m, 48, num(f, 9));
        put32(m, 52, num(f, 10));
        put16(m, 56, num(f, 11));
        put16(m, 58, num(f, 12));
        put32(m, 60, num(f, 13));
        put32(m, 64, num(f, 14));
    } else if (req->name == "rm") {
        put_text(m, 47, text(f, 9));
    } else if (req->name == "ar") {
        put32(m, 48, num(f, 9));
        put16(m, 52, num(f, 10));
        // Field 10 decides what the bytes from 56 on hold: a double for 0, a text for 1 to 3, and
        // zeros for other values.
        long kind = num(f, 10);
        if (kind == 0)
            put_double(m, 56, std::strtod(text(f, 11).c_str(), nullptr));
        else if (kind >= 1 && kind <= 3)
            put_text(m, 56, text(f, 11));
    } else if (req->name == "mi") {
        put16(m, 48, num(f, 9));
        put16(m, 50, num(f, 10));
        put16(m, 52, num(f, 11));
    }
    // Field 2 is the record's length and field 4 its checksum, which leaves out the first 8 bytes,
    // where it is itself stored. A length of 60 thus covers bytes 8 to 59. Lengths below 8 would
    // make the subtraction wrap, and those above the record's size would read past its end.
    size_t length = static_cast<uint16_t>(num(f, 2));
    if (length < 8 || length > sizeof m->bytes) return;
    req->check_ok =
        comm_checksum(m->bytes + 8, length - 8) == static_cast<uint16_t>(num(f, 4));
}

// ---- The listener ----------------------------------------------------------------

FakeServer::FakeServer()
{
    // Close-on-exec, here and in accept4(), keeps programs started by the tests from inheriting
    // the sockets; an inherited copy would hold a connection open after serve() closes it.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() then reports.
    sa.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::listen(listen_fd_, 16) == 0) {
        socklen_t len = sizeof sa;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    // Started last, because run() needs the listening socket. Clients can connect as soon as the
    // constructor returns: the backlog holds them until they are accepted.
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer()
{
    // The flag must be set before the join, or run() would never end. The socket is closed only
    // after it, when the thread no longer polls it.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

// Each pushed reply serves one request of that name, in the order pushed; after that the defaults
// apply.
void FakeServer::push(const std::string& name, FakeReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queues_[name].push_back(std::move(reply));
}

void FakeServer::set_default(const std::string& name, FakeReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    defaults_[name] = std::move(reply);
}

// A handler takes precedence over queues and defaults. It is called with mutex_ held, so it must
// not call the server's own methods, which would wait for the same lock.
void FakeServer::set_handler(std::function<FakeReply(const FakeRequest&)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

// Returns a copy, which the caller can walk through while the thread adds more requests.
std::vector<FakeRequest> FakeServer::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeServer::names()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.name);
    return out;
}

size_t FakeServer::count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

FakeReply FakeServer::answer(const FakeRequest& req)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the reply goes out, so a client that has its answer can count on its request
    // being in the list.
    requests_.push_back(req);
    if (handler_) return handler_(req);
    auto q = queues_.find(req.name);
    if (q != queues_.end() && !q->second.empty()) {
        FakeReply r = q->second.front();
        q->second.pop_front();
        return r;
    }
    // The default for the name comes before the one for "*", and the built-in answers come last.
    auto d = defaults_.find(req.name);
    if (d != defaults_.end()) return d->second;
    d = defaults_.find("*");
    if (d != defaults_.end()) return d->second;
    if (req.name == "ga") return fake_result(7);
    if (req.name == "uu") return fake_user_info(req);
    return fake_result(0);
}

void FakeServer::run()
{
    while (!stop_) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        // The short timeout lets the loop notice stop_ within about 20 ms when no client connects.
        if (::poll(&pfd, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) serve(fd);
    }
}

void FakeServer::serve(int fd)
{
    FakeRequest req;
    char buf[4096];
    // Reads up to the blank line after the headers. It gives up after 200 quiet polls of 10 ms,
    // about two seconds in all, or when the client closes; what has arrived by then is still
    // decoded and recorded.
    for (int waited = 0; req.raw.find("\r\n\r\n") == std::string::npos && waited < 200;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 10) <= 0) {
            ++waited;
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.raw.append(buf, static_cast<size_t>(n));
    }
    fake_decode(&req);
    FakeReply reply = answer(req);
    switch (reply.kind) {
    case FakeReply::send: {
        // Waits in steps of 10 ms, so that the end of the test or a client that leaves cuts the
        // delay short.
        for (int i = 0; i < reply.delay_ms / 10 && !stop_; ++i) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        size_t done = 0;
        while (done < reply.bytes.size()) {
            // send() may take only part of the bytes. Without MSG_NOSIGNAL a client that has
            // already gone would end the test process with SIGPIPE.
            ssize_t n = ::send(fd, reply.bytes.data() + done, reply.bytes.size() - done,
                               MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        break;
    }
    case FakeReply::reset: {
        // Lingering for zero seconds makes the close() below send a reset instead of an orderly
        // end.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        break;
    }
    case FakeReply::close:
        break;
    case FakeReply::hang:
        // Until the client gives up (or the test ends).
        for (int i = 0; (reply.hang_ms == 0 || i < reply.hang_ms / 10) && !stop_; ++i) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        break;
    }
    ::close(fd);
}

// The port is bound only to learn its number and is never listened on, so connecting to it is
// refused as long as nobody else takes it.
int fake_unused_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Asks for more than 10 fields, so a message that stops after the exponent does not count as a
// result.
bool fake_is_result_for(const FakeRequest& req, const std::string& exponent)
{
    return req.name == "ar" && req.fields.size() > 10 && req.fields[9] == exponent;
}

int fake_results_for(FakeServer& server, const std::string& exponent)
{
    int n = 0;
    for (const FakeRequest& r : server.requests()) n += fake_is_result_for(r, exponent) ? 1 : 0;
    return n;
}

// Gives the names in order of arrival on one line, such as "asked: uu ga", and just "asked:" when
// there were none.
std::string fake_asked(FakeServer& server)
{
    std::string names = "asked:";
    for (const std::string& n : server.names()) names += " " + n;
    return names;
}
