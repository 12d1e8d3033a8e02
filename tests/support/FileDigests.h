#pragma once
// Digests of files on disk for end-to-end checks: SHA-256 through Qt, the TTH through rhash; and
// random files to share with their TTH.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

namespace kxtest {

inline QByteArray sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// The file's TTH in base32 as rhash prints it; empty when rhash could not run.
inline QString rhashRoot(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("rhash"), {QStringLiteral("--tth"), QStringLiteral("-p"), QStringLiteral("%{tth}"), file});
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().toUpper();
}

// Writes `size` random bytes to `path` (its folder made as needed) and gives the file's TTH as
// rhash prints it; empty when the file could not be written.
inline QString writeRandomFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    if (f.write(data) != size)
        return {};
    f.close();
    return rhashRoot(path);
}

// Turns one byte of the file at `offset` into another, in place; false when it could not.
inline bool flipByte(const QString &path, qint64 offset)
{
    QFile f(path);
    char c = 0;
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset) || f.read(&c, 1) != 1 || !f.seek(offset))
        return false;
    return f.write(QByteArray(1, char(c ^ 0x5a))) == 1;
}

} // namespace kxtest
