#include "inprocess_bus.h"

#include "z6/device_connection.h"
#include "z6/ipv4_address.h"
#include "z6/z6_model.h"

#include <algorithm>
#include <deque>
#include <optional>

namespace z6 {
namespace {

// A handle's connection to a model over one interface. A device that is
// restarting, or whose endpoint is not up, is waited for on its own clock,
// as the library waits for a real one, and the connection made again;
// stream data comes as the model's clock reaches it. A reply comes when the
// device is done with its request (a flash erase takes its time), and a
// request waits until the device is done with the one before, also one of
// another handle's: on a virtual clock that wait is free and moves time on.
class InProcessLink : public dqm::Link {
public:
    // address: where a network link reaches its device; none for USB and
    // attached devices, which are there whenever the device is.
    InProcessLink(std::shared_ptr<DeviceSlot> slot, std::shared_ptr<InProcessBus::Traffic> traffic,
                  Interface interface, std::optional<std::uint32_t> address)
        : slot_(std::move(slot)), traffic_(std::move(traffic)), interface_(interface), address_(address) {}

    std::int32_t send(const std::uint8_t* message, std::size_t length) override {
        Z6Model* model = slot_->model;
        if (model == nullptr) return DQM_ERR_CONNECTION_LOST;  // unplugged
        if (const std::uint32_t busy = model->busyForMs(); busy > 0) model->clock().sleepMs(busy);
        if (!waitUntilReachable(*model)) return DQM_ERR_CONNECTION_LOST;
        if (!connection_ || !connection_->alive()) {  // the device dropped it: connect again
            connection_ = std::make_unique<DeviceConnection>(*model, interface_);
            inbox_.clear();
        }
        ++traffic_->exchanges;
        ++traffic_->byInterface[interfaceIndex(interface_)];
        if (traffic_->observer) traffic_->observer(message, length, interface_);
        std::vector<std::uint8_t> reply = connection_->handle(message, length);
        if (!reply.empty()) inbox_.push_back({std::move(reply), model->clock().tickCount() + model->busyForMs()});
        return DQM_OK;
    }

    std::int32_t receive(std::vector<std::uint8_t>& message, int timeoutMs) override {
        Z6Model* model = slot_->model;
        if (inbox_.empty() && connection_ && model) {
            const int due = connection_->msUntilDue();
            platform::Clock& clock = model->clock();
            if (due < 0 || due > timeoutMs) {
                clock.sleepMs(static_cast<std::uint32_t>(timeoutMs));
                return DQM_ERR_TIMEOUT;
            }
            clock.sleepMs(static_cast<std::uint32_t>(due));
            const std::uint32_t now = clock.tickCount();
            for (auto& frame : connection_->takeDue()) inbox_.push_back({std::move(frame), now});
        }
        if (inbox_.empty()) return connection_ && connection_->alive() ? DQM_ERR_TIMEOUT : DQM_ERR_CONNECTION_LOST;
        // A reply due later than the wait allows stays, to come late as a
        // real one would. One of a device that has left comes as it is.
        if (model) {
            platform::Clock& clock = model->clock();
            const auto wait = static_cast<std::int32_t>(inbox_.front().dueTick - clock.tickCount());
            if (wait > timeoutMs) {
                clock.sleepMs(static_cast<std::uint32_t>(timeoutMs));
                return DQM_ERR_TIMEOUT;
            }
            if (wait > 0) clock.sleepMs(static_cast<std::uint32_t>(wait));
        }
        message = std::move(inbox_.front().bytes);
        inbox_.pop_front();
        return DQM_OK;
    }

    void drop() override {
        connection_.reset();
        inbox_.clear();
    }

private:
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::uint32_t dueTick;  // on the model's clock
    };

    bool reachable(Z6Model& model) const {
        if (!model.available()) return false;
        return !address_ || model.tcpAddress(interface_) == address_;
    }

