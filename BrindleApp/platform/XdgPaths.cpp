#include "BrindleApp/platform/XdgPaths.h"

#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString absoluteEnv(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return {};
    const QString s = QFile::decodeName(v);
    return QDir::isAbsolutePath(s) ? QDir::cleanPath(s) : QString();
}

QString baseOr(const char *name, const char *fallbackUnderHome)
{
    const QString v = absoluteEnv(name);
    return v.isEmpty() ? XdgPaths::home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome) : v;
}

// True when `path` is a folder (not a link) owned by us with no group or other access.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
}

QString XdgPaths::home()
{
    const QString h = absoluteEnv("HOME");
    if (!h.isEmpty())
        return h;
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return QDir::rootPath();
}

QString XdgPaths::configHome() { return baseOr("XDG_CONFIG_HOME", ".config"); }
QString XdgPaths::dataHome() { return baseOr("XDG_DATA_HOME", ".local/share"); }
QString XdgPaths::cacheHome() { return baseOr("XDG_CACHE_HOME", ".cache"); }
QString XdgPaths::stateHome() { return baseOr("XDG_STATE_HOME", ".local/state"); }
QString XdgPaths::appConfigDir() { return configHome() + QLatin1Char('/') + appFolderName(); }
QString XdgPaths::appDataDir() { return dataHome() + QLatin1Char('/') + appFolderName(); }

bool XdgPaths::makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).absolutePath();
    // Each folder made is flushed into its parent: on a file system that keeps only the folder
    // entries it flushed, a power cut would otherwise take a new profile whole, with everything
    // saved in it since.
    if (linuxfiles::makeFolders(parent) != 0)
        return false;
    const QByteArray p = QFile::encodeName(clean);
    if (::mkdir(p.constData(), 0700) == 0) {
        if (linuxfiles::flushFolder(parent) != 0)
            return false;
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return isPrivateFolder(p);
}

QString XdgPaths::privateRuntimeDir(const QString &temporaryBase)
{
    const QString runtime = absoluteEnv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(QFile::encodeName(runtime))) {
        const QString dir = runtime + QLatin1Char('/') + appFolderName();
        if (makePrivateFolder(dir))
            return dir;
    }
    // No usable runtime folder (e.g. a session without logind): a per-user folder in /tmp,
    // which must already be ours if it exists, since anyone can create names there.
    const QString fallback = QStringLiteral("%1/%2-%3").arg(temporaryBase, appFolderName()).arg(::geteuid());
    if (makePrivateFolder(fallback))
        return fallback;
    qCWarning(lcPlatform) << "no private runtime folder could be made:" << fallback;
    return {};
}
