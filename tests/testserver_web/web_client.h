// The web view in process on a test's database, and a client for its API.
#pragma once

#include "testserver/web_view.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace web_testing {

// A status of 0 with a null body marks a call that got no answer at all.
struct ApiReply {
    int status = 0;
    nlohmann::json body;
};

class WebClient {
public:
    // Port 0 lets start() pick a free port, which then gives the client its target; view_ is
    // declared first, so it outlives client_.
    explicit WebClient(const std::string& database) : view_({"127.0.0.1", 0, database, {}}) {
        port_ = view_.start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(30, 0);
    }
    std::uint16_t port() const { return port_; }

    ApiReply get(const std::string& path) {
        const httplib::Result result = client_->Get(path.c_str());
        if (!result) {
            ADD_FAILURE() << path << ": no answer";
            return {};
        }
        // Parsing without exceptions turns a non-JSON body into a discarded value instead of
        // throwing.
        ApiReply reply{result->status, nlohmann::json::parse(result->body, nullptr, false)};
        EXPECT_FALSE(reply.body.is_discarded()) << path << " gave no JSON: " << result->body;
        return reply;
    }
    // The body of a call that must succeed.
    nlohmann::json ok(const std::string& path) {
        ApiReply reply = get(path);
        // The check does not stop the test, so the body comes back even on another status.
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body.dump();
        return reply.body;
    }

private:
    testserver::WebView view_;
    std::uint16_t port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace web_testing
