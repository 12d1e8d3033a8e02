#pragma once
// The media facts of one shared audio or video file: duration, picture size, overall bitrate
// and one short text for the first video and the first audio track.
#include <QJsonObject>
#include <QString>

#include <optional>

struct MediaSummary {
    qint64 seconds = 0;   // whole seconds; 0 unknown
    QString resolution;   // "1920x1080" or empty
    qint64 bitrate = 0;   // kbit/s; 0 unknown
    QString video;
    QString audio;

    // The values exactly as given (as read back from storage or JSON).
    static MediaSummary raw(qint64 seconds, QString resolution, qint64 bitrate, QString video, QString audio);
    // The values cleaned by the rules every built summary passes: numbers out of range become 0,
    // the resolution must be two positive numbers, texts lose control characters and are cut.
    static MediaSummary make(qint64 seconds, const QString &resolution, qint64 bitrate, const QString &video,
                             const QString &audio);
    static const MediaSummary &empty();

    static constexpr qint64 kMaximumSeconds = 2'592'000;
    static constexpr qint64 kMaximumBitrate = 1'000'000;

    QString summary() const;
    QString details() const;
    QString length() const;

    static QString text(const QString &value);
    static QString resolutionText(const QString &value);

    QJsonObject toJson() const;
    static std::optional<MediaSummary> fromJson(const QJsonValue &value);

    friend bool operator==(const MediaSummary &, const MediaSummary &) = default;
};
