// Records the seed corpora of the fuzz targets from one whole station run in
// process: a Pro Z6 model factory-new, the bench meter on COM1, the test
// server on a free loopback port, the station's working directory as a
// factory station keeps it. The device's requests and replies, the meter's
// lines both ways and the server's lines both ways are tapped as they pass,
// and the device's flash records read after the run; each target gets a
// few tens of small files in its input layout (see the target's comment).
//
// Usage: fuzz_recorder CORPUS_DIR (scripts/fuzz --record gives fuzz/corpus).
#include "byte_reader.h"

#include "support/redirected_sockets.h"
#include "support/temp_dir.h"

#include "calibration/cal_table.h"
#include "device/flash.h"
#include "inprocess_bus.h"
#include "inprocess_serial.h"
#include "meter/meter.h"
#include "meter/meter_model.h"
#include "platform/virtual_clock.h"
#include "quiet_station.h"
#include "sequencer/station_flags.h"
#include "sequencer/test_suite.h"
#include "server/provisioning_record.h"
#include "steps/network/station_config.h"
#include "testserver/server.h"
#include "z6/firmware_image.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"
#include "z6/z6_registers.h"

#include "DaqoraM.h"
#include "z6_wire.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// --- the taps ---------------------------------------------------------------

struct Exchange {
    // The interface lastFrom_ held when the send succeeded, that is, the one the bus's observer
    // reported last.
    z6::Interface from;
    Bytes request;
    Bytes reply;  // empty: none came
    std::uint64_t atMs;
};

// Wraps every link its bus opens, so that each request that went out becomes an Exchange and the
// next non-stream message received on the same link becomes its reply.
class RecordingBus : public z6::InProcessBus {
public:
    explicit RecordingBus(platform::VirtualClock& clock) : clock_(clock) {
        observe([this](const std::uint8_t*, std::size_t, z6::Interface from) { lastFrom_ = from; });
    }
    std::vector<Exchange> exchanges;

    std::int32_t open(dqm::ConnectionType type, const std::string& identifier,
                      std::unique_ptr<dqm::Link>& link) override {
        const std::int32_t code = InProcessBus::open(type, identifier, link);
        if (code == DQM_OK && link) link = std::make_unique<Link>(std::move(link), *this);
        return code;
    }

private:
    class Link : public dqm::Link {
    public:
        Link(std::unique_ptr<dqm::Link> inner, RecordingBus& bus) : inner_(std::move(inner)), bus_(bus) {}
        std::int32_t send(const std::uint8_t* message, std::size_t length) override {
            const std::int32_t code = inner_->send(message, length);
            if (code == DQM_OK) {
                bus_.exchanges.push_back({bus_.lastFrom_, Bytes(message, message + length), {}, bus_.clock_.elapsedMs()});
                // Index plus one, so that 0 can mean no request waits; a second send before any
                // reply moves it on and leaves the earlier exchange with an empty reply.
                pending_ = bus_.exchanges.size();
            }
            return code;
        }
        std::int32_t receive(std::vector<std::uint8_t>& message, int timeoutMs) override {
            const std::int32_t code = inner_->receive(message, timeoutMs);
            // Byte 7 is the header's type byte, read only once the message is a whole header long;
            // stream data frames never count as a reply.
            const bool streamData = message.size() >= z6wire::kHeaderSize && message[7] == z6wire::kStreamData;
            // A failed receive leaves pending_ set, so a reply that comes on a later receive is
            // still paired with the request.
            if (code == DQM_OK && !streamData && pending_ != 0) {
                bus_.exchanges[pending_ - 1].reply = message;
                pending_ = 0;
            }
            return code;
        }
        void drop() override { inner_->drop(); }

    private:
        std::unique_ptr<dqm::Link> inner_;
        RecordingBus& bus_;
        std::size_t pending_ = 0;  // 1 + the exchange awaiting its reply
    };

