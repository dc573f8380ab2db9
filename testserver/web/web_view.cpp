/*
 * Serves the factory figures and device records as a JSON API, plus the page's own files, over
 * HTTP on a loopback address. The constructor checks the address, opens the read database and
 * registers every route on a BoundedHttpServer; start binds, prepares serving and runs the
 * listener on its own thread; stop undoes these in turn. Each handler builds its JSON through
 * answer, which turns exceptions into status codes, and every database read takes dbMutex because
 * the one ViewDatabase serves all worker threads.
 */
#include "testserver/web_view.h"

#include "api_json.h"
#include "api_request.h"
#include "bounded_http_server.h"
#include "database_error.h"
#include "device_records.h"
#include "factory_figures.h"
#include "loopback_socket.h"
#include "page_assets.h"
#include "view_database.h"
#include "web_limits.h"

#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace testserver {

namespace {

// Upper bound on the 1 ms waits in start for the listener to report running, about five seconds.
constexpr int kStartWaitMs = 5000;
constexpr const char* kJson = "application/json; charset=utf-8";
// The page fetches nothing but its own files and the API.
constexpr const char* kContentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'";

// Its own type so that answer can tell it from other runtime errors and send 404.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What every figure's call takes.
std::vector<std::string> spanParameters() { return {"from", "to", "station"}; }

QueryParams queryOf(const httplib::Request& request) { return {request.params.begin(), request.params.end()}; }

void sendJson(httplib::Response& response, int status, std::string body) {
    response.status = status;
    // Every JSON answer carries no-store, so figures are fetched anew each time.
    response.set_header("Cache-Control", "no-store");
    response.body = std::move(body);  // what set_content does, without a copy
    response.set_header("Content-Type", kJson);
}

platform::Clock& clockOf(const WebViewConfig& config) {
    return config.clock != nullptr ? *config.clock : platform::systemClock();
}

int budgetOf(const WebViewConfig& config) {
    // A positive maxConnections in the config overrides the budget computed from the descriptor
    // limit.
    return config.maxConnections > 0 ? config.maxConnections : webConnectionBudget(descriptorLimit());
}

}  // namespace

struct WebView::Impl {
    // Members initialize in declaration order, so config is already moved in when clockOf reads
    // it, and clock then refers to config's clock or the system clock.
    explicit Impl(WebViewConfig c)
        : config(std::move(c)), clock(clockOf(config)), http(budgetOf(config), clock, config.log) {}

    std::int64_t now() { return clock.calendarSeconds(); }

    // One request's answer: 400 for a bad request, 404 for a device with no
    // records, 500 when the database fails, 503 when memory ran out (what
    // throws while this is made goes on to the server's own handling).
    void answer(httplib::Response& response, const std::function<std::string()>& figures) {
        try {
            sendJson(response, 200, figures());
        } catch (const BadRequest& e) {
            sendJson(response, 400, errorJson(e.what()));
        } catch (const NotFound& e) {
            sendJson(response, 404, errorJson(e.what()));
        } catch (const std::bad_alloc&) {
            sendJson(response, 503, errorJson("out of memory"));
        } catch (const std::exception& e) {
            if (config.log) config.log(std::string("web view: ") + e.what());
            sendJson(response, 500, errorJson(std::string("database: ") + e.what()));
        }
    }

    // Runs on the one read connection, which is not shared between threads.
    template <typename F>
    auto withFigures(F&& f) {
        const std::lock_guard<std::mutex> lock(dbMutex);
        FactoryFigures figures(*db);
        // The lock is held while FactoryFigures is built and f runs, and is released as the result
        // is returned.
        return f(figures);
    }

    std::string device(std::uint64_t id) {
        const DeviceRecords records = [&] {
            const std::lock_guard<std::mutex> lock(dbMutex);
            // Only the read is under the lock; deviceJson runs unlocked.
            return readDeviceRecords(*db, id);
        }();
        // An id with no records at all is a 404, not an empty device.
        if (records.empty()) throw NotFound("no records of device " + std::to_string(id));
        return deviceJson(id, records);
    }

    // A call that takes a span only: its figures over it, as JSON.
    template <typename Figure>
    void spanCall(const char* path, Figure (FactoryFigures::*figure)(const Span&),
                  std::string (*toJson)(const Span&, const Figure&)) {
        // The handler captures the member pointer and JSON function by value; each request checks
        // that only from, to and station were given before reading the span.
        http.Get(path, [this, figure, toJson](const httplib::Request& request, httplib::Response& response) {
            answer(response, [&] {
                const QueryParams params = queryOf(request);
                requireKnown(params, spanParameters());
                const Span span = spanOf(params, now());
                // withFigures is evaluated as an argument, so its lock is released before toJson
                // starts.
                return toJson(span, withFigures([&](FactoryFigures& f) { return (f.*figure)(span); }));
            });
        });
    }

