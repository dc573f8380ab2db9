// This platform's serial ports on Windows: the COM name mapping, missing
// ports, and, where COM1 leads to a line whose far end echoes what it
// hears (DQTEST_COM1_ECHO set: with_com1_echo.py makes one under Wine), the
// meter's line settings as the port holds them, the exclusive open, and
// reads and counts that never wait.
#include "support/recording_console.h"
#include "support/scoped_clock.h"

#include "meter/meter.h"
#include "meter/serial.h"
#include "platform/serial_port.h"
#include "platform/win32/com_device_path.h"
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool underWine() {
    // ntdll is mapped into every Windows process, so GetModuleHandleW finds it without loading
    // anything; only Wine's ntdll exports wine_get_version.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ComDevicePath, MapsComNamesToDevices) {
    struct Case {
        const wchar_t* name;
        std::optional<std::wstring> path;
    };
    const Case cases[] = {
        {L"COM1", L"\\\\.\\COM1"},  {L"COM2:", L"\\\\.\\COM2"}, {L"COM12", L"\\\\.\\COM12"},
        {L"COM0", std::nullopt},    {L"COM01", std::nullopt},   {L"COM", std::nullopt},
        {L"COM1::", std::nullopt},  {L"com1", std::nullopt},    {L"LPT1", std::nullopt},
        {L"COM1\\x", std::nullopt}, {L"COM1000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::comDevicePath(c.name), c.path);
}

TEST(Win32SerialPorts, MissingPortsAndNamesThatAreNoPorts) {
    platform::SerialPorts& ports = platform::systemSerialPorts();
    EXPECT_EQ(ports.portMissingCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ports.portInUseCode(), ERROR_ACCESS_DENIED);
    // A COM number with no port, a name that is no COM port and an empty name all fail like a
    // missing port.
    for (const wchar_t* name : {L"COM250", L"LPT1", L""}) {
        EXPECT_EQ(ports.open(name), platform::kInvalidSerialHandle);
        EXPECT_EQ(ports.lastError(), ERROR_FILE_NOT_FOUND);
    }
    // A null handle is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ports.setSettings(platform::kNullSerialHandle, meterLineSettings()));
    EXPECT_EQ(ports.lastError(), ERROR_INVALID_HANDLE);
}

struct SerialPortOnComOne : ::testing::Test {
    void SetUp() override {
        // Skipping in SetUp stops the test before its body, and the destructor then finds no
        // handle to close.
        if (std::getenv("DQTEST_COM1_ECHO") == nullptr) {
            GTEST_SKIP() << "COM1 has no far end that echoes here (tests/platform/with_com1_echo.py makes one under "
                            "Wine)";
        }
    }
    ~SerialPortOnComOne() override {
        if (handle != platform::kInvalidSerialHandle) ports.close(handle);
    }
    // The last error is streamed with each failing step, so a refusal shows its Windows error
    // code.
    void openComOne() {
        handle = ports.open(L"COM1");
        ASSERT_NE(handle, platform::kInvalidSerialHandle) << ports.lastError();
        ASSERT_TRUE(ports.setTimeouts(handle, kSerialTimeouts)) << ports.lastError();
        ASSERT_TRUE(ports.setSettings(handle, meterLineSettings())) << ports.lastError();
    }

    platform::SerialPorts& ports = platform::systemSerialPorts();
    platform::SerialHandle handle = platform::kInvalidSerialHandle;
};

TEST_F(SerialPortOnComOne, ThePortHoldsTheMetersLineSettings) {
    testing_support::RecordingConsole console;
    Serial serial(meterLineSettings());
    // comHandle must be neither invalid nor null before it is cast back to a HANDLE for the
    // queries below.
    ASSERT_NE(serial.comHandle, platform::kInvalidSerialHandle);
    ASSERT_NE(serial.comHandle, platform::kNullSerialHandle);
    DCB held{};
    held.DCBlength = sizeof held;
    ASSERT_TRUE(::GetCommState(reinterpret_cast<HANDLE>(serial.comHandle), &held));
    EXPECT_EQ(held.BaudRate, 9600u);
    EXPECT_EQ(held.ByteSize, 8);
    EXPECT_EQ(held.Parity, NOPARITY);
    EXPECT_EQ(held.StopBits, TWOSTOPBITS);
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(::GetCommTimeouts(reinterpret_cast<HANDLE>(serial.comHandle), &timeouts));
    // With ReadIntervalTimeout at MAXDWORD and zero total timeouts, ReadFile returns at once with
    // what is buffered; this checks the interval and the total constant.
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(console.output(), "");
}

TEST_F(SerialPortOnComOne, ASecondOpenIsRefusedUntilTheFirstCloses) {
    if (underWine()) {
        GTEST_SKIP() << "Wine does not refuse a second open of a COM port with share mode 0 (Windows answers 5, "
                        "access denied)";
    }
    openComOne();
    EXPECT_EQ(ports.open(L"COM1"), platform::kInvalidSerialHandle);
    EXPECT_EQ(ports.lastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(ports.close(handle));
    handle = ports.open(L"COM1");
    EXPECT_NE(handle, platform::kInvalidSerialHandle) << "open again after the close: " << ports.lastError();
}

TEST_F(SerialPortOnComOne, BytesGoBothWaysAndReadsNeverWait) {
    openComOne();
    char buffer[64];
    std::uint32_t received = 99;
    const DWORD before = ::GetTickCount();
    EXPECT_TRUE(ports.read(handle, buffer, sizeof buffer, received));
    EXPECT_EQ(received, 0u) << "nothing was sent yet";
    // GetTickCount wraps, but the unsigned difference stays right; 500 ms leaves room for its
    // coarse steps.
    EXPECT_LT(::GetTickCount() - before, 500u) << "a read returns at once";

    std::uint32_t written = 0;
    ASSERT_TRUE(ports.write(handle, "*IDN?\r\n", 7, written));
    EXPECT_EQ(written, 7u);
    std::uint32_t waiting = 0;
    // Up to 2000 calls, each unchanged count waiting a millisecond, give the echo about two
    // seconds to arrive.
    for (int i = 0; i < 2000 && waiting < 7; ++i) ASSERT_TRUE(ports.bytesWaiting(handle, waiting));
    EXPECT_EQ(waiting, 7u) << "the far end echoes";
    ASSERT_TRUE(ports.read(handle, buffer, sizeof buffer, received));
    EXPECT_EQ(std::string(buffer, received), "*IDN?\r\n") << "CR and LF pass unchanged";
}

TEST_F(SerialPortOnComOne, AnUnchangedCountWaitsAMillisecondOnTheClockInUse) {
    openComOne();
    // As on POSIX, the first call sets the count to 0, and the two unchanged calls add 2 ms to the
    // virtual clock.
    testing_support::ScopedClock<> clock;
    std::uint32_t waiting = 1;
    ASSERT_TRUE(ports.bytesWaiting(handle, waiting));
    EXPECT_EQ(waiting, 0u);
    const std::uint64_t before = clock.clock.elapsedMs();
    ASSERT_TRUE(ports.bytesWaiting(handle, waiting));
    ASSERT_TRUE(ports.bytesWaiting(handle, waiting));
    EXPECT_EQ(clock.clock.elapsedMs() - before, 2u);
}

}  // namespace
