#pragma once
// The limits a download runs under. The application uses the default value everywhere.
#include <QString>

struct SingleDownloadPolicy {
    static constexpr qint64 defaultMaximumSize = 68'719'476'736; // 64 GiB

    qint64 maximumSize = defaultMaximumSize;
    qint64 freeSpaceMargin = 268'435'456; // 256 MiB
    QString partialSuffix = QStringLiteral(".brpart");

    friend bool operator==(const SingleDownloadPolicy &, const SingleDownloadPolicy &) = default;
};
