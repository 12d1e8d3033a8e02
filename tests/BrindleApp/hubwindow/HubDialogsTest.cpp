// The hub dialogs' pure pieces: address completion, the favourites filter and count, the user
// table's row steps and the hubs table's rows and states.
#include "BrindleApp/hubwindow/HubAddressCompletion.h"
#include "BrindleApp/hubwindow/HubAddressFieldState.h"
#include "BrindleApp/hubwindow/HubFavoritesFilter.h"
#include "BrindleApp/hubwindow/HubListRows.h"
#include "BrindleApp/hubwindow/HubUserRowSteps.h"
#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

namespace {
std::optional<QString> complete(const char *typed, std::initializer_list<const char *> candidates)
{
    QStringList list;
    for (const char *c : candidates)
        list.append(QString::fromUtf8(c));
    return HubAddressCompletion::completion(QString::fromUtf8(typed), list);
}

std::vector<HubUser> users(std::initializer_list<const char *> nicks)
{
    std::vector<HubUser> out;
    for (const char *n : nicks)
        out.push_back(HubUser{QString::fromUtf8(n)});
    return out;
}

HubFavorite hub(const char *address, const char *name, const char *group = "")
{
    HubFavorite f;
    f.address = QString::fromUtf8(address);
    f.name = QString::fromUtf8(name);
    f.group = QString::fromUtf8(group);
    return f;
}

using HubDialogTexts = kxtest::InterfaceLanguageTest;
}

TEST(HubAddressCompletion, BareHostsFromDchubEntriesFirst)
{
    EXPECT_FALSE(complete("", {"dchub://a:411"}));
    EXPECT_EQ(complete("hub", {"dchub://HubHost:411"}), QStringLiteral("HubHost:411"));
    EXPECT_EQ(complete("dchub://h", {"dchub://HubHost:411"}), QStringLiteral("dchub://HubHost:411"));
    EXPECT_FALSE(complete("hub", {"DCHUB://hub:411"}));
    EXPECT_EQ(complete("dc", {"DCHUB://hub:411"}), QStringLiteral("DCHUB://hub:411"));
    EXPECT_EQ(complete("adc", {"adcs://hub:411"}), QStringLiteral("adcs://hub:411"));
    EXPECT_EQ(complete("hub", {"hubzero:411", "dchub://hubone:411"}), QStringLiteral("hubone:411"));
}

TEST_F(HubDialogTexts, FavouritesFilterAndCount)
{
    const std::vector<HubFavorite> all{hub("adc://one:411/", "Café Hub", "Music"), hub("adc://two:411/", "Films", "Video"),
                                       hub("adc://three:411/", "", "music")};
    EXPECT_EQ(HubFavoritesFilter::favorites(all, QStringLiteral("   ")).size(), 3u);
    const auto both = HubFavoritesFilter::favorites(all, QStringLiteral("CAFE music"));
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].address, QStringLiteral("adc://one:411/"));
    EXPECT_EQ(HubFavoritesFilter::favorites(all, QStringLiteral("music")).size(), 2u);
    use(AppLanguage::russian);
    EXPECT_EQ(HubFavoritesFilter::count(3, 10), u8("3 из 10"));
    EXPECT_EQ(HubFavoritesFilter::count(1234, 1234), QStringLiteral("1,234"));
}

TEST(HubUserRowSteps, EditsOrAReload)
{
    using Set = QSet<qsizetype>;
    struct Case {
        const char *what;
        std::vector<HubUser> from;
        std::vector<HubUser> to;
        std::optional<HubUserRowSteps> steps;
    };
    std::vector<HubUser> changedShare = users({"a", "c"});
    changedShare[1].share = 5;
    std::vector<HubUser> away = users({"a", "b"});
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
    };
    for (const Case &c : cases)
        EXPECT_EQ(HubUserRowSteps::make(c.from, c.to), c.steps) << c.what;

    std::vector<HubUser> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(HubUser{QStringLiteral("u%1").arg(i)});
    std::vector<HubUser> fewer(many.begin(), many.begin() + 44);
    const auto gone = HubUserRowSteps::make(many, fewer);
    ASSERT_TRUE(gone) << "256 departures still are steps";
    EXPECT_EQ(gone->removed.size(), 256);
    std::vector<HubUser> mixed(many.begin(), many.begin() + 100);
    for (int i = 0; i < 57; ++i)
        mixed.push_back(HubUser{QStringLiteral("new%1").arg(i)});
    EXPECT_FALSE(HubUserRowSteps::make(many, mixed)) << "200 departures and 57 arrivals";
    mixed.pop_back();
    EXPECT_TRUE(HubUserRowSteps::make(many, mixed)) << "200 departures and 56 arrivals";
}

