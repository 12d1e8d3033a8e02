// The criteria rows of the search form.
#include "BrindleApp/search/HubSearchDraft.h"

#include <gtest/gtest.h>

namespace {
using C = HubSearchCriterion;
using List = std::vector<HubSearchCriterion>;

TEST(HubSearchDraftCriteria, SetValuesBringTheirRowsAfterThePlacedOnes)
{
    // A fresh draft stores no rows, yet its effective list is the type row alone.
    HubSearchDraft draft;
    EXPECT_EQ(draft.effectiveCriteria(), List{C::type});
    EXPECT_EQ(draft.availableCriteria(C::type), List(allHubSearchCriteria.begin(), allHubSearchCriteria.end()));
    draft.onlyFree = true;
    draft.conditions[C::user] = {QStringLiteral("bob"), false};
    // A condition made of blanks and line breaks counts as unset, so path gets no row of its own
    // here, while user does.
    draft.conditions[C::path] = {QStringLiteral(" \n "), false};
    EXPECT_EQ(draft.effectiveCriteria(), (List{C::type, C::freeSlots, C::user}));
    // A row may choose its own criterion and those no other row holds: type and user are taken,
    // freeSlots stays because it is the row asking, and the blank path is still free.
    EXPECT_EQ(draft.availableCriteria(C::freeSlots), (List{C::size, C::freeSlots, C::name, C::path, C::hub}));
}

TEST(HubSearchDraftCriteria, AddingShowsTheFormFirstThenInsertsAfterTheRow)
{
    HubSearchDraft draft;
    // With the form hidden, the first call places only the type row; the second call then takes
    // size, the first criterion not yet in use.
    draft.addCriterion(std::nullopt);
    EXPECT_TRUE(draft.showsFilters);
    EXPECT_EQ(draft.criteria, List{C::type});
    draft.addCriterion(std::nullopt);
    EXPECT_EQ(draft.criteria, (List{C::type, C::size}));

    HubSearchDraft shown;
    shown.showsFilters = true;
    shown.criteria = {C::type, C::freeSlots};
    // The new row goes right below the row named, so size lands between type and freeSlots and not
    // at the end.
    shown.addCriterion(C::type);
    EXPECT_EQ(shown.criteria, (List{C::type, C::size, C::freeSlots}));
    shown.criteria = List(allHubSearchCriteria.begin(), allHubSearchCriteria.end());
    const auto before = shown;
    // With every criterion placed there is nothing left to add, and the whole draft must stay
    // equal to its copy.
    shown.addCriterion(C::hub);
    EXPECT_EQ(shown, before);
}

TEST(HubSearchDraftCriteria, RemovingAndReplacingResetTheValue)
{
    HubSearchDraft draft;
    draft.showsFilters = true;
    draft.criteria = {C::size};
    draft.amount = QStringLiteral("7");
    draft.unit = HubSearchSizeUnit::gigabytes;
    // Removing a row puts its fields back to their defaults, so a hidden value can't go on
    // filtering. Since size was the last row, the form closes too.
    draft.removeCriterion(C::size);
    EXPECT_EQ(draft.amount, QStringLiteral("1"));
    EXPECT_EQ(draft.unit, HubSearchSizeUnit::megabytes);
    EXPECT_TRUE(draft.criteria.empty());
    EXPECT_FALSE(draft.showsFilters);

    HubSearchDraft replacing;
    replacing.showsFilters = true;
    replacing.criteria = {C::type, C::freeSlots, C::name};
    replacing.onlyFree = true;
    // The new criterion takes the old one's position, and the value behind the old one is cleared.
    replacing.replaceCriterion(C::freeSlots, C::path);
    EXPECT_FALSE(replacing.onlyFree);
    EXPECT_EQ(replacing.criteria, (List{C::type, C::path, C::name}));
    const auto before = replacing;
    // The name row already exists, so this replacement would make a duplicate and is ignored.
    replacing.replaceCriterion(C::path, C::name);
    EXPECT_EQ(replacing, before);
}
} // namespace
