/*
 * Wraps a stdio file opened only when the path names a regular file and reads it one character at
 * a time. next() folds each CR LF pair into a single LF, so readLine() stops on either line end
 * alike.
 */
#include "steps/network/text_file_lines.h"

#include "platform/regular_file.h"

TextFileLines::TextFileLines(const char* path) : file_(platform::openRegularFile(path)) {}

TextFileLines::~TextFileLines() {
    if (file_ != nullptr) std::fclose(file_);
}

int TextFileLines::next() {
    const int c = std::fgetc(file_);
    if (c != '\r') return c;
    const int after = std::fgetc(file_);
    if (after == '\n') return '\n';
    // A lone CR is returned as it is, and the byte after it is pushed back so the next call reads
    // it.
    if (after != EOF) std::ungetc(after, file_);
    return c;
}

std::size_t TextFileLines::readLine(char* buffer, std::size_t size, bool& endReached) {
    endReached = false;
    if (size == 0) return 0;
    std::size_t stored = 0;
    // An unopened file yields an empty, terminated buffer with endReached left false.
    while (file_ != nullptr && stored + 1 < size) {
        const int c = next();
        if (c == EOF) {
            endReached = true;
            break;
        }
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[stored] = '\0';
    return stored;
}
