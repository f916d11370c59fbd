// The HTTP link: one server message written as the query of an HTTP/1.0 GET
// request, sent straight to the Kestrova server or through a proxy
// (kestrova.ini), and the reply's result number and fields read back into
// the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/comm_message.h"

constexpr const char* HTTP_SETTINGS_NAME = "kestrova.ini";
constexpr const char* HTTP_DEFAULT_SERVER_HOST = "kestrova.orbax.org";
constexpr int32_t HTTP_SERVER_PORT = 80;
constexpr int32_t HTTP_DEFAULT_PROXY_PORT = 8080;
// The longest ProxyPass, in characters; scrambled it takes twice as many
// hexadecimal digits.
constexpr size_t HTTP_PROXY_PASS_MAX = 48;
constexpr const char* HTTP_PATH = "/cgi-bin/kvHttp.exe";
constexpr size_t HTTP_REPLY_BYTES = 4096;
constexpr size_t HTTP_RECV_PIECE = 999;
// Redirects followed within one request.
constexpr int HTTP_MAX_REDIRECTS = 5;
// How long a stop waits for the answer to a request that went out whole.
constexpr int HTTP_STOP_ANSWER_MS = 3000;
// The longest single wait of a connect or a receive: a stop is seen after
// at most this long.
constexpr int HTTP_POLL_SLICE_MS = 100;

// The server's host name (the URL names it; the link connects to it when
// there is no proxy).
extern char http_server_host[120];
// Send, receive and connect time-out in milliseconds (90000); tests lower it.
extern int32_t http_timeout_ms;
// Test seam: "host:port" that every connection meant for the server host
// goes to instead (the URL still names the server host); empty = none.
extern char http_test_address[64];

int32_t http_send_message(int16_t type, ServerMessage* msg);
// The query text of the message: 0, 87 (a field cannot be sent) or 13 (a
// type out of range). Empty IDs become "." in the record.
int32_t http_format_message(std::string* query, int16_t type, ServerMessage* msg);
// 0 (status 200), 1 (other status, or too many redirects), 2250, 2251 or
// 2252. The reply is zero-terminated and cut to size - 1 characters.
int32_t http_get(char* reply, size_t size, const char* query);
// The result number (fields of types 0, 1 and 5 stored), or 29. A value
// that the reply ends inside, before its carriage return, is not taken but
// in a layout's last field; in a user-information reply such a cut ID gives
// 2252, as a reply not received.
int32_t http_parse_reply(const char* reply, int16_t type, ServerMessage* msg);

// Blank as '+'; bytes that are not plain in a query (and '&', '+', '%')
// as '%' and two upper-case hex digits.
std::string http_url_encode(const std::string& text);
// 1 when the text holds '%', '&', '+', a blank (when blank counts) or a byte
// that is not plain in a query; such an ID is refused, not encoded.
int http_field_has_bad_chars(const std::string& text, int blank_counts);
std::string http_empty_field_to_dot(const std::string& text);
// Refuses (87) IDs that cannot be sent; empty ones become ".".
int32_t http_check_ids(ServerMessage* msg);
// Just after "kvResult=", or nullptr.
const char* http_find_result(const char* reply);
// Just after the next '=', or nullptr.
const char* http_skip_to_value(const char* text);
// The text up to the next CR (or the end); returns what follows the CR.
const char* http_copy_line(std::string* dest, const char* text);
std::string http_base64_encode(const std::string& text);
std::string http_scramble_password(const std::string& text);
std::string http_unscramble_password(const std::string& text);
// The query with the password fields hidden, for the debug log.
std::string http_mask_query(const std::string& query);
