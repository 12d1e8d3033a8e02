// The sharing section over the real search responder (through its spy feed) and the real upload
// server, while ncdc on a real uhub searches our share and downloads a file from it: the spy
// shows the search with its answer, the uploads table the upload, the status bar the counts,
// and the spy's clear button empties the log but keeps the counts. Pictures of both scopes.
#include "BrindleApp/uploads/search/interop/SharedShareRig.h"

#include "BrindleApp/ui/sharing/SearchSpyView.h"
#include "BrindleApp/ui/sharing/SharingSectionView.h"
#include "BrindleApp/ui/sharing/model/ResponderSearchFeed.h"
#include "BrindleApp/ui/sharing/model/SharingRows.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>

#include <gtest/gtest.h>

using namespace sharedrig;

namespace {

QString cell(const QTableView *table, int row, int column) { return table->model()->index(row, column).data().toString(); }

bool picture(QWidget &window, const QString &path)
{
    QApplication::processEvents();
    return window.grab().save(path);
}

}

TEST_F(SharedToRealClients, SpyAndUploadsShowNcdcSearchingAndDownloading)
{
    ResponderSearchFeed feed(rendezvous->searches());
    QMainWindow window;
    auto *section = new SharingSectionView(*share, *server, &feed, *defaults);
    window.setCentralWidget(section);
    window.resize(1200, 700);
    window.show();
    section->setScope(SharingScope::spy);
    QTableView *spy = section->spyView()->table();
    EXPECT_EQ(spy->model()->rowCount(), 0);
    EXPECT_FALSE(section->clearSearchesAction()->isEnabled());

    ncdcJoins(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    ncdc.type(QStringLiteral("/search blue song"));
    ASSERT_TRUE(interop::waitFor([&] { return ncdc.screen().contains(QStringLiteral("Blue Song.mp3")); }, 20000))
        << ncdc.screen().toStdString();

    // The spy: one row with the words, the searcher, the hub and the one answer sent.
    ASSERT_TRUE(interop::waitFor([&] { return spy->model()->rowCount() == 1 && cell(spy, 0, 1) == QStringLiteral("1"); }, 10000))
        << spy->model()->rowCount();
    EXPECT_EQ(cell(spy, 0, 0), QStringLiteral("blue song"));
    EXPECT_TRUE(cell(spy, 0, 2).contains(QStringLiteral("kxseeker"))) << cell(spy, 0, 2).toStdString();
    EXPECT_EQ(cell(spy, 0, 3), store->title());
    const SearchCounters counted = feed.counters();
    EXPECT_EQ(counted.received, 1);
    EXPECT_EQ(counted.answered, 1);
    EXPECT_EQ(counted.refused, 0);
    EXPECT_EQ(section->answersLabel()->text(), SharingStatus::answers(counted));
    EXPECT_TRUE(section->clearSearchesAction()->isEnabled());
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    EXPECT_TRUE(picture(window, folder + QStringLiteral("sharing-spy-live.png")));

    // The download: the uploads table shows ncdc taking our song, finished.
    ASSERT_TRUE(ncdcDownloadsTheSong()) << ncdc.screen().toStdString();
    section->setScope(SharingScope::uploads);
    QTableView *uploads = section->uploadsTable();
    // ncdc may fetch the file in more than one piece: every row of the song is finished and
    // together they sent the whole file.
    const auto songRows = [&] {
        QList<int> rows;
        for (int r = 0; r < uploads->model()->rowCount(); ++r)
            if (cell(uploads, r, 0) == QStringLiteral("Blue Song.mp3"))
                rows.append(r);
        return rows;
    };
    const auto sentWhole = [&] {
        qint64 sent = 0;
        for (int r : songRows()) {
            if (section->rows()[r].state != UploadRecord::State::done)
                return false;
            sent += section->rows()[r].sent;
        }
        return sent == songBytes.size();
    };
    ASSERT_TRUE(interop::waitFor(sentWhole, 20000)) << uploads->model()->rowCount();
    for (int r : songRows()) {
        EXPECT_EQ(cell(uploads, r, 2), QStringLiteral("kxseeker"));
        EXPECT_EQ(cell(uploads, r, 3), store->title());
    }
    EXPECT_TRUE(picture(window, folder + QStringLiteral("sharing-uploads-live.png")));

    // Clearing the spy empties the log; what was answered is still counted.
    section->setScope(SharingScope::spy);
    section->clearSearchesAction()->trigger();
    EXPECT_TRUE(rendezvous->searches().seen().empty());
    // The section builds the spy afresh for its scope.
    EXPECT_EQ(section->spyView()->table()->model()->rowCount(), 0);
    EXPECT_EQ(feed.counters(), counted);
    EXPECT_FALSE(section->clearSearchesAction()->isEnabled());
}
