// The DQM device library: the operations a program calls. Requests and
// replies are checked here, whatever transport carries them.
#include "DaqoraM.h"
#include "DaqoraM_transport.h"
#include "handle_table.h"

#include <atomic>
#include <cstring>
#include <string>

namespace dqm {
namespace {

// Reported by DQM_ReadLibraryConfigS under the name "DQM_LIBRARY_VERSION".
constexpr double kLibraryVersion = 1.05;
// Together with kTypeF32, the inclusive range of dataType codes that DQM_eReadAddress passes on to
// the session.
constexpr std::int32_t kTypeU16 = 0;
constexpr std::int32_t kTypeF32 = 3;

// A null a compares unequal instead of reaching strcmp, so a null deviceType or connectionType
// fails with its own "unknown" code; b is always a literal here.
bool textEquals(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Held atomically so that setConnector and connector() can be called on different threads without
// a torn pointer.
std::atomic<Connector*> installedConnector{nullptr};

Connector& connector() {
    Connector* installed = installedConnector.load();
    // With nothing installed, or after null is installed, every open goes through
    // builtInConnector().
    return installed ? *installed : builtInConnector();
}

}  // namespace

// Returns the connector that was installed before, so a caller can put it back; the library does
// not take ownership of either pointer.
Connector* setConnector(Connector* connector) { return installedConnector.exchange(connector); }

}  // namespace dqm

using dqm::handles;

extern "C" {

DQM_API int32_t DQM_OpenS(const char* deviceType, const char* connectionType, const char* identifier,
                          int32_t* handle) {
    // Only handle and identifier are required up front; *handle is then zeroed so that every
    // failure below leaves 0 there.
    if (!handle || !identifier) return DQM_ERR_INVALID_ARGUMENT;
    *handle = 0;
    if (!dqm::textEquals(deviceType, "DQM_dtZ6")) return DQM_ERR_UNKNOWN_DEVICE_TYPE;
    dqm::ConnectionType type;
    if (dqm::textEquals(connectionType, "DQM_ctUSB")) {
        type = dqm::ConnectionType::Usb;
    } else if (dqm::textEquals(connectionType, "DQM_ctTCP")) {
        type = dqm::ConnectionType::Tcp;
    } else {
        return DQM_ERR_UNKNOWN_CONNECTION_TYPE;
    }
    // An address may arrive with the line end of the file it was read from.
    std::string device = identifier;
    // Only TCP identifiers are trimmed; a USB identifier reaches the connector exactly as given.
    if (type == dqm::ConnectionType::Tcp) {
        const std::size_t end = device.find_last_not_of(" \t\r\n");
        // For a string ending in "\r\n", end is the index of its last visible character and
        // erasing from end + 1 removes the line end; an all-whitespace string gives npos and
        // becomes empty.
        device.erase(end == std::string::npos ? 0 : end + 1);
    }
    std::unique_ptr<dqm::Link> link;
    // Any nonzero code from the connector is returned unchanged.
    if (int32_t code = dqm::connector().open(type, device, link)) return code;
    // A connector that reports success without producing a link counts as no device found.
    if (!link) return DQM_ERR_DEVICE_NOT_FOUND;
    const int32_t opened = handles().add(std::move(link));
    // The table reports 0 when it assigns no handle; *handle then stays 0.
    if (opened == 0) return DQM_ERR_INVALID_HANDLE;
    *handle = opened;
    return DQM_OK;
}

DQM_API int32_t DQM_Close(int32_t handle) {
    // An unknown handle, or one that has already been closed, gives DQM_ERR_INVALID_HANDLE.
    return handles().remove(handle) ? DQM_OK : DQM_ERR_INVALID_HANDLE;
}

DQM_API int32_t DQM_MBFBComm(int32_t handle, uint8_t, uint8_t* buffer, int32_t* errorAddress) {
    // The second argument is never read, and errorAddress is only ever set to 0, even before the
    // handle is checked.
    if (errorAddress) *errorAddress = 0;
    const auto session = handles().find(handle);
    // The handle is checked before buffer, so a bad handle reports DQM_ERR_INVALID_HANDLE even
    // when buffer is null.
    if (!session) return DQM_ERR_INVALID_HANDLE;
    if (!buffer) return DQM_ERR_INVALID_ARGUMENT;
    return session->feedback(buffer);
}

DQM_API int32_t DQM_eReadAddress(int32_t handle, int32_t address, int32_t dataType, double* value) {
    const auto session = handles().find(handle);
    if (!session) return DQM_ERR_INVALID_HANDLE;
    // The address must fit the 16-bit address field of the feedback frame.
    if (!value || address < 0 || address > 0xFFFF) return DQM_ERR_INVALID_ARGUMENT;
    if (dataType < dqm::kTypeU16 || dataType > dqm::kTypeF32) return DQM_ERR_INVALID_ARGUMENT;
    return session->readAddress(address, dataType, *value);
}

DQM_API int32_t DQM_eStreamStart(int32_t handle, int32_t scansPerRead, int32_t numAddresses, const int32_t* addresses,
                                 double* scanRate) {
    const auto session = handles().find(handle);
    if (!session) return DQM_ERR_INVALID_HANDLE;
    if (!addresses || !scanRate) return DQM_ERR_INVALID_ARGUMENT;
    // The counts, addresses and rate are range-checked by the session.
    return session->streamStart(scansPerRead, numAddresses, addresses, *scanRate);
}

DQM_API int32_t DQM_eStreamRead(int32_t handle, double* data, int32_t* deviceScanBacklog,
                                int32_t* libraryScanBacklog) {
    const auto session = handles().find(handle);
    if (!session) return DQM_ERR_INVALID_HANDLE;
    if (!data) return DQM_ERR_INVALID_ARGUMENT;
    // Locals let either backlog pointer be null; both are written whether or not the read
    // succeeds.
    int32_t deviceBacklog = 0;
    int32_t libraryBacklog = 0;
    const int32_t code = session->streamRead(data, deviceBacklog, libraryBacklog);
    if (deviceScanBacklog) *deviceScanBacklog = deviceBacklog;
    if (libraryScanBacklog) *libraryScanBacklog = libraryBacklog;
    return code;
}

DQM_API int32_t DQM_eStreamStop(int32_t handle) {
    const auto session = handles().find(handle);
    if (!session) return DQM_ERR_INVALID_HANDLE;
    return session->streamStop();
}

DQM_API int32_t DQM_ReadLibraryConfigS(const char* name, double* value) {
    if (!name || !value) return DQM_ERR_INVALID_ARGUMENT;
    if (dqm::textEquals(name, "DQM_LIBRARY_VERSION")) {
        *value = dqm::kLibraryVersion;
        return DQM_OK;
    }
    return DQM_ERR_UNKNOWN_CONFIG_NAME;
}

DQM_API const char* DQM_ErrorText(int32_t code) {
    switch (code) {
// Each table entry becomes one case, so a duplicated value in the table fails to compile as a
// duplicate case label.
#define DQM_ERROR_CASE(name, value, text) \
    case value:                           \
        return text;
        DQM_ERROR_TABLE(DQM_ERROR_CASE)
#undef DQM_ERROR_CASE
    }
    return "unknown error code";
}

}  // extern "C"
