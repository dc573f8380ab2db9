#include "support/station_files.h"

#include "z6/firmware_image.h"

namespace testing_support {

void writeStationFiles(const std::filesystem::path& directory) {
    z6::writeImageFile(directory / "Z6recovery_9600.bin", z6::kRecoveryImageType, 0.96f, z6::patternPayload(0x8000));
    writeStationConfig(directory);
}

void writeStationConfig(const std::filesystem::path& directory) {
    std::filesystem::copy_file(DQTEST_STATION_CONFIG, directory / "DQTestZ6.cfg",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace testing_support
