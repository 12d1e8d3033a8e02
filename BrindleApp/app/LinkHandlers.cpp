/*
 * Asks xdg-mime which application opens a link and turns its answer into a desktop file id or
 * nothing, so a failed query and an unset default look the same to the caller. The query blocks
 * its thread, while a change of the default is handed to a HandlerRegistration and runs from the
 * event loop. An id obtained here can be compared with this application's own, or given to
 * displayName(), which reads the name out of the desktop file.
 */
#include "BrindleApp/app/LinkHandlers.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/HandlerRegistration.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/links/HubLink.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace {
QString mimeType(const QString &scheme) { return QStringLiteral("x-scheme-handler/") + scheme; }
}

const QList<LinkHandlers::Kind> &LinkHandlers::kinds()
{
    static const QList<Kind> list = [] {
        QStringList titles;
        for (const QString &scheme : HubLink::schemes())
            titles.append(scheme + QStringLiteral("://"));
        return QList<Kind>{
            {QStringLiteral("magnet"), QStringLiteral("magnet:"), {QStringLiteral("magnet")},
             QStringLiteral("magnet:?xt=urn:tree:tiger:example")},
            {QStringLiteral("hubs"), titles.join(QStringLiteral(", ")), HubLink::schemes(), QStringLiteral("dchub://hub.example.org")},
        };
    }();
    return list;
}

QString LinkHandlers::desktopId() { return ApplicationIdentity::currentIdentifier() + QStringLiteral(".desktop"); }

bool LinkHandlers::isThisApplication(const std::optional<QString> &id) { return id && *id == desktopId(); }

LinkHandlers::LinkHandlers(QString program) : m_program(std::move(program)) {}

std::optional<QString> LinkHandlers::application(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    // A text without a scheme would otherwise ask for the bare type "x-scheme-handler/".
    if (!url.isValid() || scheme.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(m_program, {QStringLiteral("query"), QStringLiteral("default"), mimeType(scheme)});
    // The wait also fails when the program could not be started, so a missing xdg-mime ends here
    // as "none" too. After a timeout the child is killed and given a second to end, before the
    // QProcess is destroyed.
    if (!process.waitForFinished(queryTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // xdg-mime answers one desktop id per line; the first is the one the desktop uses.
    const QString answer = QString::fromLocal8Bit(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
    // Anything that is not a plain file name ending in ".desktop" counts as no answer, so neither
    // a path nor a message reaches the callers as an id.
    if (answer.isEmpty() || !answer.endsWith(QStringLiteral(".desktop")) || answer.contains(QLatin1Char('/')))
        return std::nullopt;
    return answer;
}

void LinkHandlers::makeDefault(const Kind &kind, QObject *context, std::function<void(std::optional<QString>)> done) const
{
    auto *registration = new HandlerRegistration(m_program, kind.schemes, std::move(done), context);
    // The zero timer starts the first request after this call has returned. If the registration is
    // deleted before that, the timer does nothing.
    QTimer::singleShot(0, registration, &HandlerRegistration::next);
}

QString LinkHandlers::displayName(const QString &desktopId)
{
    QString fallback = desktopId;
    // The 8 characters cut are ".desktop": "org.example.App.desktop" falls back to
    // "org.example.App".
    if (fallback.endsWith(QStringLiteral(".desktop")))
        fallback.chop(8);
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return fallback;
    const QString localized = L10n::language() == AppLanguage::russian ? QStringLiteral("Name[ru]") : QStringLiteral("Name[en]");
    QString name;
    QString translated;
    bool inEntry = false;
    // Desktop files are small; a huge one is not a desktop file.
    for (const QByteArray &raw : file.read(256 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as "[Desktop Action ...]", carry Name keys of their own, which
            // must not be taken for the application's name.
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        // Splits at the first "=", so a value may contain more of them. Lines without one, or with
        // nothing before it, are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Name" && name.isEmpty())
            name = value;
        else if (key == localized && translated.isEmpty())
            translated = value;
    }
    if (!translated.isEmpty())
        return translated;
    return name.isEmpty() ? fallback : name;
}
