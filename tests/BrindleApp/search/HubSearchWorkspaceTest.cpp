// Binding the helper's search snapshots to per-hub search documents: only the submission's first
// snapshot or the connection's route ever reaches a document, and answers never go backwards.
#include "AppLocalization/L10n.h"
#include "BrindleApp/search/HubSearchWorkspace.h"
#include "SearchTestSupport.h"

#include <gtest/gtest.h>

namespace {
using namespace searchtest;
using State = HubSearchDocument::State;

// Each test gets its own workspace and one connection. The generation passed to submit is the last
// one known before sending, so the helper's answer has to carry the number after it.
struct WorkspaceFixture : ::testing::Test {
    HubSearchWorkspace workspace;
    QUuid connection = QUuid::createUuid();
    HubFavorite source = favorite(QStringLiteral("adc://127.0.0.1:4111"));
    HubSearchRequest req = request(QStringLiteral("needle"));

    // Dereferences the result of create without checking it, so call this only while the workspace
    // is below its document limit.
    std::shared_ptr<HubSearchDocument> open() { return *workspace.create(HubSearchDraft()); }
    // A document whose search was sent after generation 4 and confirmed at revision 10.
    std::shared_ptr<HubSearchDocument> running(std::vector<HubSearchResult> results = {})
    {
        auto doc = open();
        // The baseline 4 makes generation 5 the only one that can confirm this submission. Tests
        // that build on this document therefore send generation 5 and start from hub revision 10.
        const auto id = workspace.submit(req, doc->id(), source, connection, 4);
        EXPECT_TRUE(id.has_value());
        EXPECT_TRUE(workspace.accept(hub(10, search(5, req, std::move(results))), *id, connection));
        return doc;
    }
};

TEST_F(WorkspaceFixture, AcceptsOnlyTheNextGenerationOfTheVeryRequestSent)
{
    auto doc = open();
    auto id = workspace.submit(req, doc->id(), source, connection, 4);
    ASSERT_TRUE(id);
    EXPECT_EQ(doc->state(), State::submitting);
    // Two generations on: someone else's search ran in between.
    EXPECT_FALSE(workspace.accept(hub(10, search(6, req)), *id, connection));
    // One byte of difference in the query.
    EXPECT_FALSE(workspace.accept(hub(10, search(5, request(QStringLiteral("needlf")))), *id, connection));
    // Canonically equal but not the same bytes.
    const auto nfc = request(QStringLiteral("caf\u00E9"));
    auto other = open();
    // The first submission is still unconfirmed and a connection holds only one of those, so the
    // second document needs a connection of its own. Its baseline is 0, which makes generation 1
    // the right one and leaves the query's bytes as the only reason for the refusal.
    auto otherConnection = QUuid::createUuid();
    auto otherID = workspace.submit(nfc, other->id(), source, otherConnection, 0);
    EXPECT_FALSE(workspace.accept(hub(3, search(1, request(QStringLiteral("cafe\u0301")))), *otherID, otherConnection));
    // Revision 0 never binds (and never validates).
    EXPECT_FALSE(workspace.accept(hub(0, search(5, req)), *id, connection));
    // Another connection.
    EXPECT_FALSE(workspace.accept(hub(10, search(5, req)), *id, QUuid::createUuid()));
    // None of the refusals used up the submission or moved the document, which is why the correct
    // snapshot below can still bind.
    EXPECT_EQ(doc->state(), State::submitting);

    // Generation 5 follows the baseline 4, the request matches byte for byte, and both the
    // revision and the connection are valid. Only now does the document take over the source it
    // was submitted with.
    EXPECT_TRUE(workspace.accept(hub(10, search(5, req)), *id, connection));
    EXPECT_EQ(doc->state(), State::searching);
    EXPECT_EQ(doc->source(), source);
    // The submission is used up.
    EXPECT_FALSE(workspace.accept(hub(11, search(5, req)), *id, connection));
}

TEST_F(WorkspaceFixture, OneUnconfirmedSearchPerConnection)
{
    auto first = open();
    auto second = open();
    ASSERT_TRUE(workspace.submit(req, first->id(), source, connection, 0));
    // The limit belongs to the connection and not to the document: the second document is refused
    // and left idle, then accepted as soon as it uses another connection.
    EXPECT_FALSE(workspace.submit(req, second->id(), source, connection, 0));
    EXPECT_EQ(second->state(), State::idle);
    EXPECT_TRUE(workspace.submit(req, second->id(), source, QUuid::createUuid(), 0));
    // A new document and a new connection rule out the other reasons for refusal, so only the
    // generation above the maximum is left.
    EXPECT_FALSE(workspace.submit(req, open()->id(), source, QUuid::createUuid(), HubSearchWorkspace::maximumGeneration + 1));
}

TEST_F(WorkspaceFixture, ResultsOnlyMoveForward)
{
    // Two distinct answers let the test tell a shortened list from a reordered one. The document
    // starts with a and b, in that order, at revision 10.
    const auto a = answer(QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("x\\a.mkv"), 10);
    const auto b = answer(QStringLiteral("b"), QStringLiteral("u"), QStringLiteral("x\\b.mkv"), 20);
    auto doc = running({a, b});

    EXPECT_FALSE(workspace.install(hub(11, search(5, req, {a})), connection));        // shrinks
    EXPECT_FALSE(workspace.install(hub(11, search(5, req, {b, a})), connection));     // reordered
    EXPECT_FALSE(workspace.install(hub(9, search(5, req, {a, b})), connection));      // older revision
    EXPECT_FALSE(workspace.install(hub(11, search(6, req, {a, b})), connection));     // other generation
    // Revision 10 is already installed, so a snapshot with the same number must have the same
    // content. A changed truncated flag or cool-down is a contradiction and is refused, while an
    // exact repeat on the later line is accepted.
    auto changedAtSameRevision = search(5, req, {a, b});
    changedAtSameRevision.remainingCooldownMs = 0;
    changedAtSameRevision.truncated = true;
    EXPECT_FALSE(workspace.install(hub(10, changedAtSameRevision), connection)); // same revision, new content
    EXPECT_TRUE(workspace.install(hub(10, search(5, req, {a, b})), connection)); // same revision, same content
    EXPECT_EQ(doc->result()->results.size(), 2);

    const auto c = answer(QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("y\\c.mkv"), 30);
    // Growth is allowed when the earlier answers remain as an unchanged prefix: a, b becomes a, b,
    // c. Skipping from revision 10 to 12 is fine, because revisions need only rise.
    ASSERT_TRUE(workspace.install(hub(12, search(5, req, {a, b, c}, HubSearchSnapshot::Phase::complete)), connection));
    EXPECT_EQ(doc->state(), State::complete);
    EXPECT_EQ(doc->result()->results.size(), 3);
    EXPECT_FALSE(workspace.install(hub(13, search(5, req, {a, b, c})), connection)); // complete -> searching
    // The revision, the phase and the answers would all be acceptable here, so the raised
    // cool-down alone causes the refusal.
    auto cooling = search(5, req, {a, b, c}, HubSearchSnapshot::Phase::complete);
    cooling.remainingCooldownMs = 500;
    EXPECT_FALSE(workspace.install(hub(13, cooling), connection)); // cool-down rising

    // Closing the document also removes the connection's route, so even a newer snapshot with the
    // right generation finds nothing to update.
    workspace.close(doc->id());
    EXPECT_FALSE(workspace.install(hub(14, search(5, req, {a, b, c}, HubSearchSnapshot::Phase::complete)), connection));
}

TEST_F(WorkspaceFixture, ANewSearchTakesTheRouteAndInterruptsTheOldOne)
{
    auto a = running({answer(QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("a"), 1)});
    auto b = open();
    const auto req2 = request(QStringLiteral("second"));
    // The baseline is 5 because the first document's search already used that generation; the new
    // one is confirmed by generation 6.
    auto id = workspace.submit(req2, b->id(), source, connection, 5);
    ASSERT_TRUE(workspace.accept(hub(11, search(6, req2)), *id, connection));
    // The interruption happens when the new search is confirmed. The old document keeps the answer
    // it had and gains an error text that explains why it stopped.
    EXPECT_EQ(a->state(), State::interrupted);
    EXPECT_EQ(a->error(), L10n::tr(ru("Начат другой поиск.")));
    EXPECT_EQ(a->result()->results.size(), 1);
    EXPECT_EQ(b->state(), State::searching);
}

TEST_F(WorkspaceFixture, AHubErrorIsInstalledAndThenEndsTheConnectionsSearches)
{
    auto doc = running();
    // The snapshot carrying the error is itself accepted, so install returns true, and the search
    // is interrupted afterwards. The same generation with a higher revision is then refused.
    ASSERT_TRUE(workspace.install(hub(11, search(5, req), HubSnapshot::Phase::error), connection));
    EXPECT_EQ(doc->state(), State::interrupted);
    EXPECT_FALSE(workspace.install(hub(12, search(5, req)), connection)); // the route is gone
}

TEST_F(WorkspaceFixture, EndFollowsThePendingSubmissionNotTheOldAnswers)
{
    auto doc = running({answer(QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("a"), 1)});
    // The search is completed on the first connection, which leaves the document with settled
    // answers before it is submitted again elsewhere.
    ASSERT_TRUE(workspace.install(
        hub(11, search(5, req, {answer(QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("a"), 1)},
                       HubSearchSnapshot::Phase::complete)),
        connection));
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(workspace.submit(req, doc->id(), favorite(QStringLiteral("adc://127.0.0.1:4112")), other, 0));
    EXPECT_EQ(doc->connectionID(), connection); // older answers keep their connection
    // The document now waits on the other connection, so the end of the old one must neither
    // interrupt it nor leave the text "gone" on it.
    workspace.end(connection, QStringLiteral("gone"));
    EXPECT_EQ(doc->state(), State::submitting);
    // Ending without a reason still interrupts the pending search, but leaves no error text.
    workspace.end(other, std::nullopt);
    EXPECT_EQ(doc->state(), State::interrupted);
    EXPECT_FALSE(doc->error().has_value());
}

TEST_F(WorkspaceFixture, ThirtyTwoDocumentsAtMost)
{
    std::vector<QUuid> ids;
    for (int i = 0; i < HubSearchWorkspace::maximumDocuments; ++i)
        ids.push_back(open()->id());
    // The failure is returned as a value, and closing one document is enough to make room again.
    const auto refused = workspace.create(HubSearchDraft());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(HubSearchWorkspace::text(refused.error()),
              L10n::tr(ru("Открыто 32 поиска. Закройте ненужный в боковой панели под «Поиском», чтобы создать новый.")));
    workspace.close(ids.front());
    EXPECT_TRUE(workspace.create(HubSearchDraft()).ok());
}

TEST(HubSearchDocumentTest, NotifiesOnlyRealChanges)
{
    HubSearchDocument doc;
    int notes = 0;
    // Declared after the counter, this context object is destroyed first, which cuts the
    // connection before the counter it writes to goes away.
    QObject counting;
    QObject::connect(&doc, &HubSearchDocument::changed, &counting, [&notes] { ++notes; });
    const auto req = request(QStringLiteral("q"));
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(30);
    doc.queue(req, favorite(QStringLiteral("adc://127.0.0.1:1")), QUuid::createUuid(), until);
    // Queuing is a real change and may notify, so the count starts again here and covers only the
    // reschedule to the same time.
    notes = 0;
    doc.reschedule(until);
    EXPECT_EQ(notes, 0);
    // Failing takes the document out of the queue and clears its deadline. From then on a new
    // deadline is ignored, and a later end can't replace the error "no".
    doc.fail(QStringLiteral("no"));
    EXPECT_FALSE(doc.queuedUntil().has_value());
    doc.reschedule(until.addSecs(5)); // not queued any more
    EXPECT_FALSE(doc.queuedUntil().has_value());
    doc.end(QStringLiteral("late")); // a failed search stays failed
    EXPECT_EQ(doc.state(), State::failed);
    EXPECT_EQ(doc.error(), QStringLiteral("no"));
}
} // namespace
