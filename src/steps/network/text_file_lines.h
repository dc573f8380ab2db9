// Reads a text file line by line into fixed buffers, as a text-mode read
// does on the station's own platform: a carriage return right before a line
// feed is dropped, so both line ends read alike everywhere. Bytes other than
// that pair, NULs included, pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdio>

class TextFileLines {
public:
    // Opens path for reading when it is a regular file (a FIFO would block
    // the read); opened() tells whether it could.
    explicit TextFileLines(const char* path);
    ~TextFileLines();
    TextFileLines(const TextFileLines&) = delete;
    TextFileLines& operator=(const TextFileLines&) = delete;

    bool opened() const { return file_ != nullptr; }

    // Reads at most size - 1 characters into buffer, stopping after a line
    // feed, and terminates them. Returns the number of characters stored
    // (NULs among them count). endReached is set once a read met the end of
    // the file, so a last line without a line feed comes with it set.
    std::size_t readLine(char* buffer, std::size_t size, bool& endReached);

private:
    int next();

    std::FILE* file_;
};