    platform::VirtualClock& clock_;
    z6::Interface lastFrom_ = z6::Interface::Usb;
};

// One piece of traffic as a single read or write saw it, not split into lines; atMs is 0 for
// socket traffic.
struct Passage {
    std::uint64_t atMs;
    bool fromStation;
    std::string bytes;
};

class RecordingSerialPorts : public metersim::InProcessSerialPorts {
public:
    explicit RecordingSerialPorts(platform::VirtualClock& clock) : clock_(clock) {}
    std::vector<Passage> passages;

    // Each write is recorded before it is passed on, whatever its outcome.
    bool write(platform::SerialHandle port, const void* data, std::uint32_t length, std::uint32_t& written) override {
        passages.push_back({clock_.elapsedMs(), true, std::string(static_cast<const char*>(data), length)});
        return InProcessSerialPorts::write(port, data, length, written);
    }
    bool read(platform::SerialHandle port, void* buffer, std::uint32_t length, std::uint32_t& received) override {
        const bool ok = InProcessSerialPorts::read(port, buffer, length, received);
        if (ok && received > 0) passages.push_back({clock_.elapsedMs(), false, std::string(static_cast<char*>(buffer), received)});
        return ok;
    }

private:
    platform::VirtualClock& clock_;
};

// atMs is always 0 here, and recordServer reads only the order of the passages.
class RecordingSockets : public testing_support::RedirectedSockets {
public:
    using RedirectedSockets::RedirectedSockets;
    std::vector<Passage> passages;

    int send(platform::SocketHandle socket, const char* data, int length) override {
        passages.push_back({0, true, std::string(data, static_cast<std::size_t>(length))});
        return RedirectedSockets::send(socket, data, length);
    }
    int receive(platform::SocketHandle socket, char* buffer, int length, int timeoutMs) override {
        const int n = RedirectedSockets::receive(socket, buffer, length, timeoutMs);
        if (n > 0) passages.push_back({0, false, std::string(buffer, static_cast<std::size_t>(n))});
        return n;
    }
};

// --- the corpus -------------------------------------------------------------

class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    // Keeps a file for target unless it has as many as it takes, or this one.
    void keep(const std::string& target, const Bytes& bytes, std::size_t most = 40) {
        // One set per target, so files are told apart by content and a byte-for-byte duplicate
        // writes nothing.
        std::set<Bytes>& kept = kept_[target];
        if (kept.size() >= most || !kept.insert(bytes).second) return;
        const fs::path directory = root_ / target;
        fs::create_directories(directory);
        char name[32];
        // Numbered after the insert, so a target's files run station-001, station-002 and on, in
        // the order they were first kept.
        std::snprintf(name, sizeof name, "station-%03zu", kept.size());
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void keep(const std::string& target, const fuzzing::ByteWriter& writer, std::size_t most = 40) {
        keep(target, writer.data(), most);
    }
    void report() const {
        for (const auto& [target, files] : kept_) std::printf("%-22s %zu files\n", target.c_str(), files.size());
    }

private:
    fs::path root_;
    std::map<std::string, std::set<Bytes>> kept_;
};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The shape of a feedback request: its frames without their data.
std::string shapeOf(const Bytes& request) {
    std::string shape;
    // A frame is 4 bytes: byte 0 is 1 for a write, bytes 1 and 2 a 16-bit register number, byte 3
    // a count, and a write carries count 16-bit words after it. A write of 2 words to register 100
    // gives "w100x2 " and moves on 8 bytes, a read gives "r200x3 " and moves on 4; fewer than 4
    // bytes left ends the loop.
    for (std::size_t at = z6wire::kHeaderSize; at + 4 <= request.size();) {
        const bool write = request[at] == 1;
        shape += (write ? "w" : "r") + std::to_string(z6wire::loadU16(&request[at + 1])) + "x" +
                 std::to_string(request[at + 3]) + " ";
        at += 4 + (write ? 2u * request[at + 3] : 0);
    }
    return shape;
}

