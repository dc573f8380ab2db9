// z6sim as the station's library meets it: a real process on a USB bus
// directory and loopback TCP, talked to over raw sockets.
#include "harness.h"

#include "sim/sim_support.h"
#include "z6_wire.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>
#include <utility>

namespace {

using e2e::SimProcess;
using e2e::WireClient;
using e2e::kStartMs;
using sim_test::Feedback;
using sim_test::feedbackReply;
using sim_test::hex;
using sim_test::hexText;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// How long each exchange or receive waits for a single reply before it counts as no message.
constexpr int kReplyMs = 3000;

long msSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// Polls condition every 10 ms for up to timeoutMs.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs) {
    // The condition is checked once before the deadline test, so even a timeout of 0 gives it one
    // try; after the deadline the function returns false without checking again.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Turns a missing message into fixed text, so EXPECT_EQ can compare a timeout with an expected
// reply and print both.
std::string text(const std::optional<Bytes>& message) { return message ? hexText(*message) : "(no message)"; }

// Function 3 of count registers at address, transaction 1.
Bytes readHolding(std::uint16_t address, std::uint8_t count, std::uint8_t unit = 1) {
    // Modbus TCP framing: transaction 00 01, protocol 00 00, length 00 06 (unit, function and four
    // data bytes), then the unit, function 3, the address high byte first, and count as a 16-bit
    // value whose high byte is 0. For example, readHolding(60000, 2) gives 00 01 00 00 00 06 01 03
    // EA 60 00 02.
    return {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, unit, 0x03, static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), 0x00, count};
}

// Each test gets fresh bus and state directories, so no device socket or saved state carries over
// from another test.
class Z6simTest : public ::testing::Test {
protected:
    sim_test::TempDir bus;
    sim_test::TempDir state;
};

// On failure, prints everything the simulator wrote, which is usually the only clue why it did not
// start.
#define ASSERT_READY(sim) ASSERT_TRUE((sim).ready()) << (sim).output()

TEST_F(Z6simTest, OrdinaryModbusReadsTheProductIdOverTcpAndUsbWithAnyUnit) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    // In an empty bus directory the device takes position 01.
    EXPECT_EQ(sim.usbPath(), (bus.path() / "port-01").string()) << "the first device takes the lowest position";

    struct Case {
        const char* transport;
        std::uint8_t unit;
    } cases[] = {{"tcp", 1}, {"tcp", 0}, {"tcp", 0xFF}, {"usb", 1}};
    for (const Case& c : cases) {
        WireClient client = std::string(c.transport) == "usb" ? sim.usb() : sim.tcp();
        ASSERT_TRUE(client.connected()) << c.transport << ": " << client.error();
        // Reply length 7 counts unit, function, byte count 04 and the four data bytes of the two
        // registers.
        const Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, c.unit, 0x03, 0x04, 0x40, 0xE0, 0x00, 0x00};
        EXPECT_EQ(text(client.exchange(readHolding(60000, 2, c.unit))), hexText(expected)) << c.transport;
    }
}

