/*
 * Pins how the queue's small value types behave as keys and as text: equality, hashing, raw
 * values, computed progress and localized messages. Enumeration values are taken to their raw form
 * and back, query keys go through a QSet, and error messages go through L10n::tr in Russian and
 * English. Two constants spell one visible path in two ways, so that a comparison which normalized
 * Unicode would be caught. The tests keep no state between them and can run in any order.
 */
#include "AppLocalization/L10n.h"
#include "QueueCore/QueueCoreChange.h"
#include "QueueCore/QueueCoreDeltaError.h"
#include "QueueCore/QueueCoreRecord.h"
#include "QueueCore/QueueQuery.h"
#include "QueueCore/QueueRow.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// Both show the same accented letter, but one is a single code point (C3 A9 in UTF-8) and the
// other a plain e with a combining accent (65 CC 81). On a file system that compares bytes they
// name two files.
const QString precomposed = QStringLiteral("/q/caf\u00e9.txt");
const QString decomposed = QStringLiteral("/q/cafe\u0301.txt");

TEST(QueueValueTypes, PriorityRawValuesAreBoundedAndOrdered)
{
    EXPECT_FALSE(queuePriorityFromRaw(6));
    EXPECT_FALSE(queuePriorityFromRaw(-1));
    for (int raw = 0; raw <= 5; ++raw) {
        // ASSERT rather than EXPECT, because the next two lines dereference the optional.
        ASSERT_TRUE(queuePriorityFromRaw(raw));
        EXPECT_EQ(rawValue(*queuePriorityFromRaw(raw)), raw);
        EXPECT_EQ(allQueuePriorities[size_t(raw)], *queuePriorityFromRaw(raw));
    }
    EXPECT_EQ(title(QueuePriority::paused), L10n::tr(ru("Пауза")));
    EXPECT_EQ(L10n::tr(ru("Пауза"), AppLanguage::english), QStringLiteral("Paused"));
}

// Sorts are hashed by their raw text: two sorts sharing one would be one key.
TEST(QueueValueTypes, SortRawValuesAreDistinct)
{
    QSet<QString> seen;
    for (QueueSort s : allQueueSorts)
        seen.insert(rawValue(s));
    // The set drops duplicates, so two sorts with one raw text would leave it smaller than the
    // array.
    EXPECT_EQ(seen.size(), qsizetype(allQueueSorts.size()));
    EXPECT_EQ(rawValue(QueueSort::progress), QStringLiteral("progress"));
}

TEST(QueueValueTypes, TargetsCompareByteForByte)
{
    ASSERT_NE(precomposed.toUtf8(), decomposed.toUtf8());
    EXPECT_NE(QueueCoreRecord(precomposed, 1, QueuePriority::low, 0), QueueCoreRecord(decomposed, 1, QueuePriority::low, 0));
    EXPECT_EQ(QueueCoreRecord(precomposed, 1, QueuePriority::low, 0), QueueCoreRecord(precomposed, 1, QueuePriority::low, 0));
    EXPECT_NE(QueueCoreChange::remove(precomposed), QueueCoreChange::remove(decomposed));
    EXPECT_EQ(QueueCoreChange::remove(precomposed), QueueCoreChange::remove(precomposed));
    EXPECT_NE(QueueCoreChange::update(precomposed, QueuePriority::low, 0),
              QueueCoreChange::update(decomposed, QueuePriority::low, 0));
}

TEST(QueueValueTypes, ChangeKindsNeverCompareEqual)
{
    const QString t = QStringLiteral("/a/b");
    const auto update = QueueCoreChange(t, QueuePriority::normal, 0);
    const auto insert = QueueCoreChange::insert(t, 0, QueuePriority::normal, 0);
    EXPECT_NE(update, insert);
    EXPECT_FALSE(update.isStructural());
    EXPECT_TRUE(insert.isStructural());
    EXPECT_TRUE(QueueCoreChange::remove(t).isStructural());
    EXPECT_EQ(insert.target(), t);
    // Only the index differs here, so the position is part of an insert's identity.
    EXPECT_NE(insert, QueueCoreChange::insert(t, 1, QueuePriority::normal, 0));
}

TEST(QueueValueTypes, RowProgress)
{
    struct Case {
        qint64 size, downloaded;
        double progress;
    };
    // A size of 0 or -1 gives 0 instead of a division, and more bytes than the size are not
    // clamped: 150 of 100 is 1.5.
    for (const Case &c : {Case{0, 0, 0}, Case{-1, 0, 0}, Case{1024, 512, 0.5}, Case{100, 150, 1.5}}) {
        QueueRow row(1, QStringLiteral("x"), QStringLiteral("/"), QStringLiteral("/"), c.size, c.downloaded,
                     QueuePriority::normal);
        EXPECT_DOUBLE_EQ(row.progress(), c.progress) << c.size << " " << c.downloaded;
    }
}

TEST(QueueValueTypes, QuerySearchIsPartOfTheKeyExactlyAsTyped)
{
    QueueQuery a(std::nullopt, QStringLiteral("abc"), false, std::nullopt, QueueSort::name, true);
    QueueQuery b = a;
    // One trailing blank makes another key: the search text is neither trimmed nor normalized.
    b.search += QLatin1Char(' ');
    EXPECT_NE(a, b);
    QSet<QueueQuery> keys{a, b, a};
    EXPECT_EQ(keys.size(), 2);
    QueueQuery c = a;
    c.priority = QueuePriority::paused;
    EXPECT_NE(a, c);
    EXPECT_NE(qHash(a, 0), qHash(c, 0));
}

TEST(QueueValueTypes, LimitErrorCarriesItsFragment)
{
    const QString fragment = QStringLiteral("более 250 000 папок");
    const auto e = QueueCoreDeltaError::limitExceeded(fragment);
    EXPECT_EQ(L10n::tr(e.message(), AppLanguage::russian),
              QStringLiteral("Обновление очереди превышает безопасный предел: ") + fragment);
    EXPECT_EQ(e.errorDescription(), L10n::tr(e.message()));
    // English uses the translation of the placeholder key, with the fragment as its argument.
    EXPECT_EQ(L10n::tr(e.message(), AppLanguage::english),
              QStringLiteral("The queue update exceeds a safety limit: ") + fragment);
    EXPECT_EQ(QueueCoreDeltaError::staleRevision(2, 1), QueueCoreDeltaError::staleRevision(2, 1));
    EXPECT_NE(QueueCoreDeltaError::staleRevision(2, 1), QueueCoreDeltaError::staleRevision(3, 1));
    EXPECT_EQ(L10n::tr(QueueCoreDeltaError::cancelled().message(), AppLanguage::russian),
              QStringLiteral("Обновление очереди отменено."));
}

}