std::uint16_t gap(std::uint64_t later, std::uint64_t earlier) {
    // Clamped so it fits the 16-bit gap fields: 70000 ms becomes 65535.
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(later - earlier, 0xFFFF));
}

void recordDevice(Corpus& corpus, const std::vector<Exchange>& exchanges) {
    std::set<std::string> shapes;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange& e = exchanges[i];
        const bool feedback = e.request.size() >= z6wire::kHeaderSize && e.request[7] == z6wire::kFeedback;
        const std::uint8_t interface = static_cast<std::uint8_t>(z6::interfaceIndex(e.from));
        // Requests whose frames differ only in data share a shape, so just the first of them with
        // a reply is kept, as a request-reply pair and as the request alone.
        if (feedback && !e.reply.empty() && shapes.insert(shapeOf(e.request)).second) {
            corpus.keep("mbfb_reply", fuzzing::ByteWriter().block(e.request).block(e.reply));
            corpus.keep("modbus_request", fuzzing::ByteWriter().u8(interface).block(e.request));
        }
        if (!feedback) {  // stream control, in the order the station sent it, with what came before
            fuzzing::ByteWriter framing;
            framing.u8(interface);
            // A window of up to four requests, from two before this one to one after, each
            // preceded by its gap from the request before it even when that one lies outside the
            // window: for i = 5 it holds 3 to 6, the gap of 3 measured from 2; for i = 0 it holds
            // 0 and 1, the first gap 0.
            for (std::size_t j = i >= 2 ? i - 2 : 0; j <= i + 1 && j < exchanges.size(); ++j)
                framing.u16(j > 0 ? gap(exchanges[j].atMs, exchanges[j - 1].atMs) : 0).block(exchanges[j].request);
            // The 40-file cap is shared with the runs below, so they add files only when this loop
            // left room.
            corpus.keep("z6sim_framing", framing);
        }
    }
    // Runs of requests as a connection carries them, one piece or several.
    for (std::size_t i = 0; i + 4 < exchanges.size(); i += exchanges.size() / 12 + 1) {
        fuzzing::ByteWriter pieces;
        fuzzing::ByteWriter together;
        Bytes joined;
        pieces.u8(static_cast<std::uint8_t>(z6::interfaceIndex(exchanges[i].from)));
        together.u8(static_cast<std::uint8_t>(z6::interfaceIndex(exchanges[i].from)));
        for (std::size_t j = i; j < i + 4; ++j) {
            pieces.u16(j > i ? gap(exchanges[j].atMs, exchanges[j - 1].atMs) : 0).block(exchanges[j].request);
            joined.insert(joined.end(), exchanges[j].request.begin(), exchanges[j].request.end());
        }
        // The same four requests as one block with gap 0, as if they came in one piece.
        together.u16(0).block(joined);
        corpus.keep("z6sim_framing", pieces);
        corpus.keep("z6sim_framing", together);
    }
}