TEST_F(Z6simTest, RequestsAreAnsweredWholeAndInOrderHoweverTheBytesArrive) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    WireClient client = sim.tcp();
    ASSERT_TRUE(client.connected()) << client.error();

    // Byte by byte, with pauses the device must not take for the end of a message.
    const Bytes request = readHolding(60000, 2);
    // The 5 ms pauses split one request across many reads on the device side; a reply here shows
    // it reassembles by the length field rather than by timing.
    for (std::uint8_t byte : request) {
        ASSERT_TRUE(client.send({byte}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(text(client.receive(kReplyMs)), "00 01 00 00 00 07 01 03 04 40 E0 00 00");

    // Three requests in one write: a function-76 write, a function-16 write and
    // a function-3 read of both, answered in the order sent.
    Bytes batch = Feedback().writeU32(4990, 300).bytes();
    // Function 16 writes the value 7 to register 0xBB83, which is 48003, and the reply echoes that
    // address and a count of 1.
    const Bytes write16 = hex("00 02 00 00 00 09 01 10 BB 83 00 01 02 00 07");
    // Function 3 reads 2 registers at 0x137E, which is 4990, the register the feedback frame at
    // the head of the batch set to 300.
    const Bytes read = hex("00 03 00 00 00 06 01 03 13 7E 00 02");
    batch.insert(batch.end(), write16.begin(), write16.end());
    batch.insert(batch.end(), read.begin(), read.end());
    ASSERT_TRUE(client.send(batch));
    EXPECT_EQ(text(client.receive(kReplyMs)), feedbackReply(""));
    EXPECT_EQ(text(client.receive(kReplyMs)), "00 02 00 00 00 06 01 10 BB 83 00 01");
    // 01 2C is 300. The batch's first write has therefore been applied before this read is served.
    EXPECT_EQ(text(client.receive(kReplyMs)), "00 03 00 00 00 07 01 03 04 00 00 01 2C");
    // One feedback frame reads 48003 (00 07 from the function-16 write) and 4990 (00 00 01 2C), so
    // writes from both functions land in the same registers.
    EXPECT_EQ(text(client.exchange(Feedback().read(48003, 1).read(4990, 2).bytes())),
              feedbackReply("00 07 00 00 01 2C"));
}

TEST_F(Z6simTest, MalformedRequestsGetAnExceptionAndTheConnectionStaysUsable) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    // These cases go over USB; the next test checks the same framing over TCP.
    WireClient client = sim.usb();
    ASSERT_TRUE(client.connected()) << client.error();
    struct Case {
        const char* what;
        const char* request;
        const char* reply;
    } cases[] = {
        {"too short for a function", "00 09 00 00 00 01 01", "00 09 00 00 00 03 01 80 03"},
        {"unknown function", "00 09 00 00 00 02 01 2B", "00 09 00 00 00 03 01 AB 01"},
        {"feedback frame cut short", "00 09 00 00 00 05 01 4C 00 EA 60", "00 09 00 00 00 05 01 CC 03 00 00"},
        {"read of an unmapped register", "00 09 00 00 00 06 01 03 00 64 00 01", "00 09 00 00 00 03 01 83 02"},
        {"restart without its key", "00 09 00 00 00 0B 01 10 F2 2C 00 02 04 00 00 00 01", "00 09 00 00 00 03 01 90 04"},
        {"stream with no addresses", "00 09 00 00 00 09 01 64 01 44 7A 00 00 00 00",
         "00 09 00 00 00 05 01 E4 03 09 43"},
    };
    // Each exception reply carries the request's function with the high bit set (2B becomes AB, 03
    // becomes 83, 4C becomes CC) and one exception code.
    for (const Case& c : cases) {
        EXPECT_EQ(text(client.exchange(hex(c.request))), c.reply) << c.what;
    }
    // After six exceptions, the same connection still answers an ordinary read. Bad requests
    // therefore never close it.
    EXPECT_EQ(text(client.exchange(readHolding(60000, 2))), "00 01 00 00 00 07 01 03 04 40 E0 00 00");
}

TEST_F(Z6simTest, StreamDataComesAtTheScanRateUntilStopped) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    WireClient client = sim.tcp();
    ASSERT_TRUE(client.connected()) << client.error();

    // 1000 scans per second of the product id.
    EXPECT_EQ(text(client.exchange(hex("00 05 00 00 00 0B 01 64 01 44 7A 00 00 00 01 EA 60"))),
              "00 05 00 00 00 07 01 64 01 44 7A 00 00");
    const auto started = SteadyClock::now();
    std::uint32_t scans = 0;
    // Stops at 300 scans, or after 5 s so that a stalled stream cannot hang the test.
    while (scans < 300 && msSince(started) < 5000) {
        const auto message = client.receive(1000);
        ASSERT_TRUE(message) << "stream data stopped after " << scans << " scans";
        ASSERT_GE(message->size(), 16u);
        // Byte 7 is the function; 101 marks stream data, as distinct from a reply to a request.
        ASSERT_EQ((*message)[7], 101) << hexText(*message);
        // The data header holds the first scan's number as 32 bits at offset 8 and a 16-bit scan
        // count at offset 12. With one address, each scan is 4 bytes of value after the 16-byte
        // header.
        const std::uint32_t first = z6wire::loadU32(message->data() + 8);
        const std::uint16_t count = z6wire::loadU16(message->data() + 12);
        ASSERT_EQ(first, scans) << "scans numbered on without a gap";
        ASSERT_EQ(z6wire::loadU16(message->data() + 14), 1);
        ASSERT_EQ(message->size(), 16u + 4u * count);
        for (std::uint16_t i = 0; i < count; ++i) {
            ASSERT_EQ(hexText(Bytes(message->begin() + 16 + 4 * i, message->begin() + 20 + 4 * i)), "40 E0 00 00");
        }
        scans += count;
    }
    const long elapsed = msSince(started);
    // 300 scans at 1000 per second take about 300 ms; the window of 250 to 1500 ms allows for
    // start-up jitter and slow machines.
    EXPECT_GE(elapsed, 250) << "300 scans at 1000 per second came too fast";
    EXPECT_LE(elapsed, 1500) << "300 scans at 1000 per second came too slowly";

    // Data already on its way may come before the stop's reply; none after it.
    ASSERT_TRUE(client.send(hex("00 06 00 00 00 03 01 64 00")));
    std::optional<Bytes> reply;
    // Skips up to 100 stream-data messages still in flight. It ends on the first other message or
    // on a timeout, which leaves reply empty.
    for (int i = 0; i < 100 && (reply = client.receive(kReplyMs)) && (*reply)[7] == 101; ++i) {
    }
    EXPECT_EQ(text(reply), "00 06 00 00 00 07 01 64 00 44 7A 00 00");
    // 200 ms of silence after the stop's reply shows the stream has really ended.
    EXPECT_EQ(text(client.receive(200)), "(no message)");
}