TEST_F(HubDialogTexts, HubsTableRowsAndStates)
{
    use(AppLanguage::russian);
    const std::vector<HubFavorite> favorites{hub("adc://z:411/", "Same"), hub("adc://a:411/", "Same"),
                                             hub("adc://b:411/", "Alpha")};
    const HubFavorite current = hub("adc://live:411/", "");
    auto rows = HubListRows::rows(favorites, current, QString());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].address, QStringLiteral("adc://live:411/")) << "titled by its address";
    EXPECT_EQ(rows[1].name, QStringLiteral("Alpha"));
    EXPECT_EQ(rows[2].address, QStringLiteral("adc://z:411/")) << "equal titles keep their order";
    EXPECT_EQ(HubListRows::rows(favorites, favorites[0], QString()).size(), 3u) << "a favourite is not added twice";
    EXPECT_TRUE(HubListRows::rows(favorites, std::nullopt, QStringLiteral(" ")).empty()) << "the filter is used as typed";
    EXPECT_EQ(HubListRows::rows(favorites, std::nullopt, QStringLiteral("ALP")).size(), 1u);

    const std::optional<QString> active = QStringLiteral("adc://a:411/");
    HubSnapshot connected;
    connected.phase = HubSnapshot::Phase::connected;
    EXPECT_EQ(HubListRows::state(favorites[0], active, true, connected), u8("Отключён"));
    EXPECT_EQ(HubListRows::state(favorites[1], active, false, connected), u8("Отключён"));
    EXPECT_EQ(HubListRows::state(favorites[1], active, true, std::nullopt), u8("Подключение"));
    EXPECT_EQ(HubListRows::state(favorites[1], active, true, connected), u8("Подключён"));
}

TEST(HubAddressFieldState, OneReturnNeverBothPicksAndSubmits)
{
    const QStringList recent{QStringLiteral("adc://one:411"), QStringLiteral("adc://two:411")};
    HubAddressFieldState field;
    field.popupWillShow();
    EXPECT_FALSE(field.returnPressed(1)) << "Return with the list open only closes it";
    EXPECT_EQ(field.pick(1, 2, recent), recent[1]);
    field.popupWillHide(2);
    EXPECT_FALSE(field.returnPressed(2)) << "the Return that picked the entry";
    EXPECT_TRUE(field.returnPressed(3));
    EXPECT_FALSE(field.returnPressed(3)) << "the same key press reaching the field again";
    EXPECT_TRUE(field.returnPressed(std::nullopt));
    EXPECT_TRUE(field.returnPressed(std::nullopt)) << "without an event every Return submits";
    EXPECT_FALSE(field.pick(5, 4, recent));

    field.popupWillShow();
    field.popupWillHide(6);
    EXPECT_FALSE(field.returnPressed(6)) << "the Return that closed the list without a pick";
    field.detach();
    EXPECT_FALSE(field.returnPressed(7));
}

TEST(HubAddressFieldState, AFocusRequestIsCarriedOutOnceInAWindow)
{
    HubAddressFieldState field;
    const QUuid first = QUuid::createUuid();
    field.requestFocus(first);
    EXPECT_FALSE(field.wantsFocus(false)) << "not on screen yet";
    EXPECT_TRUE(field.wantsFocus(true));
    field.focusAttempted(false);
    EXPECT_TRUE(field.wantsFocus(true)) << "a refused attempt stays pending";
    field.focusAttempted(true);
    EXPECT_FALSE(field.wantsFocus(true));
    field.requestFocus(first);
    EXPECT_FALSE(field.wantsFocus(true)) << "each token once";
    field.requestFocus(QUuid::createUuid());
    EXPECT_TRUE(field.wantsFocus(true));
    field.detach();
    EXPECT_FALSE(field.wantsFocus(true));
}
