// The share search index on a share of a million files (default; the first argument changes
// it): build time and the memory the index holds (its arrays, and the growth of the process's
// resident set), then the answer time of single searches — one word, several words, a TTH,
// and a word found nowhere — each run fresh (the answer cache off) and averaged, and the slowest
// of some ten thousand searches of short words and pieces of names.
// A second argument ("word|word") times that one search alone, for a profiler.
#include "BrindleApp/uploads/search/ShareSearchIndex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The machine is shared: the load over the last minute goes with the figures.
QString loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (!load.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(load.readAll().split(' ').first());
}

QString rootOf(std::uint64_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString r(39, u'A');
    for (int i = 0; i < 38; ++i, n = n * 6364136223846793005ULL + 1442695040888963407ULL)
        r[i] = QLatin1Char(alphabet[(n >> 59) & 31]);
    r[38] = u'Q';
    return r;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const QStringList words{QStringLiteral("blue"),  QStringLiteral("river"), QStringLiteral("night"),
                            QStringLiteral("mix"),   QStringLiteral("live"),  QStringLiteral("remaster"),
                            QStringLiteral("album"), QStringLiteral("демо"),  QStringLiteral("session"),
                            QStringLiteral("track"), QStringLiteral("edit"),  QStringLiteral("version")};
    const QStringList kinds{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("jpg"), QStringLiteral("mkv"),
                            QStringLiteral("txt"), QStringLiteral("iso")};
    std::mt19937_64 random(7);
    QList<ShareIndex::Entry> entries;
    entries.reserve(files);
    for (int i = 0; i < files; ++i) {
        ShareIndex::Entry e;
        e.path = QStringLiteral("Artist %1/Album %2/%3 %4 %5.%6")
                     .arg(i / 2000)
                     .arg(i / 20)
                     .arg(words[int(random() % words.size())], words[int(random() % words.size())])
                     .arg(i)
                     .arg(kinds[int(random() % kinds.size())]);
        e.identity.size = qint64(random() % 50'000'000);
        e.tth = rootOf(std::uint64_t(i) + 1);
        entries.append(std::move(e));
    }
    const QList<ShareSearchIndex::Directory> directories{{QStringLiteral("Music"), entries}};
    entries.clear();
    entries.squeeze();

    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    const ShareSearchIndex index(directories);
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;
    const long after = residentKiB();
    std::printf("files %d: build %.0f ms, index arrays %.1f MiB (of them trigram lists %.1f MiB, byte lists %.1f MiB, "
                "four-byte gram bits %.1f MiB), resident growth %.1f MiB, load average %s\n",
                files, buildMs, double(index.bytesHeld()) / 1048576.0,
                double(index.fileGrams.bytesHeld() + index.folderGrams.bytesHeld()) / 1048576.0,
                double(index.fileBytes.bytesHeld() + index.folderBytes.bytesHeld()) / 1048576.0,
                double(index.fileQuads.bytesHeld()) / 1048576.0, double(after - before) / 1024.0,
                qPrintable(loadAverage()));

    struct Case {
        const char *name;
        HubIncomingSearch search;
    };
    auto words_ = [](QStringList terms) {
        HubIncomingSearch s;
        s.terms = std::move(terms);
        return s;
    };
    HubIncomingSearch byRoot;
    byRoot.type = 9;
    byRoot.tth = rootOf(std::uint64_t(files / 2) + 1);
    const Case cases[] = {
        {"one word", words_({QStringLiteral("remaster")})},
        {"several words", words_({QStringLiteral("artist 12"), QStringLiteral("night"), QStringLiteral("live")})},
        {"TTH", byRoot},
        {"no match", words_({QStringLiteral("zyzzyva")})},
        {"no match, common trigrams", words_({QStringLiteral("blue"), QStringLiteral("version 4x")})},
        // Every word is common, no file holds all three: the whole share is walked.
        {"no match, full walk", words_({QStringLiteral("blue"), QStringLiteral("river"), QStringLiteral("night")})},
        // One-letter words, each in a sixth of the files ("jpg", "flac"), never together.
        {"no match, short words", words_({QStringLiteral("j"), QStringLiteral("f")})},
        {"several short words", words_({QStringLiteral("mp"), QStringLiteral("x"), QStringLiteral("7")})},
    };
    for (const Case &c : cases) {
        const int rounds = 200;
        qsizetype found = 0;
        clock.restart();
        for (int i = 0; i < rounds; ++i)
            found = index.walk(c.search, 10).size();
        std::printf("%-26s %8.3f ms per search (%lld answers)\n", c.name, double(clock.nsecsElapsed()) / 1e6 / rounds,
                    static_cast<long long>(found));
    }

    if (argc > 2) { // one search, repeated, for a profiler: bench_sharesearch FILES "word|word"
        HubIncomingSearch s;
        s.terms = QString::fromUtf8(argv[2]).split(u'|');
        double best = 1e300;
        for (int r = 0; r < 2000; ++r) {
            clock.restart();
            index.walk(s, 10);
            best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("\"%s\": fastest %.3f ms\n", argv[2], best);
        return 0;
    }
    // Whatever the words: every pair of one-letter words and every two-letter word over the
    // letters of the names, and random pairs of short words and of pieces cut from the names
    // (three to six bytes: common trigrams, rarely together). Each search is timed three times and
    // its fastest time counts (the machine is shared); the slowest search is the figure.
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789 .-демо");
    struct Timed {
        double ms;
        QStringList terms;
        qsizetype answers;
    };
    std::vector<Timed> timed;
    const auto timeSearch = [&](const HubIncomingSearch &s, QStringList shown) {
        double best = 1e300;
        qsizetype answers = 0;
        for (int r = 0; r < 3; ++r) {
            clock.restart();
            answers = index.walk(s, 10).size();
            best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
        }
        timed.push_back({best, std::move(shown), answers});
    };
    const auto time = [&](QStringList terms) {
        HubIncomingSearch s;
        s.terms = terms;
        timeSearch(s, std::move(terms));
    };
    // The single searches above count among them, the same way.
    for (const Case &c : cases)
        timeSearch(c.search, c.search.type == 9 ? QStringList{QStringLiteral("TTH")} : c.search.terms);
    for (const QChar a : letters)
        for (const QChar b : letters) {
            if (a < b)
                time({QString(a), QString(b)});
            time({QString(a) + b});
        }
    std::mt19937_64 pick(3);
    const auto letter = [&] { return QString(letters[qsizetype(pick() % std::uint64_t(letters.size()))]); };
    const auto piece = [&] {
        const QString name = QStringLiteral("%1 %2 %3.%4")
                                 .arg(words[int(pick() % std::uint64_t(words.size()))],
                                      words[int(pick() % std::uint64_t(words.size()))])
                                 .arg(pick() % std::uint64_t(files))
                                 .arg(kinds[int(pick() % std::uint64_t(kinds.size()))]);
        const auto length = qsizetype(3 + pick() % 4);
        return name.mid(qsizetype(pick() % std::uint64_t(std::max<qsizetype>(1, name.size() - length))), length);
    };
    for (int k = 0; k < 2000; ++k) {
        time({letter() + letter(), letter() + letter()});
        time({letter() + letter(), letter()});
        time({piece(), piece()});
        time({piece(), letter()});
    }
    std::sort(timed.begin(), timed.end(), [](const Timed &x, const Timed &y) { return x.ms < y.ms; });
    std::printf("%zu searches (those above, short words and name pieces): median %.3f ms, 99th percentile %.3f ms, "
                "slowest %.3f ms (load average %s)\n",
                timed.size(), timed[timed.size() / 2].ms, timed[timed.size() * 99 / 100].ms, timed.back().ms,
                qPrintable(loadAverage()));
    // The words shorter than a trigram on their own: the ones the byte lists serve.
    const auto shortOnly = std::find_if(timed.rbegin(), timed.rend(), [](const Timed &t) {
        return std::all_of(t.terms.begin(), t.terms.end(), [](const QString &w) { return w.size() <= 2; });
    });
    std::printf("slowest of one- and two-letter words alone: %.3f ms: \"%s\"\n", shortOnly->ms,
                qPrintable(shortOnly->terms.join(QStringLiteral("\", \""))));
    for (size_t k = timed.size() - 3; k < timed.size(); ++k)
        std::printf("  %.3f ms: \"%s\" (%lld answers)\n", timed[k].ms,
                    qPrintable(timed[k].terms.join(QStringLiteral("\", \""))), static_cast<long long>(timed[k].answers));
    return 0;
}