void recordMeter(Corpus& corpus, const std::vector<Passage>& passages, float inputVolts) {
    // The lines the station sent, a few at a time, as they came.
    for (std::size_t i = 0; i < passages.size(); i += 7) {
        fuzzing::ByteWriter lines;
        // The meter's input voltage leads each file as the bit pattern of a 32-bit float.
        lines.u32(std::bit_cast<std::uint32_t>(inputVolts));
        std::uint64_t last = passages[i].atMs;
        // Starting at every seventh passage, up to eight station lines are taken, so windows
        // overlap; the first gap counts from the starting passage, which may be a meter passage.
        for (std::size_t j = i, n = 0; j < passages.size() && n < 8; ++j) {
            if (!passages[j].fromStation) continue;
            lines.u16(gap(passages[j].atMs, last)).block(passages[j].bytes);
            last = passages[j].atMs;
            ++n;
        }
        corpus.keep("scpi_lines", lines, 30);
    }
    // The identification, the calibration text and each READ?'s readings.
    std::string identification, calibration, asked;
    for (std::size_t i = 0; i < passages.size(); ++i) {
        const Passage& p = passages[i];
        // asked keeps the latest station line and each meter passage after it is taken as its
        // answer; a later passage overwrites an earlier one, so the last answer to the run's last
        // *IDN? and CAL:STR? wins.
        if (p.fromStation) {
            asked = p.bytes;
            continue;
        }
        if (asked.rfind("*IDN?", 0) == 0) identification = p.bytes;
        if (asked.rfind("CAL:STR?", 0) == 0) calibration = p.bytes;
    }
    int samples = 1;
    for (std::size_t i = 0; i < passages.size(); ++i) {
        const Passage& p = passages[i];
        // The count after "Trig:Count " (11 characters) carries over to every later READ? until
        // the next such line; cast to 8 bits, 300 would become 44.
        if (p.fromStation && p.bytes.rfind("Trig:Count ", 0) == 0) samples = std::atoi(p.bytes.c_str() + 11);
        if (!p.fromStation || p.bytes.rfind("READ?", 0) != 0) continue;
        fuzzing::ByteWriter readings;
        // Identification and calibration come from the whole run, so even a READ? sent before
        // *IDN? carries them.
        readings.block(bytesOf(identification)).block(bytesOf(calibration)).u8(static_cast<std::uint8_t>(samples));
        std::uint64_t last = p.atMs;
        for (std::size_t j = i + 1; j < passages.size() && !passages[j].fromStation; ++j) {
            // Every meter passage up to the next station line is a reading; a gap of 0 is raised
            // to 1.
            readings.u16(std::max<std::uint16_t>(1, gap(passages[j].atMs, last))).block(passages[j].bytes);
            last = passages[j].atMs;
        }
        corpus.keep("meter_readings", readings, 20);
    }
}

void recordServer(Corpus& corpus, const std::vector<Passage>& passages) {
    std::vector<std::string> lines;
    fuzzing::ByteWriter session;
    fuzzing::ByteWriter replies;
    // A leading 1 marks the file of all replies, a leading 0 below a single reply.
    replies.u8(1);
    for (const Passage& p : passages) {
        if (p.fromStation) {
            lines.push_back(p.bytes);
            session.block(bytesOf(p.bytes));
            corpus.keep("server_lines", fuzzing::ByteWriter().block(bytesOf(p.bytes)));
        } else {
            replies.block(bytesOf(p.bytes));
            corpus.keep("server_reply", fuzzing::ByteWriter().u8(0).block(bytesOf(p.bytes)));
        }
    }
    // Kept after the single lines, so it is lost if those already reached the 40-file cap.
    corpus.keep("server_lines", session);
    corpus.keep("server_reply", replies);
    for (const std::string& sent : lines) {
        const std::string line = sent.substr(0, sent.find("\r\n"));
        // The line goes in raw after the two numbers, not as a block, so it runs to the end of the
        // input.
        corpus.keep("server_reports", fuzzing::ByteWriter().u8(0).u64(0).bytes(bytesOf(line)));
        const std::size_t open = line.find(" {");
        if (open == std::string::npos || line.size() < open + 3) continue;
        // The device number is the hexadecimal after the line's first "0x", and the body lies
        // between " {" and the line's last character: for "X 0x1A {a:1;b:2}" they are 26 and
        // "a:1;b:2".
        const std::uint64_t device = std::strtoull(line.c_str() + line.find("0x") + 2, nullptr, 16);
        const std::string body = line.substr(open + 2, line.size() - open - 3);
        fuzzing::ByteWriter rows;
        fuzzing::ByteWriter entries;
        rows.u8(1).u64(device);
        entries.u8(2).u64(device);
        // Splits at each ';'; a body ending in ';' gives a last empty row, an empty body a single
        // empty row.
        for (std::size_t start = 0; start <= body.size();) {
            const std::size_t end = std::min(body.find(';', start), body.size());
            const std::string row = body.substr(start, end - start);
            rows.block(bytesOf(row));
            const std::size_t colon = row.rfind(':');
            // Each row becomes a name up to its last ':' and the bit pattern of the double after
            // it: "a:1" gives "a" and 1.0, a row with no ':' the whole row and 0.0.
            entries.block(bytesOf(row.substr(0, colon)))
                .u64(std::bit_cast<std::uint64_t>(colon == std::string::npos ? 0.0 : std::atof(row.c_str() + colon + 1)));
            start = end + 1;
        }
        corpus.keep("server_reports", rows);
        corpus.keep("server_reports", entries);
    }
}

