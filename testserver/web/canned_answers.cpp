/*
 * Builds each canned HTTP answer once, as a static string, and hands out views into it.
 */
#include "canned_answers.h"

#include <string>

namespace testserver {

namespace {

// Each answer is a complete HTTP/1.1 response with Connection: close and a JSON body.
// Content-Length is the body's byte count: the body {"error": "out of memory"} gives 26. The error
// text is pasted in unescaped, so none of these texts holds a quote.
std::string canned(const char* status, const char* extraHeaders, const char* error) {
    const std::string body = std::string("{\"error\": \"") + error + "\"}";
    // extraHeaders must be empty or end in CRLF, as the Retry-After one does.
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Made before main, so that sending one never allocates.
const std::string kBusy = canned("503 Service Unavailable", "Retry-After: 1\r\n", "the web view is busy; try again");
const std::string kOutOfMemory = canned("503 Service Unavailable", "", "out of memory");
const std::string kServerError = canned("500 Internal Server Error", "", "the answer could not be made");
const std::string kRequestTimeout =
    canned("408 Request Timeout", "", "the request's line and headers did not come in time");
const std::string kHeadTooLarge =
    canned("431 Request Header Fields Too Large", "", "the request's line and headers are too long");

}  // namespace

// The views point into static strings, so they stay valid for the whole run.
std::string_view busyAnswer() { return kBusy; }
std::string_view outOfMemoryAnswer() { return kOutOfMemory; }
std::string_view serverErrorAnswer() { return kServerError; }
std::string_view requestTimeoutAnswer() { return kRequestTimeout; }
std::string_view headTooLargeAnswer() { return kHeadTooLarge; }

}  // namespace testserver