    // False when the device is not back, or its endpoint not up again,
    // within the library's reconnect window. It is looked for when the
    // library would dial: at once, then after pauses that double from
    // kReconnectPollMs up to kReconnectPauseMaxMs, and as the window closes.
    bool waitUntilReachable(Z6Model& model) const {
        constexpr std::uint32_t kWindowMs = dqm::kReconnectWindowMs;
        constexpr std::uint32_t kMaxPauseMs = dqm::kReconnectPauseMaxMs;
        std::uint32_t waitedMs = 0;
        std::uint32_t pauseMs = dqm::kReconnectPollMs;
        while (!reachable(model)) {
            if (waitedMs >= kWindowMs) return false;
            const std::uint32_t step = std::min(pauseMs, kWindowMs - waitedMs);
            model.clock().sleepMs(step);
            waitedMs += step;
            pauseMs = std::min(2 * pauseMs, kMaxPauseMs);
        }
        return true;
    }

    std::shared_ptr<DeviceSlot> slot_;
    std::shared_ptr<InProcessBus::Traffic> traffic_;
    Interface interface_;
    std::optional<std::uint32_t> address_;
    std::unique_ptr<DeviceConnection> connection_;
    std::deque<Message> inbox_;
};

using Slots = std::vector<std::shared_ptr<DeviceSlot>>;

// Takes model's slot out of slots; its links then find no device.
void removeSlot(Slots& slots, Z6Model& model) {
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& slot) { return slot->model == &model; });
    if (it == slots.end()) return;
    (*it)->model = nullptr;
    slots.erase(it);
}

}  // namespace

InProcessBus::InProcessBus() { previous_ = dqm::setConnector(this); }

InProcessBus::~InProcessBus() {
    dqm::setConnector(previous_);
    for (auto& slot : usb_) slot->model = nullptr;
    for (auto& slot : network_) slot->model = nullptr;
    for (auto& entry : tcp_) entry.second->model = nullptr;
}

void InProcessBus::plugUsb(Z6Model& model) {
    usb_.push_back(std::make_shared<DeviceSlot>(DeviceSlot{&model}));
    plugNetwork(model);
}

void InProcessBus::unplugUsb(Z6Model& model) { removeSlot(usb_, model); }

void InProcessBus::plugNetwork(Z6Model& model) {
    const bool plugged =
        std::any_of(network_.begin(), network_.end(), [&](const auto& slot) { return slot->model == &model; });
    if (!plugged) network_.push_back(std::make_shared<DeviceSlot>(DeviceSlot{&model}));
}

void InProcessBus::unplugNetwork(Z6Model& model) { removeSlot(network_, model); }

void InProcessBus::attachTcp(const std::string& address, Z6Model& model) {
    detachTcp(address);
    tcp_[address] = std::make_shared<DeviceSlot>(DeviceSlot{&model});
}

void InProcessBus::detachTcp(const std::string& address) {
    const auto it = tcp_.find(address);
    if (it == tcp_.end()) return;
    it->second->model = nullptr;
    tcp_.erase(it);
}

std::int32_t InProcessBus::open(dqm::ConnectionType type, const std::string& identifier,
                                std::unique_ptr<dqm::Link>& link) {
    if (type == dqm::ConnectionType::Tcp) return openTcp(identifier, link);
    if (usb_.empty() || identifier != "DQM_idANY") return DQM_ERR_DEVICE_NOT_FOUND;
    link = std::make_unique<InProcessLink>(usb_.front(), traffic_, Interface::Usb, std::nullopt);
    return DQM_OK;
}

std::int32_t InProcessBus::openTcp(const std::string& identifier, std::unique_ptr<dqm::Link>& link) {
    if (const auto attached = tcp_.find(identifier); attached != tcp_.end()) {
        link = std::make_unique<InProcessLink>(attached->second, traffic_, Interface::Ethernet, std::nullopt);
        return DQM_OK;
    }
    // As the built-in transport: text that is no address is refused as such.
    const std::optional<std::uint32_t> address = parseIpv4Address(identifier);
    if (!address) return DQM_ERR_INVALID_ARGUMENT;
    for (const auto& slot : network_) {
        for (const Interface interface : {Interface::Ethernet, Interface::Wifi}) {
            if (slot->model->tcpAddress(interface) != address) continue;
            link = std::make_unique<InProcessLink>(slot, traffic_, interface, address);
            return DQM_OK;
        }
    }
    return DQM_ERR_TCP_NOT_REACHABLE;
}

}  // namespace z6