TEST_F(Z6simTest, AClientThatDoesNotReadIsDroppedWhileOthersAreServed) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    WireClient sleeper = sim.usb();
    WireClient other = sim.tcp();
    ASSERT_TRUE(sleeper.connected() && other.connected());

    // The fastest stream of 32 values per scan, never read.
    Bytes start = hex("00 05 00 00 00 49 01 64 01 47 C3 50 00 00 20");
    // Each of the 32 addresses is EA 60, 60000, the same register the ordinary reads use.
    for (int i = 0; i < 32; ++i) start.insert(start.end(), {0xEA, 0x60});
    ASSERT_TRUE(sleeper.send(start));
    // 4 MiB of scans come in about 1.5 s; a sanitizer build on a busy machine
    // makes them more slowly than the device's pace.
    const auto dropped = sim.process().waitForLine("z6sim: closed usb (not reading", 60000);
    EXPECT_TRUE(dropped) << sim.output();
    // The TCP client, on another transport, is still answered after the sleeper is dropped.
    EXPECT_EQ(text(other.exchange(readHolding(60000, 2))), "00 01 00 00 00 07 01 03 04 40 E0 00 00");
}

// Serial 470010002 in the provisioning record, least significant byte first.
const Feedback kProvisionSerial = Feedback()
                                      .writeU32(61800, 0x91E0C7D3)
                                      .write(61830, hex("00 3C 30 08 92 C8 03 1C"));

