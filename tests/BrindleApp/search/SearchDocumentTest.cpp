// The multi-hub search document on a hand-driven clock: the answer window, the quiet time after
// the last answer, merging of every leg's answers, TTH lock-on and the status texts.
#include "AppLocalization/L10n.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/search/center/SearchStatusText.h"
#include "FakeSearchClock.h"
#include "SearchTestSupport.h"

#include <gtest/gtest.h>

namespace {
using namespace searchtest;
using Phase = SearchDocument::Phase;
// Both roots have the same length and differ in their first two letters, so files that carry them
// must never merge into one group.
const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
const QString otherRoot = QStringLiteral("AAPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// Document and tests share one clock, so time passes in the document when a test calls advance()
// and at no other moment. The clock member has to stay above the document: members are built in
// declaration order, and the document's initialiser copies the pointer.
struct DocumentFixture : ::testing::Test {
    std::shared_ptr<FakeSearchClock> clock = std::make_shared<FakeSearchClock>();
    SearchDocument document{QUuid::createUuid(), HubSearchDraft(), SearchScope::connected(), SearchDocument::Timing{},
                            clock};
    // One entry per call of onQueueSources. The outer size therefore counts the calls, and an
    // inner size counts the sources handed over in that call.
    std::vector<std::vector<SearchSource>> handedOn;

    void SetUp() override
    {
        document.onQueueSources = [this](const std::vector<SearchSource> &s) { handedOn.push_back(s); };
    }

    SearchDocument::Leg leg(int n)
    {
        const QString address = QStringLiteral("adc://127.0.0.1:%1").arg(4000 + n);
        return {SearchHub{address, QStringLiteral("Hub %1").arg(n), QUuid::createUuid()},
                std::make_shared<HubSearchDocument>(), {}};
    }
    // Puts the leg into its hub's queue until the given time. Without a time the queue ends at the
    // clock's present moment, so such a leg adds nothing to the estimated end.
    void queue(const SearchDocument::Leg &l, const HubSearchRequest &r, std::optional<QDateTime> until)
    {
        l.document->queue(r, favorite(l.hub.address), l.hub.connectionID, until.value_or(clock->wallNow()));
    }
    // The leg's hub has sent the search and reports these answers.
    static void answers(const SearchDocument::Leg &l, const HubSearchRequest &r, std::vector<HubSearchResult> results,
                        HubSearchSnapshot::Phase phase = HubSearchSnapshot::Phase::searching)
    {
        // The first report has to go through accept(), which ties the snapshot to the favourite
        // and connection; later ones replace it through install(). A report carries the full list
        // of answers so far, so a test that adds one must pass the earlier ones again.
        if (!l.document->result())
            l.document->accept(search(1, r, std::move(results), phase), favorite(l.hub.address), l.hub.connectionID);
        else
            l.document->install(search(1, r, std::move(results), phase));
    }
};

TEST_F(DocumentFixture, StartWithoutHubsFailsWithItsText)
{
    EXPECT_EQ(document.title(), L10n::tr(ru("Новый поиск")));
    EXPECT_EQ(document.phase(), Phase::idle);
    EXPECT_EQ(SearchStatusText::state(document), L10n::tr(ru("Новый поиск")));
    EXPECT_EQ(SearchStatusText::found(document), QString());
    // With no legs the details are a single line; a started search adds a line for each leg.
    EXPECT_EQ(SearchStatusText::hubDetails(document).count(QLatin1Char('\n')), 0);

    document.start(request(QStringLiteral("abc")), {});
    EXPECT_EQ(document.title(), QStringLiteral("abc"));
    EXPECT_EQ(document.phase(), Phase::failed);
    EXPECT_EQ(document.progress(), SearchDocument::Progress{});
    // No leg is queued, so the estimate is just the default window of 20 seconds counted from now.
    EXPECT_EQ(document.estimatedEnd(), clock->wallNow().addSecs(20));
    EXPECT_EQ(SearchStatusText::progress(document),
              L10n::tr(ru("Нет подключённых хабов, куда можно отправить запрос.")));
    EXPECT_EQ(SearchStatusText::state(document), L10n::tr(ru("Не отправлен")));
}

TEST_F(DocumentFixture, TheWindowOpensWhenTheLastQueueLetsGoAndPhasesFollowTheClock)
{
    const auto r = request(QStringLiteral("abc"));
    const auto a = leg(1);
    const auto b = leg(2);
    queue(a, r, clock->wallNow().addSecs(90));
    queue(b, r, std::nullopt);
    // Once begun, this leg is no longer held by a queue, which leaves leg a's 90 seconds to decide
    // the window.
    b.document->begin(r, favorite(b.hub.address), b.hub.connectionID);
    document.start(r, {a, b});
    // 90 seconds until the longer queue lets go plus the 20-second window gives 110.
    EXPECT_EQ(document.estimatedEnd(), clock->wallNow().addSecs(110));
    EXPECT_EQ(document.phase(), Phase::searching);
    EXPECT_EQ(SearchStatusText::state(document), L10n::tr(ru("Ищем · {0} из {1}", QStringLiteral("0"), QStringLiteral("2"))));

    answers(b, r, {});
    // A change in a leg does not have to show in the document at once. The tests step 250 ms after
    // a report before they look at progress, results or revision.
    clock->advance(250);
    // Leg b counts as sent because its hub reported a snapshot, even one without answers. Leg a is
    // still queued and counts as waiting.
    EXPECT_EQ(document.progress().sent, 1);
    EXPECT_EQ(document.progress().waiting, 1);
    // Past the window, a leg still queued keeps the search going without a timer.
    clock->advance(200000);
    EXPECT_EQ(document.phase(), Phase::searching);

    answers(a, r, {answer(QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("d\\f.txt"), 5)});
    clock->advance(250);
    EXPECT_EQ(document.phase(), Phase::arriving);
    EXPECT_EQ(SearchStatusText::progress(document),
              L10n::tr(ru("Запросы: {0} из {1} · Ждём результаты", QStringLiteral("2"), QStringLiteral("2"))));
    clock->advance(30000);
    EXPECT_EQ(document.phase(), Phase::arriving); // the timer fires 20 ms after the quiet time
    clock->advance(20);
    EXPECT_EQ(document.phase(), Phase::finished);
    // A finished search leaves no timer behind, so nothing wakes up until a leg reports again.
    EXPECT_EQ(clock->pending(), 0);

    // A late answer starts another quiet period.
    answers(a, r,
            {answer(QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("d\\f.txt"), 5),
             answer(QStringLiteral("2"), QStringLiteral("v"), QStringLiteral("d\\g.txt"), 6)});
    clock->advance(250);
    EXPECT_EQ(document.phase(), Phase::arriving);
}

TEST_F(DocumentFixture, NoAnswerAtAllFinishesWhenTheWindowCloses)
{
    const auto r = request(QStringLiteral("abc"));
    const auto a = leg(1);
    // The hub has already reported itself complete before the document starts. The phase still has
    // to be searching afterwards: a hub's own end does not close the window early.
    answers(a, r, {}, HubSearchSnapshot::Phase::complete);
    document.start(r, {a});
    EXPECT_EQ(document.phase(), Phase::searching);
    clock->advance(20000);
    EXPECT_EQ(document.phase(), Phase::searching);
    // The window's timer, like the quiet timer, fires 20 ms late: at 20000 ms the search still
    // runs, at 20020 ms it is finished.
    clock->advance(20);
    EXPECT_EQ(document.phase(), Phase::finished);
    EXPECT_EQ(SearchStatusText::progress(document),
              L10n::tr(ru("Ожидание завершено · Запросы: {0} из {1} · Результаты с {2} хабов", QStringLiteral("1"),
                          QStringLiteral("1"), QStringLiteral("0"))));
}

TEST_F(DocumentFixture, TheSameFileFromTwoHubsIsOneGroupWithTwoSources)
{
    const auto r = request(QStringLiteral("film"));
    const auto a = leg(1);
    const auto b = leg(2);
    document.start(r, {a, b});
    // The first two answers share root and size but differ in user, folder and letter case, so the
    // match must come from the root and not from the path. The third has another root and stays
    // alone.
    const auto onA = answer(QStringLiteral("a1"), QStringLiteral("alice"), QStringLiteral("v\\film.mkv"), 700, root);
    const auto onB = answer(QStringLiteral("b1"), QStringLiteral("bob"), QStringLiteral("films\\Film.mkv"), 700, root);
    const auto single = answer(QStringLiteral("b2"), QStringLiteral("bob"), QStringLiteral("films\\x.mkv"), 800, otherRoot);
    answers(a, r, {onA});
    answers(b, r, {onB, single});
    const qint64 before = document.revision();
    clock->advance(250);
    EXPECT_EQ(document.revision(), before + 1); // raised once, however many answers came
    ASSERT_EQ(document.results().groups.size(), 2u);
    EXPECT_EQ(document.results().groups[0].sources.size(), 2u);
    // Sources are counted over all groups, 2 + 1 = 3, while answered below counts the legs that
    // brought something, which is 2.
    EXPECT_EQ(document.results().sourceCount, 3);
    EXPECT_EQ(document.progress().answered, 2);
    ASSERT_EQ(handedOn.size(), 1u);
    EXPECT_EQ(handedOn[0].size(), 3u);
    // A source ID is the hub address, a NUL character and the answer's own ID. Two hubs may use
    // the same answer ID, and the address keeps their sources apart.
    EXPECT_EQ(handedOn[0][0].id, a.hub.address + QChar(u'\0') + onA.id);

    // Another announcement that brings nothing new reads nothing again.
    b.document->setShowsInspector(true);
    clock->advance(250);
    EXPECT_EQ(document.revision(), before + 1);
    EXPECT_EQ(handedOn.size(), 1u);

    EXPECT_EQ(SearchStatusText::found(document),
              L10n::tr(ru("Найдено файлов: {0}", QLocale::system().toString(2))) +
                  L10n::tr(ru(" · ответов: {0}", QLocale::system().toString(3))));

    // Sending again empties the groups and raises the revision once more.
    document.setSelection({document.results().groups[0].id});
    document.start(r, {leg(3)});
    EXPECT_TRUE(document.results().groups.empty());
    EXPECT_TRUE(document.selection().isEmpty());
    // One step came from the merged answers and one from the restart; the announcement in between
    // added none.
    EXPECT_EQ(document.revision(), before + 2);
}

TEST_F(DocumentFixture, ARootSearchLocksOnToTheQueuedFile)
{
    const auto r = request(root, HubSearchFileType::tth);
    // Stands in for the download queue: a result belongs to the queued file when its size is 700.
    // The root alone does not decide, since the answers below all share it.
    document.matchesQueuedFile = [](const HubSearchResult &result) { return result.size == 700; };
    const auto a = leg(1);
    document.start(r, {a});
    const auto wrongSize = answer(QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("a"), 500, root);
    answers(a, r, {wrongSize});
    clock->advance(250);
    ASSERT_EQ(document.results().groups.size(), 1u);
    document.setSelection({document.results().groups[0].id});
    // The 500-byte answer is shown as a group but fails the match, so there is no target yet.
    EXPECT_FALSE(document.sourceTarget().has_value());

    const auto right = answer(QStringLiteral("2"), QStringLiteral("v"), QStringLiteral("b"), 700, root);
    const auto laterWrong = answer(QStringLiteral("3"), QStringLiteral("w"), QStringLiteral("c"), 500, root);
    // The matching answer sits between two wrong ones to show that the lock works both ways: it
    // drops the 500-byte answer already shown and refuses the one that follows. Three answers
    // leave one source, from user v.
    answers(a, r, {wrongSize, right, laterWrong});
    clock->advance(250);
    ASSERT_TRUE(document.sourceTarget().has_value());
    EXPECT_EQ(document.sourceTarget()->size, 700);
    ASSERT_EQ(document.results().groups.size(), 1u);
    EXPECT_EQ(document.results().groups[0].sources.size(), 1u);
    EXPECT_EQ(document.results().groups[0].sources[0].result.nick, QStringLiteral("v"));
    // The selected group held the answer that was dropped, so the selection must not outlive the
    // lock.
    EXPECT_TRUE(document.selection().isEmpty());
}

TEST_F(DocumentFixture, LegsThatStoppedCountBySnapshot)
{
    const auto r = request(QStringLiteral("abc"));
    const auto sent = leg(1);
    const auto lost = leg(2);
    queue(lost, r, std::nullopt);
    answers(sent, r, {answer(QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("a"), 1)});
    document.start(r, {sent, lost});
    // Both legs stop, but the first already has a snapshot and remains sent, with its answer. The
    // second fails while queued, without a snapshot, and counts as lost. Neither is waiting, so
    // neither can hold the search open.
    sent.document->end(QStringLiteral("gone"));
    lost.document->fail(QStringLiteral("The hub refused."));
    clock->advance(250);
    EXPECT_EQ(document.progress().sent, 1);
    EXPECT_EQ(document.progress().lost, 1);
    EXPECT_EQ(document.progress().waiting, 0);
    EXPECT_EQ(SearchStatusText::leg(document.legs()[0]),
              L10n::tr(ru("Ответов: {0}, хаб отключился", QStringLiteral("1"))));
    EXPECT_EQ(SearchStatusText::leg(document.legs()[1]), QStringLiteral("The hub refused."));
    // Sixty seconds is longer than the 20-second window and the 30-second quiet time together.
    clock->advance(60000);
    EXPECT_EQ(document.phase(), Phase::finished);
    EXPECT_TRUE(SearchStatusText::progress(document).endsWith(L10n::tr(ru(" · не отправлено: {0}", QStringLiteral("1")))));
}

TEST_F(DocumentFixture, AnswersBeyondTheCapAreNotCounted)
{
    const auto r = request(QStringLiteral("abc"));
    const auto a = leg(1);
    const auto b = leg(2);
    document.start(r, {a, b});
    std::vector<HubSearchResult> many;
    // One hub fills the whole allowance by itself. Names and sizes differ with i, so the answers
    // are not copies of one another.
    for (int i = 0; i < SearchResultGroups::maximumSources; ++i)
        many.push_back(answer(QString::number(i), QStringLiteral("u"), QStringLiteral("f%1").arg(i), i));
    answers(a, r, many);
    clock->advance(250);
    // Taken after the cap is reached, so that the next comparison sees nothing but the effect of
    // the surplus answer.
    const qint64 revision = document.revision();
    answers(b, r, {answer(QStringLiteral("x"), QStringLiteral("v"), QStringLiteral("x"), 1)});
    clock->advance(250);
    EXPECT_EQ(document.revision(), revision);
    // Leg b did answer, but nothing of it was taken, so it is not among the answered legs. The
    // truncated flag is what tells the user that something was left out.
    EXPECT_EQ(document.progress().answered, 1);
    EXPECT_TRUE(document.results().truncated);
    // The limit is written out as 20000 here, so a change of maximumSources has to be followed by
    // hand.
    EXPECT_TRUE(SearchStatusText::found(document).contains(
        L10n::tr(ru(" · Достигнут общий лимит ответов: {0}", QLocale::system().toString(20000)))));
}
TEST_F(DocumentFixture, EachLegSaysWhereItStands)
{
    const auto r = request(QStringLiteral("abc"));
    const auto l = leg(1);
    // Reads the leg afresh on each call, so the same expression follows it from one state to the
    // next.
    const auto text = [&l] { return SearchStatusText::leg(l); };
    EXPECT_EQ(text(), L10n::tr(ru("Не отправлен")));
    queue(l, r, clock->wallNow());
    // The time is formatted elsewhere, so the placeholder is filled with nothing and the rest
    // compared as a prefix. This works as long as the placeholder ends the string, in translations
    // too.
    EXPECT_TRUE(text().startsWith(L10n::tr(ru("Ждёт очереди, примерно до {0}", QString())))) << text().toStdString();
    l.document->begin(r, favorite(l.hub.address), l.hub.connectionID);
    EXPECT_EQ(text(), L10n::tr(ru("Отправляется")));

    auto planned = search(1, r);
    planned.legacyPass = HubSearchSnapshot::LegacyPass::planned;
    l.document->accept(planned, favorite(l.hub.address), l.hub.connectionID);
    // A snapshot without answers that is still searching reads as sent. The same empty list in a
    // complete snapshot, further down, reads as zero answers.
    EXPECT_EQ(text(), L10n::tr(ru("Отправлен")) + L10n::tr(ru(" · ещё будет запрос в Windows-1251")));
    std::vector<HubSearchResult> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back(answer(QString::number(i), QStringLiteral("u"), QStringLiteral("f%1").arg(i), 12345));
    auto sentPass = search(1, r, seven);
    sentPass.legacyPass = HubSearchSnapshot::LegacyPass::sent;
    l.document->install(sentPass);
    EXPECT_EQ(text(), L10n::tr(ru("Ответов: {0}", QStringLiteral("7"))) + L10n::tr(ru(" · и в Windows-1251")));

    const auto done = leg(2);
    done.document->accept(search(1, r, {}, HubSearchSnapshot::Phase::complete), favorite(done.hub.address),
                          done.hub.connectionID);
    EXPECT_EQ(SearchStatusText::leg(done), L10n::tr(ru("Ответов: {0}", QStringLiteral("0"))));

    document.start(r, {l, done});
    const QString details = SearchStatusText::hubDetails(document);
    // Two line breaks make three lines: a first line and one for each of the two legs, with no
    // break at the end.
    EXPECT_EQ(details.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(details.endsWith(QStringLiteral("Hub 2: ") + L10n::tr(ru("Ответов: {0}", QStringLiteral("0")))));
}
} // namespace
