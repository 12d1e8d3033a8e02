#pragma once
// Where a finished upload goes for the transfer history. The history store implements it;
// the upload server only hands over uploads that completed.
#include "BrindleApp/hubdirectory/FavoriteUser.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct FinishedUpload {
    QString name; // last component of the path
    QString path;
    qint64 size = 0;
    qint64 sent = 0;
    FavoriteUserKey user; // nickname and hub address (the hub's name when it has no address)
    double elapsed = 0;   // seconds
    std::optional<QString> tth;
    QDateTime finished;
    friend bool operator==(const FinishedUpload &, const FinishedUpload &) = default;
};

class UploadHistorySink {
public:
    virtual ~UploadHistorySink() = default;
    virtual void recordUpload(const FinishedUpload &upload) = 0;
};
