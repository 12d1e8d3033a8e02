// The queue table's people cell, state mark and running status, and the journal record kinds.
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "QueueFixtures.h"

#include "AppLocalization/L10n.h"

#include <gtest/gtest.h>

namespace {

using namespace queuefixtures;
using RowState = DownloadQueueRowModel::RowState;
using Phase = SingleDownloadRunner::Connection::Phase;

// The cell has two outputs: `text` is the short form shown in the row and `help` the fuller list.
// Each case fixes both, because they differ once there is more than one person.
TEST(DownloadQueueRowModel, PeopleCell)
{
    // `root` yields 39 Base32 characters that pass tree root validation, so the text after "CID:"
    // reads as a real key. Numbers 1 and 2 differ in the first character, "B" against "C", which
    // makes two distinct people.
    const QString cidA = QStringLiteral("CID:") + root(1);
    const QString cidB = QStringLiteral("CID:") + root(2);
    const QString note1 = L10n::tr(ru("Имена ещё не определены: {0}", 1));
    const QString note2 = L10n::tr(ru("Имена ещё не определены: {0}", 2));
    struct Case {
        const char *label;
        std::vector<DownloadSource> sources;
        QString text, help;
    };
    // People are counted, not sources: anna, bob and anna again give two names, so the text is
    // anna and 1 more, while the help lists each name once. The same identifier with two hub
    // suffixes counts as one unresolved person. Beside a known name, unresolved identifiers appear
    // only in the help.
    const std::vector<Case> cases{
        {"no sources", {}, {}, {}},
        {"a name twice on two hubs",
         {source(hub1, QStringLiteral("anna")), source(hub1, QStringLiteral("bob")), source(hub2, QStringLiteral("anna"))},
         L10n::tr(ru("{0} и ещё {1}", QStringLiteral("anna"), 1)), QStringLiteral("anna\nbob")},
        {"one identifier on two hubs", {source({}, cidA + QStringLiteral("@") + hub1), source({}, cidA + QStringLiteral("@") + hub2)},
         note1, note1},
        {"a name and two identifiers", {source(hub1, QStringLiteral("anna")), source({}, cidA), source({}, cidB)},
         QStringLiteral("anna"), QStringLiteral("anna\n") + note2},
        {"CID: that is no key is a name", {source(hub1, QStringLiteral("CID:short"))}, QStringLiteral("CID:short"),
         QStringLiteral("CID:short")},
    };
    for (const auto &c : cases) {
        const auto users = DownloadQueueRowModel::usersOf(c.sources);
        EXPECT_EQ(users.text, c.text) << c.label;
        EXPECT_EQ(users.help, c.help) << c.label;
    }
}

// Several conditions can hold for one entry, but the row shows a single mark, so the cases pin
// which one wins.
TEST(DownloadQueueStore, RowState)
{
    auto plain = entry({});
    auto problem = entry({});
    problem.problem = QStringLiteral("p");
    // Both flags are set on purpose: with `restartHold` alone the case could not show that it
    // outranks `held`. The names cross here, since a restart hold gives `RowState::held` and the
    // entry's `held` flag gives `RowState::paused`.
    auto heldRestart = entry({});
    heldRestart.held = true;
    heldRestart.restartHold = true;
    auto held = entry({});
    held.held = true;
    auto pausedPriority = entry({.priority = QueuePriority::paused});
    struct Case {
        const char *label;
        std::optional<DownloadQueueEntry> e;
        bool running;
        std::optional<RowState> mark;
    };
    // The first case passes running as true, so a missing entry yields no mark even then.
    const std::vector<Case> cases{
        {"no entry", std::nullopt, true, std::nullopt},
        {"running beats a problem", problem, true, RowState::running},
        {"problem", problem, false, RowState::problem},
        {"restart hold beats the hold", heldRestart, false, RowState::held},
        {"held", held, false, RowState::paused},
        {"paused priority", pausedPriority, false, RowState::paused},
        {"plain", plain, false, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadQueueStore::rowState(c.e, c.running), c.mark) << c.label;
}

TEST(DownloadQueueStore, ConnectionStatus)
{
    using C = SingleDownloadRunner::Connection;
    // The message is kept untranslated so that its key can label a failure.
    struct Case {
        std::vector<C> connections;
        LocalizedMessage text;
    };
    // The mixed cases fix the precedence: transferring outranks checking, and checking outranks
    // tree. A transferring connection at 0.0 still counts as waiting for data, while one at 10.0
    // is enough to report downloading.
    const std::vector<Case> cases{
        {{}, ru("Соединение")},
        {{C{Phase::connecting, {}}}, ru("Соединение")},
        {{C{Phase::transferring, 0.0}, C{Phase::checking, {}}}, ru("Ожидание данных")},
        {{C{Phase::transferring, {}}, C{Phase::transferring, 10.0}}, ru("Скачивается")},
        {{C{Phase::tree, {}}, C{Phase::checking, {}}}, ru("Проверка частей")},
        {{C{Phase::tree, {}}}, ru("Получение хешей")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadQueueStore::connectionStatus(c.connections), L10n::tr(c.text)) << c.text.key.toStdString();
}

TEST(DownloadQueueJournal, StateKinds)
{
    using Kind = DownloadQueueJournal::StateKind;
    using State = SingleDownloadState;
    // Two states share one stored kind, so a selected job comes back as authorized after a round
    // trip.
    EXPECT_EQ(DownloadQueueJournal::kind(State::selected()), Kind::queued);
    EXPECT_EQ(DownloadQueueJournal::kind(State::authorized()), Kind::queued);
    // Active work is stored as paused, since no transfer or verification outlives the process; the
    // byte count travels separately from the kind.
    EXPECT_EQ(DownloadQueueJournal::kind(State::transferring(5)), Kind::paused);
    EXPECT_EQ(DownloadQueueJournal::kind(State::verifying()), Kind::paused);
    EXPECT_EQ(DownloadQueueJournal::kind(State::completed()), Kind::completed);
    EXPECT_EQ(DownloadQueueJournal::kind(State::failed(SingleDownloadFailure::timeout)), Kind::failed);
    EXPECT_FALSE(DownloadQueueJournal::kind(State::cancelled()).has_value()) << "cancelled jobs are not stored";

    EXPECT_EQ(DownloadQueueJournal::restored(Kind::queued, {}, 0), State::authorized());
    // The third argument, 40, becomes the received count, and the restart reason tells this pause
    // from others.
    EXPECT_EQ(DownloadQueueJournal::restored(Kind::paused, {}, 40), State::paused(40, SingleDownloadPauseReason::restart));
    EXPECT_EQ(DownloadQueueJournal::restored(Kind::failed, QStringLiteral("hashMismatch"), 0),
              State::failed(SingleDownloadFailure::hashMismatch));
    // The failure text decides between failed and cancelled, not the stored kind: without a text
    // both kinds restore as cancelled, and with one both restore as failed.
    EXPECT_EQ(DownloadQueueJournal::restored(Kind::failed, std::nullopt, 0), State::cancelled());
    EXPECT_EQ(DownloadQueueJournal::restored(Kind::cancelled, QStringLiteral("timeout"), 0),
              State::failed(SingleDownloadFailure::timeout));
    EXPECT_EQ(DownloadQueueJournal::restored(Kind::cancelled, std::nullopt, 0), State::cancelled());
    // An unknown failure name still restores as a failure, falling back to `writeFailed`, so the
    // entry is not lost or taken for cancelled.
    EXPECT_EQ(DownloadQueueJournal::restored(Kind::failed, QStringLiteral("meteorStrike"), 0),
              State::failed(SingleDownloadFailure::writeFailed));
    // Only a positive elapsed time is stored; zero and negative values become absent.
    EXPECT_FALSE(DownloadQueueJournal::storedElapsed(0).has_value());
    EXPECT_FALSE(DownloadQueueJournal::storedElapsed(-1).has_value());
    EXPECT_EQ(DownloadQueueJournal::storedElapsed(2.5), 2.5);
    // A new kind must be added to this list by hand to have its raw value checked both ways.
    for (auto k : {Kind::queued, Kind::paused, Kind::completed, Kind::failed, Kind::cancelled})
        EXPECT_EQ(DownloadQueueJournal::stateKindFromRaw(DownloadQueueJournal::rawValue(k)), k);
    DownloadQueueJournal::Entry record;
    EXPECT_EQ(record.partial, (SingleDownloadPartialFile::Identity{0, 0}));
}

} // namespace
