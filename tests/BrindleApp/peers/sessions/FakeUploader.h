/*
 * Listens on a loopback port and splits each connection's bytes into commands at '|'. A "$Lock" is
 * answered here, with a key worked out from the lock it carries; an "$ADCGET" is counted and goes
 * to the script, which can build its reply with answerHeader(); other commands are dropped. A test
 * passes offer() to the code under test and must keep this object alive and the event loop
 * running, because the socket handlers use `this`.
 */
#pragma once
// A scripted NMDC uploader on 127.0.0.1: it answers our greeting with a complete handshake and
// hands every later command to the test's script, which answers as a real or broken peer would.
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerOffer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace fakepeer {

class FakeUploader {
public:
    using Script = std::function<void(QTcpSocket &, const QByteArray &command)>;
    explicit FakeUploader(Script script) : m_script(std::move(script))
    {
        // Port 0 lets the system pick a free one; offer() reads it back.
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *s = m_server.nextPendingConnection();
            // One buffer per connection, kept alive by the handler, so a command split over two
            // reads is joined.
            auto frame = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, frame] {
                *frame += s->readAll();
                qsizetype bar;
                while ((bar = frame->indexOf('|')) >= 0) {
                    const QByteArray command = frame->left(bar);
                    frame->remove(0, bar + 1);
                    if (command.startsWith("$Lock ")) {
                        // The lock is the text up to the next space: for "$Lock abc Pk=x" the
                        // space is at 9, giving mid(6, 3), "abc".
                        s->write("$MyNick up|$Lock EXTENDEDPROTOCOLfake Pk=fake|$Supports ADCGet XmlBZList TTHL TTHF|"
                                 "$Direction Upload 1|$Key "
                                 + PeerFileListProtocol::key(command.mid(6, command.indexOf(' ', 6) - 6)) + "|");
                    } else if (command.startsWith("$ADCGET")) {
                        ++requests;
                        m_script(*s, command);
                    }
                }
            });
        });
    }
    PeerOffer offer() const
    {
        PeerOffer o{HubEndpoint::make(QStringLiteral("127.0.0.1"), m_server.serverPort()).value(), QStringLiteral("kxdl")};
        // Without this PeerSession::make() refuses the address with disallowedEndpoint.
        o.allowLoopback = true;
        return o;
    }
    int requests = 0;

private:
    QTcpServer m_server;
    Script m_script;
};

// "$ADCGET file TTH/x 10 20" → the matching "$ADCSND" header and the start and length.
inline QByteArray answerHeader(const QByteArray &command, qint64 *start = nullptr, qint64 *length = nullptr)
{
    // value() gives an empty word where one is missing, so a short command reads as 0.
    const QList<QByteArray> w = command.split(' ');
    if (start)
        *start = w.value(3).toLongLong();
    if (length)
        *length = w.value(4).toLongLong();
    return "$ADCSND " + w.value(1) + ' ' + w.value(2) + ' ' + w.value(3) + ' ' + w.value(4) + '|';
}

}
