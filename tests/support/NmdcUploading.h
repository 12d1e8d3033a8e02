#pragma once
// The steps every local NMDC uploader of the tests takes alike: its answer to a downloader's
// $Lock, and a range of a file sent from disk.
#include "BrindleApp/peers/PeerFileListProtocol.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTcpSocket>

namespace kxtest {

// The answer to `lockCommand` ("$Lock …" without its bar): our nick, a lock of our own, the
// extensions a download needs, the upload direction and the key to the downloader's lock.
inline QByteArray uploaderHandshake(const QString &nick, const QByteArray &lockCommand)
{
    return "$MyNick " + nick.toUtf8() + "|$Lock EXTENDEDPROTOCOLfake Pk=fake|"
           "$Supports ADCGet XmlBZList TTHL TTHF|$Direction Upload 1|$Key "
           + PeerFileListProtocol::key(lockCommand.mid(6, lockCommand.indexOf(' ', 6) - 6)) + "|";
}

// Writes up to `most` bytes of `file` from `offset` to `s`; how many (0 at the file's end).
inline qint64 sendFrom(QTcpSocket *s, QFile &file, qint64 offset, qint64 most)
{
    file.seek(offset);
    const QByteArray chunk = file.read(most);
    if (!chunk.isEmpty())
        s->write(chunk);
    return chunk.size();
}

} // namespace kxtest
