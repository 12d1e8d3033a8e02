// Indexing shared folders: the walk's rules, reuse of unchanged files, TTHs from the real
// Treewarden under the real sandbox checked against rhash, kept tree leaves, the helper's
// failures, cancellation, and a sandbox that lets the helper read nothing outside the share.
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/share/ShareIndexer.h"
#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/share/ShareTestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Kind = ShareIndexerError::Kind;
using sharetest::content;
using sharetest::sandboxUsable;
using sharetest::writeFile;

// Sorted, so that tests compare which files were found and not the order in which the walk met
// them.
QStringList paths(const ShareIndexer::Walk &walk)
{
    QStringList out;
    for (const auto &c : walk.candidates)
        out << c.path;
    out.sort();
    return out;
}

// KX_BIN_DIR is a string literal set by the build and joined to the name at compile time. The
// third member, the time a helper may be silent, keeps its default here.
ShareIndexer::Helpers realHelpers()
{
    return {QStringLiteral(KX_BIN_DIR "/Treewarden"), SandboxLauncher::launcherPath()};
}

// What one run left behind. The result has to hold something before the run, so it starts as a
// cancelled failure and index() replaces it; progress keeps the reports in the order they came.
struct Indexing {
    Result<ShareIndexer::Outcome, ShareIndexer::Failure> result =
        Result<ShareIndexer::Outcome, ShareIndexer::Failure>::failure(HelperRunError::cancelled());
    std::vector<ShareIndexProgress> progress;
};

// Runs a whole update and waits for it, so the callback's references to the locals here stay valid
// for as long as they are used. With stopAtFirstProgress the run is cancelled from inside its own
// first report, which makes the moment of cancelling the same each time.
Indexing index(const QString &root, std::optional<ShareIndex> previous = {}, ShareIndexer::Helpers helpers = realHelpers(),
          std::optional<ShareTreeStorage> trees = {}, std::stop_source *stopAtFirstProgress = nullptr)
{
    Indexing run;
    std::stop_source own;
    std::stop_source &stop = stopAtFirstProgress ? *stopAtFirstProgress : own;
    run.result = syncwait::wait(ShareIndexer::update(
        std::move(previous), QStringLiteral("Shared"), root, helpers, std::nullopt, ShareSkipList(), trees,
        ShareIndexer::kShareFileLimit,
        [&run, stopAtFirstProgress](const ShareIndexProgress &p) {
            run.progress.push_back(p);
            // Later reports ask again, which does nothing once a stop has been requested.
            if (stopAtFirstProgress)
                stopAtFirstProgress->request_stop();
        },
        stop.get_token()));
    return run;
}

// What `rhash --tth` says of every file below `root`, by relative path.
QMap<QString, QString> rhashRoots(const QString &root, const QStringList &files)
{
    QMap<QString, QString> out;
    QProcess rhash;
    rhash.setWorkingDirectory(root);
    // The doubled backslash hands rhash a backslash and an n, which it prints as a line break. The
    // output is therefore one root per line, in the order of the files given.
    rhash.start(QStringLiteral("rhash"), QStringList{QStringLiteral("--tth"), QStringLiteral("--printf=%{tth}\\n")} << files);
    EXPECT_TRUE(rhash.waitForFinished(120000));
    const QList<QByteArray> lines = rhash.readAllStandardOutput().split('\n');
    // Lines are matched to files by position. If rhash printed too few, the files left over are
    // missing from the map and the comparison in the test fails for them. The roots are put in
    // upper case, the form the index uses.
    for (int i = 0; i < files.size() && i < lines.size(); ++i)
        out.insert(files[i], QString::fromLatin1(lines[i]).toUpper());
    return out;
}

}

