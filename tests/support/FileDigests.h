#pragma once
// Digests of files on disk for end-to-end checks: SHA-256 through Qt, the TTH through rhash.
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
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

} // namespace kxtest