TEST_F(Z6simTest, RestartDropsConnectionsUnplugsAndComesBackWithTheRecordedSerial) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    WireClient usb = sim.usb();
    WireClient tcp = sim.tcp();
    ASSERT_TRUE(usb.connected() && tcp.connected());
    // Writes the provisioning record over USB; feedbackReply("") is the reply to a frame that only
    // writes.
    EXPECT_EQ(text(usb.exchange(kProvisionSerial.bytes())), feedbackReply(""));
    EXPECT_EQ(text(usb.exchange(readHolding(60028, 2))), "00 01 00 00 00 07 01 03 04 1C 03 C8 90")
        << "the record counts from the next boot";

    // The same function-16 write at 0xF22C that is refused as "restart without its key" in the
    // malformed cases, but here with the key's data. The reply echoes address and count before the
    // device goes down.
    EXPECT_EQ(text(tcp.exchange(hex("00 0A 00 00 00 0B 01 10 F2 2C 00 02 04 44 51 00 20"))),
              "00 0A 00 00 00 06 01 10 F2 2C 00 02");
    const auto restarted = SteadyClock::now();
    EXPECT_TRUE(tcp.waitClosed(3000));
    EXPECT_TRUE(usb.waitClosed(3000));
    // USB unplugging is shown by the socket file disappearing from the bus directory.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(sim.usbPath()); }, 3000)) << "still plugged in";
    EXPECT_FALSE(sim.tcp().connected()) << "still listening";

    // Up to 12 s for the socket to come back, to leave room for a restart of at least 4.5 s.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sim.usbPath()); }, 12000)) << sim.output();
    EXPECT_GE(msSince(restarted), 4500) << "back before the restart time";
    WireClient again = sim.usb();
    ASSERT_TRUE(again.connected()) << again.error();
    EXPECT_EQ(text(again.exchange(readHolding(60028, 2))), "00 01 00 00 00 07 01 03 04 1C 03 C8 92");
    WireClient tcpAgain;
    // Retries for up to 3 s, because the TCP listener may come back later than the USB socket.
    EXPECT_TRUE(eventually([&] { return (tcpAgain = sim.tcp()).connected(); }, 3000)) << "not listening on the same port";
    EXPECT_EQ(text(tcpAgain.exchange(readHolding(60000, 2))), "00 01 00 00 00 07 01 03 04 40 E0 00 00");

    const std::string output = sim.output();
    // Each step of the restart logs one line; all three must appear.
    for (const char* line : {"z6sim: device restarting", "z6sim: unplugged usb ", "z6sim: device back, boot 2"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
}

// A 32-bit register read with function 3; nullopt when the reply is not a plain one.
std::optional<std::uint32_t> readU32(WireClient& client, std::uint16_t address) {
    const std::optional<Bytes> reply = client.exchange(readHolding(address, 2));
    // A plain answer to a 2-register read is 13 bytes: 6 of header, unit, function 3, byte count,
    // then the value at offset 9. Exceptions and timeouts give nullopt.
    if (!reply || reply->size() != 13 || (*reply)[7] != 0x03) return std::nullopt;
    return z6wire::loadU32(reply->data() + 9);
}

// The bus position as Windows programs find it: the file "port-NN.tcp"
// beside the socket, one line naming a loopback endpoint; "" when there is
// no such file.
std::string busFileText(const std::filesystem::path& file) {
    // A missing or unreadable file leaves the stream failed, so the string comes back empty.
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// To the endpoint a bus file names.
WireClient dialBusFile(const std::filesystem::path& file) {
    const std::string line = busFileText(file);
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos) return WireClient::tcp("", 0);
    return WireClient::tcp(line.substr(0, colon), static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1))));
}

TEST_F(Z6simTest, TheBusPositionIsOfferedOverLoopbackTcpThroughItsBusFile) {
    // A file a killed device left behind is replaced.
    const std::filesystem::path busFile = bus.path() / "port-01.tcp";
    { std::ofstream(busFile) << "127.0.0.1:1\n"; }
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    // The bus file sits beside the socket, with ".tcp" added to its name.
    ASSERT_EQ(sim.usbPath() + ".tcp", busFile.string());
    EXPECT_TRUE(std::regex_match(busFileText(busFile), std::regex("127\\.0\\.0\\.1:[1-9][0-9]*\n")))
        << busFileText(busFile);

    // A USB connection in every respect: the device says so (49600: 10).
    WireClient client = dialBusFile(busFile);
    ASSERT_TRUE(client.connected()) << busFileText(busFile) << ": " << client.error();
    // 49600 reads 10 when the request came in over USB, so this TCP connection counts as USB.
    EXPECT_EQ(readU32(client, 49600), 10u);
    EXPECT_EQ(text(client.exchange(readHolding(60000, 2))), "00 01 00 00 00 07 01 03 04 40 E0 00 00");

    // A soft reset takes the file away with the device and writes it anew
    // when the device is back.
    EXPECT_EQ(text(client.exchange(Feedback().writeU32(61994, 1).bytes())), feedbackReply(""));
    EXPECT_TRUE(client.waitClosed(3000));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(busFile); }, 3000)) << "still offered";
    // Up to 8 s for the device to come back and rewrite the file.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(busFile); }, 8000)) << sim.output();
    WireClient again = dialBusFile(busFile);
    ASSERT_TRUE(again.connected()) << busFileText(busFile) << ": " << again.error();
    EXPECT_EQ(readU32(again, 49600), 10u);

    // SIGTERM gives a clean exit with status 0.
    EXPECT_EQ(sim.process().signalAndWait(SIGTERM, 5000), 0) << sim.output();
    // An empty bus directory means both the socket and its ".tcp" file were removed at exit.
    EXPECT_TRUE(std::filesystem::is_empty(bus.path())) << "the bus file outlived the device";
}