TEST(ShareIndexerRules, ShareableAndTemporary)
{
    // The depth limit counts components, the file name included: 64 pass and 65 do not.
    EXPECT_TRUE(ShareIndexer::shareable(QStringList(64, QStringLiteral("d")).join(QLatin1Char('/'))));
    EXPECT_FALSE(ShareIndexer::shareable(QStringList(65, QStringLiteral("d")).join(QLatin1Char('/'))));
    EXPECT_TRUE(ShareIndexer::shareable(QString(1024, QLatin1Char('n'))));
    EXPECT_FALSE(ShareIndexer::shareable(QString(1025, QLatin1Char('n'))));
    // 4 × 1,000 bytes, 4 slashes and 92 bytes make 4,096.
    const QString four = QStringList(4, QString(1000, QLatin1Char('p'))).join(QLatin1Char('/')) + QLatin1Char('/');
    EXPECT_TRUE(ShareIndexer::shareable(four + QString(92, QLatin1Char('q'))));
    EXPECT_FALSE(ShareIndexer::shareable(four + QString(93, QLatin1Char('q'))));
    // An empty path, an empty component, a step in place, a step up, a backslash, a control
    // character and an invisible zero-width space.
    for (const char *bad : {"", "a//b", "./a", "a/..", "a\\b", "a\tb", "a\u200Bb"})
        EXPECT_FALSE(ShareIndexer::shareable(QString::fromUtf8(bad))) << bad;
    // Case does not matter in these names, as DESKTOP.INI and y.BRPART show. A tilde counts at
    // either end of the extension, but not at the end of a name without one, so notes~ below is an
    // ordinary file.
    for (const char *t : {"Report.DOC~", "Thumbs.db", "DESKTOP.INI", "folder.htt", "x.dctmp", "y.BRPART", "a.~b"})
        EXPECT_TRUE(ShareIndexer::isTemporary(QString::fromLatin1(t))) << t;
    for (const char *t : {"notes~", "report.doc", "thumbs.dbx"})
        EXPECT_FALSE(ShareIndexer::isTemporary(QString::fromLatin1(t))) << t;
}

TEST(ShareIndexerWalk, WhatIsACandidate)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root + QStringLiteral("/a.txt"), "a");
    writeFile(root + QStringLiteral("/sub/b.txt"), "b");
    writeFile(root + QStringLiteral("/empty"), QByteArray());
    // Hidden files and folders are passed over without being counted: neither this folder nor
    // .dotfile is among the 7 skipped below.
    writeFile(root + QStringLiteral("/.hidden/c.txt"), "c");
    writeFile(root + QStringLiteral("/.dotfile"), "d");
    writeFile(root + QStringLiteral("/Thumbs.db"), "t");
    writeFile(root + QStringLiteral("/x.tmp"), "x");
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/link")));
    ::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600);
    // Sixty-four nested folders. A file directly inside has 65 components and is one too deep; the
    // folder named deeper is the 65th component itself, so it is skipped as one entry and the file
    // in it is never counted.
    QString deep = root;
    for (int i = 0; i < 64; ++i)
        deep += QStringLiteral("/d");
    writeFile(deep + QStringLiteral("/at65.txt"), "z");
    writeFile(deep + QStringLiteral("/deeper/x"), "z");
    // Cutting two characters removes the last "/d", which leaves 63 folders and makes the file the
    // 64th component, the deepest that is still accepted.
    writeFile(deep.left(deep.size() - 2) + QStringLiteral("/at64.txt"), "y");

    const auto walk = ShareIndexer::walk(root, std::nullopt, ShareSkipList({QStringLiteral("*.tmp")}), 100, {});
    ASSERT_TRUE(walk.ok());
    EXPECT_EQ(paths(*walk), (QStringList{QStringLiteral("a.txt"),
                                         QStringList(63, QStringLiteral("d")).join(QLatin1Char('/')) + QStringLiteral("/at64.txt"),
                                         QStringLiteral("sub/b.txt")}));
    // empty, Thumbs.db, x.tmp, link, fifo, and the two entries at the 65th level.
    EXPECT_EQ(walk->skipped, 7);

    // Without the skip list x.tmp is a fourth acceptable file.
    EXPECT_EQ(ShareIndexer::walk(root, std::nullopt, {}, 3, {}).error().kind, Kind::tooManyFiles);
    // The limit is inclusive, and skipped entries do not use it up: 4 acceptable files pass a
    // limit of 4 although others were met on the way. A limit of 0 means no files at all, not an
    // unlimited number.
    EXPECT_TRUE(ShareIndexer::walk(root, std::nullopt, {}, 4, {}).ok());
    EXPECT_EQ(ShareIndexer::walk(root, std::nullopt, {}, 0, {}).error().kind, Kind::tooManyFiles);
    // Stopped before the walk begins, so the outcome does not depend on how fast the walk is.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(ShareIndexer::walk(root, std::nullopt, {}, 100, stop.get_token()).error().kind, Kind::cancelled);
    EXPECT_EQ(ShareIndexer::walk(root + QStringLiteral("/missing"), std::nullopt, {}, 100, {}).error().kind, Kind::notAFolder);
}

