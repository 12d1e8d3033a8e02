#pragma once
// Opening the one file a job reads: never through a symbolic link at the last component,
// never blocking on a FIFO, only regular files; then large sequential reads.
#include <cstddef>
#include <cstdint>
#include <string>

namespace treewarden {

enum class OpenStatus { opened, symlink, notRegularFile, openFailed };

class FileSource {
public:
    FileSource() = default;
    ~FileSource();
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    OpenStatus open(const std::string &path);
    // The length the file had when it was opened, and again now (it may change under us).
    std::uint64_t openedSize() const { return m_openedSize; }
    bool currentSize(std::uint64_t &size) const;
    bool seek(std::uint64_t offset);
    // Reads up to length bytes, retrying interruptions; 0 at end of file, -1 on failure.
    long long read(std::uint8_t *buffer, std::size_t length);
    // The same from `offset`, leaving the file position alone; safe from several threads.
    long long readAt(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const;

private:
    int m_fd = -1;
    std::uint64_t m_openedSize = 0;
};

// A large read buffer, aligned for the hash's direct block access.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t size);
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;
    std::uint8_t *data() { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t *m_data;
    std::size_t m_size;
};

}