// --- the network side: Ethernet and WiFi endpoints -------------------------

// What the station writes into the 25-register name and password fields.
Bytes wifiText(const std::string& value) {
    // Pads with zero bytes to 50, or cuts anything longer, so the write always covers all 25
    // registers; "dqtest-lab" becomes 10 bytes of text and 40 zeros.
    Bytes bytes(value.begin(), value.end());
    bytes.resize(50, 0);
    return bytes;
}

// Asks the module to join the lab network, taking its address by DHCP.
bool askToJoinWifi(WireClient& usb) {
    // Name, password, then 49260 and 49400 set to 1, all in one feedback frame, in the order the
    // station writes them.
    const Bytes join = Feedback()
                           .write(49325, wifiText("dqtest-lab"))
                           .write(49350, wifiText("lab-pass-1"))
                           .writeU16(49260, 1)
                           .writeU32(49400, 1)
                           .bytes();
    // A frame that only writes gets the empty feedback reply; anything else counts as the request
    // failing.
    return text(usb.exchange(join)) == feedbackReply("");
}

// Polls the module's status until joining ends (about 8.5 s after the
// request); the status then, and how long it took.
std::pair<std::optional<std::uint32_t>, long> waitForWifiJoin(WireClient& usb) {
    constexpr std::uint32_t kAssociating = 2901;
    const auto start = SteadyClock::now();
    std::optional<std::uint32_t> status;
    // Polling also stops when a read fails, since nullopt differs from 2901. If joining never ends
    // within 15 s, the last status read, 2901, is returned.
    eventually([&] { return (status = readU32(usb, 49450)) != kAssociating; }, 15000);
    return {status, msSince(start)};
}

TEST_F(Z6simTest, EachInterfaceTellsItselfAndWifiListensOnlyOnceJoined) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    // As a 32-bit value high byte first, this address is 0x7F000003, which register 49200 must
    // report once joined.
    const std::string wifiAddress = "127.0.0.3";  // what the lab network's DHCP gives
    // Nothing listens at the WiFi address before joining is asked for.
    EXPECT_FALSE(sim.tcp(wifiAddress).connected()) << "listening over WiFi before joining";
    WireClient usb = sim.usb();
    ASSERT_TRUE(usb.connected()) << usb.error();
    EXPECT_EQ(readU32(usb, 49450), 0u) << "a factory-new module has not been asked to join";

    ASSERT_TRUE(askToJoinWifi(usb));
    // Still nothing while joining, which takes over 8 s.
    EXPECT_FALSE(sim.tcp(wifiAddress).connected()) << "listening over WiFi while joining";
    const auto [status, tookMs] = waitForWifiJoin(usb);
    ASSERT_EQ(status, 2900u) << "joined after " << tookMs << " ms\n" << sim.output();
    EXPECT_GE(tookMs, 8000) << "joined faster than the module does";
    EXPECT_EQ(readU32(usb, 49200), 0x7F000003u) << "the address the network's DHCP gave";

    WireClient wifi;
    // Allows 2 s after joining for the WiFi listener to appear.
    ASSERT_TRUE(eventually([&] { return (wifi = sim.tcp(wifiAddress)).connected(); }, 2000))
        << wifi.error() << "\n" << sim.output();
    WireClient ethernet = sim.tcp();
    ASSERT_TRUE(ethernet.connected()) << ethernet.error();
    // 49600: which interface the request came in on.
    const struct {
        const char* over;
        WireClient* client;
        std::uint32_t code;
    } cases[] = {{"usb", &usb, 10}, {"ethernet", &ethernet, 11}, {"wifi", &wifi, 12}};
    // Each client reads 49600 over its own connection: 10 for USB, 11 for Ethernet, 12 for WiFi.
    for (const auto& c : cases) EXPECT_EQ(readU32(*c.client, 49600), c.code) << c.over;

    // One port on both addresses, each connection logged with its interface.
    EXPECT_TRUE(sim.loggedConnection("wifi", wifiAddress)) << sim.output();
    EXPECT_TRUE(sim.loggedConnection("ethernet", "127.0.0.2")) << sim.output();
}

