// A stand-in for the Kestrova server on 127.0.0.1: it decodes each request
// (absolute or relative target, the query fields of each message type, the
// check value) and answers from a script.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/comm_message.h"

struct FakeRequest {
    std::string raw;                  // the whole request as received
    std::string target;               // the request target
    bool absolute = false;            // target begins with "http://"
    std::string url_host;             // host[:port] of an absolute target
    std::string path;                 // path of the target
    std::string query;                // after the '?'
    std::vector<std::string> fields;  // query fields, URL-decoded
    std::string name;                 // the message's two-letter name
    std::vector<std::string> headers; // lines after the request line
    ServerMessage record{};           // rebuilt from the fields
    bool check_ok = false;            // the check value matches the record
};

struct FakeReply {
    enum Kind { send, reset, close, hang } kind = send;
    std::string bytes;
    // hang: how long the request goes unanswered before the server closes
    // (0: never; only the client or the end of the server closes it).
    int hang_ms = 5000;
    // send: how long the server holds the answer back first (the client
    // closing ends the wait).
    int delay_ms = 0;
};

// "HTTP/1.0 200 OK" and the body.
FakeReply fake_ok(const std::string& body);
// A 200 reply with "kvResult=<code>" and a CR LF.
FakeReply fake_result(int code);
// What a server with no work to give answers: 7 to a get-assignment
// message, 0 to every other.
FakeReply fake_no_work(const FakeRequest& req);
// A 200 reply to a get-assignment message.
FakeReply fake_assignment(int work_code, int exponent, const std::string& bits);
FakeReply fake_status(int status, const std::string& extra_headers = "");
// A whole reply to a user-information message that keeps its IDs.
FakeReply fake_user_info(const FakeRequest& req);

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Replies for one message name, used in order before the default.
    void push(const std::string& name, FakeReply reply);
    // The reply once a name's queue is empty (all names: "*").
    void set_default(const std::string& name, FakeReply reply);
    // Replaces the script: every request is answered by the handler.
    void set_handler(std::function<FakeReply(const FakeRequest&)> handler);

    std::vector<FakeRequest> requests();
    std::vector<std::string> names();
    size_t count();

private:
    void run();
    void serve(int fd);
    FakeReply answer(const FakeRequest& req);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::deque<FakeReply>> queues_;
    std::map<std::string, FakeReply> defaults_;
    std::function<FakeReply(const FakeRequest&)> handler_;
    std::vector<FakeRequest> requests_;
};

// Whether the message is an "ar" for the exponent.
bool fake_is_result_for(const FakeRequest& req, const std::string& exponent);
// How many "ar" messages the server got for an exponent.
int fake_results_for(FakeServer& server, const std::string& exponent);
// The names of the messages the server got, in order, for a failure's text.
std::string fake_asked(FakeServer& server);

// A port on 127.0.0.1 with nothing listening.
int fake_unused_port();
// Decodes '+' and %XX.
std::string fake_url_decode(const std::string& text);
// Fills target, query, fields, the record and check_ok from raw.
void fake_decode(FakeRequest* req);
