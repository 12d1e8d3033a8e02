#pragma once
// The one gate for desktop notifications: private messages, mentions of the user's nick, finished
// downloads and hub connection problems. A request is shown only when its kind is switched on, the
// system has not refused notifications, the user is not already looking at what it is about, and
// no notice of the same kind was shown in the last 10 seconds.
#include "BrindleApp/platform/NotificationPoster.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

enum class SessionNotice { privateMessage, mention, finishedDownload, hubProblem };

inline constexpr std::array<SessionNotice, 4> allSessionNotices{SessionNotice::privateMessage, SessionNotice::mention,
                                                               SessionNotice::finishedDownload, SessionNotice::hubProblem};
QString rawValue(SessionNotice kind);
std::optional<SessionNotice> sessionNoticeFromRaw(const QString &raw);
QString title(SessionNotice kind);

struct SessionNoticeRequest {
    SessionNotice kind = SessionNotice::privateMessage;
    QString title; // already localized by the caller
    QString body;
    std::optional<QString> hub;   // the hub the notice is about
    std::optional<QString> scope; // the private conversation (peer nick)

    friend bool operator==(const SessionNoticeRequest &, const SessionNoticeRequest &) = default;
};

class SessionNotifications : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using IsShowing = std::function<bool(const SessionNoticeRequest &)>;

    static QString enabledKey() { return QStringLiteral("notifications.enabled.v1"); }
    static QString allowedKey() { return QStringLiteral("notifications.allowed.v1"); }
    static constexpr std::chrono::seconds hold{10};

    // `poster` empty means the desktop's notification service; `clock` empty means the monotonic
    // clock (tests pass their own to step time without waiting).
    explicit SessionNotifications(UserDefaults &defaults, std::shared_ptr<NotificationPoster> poster = {},
                                  Clock clock = {}, QObject *parent = nullptr);
    ~SessionNotifications() override;

    QList<SessionNotice> enabled() const; // in case order
    bool isOn(SessionNotice kind) const { return m_enabled.count(kind) != 0; }
    std::optional<bool> allowed() const { return m_allowed; }
    qint64 posted() const { return m_posted; }
    qint64 withheld() const { return m_withheld; }

    // Whether the user already looks at what a request is about; answers false until set.
    void setIsShowing(IsShowing isShowing);

    // Shows the request or holds it back; true when it was handed to the system.
    bool tell(const SessionNoticeRequest &request);
    // Switches a kind; the first switch-on asks the system for permission. False, and nothing
    // switched, when the set of kinds cannot be saved.
    bool setOn(SessionNotice kind, bool on);

signals:
    void aboutToChange();
    void enabledChanged();
    void allowedChanged();
    void postedChanged();
    void withheldChanged();

private:
    void answer(bool granted);
    void countWithheld();

    UserDefaults &m_defaults;
    std::shared_ptr<NotificationPoster> m_poster;
    Clock m_clock;
    IsShowing m_isShowing;
    std::set<SessionNotice> m_enabled;
    std::optional<bool> m_allowed;
    qint64 m_posted = 0;
    qint64 m_withheld = 0;
    std::map<SessionNotice, std::chrono::steady_clock::time_point> m_lastPost;
};
