#pragma once
// The user's speed limits for all uploads together and all downloads together, with an
// optional daily window of hours that has a second pair. Kept in the user defaults, applied to
// the two shared throttles and re-applied every 20 s so a window begins and ends on its own.
// Main thread only.
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TransferThrottle;
class UserDefaults;

class TransferLimits : public QObject {
    Q_OBJECT
public:
    static constexpr int minimumKiB = 8;
    static constexpr int maximumKiB = 1'000'000;
    static constexpr int reapplyMilliseconds = 20'000;
    static const QString &settingsKey(); // "transfer.limits.v1"

    struct Limit {
        bool enabled = false;
        int kibPerSecond = 1000;
        friend bool operator==(const Limit &, const Limit &) = default;
    };
    struct Settings {
        Limit upload;
        Limit download;
        bool scheduled = false;
        int startHour = 23;
        int endHour = 7;
        Limit scheduledUpload;
        Limit scheduledDownload;
        friend bool operator==(const Settings &, const Settings &) = default;
    };
    struct Effective {
        int upload = 0; // KiB/s, 0 for none
        int download = 0;
        bool scheduled = false;
        friend bool operator==(const Effective &, const Effective &) = default;
    };

    // `now` gives the current local date and time; tests pass a clock of their own.
    TransferLimits(UserDefaults *defaults, std::shared_ptr<TransferThrottle> uploads,
                   std::shared_ptr<TransferThrottle> downloads, std::function<QDateTime()> now = {},
                   QObject *parent = nullptr);

    const Settings &settings() const { return m_settings; }
    const Effective &effective() const { return m_effective; }
    // Called with the new upload limit in KiB/s (0: none) whenever it changes.
    std::function<void(int)> onUploadLimit;

    void apply(const QDateTime &now);
    void update(const Settings &settings);

    static Settings sanitized(Settings settings);
    static Effective effective(const Settings &settings, int hour);
    static QByteArray encode(const Settings &settings);
    static std::optional<Settings> decode(const QByteArray &json);

signals:
    void settingsChanged();
    void effectiveChanged();

private:
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }

    UserDefaults *m_defaults = nullptr;
    std::shared_ptr<TransferThrottle> m_uploads;
    std::shared_ptr<TransferThrottle> m_downloads;
    std::function<QDateTime()> m_now;
    Settings m_settings;
    Effective m_effective;
    QTimer m_clock;
};
