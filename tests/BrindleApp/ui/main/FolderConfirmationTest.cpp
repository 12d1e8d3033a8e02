// The main window as the application makes it, with the download front end asking through the
// real widgets: a folder picked for download is confirmed in a dialog over the window that comes
// up by itself with the folder's texts and the keyboard in it; Return queues the folder's files
// where they belong and Escape nothing.
#include "MainWindowRig.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "QueueCore/DCFileListReader.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace mainwindowtest;
using syncwait::waitUntil;

namespace {

// A received list with the folder Album of two files.
DCFileList albumList()
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                           "<FileListing Version=\"1\" Base=\"/\"><Directory Name=\"Album\">"
                           "<File Name=\"a.flac\" Size=\"1000\" TTH=\""
        + QByteArray(38, 'B') + "A\"/><File Name=\"b.flac\" Size=\"2000\" TTH=\"" + QByteArray(38, 'C')
        + "A\"/></Directory></FileListing>";
    auto decoded = DCFileListReader::decode(xml, DCFileListLimits::standard());
    EXPECT_TRUE(decoded.ok());
    return std::move(decoded).value();
}

// Downloads go below `downloads`; the queue is kept between runs of the application, so only
// what a case adds counts: the targets already queued are returned.
QSet<QString> queuedBefore(DownloadQueueStore &queue, const QString &downloads)
{
    EXPECT_TRUE(QDir().mkpath(downloads));
    queue.setDownloadRoot(downloads);
    QSet<QString> before;
    for (const DownloadQueueEntry &entry : queue.queue().entries())
        before.insert(entry.target);
    return before;
}

qint64 nodeNamed(const DCFileList &list, const QString &name)
{
    for (qint64 i = 0; i < list.nodeCount(); ++i)
        if (list.name(i) == name)
            return i;
    return -1;
}

} // namespace

TEST(FolderConfirmation, OpensOverTheWindowWithItsTextsAndTheKeyboardAndQueuesThePlannedFiles)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    struct Case {
        const char *what;
        Qt::Key key;
        QStringList queued;
    };
    for (const Case &k : {Case{"escape", Qt::Key_Escape, {}},
                          Case{"return", Qt::Key_Return, {QStringLiteral("a.flac"), QStringLiteral("b.flac")}}}) {
        Profile p({}, std::make_shared<WidgetDownloadPanels>());
        DownloadQueueStore &queue = p.root.downloadQueue();
        const QString downloads = p.dir.filePath(QStringLiteral("Downloads"));
        const QSet<QString> before = queuedBefore(queue, downloads);
        AppWindow w(p);
        w.window.resize(1000, 700);
        activate(w.window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window)) << k.what;

        const DCFileList list = albumList();
        const RemoteFileListSource source{QUuid::createUuid(), QStringLiteral("127.0.0.1:4111"), QStringLiteral("alice")};
        bool finished = false;
        QObject::connect(&p.root.downloads(), &SingleDownloadStore::folderRequestFinished, &w.window, [&] { finished = true; });
        p.root.downloads().startFolders(list, {nodeNamed(list, QStringLiteral("Album"))}, source, std::nullopt,
                                        DownloadWindow(&w.window));
        QPointer<QDialog> dialog;
        ASSERT_TRUE(waitUntil([&] {
            dialog = w.window.findChild<QDialog *>(QStringLiteral("downloads.confirmation"));
            return dialog && dialog->isVisible() && QApplication::activeWindow() == dialog;
        }, 10000)) << k.what;
        EXPECT_TRUE(dialog->isModal()) << k.what;
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("downloads.confirmation.title"));
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("downloads.confirmation.text"));
        ASSERT_TRUE(title && text) << k.what;
        EXPECT_TRUE(title->text().startsWith(QStringLiteral("Скачать папку «Album» в "))) << title->text().toStdString();
        EXPECT_EQ(dialog->windowTitle(), title->text());
        EXPECT_EQ(text->text(), L10n::tr(ru("Файлов: {0}, {1}", QStringLiteral("2"), FileSize::text(3000))) + u'\n'
                                    + L10n::tr(ru("Существующие файлы не перезаписываются.")))
            << text->text().toStdString();
        QStringList buttons;
        for (int i = 0; i < 3; ++i)
            if (auto *b = dialog->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button%1").arg(i)))
                buttons << b->text();
        EXPECT_EQ(buttons, (QStringList{L10n::tr(ru("Добавить в очередь")), L10n::tr(ru("Отмена")),
                                        L10n::tr(ru("Выбрать другое место…"))}));
        auto *add = dialog->findChild<QPushButton *>(QStringLiteral("downloads.confirmation.button0"));
        EXPECT_TRUE(add && add->isDefault());
        // The keyboard is in the dialog, on its first control: the priority choice.
        EXPECT_EQ(QApplication::focusWidget(), dialog->findChild<QComboBox *>(WidgetDownloadPanels::priorityName)) << k.what;

        QTest::keyClick(QApplication::focusWidget(), k.key);
        ASSERT_TRUE(waitUntil([&] { return finished; }, 20000)) << k.what;
        EXPECT_TRUE(!dialog || !dialog->isVisible()) << k.what;
        // Into the user's folder below the downloads folder, under the folder's own name.
        QStringList names;
        for (const DownloadQueueEntry &entry : queue.queue().entries()) {
            if (before.contains(entry.target))
                continue;
            names << entry.job.selection.remoteName;
            EXPECT_EQ(entry.target, downloads + QStringLiteral("/alice/Album/") + entry.job.selection.remoteName);
            EXPECT_EQ(entry.job.selection.size, entry.job.selection.remoteName == QStringLiteral("a.flac") ? 1000 : 2000);
        }
        names.sort();
        EXPECT_EQ(names, k.queued) << k.what;
        QSet<QUuid> added;
        for (const DownloadQueueEntry &entry : queue.queue().entries())
            if (!before.contains(entry.target))
                added.insert(entry.job.id);
        queue.remove(added);
    }
}

