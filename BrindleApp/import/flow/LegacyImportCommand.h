#pragma once
// The one-shot import of an EiskaltDC++ settings folder: refused while the other client runs,
// the folder read without changing it, the summary answered by the user, then hubs, passwords,
// favourite users, connection settings, shared folders and the queue carried into our stores
// in a fixed order, ending with one report. Main thread; the stores are passed in.
#include "BrindleApp/import/LegacyProfile.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class DownloadQueueStore;
class FavoriteHubStore;
class FavoriteUserStore;
class HubPasswordStore;
class ShareStore;
class UploadSlots;

// What the import needs of the hub registry's active mode and auto-connect switch.
class LegacyImportRegistry {
public:
    virtual ~LegacyImportRegistry() = default;
    virtual int activePort() const = 0;
    virtual bool listening() const = 0;
    virtual bool setActivePort(int port) = 0;
    virtual QCoro::Task<> stopActiveMode() = 0;
    virtual QCoro::Task<> startActiveMode() = 0;
    virtual void setActiveAtLaunch(bool on) = 0;
    virtual void setAutoConnect(bool on) = 0;
};

class LegacyImportCommand {
public:
    enum class Choice { cancel, replace, add };

    // What the summary shows and asks about.
    struct Summary {
        LegacyProfile::Plan favourites;
        LegacyProfile::Plan queue;
        qint64 names = 0;
        std::vector<LegacyProfile::SharedFolder> shares;
        LegacyProfile::Connection connection;
        qint64 ownQueue = 0;
        std::optional<QString> oldNickname;
        bool keepsPasswords = false;
        // The download folders the queue's targets were checked against.
        QStringList downloadRoots;
        // Offered shared folders that are the home folder or above it.
        std::vector<QString> exposingHome;
        // The other client's download folder when it lies outside `downloadRoots`.
        std::optional<QString> outsideDownloadFolder;
    };
    struct Answer {
        Choice choice = Choice::cancel;
        bool usesOldNickname = false;
    };

    // The windows the flow opens, so the views (and tests) give the answers.
    struct Dialogs {
        // The folder panel, starting at the given folder; none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(QString)> chooseFolder;
        std::function<QCoro::Task<Answer>(Summary)> confirm;
        // Asked after the summary when queued files lie outside the download folders: their
        // targets and those folders. True carries them too; without it they stay behind.
        std::function<QCoro::Task<bool>(std::vector<QString>, QStringList)> confirmOutside;
        // Asked after the summary when the other client's download folder lies outside the
        // download folders: that folder and those folders. True takes it; without it ours stays.
        std::function<QCoro::Task<bool>(QString, QStringList)> confirmDownloadFolder;
        // An alert: its message and informative text.
        std::function<void(QString, QString)> alert;
    };

    struct Stores {
        FavoriteHubStore *favorites = nullptr;   // required
        DownloadQueueStore *queue = nullptr;     // required
        HubPasswordStore *passwords = nullptr;
        FavoriteUserStore *people = nullptr;
        ShareStore *share = nullptr;
        UploadSlots *uploadSlots = nullptr;
        LegacyImportRegistry *registry = nullptr;
    };

    // The programs of the other client; a process of this user running one of them refuses.
    static const QStringList &programNames();
    static bool legacyIsRunning();
    // Processes of this user under /proc (a test points it elsewhere).
    static bool legacyIsRunning(const QString &proc, uint uid);

    static QCoro::Task<> run(Stores stores, Dialogs dialogs);
    static QCoro::Task<> read(QString folder, Stores stores, Dialogs dialogs);

    // The folders an imported queue file must lie below unless the user lets it out: the
    // download folder chosen here, or the application's own when none was chosen.
    static QStringList downloadRoots(const DownloadQueueStore &queue);
    // True when the existing folder `folder` is one of `roots` or lies below one, judged where
    // its links lead.
    static bool isWithin(const QString &folder, const QStringList &roots);

    static QString globalNickname(const QString &folder);
    static QHash<QString, QString> nicknamesByCID(const QString &folder);

    static QString refusalTitle();
    static QString refusalText();
    static QString failureTitle();
    static QString reportTitle();
    static const qsizetype begunChunkBytes = 8'388'608;

private:
    struct Read {
        QString folder;
        QString favouritesPath;
        QString queuePath;
        QString nickname;
        LegacyProfile::Plan favourites;
        QHash<QString, QString> names;
        QHash<QString, QString> hubs;
        std::vector<LegacyProfile::SharedFolder> shares;
        bool hasQueue = false;
        std::map<QString, LegacyProfile::BegunDownload> begun;
        LegacyProfile::Connection connection;
        QStringList roots;
    };
    // `carriesOutside`, `takesFolder`: what the user let out of the download folders after the
    // summary, the queued files and the other client's download folder.
    static QCoro::Task<> apply(Read read, Answer answer, bool carriesOutside, bool takesFolder, Stores stores,
                               Dialogs dialogs);
};
