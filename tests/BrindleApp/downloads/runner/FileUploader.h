#pragma once
// A local NMDC uploader for download tests and the benchmark: lives on its own thread, answers
// the handshake of any number of downloaders and serves one file's ranges (read from disk) and
// its tree leaves. Optionally paced (bytes per 10 ms tick per connection) and held at a total
// (a download that must stop part-way does so however slow the machine is); counts what it sent.
#include "support/NmdcUploading.h"

#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

namespace kxtest {

class FileUploader : public QObject {
public:
    FileUploader(QString nick, QString file, QByteArray leaves, qint64 bytesPerTick = 0)
        : m_nick(std::move(nick)), m_file(std::move(file)), m_leaves(std::move(leaves)), m_perTick(bytesPerTick)
    {
    }
    // On the uploader's thread.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            QTcpSocket *s = m_server->nextPendingConnection();
            auto state = std::make_shared<Connection>();
            state->file = std::make_unique<QFile>(m_file);
            state->file->open(QIODevice::ReadOnly);
            connect(s, &QTcpSocket::readyRead, this, [this, s, state] { read(s, *state); });
            connect(s, &QTcpSocket::bytesWritten, this, [this, s, state] { fill(s, *state); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            if (m_perTick > 0) {
                auto *tick = new QTimer(s);
                connect(tick, &QTimer::timeout, this, [this, s, state] {
                    state->allowance = m_perTick;
                    fill(s, *state);
                });
                tick->start(10);
            }
        });
        return m_server->serverPort();
    }
    qint64 served() const { return m_served.load(); }
    // From any thread: serve nothing beyond this total (counted since the start) until it is
    // raised; a negative total serves without end. A paced uploader resumes on its next tick.
    void holdAt(qint64 total) { m_holdAt = total; }

private:
    struct Connection {
        QByteArray frame;
        qint64 offset = 0;
        qint64 left = 0;
        qint64 allowance = 0;
        std::unique_ptr<QFile> file;
    };
    void read(QTcpSocket *s, Connection &c)
    {
        c.frame += s->readAll();
        qsizetype bar;
        while ((bar = c.frame.indexOf('|')) >= 0) {
            const QByteArray command = c.frame.left(bar);
            c.frame.remove(0, bar + 1);
            if (command.startsWith("$Lock ")) {
                s->write(kxtest::uploaderHandshake(m_nick, command));
            } else if (command.startsWith("$ADCGET tthl")) {
                const QList<QByteArray> w = command.split(' ');
                s->write("$ADCSND tthl " + w.value(2) + " 0 " + QByteArray::number(m_leaves.size()) + '|' + m_leaves);
            } else if (command.startsWith("$ADCGET file")) {
                const QList<QByteArray> w = command.split(' ');
                c.offset = w.value(3).toLongLong();
                c.left = w.value(4).toLongLong();
                s->write("$ADCSND file " + w.value(2) + ' ' + w.value(3) + ' ' + w.value(4) + '|');
                fill(s, c);
            }
        }
    }
    // A few MiB queued at most, so memory stays flat.
    void fill(QTcpSocket *s, Connection &c)
    {
        while (c.left > 0 && s->bytesToWrite() < 4 << 20 && (m_perTick == 0 || c.allowance > 0)) {
            qint64 n = std::min<qint64>(c.left, 1 << 20);
            if (m_perTick > 0)
                n = std::min(n, c.allowance);
            if (const qint64 hold = m_holdAt.load(); hold >= 0)
                n = std::min(n, hold - m_served.load());
            if (n <= 0)
                return;
            const qint64 sent = kxtest::sendFrom(s, *c.file, c.offset, n);
            if (sent == 0)
                return;
            c.offset += sent;
            c.left -= sent;
            c.allowance -= sent;
            m_served += sent;
        }
    }
    QString m_nick;
    QString m_file;
    QByteArray m_leaves;
    qint64 m_perTick;
    QTcpServer *m_server = nullptr;
    std::atomic<qint64> m_served{0};
    std::atomic<qint64> m_holdAt{-1};
};

// Runs an uploader on a thread of its own: made there, listening and serving there, deleted there
// as the thread ends, and the thread joined. A std::thread told to stop through an atomic rather
// than a QThread told through its event queue: a QThread's end and a post to another thread are
// ordered inside Qt, which ThreadSanitizer cannot see into, so what the thread made and freed
// (its event queue, its sockets, the events posted to it) looked unordered with what the test
// frees after; the atomic and the join it sees. Only the uploader's atomics are for other threads.
class UploaderThread {
public:
    // `make` runs on the thread.
    explicit UploaderThread(std::function<FileUploader *()> make)
    {
        std::promise<std::pair<FileUploader *, quint16>> started;
        auto running = started.get_future();
        m_thread = std::thread([this, &started, make = std::move(make)] {
            QEventLoop loop; // first: it gives the thread the event dispatcher the server needs
            FileUploader *uploader = make();
            const quint16 port = uploader->listen();
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
                if (m_stop.load())
                    loop.quit();
            });
            poll.start(10);
            started.set_value({uploader, port});
            loop.exec();
            delete uploader;
        });
        std::tie(m_uploader, m_port) = running.get();
    }
    ~UploaderThread()
    {
        m_stop = true;
        m_thread.join();
    }
    UploaderThread(const UploaderThread &) = delete;
    UploaderThread &operator=(const UploaderThread &) = delete;

    FileUploader *uploader() const { return m_uploader; }
    quint16 port() const { return m_port; }

private:
    FileUploader *m_uploader = nullptr;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kxtest
