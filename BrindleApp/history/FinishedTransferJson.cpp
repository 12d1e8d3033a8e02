/*
 * Turns a finished transfer into compact JSON by appending text to one byte array, and reads it
 * back through Qt's JSON parser. Writing gives none for a time that JSON cannot express. Reading
 * checks the fields one after another and gives none at the first bad one, so a caller gets a
 * whole record or nothing. The byte array overload of decode parses the text and hands the object
 * to the other overload, which holds the field rules. No state is shared between calls.
 */
#include "BrindleApp/history/FinishedTransferJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace {

void appendString(QByteArray &out, const QString &s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Expects `out` to begin with the object's opening brace. At size 1 nothing but that brace is
// there and no comma is written; any later key gets one. Inside a nested object the size is
// already past 1, which is why encode spells out the user keys by hand.
void appendKey(QByteArray &out, const char *key)
{
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// Shortest form that reads back as the same double, so a recorded time survives a round trip
// exactly: 0.1 is written as 0.1, not with 17 digits.
QByteArray number(double v) { return QByteArray::number(v, 'g', QLocale::FloatingPointShortest); }

// For 1.5 the two reads give 0 and 1, so the result is none; for 5 both give 5.
std::optional<qint64> integer(const QJsonValue &v)
{
    // The reader keeps integers exactly; a value that is no integer within the 64-bit range
    // gives back whichever default it is offered, so two different defaults tell it apart.
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    if (!v.isDouble() || a != b)
        return std::nullopt;
    return a;
}

std::optional<QString> string(const QJsonValue &v)
{
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

} // namespace

std::optional<QByteArray> finishedjson::encode(const FinishedTransfer &t)
{
    // JSON has no notation for NaN or infinity, so such a record is refused before any text is
    // built.
    if (!std::isfinite(t.elapsed) || !std::isfinite(t.finished))
        return std::nullopt;
    QByteArray out;
    out.reserve(256 + t.path.size() * 2);
    out += '{';
    appendKey(out, "id");
    appendString(out, t.idText());
    appendKey(out, "direction");
    out += t.direction == FinishedTransfer::Direction::upload ? "\"upload\"" : "\"download\"";
    appendKey(out, "name");
    appendString(out, t.name);
    appendKey(out, "path");
    appendString(out, t.path);
    appendKey(out, "size");
    out += QByteArray::number(t.size);
    appendKey(out, "transferred");
    out += QByteArray::number(t.transferred);
    appendKey(out, "users");
    out += '[';
    for (qsizetype i = 0; i < t.users.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"nickname\":";
        appendString(out, t.users[i].nickname);
        out += ",\"hub\":";
        appendString(out, t.users[i].hub);
        out += '}';
    }
    out += ']';
    appendKey(out, "finished");
    out += number(t.finished);
    appendKey(out, "elapsed");
    out += number(t.elapsed);
    if (t.tth) {
        appendKey(out, "tth");
        appendString(out, *t.tth);
    }
    if (t.bookmark) {
        appendKey(out, "bookmark");
        out += '"' + t.bookmark->toBase64() + '"';
    }
    if (t.device) {
        appendKey(out, "device");
        out += QByteArray::number(*t.device);
    }
    if (t.inode) {
        appendKey(out, "inode");
        out += QByteArray::number(*t.inode);
    }
    out += '}';
    return out;
}

std::optional<FinishedTransfer> finishedjson::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return decode(doc.object());
}

std::optional<FinishedTransfer> finishedjson::decode(const QJsonObject &o)
{
    FinishedTransfer t;
    const auto id = string(o.value(QLatin1String("id")));
    if (!id)
        return std::nullopt;
    t.id = QUuid::fromString(*id);
    // fromString gives the null id for text it cannot parse, so a null result counts only when the
    // text really spells the null id. The length check below then refuses the 38-character form
    // with braces, which fromString also accepts.
    if (t.id.isNull() && *id != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    if (id->size() != 36)
        return std::nullopt;
    const auto direction = string(o.value(QLatin1String("direction")));
    // An empty optional equals no text, so a missing or non-string direction falls through to the
    // final else and is refused.
    if (direction == QLatin1String("download"))
        t.direction = FinishedTransfer::Direction::download;
    else if (direction == QLatin1String("upload"))
        t.direction = FinishedTransfer::Direction::upload;
    else
        return std::nullopt;
    const auto name = string(o.value(QLatin1String("name")));
    const auto path = string(o.value(QLatin1String("path")));
    const auto size = integer(o.value(QLatin1String("size")));
    const auto transferred = integer(o.value(QLatin1String("transferred")));
    const QJsonValue users = o.value(QLatin1String("users"));
    const QJsonValue finished = o.value(QLatin1String("finished"));
    const QJsonValue elapsed = o.value(QLatin1String("elapsed"));
    if (!name || !path || !size || !transferred || !users.isArray() || !finished.isDouble() || !elapsed.isDouble())
        return std::nullopt;
    t.name = *name;
    t.path = *path;
    t.size = *size;
    t.transferred = *transferred;
    t.finished = finished.toDouble();
    t.elapsed = elapsed.toDouble();
    for (const QJsonValue &u : users.toArray()) {
        // A value that is no object gives an empty object here, so its lookups find nothing and
        // the check below refuses the record.
        const QJsonObject user = u.toObject();
        const auto nickname = string(user.value(QLatin1String("nickname")));
        const auto hub = string(user.value(QLatin1String("hub")));
        if (!u.isObject() || !nickname || !hub)
            return std::nullopt;
        t.users.append({*nickname, *hub});
    }
    const QJsonValue tth = o.value(QLatin1String("tth"));
    if (!absent(tth)) {
        if (!tth.isString())
            return std::nullopt;
        t.tth = tth.toString();
    }
    const QJsonValue bookmark = o.value(QLatin1String("bookmark"));
    if (!absent(bookmark)) {
        if (!bookmark.isString())
            return std::nullopt;
        // Aborting on errors refuses the record for a malformed bookmark; the default decoding
        // would skip invalid characters and return altered bytes.
        auto bytes = QByteArray::fromBase64Encoding(bookmark.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        t.bookmark = *bytes;
    }
    const QJsonValue device = o.value(QLatin1String("device"));
    if (!absent(device)) {
        const auto v = integer(device);
        if (!v)
            return std::nullopt;
        t.device = *v;
    }
    const QJsonValue inode = o.value(QLatin1String("inode"));
    if (!absent(inode)) {
        const auto v = integer(inode);
        if (!v || *v < 0) // an inode number is never negative
            return std::nullopt;
        t.inode = static_cast<quint64>(*v);
    }
    return t;
}
