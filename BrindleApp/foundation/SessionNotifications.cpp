/*
 * Decides for each request whether a desktop notification goes out, and keeps the switched-on
 * kinds and the system's answer in the user defaults. A request must pass the kind switch, the
 * permission, the showing check and the hold, in that order. Switching a kind on while no answer
 * is known asks the poster for permission, and the callback stores what comes back. State changes
 * are announced by aboutToChange before and a specific signal after.
 */
#include "BrindleApp/foundation/SessionNotifications.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/EnabledKinds.h"
#include "BrindleApp/platform/DBusNotificationPoster.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QPointer>
#include <QUuid>

QString rawValue(SessionNotice kind)
{
    // sessionNoticeFromRaw compares against these texts when the stored kinds are loaded, so a
    // changed spelling would leave values saved under the old one unrecognised.
    switch (kind) {
    case SessionNotice::privateMessage: return QStringLiteral("privateMessage");
    case SessionNotice::mention: return QStringLiteral("mention");
    case SessionNotice::finishedDownload: return QStringLiteral("finishedDownload");
    case SessionNotice::hubProblem: return QStringLiteral("hubProblem");
    }
    return {};
}

std::optional<SessionNotice> sessionNoticeFromRaw(const QString &raw)
{
    for (SessionNotice k : allSessionNotices)
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

QString title(SessionNotice kind)
{
    switch (kind) {
    case SessionNotice::privateMessage: return L10n::tr(ru("Личное сообщение"));
    case SessionNotice::mention: return L10n::tr(ru("Упоминание ника"));
    case SessionNotice::finishedDownload: return L10n::tr(ru("Загрузка завершена"));
    case SessionNotice::hubProblem: return L10n::tr(ru("Проблемы с подключением к хабу"));
    }
    return {};
}

SessionNotifications::SessionNotifications(UserDefaults &defaults, std::shared_ptr<NotificationPoster> poster, Clock clock,
                                           QObject *parent)
    : QObject(parent), m_defaults(defaults), m_poster(std::move(poster)), m_clock(std::move(clock))
{
    if (!m_poster)
        m_poster = std::make_shared<DBusNotificationPoster>();
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
    m_enabled = EnabledKinds::load<SessionNotice>(defaults, enabledKey(), sessionNoticeFromRaw);
    // Without a permission to ask for, a refusal stored earlier (when no notification service
    // answered) means nothing: notifications are allowed.
    m_allowed = m_poster->hasPermission() ? defaults.boolValue(allowedKey()) : std::optional<bool>(true);
}

SessionNotifications::~SessionNotifications() = default;

QList<SessionNotice> SessionNotifications::enabled() const { return QList<SessionNotice>(m_enabled.begin(), m_enabled.end()); }

void SessionNotifications::setIsShowing(IsShowing isShowing) { m_isShowing = std::move(isShowing); }

void SessionNotifications::countWithheld()
{
    emit aboutToChange();
    ++m_withheld;
    emit withheldChanged();
}

bool SessionNotifications::tell(const SessionNoticeRequest &request)
{
    if (!isOn(request.kind))
        return false;
    // Only a known refusal stops the request: an empty optional does not equal false, so a notice
    // still goes out while the system has not answered.
    if (m_allowed == false)
        return false;
    // Refusals from here on count as withheld; the two above leave the counter alone.
    if (m_isShowing && m_isShowing(request)) {
        countWithheld();
        return false;
    }
    const auto now = m_clock();
    // Each kind has its own hold, measured from its last posted notice. After a post at 0 s, one
    // at 9 s is withheld and one at 10 s passes, since withheld requests never move m_lastPost.
    if (const auto it = m_lastPost.find(request.kind); it != m_lastPost.end() && now - it->second < hold) {
        countWithheld();
        return false;
    }
    m_lastPost[request.kind] = now;
    emit aboutToChange();
    ++m_posted;
    emit postedChanged();

    QVariantMap info{{QStringLiteral("kind"), rawValue(request.kind)}};
    if (request.hub)
        info.insert(QStringLiteral("hub"), *request.hub);
    if (request.scope)
        info.insert(QStringLiteral("scope"), *request.scope);
    m_poster->post({QUuid::createUuid().toString(QUuid::WithoutBraces), request.title, request.body, info});
    return true;
}

bool SessionNotifications::setOn(SessionNotice kind, bool on)
{
    if (isOn(kind) != on) {
        emit aboutToChange();
        if (!EnabledKinds::set(m_defaults, enabledKey(), m_enabled, kind, on))
            return false;
        emit enabledChanged();
    }
    // Runs also when the kind was already on, so switching on again can repeat a request whose
    // answer was not kept. A known refusal is not asked about again.
    if (on && !m_allowed) {
        // The answer may come after this object is gone; the QPointer then reads null and the
        // callback does nothing.
        QPointer<SessionNotifications> self(this);
        m_poster->requestAuthorization([self](bool granted) {
            if (self)
                self->answer(granted);
        });
    }
    return true;
}

void SessionNotifications::answer(bool granted)
{
    if (!granted)
        qCInfo(lcNotifications) << "the system does not allow notifications";
    // An answer that cannot be stored is not kept either: the next switch-on asks again.
    if (!m_defaults.set(allowedKey(), granted)) {
        qCWarning(lcNotifications) << "the notification permission could not be saved";
        return;
    }
    emit aboutToChange();
    m_allowed = granted;
    emit allowedChanged();
}