void recordFiles(Corpus& corpus, const fs::path& station) {
    std::ifstream config(station / kStationConfigFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    corpus.keep("config_file", bytesOf(text));
    std::string crlf;
    // The same file with each LF turned into CRLF.
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    corpus.keep("config_file", bytesOf(crlf));

    // The image the station programmed, its payload cut short; and its kin.
    std::ifstream imageFile(station / "Z6recovery_9600.bin", std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(imageFile)), std::istreambuf_iterator<char>());
    for (const std::uint32_t payload : {0u, 100u, 512u}) {
        // Keeps the first 128 bytes and then payload bytes, or all of the image if it is shorter;
        // the file must hold at least 28 bytes for the store below.
        Bytes cut(image.begin(), image.begin() + static_cast<long>(std::min<std::size_t>(image.size(), 128 + payload)));
        // Writes the kept payload length at offset 24, so the cut image states the payload it
        // carries.
        z6wire::storeU32(&cut[24], payload);
        corpus.keep("image_file", cut);
    }
    // Two images built afresh with the main and the loader type and a 300-byte pattern payload.
    for (const std::uint32_t type : {z6::kMainImageType, z6::kLoaderImageType})
        corpus.keep("image_file", z6::makeImage(type, 1.03f, z6::patternPayload(300)));
}