TEST(ShareIndexerWalk, SingleFiles)
{
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/b.txt"), "b");
    writeFile(dir.path() + QStringLiteral("/a.txt"), "a");
    writeFile(dir.path() + QStringLiteral("/.hidden"), "h");
    writeFile(dir.path() + QStringLiteral("/sub/c.txt"), "c");
    // A list of names limits the walk to those files directly in the folder. The file in sub and
    // the one that does not exist are counted as skipped, while .hidden is taken because it was
    // asked for by name. The limit of 0 does not apply here, unlike in a walk of the whole folder.
    const auto walk = ShareIndexer::walk(dir.path(), QStringList{QStringLiteral("b.txt"), QStringLiteral("sub/c.txt"),
                                                                 QStringLiteral("a.txt"), QStringLiteral(".hidden"),
                                                                 QStringLiteral("gone")},
                                         {}, 0, {});
    ASSERT_TRUE(walk.ok());
    ASSERT_EQ(walk->candidates.size(), 3u);
    // Candidates come sorted by path, not in the order asked for; the dot sorts before the
    // letters.
    EXPECT_EQ(walk->candidates[0].path, QStringLiteral(".hidden"));
    EXPECT_EQ(walk->candidates[1].path, QStringLiteral("a.txt"));
    EXPECT_EQ(walk->candidates[2].path, QStringLiteral("b.txt"));
    EXPECT_EQ(walk->skipped, 2);
}

TEST(ShareIndexerKeep, StoredLeafCounts)
{
    if (!sandboxUsable())
        GTEST_SKIP() << "bubblewrap or rhash is not usable here";
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    const struct {
        const char *name;
        qint64 size;
        // A file of 65,536 bytes is a single 64 KiB block, and nothing is kept for it. 102,400
        // bytes make one full block and a part, so 2 leaves; 10 MiB make 160 blocks of 64 KiB. For
        // 100 MiB the blocks are 256 KiB, which gives 400 leaves where 64 KiB would give 1,600.
        int leaves; // 0: nothing kept
    } files[] = {{"k64.bin", 65536, 0}, {"k100.bin", 102400, 2}, {"m10.bin", 10 << 20, 160}, {"m100.bin", 100 << 20, 400}};
    for (const auto &f : files) {
        // Sparse files: their zero pages cost nothing to make and hash quickly.
        const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + QLatin1String(f.name));
        QDir().mkpath(root);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Three bytes of the name, then a hole up to the full size. m10.bin and m100.bin begin
        // with the same three bytes, but their lengths differ and so do their roots, under which
        // the leaves are stored.
        ASSERT_EQ(::write(fd, f.name, 3), 3);
        ASSERT_EQ(::ftruncate(fd, f.size), 0);
        ::close(fd);
    }
    ShareTreeStorage trees(dir.path() + QStringLiteral("/trees"));
    const Indexing run = index(root, std::nullopt, realHelpers(), trees);
    ASSERT_TRUE(run.result.ok()) << L10n::tr(ShareIndexer::userText(run.result.error())).toStdString();
    const ShareIndex &index = run.result->index;
    for (const auto &f : files) {
        const ShareIndex::Entry e = index.entries.value(QString::fromLatin1(f.name));
        const auto stored = trees.leaves(e.tth);
        if (f.leaves == 0) {
            EXPECT_FALSE(stored.has_value()) << f.name;
            continue;
        }
        ASSERT_TRUE(stored.has_value()) << f.name;
        // A Tiger hash is 24 bytes, and the leaves are stored one after another with nothing
        // between them.
        EXPECT_EQ(stored->size(), f.leaves * 24) << f.name;
        // The kept level still leads to the file's root.
        QList<QByteArray> nodes;
        for (qsizetype i = 0; i < stored->size(); i += 24)
            nodes.append(stored->mid(i, 24));
        // With no practical bound on the block size, coarse() goes on pairing nodes until one is
        // left. It has to be told the block size the kept leaves stand for, which depends on the
        // file's size.
        const auto top = ShareTreeStorage::coarse(nodes, ShareIndexer::keptBlockSize(f.size), std::numeric_limits<qint64>::max());
        ASSERT_EQ(top.size(), 1);
        EXPECT_EQ(TigerBase32::encode(top[0]), e.tth);
    }
}

