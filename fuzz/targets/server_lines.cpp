// dqtest-server's handling of what a station sends: bytes in the pieces
// they arrive in, cut into lines (LineBuffer) and answered one each by a
// session (Session) over a real database; each reply decoded as the
// station decodes it (decodeReply).
//
// Input: pieces, each after a 16-bit length.
//
// Properties: a line handed on holds no line feed and is at most 64 KiB;
// every line gets one reply, a status from the server's table; the station
// reads each reply back as its status and, for a serial or a MAC, as the
// value given, which lies in the range the server hands out.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "run_directory.h"

#include "connection.h"
#include "event_log.h"
#include "factory_store.h"
#include "line_buffer.h"
#include "reply_status.h"
#include "server_clock.h"
#include "session.h"
#include "sqlite_store.h"
#include "server/server_client.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

const testserver::SessionSettings kSettings{0x3C61F94E, {470010002, 480010000}, {0x0E5D71100000, 0x0E5D711FFFFF}};

// The database, on a memory file system, started afresh now and then so
// that it stays small.
testserver::FactoryStore& store() {
    static const std::filesystem::path directory = fuzzing::runDirectory("server");
    static testserver::FactoryStore* store = nullptr;  // never destroyed, as at exit its users may not be
    static int uses = 0;
    if (store == nullptr || ++uses % 5000 == 0) {
        delete store;
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        store = new testserver::SqliteStore(directory / "server.db", 1000);
    }
    return *store;
}

bool knownStatus(int status) {
    for (const testserver::ReplyStatus& known : testserver::replyStatuses())
        if (known.status == status) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testserver::EventLog log([](std::string_view) {});
    static testserver::ServerClock clock(platform::systemClock());
    static testserver::StrangerLedger strangers(clock);
    fuzzing::ByteReader input(data, size);
    testserver::Session session(store(), kSettings, log, clock, strangers, "127.0.0.1:40000");
    testserver::LineBuffer lines(testserver::kMaxLineBytes);
    for (int piece = 0; piece < 64 && !input.empty(); ++piece) {
        lines.append(input.textBlock());
        while (const auto item = lines.next()) {
            std::string reply;
            std::string line;
            if (item->tooLong) {
                FUZZ_CHECK(item->text.empty(), "a line too long kept its text");
                reply = testserver::formatReply(testserver::replyStatus(testserver::Outcome::LineTooLong).status);
            } else {
                line = item->text;
                FUZZ_CHECK(line.find('\n') == std::string::npos && line.size() <= testserver::kMaxLineBytes,
                           "line of %zu bytes", line.size());
                const testserver::Reply answer = session.handle(line);
                FUZZ_CHECK(knownStatus(answer.status), "status %d", answer.status);
                reply = testserver::formatReply(answer.status, answer.value);
            }
            FUZZ_CHECK(reply.size() >= 5 && reply.compare(reply.size() - 2, 2, "\r\n") == 0 && reply.size() < 499,
                       "reply \"%s\"", reply.c_str());
            ServerReply decoded;
            decodeReply(reply.c_str(), static_cast<int>(reply.size()), decoded);
            FUZZ_CHECK(decoded.has(0) && std::to_string(decoded.status()) == reply.substr(0, 3), "status read as %d",
                       decoded.status());
            const bool serial = line == "serial";
            if ((serial || line == "mac") && decoded.status() == 200) {
                FUZZ_CHECK(decoded.has(1), "a value the station cannot read: %s", reply.c_str());
                const testserver::ValueRange range = serial ? kSettings.serials : kSettings.macs;
                FUZZ_CHECK(decoded.slots[1] >= range.first && decoded.slots[1] <= range.last, "value %s out of range",
                           reply.c_str());
            }
        }
        FUZZ_CHECK(lines.pending() <= testserver::kMaxLineBytes || lines.skipped() > 0, "%zu bytes held",
                   lines.pending());
    }
    return 0;
}
