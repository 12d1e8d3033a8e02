#pragma once
// The byte, count and depth bounds a file list is read under. Every caller states all six;
// standard() gives the values the application uses everywhere.
#include <QtGlobal>

struct DCFileListLimits {
    qint64 inputBytes;
    qint64 xmlBytes;
    qint64 entries;
    qint64 depth;
    qint64 pathBytes;
    qint64 nameBytes;

    DCFileListLimits(qint64 inputBytes_, qint64 xmlBytes_, qint64 entries_, qint64 depth_, qint64 pathBytes_,
                     qint64 nameBytes_)
        : inputBytes(inputBytes_), xmlBytes(xmlBytes_), entries(entries_), depth(depth_), pathBytes(pathBytes_),
          nameBytes(nameBytes_)
    {
    }

    // 256 MiB input, 1 GiB XML, 4,000,000 entries, depth 128, paths of 4096 and names of 1024 bytes.
    static DCFileListLimits standard()
    {
        return DCFileListLimits(268'435'456, 1'073'741'824, 4'000'000, 128, 4096, 1024);
    }

    bool isValid() const
    {
        return inputBytes >= 1 && xmlBytes >= 1 && entries >= 1 && depth >= 1 && pathBytes >= 1 && nameBytes >= 1;
    }
};
