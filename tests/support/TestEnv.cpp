/*
 * Resolves build-time or working-directory paths for tests and redirects the process environment
 * to a private home, which main does before it constructs the Qt application.
 */
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/stat.h>

namespace kxtest {
QString binDir()
{
#ifdef KX_BIN_DIR
    return QStringLiteral(KX_BIN_DIR);
#else
    return QDir::currentPath();
#endif
}

QString sourceDir()
{
#ifdef KX_SOURCE_DIR
    return QStringLiteral(KX_SOURCE_DIR);
#else
    return QDir::currentPath();
#endif
}

QString fixturePath(const QString &relative)
{
    // Plain concatenation: with source dir /src, "a.json" gives /src/tests/fixtures/a.json.
    return sourceDir() + QStringLiteral("/tests/fixtures/") + relative;
}

void enterHome(const QString &home)
{
    const QByteArray h = QFile::encodeName(home);
    // The folders must exist before the chmod below; the XDG spec wants the runtime one open to
    // its owner only.
    for (const char *sub : {"config", "data", "cache", "state", "runtime"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    ::chmod((h + "/runtime").constData(), 0700);
    ::setenv("HOME", h.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (h + "/state").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (h + "/runtime").constData(), 1);
    // A platform already set by the caller wins, even an empty one.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
}
