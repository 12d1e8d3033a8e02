#pragma once
// What the queue table reads of a running download: the phase and speed of each connection.
#include <optional>

struct SingleDownloadRunner {
    struct Connection {
        enum class Phase : unsigned char { connecting, tree, transferring, checking };
        Phase phase = Phase::connecting;
        std::optional<double> bytesPerSecond;
    };
};