TEST_F(Z6simTest, AWrongWifiPasswordLeavesTheModuleWithoutAnEndpoint) {
    // The network's password is not the one the station writes.
    e2e::Z6Sim sim(bus.path(), state.path(), {"--wifi-password", "lab-pass-2"});
    ASSERT_READY(sim);
    WireClient usb = sim.usb();
    ASSERT_TRUE(usb.connected()) << usb.error();

    ASSERT_TRUE(askToJoinWifi(usb));
    const auto [status, tookMs] = waitForWifiJoin(usb);
    EXPECT_EQ(status, 2902u) << "after " << tookMs << " ms\n" << sim.output();
    // A failed join leaves 49200 at 0, with no address assigned.
    EXPECT_EQ(readU32(usb, 49200), 0u) << "an address without joining";
    EXPECT_FALSE(sim.tcp("127.0.0.3").connected()) << "listening over WiFi";
    // The simulator's log must never claim to listen on WiFi.
    EXPECT_EQ(sim.output().find("wifi listening"), std::string::npos) << sim.output();
}

TEST_F(Z6simTest, AfterASoftResetTheEthernetEndpointComesBackAtTheSamePort) {
    e2e::Z6Sim sim(bus.path(), state.path());
    ASSERT_READY(sim);
    WireClient ethernet = sim.tcp();
    ASSERT_TRUE(ethernet.connected()) << ethernet.error();

    // Soft reset (61994, any value), asked over Ethernet itself.
    EXPECT_EQ(text(ethernet.exchange(Feedback().writeU32(61994, 1).bytes())), feedbackReply(""));
    const auto reset = SteadyClock::now();
    EXPECT_TRUE(ethernet.waitClosed(3000)) << "the connection outlived the reset";
    // During the reset, nothing accepts on the Ethernet address and port.
    EXPECT_FALSE(sim.tcp().connected()) << "still listening while resetting";

    WireClient again;
    // Up to 8 s for the listener to return at the same address and port.
    ASSERT_TRUE(eventually([&] { return (again = sim.tcp()).connected(); }, 8000))
        << "not back at " << sim.ethernetAddress() << ":" << sim.port() << "\n" << sim.output();
    // A soft reset is quicker than the restart above, but takes at least 1.5 s.
    EXPECT_GE(msSince(reset), 1500) << "back before the soft reset time";
    // 11 shows the new connection arrived over Ethernet.
    EXPECT_EQ(readU32(again, 49600), 11u);
    EXPECT_TRUE(sim.process().waitForLine("z6sim: device back, boot 2", 1000)) << sim.output();
}

