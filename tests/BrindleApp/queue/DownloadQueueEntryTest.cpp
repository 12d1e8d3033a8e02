// The derived facts of one queued file: bytes on disk, eligibility, status, target path, and the
// source's identity and stored form.
#include "BrindleApp/queue/DownloadQueueEntry.h"
#include "QueueFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace queuefixtures;
using State = SingleDownloadState;
using Reason = SingleDownloadPauseReason;

// A source is identified by hub address and nickname. The remote path may differ between two equal
// sources, and the hash has to leave it out as well.
TEST(DownloadSource, IdentityIgnoresThePath)
{
    const auto a = source(hub1, QStringLiteral("anna"), QStringLiteral("x/1"));
    const auto b = source(hub1, QStringLiteral("anna"), QStringLiteral("y/2"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The NUL between the parts keeps their boundary: without a separator "ab" with "c" and "a"
    // with "bc" would give the same id.
    EXPECT_EQ(a.id(), hub1 + QChar(u'\0') + QStringLiteral("anna"));
    // Two spellings of one name are two sources: sources compare bytes.
    const auto composed = source(hub1, QStringLiteral("Jos\u00e9"));
    const auto decomposed = source(hub1, QStringLiteral("Jose\u0301"));
    EXPECT_FALSE(composed == decomposed);
    // ... while a person compares canonically.
    EXPECT_EQ((DownloadPerson{hub1, composed.nickname}), (DownloadPerson{hub1, decomposed.nickname}));
    // Persons that compare equal must also hash equal, otherwise a hash lookup with the other
    // spelling would miss the entry.
    EXPECT_EQ(qHash(DownloadPerson{hub1, composed.nickname}), qHash(DownloadPerson{hub1, decomposed.nickname}));
}

TEST(DownloadSource, StoredForm)
{
    // A missing path is accepted and read as empty, while a missing or non-text hub address is
    // refused below.
    const auto decoded = DownloadSource::fromJson(QJsonDocument::fromJson(R"({"hubAddress":"h","nickname":"n"})").object());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->remotePath, QString());
    // The fallback "absent" tells a key written with an empty string from a key left out: only the
    // first gives an empty result here.
    EXPECT_EQ(decoded->toJson().value(QStringLiteral("remotePath")).toString(QStringLiteral("absent")), QString());
    EXPECT_FALSE(DownloadSource::fromJson(QJsonDocument::fromJson(R"({"nickname":"n"})").object()).ok());
    EXPECT_FALSE(DownloadSource::fromJson(QJsonDocument::fromJson(R"({"hubAddress":1,"nickname":"n"})").object()).ok());
    EXPECT_EQ(partialLayoutFromRaw(QStringLiteral("ranges")), PartialLayout::ranges);
    // Raw layout names match exactly, so a different capital letter gives no value and no default.
    EXPECT_FALSE(partialLayoutFromRaw(QStringLiteral("Ranges")).has_value());
}

TEST(DownloadSource, LiveChecksAddressAndNickname)
{
    const QUuid connection = QUuid::createUuid();
    // The address is brought to its normal form, so capitals in the scheme and host still lead to
    // hub1. The connection's identifier is passed through unchanged.
    const auto live = source(QStringLiteral("ADC://Hub1.Example"), QStringLiteral("anna")).live(connection);
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(live->address, hub1);
    EXPECT_EQ(live->connectionID, connection);
    // Each of these breaks one rule: an unusable address, an empty nickname, one of 129
    // characters, and one with a line break.
    EXPECT_FALSE(source(QStringLiteral("not a hub ::"), QStringLiteral("anna")).live(connection).ok());
    EXPECT_FALSE(source(hub1, QString()).live(connection).ok());
    EXPECT_FALSE(source(hub1, QString(129, QLatin1Char('n'))).live(connection).ok());
    EXPECT_FALSE(source(hub1, QStringLiteral("a\nb")).live(connection).ok());
}

// With the prefix layout the finished bytes follow from the state alone: transferring(300) means
// {0,300}, and verifying or completed means the whole 1000 bytes. With the ranges layout the
// stored ranges are returned whatever the state is.
TEST(DownloadQueueEntry, DoneRanges)
{
    using List = std::vector<ByteRanges::Range>;
    struct Case {
        const char *label;
        PartialLayout layout;
        State state;
        List result;
    };
    const std::vector<Case> cases{
        {"paused with nothing", PartialLayout::prefix, State::paused(0, Reason::user), {}},
        {"transferring", PartialLayout::prefix, State::transferring(300), {{0, 300}}},
        {"completed whatever done says", PartialLayout::prefix, State::completed(), {{0, 1000}}},
        {"verifying", PartialLayout::prefix, State::verifying(), {{0, 1000}}},
        {"failed", PartialLayout::prefix, State::failed(SingleDownloadFailure::timeout), {}},
        {"authorized", PartialLayout::prefix, State::authorized(), {}},
        {"ranges while completed", PartialLayout::ranges, State::completed(), {{5, 9}}},
    };
    for (const auto &c : cases) {
        auto e = entry({.state = c.state});
        e.layout = c.layout;
        // Every row carries {5,9}, so a prefix row that wrongly read the stored ranges would show
        // them in its result.
        e.done = ByteRanges(List{{5, 9}});
        EXPECT_EQ(e.doneRanges().ranges(), c.result) << c.label;
    }
}

TEST(DownloadQueueEntry, Eligibility)
{
    const std::vector<DownloadSource> one{source(hub1, QStringLiteral("anna"))};
    // The fixture fills in the other fields, and a row names only what it changes. Designated
    // initialisers must follow the order in which the fields are declared.
    EXPECT_TRUE(entry({.sources = one}).isEligible());
    // A pause caused by a bad source does not block the entry as long as it has a source to try.
    EXPECT_TRUE(entry({.sources = one, .state = State::paused(3, Reason::badSource)}).isEligible());
    EXPECT_FALSE(entry({}).isEligible()) << "no sources";
    EXPECT_FALSE(entry({.destination = false, .sources = one}).isEligible());
    // Both running and finished states are excluded, so an entry cannot be started twice or
    // started again after it ended.
    for (const auto state : {State::selected(), State::connecting(0), State::transferring(0), State::verifying(),
                             State::completed(), State::cancelled(), State::failed(SingleDownloadFailure::timeout)})
        EXPECT_FALSE(entry({.sources = one, .state = state}).isEligible()) << state.name().toStdString();
    // Held, restart hold and problem each block an otherwise eligible entry on their own, so each
    // is set on a fresh one.
    auto held = entry({.sources = one});
    held.held = true;
    EXPECT_FALSE(held.isEligible());
    auto restart = entry({.sources = one});
    restart.restartHold = true;
    EXPECT_FALSE(restart.isEligible());
    auto problem = entry({.sources = one});
    problem.problem = QStringLiteral("disk");
    EXPECT_FALSE(problem.isEligible());
}

TEST(DownloadQueueEntry, StatusText)
{
    const std::vector<DownloadSource> one{source(hub1, QStringLiteral("anna"))};
    // This stands for a source in use at the moment, set on an entry whose source list is empty.
    const RemoteFileListSource named{QUuid::createUuid(), hub1, QStringLiteral("anna")};
    struct Case {
        const char *label;
        DownloadQueueEntry e;
        const char *key;
    };
    // Two conditions are set at once here and in the next entry, so the text shows which one takes
    // precedence.
    auto heldProblem = entry({.sources = one});
    heldProblem.held = true;
    heldProblem.problem = QStringLiteral("x");
    auto heldRestart = entry({.sources = one});
    heldRestart.held = true;
    heldRestart.restartHold = true;
    auto restart = entry({.sources = one});
    restart.restartHold = true;
    // The first matching condition decides: problem, held, restart hold, missing source, then the
    // state. A lost source therefore reads "Ожидает источник" when no sources are listed, but
    // "Ожидает хаб" when one is. A current source counts as well, which is why the named row is
    // simply queued.
    const std::vector<Case> cases{
        {"problem beats held", heldProblem, "Требует внимания: {0}"},
        {"held beats restart", heldRestart, "Пауза"},
        {"restart", restart, "Ожидает подтверждения после перезапуска"},
        {"awaiting a source", entry({}), "Ожидает источник"},
        {"awaiting while paused lost", entry({.state = State::paused(0, Reason::sourceLost)}), "Ожидает источник"},
        {"named current source", entry({.current = named}), "В очереди"},
        {"connecting", entry({.sources = one, .state = State::connecting(0)}), "Соединение"},
        {"transferring", entry({.sources = one, .state = State::transferring(0)}), "Скачивается"},
        {"paused user", entry({.sources = one, .state = State::paused(0, Reason::user)}), "Пауза"},
        {"paused lost", entry({.sources = one, .state = State::paused(0, Reason::sourceLost)}), "Ожидает хаб"},
        {"paused bad", entry({.sources = one, .state = State::paused(0, Reason::badSource)}),
         "Источник прислал неверные данные"},
        {"paused disk", entry({.sources = one, .state = State::paused(0, Reason::diskFull)}), "Ждёт места на диске"},
        {"paused access", entry({.sources = one, .state = State::paused(0, Reason::noAccess)}), "Ждёт доступа к папке"},
        {"failed", entry({.sources = one, .state = State::failed(SingleDownloadFailure::timeout)}), "Ошибка: {0}"},
        {"verifying", entry({.sources = one, .state = State::verifying()}), "Проверка TTH"},
        {"completed", entry({.sources = one, .state = State::completed()}), "Скачан и проверен"},
        {"cancelled", entry({.sources = one, .state = State::cancelled()}), "Отменён"},
    };
    // Only the message key is compared here; the text for its {0} placeholder travels separately
    // in the arguments.
    for (const auto &c : cases)
        EXPECT_EQ(c.e.statusMessage().key, QString::fromUtf8(c.key)) << c.label;
    // This relies on the problem row staying first in the table, since its problem text "x" is the
    // expected argument.
    EXPECT_EQ(cases.front().e.statusMessage().arguments, QStringList{QStringLiteral("x")});
    // A failed entry passes the failure's title as the argument, not the name of the state.
    EXPECT_EQ(entry({.sources = one, .state = State::failed(SingleDownloadFailure::timeout)}).statusMessage().arguments,
              QStringList{title(SingleDownloadFailure::timeout)});
}

TEST(DownloadQueueEntry, TargetPath)
{
    EXPECT_EQ(entry({.name = QStringLiteral("a.mp3")}).target, QStringLiteral("/home/u/Downloads/a.mp3"));
    // The root directory already ends in a slash, so joining must not add another and produce
    // "//a.mp3".
    EXPECT_EQ(entry({.name = QStringLiteral("a.mp3"), .directory = QStringLiteral("/")}).target,
              QStringLiteral("/a.mp3"));
    // Without a destination there is no directory to join, and the target is just the file name.
    EXPECT_EQ(entry({.name = QStringLiteral("a.mp3"), .destination = false}).target, QStringLiteral("a.mp3"));
}

} // namespace