// The window a folder confirmation asks over closes before it is answered, while the dialog is
// still being made or once it shows: the request ends as cancelled, once, queues nothing, and the
// next folder request is asked in its turn.
TEST(FolderConfirmation, AWindowClosedUnderItAnswersCancelAndTheNextRequestIsAsked)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    for (const bool shown : {false, true}) {
        const char *what = shown ? "shown" : "being made";
        Profile p({}, std::make_shared<WidgetDownloadPanels>());
        DownloadQueueStore &queue = p.root.downloadQueue();
        const QString downloads = p.dir.filePath(QStringLiteral("Downloads"));
        const QSet<QString> before = queuedBefore(queue, downloads);
        int finished = 0;
        QObject::connect(&p.root.downloads(), &SingleDownloadStore::folderRequestFinished, &p.root, [&] { ++finished; });
        const DCFileList list = albumList();
        const RemoteFileListSource source{QUuid::createUuid(), QStringLiteral("127.0.0.1:4111"), QStringLiteral("alice")};
        const auto ask = [&](AppWindow &w) {
            p.root.downloads().startFolders(list, {nodeNamed(list, QStringLiteral("Album"))}, source, std::nullopt,
                                            DownloadWindow(&w.window));
        };
        const auto dialogOver = [](AppWindow &w) {
            auto *dialog = w.window.findChild<QDialog *>(QStringLiteral("downloads.confirmation"));
            return dialog && dialog->isVisible() ? dialog : nullptr;
        };

        auto first = std::make_unique<AppWindow>(p);
        activate(first->window);
        ask(*first);
        // Being made: the dialog is there over the window, not shown yet (it comes up in pieces).
        ASSERT_TRUE(waitUntil([&] {
            auto *dialog = first->window.findChild<QDialog *>(QStringLiteral("downloads.confirmation"));
            return dialog && (!shown || dialog->isVisible());
        }, 10000)) << what;
        first.reset();
        ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 20000)) << what;

        AppWindow second(p);
        activate(second.window);
        ask(second);
        QDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = dialogOver(second)) != nullptr; }, 10000)) << what;
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return finished == 2; }, 20000)) << what;
        settle();
        EXPECT_EQ(finished, 2) << what;
        for (const DownloadQueueEntry &entry : queue.queue().entries())
            EXPECT_TRUE(before.contains(entry.target)) << what << " " << entry.target.toStdString();
    }
}
