#include "support/TestEnv.h"

#include <QDir>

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
    return sourceDir() + QStringLiteral("/tests/fixtures/") + relative;
}
}
