#include "BrindleApp/platform/SandboxLauncher.h"

#include "BrindleApp/platform/Landlock.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/SandboxFilter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <spawn.h>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kPath = QStringLiteral("/usr/bin:/bin");
// The filter program reaches the launcher as the first descriptor after the standard streams.
const QString kFilterDescriptor = QStringLiteral("3");

// Whether the launcher can switch off user namespaces inside the sandbox (bubblewrap 0.8 and
// later, given a user namespace of its own); probed once per process.
bool canDisableUserNamespaces();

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
    QStringList nested;
    // Where the launcher cannot, the filter alone keeps the helper from making namespaces.
    if (canDisableUserNamespaces())
        nested << QStringLiteral("--unshare-user") << QStringLiteral("--disable-userns");
    return QStringList{QStringLiteral("--unshare-all")} + nested +
           QStringList{QStringLiteral("--seccomp"),
                       kFilterDescriptor,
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

// What running the launcher once with a trivial program told.
enum class Probe {
    ran,       // it ran `true` successfully
    refused,   // it ran and refused (or `true` failed)
    notRun,    // it could not be started at all: no descriptor, no process to spare
};

// Runs the launcher with `arguments` and the filter program of `network` as descriptor 3.
Probe runs(const QStringList &arguments, SandboxFilter::Network network)
{
    const QByteArray launcher = QFile::encodeName(SandboxLauncher::launcherPath());
    const int filter = SandboxFilter::program(network);
    if (filter < 0)
        return Probe::notRun;
    std::vector<QByteArray> argvBytes{launcher};
    for (const QString &a : arguments)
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
    posix_spawn_file_actions_adddup2(&actions, filter, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, launcher.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(filter);
    if (rc != 0)
        return Probe::notRun;
    // A short synchronous wait: bwrap either runs `true` at once or fails.
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Probe::ran : Probe::refused;
}

bool canDisableUserNamespaces()
{
    // A launcher that switched them off once can always; a refusal may be passing (namespaces
    // could not be made at that moment) and is asked again, as readiness is, once
    // `probeRetryDelay` has passed. A run that could not start says nothing.
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static bool able = false;
    static std::optional<Clock::time_point> refusedAt;
    static std::once_flag warned;
    const std::lock_guard hold(lock);
    if (able)
        return true;
    if (refusedAt && Clock::now() - *refusedAt < SandboxLauncher::probeRetryDelay)
        return false;
    const Probe probe =
        runs({QStringLiteral("--unshare-all"), QStringLiteral("--unshare-user"), QStringLiteral("--disable-userns"),
              QStringLiteral("--seccomp"), kFilterDescriptor, QStringLiteral("--ro-bind"), QStringLiteral("/"),
              QStringLiteral("/"), QStringLiteral("--"), QStringLiteral("/usr/bin/true")},
             SandboxFilter::Network::none);
    if (probe == Probe::notRun)
        return false;
    able = probe == Probe::ran;
    if (able)
        return true;
    refusedAt = Clock::now();
    std::call_once(warned, [] {
        qCWarning(lcSandbox, "The sandbox launcher cannot switch off user namespaces; the system-call filter alone refuses them");
    });
    return false;
}

// What each profile may use: sockets, processes (none new, threads apart) and open files, and
// an address space sized for its work (not in sanitizer builds).
struct ProfileLimits {
    SandboxFilter::Network network;
    rlim_t openFiles;
    rlim_t addressSpace;
};

ProfileLimits limitsOf(SandboxProfile profile)
{
    constexpr rlim_t gib = rlim_t(1) << 30;
    switch (profile) {
    case SandboxProfile::tigerTree:
        return {SandboxFilter::Network::none, 64, 4 * gib};
    case SandboxProfile::hubBrowser:
        return {SandboxFilter::Network::outgoingIPv4TCP, 256, 2 * gib};
    case SandboxProfile::shareIndex:
        // Up to 32 hashing threads, each with a file open, and large files mapped piece by piece.
        return {SandboxFilter::Network::none, 256, 4 * gib};
    }
    return {SandboxFilter::Network::none, 64, gib};
}

// The relay port of the hub helper's "HUB_ENDPOINT" ("localhost:<port>").
std::optional<std::uint16_t> relayPort(const QMap<QString, QString> &parameters)
{
    const QString endpoint = parameters.value(QStringLiteral("HUB_ENDPOINT"));
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon < 0 ? 0 : endpoint.mid(colon + 1).toUInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return std::uint16_t(port);
}

void noteOnce(std::once_flag &flag, const char *text)
{
    std::call_once(flag, [text] { qCWarning(lcSandbox, "%s", text); });
}
}

Result<HelperProcessSpec, QString> SandboxLauncher::spec(SandboxProfile profile, const QString &launcher,
                                                         const QString &helperPath,
                                                         const QMap<QString, QString> &parameters,
                                                         const QStringList &helperArguments)
{
    const ProfileLimits limits = limitsOf(profile);
    QString why;
    const int filter = SandboxFilter::program(limits.network, &why);
    if (filter < 0) {
        qCWarning(lcSandbox, "No system-call filter for a helper: %s", qUtf8Printable(why));
        return Result<HelperProcessSpec, QString>::failure(why);
    }
    std::vector<int> owned{filter};

    // The tree-hash helper gets no TCP at all; the hub helper its relay's port only.
    std::optional<std::uint16_t> port;
    if (profile == SandboxProfile::hubBrowser) {
        port = relayPort(parameters);
        if (!port) {
            ::close(filter);
            return Result<HelperProcessSpec, QString>::failure(QStringLiteral("no relay port"));
        }
    }
    const Landlock::Ruleset ruleset = Landlock::make(port);
    if (ruleset.fd >= 0)
        owned.push_back(ruleset.fd);
    static std::once_flag noNetwork, noScope;
    if (!ruleset.network)
        noteOnce(noNetwork, "This kernel's Landlock has no network rules: helpers are not held to their ports");
    if (!ruleset.scoped)
        noteOnce(noScope, "This kernel's Landlock has no scoping: abstract sockets and signals are not fenced");

    HelperProcessSpec spec;
    spec.executable = launcher;
    spec.arguments = arguments(profile, helperPath, parameters, helperArguments);
    spec.environment = environment();
    spec.passedDescriptors = {filter};
    spec.landlockRuleset = ruleset.fd;
    spec.limits.push_back({RLIMIT_NOFILE, limits.openFiles});
    if (!SandboxFilter::sanitizedBuild)
        spec.limits.push_back({RLIMIT_AS, limits.addressSpace});
    spec.owned = std::make_shared<OwnedDescriptors>(std::move(owned));
    return spec;
}

QString SandboxLauncher::launcherPath() { return QStringLiteral("/usr/bin/bwrap"); }

SandboxLauncher::Readiness SandboxLauncher::readiness()
{
    if (::access(QFile::encodeName(launcherPath()).constData(), X_OK) != 0)
        return Readiness::missing;
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static bool ready = false;
    static std::optional<Clock::time_point> failedAt;
    const std::lock_guard hold(lock);
    if (ready)
        return Readiness::ready;
    if (failedAt && Clock::now() - *failedAt < probeRetryDelay)
        return Readiness::failed;
    ready = runs(arguments(SandboxProfile::tigerTree, QStringLiteral("/usr/bin/true"), {}, {}),
                 SandboxFilter::Network::none) == Probe::ran;
    if (ready)
        return Readiness::ready;
    failedAt = Clock::now();
    qCWarning(lcSandbox, "The sandbox launcher did not run a trivial program; helpers fail to start until it does");
    return Readiness::failed;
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
    case SandboxProfile::tigerTree: {
        args << fileFolderArguments(parameters.value(QStringLiteral("FILE")));
        // A folder's serving run sees that one folder, read-only; never the whole file system.
        const QString folder = parameters.value(QStringLiteral("FOLDER"));
        const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (folder.startsWith(QLatin1Char('/')) && !parts.isEmpty() && !parts.contains(QStringLiteral(".."))
            && !parts.contains(QStringLiteral(".")))
            args << QStringLiteral("--ro-bind") << folder << folder;
        break;
    }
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
