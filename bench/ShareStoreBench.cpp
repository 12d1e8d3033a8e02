// Times the share store's storage work on a catalog of many files: writing the own file list
// "files.xml.bz2" against `bzip2 -9` compressing the same XML, the peak memory of the write,
// storing the binary catalog, and reading it back at start (alone, and as the store does it,
// with the published names, the skip list and the TTH lookup).
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {
// A TTH is 192 bits, written as 39 base32 characters of 5 bits. The first 38 hold 190 bits, so the
// last one carries 2 bits followed by three zero bits. Only the values 0, 8, 16 and 24 are
// possible there, which are A, I, Q and Y.
QString randomTTH(std::mt19937_64 &random)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text(39, Qt::Uninitialized);
    for (int i = 0; i < 38; ++i)
        text[i] = QLatin1Char(alphabet[random() % 32]);
    text[38] = QLatin1Char("AIQY"[random() % 4]);
    return text;
}

// Shared folders that look like a real share: folders of albums and films, files with names of
// a few words, about one in twenty with media facts.
ShareCatalog makeCatalog(qint64 files, int folders)
{
    // The fixed seed gives the same catalog for the same arguments, so runs can be compared.
    std::mt19937_64 random(42);
    const char *words[] = {"Night", "Blue", "Road", "Live", "Remaster", "Chapter", "Episode", "Sound", "Track", "Part"};
    ShareCatalog catalog;
    catalog.cid = randomTTH(random);
    // Whole division drops the remainder: 1,000,005 files in 10 folders make 1,000,000. The counts
    // printed later come from the catalog, not from the argument.
    const qint64 perFolder = files / folders;
    for (int f = 0; f < folders; ++f) {
        ShareIndex index;
        index.name = QStringLiteral("Share %1").arg(f);
        index.rootPath = QStringLiteral("/srv/share%1").arg(f);
        index.complete = true;
        index.entries.reserve(perFolder);
        for (qint64 i = 0; i < perFolder; ++i) {
            ShareIndex::Entry e;
            // i / 50 and i % 50 both appear in the path and together determine i, so no two paths
            // in a folder are equal and no insert below replaces an earlier entry. For i = 12345
            // the path starts with "Chapter 2/Live 246/45".
            e.path = QStringLiteral("%1 %2/%3 %4/%5 %6 %7.%8")
                         .arg(QLatin1String(words[i % 10]))
                         .arg(i / 5000)
                         .arg(QLatin1String(words[(i / 7) % 10]))
                         .arg(i / 50)
                         .arg(i % 50, 2, 10, QLatin1Char('0'))
                         .arg(QLatin1String(words[random() % 10]))
                         .arg(QLatin1String(words[random() % 10]))
                         .arg(i % 20 == 0 ? QStringLiteral("mkv") : QStringLiteral("flac"));
            e.identity = {qint64(random() % 4'000'000'000ull), qint64(1'700'000'000 + i), qint64(i % 1000), 64769,
                          quint64(1000 + i)};
            e.tth = randomTTH(random);
            if (i % 20 == 0)
                e.media = MediaSummary::raw(5'000'000, QStringLiteral("1920x1080"), 3600, QStringLiteral("avc1"),
                                            QStringLiteral("mp4a"));
            index.entries.insert(e.path, e);
        }
        catalog.folders.append(std::move(index));
    }
    return catalog;
}

