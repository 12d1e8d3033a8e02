#pragma once
// A look at a queued file before or after it is finished. A finished file readable at its
// destination is opened in place; for an unfinished one the beginning of the partial file (at
// most 256 MiB) is copied into a private folder and the copy is opened, so no other program ever
// gets the partial file itself. Files that could run code are never handed to the desktop. The
// copies, and their folder, are removed at quit.
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/queue/DownloadQueueEntry.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

class DownloadPreview : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 beginningLimit = 268'435'456; // 256 MiB
    static constexpr qint64 chunk = 1'048'576;
    // A private folder is put under $XDG_RUNTIME_DIR only when that leaves this much free.
    static constexpr qint64 runtimeMargin = 2 * beginningLimit;

    using Opener = std::function<bool(const QString &path)>;

    struct Whole {
        QString path;
        friend bool operator==(const Whole &, const Whole &) = default;
    };
    struct Beginning {
        qint64 bytes = 0;
        friend bool operator==(const Beginning &, const Beginning &) = default;
    };
    struct Nothing {
        friend bool operator==(Nothing, Nothing) = default;
    };
    using Readiness = std::variant<Whole, Beginning, Nothing>;

    // Without a folder, a new "BrindlePreview-<UUID>" folder of our own (0700) under
    // $XDG_RUNTIME_DIR when it is set and has room, else under the user's cache folder.
    explicit DownloadPreview(Opener open, std::optional<QString> directory = std::nullopt, QObject *parent = nullptr);
    ~DownloadPreview() override;

    static Readiness readiness(const DownloadQueueEntry &entry, const SingleDownloadPolicy &policy = {});
    static QString title(const DownloadQueueEntry &entry);
    // Whether handing the file to the desktop could run code: launchers, scripts, AppImages,
    // Java archives, executables, and any file with an execute bit.
    static bool runsCode(const QString &path);

    const std::optional<QString> &message() const { return m_message; }
    const QString &directory() const { return m_directory; }
    const QHash<QUuid, QString> &copies() const { return m_copies; }

    // Opens the file or a copy of its beginning, or sets `message`. The copy is made on a worker.
    QCoro::Task<> show(DownloadQueueEntry entry, SingleDownloadPolicy policy = {});
    void clear();
    static void clearAll();

signals:
    void changed();

private:
    void setMessage(std::optional<QString> text);
    static QString defaultDirectory();

    Opener m_open;
    QString m_directory;
    std::optional<QString> m_message;
    QHash<QUuid, QString> m_copies;
};
