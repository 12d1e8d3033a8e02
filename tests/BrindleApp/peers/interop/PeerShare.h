#pragma once
// The shared folder a real peer offers in the session tests, and the checks of what we fetch
// from it: the file list unpacked and searched for a file's TTH, tree leaves folded back to
// that root, byte ranges compared with the file.
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/peers/PeerFileClient.h"
#include "BrindleApp/peers/PeerSession.h"

#include "NcdcPeer.h"
#include "Treewarden/TigerTree.h"
#include "support/SyncWait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <bzlib.h>

#include <optional>

namespace interop {

// A 3 MiB file of a fixed pattern (many tree leaves) and a small text file.
inline QByteArray makeShare(const QString &folder)
{
    QDir().mkpath(folder);
    QByteArray big(3 * 1024 * 1024 + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7 + i / 1000) % 253);
    QFile f(folder + QStringLiteral("/big.bin"));
    if (!f.open(QIODevice::WriteOnly) || f.write(big) != big.size())
        return {};
    f.close();
    QFile small(folder + QStringLiteral("/note.txt"));
    if (small.open(QIODevice::WriteOnly))
        small.write("a note in the shared folder\n");
    return big;
}

// ncdc as an active peer listening on 127.0.0.1 only (a port of its choosing), sharing the
// test share under "files"; nickname "kxpeer". Returns the big file's bytes, empty on failure.
inline QByteArray startActiveNcdc(NcdcPeer &ncdc, const QString &home, const QString &tlsPolicy)
{
    if (!QDir().mkpath(home + QStringLiteral("/session")))
        return {};
    const QByteArray big = makeShare(home + QStringLiteral("/share"));
    if (big.isEmpty() || !ncdc.start(home + QStringLiteral("/session")))
        return {};
    QThread::msleep(500);
    ncdc.type(activePortLine());
    for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active_ip 127.0.0.1",
                             "/set active true"})
        ncdc.type(QString::fromLatin1(line));
    ncdc.type(QStringLiteral("/set tls_policy ") + tlsPolicy);
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/refresh"));
    return big;
}

inline QByteArray bunzip(const QByteArray &packed)
{
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return {};
    QByteArray out;
    char buffer[65536];
    s.next_in = const_cast<char *>(packed.constData());
    s.avail_in = unsigned(packed.size());
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = BZ2_bzDecompress(&s);
        out.append(buffer, qsizetype(sizeof buffer - s.avail_out));
    }
    BZ2_bzDecompressEnd(&s);
    return rc == BZ_STREAM_END ? out : QByteArray();
}

// The TTH of the file `name` in an XML file list.
inline std::optional<TigerTreeRoot> rootIn(const QByteArray &xml, const QString &name)
{
    const QRegularExpression file(QStringLiteral("<File Name=\"%1\"[^>]*TTH=\"([A-Z2-7]{39})\"").arg(name));
    const auto m = file.match(QString::fromUtf8(xml));
    if (!m.hasMatch())
        return std::nullopt;
    return TigerTreeRoot::validating(m.captured(1));
}

// Leaves of one tree level fold back to the root.
inline bool leavesFoldTo(const QByteArray &leaves, const TigerTreeRoot &root)
{
    if (leaves.isEmpty() || leaves.size() % 24 != 0)
        return false;
    treewarden::TigerHasher hasher;
    treewarden::TreeFolder folder(hasher);
    for (qsizetype i = 0; i < leaves.size(); i += 24) {
        treewarden::Digest d{};
        std::memcpy(d.data(), leaves.constData() + i, 24);
        folder.push(d);
    }
    return QString::fromStdString(treewarden::encodeBase32(folder.root())) == root.base32();
}

inline PeerSession::Sink into(QByteArray &bytes)
{
    return [&bytes](const QByteArray &chunk) {
        bytes += chunk;
        return true;
    };
}

// Everything one open session fetches from the real peer, checked against the share.
struct Fetched {
    QByteArray list;      // unpacked XML
    QByteArray leaves;
    QByteArray rangeHead; // bytes 0 .. 100,000
    QByteArray rangeMid;  // 1,000,000 bytes from offset 1,500,000
    std::optional<TigerTreeRoot> root;
    QString failure;
};

// File list (asked again until the peer has hashed the big file; `refresh` nudges the peer to
// rewrite its list), tree leaves and two ranges.
inline Fetched fetchAll(PeerSession &session, const std::function<void()> &refresh, int listAttempts = 40)
{
    Fetched f;
    // Both shared files must be listed: the peer may list the big one before the small one.
    for (int attempt = 0; attempt < listAttempts && !(f.root && f.list.contains("note.txt")); ++attempt) {
        auto list = syncwait::wait(PeerFileClient::fileList(session, 45, PeerFileListRequest::automatic));
        if (!list) {
            f.failure = QStringLiteral("list: ") + list.error().logName();
            return f;
        }
        f.list = list.value().startsWith("BZh") ? bunzip(list.value()) : list.value();
        f.root = rootIn(f.list, QStringLiteral("big.bin"));
        if (!(f.root && f.list.contains("note.txt"))) {
            refresh();
            QThread::msleep(500);
        }
    }
    if (!f.root) {
        f.failure = QStringLiteral("big.bin has no TTH in the list");
        return f;
    }
    auto leaves = syncwait::wait(PeerFileClient::tree(session, *f.root, 20));
    if (!leaves) {
        f.failure = QStringLiteral("tree: ") + leaves.error().logName();
        return f;
    }
    f.leaves = leaves.value();
    const bool adc = session.isADC();
    auto range = [&](qint64 start, qint64 length, QByteArray &into_) {
        const auto request = adc ? PeerTransferRequest::adcFile(*f.root, start, length)
                                 : PeerTransferRequest::file(*f.root, start, length);
        auto task = session.fetch(request, PeerTransferTimeout::inactivity(20), into(into_));
        auto r = syncwait::wait(std::move(task));
        if (!r)
            f.failure = QStringLiteral("range: ") + r.error().logName();
        return bool(r);
    };
    if (range(0, 100000, f.rangeHead))
        range(1500000, 1000000, f.rangeMid);
    return f;
}

// An ADC session to a peer on 127.0.0.1 that named `port`; over TLS it presents a fresh identity
// and accepts only `keyprint` when one is given.
inline std::shared_ptr<PeerSession> adcSession(int port, const std::string &ownCID, const std::string &peerCID,
                                               const std::string &token, bool tls, std::optional<HubKeyprint> keyprint)
{
    PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), port).value(), QStringLiteral("kxdownloader")};
    offer.allowLoopback = true;
    offer.secure = tls;
    offer.keyprint = std::move(keyprint);
    if (tls)
        offer.tls = PeerTLSIdentity::makeNow().value();
    offer.adc = AdcIntroduction{QString::fromStdString(ownCID), QString::fromStdString(peerCID), QString::fromStdString(token)};
    auto made = PeerSession::makeADC(offer, offer.adc->ownCID, offer.adc->expectedCID, offer.adc->token,
                                     TransferThrottle::make());
    return made ? made.value() : nullptr;
}

}