TEST_F(Z6simTest, FlashAndSettingsSurviveTheProcessIdleSavedAndSavedAtExit) {
    // The eight bytes the frame below writes after its four-byte prefix, and expects to read back
    // from the same region.
    const Bytes calibration = hex("3F 80 00 00 40 00 00 00");
    {
        e2e::Z6Sim first(bus.path(), state.path());
        ASSERT_READY(first);
        WireClient client = first.tcp();
        // Sets 4990 to 300, then writes into the calibration region. The value at 61800 comes
        // before the write at 61830, in one frame.
        EXPECT_EQ(text(client.exchange(Feedback()
                                           .writeU32(4990, 300)
                                           .writeU32(61800, 0x5E19B0C4)  // calibration region key
                                           .write(61830, hex("00 3C 40 00 3F 80 00 00 40 00 00 00"))
                                           .bytes())),
                  feedbackReply(""));
        // Saved once the device is idle: even a killed process keeps it.
        EXPECT_TRUE(first.process().waitForLine("z6sim: saved state", 5000)) << first.output();
        // signalAndWait reports a process killed by a signal as 128 plus that signal, as shells
        // do.
        EXPECT_EQ(first.process().signalAndWait(SIGKILL, 5000), 128 + SIGKILL);
    }
    {
        e2e::Z6Sim second(bus.path(), state.path());
        ASSERT_READY(second);
        // The socket left by the killed process is taken over at the same position.
        EXPECT_EQ(second.usbPath(), (bus.path() / "port-01").string()) << "the killed device's socket is taken over";
        WireClient client = second.usb();
        // Reads back 300 from 4990, selects the region through 61800 and 61810, reads 4 registers
        // (8 bytes) from 61812, then sets 4990 to 301. Because this process is stopped with
        // SIGTERM, not left idle, only the save at exit can keep 301.
        EXPECT_EQ(text(client.exchange(Feedback()
                                           .read(4990, 2)
                                           .writeU32(61800, 0x5E19B0C4)
                                           .writeU32(61810, 0x3C4000)
                                           .read(61812, 4)
                                           .writeU32(4990, 301)
                                           .bytes())),
                  feedbackReply("00 00 01 2C " + hexText(calibration)));
        EXPECT_EQ(second.process().signalAndWait(SIGTERM, 5000), 0) << second.output();
    }
    e2e::Z6Sim third(bus.path(), state.path());
    ASSERT_READY(third);
    // 01 2D is 301, the value written just before the SIGTERM.
    EXPECT_EQ(text(third.tcp().exchange(readHolding(4990, 2))), "00 01 00 00 00 07 01 03 04 00 00 01 2D");
}

TEST_F(Z6simTest, SigtermAndSigintUnplugAndExitZero) {
    for (const int signal : {SIGTERM, SIGINT}) {
        // A fresh simulator for each signal, reusing the same bus and state directories.
        e2e::Z6Sim sim(bus.path(), state.path());
        ASSERT_READY(sim);
        WireClient client = sim.usb();
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(sim.process().signalAndWait(signal, 5000), 0) << signal << "\n" << sim.output();
        // The USB socket is removed before the process exits.
        EXPECT_FALSE(std::filesystem::exists(sim.usbPath())) << signal;
        EXPECT_TRUE(client.waitClosed(1000)) << signal;
        EXPECT_TRUE(sim.process().waitForLine("z6sim: exit 0", 1000)) << sim.output();
    }
}

TEST_F(Z6simTest, TheBusIsSharedAndItsPositionsAndPortsAreNotTakenTwice) {
    // A socket left behind by a device that died is free to take.
    const std::string stale = (bus.path() / "port-01").string();
    {
        // bind creates a socket file that close leaves behind with nothing listening: the same
        // state a killed device leaves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    e2e::Z6Sim first(bus.path(), state.path());
    ASSERT_READY(first);
    EXPECT_EQ(first.usbPath(), stale);

    sim_test::TempDir otherState;
    // A separate state directory and Ethernet address, so the second device can run beside the
    // first; it takes the next free position, 02.
    e2e::Z6Sim second(bus.path(), otherState.path(), {"--ethernet-address", "127.0.0.4"});
    ASSERT_READY(second);
    EXPECT_EQ(second.usbPath(), (bus.path() / "port-02").string());

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"a position in use", {"--usb-port", "1", "--ethernet-address", "127.0.0.5"}, "is taken by another device"},
        {"a port in use", {"--no-usb", "--port", std::to_string(first.port()), "--ethernet-address", "127.0.0.2"},
         "cannot listen on 127.0.0.2"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--usb-bus", bus.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess refused(Z6SIM_PROGRAM, args);
        // Conflicts with other devices exit with 1, unlike bad command lines, which exit with 2.
        EXPECT_EQ(refused.waitExit(kStartMs), 1) << c.what << "\n" << refused.output();
        EXPECT_TRUE(refused.waitForLine(c.message, 0)) << c.what << "\n" << refused.output();
    }
    // The stale path is now the first device's socket, which a refused device must leave in place.
    EXPECT_TRUE(std::filesystem::exists(stale)) << "a refused device must not unplug another";
    // The first device still answers over USB after both refusals.
    EXPECT_EQ(text(first.usb().exchange(readHolding(60000, 2))), "00 01 00 00 00 07 01 03 04 40 E0 00 00");
}

