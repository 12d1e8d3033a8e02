#pragma once
// The one non-blocking read shared by the helper pipe readers.
#include <QByteArray>

#include <optional>

class CoreTestPipeIO {
public:
    static constexpr int kReadBytes = 4096;
    // The bytes read; empty bytes at end of stream (or on a failure that ends it); none when
    // nothing is ready yet.
    static std::optional<QByteArray> readAvailable(int fd);
};
