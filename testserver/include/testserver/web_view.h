// A read-only web view of the test server's database: a JSON API (yield,
// failure Pareto, throughput, calibration drift, one device's history) and a
// page with charts built on it, all served from this process. Listens on
// loopback only; serves in background threads, within bounds whatever its
// peers do (README: "Limits of the web view").
#pragma once

#include "platform/clock.h"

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
    // Event lines without a line end (errors the database gave, refused
    // connections); may be empty.
    std::function<void(std::string_view)> log;
    // Connections held at once; more are answered 503 at once. 0: from the
    // process's descriptor limit, leaving the station port its share
    // (webConnectionBudget in web/web_limits.h).
    int maxConnections = 0;
    // The request time-outs and the span's "now" run on this clock;
    // nullptr: the system's.
    platform::Clock* clock = nullptr;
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

    // Connections it holds at once (WebViewConfig::maxConnections).
    int connectionBudget() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testserver