TEST(ShareIndexerKeep, LeavesThatDoNotLeadToTheRootAreNotKept)
{
    QTemporaryDir dir;
    ShareTreeStorage trees(dir.path());
    const QString leaf = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
    const QString root = QStringLiteral("ZZZNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
    // 102,400 bytes have 100 leaves of 1 KiB. These two neither match that number nor hash up to
    // the root given, so nothing may be stored under it.
    ShareIndexer::keep(leaf + leaf, 102400, root, trees);
    EXPECT_FALSE(trees.leaves(root).has_value());
    // 100 leaves of 1 KiB become 2 of 64 KiB.
    QList<QByteArray> base;
    QString text;
    // Each leaf is filled with its own number, so that no two are equal. The text is the leaves in
    // base32 without separators, 39 characters for each 24 bytes.
    for (int i = 0; i < 100; ++i) {
        base.append(QByteArray(24, char(i)));
        text += *TigerBase32::encode(base.last());
    }
    // The root is worked out from the leaves themselves, so this time the leaves and the root
    // agree.
    const QString real = *TigerBase32::encode(ShareTreeStorage::coarse(base, 1024, std::numeric_limits<qint64>::max())[0]);
    ShareIndexer::keep(text, 102400, real, trees);
    // Two leaves of 24 bytes.
    EXPECT_EQ(trees.leaves(real)->size(), 48);
    ShareIndexer::keep(text.left(text.size() - 1), 102400, real, trees); // not whole leaves: nothing new, nothing broken
    EXPECT_EQ(trees.leaves(real)->size(), 48);
}

TEST(ShareIndexerRun, RootsEqualRhashAndUnchangedFilesAreNotHashedAgain)
{
    if (!sandboxUsable())
        GTEST_SKIP() << "bubblewrap or rhash is not usable here";
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    QStringList files;
    // Sizes on both sides of the 1 KiB leaf and the 64 KiB block, where a mistake about the last,
    // partial block would show, and one large file of more than 70 MiB.
    const qint64 sizes[] = {1, 1023, 1024, 1025, 65536, 65537, 300000, (1 << 20) + 7, (70 << 20) + 3};
    int seed = 0;
    for (qint64 size : sizes) {
        // The folder uses the seed before it is raised, so the nine files go round dir0, dir1 and
        // dir2. Each gets a seed of its own for its content.
        const QString name = QStringLiteral("dir%1/file-%2.bin").arg(seed % 3).arg(size);
        writeFile(root + QLatin1Char('/') + name, content(size, ++seed));
        files << name;
    }
    // A name outside ASCII has to survive the way to the helper and back, or its entry would not
    // be found under the same path.
    writeFile(root + QStringLiteral("/Ünïcödé name.txt"), "text");
    files << QStringLiteral("Ünïcödé name.txt");
    const auto expected = rhashRoots(root, files);

    const Indexing first = index(root);
    ASSERT_TRUE(first.result.ok()) << L10n::tr(ShareIndexer::userText(first.result.error())).toStdString();
    EXPECT_TRUE(first.result->complete);
    const ShareIndex &indexed = first.result->index;
    EXPECT_EQ(indexed.entries.size(), files.size());
    for (const QString &f : files)
        EXPECT_EQ(indexed.entries.value(f).tth, expected.value(f)) << f.toStdString();
    const ShareIndexProgress last = first.progress.back();
    EXPECT_EQ(last.filesDone, last.filesTotal);
    EXPECT_EQ(last.bytesDone, last.bytesTotal);
    // The first report comes before any hashing and counts only the files taken over from an
    // earlier index; here there was none.
    EXPECT_EQ(first.progress.front().filesDone, 0);

    // Nothing changed: no helper is needed at all (a missing one would fail the run).
    const Indexing again = index(root, indexed, {QStringLiteral("/nonexistent/Treewarden"), SandboxLauncher::launcherPath()});
    ASSERT_TRUE(again.result.ok());
    EXPECT_EQ(again.result->index, indexed);
    // With nothing to hash, the first report is also the last and already shows all files done.
    ASSERT_EQ(again.progress.size(), 1u);
    EXPECT_EQ(again.progress[0].filesDone, again.progress[0].filesTotal);

    // One file touched: only it is hashed again; a renamed one too, under its new name.
    const QString touched = root + QLatin1Char('/') + files[0];
    // Only the modification time moves, to one second after the epoch; the access time is left
    // alone. The content is the same, so the file is hashed again because of its time and ends
    // with the same root.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(touched).constData(), times, 0);
    // Renaming keeps the inode and the times, but earlier entries are found by path, so the new
    // name has nothing to reuse.
    QFile::rename(root + QLatin1Char('/') + files[1], root + QStringLiteral("/renamed.bin"));
    const Indexing third = index(root, indexed);
    ASSERT_TRUE(third.result.ok());
    // Of the 10 files, the touched and the renamed one need hashing, so the run starts with 8
    // done.
    EXPECT_EQ(third.progress.front().filesDone, files.size() - 2);
    EXPECT_FALSE(third.result->index.entries.contains(files[1]));
    EXPECT_EQ(third.result->index.entries.value(QStringLiteral("renamed.bin")).tth, expected.value(files[1]));
    EXPECT_EQ(third.result->index.entries.value(files[0]).identity.modifiedSeconds, 1);
}

TEST(ShareIndexerRun, AFolderMadeAnewOffersNothingForReuse)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    writeFile(root + QStringLiteral("/a.txt"), "a");
    ShareIndex previous;
    previous.rootPath = root;
    // Device and inode that are not those of the folder just made, as if it had been replaced
    // since the last run.
    previous.rootDevice = 1;
    previous.rootInode = 1;
    previous.complete = true;
    // The previous index does not belong to this folder, so its entry cannot be reused and the
    // (missing) helper is needed: indexing is unavailable.
    struct stat st;
    ::lstat(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), &st);
    // The entry itself fits the file exactly, so the folder's own numbers are the only reason left
    // for not reusing it.
    previous.entries.insert(QStringLiteral("a.txt"),
                            {QStringLiteral("a.txt"),
                             {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)},
                             QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"), std::nullopt});
    const Indexing run = index(root, previous, {QStringLiteral("/nonexistent/Treewarden"), SandboxLauncher::launcherPath()});
    ASSERT_FALSE(run.result.ok());
    // A failure holds one of several error types; std::get throws, and so fails the test, if it is
    // not the indexer's own.
    EXPECT_EQ(std::get<ShareIndexerError>(run.result.error()).kind, Kind::unavailable);
    EXPECT_EQ(run.progress.front().filesDone, 0);
}

