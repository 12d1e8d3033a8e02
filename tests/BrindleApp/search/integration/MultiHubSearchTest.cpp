// A search over two real hubs: ncdc on one uhub and eiskaltdcpp-daemon on another share the same
// file; our two hub stores (the real Hubwarden in its sandbox) take one leg each, and the
// answers merge into one group with two sources. Everything is on 127.0.0.1 and bounded.
#include "MultiHubSearchFixture.h"

using multihubsearch::MultiHubSearch;
using namespace hubstoretest;

namespace {

TEST_F(MultiHubSearch, IdenticalFilesOnTwoHubsMergeIntoOneGroupAndClosingWithdrawsQueuedLegs)
{
    HubSearchDraft draft;
    draft.query = QStringLiteral("overlap film");
    auto document = *center->create(draft, SearchScope::connected());
    std::vector<SearchSource> handedOn;
    center->onQueueSources = [&handedOn](const std::vector<SearchSource> &s) {
        handedOn.insert(handedOn.end(), s.begin(), s.end());
    };
    const SearchGroup *group = searchUntilMerged(*document);
    ASSERT_NE(group, nullptr) << describe(*document);
    ASSERT_EQ(group->sources.size(), 2u);
    EXPECT_NE(group->sources[0].hub.address, group->sources[1].hub.address);
    QStringList nicks{group->sources[0].result.nick, group->sources[1].result.nick};
    nicks.sort();
    EXPECT_EQ(nicks, (QStringList{"kxeisk", "kxncdc"}));
    EXPECT_EQ(group->sources[0].result.size, content.size());
    EXPECT_EQ(document->progress().answered, 2);
    EXPECT_GE(handedOn.size(), 2u);
    EXPECT_EQ(center->recentQueries().front(), QStringLiteral("overlap film"));
    EXPECT_EQ(defaults->stringList(SearchCenter::recentQueriesKey)->front(), QStringLiteral("overlap film"));

    // A search by the root found locks on to the file waiting in the download queue, and is
    // not remembered among the recent queries.
    const QString root = *group->sources[0].result.tth;
    center->matchesQueuedFile = [this, &root](const HubSearchResult &r) {
        return r.tth == root && r.size == content.size();
    };
    HubSearchDraft byRoot;
    byRoot.query = QStringLiteral("TTH:") + root;
    auto rootSearch = *center->create(byRoot, SearchScope::connected());
    ASSERT_EQ(*center->search(*rootSearch), 2);
    EXPECT_EQ(rootSearch->request()->filter.type, HubSearchFileType::tth);
    EXPECT_EQ(center->recentQueries().front(), QStringLiteral("overlap film"));
    ASSERT_TRUE(waitUntil([&] { return rootSearch->sourceTarget().has_value() && mergedGroup(*rootSearch); }, 40000))
        << describe(*rootSearch);
    EXPECT_EQ(rootSearch->sourceTarget()->root, root);
    EXPECT_EQ(rootSearch->sourceTarget()->size, content.size());

    // The hubs are still cooling down from that search, so a new one waits in their queues...
    HubSearchDraft other;
    other.query = QStringLiteral("only ncdc");
    auto waiting = *center->create(other, SearchScope::connected());
    ASSERT_EQ(*center->search(*waiting), 2);
    EXPECT_GE(stores[0]->queuedSearchCount() + stores[1]->queuedSearchCount(), 1);
    // ...until it is closed: its legs leave the queues and the hubs' workspaces.
    const auto legs = waiting->legs();
    center->close(waiting->id());
    EXPECT_EQ(stores[0]->queuedSearchCount(), 0);
    EXPECT_EQ(stores[1]->queuedSearchCount(), 0);
    for (const auto &leg : legs) {
        for (const auto &store : stores)
            EXPECT_EQ(store->searches().document(leg.id()), nullptr);
    }
}

} // namespace
