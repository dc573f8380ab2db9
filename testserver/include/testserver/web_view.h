// A read-only web view of the test server's database: a JSON API (yield,
// failure Pareto, throughput, calibration drift, one device's history) and a
// page with charts built on it, all served from this process. Listens on
// loopback only; serves in background threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace testserver {

struct WebViewConfig {
    std::string listenAddress = "127.0.0.1";  // 127.x.x.x only
    std::uint16_t port = 0;                   // 0: any free port
    std::string database;                     // an SQLite file or a postgresql:// URL
    // Event lines without a line end (errors the database gave); may be empty.
    std::function<void(std::string_view)> log;
};

class WebView {
public:
    // Checks the address (std::invalid_argument) and opens the database for
    // reading (std::runtime_error when it holds no test server data).
    explicit WebView(WebViewConfig config);
    ~WebView();  // stops
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Binds and serves; returns the bound port. Throws std::runtime_error
    // when it cannot listen, std::logic_error when called a second time.
    std::uint16_t start();
    void stop();  // idempotent

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testserver
