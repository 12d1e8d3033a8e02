#pragma once
// NMDC callers of the live shell tests: the application sharing a file on a hub, where our answer
// to a "$RevConnectToMe" asks the caller to connect, and a passive caller's connection that
// greets, then asks for our file list.
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/shell/WindowManager.h"

#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include <QHostAddress>
#include <QTcpSocket>

#include <optional>

namespace shelllive {

// The application shares one 64 KiB file of `folder` (and `files` - 1 small ones beside it, a
// thousand to a subfolder), listens for peers on a free port and joins the hub at `url` with
// Ctrl+K as "kxshare": the hub's store once it is connected with our share and address told, or
// null with the reason in `why`.
inline HubBrowserStore *shareAndJoin(LiveApp &app, const QTemporaryDir &folder, const QString &url, std::vector<QCoro::Task<>> &starts,
                                     std::string &why, qint64 files = 1)
{
    QFile file(folder.filePath(QStringLiteral("kestrel-shared.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(64 * 1024, 's')) != 64 * 1024) {
        why = std::string("the shared file could not be written");
        return nullptr;
    }
    file.close();
    for (qint64 i = 1; i < files; ++i) {
        const QString sub = folder.filePath(QStringLiteral("more/%1").arg(i / 1000));
        QFile small(sub + QStringLiteral("/file-%1.bin").arg(i));
        const QByteArray bytes = QByteArray::number(i).repeated(100);
        if (!QDir().mkpath(sub) || !small.open(QIODevice::WriteOnly) || small.write(bytes) != bytes.size()) {
            why = std::string("the shared files could not be written");
            return nullptr;
        }
    }
    ShareStore &share = app.root->share();
    if (!share.addFolder(folder.path()).ok()
        || !syncwait::waitUntil([&] { return share.catalog() && share.fileCount() == files && !share.isRunning() && !share.isWriting(); },
                                int(60000 + files * 20))) {
        why = std::string("the share was not indexed: ") + share.phase().text.toStdString();
        return nullptr;
    }
    HubRegistry &hubs = app.root->hubs();
    if (!listenActive(hubs, starts)) {
        why = std::string("no listener: ") + hubs.listener().state().reason.toStdString();
        return nullptr;
    }
    HubBrowserStore *store = connectWithCtrlK(app, QStringLiteral("kxshare"), url);
    if (!store) {
        why = std::string("Ctrl+K did not connect to the hub");
        return nullptr;
    }
    if (!syncwait::waitUntil([&] {
            const auto &s = store->snapshot();
            return store->isConnected() && s && s->share && s->share->slotCount > 0 && s->activeEndpoint;
        }, 30000)) {
        why = std::string("not joined with our share: ") + store->status().toStdString();
        return nullptr;
    }
    return store;
}

// The endpoint of the first "$ConnectToMe <nick> <ip>:<port>|" in `seen` from `from` on.
inline std::optional<HubEndpoint> answerIn(const QByteArray &seen, const QByteArray &nick, qsizetype from)
{
    const QByteArray head = "$ConnectToMe " + nick + " ";
    const qsizetype at = seen.indexOf(head, from);
    const qsizetype end = at < 0 ? -1 : seen.indexOf('|', at);
    if (end < 0)
        return std::nullopt;
    const QByteArray endpoint = seen.mid(at + head.size(), end - at - head.size());
    const qsizetype colon = endpoint.lastIndexOf(':');
    auto made = HubEndpoint::make(QString::fromLatin1(endpoint.first(colon)), endpoint.mid(colon + 1).toInt());
    return made.ok() ? std::optional(made.value()) : std::nullopt;
}

// A peer connection from `from` to `to` as `nick`: it greets when told to (at once unless the
// caller holds it back, as a slow link does); once greeted back, it asks for our file list.
struct Greeter {
    QTcpSocket socket;
    QByteArray nick;
    QByteArray seen;
    bool greetedBack = false;
    bool asked = false;

    Greeter(const QString &from, const HubEndpoint &to, const QByteArray &nick, bool greetNow = true) : nick(nick)
    {
        socket.bind(QHostAddress(from), 0);
        socket.connectToHost(QHostAddress(to.ip()), quint16(to.port()));
        if (greetNow)
            greet();
    }
    void greet() { socket.write("$MyNick " + nick + "|$Lock EXTENDEDPROTOCOL" + nick + " Pk=" + nick + "|"); }
    // Reads what came; asks for the list once our greeting is whole.
    void poll()
    {
        seen += socket.readAll();
        greetedBack = greetedBack || seen.contains("$MyNick kxshare|");
        const qsizetype lock = seen.indexOf("$Lock ");
        if (!greetedBack || asked || lock < 0 || seen.indexOf('|', lock) < 0)
            return;
        const QByteArray ours = seen.mid(lock + 6, seen.indexOf(' ', lock + 6) - lock - 6);
        socket.write("$Supports XmlBZList ADCGet|$Direction Download 100|$Key " + PeerFileListProtocol::key(ours)
                     + "|$ADCGET file files.xml.bz2 0 -1|");
        asked = true;
    }
    bool gotList() const { return seen.contains("$ADCSND file files.xml.bz2 0 "); }
};

} // namespace shelllive
