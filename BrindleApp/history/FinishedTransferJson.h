#pragma once
// The JSON form of a finished transfer, as stored in each history row and in the older journal:
// one object keyed by field name, dates as seconds since 1970, optional fields left out.
#include "BrindleApp/history/FinishedTransfer.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace finishedjson {
// Compact UTF-8 JSON; none when the record has no JSON form (an elapsed time that is not finite).
std::optional<QByteArray> encode(const FinishedTransfer &t);
// None when a required key is missing, a value has the wrong type, or the id, direction,
// bookmark or date are malformed. Unknown keys are ignored; null optional keys read as absent.
std::optional<FinishedTransfer> decode(const QByteArray &json);
std::optional<FinishedTransfer> decode(const QJsonObject &object);
}
