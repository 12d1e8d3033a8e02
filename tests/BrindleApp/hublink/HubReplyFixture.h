/*
 * Builds a helper reply as JSON together with the session values it answers, so that a test can
 * change one field and see the effect of that field alone. state() is nested in reply(), and
 * line() turns the object into compact bytes, the form in which a reply is read. The id, pid,
 * profile, host, address, relay port and encoding in reply() repeat what session() holds, so the
 * two must be changed together. result() and search() supply parts that a test places in the state
 * through withState().
 */
#pragma once
// A valid helper reply and the session values it belongs to, for tests to bend one field at a time.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubHelperText.h"
#include "BrindleApp/hublink/HubReplyAcceptance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hubfixture {

inline QJsonObject state()
{
    return QJsonObject{
        {"revision", 5},
        {"phase", "connected"},
        {"hubName", "Test hub"},
        {"message", "Connected; read-only search is available"},
        {"userCount", 3},
        {"userRevision", 9},
        {"commandRevision", 1},
        {"externalIP", QJsonValue::Null},
        {"ownCID", QJsonValue::Null},
        {"mode", "passive"},
        {"registered", false},
        {"op", false},
        {"failure", QJsonValue::Null},
        {"redirect", QJsonValue::Null},
        {"activeEndpoint", QJsonValue::Null},
        {"search", QJsonValue::Null},
        {"peerRequest", QJsonValue::Null},
        {"share", QJsonObject{{"slots", 2}, {"bytes", 1000}, {"files", 4}}},
        {"uploadLimit", 0},
        {"tls", QJsonObject{{"capable", false}, {"required", false}}},
        {"peerCalls", QJsonObject{{"nextSeq", 1}, {"calls", QJsonArray{}}}},
        {"chat", QJsonObject{{"nextSeq", 1}, {"cooldownMs", 0}, {"firstSeq", 1}, {"messages", QJsonArray{}}}},
    };
}

// The default id equals the default pendingId of session(), so an unchanged pair belongs together.
inline QJsonObject reply(qint64 id = 4)
{
    return QJsonObject{
        {"protocol", 1},       {"kind", "hub-browser"},
        {"id", id},            {"ok", true},
        {"pid", 4242},         {"profile", "/tmp/vorren-hub-browser-abc123"},
        {"host", "hub.example.net"}, {"ip", "127.0.0.1"},
        {"port", 411},         {"encoding", "utf8"},
        {"relayPort", 40000},  {"state", state()},
    };
}

inline QByteArray line(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

inline HubReplyAcceptance::Session session(qint64 pendingId = 4)
{
    HubReplyAcceptance::Session s;
    s.pendingId = pendingId;
    s.profilePath = QStringLiteral("/tmp/vorren-hub-browser-abc123");
    // The dereference relies on the name passing validation. No port is given here, yet reply()
    // with port 411 is accepted for this address, so a bare host name stands for that port.
    s.address = *HubAddress::validating(QStringLiteral("hub.example.net"));
    s.endpointIP = QStringLiteral("127.0.0.1");
    s.relayPort = 40000;
    s.encoding = HubTextEncoding::utf8;
    s.pid = 4242;
    return s;
}

// The id is n padded on the left with zeros to 64 characters: 12 gives 62 zeros and then 12.
// Different non-negative n therefore give different ids, which the duplicate checks depend on.
inline QJsonObject result(int n, qint64 size = 100)
{
    return QJsonObject{{"id", QString::number(n).rightJustified(64, u'0')},
                       {"nick", "peer"},
                       {"path", QStringLiteral("share\\file%1.bin").arg(n)},
                       {"size", size},
                       {"tth", QJsonValue::Null},
                       {"freeSlots", 1},
                       {"totalSlots", 2},
                       {"isDirectory", false}};
}

inline QJsonObject search(qint64 generation = 1, QJsonArray results = {})
{
    return QJsonObject{{"generation", generation}, {"query", "ab"},       {"type", "any"},
                       {"sizeMode", "any"},        {"sizeBytes", 0},      {"onlyFree", false},
                       {"phase", "searching"},     {"remainingCooldownMs", 1000},
                       {"results", results},       {"truncated", false}};
}

// The nested state is read out as a copy, so it has to be put back into r after the change.
inline QJsonObject withState(QJsonObject r, const QString &key, const QJsonValue &v)
{
    QJsonObject s = r.value("state").toObject();
    s.insert(key, v);
    r.insert("state", s);
    return r;
}

} // namespace hubfixture
