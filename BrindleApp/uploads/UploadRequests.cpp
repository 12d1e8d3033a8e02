/*
 * Turns the bytes of one NMDC request into a typed Request and builds the text that answers or
 * logs it. parse splits the payload at single blanks and hands the pieces to rootAfterPrefix and
 * canonical; a failure in either empties the whole result, so a caller never receives a half-read
 * request. header writes the same kinds and identifiers back out. No call depends on an earlier
 * one.
 */
#include "BrindleApp/uploads/UploadRequests.h"

#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/platform/LogCategories.h"

#include <limits>

KX_LOGGING_CATEGORY(lcSharing, "sharing")

namespace PeerUploadProtocol {

namespace {

// The text behind the prefix must pass TigerTreeRoot::validating, so the targets parse builds from
// it never hold an unchecked root.
std::optional<QString> rootAfterPrefix(QByteArrayView identifier)
{
    if (!identifier.startsWith("TTH/"))
        return std::nullopt;
    const QString text = QString::fromLatin1(identifier.sliced(4));
    if (!TigerTreeRoot::validating(text))
        return std::nullopt;
    return text;
}

}

const QByteArray &notAvailable()
{
    static const QByteArray bytes("$Error File Not Available|");
    return bytes;
}

const QByteArray &maxedOut()
{
    static const QByteArray bytes("$MaxedOut|");
    return bytes;
}

std::optional<qint64> canonical(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // One number has one spelling: "0" passes, "007" does not.
    if (text.size() > 1 && text.front() == '0')
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text)
        value = value * 10 + quint64(c - '0'); // 19 digits never overflow 64 unsigned bits
    // Nineteen digits can reach 9999999999999999999, past the signed limit of 9223372036854775807,
    // so the length test alone is not enough.
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(value);
}

std::optional<Request> parse(QByteArrayView payload)
{
    for (const char c : payload)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    // A doubled blank yields an empty piece: "file files.xml.bz2 0 -1" gives four, one more blank
    // gives five and is refused.
    QList<QByteArrayView> pieces;
    for (qsizetype from = 0;;) {
        const qsizetype blank = payload.indexOf(' ', from);
        if (blank < 0) {
            pieces.append(payload.sliced(from));
            break;
        }
        pieces.append(payload.sliced(from, blank - from));
        from = blank + 1;
        // Leaves early, so a payload full of blanks cannot grow the list.
        if (pieces.size() > 4)
            return std::nullopt;
    }
    if (pieces.size() != 4)
        return std::nullopt;
    const QByteArrayView kind = pieces[0];
    const QByteArrayView identifier = pieces[1];
    Request request;
    if (kind == "file") {
        if (identifier == "files.xml.bz2") {
            request.target = Target::fileList();
        } else {
            const auto root = rootAfterPrefix(identifier);
            if (!root)
                return std::nullopt;
            request.target = Target::file(*root);
        }
    } else if (kind == "tthl") {
        const auto root = rootAfterPrefix(identifier);
        if (!root)
            return std::nullopt;
        request.target = Target::tree(*root);
    } else {
        return std::nullopt;
    }
    const auto start = canonical(pieces[2]);
    if (!start)
        return std::nullopt;
    request.start = *start;
    // "-1" leaves length as Request initialises it; an explicit length must be at least 1, so "0"
    // is refused.
    if (pieces[3] != "-1") {
        const auto length = canonical(pieces[3]);
        if (!length || *length < 1)
            return std::nullopt;
        request.length = *length;
    }
    return request;
}

// The length comes separately because the request may not have named one. A file list from 0 with
// 1234 bytes gives "$ADCSND file files.xml.bz2 0 1234|".
QByteArray header(const Request &request, qint64 length)
{
    QByteArray out("$ADCSND ");
    out += request.target.kind == Target::Kind::tree ? "tthl" : "file";
    out += ' ';
    if (request.target.kind == Target::Kind::fileList)
        out += "files.xml.bz2";
    else
        out += "TTH/" + request.target.root.toLatin1();
    out += ' ' + QByteArray::number(request.start) + ' ' + QByteArray::number(length) + '|';
    return out;
}

QByteArray refusalText(QByteArrayView frame)
{
    QByteArray text = frame.first(std::min<qsizetype>(frame.size(), 120)).toByteArray();
    for (char &c : text)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return text;
}

void logRefusal(QByteArrayView frame)
{
    qCInfo(lcSharing).noquote() << "refused request:" << QString::fromLatin1(refusalText(frame));
}

}
