// The hub dialogs' pure pieces: address completion, the favourites filter and count, and the
// hubs table's rows and states.
#include "BrindleApp/hubwindow/HubAddressCompletion.h"
#include "BrindleApp/hubwindow/HubAddressFieldState.h"
#include "BrindleApp/hubwindow/HubFavoritesFilter.h"
#include "BrindleApp/hubwindow/HubListRows.h"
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
    // hubzero comes first in the list, but hosts taken from dchub entries are tried before whole
    // entries, so hubone wins.
    EXPECT_EQ(complete("hub", {"hubzero:411", "dchub://hubone:411"}), QStringLiteral("hubone:411"));
}

TEST_F(HubDialogTexts, FavouritesFilterAndCount)
{
    const std::vector<HubFavorite> all{hub("adc://one:411/", "Café Hub", "Music"), hub("adc://two:411/", "Films", "Video"),
                                       hub("adc://three:411/", "", "music")};
    EXPECT_EQ(HubFavoritesFilter::favorites(all, QStringLiteral("   ")).size(), 3u);
    // Both words have to be found, but not in the same field: CAFE matches the name Café Hub
    // without regard to case or accent, and music the group Music. Films fails on both words and
    // the third hub on CAFE.
    const auto both = HubFavoritesFilter::favorites(all, QStringLiteral("CAFE music"));
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].address, QStringLiteral("adc://one:411/"));
    EXPECT_EQ(HubFavoritesFilter::favorites(all, QStringLiteral("music")).size(), 2u);
    use(AppLanguage::russian);
    EXPECT_EQ(HubFavoritesFilter::count(3, 10), u8("3 из 10"));
    // Equal numbers mean that nothing is filtered out, and the total stands alone.
    EXPECT_EQ(HubFavoritesFilter::count(1234, 1234), QStringLiteral("1,234"));
}

TEST(HubAddressFieldState, OneReturnNeverBothPicksAndSubmits)
{
    const QStringList recent{QStringLiteral("adc://one:411"), QStringLiteral("adc://two:411")};
    HubAddressFieldState field;
    // The small numbers identify key events. Event 2 both picks an entry and hides the list, so
    // the same number reaching returnPressed afterwards is refused, while the new number 3 submits
    // once.
    field.popupWillShow();
    EXPECT_FALSE(field.returnPressed(1)) << "Return with the list open only closes it";
    EXPECT_EQ(field.pick(1, 2, recent), recent[1]);
    field.popupWillHide(2);
    EXPECT_FALSE(field.returnPressed(2)) << "the Return that picked the entry";
    EXPECT_TRUE(field.returnPressed(3));
    EXPECT_FALSE(field.returnPressed(3)) << "the same key press reaching the field again";
    EXPECT_TRUE(field.returnPressed(std::nullopt));
    EXPECT_TRUE(field.returnPressed(std::nullopt)) << "without an event every Return submits";
    // Index 5 lies outside the two recent addresses, so no entry comes back.
    EXPECT_FALSE(field.pick(5, 4, recent));

    field.popupWillShow();
    field.popupWillHide(6);
    EXPECT_FALSE(field.returnPressed(6)) << "the Return that closed the list without a pick";
    // 7 is a fresh event, so the refusal comes from detach and not from the closing of the list.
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
    // The second token is pending and was not attempted yet, so it is detach that drops it.
    field.detach();
    EXPECT_FALSE(field.wantsFocus(true));
}