TEST(ShareIndexerRun, FoldersThatCannotBeShared)
{
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real");
    writeFile(real + QStringLiteral("/a.txt"), "a");
    // These refusals come before a helper is needed, so they are checked even where the sandbox
    // cannot run.
    EXPECT_EQ(std::get<ShareIndexerError>(index(QStringLiteral("/")).result.error()).kind, Kind::notAFolder);
    EXPECT_EQ(std::get<ShareIndexerError>(index(real + QStringLiteral("/a.txt")).result.error()).kind, Kind::notAFolder);
    EXPECT_EQ(std::get<ShareIndexerError>(index(dir.path() + QStringLiteral("/none")).result.error()).kind, Kind::notAFolder);
    // A link to a folder shares the folder it leads to.
    ASSERT_TRUE(QFile::link(real, dir.path() + QStringLiteral("/link")));
    // A plain return and not a skip, so that the checks above still count as a passed test.
    if (!sandboxUsable())
        return;
    const Indexing run = index(dir.path() + QStringLiteral("/link"));
    ASSERT_TRUE(run.result.ok());
    // The index records the resolved path, not the link, so its root stays a real folder.
    EXPECT_EQ(run.result->index.rootPath, QFileInfo(real).canonicalFilePath());
}

TEST(ShareIndexerRun, CancelledRunsReturnWhatTheyHave)
{
    if (!sandboxUsable())
        GTEST_SKIP() << "bubblewrap or rhash is not usable here";
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    writeFile(root + QStringLiteral("/a.bin"), content(4096, 1));
    std::stop_source stop;
    const Indexing run = index(root, std::nullopt, realHelpers(), std::nullopt, &stop);
    // Cancelling an update is no failure: it succeeds with an index marked incomplete. A walk on
    // its own reports a cancelled error instead. The stop came with the first report, before the
    // file was hashed, so there are no entries.
    ASSERT_TRUE(run.result.ok());
    EXPECT_FALSE(run.result->complete);
    EXPECT_FALSE(run.result->index.complete);
    EXPECT_TRUE(run.result->index.entries.isEmpty());
}