    void routes() {
        spanCall("/api/yield", &FactoryFigures::yieldByDay, yieldJson);
        http.Get("/api/pareto", [this](const httplib::Request& request, httplib::Response& response) {
            answer(response, [&] {
                const QueryParams params = queryOf(request);
                std::vector<std::string> names = spanParameters();
                names.push_back("limit");
                requireKnown(params, names);
                const Span span = spanOf(params, now());
                const int limit = limitOf(params, kDefaultParetoLimit, kMaxParetoLimit);
                return paretoJson(span, withFigures([&](FactoryFigures& f) { return f.pareto(span, limit); }));
            });
        });
        spanCall("/api/throughput", &FactoryFigures::throughput, throughputJson);
        http.Get("/api/drift", [this](const httplib::Request& request, httplib::Response& response) {
            answer(response, [&] {
                const QueryParams params = queryOf(request);
                std::vector<std::string> names = spanParameters();
                names.insert(names.end(), {"name", "limit"});
                requireKnown(params, names);
                const std::optional<std::string> name = paramOf(params, "name");
                // Without name the call needs no database: any other parameter is a 400, and the
                // list of constants is returned.
                if (!name) {
                    if (!params.empty())
                        throw BadRequest("without name, /api/drift lists the constants and takes no parameters");
                    return constantsJson();
                }
                const Span span = spanOf(params, now());
                const int limit = limitOf(params, kDefaultDriftLimit, kMaxDriftLimit);
                return driftJson(span, *name,
                                 withFigures([&](FactoryFigures& f) { return f.drift(span, *name, limit); }));
            });
        });
        // httplib matches a route's pattern against the whole path and tries GET routes in
        // registration order, so /api/device/7 lands here and the /api/.* catch-all must stay last
        // among the API routes.
        http.Get(R"(/api/device/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
            answer(response, [&] {
                requireKnown(queryOf(request), {});
                return device(parseSerial(request.matches[1]));
            });
        });
        http.Get("/api/device", [this](const httplib::Request& request, httplib::Response& response) {
            answer(response, [&] {
                const QueryParams params = queryOf(request);
                requireKnown(params, {"serial", "mac"});
                if (const auto serial = paramOf(params, "serial")) {
                    // Any second parameter besides serial is refused.
                    if (params.size() > 1) throw BadRequest("give serial or mac, not both");
                    return device(parseSerial(*serial));
                }
                const auto macText = paramOf(params, "mac");
                if (!macText) throw BadRequest("give serial=N or mac=HEX");
                const std::uint64_t mac = parseMac(*macText);
                // The MAC lookup and device() each take dbMutex on their own; device is called
                // outside withFigures because std::mutex is not recursive and would deadlock if
                // locked twice.
                const auto id = withFigures([&](FactoryFigures& f) { return f.deviceOfMac(mac); });
                if (!id) throw NotFound("MAC " + *macText + " was not handed out for a device");
                return device(*id);
            });
        });
        http.Get(R"(/api/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            // Every other /api path gets a JSON 404 through answer.
            answer(response, [&]() -> std::string { throw NotFound("no API call " + request.path); });
        });
        for (const PageAsset& asset : pageAssets()) {
            http.Get(std::string(asset.path), [asset](const httplib::Request&, httplib::Response& response) {
                // The content policy and nosniff headers go only on the page's own files; API
                // answers carry the JSON type and no-store instead.
                response.set_header("Content-Security-Policy", kContentPolicy);
                response.set_header("X-Content-Type-Options", "nosniff");
                response.set_content(asset.body.data(), asset.body.size(),
                                     (std::string(asset.contentType) + "; charset=utf-8").c_str());
            });
        }
    }

    WebViewConfig config;
    platform::Clock& clock;
    std::mutex dbMutex;
    std::unique_ptr<ViewDatabase> db;
    BoundedHttpServer http;
    std::thread thread;
    bool started = false;
};

WebView::WebView(WebViewConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    // Only a 127.x.x.x address is accepted, checked before the database is opened.
    if (!parseLoopbackAddress(impl_->config.listenAddress)) {
        throw std::invalid_argument("http address \"" + impl_->config.listenAddress +
                                    "\" is not a 127.x.x.x address; the web view listens only on loopback");
    }
    try {
        impl_->db = openViewDatabase(impl_->config.database);
    } catch (const DatabaseError& e) {
        // The DatabaseError is rethrown as std::runtime_error with the same message, so callers
        // need no DatabaseError type.
        throw std::runtime_error(e.what());
    }
    impl_->routes();
}

WebView::~WebView() { stop(); }

int WebView::connectionBudget() const { return impl_->http.connectionBudget(); }

std::uint16_t WebView::start() {
    // started is never cleared, so a view that was started and stopped cannot be started again.
    if (impl_->started) throw std::logic_error("the web view was started already");
    const std::string& address = impl_->config.listenAddress;
    int port = impl_->config.port;
    if (port == 0) {
        // With port 0 the system picks a free port, and bind_to_any_port returns it, or a negative
        // value on failure.
        port = impl_->http.bind_to_any_port(address);
    } else if (!impl_->http.bind_to_port(address, port)) {
        port = -1;
    }
    if (port <= 0) {
        throw std::runtime_error("cannot listen for http on " + address + ":" + std::to_string(impl_->config.port));
    }
    impl_->started = true;
    // Backlog and serving are set up on this thread before the listener thread runs
    // listen_after_bind.
    impl_->http.deepenBacklog();
    impl_->http.startServing();
    impl_->thread = std::thread([this] {
        try {
            impl_->http.listen_after_bind();
        } catch (...) {  // its loop allocates nothing; should it ever throw, the rest goes on
            if (impl_->config.log) impl_->config.log("http: the listener failed; the web view takes no connections");
        }
    });
    // A stop before the listener runs would not reach it: wait (bounded) until it does.
    for (int waited = 0; !impl_->http.is_running() && waited < kStartWaitMs; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The port is returned even if the listener did not report running within the wait.
    return static_cast<std::uint16_t>(port);
}

void WebView::stop() {
    // Without a joinable thread (never started, or already stopped) stop does nothing, which also
    // covers the destructor's call after an explicit stop.
    if (!impl_->thread.joinable()) return;
    // http.stop makes listen_after_bind return so that join can finish; stopServing follows once
    // the listener thread is gone.
    impl_->http.stop();
    impl_->thread.join();
    impl_->http.stopServing();
}

}  // namespace testserver
