#include "BrindleApp/platform/SandboxLauncher.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kPath = QStringLiteral("/usr/bin:/bin");

// The read-only system: /usr, and the top-level links or folders of a merged or split /usr.
QStringList systemArguments()
{
    QStringList args{QStringLiteral("--ro-bind"), QStringLiteral("/usr"), QStringLiteral("/usr")};
    for (const char *name : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const QString path = QString::fromLatin1(name);
        const QFileInfo info(path);
        if (info.isSymLink())
            args << QStringLiteral("--symlink") << info.symLinkTarget() << path;
        else if (info.isDir())
            args << QStringLiteral("--ro-bind") << path << path;
    }
    args << QStringLiteral("--ro-bind-try") << QStringLiteral("/etc/ld.so.cache") << QStringLiteral("/etc/ld.so.cache");
    return args;
}

// Everything shared by the profiles: fresh namespaces, no capabilities, a minimal /dev and
// /proc (sanitizer runtimes read /proc/self/maps), dies with us, PATH as the whole environment.
// No --new-session: the launcher is started in a session of its own without a controlling
// terminal already, and staying in that one process group lets a cancelled run be ended whole.
QStringList commonArguments()
{
    return QStringList{QStringLiteral("--unshare-all"),
                       QStringLiteral("--cap-drop"),
                       QStringLiteral("ALL"),
                       QStringLiteral("--die-with-parent"),
                       QStringLiteral("--clearenv"),
                       QStringLiteral("--setenv"),
                       QStringLiteral("PATH"),
                       kPath,
                       QStringLiteral("--dev"),
                       QStringLiteral("/dev"),
                       QStringLiteral("--proc"),
                       QStringLiteral("/proc"),
                       QStringLiteral("--chdir"),
                       QStringLiteral("/")}
        + systemArguments();
}

// The folder holding `file`, read-only. A file directly in "/" gets only itself (when it is
// a regular file), never the whole root.
QStringList fileFolderArguments(const QString &file)
{
    if (file.isEmpty() || file == QLatin1String("/dev/null") || !file.startsWith(QLatin1Char('/')))
        return {};
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QString folder = file.left(slash);
    if (!folder.isEmpty())
        return {QStringLiteral("--ro-bind"), folder, folder};
    struct stat st;
    if (::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return {QStringLiteral("--ro-bind"), file, file};
    return {};
}

bool probe()
{
    const QByteArray launcher = QFile::encodeName(SandboxLauncher::launcherPath());
    if (::access(launcher.constData(), X_OK) != 0)
        return false;
    std::vector<QByteArray> argvBytes{launcher};
    for (const QString &a : SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/usr/bin/true"), {}, {}))
        argvBytes.push_back(QFile::encodeName(a));
    std::vector<QByteArray> envBytes;
    for (const QString &e : SandboxLauncher::environment())
        envBytes.push_back(QFile::encodeName(e));
    std::vector<char *> argv, envp;
    for (QByteArray &a : argvBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, launcher.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    // A short synchronous wait, once per process: bwrap either runs `true` at once or fails.
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}

QString SandboxLauncher::launcherPath() { return QStringLiteral("/usr/bin/bwrap"); }

bool SandboxLauncher::isAvailable()
{
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = probe(); });
    return available;
}

QStringList SandboxLauncher::environment() { return {QStringLiteral("PATH=") + kPath}; }

QStringList SandboxLauncher::profileArguments(SandboxProfile profile, const QString &helperPath,
                                              const QMap<QString, QString> &parameters)
{
    QStringList args = commonArguments();
    // /usr is there already; anything else is bound as the single file it is.
    if (!helperPath.startsWith(QLatin1String("/usr/")))
        args << QStringLiteral("--ro-bind") << helperPath << helperPath;
    switch (profile) {
    case SandboxProfile::tigerTree:
        args << fileFolderArguments(parameters.value(QStringLiteral("FILE")));
        break;
    case SandboxProfile::hubBrowser: {
        args << QStringLiteral("--share-net");
        // Only a profile folder of our own kind is ever bound; the helper refuses any other.
        const QString profile = parameters.value(QStringLiteral("PROFILE"));
        if (profile.startsWith(QLatin1String("/tmp/vorren-hub-browser-")) && !profile.contains(QLatin1String("/.."))) {
            args << QStringLiteral("--bind") << profile << profile << QStringLiteral("--chdir") << profile
                 << QStringLiteral("--setenv") << QStringLiteral("TMPDIR") << profile;
        }
        args << QStringLiteral("--setenv") << QStringLiteral("LANG") << QStringLiteral("en_US.UTF-8");
        break;
    }
    case SandboxProfile::shareIndex: {
        // Only a plain absolute folder path is bound; the whole file system never is.
        const QString root = parameters.value(QStringLiteral("SHARE_ROOT"));
        const QStringList parts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const bool plain = root.startsWith(QLatin1Char('/')) && !parts.isEmpty() &&
                           !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."));
        if (plain)
            args << QStringLiteral("--ro-bind") << root << root;
        break;
    }
    }
    return args;
}

QStringList SandboxLauncher::arguments(SandboxProfile profile, const QString &helperPath,
                                       const QMap<QString, QString> &parameters, const QStringList &helperArguments)
{
    // The helper is bound and run by its real path: a path through a link (such as /bin on a
    // merged /usr) cannot be a bind target inside the sandbox.
    const QString canonical = QFileInfo(helperPath).canonicalFilePath();
    const QString helper = canonical.isEmpty() ? helperPath : canonical;
    return profileArguments(profile, helper, parameters) << QStringLiteral("--") << helper << helperArguments;
}