TEST(ShareIndexerHelper, AnswersThatFailTheRun)
{
    // Scripts stand in for the hashing helper, so only the sandbox is needed here and not rhash.
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "bubblewrap is not usable here";
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    writeFile(root + QStringLiteral("/a.txt"), "abc");
    struct stat st;
    ::lstat(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), &st);
    // The 3 is the length of abc. The identity must equal the one in the helper's line below for
    // that line to give an entry.
    const ShareIndex::Identity id{3, qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)};
    // One answer line: the word, the path field, then size, seconds, nanoseconds, device and inode
    // as in the identity, and the root last.
    const QByteArray hashed = "hashed 612e747874 3 " + QByteArray::number(id.modifiedSeconds) + ' ' +
                              QByteArray::number(id.modifiedNanoseconds) + ' ' + QByteArray::number(id.device) + ' ' +
                              QByteArray::number(id.inode) + " LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
    const struct {
        const char *name;
        QByteArray output;
        int status;
        // A result of done with exit status 0 makes the run complete even if some files were not
        // answered for; they are simply missing from the entries. A missing ready line, an unknown
        // or absent result, a non-zero status or a cancellation nobody asked for fails the run,
        // whatever was hashed before.
        std::optional<bool> complete; // none: fails with helperFailed
        int entries;
    } cases[] = {
        {"done after only some files", "ready\nresult done\n", 0, true, 0},
        {"done", "ready\n" + hashed + "\nresult done\n", 0, true, 1},
        {"no ready line", hashed + "\nresult done\n", 0, std::nullopt, 0},
        {"another result", "ready\nresult maybe\n", 0, std::nullopt, 0},
        {"no result", "ready\n", 0, std::nullopt, 0},
        {"non-zero exit", "ready\n" + hashed + "\nresult done\n", 3, std::nullopt, 0},
        {"cancelled by the helper unasked", "ready\n" + hashed + "\nresult cancelled\n", 1, std::nullopt, 0},
    };
    for (const auto &c : cases) {
        const QString script = dir.path() + QStringLiteral("/helper-") + QString::number(&c - cases);
        // The script reads its whole input before it answers, so the list of files can be written
        // to the end before the script exits. The answers contain no single quote and can stand
        // between quotes as they are.
        writeFile(script, "#!/bin/sh\nwhile read -r _; do :; done\nprintf '%s' '" + c.output + "'\nexit " + QByteArray::number(c.status) + "\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
        std::function<void(const ShareHashEvent &)> ignore = [](const ShareHashEvent &) {};
        // hash() is called directly, without the walk, so the list and the identity are exactly
        // those given here.
        const auto r = syncwait::wait(ShareIndexer::hash({{QStringLiteral("a.txt"), id}}, root,
                                                         {script, SandboxLauncher::launcherPath()}, std::nullopt, ignore, {}));
        if (!c.complete) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(std::get<ShareIndexerError>(r.error()).kind, Kind::helperFailed) << c.name;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r->complete, *c.complete) << c.name;
        EXPECT_EQ(int(r->entries.size()), c.entries) << c.name;
    }
}