void recordFlash(Corpus& corpus, const z6::Z6Model& model, const Bytes& factoryCalibration, std::uint64_t serial,
                 std::uint64_t mac) {
    // The calibration area as the run left it, next to the factory copy read before the run, each
    // with four flag values: eight files.
    const Bytes calibration = model.flash().read(flash::kCalibration.start, 512);
    for (std::uint8_t flagBits = 0; flagBits < 4; ++flagBits) {
        corpus.keep("cal_image", fuzzing::ByteWriter().u8(flagBits).bytes(calibration));
        corpus.keep("cal_image", fuzzing::ByteWriter().u8(flagBits).bytes(factoryCalibration));
    }
    const Bytes record = model.flash().read(provisioning::kRecordAddress, provisioning::kRecordSize);
    const Bytes macRegister = model.registers().raw(z6::reg::kMacAddress);
    const std::uint32_t running = model.registers().getU32(z6::reg::kSerialNumber);
    const Bytes blank(provisioning::kRecordSize, 0xFF);
    // Five flag values, each with the record read from flash and an erased all-0xFF one: ten
    // files, each followed by the running serial register, the MAC register's raw bytes and the
    // serial and MAC the server gave.
    for (const std::uint8_t flagBits : {0x07, 0x1F, 0x03, 0x00, 0x18}) {
        for (const Bytes* r : {&record, &blank}) {
            corpus.keep("provisioning_record",
                        fuzzing::ByteWriter().u8(flagBits).bytes(*r).u32(running).bytes(macRegister).u64(serial).u64(mac));
        }
    }
    const Bytes manufacturing = model.flash().read(flash::kManufacturing.start, 1024);
    corpus.keep("manufacturing_record", fuzzing::ByteWriter().u16(6).u16(3).bytes(manufacturing));
    corpus.keep("manufacturing_record", fuzzing::ByteWriter().u16(6).u16(3).bytes(Bytes(1024, 0xFF)));
    const Bytes log = model.flash().read(flash::kCalibrationLog.start, 4096);
    corpus.keep("calibration_log",
                fuzzing::ByteWriter().block(bytesOf(calResultText)).block(bytesOf(accResultText)).bytes(log));
    corpus.keep("calibration_log",
                fuzzing::ByteWriter().block(bytesOf(calResultText)).block(bytesOf(accResultText)).bytes(Bytes(4096, 0xFF)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_recorder CORPUS_DIR\n");
        // 2 for a usage error; 1 below for a run that did not pass, with the corpus still written;
        // else 0.
        return 2;
    }
    Corpus corpus(argv[1]);
    fuzzing::QuietStation station;
    const z6::Scenario scenario = z6::loadScenario("healthy-pro");
    z6::Z6Model model(scenario, station.clock);
    // Read before the run, so recordFlash has the factory calibration next to what the station
    // wrote.
    const Bytes factoryCalibration = model.flash().read(flash::kCalibration.start, 512);

    testing_support::TempDir database("fuzz-record-db");
    testserver::Config config;
    config.port = 0;
    config.database = database.path() / "dqtest-server.db";
    config.log = [](std::string_view) {};
    testserver::Server server(config);
    RecordingSockets sockets(server.start());

    RecordingBus bus(station.clock);
    bus.plugUsb(model);
    metersim::MeterModel meter(scenario.meter, model.clock(), [&model] { return model.meterInputVolts(); });
    RecordingSerialPorts ports(station.clock);
    ports.attach("COM1", meter);
    // Installed for the run; the previous ports are put back only after closePortsLeftOpen.
    platform::SerialPorts* previousPorts = platform::installSerialPorts(&ports);

    testing_support::TempDir directory("fuzz-record-station");
    z6::writeImageFile(directory.path() / "Z6recovery_9600.bin", z6::kRecoveryImageType, 0.96f,
                       z6::patternPayload(0x8000));
    fs::copy_file(DQTEST_STATION_CONFIG, directory.path() / kStationConfigFile);
    int result = 0;
    {
        // The suite runs in the temporary directory, where it finds the image and the station
        // config.
        testing_support::ScopedWorkingDirectory inside(directory.path());
        auto suite = std::make_unique<TestSuite>();
        suite->init(flags::kDefault);
        suite->run();
        std::printf("station run: %s, %zu device requests, %zu meter passages, %zu server passages\n",
                    suite->overallResult, bus.exchanges.size(), ports.passages.size(), sockets.passages.size());
        if (std::string(suite->overallResult).find("Passed") == std::string::npos) result = 1;
        DQM_Close(suite->context.usbHandle);
        DQM_Close(suite->context.ethHandle);
        DQM_Close(suite->context.wifiHandle);
    }
    closePortsLeftOpen();
    platform::installSerialPorts(previousPorts);

    std::uint64_t serial = 0, mac = 0;
    for (const Passage& p : sockets.passages) {
        // Server replies starting "200 0x": the first parsed value becomes the serial and each
        // later one the MAC, so a third such reply replaces the MAC; a first value of 0 leaves
        // serial at 0 for the next one.
        if (p.fromStation || p.bytes.rfind("200 0x", 0) != 0) continue;
        (serial == 0 ? serial : mac) = std::strtoull(p.bytes.c_str() + 6, nullptr, 16);
    }
    recordDevice(corpus, bus.exchanges);
    recordMeter(corpus, ports.passages, static_cast<float>(model.meterInputVolts()));
    recordServer(corpus, sockets.passages);
    recordFiles(corpus, directory.path());
    recordFlash(corpus, model, factoryCalibration, serial, mac);
    corpus.report();
    return result;
}
