/*
 * Finds the folder with the string tables, loads one table per language and keeps the result for
 * the whole process. shared() runs the chain once: executable folder, candidate paths, first
 * usable folder, tables. Having no usable bundle or lacking a language folder ends the program,
 * whereas a damaged table is only reported and used as far as it was read.
 */
#include "AppLocalization/LocalizationBundle.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#ifndef KX_L10N_BUILD_BUNDLE
#error "KX_L10N_BUILD_BUNDLE must name the build tree's bundle folder"
#endif

namespace {
bool isFolder(const QString &path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

QString executableDir()
{
    // /proc/self/exe works before (and without) a QCoreApplication, and for every thread.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    // The canonical path follows symbolic links, so a program started through a link searches
    // beside the real executable. It is empty when the link cannot be resolved, and the current
    // folder is used instead.
    const QString real = exe.canonicalFilePath();
    return real.isEmpty() ? QDir::currentPath() : QFileInfo(real).absolutePath();
}
} // namespace

LocalizationBundle::SearchPaths LocalizationBundle::searchPaths(const QString &executableDir)
{
    // For "/usr/bin" the resource folder becomes "/usr/share/kestrixdc". insideInstallation tests
    // that folder, not the bundle within it, which lets locate() tell an incomplete installation
    // from a program run outside one.
    const QDir dir(executableDir);
    const QString resources = QDir::cleanPath(dir.filePath(QStringLiteral("../share/kestrixdc")));
    SearchPaths p;
    p.installed = resources + QLatin1Char('/') + QLatin1String(bundleName);
    p.insideInstallation = isFolder(resources);
    p.besideExecutable = QDir::cleanPath(dir.filePath(QLatin1String(bundleName)));
    p.buildOutput = QStringLiteral(KX_L10N_BUILD_BUNDLE);
    return p;
}

// The order matters: the installed bundle wins, and the other two places are tried only when no
// resource folder exists. `fatal` may be null and is written only when nothing is returned.
std::optional<QString> LocalizationBundle::locate(const SearchPaths &paths, QString *fatal)
{
    if (isFolder(paths.installed))
        return paths.installed;
    if (paths.insideInstallation) {
        // An installed program always ships its tables; going on with some other copy would
        // hide the broken installation.
        if (fatal)
            *fatal = QStringLiteral("the installation has no string tables: ") + paths.installed;
        return std::nullopt;
    }
    if (isFolder(paths.besideExecutable))
        return paths.besideExecutable;
    if (isFolder(paths.buildOutput))
        return paths.buildOutput;
    if (fatal)
        *fatal = QStringLiteral("could not load resource bundle: from ") + paths.besideExecutable +
                 QStringLiteral(" or ") + paths.buildOutput;
    return std::nullopt;
}

std::optional<LocalizationBundle> LocalizationBundle::load(const QString &bundlePath, QString *error,
                                                           QStringList *warnings)
{
    LocalizationBundle bundle;
    bundle.m_path = bundlePath;
    for (AppLanguage language : allAppLanguages) {
        const QString folder = bundlePath + QLatin1Char('/') + rawValue(language) + QStringLiteral(".lproj");
        // A missing language folder fails the whole load, and the tables read so far are dropped
        // with the local bundle.
        if (!isFolder(folder)) {
            if (error)
                *error = QStringLiteral("missing language folder ") + folder;
            return std::nullopt;
        }
        const QString file = folder + QLatin1Char('/') + QLatin1String(tableFileName);
        // A folder without a table file is accepted: the language keeps its default-constructed
        // table, and lookups that find no entry show the key, which is already the Russian text.
        if (!QFileInfo::exists(file))
            continue;
        StringsTable::ParseError fault;
        StringsTable partial;
        if (auto table = StringsTable::load(file, &fault, &partial)) {
            bundle.m_tables[index(language)] = std::move(*table);
        } else {
            // After a parse fault the entries collected in `partial` still serve, so one bad line
            // does not cost the whole language.
            bundle.m_tables[index(language)] = std::move(partial);
            if (warnings)
                warnings->append(QStringLiteral("%1:%2: %3").arg(file).arg(fault.line).arg(fault.reason));
        }
    }
    return bundle;
}

const LocalizationBundle &LocalizationBundle::shared()
{
    // A function-local static is created exactly once even when threads race to it.
    static const LocalizationBundle bundle = [] {
        QString fatal;
        const std::optional<QString> path = locate(searchPaths(executableDir()), &fatal);
        if (!path)
            qFatal("%s", qPrintable(fatal));
        // qFatal() does not return, so `path` holds a value from here on, and `loaded` does
        // likewise after its own check.
        QString error;
        QStringList warnings;
        std::optional<LocalizationBundle> loaded = load(*path, &error, &warnings);
        if (!loaded)
            qFatal("%s", qPrintable(error));
        // The warnings are logged inside the initializer, so each damaged table is reported once
        // per process and not on every lookup.
        for (const QString &w : warnings)
            qCritical("damaged string table, entries after the fault are not used: %s", qPrintable(w));
        return std::move(*loaded);
    }();
    return bundle;
}
