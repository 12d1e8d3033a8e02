#pragma once
// Where an upload comes from: the hub's name and address, its text encoding and the peer's
// nickname when known. Carried unchanged from an ADC invitation to the upload it announces.
#include "BrindleApp/hublink/HubTextEncoding.h"

#include <QString>

#include <optional>

struct UploadOrigin {
    QString hub;
    QString address;
    HubTextEncoding encoding = HubTextEncoding::utf8;
    std::optional<QString> peer;
    friend bool operator==(const UploadOrigin &, const UploadOrigin &) = default;
};