TEST_F(Z6simTest, BadCommandLinesAreRefusedWithExitCode2) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--ethernet-address", "192.168.1.5"}, "192.168.1.5 is not a loopback address"},
        {{"--ethernet-address", "0.0.0.0"}, "0.0.0.0 is not a loopback address"},
        {{"--ethernet-address", "localhost"}, "is not an IPv4 address"},
        {{"--wifi-dhcp-address", "127.0.0"}, "is not an IPv4 address"},
        {{"--wifi-password", std::string(50, 'p')}, "is longer than 49 bytes"},  // must fit the 50-byte register
        {{"--listen", "127.0.0.2"}, "listens at its Ethernet address"},  // the option is gone
        {{"--port", "65536"}, "is not a TCP port"},
        {{"--usb-port", "100"}, "is not a bus position"},
        {{"--line-frequency", "55"}, "is not 50 or 60"},
        {{"--idle-limit-s", "86401"}, "is not a whole number of seconds from 0 to 86400"},
        {{"--scenario", "no-such-device"}, "healthy-pro"},  // the message lists those there are
        {{"--state"}, "--state needs a value"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        // Every case runs on a real bus directory, so refusal comes from the arguments and not
        // from a missing bus.
        std::vector<std::string> args = {"--usb-bus", bus.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess refused(Z6SIM_PROGRAM, args);
        EXPECT_EQ(refused.waitExit(kStartMs), 2) << c.args[0] << "\n" << refused.output();
        EXPECT_TRUE(refused.waitForLine(c.message, 0)) << c.args[0] << "\n" << refused.output();
    }
    // Refused command lines create neither socket nor bus file.
    EXPECT_TRUE(std::filesystem::is_empty(bus.path())) << "nothing plugged in";
}

TEST_F(Z6simTest, InjectedFaultsAreReportedOneLineEach) {
    e2e::Z6Sim sim(bus.path(), state.path(), {"--scenario", "flash-read-busy"});
    ASSERT_READY(sim);
    EXPECT_TRUE(sim.process().waitForLine("z6sim: scenario flash-read-busy", 0));
    WireClient client = sim.tcp();
    const Bytes read = Feedback().writeU32(61800, 0x5E19B0C4).writeU32(61810, 0x3C4000).read(61812, 16).bytes();
    for (int i = 0; i < 3; ++i) {
        // Under this scenario the first three flash reads are each answered with the same feedback
        // exception.
        EXPECT_EQ(text(client.exchange(read)), sim_test::feedbackException(4, 2358)) << i;
    }
    // The fourth read succeeds: only its first 8 bytes are compared, a header whose length 0x22 is
    // 34, then unit and function 0x4C.
    EXPECT_EQ(text(client.exchange(read)).substr(0, 23), "00 01 00 00 00 22 01 4C");
    ASSERT_TRUE(sim.process().waitForLine("z6sim: fault: flash read busy", 2000));
    std::size_t faults = 0;
    // Counts occurrences by searching again just past each match's index, until a search with no
    // wait finds nothing.
    for (std::size_t at = 0, index = 0; sim.process().waitForLine("z6sim: fault: flash read busy", 0, at, &index);
         at = index + 1) {
        ++faults;
    }
    // Exactly one log line for each of the three faulted reads.
    EXPECT_EQ(faults, 3u) << sim.output();
}

}  // namespace
