// The text and folder pools, and the local file-name rules the folder layout builds on.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/foundation/TextPool.h"

#include <gtest/gtest.h>

namespace {

// A copy with storage of its own, so that sharing can be seen by address.
QString fresh(const QString &text) { return QString(text.constData(), text.size()); }

// The threshold is 16 bytes of UTF-8, not 16 characters. A text of 15 ASCII letters comes back
// equal but is not stored, while one of 16 is.
TEST(TextPool, ShortTextsStayOutAndLongOnesAreShared)
{
    TextPool pool(40'000);
    const QString fifteen = QStringLiteral("abcdefghijklmno");
    EXPECT_EQ(pool.shared(fifteen), fifteen);
    EXPECT_EQ(pool.size(), 0);

    const QString sixteen = QStringLiteral("abcdefghijklmnop");
    // Both arguments have buffers of their own, so equal addresses below can only come from the
    // pool handing out its stored copy. Passing the same QString twice would prove nothing, since
    // Qt already shares its buffer.
    const QString first = pool.shared(fresh(sixteen));
    const QString again = pool.shared(fresh(sixteen));
    EXPECT_EQ(pool.size(), 1);
    EXPECT_EQ(again, sixteen);
    EXPECT_EQ(again.constData(), first.constData());

    // Eight Cyrillic letters are 16 UTF-8 bytes though only 8 UTF-16 units.
    pool.shared(QStringLiteral("абвгдежз"));
    EXPECT_EQ(pool.size(), 2);
}

TEST(TextPool, StopsGrowingAtItsLimit)
{
    TextPool pool(40'000);
    const QString early = QStringLiteral("nickname-number-early");
    const QString pooledEarly = pool.shared(fresh(early));
    // The early text is already entry one, so this loop adds 39,999 more. It ends only because the
    // prefix alone is 16 bytes: a shorter text would stay out of the pool and the size would never
    // reach the limit.
    for (int i = 1; pool.size() < pool.limit(); ++i)
        pool.shared(QStringLiteral("nickname-number-%1").arg(i));
    const QString late = QStringLiteral("nickname-after-the-limit");
    const QString given = fresh(late);
    // A full pool returns the caller's own text, still in the caller's buffer, instead of evicting
    // an entry or failing. The named variable keeps that buffer alive for the comparison.
    EXPECT_EQ(pool.shared(given).constData(), given.constData());
    EXPECT_EQ(pool.size(), 40'000);
    // Lookups go on working at the limit, so a text stored earlier is still shared.
    EXPECT_EQ(pool.shared(fresh(early)).constData(), pooledEarly.constData());
    EXPECT_EQ(TextPool::hubs().limit(), 4'000);
    EXPECT_EQ(TextPool::names().limit(), 40'000);
}

TEST(FolderPool, NormalizesWithoutTheFileSystem)
{
    struct Case {
        const char *written;
        const char *path;
    };
    // Relative and empty input is anchored at the root, and ".." at the root is dropped:
    // "/a/b/../../.." goes to "/a", then "/", and the third ".." changes nothing.
    const std::vector<Case> cases{
        {"/Users/a/../b/./c/", "/Users/b/c"}, {"/Users/b/c", "/Users/b/c"}, {"/../x", "/x"},
        {"a/b", "/a/b"},                      {"", "/"},                    {"/", "/"},
        {"//x///y//", "/x/y"},                {"/a/b/../../..", "/"},
    };
    FolderPool pool;
    for (const auto &c : cases)
        EXPECT_EQ(pool.folder(QString::fromUtf8(c.written)), QString::fromUtf8(c.path)) << c.written;
    // Equal folders share one text; a repeated spelling is answered from the written map.
    const QString a = pool.folder(QStringLiteral("/Users/a/../b/./c/"));
    const QString b = pool.folder(QStringLiteral("/Users/b/c"));
    EXPECT_EQ(a.constData(), b.constData());
}

TEST(FolderPool, FullMapsStillAnswerRight)
{
    FolderPool pool;
    // These paths are already in normal form and all differ, so each call adds one entry to both
    // maps and the two fill together.
    for (int i = 0; pool.folderCount() < FolderPool::mapLimit; ++i)
        pool.folder(QStringLiteral("/f/%1").arg(i));
    EXPECT_EQ(pool.folderCount(), FolderPool::mapLimit);
    EXPECT_EQ(pool.asWrittenCount(), FolderPool::mapLimit);
    EXPECT_EQ(pool.folder(QStringLiteral("/late/../later/")), QStringLiteral("/later"));
    // Asked twice on purpose: with both maps full the first answer cannot be remembered, so the
    // second has to be worked out again and must still be right.
    EXPECT_EQ(pool.folder(QStringLiteral("/late/../later/")), QStringLiteral("/later"));
    EXPECT_EQ(pool.folderCount(), FolderPool::mapLimit);
    EXPECT_EQ(pool.asWrittenCount(), FolderPool::mapLimit);
}

TEST(SingleDownloadDestination, ProposedNames)
{
    struct Case {
        QString remote, proposed;
    };
    // Repairs can leave nothing, as with "...", and then a fixed name is used. The ".brpart"
    // ending gets a suffix because validateFileName refuses it, as the next test shows.
    const std::vector<Case> cases{
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("  ..hidden  "), QStringLiteral("hidden")},
        {QStringLiteral("..."), QStringLiteral("download")},
        {QStringLiteral("x.brpart"), QStringLiteral("x.brpart.download")},
        {QString(300, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        {QStringLiteral("tab\there"), QStringLiteral("tab_here")},
        // Direction marks would disguise the name's ending: "photo\u202Egpj.exe" shows as "photoexe.jpg".
        {QStringLiteral("photo") + QChar(0x202E) + QStringLiteral("gpj.exe"), QStringLiteral("photo_gpj.exe")},
        {QChar(0x2067) + QStringLiteral("a") + QChar(0x2069) + QChar(0x200F) + QStringLiteral("b") + QChar(0x061C),
         QStringLiteral("_a__b_")},
        {QStringLiteral("שלום.txt"), QStringLiteral("שלום.txt")}, // right-to-left letters themselves stay
    };
    for (const auto &c : cases)
        EXPECT_EQ(SingleDownloadDestination::proposedFileName(c.remote), c.proposed) << c.remote.toStdString();
}

// Validation refuses where proposing repairs: " x" is turned down here, not trimmed.
TEST(SingleDownloadDestination, ValidatedNames)
{
    struct Case {
        QString name;
        bool ok;
    };
    // The 255 and 256 rows are ASCII, so they pin the limit's value but not whether it counts
    // bytes or characters.
    const std::vector<Case> cases{
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral(".hidden"), false},
        {QStringLiteral("x.brpart"), false},
        {QStringLiteral(" x"), false},
        {QStringLiteral("x "), false},
        {QStringLiteral("a\tb"), false},
        {QString(256, QLatin1Char('n')), false},
        {QString(255, QLatin1Char('n')), true},
        {QStringLiteral("a b"), true},
        {QStringLiteral("x.brpart.download"), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SingleDownloadDestination::validateFileName(c.name).ok(), c.ok) << c.name.toStdString();
}

} // namespace
