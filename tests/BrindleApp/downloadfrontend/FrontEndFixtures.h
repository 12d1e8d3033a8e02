/*
 * Builds the input of a download test and the front end that takes it. XML pieces nest as byte
 * strings until one helper decodes the whole text, and nodes are then looked up by name. The rig
 * waits until the queue store has restored, then sets the front end on it, with recorded panels in
 * place of dialogs and a flag in place of the hub connection. A test queues its answers before it
 * starts a download, because a file or folder question that finds none is never answered.
 */
#pragma once
// File lists made from small XML texts, dialog answers given by the test, and a front end over
// a real queue store.
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "QueueCore/DCFileListReader.h"

#include <QFile>

#include <deque>
#include <functional>

namespace frontend {

// The same `n` gives the same TTH in a file list, a search result and a magnet link, which is how
// a test makes them one file.
inline QString tth(quint64 n)
{
    return queuefixtures::root(n + 1);
}

// A file element; `n` gives its TTH.
inline QByteArray file(const QString &name, qint64 size, quint64 n, bool withTTH = true)
{
    // The name is escaped because a quote in it would otherwise end the attribute.
    QByteArray e = "<File Name=\"" + name.toHtmlEscaped().toUtf8() + "\" Size=\"" + QByteArray::number(size) + "\"";
    if (withTTH)
        e += " TTH=\"" + tth(n).toUtf8() + "\"";
    return e + "/>";
}

// `body` goes in as it is, since it is already XML from `file` or a nested `folder`; only the name
// is escaped.
inline QByteArray folder(const QString &name, const QByteArray &body, bool incomplete = false)
{
    return "<Directory Name=\"" + name.toHtmlEscaped().toUtf8() + "\"" + (incomplete ? " Incomplete=\"1\"" : "") + ">"
        + body + "</Directory>";
}

inline DCFileList list(const QByteArray &body, const QByteArray &base = "/")
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<FileListing Version=\"1\" Base=\""
        + base + "\">" + body + "</FileListing>";
    auto decoded = DCFileListReader::decode(xml, DCFileListLimits::standard());
    EXPECT_TRUE(decoded.ok());
    return std::move(decoded).value();
}

// The first node with this name.
inline qint64 node(const DCFileList &l, const QString &name)
{
    // Folders and files are searched alike, so a name used twice gives the lower index.
    for (qint64 i = 0; i < l.nodeCount(); ++i)
        if (l.name(i) == name)
            return i;
    return -1;
}

// Panels that record every question and answer from queued answers (or keep it open).
struct FakePanels : DownloadPanels {
    std::vector<DownloadSavePanel> saves;
    std::vector<DownloadFolderPanel> folders;
    std::vector<DownloadAlert> alerts;
    // A queued `std::nullopt` still calls `done`, with no path; an empty queue does not call it at
    // all.
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<DownloadAlertAnswer> alertAnswers;
    std::function<void(DownloadAlertAnswer)> openAlert; // the last unanswered alert

    void saveFile(const DownloadSavePanel &p, DownloadWindow, std::function<void(std::optional<QString>)> done) override
    {
        saves.push_back(p);
        if (saveAnswers.empty())
            return;
        // Taken off the queue before `done` runs, as `done` may lead to another question that
        // needs the next answer.
        auto a = saveAnswers.front();
        saveAnswers.pop_front();
        done(a);
    }
    void chooseFolder(const DownloadFolderPanel &p, DownloadWindow, std::function<void(std::optional<QString>)> done) override
    {
        folders.push_back(p);
        if (folderAnswers.empty())
            return;
        auto a = folderAnswers.front();
        folderAnswers.pop_front();
        done(a);
    }
    void alert(const DownloadAlert &a, DownloadWindow, std::function<void(DownloadAlertAnswer)> done) override
    {
        alerts.push_back(a);
        if (alertAnswers.empty()) {
            openAlert = std::move(done);
            return;
        }
        auto answer = alertAnswers.front();
        alertAnswers.pop_front();
        done(answer);
    }
};

inline RemoteFileListSource source(const QString &nick = QStringLiteral("alice"))
{
    return RemoteFileListSource{QUuid::createUuid(), storefixtures::hub, nick};
}

struct FrontRig : opsfixtures::Rig {
    std::unique_ptr<DownloadQueueStore> queue;
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    std::unique_ptr<SingleDownloadStore> store;
    // Read at each check, so a test can drop the connection midway.
    bool connected = true;

    // `adjust` changes the queue store's options before it is made (e.g. real hub checks).
    explicit FrontRig(const std::function<void(DownloadQueueStore::Options &)> &adjust = {})
    {
        auto o = options();
        if (adjust)
            adjust(o);
        queue = make(std::move(o));
        opsfixtures::until([&] { return !queue->restoring(); });
        QDir().mkpath(downloads());
        store = std::make_unique<SingleDownloadStore>(
            queue.get(),
            [this](const RemoteFileListSource &) -> std::optional<HubFileListError> {
                if (connected)
                    return std::nullopt;
                return HubFileListError(HubFileListError::Kind::sourceDisconnected);
            },
            defaults.get(), panels);
    }
    ~FrontRig()
    {
        // The front end was given a plain pointer to the queue, so it has to go first.
        store.reset();
        opsfixtures::stop(*queue);
    }
    void useRoot(DownloadLayout::Mode mode = DownloadLayout::Mode::asChosen)
    {
        queue->setDownloadRoot(downloads());
        queue->setFolderMode(mode);
    }
    // Runs the event loop until the current folder request has ended.
    bool folderDone()
    {
        return opsfixtures::until([&] { return !store->isBusyWithFolders(); }, 20'000);
    }
    std::vector<DownloadQueueEntry> entries() const { return queue->queue().ordered(); }
};

inline QString text(SingleDownloadError::Kind kind)
{
    return SingleDownloadError(kind).errorDescription();
}

inline void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // On failure this leaves only the helper; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray read(const QString &path)
{
    QFile f(path);
    // The marker tells a file that can't be opened from one that is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace frontend
