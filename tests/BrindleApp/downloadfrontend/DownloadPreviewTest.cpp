// Previews: what an entry offers, the private folder, copies made in chunks off the main
// thread, and files that could run code never handed to the desktop.
#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "FrontEndFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace frontend;

namespace {

// Queue entries are built by hand, their bytes are written to the partial or the final path, and
// the preview's opener is a lambda, so nothing reaches a desktop. Outcomes are read from the
// static readiness answer, from the message show leaves behind and from what the opener was given.
// A paused entry is rebuilt with the received count, while another state is kept as passed and the
// count is then dropped.
DownloadQueueEntry entry(const QString &folder, const QString &name, qint64 received,
                         SingleDownloadState state = SingleDownloadState::paused(0, SingleDownloadPauseReason::user))
{
    DownloadQueueEntry e;
    e.job.id = QUuid::createUuid();
    e.job.selection.size = 1'000'000'000;
    e.job.destination = SingleDownloadDestination{folder, name};
    e.job.state = state.kind() == SingleDownloadState::Kind::paused
                      ? SingleDownloadState::paused(received, SingleDownloadPauseReason::user)
                      : state;
    return e;
}

// The checks after each call need show to have finished, so the coroutine is waited for here. The
// lambda is a temporary capturing by reference, which holds because it lives until wait returns.
void show(DownloadPreview &preview, const DownloadQueueEntry &e)
{
    syncwait::wait([&]() -> QCoro::Task<int> {
        co_await preview.show(e);
        co_return 0;
    }());
}

} // namespace

