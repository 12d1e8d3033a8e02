#pragma once
// A local NMDC uploader serving several files, each by its TTH, with its tree leaves: lives on
// its own thread, answers any number of downloaders and counts the bytes it sent. A total can
// hold it, so a download stops part-way however slow the machine is.
#include "support/NmdcUploading.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <memory>
#include <vector>

namespace diskcrash {

class ServedFiles : public QObject {
public:
    struct File {
        QString path;
        QByteArray leaves;
    };
    // `files` by base32 root.
    ServedFiles(QString nick, QHash<QString, File> files) : m_nick(std::move(nick)), m_files(std::move(files)) {}

    // On the uploader's thread.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            QTcpSocket *s = m_server->nextPendingConnection();
            auto state = std::make_shared<Connection>();
            ++m_open;
            m_connections.emplace_back(s, state);
            connect(s, &QTcpSocket::readyRead, this, [this, s, state] { read(s, *state); });
            connect(s, &QTcpSocket::bytesWritten, this, [this, s, state] { fill(s, *state); });
            // A socket reports its end once, after the requests it still held were read.
            connect(s, &QTcpSocket::disconnected, this, [this] { --m_open; });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        });
        return m_server->serverPort();
    }
    qint64 served() const { return m_served.load(); }
    // Connections not yet ended. Once a killed downloader's are all gone, nothing it asked for
    // is still to be served (and counted).
    int open() const { return m_open.load(); }
    // From any thread: serve nothing beyond this total until it is raised; negative: no hold.
    void holdAt(qint64 total) { m_holdAt = total; }
    // From any thread: the hold raised to `total` (negative: none), and what it lets through goes
    // out at once to the downloaders still connected.
    void letGo(qint64 total = -1)
    {
        m_holdAt = total;
        QMetaObject::invokeMethod(this, [this] {
            std::erase_if(m_connections, [](const auto &c) { return !c.first || c.first->state() != QAbstractSocket::ConnectedState; });
            for (const auto &[socket, state] : m_connections)
                fill(socket, *state);
        });
    }

private:
    struct Connection {
        QByteArray frame;
        qint64 offset = 0;
        qint64 left = 0;
        std::unique_ptr<QFile> file;
    };
    static QString rootOf(const QByteArray &word) { return QString::fromLatin1(word.mid(word.indexOf('/') + 1)); }
    void read(QTcpSocket *s, Connection &c)
    {
        c.frame += s->readAll();
        qsizetype bar;
        while ((bar = c.frame.indexOf('|')) >= 0) {
            const QByteArray command = c.frame.left(bar);
            c.frame.remove(0, bar + 1);
            const QList<QByteArray> w = command.split(' ');
            if (command.startsWith("$Lock ")) {
                s->write(kxtest::uploaderHandshake(m_nick, command));
            } else if (command.startsWith("$ADCGET tthl")) {
                const QByteArray leaves = m_files.value(rootOf(w.value(2))).leaves;
                s->write("$ADCSND tthl " + w.value(2) + " 0 " + QByteArray::number(leaves.size()) + '|' + leaves);
            } else if (command.startsWith("$ADCGET file")) {
                const auto found = m_files.constFind(rootOf(w.value(2)));
                if (found == m_files.constEnd()) {
                    s->write("$Error File Not Available|");
                    continue;
                }
                c.file = std::make_unique<QFile>(found->path);
                c.file->open(QIODevice::ReadOnly);
                c.offset = w.value(3).toLongLong();
                c.left = w.value(4).toLongLong();
                if (c.left < 0)
                    c.left = c.file->size() - c.offset;
                s->write("$ADCSND file " + w.value(2) + ' ' + w.value(3) + ' ' + QByteArray::number(c.left) + '|');
                fill(s, c);
            }
        }
    }
    // A few MiB queued at most, so memory stays flat.
    void fill(QTcpSocket *s, Connection &c)
    {
        while (c.file && c.left > 0 && s->bytesToWrite() < 4 << 20) {
            qint64 n = std::min<qint64>(c.left, 1 << 20);
            if (const qint64 hold = m_holdAt.load(); hold >= 0)
                n = std::min(n, hold - m_served.load());
            if (n <= 0)
                return;
            const qint64 sent = kxtest::sendFrom(s, *c.file, c.offset, n);
            if (sent == 0)
                return;
            c.offset += sent;
            c.left -= sent;
            m_served += sent;
        }
    }
    QString m_nick;
    QHash<QString, File> m_files;
    QTcpServer *m_server = nullptr;
    std::vector<std::pair<QPointer<QTcpSocket>, std::shared_ptr<Connection>>> m_connections;
    std::atomic<qint64> m_served{0};
    std::atomic<qint64> m_holdAt{-1};
    std::atomic<int> m_open{0};
};

} // namespace diskcrash
