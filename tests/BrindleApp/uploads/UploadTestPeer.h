/*
 * Gives the upload tests a loopback peer to download with and a one-file share to serve from. Peer
 * puts whatever arrives into one buffer that line and byte reads both draw on, so text headers and
 * raw content can follow each other on a socket. SharedFile writes a real file and answers the
 * UploadShare callbacks from it. Some of those callbacks point back at the object, so it must
 * outlive a server built on its share.
 */
#pragma once
// The downloading side of the upload tests: a scripted peer on a loopback socket that reads
// whole lines and exact byte counts, and a real shared folder with one file served by TTH.
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/uploads/PeerSocket.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/PeerTLSListener.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace uploadtest {

// Identifiers of 39 base32 characters, each with its own letter so that they cannot be confused.
// The first 38 carry 190 of 192 bits and the last only two, so it has to be A, I, Q or Y.
inline const QString own = QString(38, QLatin1Char('A')) + QLatin1Char('Q');
inline const QByteArray peerCID = QByteArray(38, 'B') + 'Y';
inline const QString root = QString(38, QLatin1Char('C')) + QLatin1Char('I');
// Limit for a single wait, in milliseconds; a peer that falls silent ends a test after ten seconds
// instead of hanging it.
inline const int idle = 10000;

inline QCoro::Task<> connected(QTcpSocket &socket)
{
    // Activity of some other kind can wake the wait too, so the state is checked again each time.
    // A failed wait returns without an error, and the reads that follow then come back empty.
    while (socket.state() != QAbstractSocket::ConnectedState) {
        const bool alive = co_await PeerSocket::activity(&socket, idle);
        if (!alive)
            break;
    }
}

// A downloading peer's side of the loopback connection: whole lines and exact byte counts.
struct Peer {
    QSslSocket socket;
    // Bytes received but not yet handed out, shared by `line` and `bytes`.
    QByteArray buffer;

    // Makes the buffer hold at least `want` bytes. It may end up with more, because everything
    // pending is taken at once; the surplus stays for the next read.
    QCoro::Task<bool> fill(qsizetype want)
    {
        while (buffer.size() < want) {
            if (socket.bytesAvailable() == 0) {
                const bool alive = co_await PeerSocket::activity(&socket, idle);
                // Data can arrive together with the close, so a failed wait gives up only when
                // nothing is left to read.
                if (!alive && socket.bytesAvailable() == 0)
                    co_return false;
            }
            buffer += socket.readAll();
        }
        co_return true;
    }
    // Returns the text up to and including `end`. With "CSND a\nzz" buffered it hands out 7 bytes
    // and leaves "zz". If the connection ends first the result is empty and the partial line stays
    // buffered.
    QCoro::Task<QByteArray> line(char end = '\n')
    {
        while (!buffer.contains(end)) {
            const bool more = co_await fill(buffer.size() + 1);
            if (!more)
                co_return {};
        }
        const qsizetype stop = buffer.indexOf(end) + 1;
        const QByteArray l = buffer.first(stop);
        buffer.remove(0, stop);
        co_return l;
    }
    // All or nothing: when fewer than `n` bytes ever arrive, the result is empty and not a short
    // piece.
    QCoro::Task<QByteArray> bytes(qsizetype n)
    {
        const bool enough = co_await fill(n);
        if (!enough)
            co_return {};
        const QByteArray b = buffer.first(n);
        buffer.remove(0, n);
        co_return b;
    }
};

// A loopback listener, plain or TLS with `identity` (peers' certificates are not asked for).
inline std::unique_ptr<QTcpServer> listenOnLoopback(const std::shared_ptr<const PeerTLSIdentity> &identity = nullptr)
{
    std::unique_ptr<QTcpServer> made;
    if (identity)
        made = std::make_unique<PeerTLSListener>(identity);
    else
        made = std::make_unique<QTcpServer>();
    // Port 0 lets the system choose a free one; callers read it back with serverPort().
    EXPECT_TRUE(made->listen(QHostAddress::LocalHost, 0));
    return made;
}

// The share's catalog is the one folder; tests may take it away (`publish(std::nullopt)`).
struct SharedFile {
    QTemporaryDir dir;
    QByteArray content = QByteArray(300000, 'z');
    UploadShare share;
    QString folder;
    // nullopt stands for a share that is not loaded, which `loaded` reports as false; an empty
    // list would still count as loaded.
    std::optional<QStringList> catalog;
    QList<std::function<void()>> watchers;
    // The callbacks below capture `this`, so a copy would answer from the original object.
    SharedFile(const SharedFile &) = delete;
    void publish(std::optional<QStringList> roots)
    {
        // The new roots are stored before the watchers run, so a watcher that asks at once sees
        // them.
        catalog = std::move(roots);
        for (const auto &w : std::as_const(watchers))
            w();
    }
    SharedFile()
    {
        folder = dir.path() + QStringLiteral("/share");
        catalog = QStringList{folder};
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/movie.mkv"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing writes out buffered data, so the size and time read by lstat below are the final
        // ones.
        f.close();
        struct stat st {};
        ::stat(QFile::encodeName(folder).constData(), &st);
        ShareIndex index;
        index.rootPath = folder;
        index.rootDevice = quint64(st.st_dev);
        index.rootInode = quint64(st.st_ino);
        ::lstat(QFile::encodeName(f.fileName()).constData(), &st);
        // Size, times, device and inode come from the file just written, so the entry agrees with
        // what is on disk.
        ShareIndex::Entry entry{QStringLiteral("movie.mkv"),
                                {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)},
                                root, std::nullopt};
        share.loaded = [this] { return catalog.has_value(); };
        share.roots = [this] { return catalog; };
        share.watch = [this](QObject *, std::function<void()> changed) { watchers.append(std::move(changed)); };
        // The index and entry are captured by value, as the constructor's locals are gone when
        // this is called. Only the one root is known; another TTH gives nullopt.
        share.file = [index, entry](const QString &tth) -> std::optional<ShareStore::SharedFile> {
            return tth == root ? std::optional(ShareStore::SharedFile{index, entry}) : std::nullopt;
        };
        // 24 bytes is the length of one Tiger hash, so this passes for a single leaf.
        share.tree = [](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(24, 'L'); };
        share.list = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("BZh-list"); };
        share.markOutdated = [](const ShareIndex &, const ShareIndex::Entry &, bool) {};
    }
};

}
