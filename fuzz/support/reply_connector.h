// A device that answers the next request with bytes the target chose: the
// device library's connector while it lives, so that every check the
// library and the station make of a reply meets them.
#pragma once

#include "DaqoraM.h"
#include "DaqoraM_transport.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace fuzzing {

class ReplyConnector : public dqm::Connector {
public:
    ReplyConnector() {
        previous_ = dqm::setConnector(this);
        DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle);
    }
    ~ReplyConnector() override {
        DQM_Close(handle);
        dqm::setConnector(previous_);
    }
    ReplyConnector(const ReplyConnector&) = delete;
    ReplyConnector& operator=(const ReplyConnector&) = delete;

    // Messages the device sends after the next request, in order; past them
    // the device stays silent.
    std::deque<std::vector<std::uint8_t>> replies;
    // Every request sent, whole.
    std::vector<std::vector<std::uint8_t>> requests;
    std::int32_t handle = 0;

    std::int32_t open(dqm::ConnectionType, const std::string&, std::unique_ptr<dqm::Link>& link) override {
        link = std::make_unique<Link>(*this);
        return DQM_OK;
    }

private:
    class Link : public dqm::Link {
    public:
        explicit Link(ReplyConnector& device) : device_(device) {}
        std::int32_t send(const std::uint8_t* message, std::size_t length) override {
            device_.requests.emplace_back(message, message + length);
            return DQM_OK;
        }
        std::int32_t receive(std::vector<std::uint8_t>& message, int) override {
            if (device_.replies.empty()) return DQM_ERR_TIMEOUT;
            message = std::move(device_.replies.front());
            device_.replies.pop_front();
            return DQM_OK;
        }
        void drop() override {}

    private:
        ReplyConnector& device_;
    };

    dqm::Connector* previous_;
};

}  // namespace fuzzing
