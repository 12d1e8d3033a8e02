#pragma once
// Reading an NMDC "$ADCGET" payload into the one upload request model, the "$ADCSND" header
// before a served body, and the two fixed NMDC refusals.
#include "BrindleApp/peers/PeerUploadProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcSharing)

namespace PeerUploadProtocol {

// "$Error File Not Available|": every NMDC request we cannot serve.
const QByteArray &notAvailable();
// "$MaxedOut|": no upload slot is free.
const QByteArray &maxedOut();

// The request in the bytes after "$ADCGET ", or nothing when they break any rule.
std::optional<Request> parse(QByteArrayView payload);
// The strict decimal reading of offsets and lengths: digits only, no sign, no leading zero
// (but "0" itself), at most 19 digits and no more than the largest signed 64-bit value.
std::optional<qint64> canonical(QByteArrayView text);
// "$ADCSND <kind> <identifier> <start> <length>|" with the number of bytes actually sent.
QByteArray header(const Request &request, qint64 length);
// The refused frame as logged: its first 120 bytes, anything unprintable shown as "?".
QByteArray refusalText(QByteArrayView frame);
void logRefusal(QByteArrayView frame);

}
