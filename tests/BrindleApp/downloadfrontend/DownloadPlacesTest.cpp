// Favourite download folders, the recent list and the place menu built from them.
#include "AppLocalization/L10n.h"
#include "FrontEndFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace frontend;

// Favourites and recent folders go in through the store or as raw JSON in the settings, and the
// resulting menu, lists and stored bytes are compared with literal expectations. The first test
// builds both lists up in one rig, so its later checks depend on the order of the earlier calls,
// down to the counter of menu builds. The other two start from a fresh rig: one overfills the
// recent list, the other edits favourites loaded from JSON and reads the same key back.
TEST(DownloadPlaces, TheMenuListsFavouritesOnceThenTheRootAndRecentFolders)
{
    FrontRig rig;
    EXPECT_EQ(rig.store->placeMenu(), DownloadPlaceMenu{});

    const QString music = rig.downloads() + QStringLiteral("/Music");
    const QString gone = rig.downloads() + QStringLiteral("/Gone");
    QDir().mkpath(music);
    auto &named = rig.store->named();
    named.add(music);
    EXPECT_EQ(named.add(music + QStringLiteral("/")).path, music); // the same folder: nothing new
    EXPECT_EQ(named.places().size(), 1);
    QList<NamedDownloadPlace> more = named.places();
    // The blank-named entry is the music folder again, with a trailing slash, so three entries
    // must end as two menu items. "Old" stays although its folder was never created; it is shown
    // disabled.
    more << NamedDownloadPlace{QUuid::createUuid(), QStringLiteral("  "), music + QStringLiteral("/")}
         << NamedDownloadPlace{QUuid::createUuid(), QStringLiteral("Old"), gone};
    named.setPlaces(more);
    named.rename(named.places().front().id, QStringLiteral("  Tunes "));
    rig.useRoot();
    rig.store->notePlace(rig.downloads() + QStringLiteral("/a"));
    rig.store->notePlace(music); // a favourite never enters the recent list
    rig.store->notePlace(rig.downloads());

    const DownloadPlaceMenu menu = rig.store->placeMenu();
    ASSERT_EQ(menu.named.size(), 2);
    EXPECT_EQ(menu.named[0], (DownloadPlaceMenu::Item{QStringLiteral("Tunes"), music, true}));
    EXPECT_EQ(menu.named[1], (DownloadPlaceMenu::Item{QStringLiteral("Old") + L10n::tr(ru(" (недоступна)")), gone, false}));
    ASSERT_EQ(menu.recent.size(), 2);
    EXPECT_EQ(menu.recent[0].folder, rig.downloads());
    EXPECT_EQ(menu.recent[1], (DownloadPlaceMenu::Item{QStringLiteral("a"), rig.downloads() + QStringLiteral("/a"), true}));

    // Unchanged inputs reuse the menu; a restored folder shows up enabled after a fresh build.
    const int builds = rig.store->menuBuilds();
    rig.store->placeMenu();
    EXPECT_EQ(rig.store->menuBuilds(), builds);
    QDir().mkpath(gone);
    // A folder appearing on disk is not a changed input, so the reused menu still shows the old
    // state.
    EXPECT_FALSE(rig.store->placeMenu().named[1].isEnabled);
    EXPECT_TRUE(rig.store->freshPlaceMenu().named[1].isEnabled);
}

TEST(DownloadPlaces, RecentFoldersMoveToTheFrontAndKeepEight)
{
    FrontRig rig;
    // Nine folders overflow the eight places and push out f0. Noting "f5/" then replaces f5
    // instead of adding to it, which leaves f1 to f4, f6 to f8 and "f5/".
    for (int i = 0; i < 9; ++i)
        rig.store->notePlace(QStringLiteral("/srv/f%1").arg(i));
    rig.store->notePlace(QStringLiteral("/srv/f5/"));
    const QStringList recent = rig.store->recentPlaces();
    ASSERT_EQ(recent.size(), 8);
    EXPECT_EQ(recent.front(), QStringLiteral("/srv/f5/"));
    EXPECT_FALSE(recent.contains(QStringLiteral("/srv/f0")));
    EXPECT_FALSE(recent.contains(QStringLiteral("/srv/f5")));
    EXPECT_EQ(rig.defaults->stringList(SingleDownloadStore::recentKey), recent);
}

TEST(DownloadPlaces, FavouritesAreStoredAsNameAndPathOnly)
{
    opsfixtures::Rig rig;
    // "x" is not a UUID and the second entry has no id. Loading must still supply ids, because
    // rename and remove find a favourite by them.
    rig.defaults->set(NamedDownloadPlaces::key,
                      QByteArray(R"([{"id":"x","name":"Films","path":"/srv/films"},{"name":"Books","path":"/srv/books"}])"));
    NamedDownloadPlaces places(rig.defaults.get());
    ASSERT_EQ(places.places().size(), 2);
    EXPECT_EQ(places.places()[0].name, QStringLiteral("Films"));
    EXPECT_FALSE(places.places()[0].id.isNull());
    // A blank name is ignored: the stored entry is still called "Books".
    places.rename(places.places()[1].id, QStringLiteral("   "));
    places.remove({places.places()[0].id});
    const auto stored = QJsonDocument::fromJson(*rig.defaults->data(NamedDownloadPlaces::key));
    EXPECT_EQ(stored.toJson(QJsonDocument::Compact), QByteArray(R"([{"name":"Books","path":"/srv/books"}])"));

    rig.defaults->set(NamedDownloadPlaces::key, QByteArray("not json"));
    EXPECT_TRUE(NamedDownloadPlaces(rig.defaults.get()).places().isEmpty());
}
