#pragma once
// The partial file of a download as far as the queue knows it: the identity the runner checks
// before it writes again.
#include <QtGlobal>

struct SingleDownloadPartialFile {
    struct Identity {
        qint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
};
