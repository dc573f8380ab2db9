// The console on Windows: standard output and input, and the console
// window, when the program has one. Standard output is switched to binary,
// so that text goes out exactly as written: the station writes its own CR
// LF line ends, which text mode would turn into CR CR LF.
#include "platform/console.h"

#include "platform/win32/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace platform {
namespace {

class Win32Console : public Console {
public:
    Win32Console() { ::_setmode(::_fileno(stdout), _O_BINARY); }

    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    int readChar() override {
        const int c = std::getchar();
        return c == EOF ? -1 : c;
    }
    // A program started without a console window (its output redirected,
    // or run where there is no desktop) has none to place.
    void placeWindow(int x, int y, int width, int height) override {
        if (const HWND window = ::GetConsoleWindow()) ::MoveWindow(window, x, y, width, height, TRUE);
    }
};

}  // namespace

Console& systemConsole() {
    static Win32Console console;
    return console;
}

}  // namespace platform
