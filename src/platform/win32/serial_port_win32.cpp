// Serial ports on Windows: the communications API on the port's device
// (com_device_path.h). A handle is the Windows handle itself, so the
// invalid and the null handle of the interface are Windows' own.
//
// Exclusive as Windows makes it: the port is opened with share mode 0, and
// Windows refuses a second open with ERROR_ACCESS_DENIED. Reads, writes and
// time-outs are Windows': with the time-outs the meter sets, a read returns
// at once with what has arrived, and a write waits until its bytes are out.
#include "platform/serial_port.h"

#include "platform/win32/com_device_path.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

thread_local int lastSerialError = 0;

bool failWithLastError() {
    lastSerialError = static_cast<int>(::GetLastError());
    return false;
}

HANDLE handleOf(SerialHandle port) { return reinterpret_cast<HANDLE>(port); }

DCB deviceControlBlock(const SerialSettings& s) {
    DCB dcb{};
    dcb.DCBlength = s.length;
    dcb.BaudRate = s.baudRate;
    dcb.fBinary = s.binary;
    dcb.fParity = s.parity;
    dcb.fOutxCtsFlow = s.outxCtsFlow;
    dcb.fOutxDsrFlow = s.outxDsrFlow;
    dcb.fDtrControl = s.dtrControl;
    dcb.fDsrSensitivity = s.dsrSensitivity;
    dcb.fTXContinueOnXoff = s.txContinueOnXoff;
    dcb.fOutX = s.outX;
    dcb.fInX = s.inX;
    dcb.fErrorChar = s.errorCharEnabled;
    dcb.fNull = s.null;
    dcb.fRtsControl = s.rtsControl;
    dcb.fAbortOnError = s.abortOnError;
    dcb.XonLim = s.xonLim;
    dcb.XoffLim = s.xoffLim;
    dcb.ByteSize = s.byteSize;
    dcb.Parity = s.parityCode;
    dcb.StopBits = s.stopBits;
    dcb.XonChar = s.xonChar;
    dcb.XoffChar = s.xoffChar;
    dcb.ErrorChar = s.errorChar;
    dcb.EofChar = s.eofChar;
    dcb.EvtChar = s.evtChar;
    return dcb;
}

class Win32SerialPorts : public SerialPorts {
public:
    SerialHandle open(const wchar_t* name) override {
        const auto path = comDevicePath(name != nullptr ? name : L"");
        if (!path) {
            lastSerialError = ERROR_FILE_NOT_FOUND;
            return kInvalidSerialHandle;
        }
        const HANDLE port =
            ::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            failWithLastError();
            return kInvalidSerialHandle;
        }
        // Nothing that came in before the open is taken for an answer.
        ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return reinterpret_cast<SerialHandle>(port);
    }

    bool setTimeouts(SerialHandle port, const SerialTimeouts& t) override {
        COMMTIMEOUTS timeouts{t.readIntervalTimeout, t.readTotalTimeoutMultiplier, t.readTotalTimeoutConstant,
                              t.writeTotalTimeoutMultiplier, t.writeTotalTimeoutConstant};
        return ::SetCommTimeouts(handleOf(port), &timeouts) || failWithLastError();
    }

    bool setSettings(SerialHandle port, const SerialSettings& settings) override {
        DCB dcb = deviceControlBlock(settings);
        return ::SetCommState(handleOf(port), &dcb) || failWithLastError();
    }

    bool write(SerialHandle port, const void* data, std::uint32_t length, std::uint32_t& written) override {
        DWORD count = 0;
        const bool done = ::WriteFile(handleOf(port), data, length, &count, nullptr);
        written = count;
        return done || failWithLastError();
    }

    bool read(SerialHandle port, void* buffer, std::uint32_t length, std::uint32_t& received) override {
        DWORD count = 0;
        const bool done = ::ReadFile(handleOf(port), buffer, length, &count, nullptr);
        received = count;
        return done || failWithLastError();
    }

    bool close(SerialHandle port) override { return ::CloseHandle(handleOf(port)) || failWithLastError(); }

    int lastError() override { return lastSerialError; }
    int portMissingCode() override { return ERROR_FILE_NOT_FOUND; }
    int portInUseCode() override { return ERROR_ACCESS_DENIED; }

protected:
    bool countWaiting(SerialHandle port, std::uint32_t& count) override {
        count = 0;
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handleOf(port), &errors, &status)) return failWithLastError();
        count = status.cbInQue;
        return true;
    }
};

}  // namespace

SerialPorts& systemSerialPorts() {
    static Win32SerialPorts ports;
    return ports;
}

}  // namespace platform