// The field is matched as a line prefix and must include its colon. A line such as "VmRSS: 2048
// kB" gives 2048; -1 means the file could not be read or has no such field.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Writing 5 sets the process's peak (VmHWM) back to its present resident size. Without that, the
// peak read later could stem from building the catalog. If the file cannot be opened, the old peak
// stays.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 files = 1'000'000;
    // Stops one short of the end because the value follows the flag. If the flag is repeated, the
    // last one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--files") == 0)
            files = QByteArray(argv[i + 1]).toLongLong();
    QTemporaryDir dir;
    const ShareIndexStorage storage(dir.filePath(QStringLiteral("Share")));
    // The list file is opened directly further down, and open() does not create missing folders.
    QDir().mkpath(storage.directory());

    QElapsedTimer t;
    t.start();
    const ShareCatalog catalog = makeCatalog(files, 10);
    std::printf("catalog of %lld files made in %.2f s\n", catalog.fileCount(), seconds(t));

    // The own list alone, as the storage writer makes it.
    resetPeak();
    // Read while the catalog is already in memory, so the difference from the peak is what the
    // list writing added: 600 MiB before and a peak of 650 MiB print as +50.
    const qint64 before = statusKiB("VmRSS:");
    const QString listPath = storage.path(ShareStore::kListFileName);
    t.restart();
    {
        // Preparing the directories is part of the measured step, in both time and peak memory.
        // The block also frees them before the clock is read.
        const auto directories = ShareStore::listDirectories(catalog, ShareSkipList(), {});
        const int fd = ::open(QFile::encodeName(listPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const auto written = DCFileListWriter::writeCompressed(directories, catalog.cid, ShareStore::kGenerator, fd,
                                                               ShareStore::kListLimit);
        ::close(fd);
        if (!written) {
            std::printf("the list could not be written\n");
            return 1;
        }
    }
    const double listSeconds = seconds(t);
    const qint64 peak = statusKiB("VmHWM:");
    std::printf("own list: %.2f s, %lld bytes compressed; RSS before %lld MiB, peak %lld MiB (+%lld MiB)\n",
                listSeconds, qint64(QFileInfo(listPath).size()), before / 1024, peak / 1024, (peak - before) / 1024);

    // bzip2 -9 over the very same XML.
    const auto xml = DCFileListWriter::xml(ShareStore::listDirectories(catalog, ShareSkipList(), {}), catalog.cid,
                                           ShareStore::kGenerator);
    const QString xmlPath = dir.filePath(QStringLiteral("files.xml"));
    {
        // The inner block closes the file, which flushes it, before bzip2 opens it as its input.
        QFile out(xmlPath);
        out.open(QIODevice::WriteOnly);
        out.write(xml.value());
    }
    QProcess bzip2;
    bzip2.setStandardInputFile(xmlPath);
    bzip2.setStandardOutputFile(dir.filePath(QStringLiteral("files.xml.bz2.ref")));
    // The XML is already on disk by now, so this time covers starting bzip2, reading and
    // compressing, while the own list's time also includes producing the XML.
    t.restart();
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-9"), QStringLiteral("-c")});
    bzip2.waitForFinished(-1);
    const double bzipSeconds = seconds(t);
    std::printf("bzip2 -9 on the same %lld bytes of XML: %.2f s; own list / bzip2 = %.2f\n",
                qint64(xml.value().size()), bzipSeconds, listSeconds / bzipSeconds);

    // The whole storage step: the binary catalog, then the list.
    t.restart();
    // The load and the store start below read what this leaves in the storage, so a failure ends
    // the bench.
    if (!ShareStore::save(catalog, ShareSkipList(), {}, storage)) {
        std::printf("saving failed\n");
        return 1;
    }
    std::printf("save (catalog %lld bytes + list): %.2f s\n", storage.indexBytes(), seconds(t));

    // Reading it back at start.
    t.restart();
    // The result has two layers, the outcome of the load and a catalog that may be absent; -1 is
    // printed if either is missing.
    const auto loaded = storage.load();
    std::printf("catalog load: %.2f s (%lld entries)\n", seconds(t), loaded && *loaded ? (*loaded)->fileCount() : -1);
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults")));
    QList<ShareStore::Folder> folders;
    // The store is given the same folder names and root paths as the saved catalog has.
    for (const ShareIndex &index : catalog.folders)
        folders.append({index.name, index.rootPath, std::nullopt});
    defaults.set(ShareStore::kFoldersKey, ShareStore::encodeFolders(folders));
    ShareStoreOptions options;
    // No catalog size is above the largest qint64, so this threshold is never passed. The time is
    // taken as soon as the constructor returns, and the printed phase tells whether the store was
    // ready by then.
    options.readsInBackgroundAbove = std::numeric_limits<qint64>::max();
    t.restart();
    ShareStore store(defaults, storage, options);
    std::printf("store start with the catalog (names, lookup): %.2f s, phase ready: %s\n", seconds(t),
                store.phase() == ShareStore::Phase::ready() ? "yes" : "no");
    return 0;
}
