/*
 * Checks a server Config before use and throws std::invalid_argument at the first setting out of
 * bounds, with a message naming it and its allowed range. The listen address must be loopback, and
 * the serial and MAC ranges must be non-empty and placed correctly. Every time-out and connection
 * limit must lie within fixed bounds, and each fault rule's count and value within what its action
 * allows. Checks run in a fixed order, so only the first failure is reported.
 */
#include "config_check.h"

#include "fault_actions.h"
#include "loopback_socket.h"
#include "wire_text.h"

#include <stdexcept>
#include <string>

namespace testserver {

namespace {

// 24 h is 86,400,000 ms, well inside an int. It also caps the login and line time-outs.
constexpr int kMaxIdleTimeoutMs = 24 * 3600 * 1000;
constexpr int kMaxConnections = 1024;
// A station waits 30 s for each answer: no wait of the server may come near.
constexpr int kMaxBusyTimeoutMs = 20000;
// The same 20 s ceiling as the busy time-out, here for the PostgreSQL request limit.
constexpr int kMaxDatabaseLimitMs = 20000;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

void checkFault(const FaultRule& rule) {
    const FaultActionInfo& action = faultActionInfo(rule.action);
    const std::string named = "fault " + describeFault(rule);
    require(rule.times >= 0, named + ": times must not be negative");
    // An action with no value name takes no value, so only its times are checked.
    if (action.valueName.empty()) return;
    // Both bounds are inclusive: a value equal to minValue or maxValue passes.
    require(rule.value >= action.minValue && rule.value <= action.maxValue,
            named + ": " + std::string(action.valueName) + " must be from " + std::to_string(action.minValue) + " to " +
                std::to_string(action.maxValue));
    require(rule.action != FaultAction::Status || rule.value != 200, named + ": a fault's status cannot be 200");
}

}  // namespace

void checkConfig(const Config& config) {
    require(parseLoopbackAddress(config.listenAddress).has_value(),
            "listen address \"" + config.listenAddress +
                "\" is not a 127.x.x.x address; the server listens only on loopback");
    require(!config.database.empty(), "no database file given");
    // A range of one serial, with first equal to last, is allowed; a first serial of 0 is not.
    require(config.firstSerial >= 1 && config.firstSerial <= config.lastSerial,
            "serial range " + std::to_string(config.firstSerial) + " to " + std::to_string(config.lastSerial) +
                " is empty or starts at 0");
    const std::string macs = "MAC block " + hexValue(config.firstMac, 12) + " to " + hexValue(config.lastMac, 12);
    require(config.firstMac <= config.lastMac, macs + " is empty");
    // Strictly above: since firstMac <= lastMac was checked just before, the whole block then lies
    // above the default. A firstMac of exactly 0x0E5D71002000 is refused.
    require(config.firstMac > kDeviceDefaultMac,
            macs + " is not entirely above the devices' default MAC " + hexValue(kDeviceDefaultMac, 12));
    require(config.lastMac <= kLastMac, macs + " goes beyond 48 bits");
    require(config.loginTimeoutMs >= 1 && config.loginTimeoutMs <= kMaxIdleTimeoutMs,
            "login time-out " + std::to_string(config.loginTimeoutMs) + " ms is not from 1 ms to 24 h");
    require(config.idleTimeoutMs >= 1 && config.idleTimeoutMs <= kMaxIdleTimeoutMs,
            "idle time-out " + std::to_string(config.idleTimeoutMs) + " ms is not from 1 ms to 24 h");
    require(config.maxConnections >= 1 && config.maxConnections <= kMaxConnections,
            "connection limit " + std::to_string(config.maxConnections) + " is not from 1 to " +
                std::to_string(kMaxConnections));
    require(config.lineTimeoutMs >= 1 && config.lineTimeoutMs <= kMaxIdleTimeoutMs,
            "line time-out " + std::to_string(config.lineTimeoutMs) + " ms is not from 1 ms to 24 h");
    require(config.maxPending >= 1 && config.maxPending <= kMaxConnections,
            "limit of connections not logged in " + std::to_string(config.maxPending) + " is not from 1 to " +
                std::to_string(kMaxConnections));
    // The per-address limit may not exceed the overall one; the defaults 16 and 64 pass.
    require(config.maxPendingPerAddress >= 1 && config.maxPendingPerAddress <= config.maxPending,
            "limit of connections not logged in from one address " + std::to_string(config.maxPendingPerAddress) +
                " is not from 1 to " + std::to_string(config.maxPending));
    // Unlike the other waits, 0 is allowed here.
    require(config.busyTimeoutMs >= 0 && config.busyTimeoutMs <= kMaxBusyTimeoutMs,
            "database busy time-out " + std::to_string(config.busyTimeoutMs) +
                " ms is not from 0 to 20 s (a station waits 30 s for its answer)");
    require(config.databaseLimitMs >= 1 && config.databaseLimitMs <= kMaxDatabaseLimitMs,
            "database request limit " + std::to_string(config.databaseLimitMs) +
                " ms is not from 1 ms to 20 s (a station waits 30 s for its answer)");
    // Fault rules are checked last, in their configured order.
    for (const FaultRule& rule : config.faults.rules) checkFault(rule);
}

}  // namespace testserver
