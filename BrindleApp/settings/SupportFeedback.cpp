/*
 * Collects the version, system and processor facts of the running program and turns them into a
 * short text or into the address of a prefilled issue form. current() gathers the values and hands
 * them to the constructor, which replaces missing ones; summary() and bugReportURL() then only
 * read the stored fields.
 */
#include "BrindleApp/settings/SupportFeedback.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QUrlQuery>

namespace {
QString text(const QVariantMap &info, const QString &key)
{
    const QVariant v = info.value(key);
    // The type is checked instead of converting, so a number stored under the key also reads
    // "unknown".
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("unknown");
}

QString architectureName(const QString &cpu)
{
    // Only these two names are respelled for display; any other processor name passes through as
    // Qt reports it.
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("x86-64");
    if (cpu == QLatin1String("arm64"))
        return QStringLiteral("ARM64");
    return cpu;
}
}

SupportFeedback::SupportFeedback(const QVariantMap &info, QString system, QString architecture)
    : version(text(info, QStringLiteral("CFBundleShortVersionString"))),
      build(text(info, QStringLiteral("CFBundleVersion"))),
      system(std::move(system)),
      architecture(std::move(architecture))
{
}

SupportFeedback SupportFeedback::current()
{
    QVariantMap info;
    // With no application version set the map stays empty, and the constructor turns both fields
    // into "unknown" instead of leaving them blank.
    if (!QCoreApplication::applicationVersion().isEmpty()) {
        info.insert(QStringLiteral("CFBundleShortVersionString"), QCoreApplication::applicationVersion());
        // Version and build come from the same string, so a version of 2.1 is shown as "2.1
        // (2.1)".
        info.insert(QStringLiteral("CFBundleVersion"), QCoreApplication::applicationVersion());
    }
    return SupportFeedback(info, QSysInfo::prettyProductName() + QStringLiteral(", ") + QSysInfo::kernelVersion(),
                           architectureName(QSysInfo::currentCpuArchitecture()));
}

QString SupportFeedback::summary() const
{
    // The four values go in through a single arg() call, so a "%1" inside one of them is not taken
    // for a placeholder.
    return QStringLiteral("KestrixDC++ %1 (%2)\nLinux %3\n%4").arg(version, build, system, architecture);
}

QUrl SupportFeedback::repository() { return QUrl(QStringLiteral("https://github.com/kestrixdc/kestrixdc/")); }

QUrl SupportFeedback::bugReportURL() const
{
    // The relative path is appended only because the repository address ends in a slash; without
    // it the last segment would be replaced.
    QUrl url = repository().resolved(QUrl(QStringLiteral("issues/new")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("template"), QStringLiteral("bug_report.yml"));
    query.addQueryItem(QStringLiteral("version"), version + QStringLiteral(" (") + build + QLatin1Char(')'));
    query.addQueryItem(QStringLiteral("os"), system);
    query.addQueryItem(QStringLiteral("architecture"), architecture);
    // A "+" left as it is reads as a blank on the tracker's side.
    QString encoded = query.toString(QUrl::FullyEncoded);
    // Done on the finished query, where blanks are already "%20", so every "+" left is a literal
    // one from a value.
    encoded.replace(QLatin1Char('+'), QStringLiteral("%2B"));
    // The string is already encoded, and strict mode takes it as such without trying to repair it.
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

QUrl SupportFeedback::suggestionURL()
{
    QUrl url = repository().resolved(QUrl(QStringLiteral("issues/new")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("template"), QStringLiteral("feature_request.yml"));
    url.setQuery(query);
    return url;
}
