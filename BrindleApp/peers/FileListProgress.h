#pragma once
// How far one file-list transfer has come: bytes received and the size the peer announced. A
// caller that wants it hands a report down with the fetch; the transfer calls it from any
// thread and spaces its calls itself.
#include <QtGlobal>

#include <functional>
#include <optional>

struct FileListProgress {
    struct State {
        qint64 received = 0;
        std::optional<qint64> total;
        friend bool operator==(const State &, const State &) = default;
    };
    using Report = std::function<void(const State &)>;
};