TEST(DownloadPreview, CopiesTheBeginningIntoAPrivateFolderAndClearsItAtQuit)
{
    QTemporaryDir runtime;
    // Set before the preview is constructed, since its private folder is placed below this
    // directory.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QStringList opened;
    DownloadPreview preview([&](const QString &p) {
        opened << p;
        return true;
    });
    EXPECT_TRUE(preview.directory().startsWith(runtime.path() + QStringLiteral("/BrindlePreview-")));
    // Constructing a preview only chooses the path; the folder is made when something is first
    // shown.
    EXPECT_FALSE(QFileInfo::exists(preview.directory()));

    QTemporaryDir dest;
    DownloadQueueEntry e = entry(dest.path(), QStringLiteral("clip.mkv"), 3'000'000);
    // The partial file is half a million bytes longer than what counts as received, so a copy that
    // ran to the end of the file would fail the comparison below.
    QByteArray bytes(3'500'000, Qt::Uninitialized);
    // 31 is odd, so the values pass through all 256 before repeating (0, 31, 62 and so on), and a
    // copy shifted by a few bytes does not compare equal.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31);
    write(e.job.destination->partialPath(e.id()), bytes);
    EXPECT_EQ(DownloadPreview::readiness(e), DownloadPreview::Readiness(DownloadPreview::Beginning{3'000'000}));

    show(preview, e);
    EXPECT_FALSE(preview.message());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(read(opened.front()), bytes.left(3'000'000));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(preview.directory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(opened.front()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);

    // Showing the same entry again calls the opener once more but with the same path, and no
    // second copy is kept.
    show(preview, e);
    EXPECT_EQ(opened[1], opened[0]);
    EXPECT_EQ(preview.copies().size(), 1);

    // The call is static yet empties this live preview too. The object stays usable: the next show
    // makes the folder and the copy again.
    DownloadPreview::clearAll();
    EXPECT_FALSE(QFileInfo::exists(preview.directory()));
    EXPECT_TRUE(preview.copies().isEmpty());
    show(preview, e);
    EXPECT_TRUE(QFileInfo::exists(opened.back()));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(DownloadPreview, FilesThatCouldRunCodeAreRefused)
{
    QTemporaryDir dir;
    int opened = 0;
    DownloadPreview preview(
        [&](const QString &) {
            ++opened;
            return true;
        },
        dir.filePath(QStringLiteral("preview")));
    const QString refused = L10n::tr(ru("Этот файл может запустить программу, поэтому он не открывается для просмотра."));
    // These partial files hold harmless bytes, so the refusal comes from the destination's name.
    // "setup.SH" shows that the case of the extension does not matter.
    for (const QString &name : {QStringLiteral("start.desktop"), QStringLiteral("setup.SH"), QStringLiteral("tool.AppImage"),
                                QStringLiteral("app.jar"), QStringLiteral("run.py")}) {
        DownloadQueueEntry e = entry(dir.path(), name, 100);
        write(e.job.destination->partialPath(e.id()), QByteArray(100, 'x'));
        show(preview, e);
        EXPECT_EQ(preview.message(), refused) << name.toStdString();
    }
    // A finished file with an execute bit, whatever its name.
    DownloadQueueEntry done = entry(dir.path(), QStringLiteral("movie.mkv"), 0, SingleDownloadState::completed());
    // Here the name is harmless and the mode decides. With 0644 the same "#!" content is opened
    // further down, so the content itself is not what gets a file refused.
    write(done.job.destination->path(), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(done.job.destination->path()).constData(), 0755);
    show(preview, done);
    EXPECT_EQ(preview.message(), refused);
    // Counts across the five names and the executable file: a refusal must stop before the opener,
    // not just leave a message.
    EXPECT_EQ(opened, 0);

    ::chmod(QFile::encodeName(done.job.destination->path()).constData(), 0644);
    show(preview, done);
    EXPECT_FALSE(preview.message());
    EXPECT_EQ(opened, 1);
}

TEST(DownloadPreview, WhatThereIsToSee)
{
    QTemporaryDir dir;
    DownloadPreview preview([](const QString &) { return true; }, dir.filePath(QStringLiteral("preview")));

    // 300 MiB is 314,572,800 bytes received, but the beginning offered stops at 268,435,456, which
    // is 256 MiB.
    DownloadQueueEntry huge = entry(dir.path(), QStringLiteral("big.bin"), 300 * 1'048'576);
    EXPECT_EQ(DownloadPreview::readiness(huge), DownloadPreview::Readiness(DownloadPreview::Beginning{268'435'456}));

    DownloadQueueEntry nothing = entry(dir.path(), QStringLiteral("n.bin"), 0);
    EXPECT_EQ(DownloadPreview::readiness(nothing), DownloadPreview::Readiness(DownloadPreview::Nothing{}));
    show(preview, nothing);
    EXPECT_EQ(preview.message(), L10n::tr(ru("Пока нечего смотреть: начало файла ещё не скачано.")));

    // Finished but gone from its place: the partial file is looked for, and is not there either.
    DownloadQueueEntry vanished = entry(dir.path(), QStringLiteral("v.bin"), 0, SingleDownloadState::completed());
    vanished.layout = PartialLayout::ranges;
    // A completed entry carries no received count, so the length comes from the ranges: {0, 10}
    // gives 10 bytes. Readiness offers them without noticing that the partial file is missing; the
    // failure surfaces in show.
    vanished.done = ByteRanges({{0, 10}});
    EXPECT_EQ(DownloadPreview::readiness(vanished), DownloadPreview::Readiness(DownloadPreview::Beginning{10}));
    show(preview, vanished);
    ASSERT_TRUE(preview.message());
    // Formatting with an empty argument leaves the fixed start of the message, so the reason that
    // follows it is not pinned.
    EXPECT_TRUE(preview.message()->startsWith(L10n::tr(ru("Не удалось подготовить просмотр: {0}", QString()))));

    DownloadQueueEntry noPlace = entry(dir.path(), QStringLiteral("x.bin"), 10);
    noPlace.job.destination.reset();
    show(preview, noPlace);
    EXPECT_EQ(preview.message(), L10n::tr(ru("Не удалось подготовить просмотр: {0}",
                                             L10n::tr(ru("У этой записи ещё нет файла назначения.")))));
}