namespace {
// A Qt message handler is a plain function and cannot capture anything, so the warnings are
// gathered in a global.
QStringList g_warnings;
void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}
}

TEST(ShareIndexerHelper, ASilentHelperIsLoggedAndStillWaitedFor)
{
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "bubblewrap is not usable here";
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    QDir().mkpath(root);
    const QString script = dir.path() + QStringLiteral("/helper");
    // The ready line is flushed because Python holds back output to a pipe; without that it would
    // arrive together with the result, after the sleep. The silence to be noticed is the second
    // between the two lines.
    writeFile(script, "#!/usr/bin/python3\nimport sys, time\nsys.stdin.read()\nprint(\"ready\", flush=True)\ntime.sleep(1)\nprint(\"result done\")\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
    // The list is shared by the whole process and could still hold warnings from an earlier run of
    // this test.
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    std::function<void(const ShareHashEvent &)> ignore = [](const ShareHashEvent &) {};
    // The file named here does not exist and its identity is made up; the script never looks at
    // it.
    const auto r = syncwait::wait(ShareIndexer::hash({{QStringLiteral("a"), {1, 0, 0, 0, 0}}}, root,
                                                     {script, SandboxLauncher::launcherPath(), std::chrono::milliseconds(200)},
                                                     std::nullopt, ignore, {}));
    // Put back before the first ASSERT, which could leave the test early and keep the handler in
    // place for later ones.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(r.ok());
    // The warning does not end the helper: its result, a second later, still counts.
    EXPECT_TRUE(r->complete);
    // Once per silence: a slow sandbox start under load may make a second one.
    ASSERT_FALSE(g_warnings.isEmpty());
    EXPECT_LE(g_warnings.size(), 2);
    for (const QString &w : g_warnings)
        EXPECT_TRUE(w.contains(root)) << w.toStdString();
}

TEST(ShareIndexerSandbox, TheHelperReadsNothingOutsideTheShare)
{
    if (!sandboxUsable())
        GTEST_SKIP() << "bubblewrap or rhash is not usable here";
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/share");
    const QString secret = dir.path() + QStringLiteral("/secret.txt");
    writeFile(root + QStringLiteral("/inside.txt"), "inside");
    writeFile(secret, "secret");
    // The link lies inside the share and its target outside, so finding the name must not be
    // enough to read the content.
    ASSERT_TRUE(QFile::link(secret, root + QStringLiteral("/link.txt")));

    // The confinement itself: a program under the indexing profile sees the share and nothing
    // else of the user's files.
    const auto cat = [&](const QString &file) {
        int out[2];
        // Close-on-exec keeps stray copies of the pipe out of the child; it gets the write end
        // only as its standard output.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        auto confined = SandboxLauncher::spec(SandboxProfile::shareIndex, SandboxLauncher::launcherPath(),
                                              QStringLiteral("/usr/bin/cat"), {{QStringLiteral("SHARE_ROOT"), root}},
                                              {file});
        EXPECT_TRUE(confined.ok());
        HelperProcessSpec spec = confined.value();
        spec.standardOutput = out[1];
        auto handle = HelperProcessHandle::create(spec);
        // Once the child has started, this side closes its own write end. As long as that was
        // open, the read loop below would never come to an end.
        EXPECT_TRUE(handle->start().ok());
        ::close(out[1]);
        QByteArray output;
        char buffer[4096];
        ssize_t n;
        // The output is read to its end before the exit is waited for, so a child with more output
        // than the pipe holds cannot get stuck.
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, qsizetype(n));
        ::close(out[0]);
        const std::optional<int> status = syncwait::wait(handle->waitForExit());
        // A non-zero status, or none at all, gives an empty answer, so a file that cat could not
        // read compares equal to nothing.
        return status == 0 ? output : QByteArray();
    };
    // This case gives the next two their meaning: cat does run and read under the profile, so an
    // empty answer there comes from the confinement.
    EXPECT_EQ(cat(root + QStringLiteral("/inside.txt")), QByteArray("inside"));
    EXPECT_EQ(cat(secret), QByteArray());
    EXPECT_EQ(cat(root + QStringLiteral("/link.txt")), QByteArray());
    // Only a plain absolute folder is ever bound: never the whole file system or a path that
    // climbs out of itself.
    for (const QString &unsafe : {QStringLiteral("/"), QStringLiteral("relative"), root + QStringLiteral("/../..")}) {
        const QStringList args = SandboxLauncher::arguments(SandboxProfile::shareIndex, QStringLiteral("/usr/bin/cat"),
                                                            {{QStringLiteral("SHARE_ROOT"), unsafe}}, {});
        bool bound = false;
        // Looks at neighbouring arguments, since bubblewrap takes the source folder right after
        // --ro-bind; stopping one short keeps the second index in range.
        for (qsizetype i = 0; i + 1 < args.size(); ++i)
            bound = bound || (args[i] == QLatin1String("--ro-bind") && args[i + 1] == unsafe);
        EXPECT_FALSE(bound) << unsafe.toStdString();
    }
    const QStringList args = SandboxLauncher::arguments(SandboxProfile::shareIndex, QStringLiteral("/usr/bin/cat"),
                                                        {{QStringLiteral("SHARE_ROOT"), root}}, {});
    // Respectively: new namespaces for everything, network included; an end together with the
    // parent; and an environment without the user's variables. A --share-net would give the
    // network back, so it must not appear.
    for (const char *flag : {"--unshare-all", "--die-with-parent", "--clearenv"})
        EXPECT_TRUE(args.contains(QLatin1String(flag))) << flag;
    EXPECT_FALSE(args.contains(QStringLiteral("--share-net")));

    // The real helper asked for a link, a path out of the share and a missing file hashes none.
    struct stat st;
    ::lstat(QFile::encodeName(root + QStringLiteral("/inside.txt")).constData(), &st);
    const ShareIndex::Identity inside{6, qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)};
    std::vector<ShareHashEvent> events;
    std::function<void(const ShareHashEvent &)> record = [&events](const ShareHashEvent &e) { events.push_back(e); };
    // The first two carry the size 6 and otherwise zeros. Only the last has the identity of a real
    // file in the share.
    const auto r = syncwait::wait(ShareIndexer::hash({{QStringLiteral("link.txt"), {6, 0, 0, 0, 0}},
                                                      {QStringLiteral("../secret.txt"), {6, 0, 0, 0, 0}},
                                                      {QStringLiteral("inside.txt"), inside}},
                                                     root, realHelpers(), std::nullopt, record, {}));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->entries.size(), 1u);
    EXPECT_EQ(r->entries[0].path, QStringLiteral("inside.txt"));
    // The two refused files are still reported as finished, each with the 6 bytes it was listed
    // with and false for not hashed.
    EXPECT_EQ(std::count(events.begin(), events.end(), ShareHashEvent::finished(6, false)), 2);
}
