#pragma once
// Which application the desktop opens magnet and hub links with, and making it this one. The
// desktop's choice is the freedesktop default for the "x-scheme-handler/<scheme>" type, read and
// written with xdg-mime; an application is named by its desktop file id.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class LinkHandlers {
public:
    struct Kind {
        QString id;
        QString title;
        QStringList schemes;
        QString sample; // a link of this kind: only its scheme decides what the desktop names
        friend bool operator==(const Kind &, const Kind &) = default;
    };

    // "magnet" (the magnet scheme) and "hubs" (every hub link scheme).
    static const QList<Kind> &kinds();
    // The desktop file id this application is installed under ("local.orrery.KestrixDC.desktop").
    static QString desktopId();
    static bool isThisApplication(const std::optional<QString> &desktopId);

    // `program` is xdg-mime; tests hand in a stand-in.
    explicit LinkHandlers(QString program = QStringLiteral("xdg-mime"));

    // The desktop file id of the application the desktop opens `url` with, or none. Waits for
    // xdg-mime (a short script, but one that starts dozens of processes: about a second on an
    // idle machine, several on a busy one), at most queryTimeoutMs; safe on any thread, and the
    // settings pane asks from a worker.
    std::optional<QString> application(const QUrl &url) const;
    // Makes this application the default for every scheme of `kind`, one scheme after another
    // (xdg-mime rewrites one shared file; requests side by side would lose each other's lines),
    // and calls `done` once on the main thread with the first failure text, or none. A failure
    // does not stop the other schemes. `context` going away drops the report.
    void makeDefault(const Kind &kind, QObject *context, std::function<void(std::optional<QString> failure)> done) const;
    // The name of an application as its desktop file gives it, in the interface language; the id
    // without ".desktop" when no such file is found.
    static QString displayName(const QString &desktopId);

    static constexpr int queryTimeoutMs = 10000;
    static constexpr int registerTimeoutMs = 10000;

private:
    QString m_program;
};
