#pragma once
// Files for the share tests: written with their folders, with content that looks random but is
// the same on every run, and whether the real sandbox and rhash can be used here.
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace sharetest {
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Deterministic, incompressible-looking content of `size` bytes.
inline QByteArray content(qint64 size, int seed)
{
    QByteArray out(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

inline bool sandboxUsable()
{
    return SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready && !QStandardPaths::findExecutable(QStringLiteral("rhash")).isEmpty();
}
}
