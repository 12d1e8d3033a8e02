// The download queue of the application as the executable builds it, with its default settings
// (the place of each download asked every time, files downloaded before skipped), against uhub and
// ncdc on 127.0.0.1: the search's plain "Скачать" opens the save panel, and the file arrives under
// the name chosen there; the same file again, to a new name chosen in the panel, is refused as
// downloaded before, and the search's own line says so.
#include "QueueLiveApp.h"

#include "BrindleApp/history/TransferHistoryStore.h"

#include <QDialogButtonBox>
#include <QFileDialog>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxsaveas");
const QString ncdcNick = QStringLiteral("ncsaveas");

// The save panel the download opened, answered as a user does: the file chosen, then the panel's
// "Скачать" button. False when no panel showed or it stayed open.
bool saveAs(const QString &path)
{
    QPointer<QFileDialog> panel;
    if (!waitUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(widget);
                    dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("downloads.savePanel"))
                    panel = dialog;
            return !panel.isNull();
        }, 10000))
        return false;
    panel->selectFile(path);
    auto *buttons = panel->findChild<QDialogButtonBox *>();
    QPushButton *save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
    if (!save)
        save = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!save || save->text() != QStringLiteral("Скачать"))
        return false;
    QTest::mouseClick(save, Qt::LeftButton);
    return waitUntil([&] { return panel.isNull() || !panel->isVisible(); }, 5000);
}

} // namespace

TEST(QueueSavePanelRealPeers, AFileDownloadedBeforeSavedUnderANewNameIsSaidToBeSkipped)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-save-panel");
    QDir(home).removeRecursively();
    const QString name = QStringLiteral("kestrel-manual.pdf");
    const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + name, 3 << 20);
    ASSERT_FALSE(digest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {name}, url)) << ncdc.screen().toStdString();

    auto app = startOn(home);
    ASSERT_TRUE(app);
    DownloadQueueStore &queue = app->root->downloadQueue();
    // The default settings: no downloads folder, so the place is asked every time.
    ASSERT_FALSE(queue.downloadRoot());
    ASSERT_TRUE(queue.skipsDuplicates());
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    const QString chosen = home + QStringLiteral("/dl");
    ASSERT_TRUE(QDir().mkpath(chosen));

    // 1. "Скачать", the save panel, the file's own name in the folder chosen: it arrives.
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-manual"), name));
    ASSERT_TRUE(saveAs(chosen + u'/' + name));
    ASSERT_TRUE(waitUntil([&] { return sha256(chosen + u'/' + name) == digest && !entryNamed(queue, name); }, 120000))
        << queueLines(queue).toStdString() << " / " << app->root->downloads().message().value_or(QString()).toStdString();
    ASSERT_TRUE(waitUntil([&] {
        for (const FinishedTransfer &entry : app->root->history().entries())
            if (entry.name == name && entry.direction == FinishedTransfer::Direction::download)
                return true;
        return false;
    }, 10000));

    // 2. The same file again, to a new name: refused as downloaded before, and said so where the
    //    user clicked. Nothing is queued or written.
    const QString again = chosen + QStringLiteral("/kestrel-manual-2.pdf");
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-manual"), name));
    ASSERT_TRUE(saveAs(again));
    EXPECT_TRUE(waitUntil([&] { return searchNotice(*app) == QStringLiteral("Пропущено: этот файл уже был скачан."); }, 5000))
        << "shown: \"" << searchNotice(*app).toStdString() << "\", the store's notice: "
        << app->root->downloads().notice().value_or(QStringLiteral("(none)")).toStdString();
    const QString shot = QStringLiteral(KX_BINARY_DIR "/screenshots/search-save-panel-skipped.png");
    QDir().mkpath(QFileInfo(shot).absolutePath());
    EXPECT_TRUE(app->window()->grab().save(shot));
    EXPECT_FALSE(entryNamed(queue, name)) << queueLines(queue).toStdString();
    EXPECT_EQ(filesNamed(chosen, QStringLiteral("kestrel-manual")), QStringList{chosen + u'/' + name});

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
}
