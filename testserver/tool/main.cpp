// dqtest-server: the factory test server, or with "history" a device's
// records from its database.
#include "descriptor_limit.h"
#include "history_printer.h"
#include "options.h"

#include "service/log_line.h"
#include "service/stop_signals.h"
#include "testserver/migrate.h"
#include "testserver/server.h"
#include "testserver/web_view.h"

#include "factory_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

void logLine(const std::string& text) { service::writeLogLine("dqtest-server", text); }

int showHistory(const dqtest_server::HistoryRequest& request) {
    testserver::History history;
    try {
        history = testserver::readHistory(request.database, request.serial);
    } catch (const std::exception& e) {
        logLine(e.what());
        return 1;
    }
    if (history.allocations.empty() && history.runs.empty() && history.calibrations.empty()) {
        logLine("no history for device " + std::to_string(request.serial) + " in " +
                testserver::databaseForLog(request.database.string()));
    }
    if (request.json) {
        dqtest_server::printHistoryJson(std::cout, request.serial, history);
    } else {
        dqtest_server::printHistoryText(std::cout, request.serial, history);
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

int migrate(const dqtest_server::MigrateRequest& request) {
    try {
        const testserver::MigrationCounts counts = testserver::migrateToPostgres(request.from, request.to);
        logLine("moved " + request.from.string() + " into " + testserver::databaseForLog(request.to) + ": " +
                std::to_string(counts.logins) + " logins, " + std::to_string(counts.allocations) + " allocations, " +
                std::to_string(counts.runs) + " runs and " + std::to_string(counts.calibrations) +
                " calibrations added; " + std::to_string(counts.alreadyThere) + " records were there already");
        return 0;
    } catch (const std::exception& e) {
        logLine(e.what());
        return 1;
    }
}

int serve(const testserver::Config& config, std::optional<std::uint16_t> httpPort) {
    if (!service::installStopSignals()) {
        logLine(std::string("cannot set up signal handling: ") + std::strerror(errno));
        return 1;
    }
    // Before anything opens: the web view sets its budget from it.
    logLine(dqtest_server::raiseDescriptorLimit());
    std::unique_ptr<testserver::Server> server;
    std::unique_ptr<testserver::WebView> view;
    try {
        server = std::make_unique<testserver::Server>(config);
        server->start();
        if (httpPort) {
            testserver::WebViewConfig web;
            web.listenAddress = config.listenAddress;
            web.port = *httpPort;
            web.database = config.database.string();
            web.log = [](std::string_view line) { logLine(std::string(line)); };
            view = std::make_unique<testserver::WebView>(web);
            const std::uint16_t port = view->start();
            logLine("http: at most " + std::to_string(view->connectionBudget()) + " connections at once");
            logLine("http listening " + config.listenAddress + ":" + std::to_string(port));
        }
    } catch (const std::invalid_argument& e) {
        logLine(e.what());
        logLine("see dqtest-server --help");
        return 2;
    } catch (const std::exception& e) {
        logLine(e.what());
        return 1;
    }
    logLine("ready");
    logLine(service::waitForStopSignal() + ": stopping");
    if (view) view->stop();
    server->stop();
    logLine("exit 0");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    dqtest_server::Invocation invocation;
    try {
        invocation = dqtest_server::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const dqtest_server::OptionError& e) {
        logLine(e.what());
        logLine("see dqtest-server --help");
        return 2;
    }
    switch (invocation.mode) {
        case dqtest_server::Invocation::Mode::Help: std::fputs(dqtest_server::usageText().c_str(), stdout); return 0;
        case dqtest_server::Invocation::Mode::History: return showHistory(invocation.history);
        case dqtest_server::Invocation::Mode::Migrate: return migrate(invocation.migrate);
        case dqtest_server::Invocation::Mode::Serve: break;
    }
    return serve(invocation.config, invocation.httpPort);
}
