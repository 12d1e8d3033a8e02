// The row steps between the user rows drawn and the rows published: departures, arrivals and
// changed records at an unchanged order, or none (a reload) for a new order or a large change.
#include "BrindleApp/hubs/HubUserRowSteps.h"

#include <gtest/gtest.h>

namespace {

QList<HubUser> users(std::initializer_list<const char *> nicks)
{
    QList<HubUser> out;
    for (const char *n : nicks)
        out.append(HubUser{QString::fromUtf8(n)});
    return out;
}

QList<HubUser> numbered(const QString &prefix, int count)
{
    QList<HubUser> out;
    for (int i = 0; i < count; ++i)
        out.append(HubUser{prefix + QString::number(i)});
    return out;
}

} // namespace

TEST(HubUserRowSteps, EditsOrAReload)
{
    using Set = QSet<qsizetype>;
    struct Case {
        const char *what;
        QList<HubUser> from;
        QList<HubUser> to;
        std::optional<HubUserRowSteps> steps;
    };
    QList<HubUser> changedShare = users({"a", "c"});
    changedShare[1].share = 5;
    QList<HubUser> away = users({"a", "b"});
    away[1].isAway = true;
    const Case cases[] = {
        {"both empty", {}, {}, HubUserRowSteps{}},
        {"from nothing", {}, users({"a"}), std::nullopt},
        {"to nothing", users({"a"}), {}, std::nullopt},
        {"a departure", users({"a", "b", "c"}), users({"a", "c"}), HubUserRowSteps{Set{1}, {}, {}}},
        {"an arrival", users({"a", "c"}), users({"a", "b", "c"}), HubUserRowSteps{{}, Set{1}, {}}},
        {"a new order", users({"a", "b"}), users({"b", "a"}), std::nullopt},
        {"a departure and a change", users({"a", "b", "c"}), changedShare, HubUserRowSteps{Set{1}, {}, Set{1}}},
        {"a flag only", users({"a", "b"}), away, HubUserRowSteps{{}, {}, Set{1}}},
        {"a nick twice in the new rows", users({"a"}), users({"a", "a"}), std::nullopt},
        {"a nick twice in the old rows", users({"x", "a", "x"}), users({"a", "x"}), HubUserRowSteps{Set{0}, {}, {}}},
        {"the twice-seen nick first", users({"x", "a", "x"}), users({"x", "a"}), std::nullopt},
        {"nicks differ in case only", users({"a"}), users({"A"}), HubUserRowSteps{Set{0}, Set{0}, {}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HubUserRowSteps::make(c.from, c.to), c.steps) << c.what;
}

TEST(HubUserRowSteps, TheLimitCountsArrivalsAndDeparturesButNotChanges)
{
    const QList<HubUser> many = numbered(QStringLiteral("u"), 300);
    const auto gone = HubUserRowSteps::make(many, many.mid(0, 44));
    ASSERT_TRUE(gone) << "256 departures are still steps";
    EXPECT_EQ(gone->removed.size(), 256);
    QList<HubUser> mixed = many.mid(0, 100) + numbered(QStringLiteral("new"), 57);
    EXPECT_FALSE(HubUserRowSteps::make(many, mixed)) << "200 departures and 57 arrivals";
    mixed.removeLast();
    EXPECT_TRUE(HubUserRowSteps::make(many, mixed)) << "200 departures and 56 arrivals";
    QList<HubUser> allAway = many;
    for (HubUser &user : allAway)
        user.isAway = true;
    const auto changed = HubUserRowSteps::make(many, allAway);
    ASSERT_TRUE(changed) << "any number of changed rows";
    EXPECT_EQ(changed->changed.size(), 300);
}
