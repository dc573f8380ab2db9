// Opening a file the station reads (its configuration file, image files)
// only when it is a regular file on disk. A name that leads to a FIFO, a
// device or a directory is not opened: opening a FIFO for reading blocks
// until someone writes to it, and a device may never reach an end.
#pragma once

#include <cstdio>

namespace platform {

// Opens the file at path for reading, without text translation, when it is
// a regular file; null when it is anything else or cannot be opened. The
// check never blocks. The caller closes the file with std::fclose.
std::FILE* openRegularFile(const char* path);

}  // namespace platform
