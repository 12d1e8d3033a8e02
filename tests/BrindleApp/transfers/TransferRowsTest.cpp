// Rows of the transfers table from live downloads, resting people and uploads: identities,
// grouping, the filter, hub titles asked once, slots, queue positions and the derived values.
#include "BrindleApp/transfers/TransferRow.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

namespace {

using Connection = SingleDownloadRunner::Connection;
using Live = DownloadQueueStore::LiveDownload;
using Resting = DownloadQueueScheduler::RestingPerson;
const QString hubA = QStringLiteral("adc://127.0.0.1:1511");
const QString hubB = QStringLiteral("nmdc://127.0.0.1:1411");
const QUuid job = QUuid::fromString(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));

// A transferring connection with fixed progress. Speed and segment are optional so that tests can
// cover a source that reports neither; the default segment spans 0 to 1000.
Connection connection(const QString &nick, const QString &hub, std::optional<double> speed, bool secure,
                      std::optional<ByteRanges::Range> segment = ByteRanges::Range{0, 1000})
{
    Connection c;
    c.phase = Connection::Phase::transferring;
    c.bytesPerSecond = speed;
    c.source = DownloadSource{hub, nick, QStringLiteral("files/a.iso")};
    c.segment = segment;
    c.delivered = 10;
    c.secure = secure;
    return c;
}

// The id is the same for each call, so rows from separate builds can be compared as successive
// states of one download.
Live download(std::vector<Connection> connections, const QString &name = QStringLiteral("a.iso"))
{
    Live d;
    d.id = job;
    d.name = name;
    d.folder = QStringLiteral("/home/u/Downloads");
    d.size = 5000;
    d.received = 1000;
    d.status = QStringLiteral("Скачивается");
    d.connections = std::move(connections);
    return d;
}

// A path of nullopt makes the record an upload of the file list instead of a file. Each record
// gets a fresh id, so several uploads in one build stay distinct.
UploadRecord upload(UploadRecord::State state, double speed, std::optional<QString> path)
{
    UploadRecord r;
    r.id = QUuid::createUuid();
    r.peer = QStringLiteral("bob");
    r.hub = QStringLiteral("Hub B");
    r.path = std::move(path);
    r.length = 100;
    r.sent = 40;
    r.state = state;
    r.speed = speed;
    return r;
}

// The expected texts below are Russian, so the fixture fixes the interface language before each
// test instead of relying on the machine's own.
class TransferRows : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
    }
    std::vector<TransferRow> build(const std::vector<Live> &d, const QList<UploadRecord> &u = {},
                                   const std::vector<Resting> &w = {}, const QString &filter = {},
                                   std::optional<qint64> slotCount = std::nullopt)
    {
        return TransferRow::rows(
            d, u, w,
            [this](const QString &a) {
                // Counted so that a test can tell whether titles are looked up once per hub or
                // once per connection.
                ++titleCalls;
                return a == hubA ? QStringLiteral("Hub A") : QStringLiteral("Hub B");
            },
            filter, [slotCount](const DownloadPerson &) { return slotCount; });
    }
    int titleCalls = 0;
};

TEST_F(TransferRows, FileRowsSummariseTheirConnections)
{
    // The expected values show how a file row condenses its connections. One connection lends its
    // nick, several become a count. The hub title appears only when the connections share a hub. A
    // single insecure connection makes the whole file insecure, and with no connections security
    // is unset, not false.
    struct Case {
        const char *what;
        std::vector<Connection> connections;
        QString user;
        QString hub;
        // Unknown speeds are left out of the result: 100 and unknown give 100, while two unknown
        // speeds leave the file's speed unset, not zero.
        std::optional<double> speed;
        std::optional<bool> secure;
        bool hasChildren;
    };
    const std::vector<Case> cases{
        {"none", {}, QStringLiteral("0 пользователей"), QString(), std::nullopt, std::nullopt, false},
        {"one", {connection(QStringLiteral("anna"), hubA, 100, true)}, QStringLiteral("anna"), QStringLiteral("Hub A"),
         100, true, true},
        {"two hubs, mixed",
         {connection(QStringLiteral("anna"), hubA, 100, true), connection(QStringLiteral("bob"), hubB, std::nullopt, false)},
         QStringLiteral("2 пользователя"), QString(), 100, false, true},
        {"same hub, no speeds",
         {connection(QStringLiteral("anna"), hubA, std::nullopt, true), connection(QStringLiteral("bob"), hubA, std::nullopt, true)},
         QStringLiteral("2 пользователя"), QStringLiteral("Hub A"), std::nullopt, true, true},
    };
    for (const Case &c : cases) {
        const auto rows = build({download(c.connections)}, {}, {}, {}, 3);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const TransferRow &f = rows.front();
        // The job id is written in upper case and without braces, although it was parsed from
        // lower-case text with braces.
        EXPECT_EQ(f.id, QStringLiteral("f:1B4E28BA-2FA1-11D2-883F-0016D3CCA427")) << c.what;
        EXPECT_EQ(f.user, c.user) << c.what;
        EXPECT_EQ(f.hub, c.hub) << c.what;
        EXPECT_EQ(f.speed, c.speed) << c.what;
        EXPECT_EQ(f.secure, c.secure) << c.what;
        // With no connections the children are absent altogether, not an empty list.
        EXPECT_EQ(f.children.has_value(), c.hasChildren) << c.what;
        // The slot count describes one person, so it is shown only when the file has exactly one
        // connection. With two, the text is empty even though the lookup answers 3 for both.
        EXPECT_EQ(f.slotsText, c.connections.size() == 1 ? QStringLiteral("Всего 3") : QString()) << c.what;
        EXPECT_EQ(f.jobID(), job) << c.what;
    }
}

// The id is built from the job, the hub and the nick. The segment is left out because it changes
// during a transfer, and an id that changed with it would make the same connection look like a new
// row after a rebuild.
TEST_F(TransferRows, AConnectionKeepsItsIdWhileItsSegmentMoves)
{
    auto first = build({download({connection(QStringLiteral("anna"), hubA, 5, false, ByteRanges::Range{0, 1024})})});
    auto later = build({download({connection(QStringLiteral("anna"), hubA, 5, false, ByteRanges::Range{2048, 4096})})});
    const TransferRow &a = first.front().children->front();
    const TransferRow &b = later.front().children->front();
    EXPECT_EQ(a.id, b.id);
    // A null character separates hub and nick. It is appended as a QChar, because inside a C
    // string literal it would be easy to lose as a terminator.
    EXPECT_EQ(a.id, QStringLiteral("d:1B4E28BA-2FA1-11D2-883F-0016D3CCA427:") + hubA + QChar(u'\0') + QStringLiteral("anna"));
    // The name does depend on the segment, so it cannot serve as the row's identity.
    EXPECT_NE(a.name, b.name);
    // The total is the length of the segment, not of the file: 4096 - 2048 = 2048, while the
    // download itself has 5000 bytes.
    EXPECT_EQ(b.total, 2048);

    // A connection without a segment has no name and a total of 0. Progress must then be 0 and not
    // the result of dividing 10 delivered bytes by zero.
    const auto bare = build({download({connection(QStringLiteral("anna"), hubA, 5, false, std::nullopt)})});
    const TransferRow &none = bare.front().children->front();
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.progress(), 0);
}

TEST_F(TransferRows, TheFilterKeepsWholeGroupsAndHubTitlesAreAskedOncePerCall)
{
    const std::vector<Live> d{download({connection(QStringLiteral("anna"), hubA, 5, false),
                                        connection(QStringLiteral("Bobby"), hubA, 5, false)})};
    const QList<UploadRecord> u{upload(UploadRecord::State::running, 10, QStringLiteral("music/b.mp3"))};
    // A filter of nothing but white space counts as no filter, so both the file and the upload
    // remain.
    EXPECT_EQ(build(d, u, {}, QStringLiteral("  \n")).size(), 2u);
    // The filter is trimmed and compared without regard to case, so this finds "Bobby". The upload
    // drops out, since its peer "bob" has only one b at the end.
    const auto kept = build(d, u, {}, QStringLiteral(" OBB "));
    ASSERT_EQ(kept.size(), 1u);
    // Anna does not match, yet she stays: a match on one connection keeps the file with all its
    // connections.
    EXPECT_EQ(kept.front().children->size(), 2u);
    // The file's own user text is only a count of two, so the match has to come from its
    // connections. Here the text is passed already trimmed and in lower case.
    EXPECT_TRUE(kept.front().matches(QStringLiteral("obb")));
    EXPECT_TRUE(build(d, u, {}, QStringLiteral("nothing")).empty());
    // The builds above have already asked for titles, so the counter starts again. Two connections
    // on the same hub must then cost one lookup.
    titleCalls = 0;
    build(d);
    EXPECT_EQ(titleCalls, 1);
}

TEST_F(TransferRows, RestingPeopleCarryTheirQueuePositionAndSlotWording)
{
    const QString prefix = QStringLiteral("В очереди у источника:");
    // Each case follows one problem text into the queue position used for sorting, the short
    // status and the slot wording.
    struct Case {
        QString problem;
        std::optional<qint64> hubSlots;
        double queueOrder;
        QString compact;
        QString slotText;
    };
    const double never = TransferRow::never;
    // Only a positive number after the prefix is a position: "#3" sorts as 3 and is shortened to
    // "#3". "#0" and a word instead of a number sort as never and keep their full text. With a
    // known slot count of 4 the slots read "0 of 4", and with an unknown one they only say that
    // none is free. A source that stopped answering says nothing about free slots, so its row
    // shows just the total.
    const std::vector<Case> cases{
        {prefix + QStringLiteral(" #3"), 4, 3, QStringLiteral("#3"), QStringLiteral("0 из 4")},
        {prefix + QStringLiteral(" #3"), std::nullopt, 3, QStringLiteral("#3"), QStringLiteral("Нет свободных")},
        {prefix + QStringLiteral(" #0"), 4, never, prefix + QStringLiteral(" #0"), QStringLiteral("0 из 4")},
        {prefix + QStringLiteral(" скоро"), 4, never, prefix + QStringLiteral(" скоро"), QStringLiteral("0 из 4")},
        {PeerFileListError(PeerFileListError::Kind::noSlots).errorDescription(), 2, never, QStringLiteral("Нет слота"),
         QStringLiteral("0 из 2")},
        {QStringLiteral("Источник перестал отвечать."), 2, never, QStringLiteral("Нет ответа"), QStringLiteral("Всего 2")},
    };
    for (const Case &c : cases) {
        // The last two values are the time of the next attempt and the number of files waiting for
        // this person, which become the retry order and the row's name.
        const Resting r{DownloadPerson{hubA, QStringLiteral("anna")}, c.problem,
                        QDateTime::fromSecsSinceEpoch(1'700'000'000), 5};
        const auto rows = build({}, {}, {r}, {}, c.hubSlots);
        ASSERT_EQ(rows.size(), 1u);
        const TransferRow &w = rows.front();
        // Here the separator is the character 1, not the null character used in connection ids.
        EXPECT_EQ(w.id, QStringLiteral("w:") + hubA + QChar(u'\x01') + QStringLiteral("anna"));
        EXPECT_EQ(w.queueOrder, c.queueOrder) << c.problem.toStdString();
        EXPECT_EQ(w.compactStatus(), c.compact) << c.problem.toStdString();
        EXPECT_EQ(w.slotsText, c.slotText) << c.problem.toStdString();
        EXPECT_EQ(w.name, QStringLiteral("5 файлов"));
        EXPECT_EQ(w.retryOrder, 1'700'000'000.0);
        // Waiting rows start at 2 and add their queue position, so "#3" gives 5 and a smaller
        // position sorts earlier.
        EXPECT_EQ(w.statusOrder(), 2 + c.queueOrder);
        EXPECT_EQ(w.activityRank(), 2);
        // The help begins with the full status, so wording shortened by compactStatus() can still
        // be read there.
        EXPECT_TRUE(w.statusHelp().startsWith(w.status + QStringLiteral(" · Повтор в ")));
        // A resting person is not tied to one download, so the row has no job even though five
        // files wait.
        EXPECT_FALSE(w.jobID());
    }
}

TEST_F(TransferRows, OnlyRunningUploadsShowAndTheirStatusFollowsTheSlot)
{
    // The speed is 0 on purpose: the status must follow the granted slot, and the zero must end up
    // as an unset speed.
    auto granted = upload(UploadRecord::State::running, 0, QStringLiteral("/srv/share/a.bin"));
    granted.granted = true;
    auto mini = upload(UploadRecord::State::running, 5, QStringLiteral("b.bin"));
    mini.miniSlot = true;
    // Six records go in and three come out, because done, stopped and failed uploads are left out.
    // The remaining rows keep the order of the input, which the indexes below rely on.
    const QList<UploadRecord> u{granted, mini, upload(UploadRecord::State::running, 5, std::nullopt),
                                upload(UploadRecord::State::done, 5, QStringLiteral("c")),
                                upload(UploadRecord::State::stopped, 5, QStringLiteral("d")),
                                upload(UploadRecord::State::failed, 5, QStringLiteral("e"))};
    const auto rows = build({}, u);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, QStringLiteral("Отдаётся по выданному слоту"));
    EXPECT_EQ(rows[0].name, QStringLiteral("a.bin"));
    // The path is split at its last slash. The second upload, "b.bin", has no slash and so gets an
    // empty folder.
    EXPECT_EQ(rows[0].folder, QStringLiteral("/srv/share"));
    EXPECT_FALSE(rows[0].speed);
    EXPECT_EQ(TransferFormat::speed(rows[0].speed), QStringLiteral("—"));
    EXPECT_EQ(rows[1].status, QStringLiteral("Отдаётся без слота"));
    EXPECT_TRUE(rows[1].folder.isEmpty());
    EXPECT_EQ(rows[2].status, QStringLiteral("Отдаётся список файлов"));
    // Without a path there is no file name to show, so the row is named as the file list.
    EXPECT_EQ(rows[2].name, QStringLiteral("Список файлов"));
    EXPECT_EQ(rows[2].direction, FinishedTransfer::Direction::upload);
}

TEST_F(TransferRows, DerivedValuesAtTheirEdges)
{
    TransferRow r;
    r.total = 100;
    r.done = 40;
    // 60 of 100 bytes remain. At 1.5 bytes a second that takes 40 seconds and at 60 it takes 1. An
    // unset speed or one of exactly 1.0 gives never, so an estimate needs a speed above 1.
    for (const auto &[speed, expected] : std::vector<std::pair<std::optional<double>, double>>{
             {std::nullopt, TransferRow::never}, {1.0, TransferRow::never}, {1.5, 40.0}, {60.0, 1.0}}) {
        r.speed = speed;
        EXPECT_EQ(r.timeLeftValue(), expected);
    }
    // The speed is still 60 from the last case, so never comes from having nothing left to fetch.
    r.done = 100;
    EXPECT_EQ(r.timeLeftValue(), TransferRow::never);
    // 150 of 100 would be 1.5; progress is capped at 1.
    r.done = 150;
    EXPECT_EQ(r.progress(), 1.0);

    r.status = QStringLiteral("Передача не началась: клиент источника отклонил запрос или не ответил.");
    r.queueOrder = TransferRow::queuePosition(r.status);
    EXPECT_EQ(r.compactStatus(), QStringLiteral("Ошибка источника"));
    // The status now holds both the general failure and a more specific reason, and the short form
    // must pick the specific one.
    r.status += QStringLiteral(" · ") + PeerFileListError(PeerFileListError::Kind::timeout).errorDescription();
    EXPECT_EQ(r.compactStatus(), QStringLiteral("Источник не ответил"));
    r.status = QStringLiteral("Скачивается · 3 источника");
    // The number of sources is dropped from the short form; the start of the text decides.
    EXPECT_EQ(r.compactStatus(), QStringLiteral("Загрузка"));

    // Zero, negative and not-a-number speeds all print as a dash, the same as an unset speed.
    EXPECT_EQ(TransferFormat::speed(0), QStringLiteral("—"));
    EXPECT_EQ(TransferFormat::speed(-3), QStringLiteral("—"));
    EXPECT_EQ(TransferFormat::speed(std::nan("")), QStringLiteral("—"));
}

TEST_F(TransferRows, DefaultOrderPutsMovingRowsFirstAndWaitingPeopleLast)
{
    // Only waiting rows get the Waiting kind; the others keep the default kind, which the order
    // treats as not waiting.
    auto make = [](const char *name, std::optional<double> speed, bool waiting, double queue, double retry) {
        TransferRow r;
        r.name = QString::fromUtf8(name);
        r.speed = speed;
        if (waiting)
            r.kind = TransferRow::Waiting{};
        r.queueOrder = queue;
        r.retryOrder = retry;
        return r;
    };
    // The input is shuffled, so an order that compared nothing would fail. Speeds 100 and 10 come
    // first, then the row with no speed, then the waiting people by queue position and, within a
    // position, by retry time: (1, 5), (1, 20), (2, 10). "w1late" precedes "w2" although it
    // retries later, so the position outweighs the time.
    std::vector<TransferRow> rows{make("w2", {}, true, 2, 10), make("idle", {}, false, TransferRow::never, TransferRow::never),
                                  make("slow", 10, false, TransferRow::never, TransferRow::never),
                                  make("w1late", {}, true, 1, 20), make("fast", 100, false, TransferRow::never, TransferRow::never),
                                  make("w1", {}, true, 1, 5)};
    std::stable_sort(rows.begin(), rows.end(), &TransferRow::defaultLess);
    QStringList names;
    for (const auto &r : rows)
        names << r.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("fast"), QStringLiteral("slow"), QStringLiteral("idle"),
                                  QStringLiteral("w1"), QStringLiteral("w1late"), QStringLiteral("w2")}));
}

} // namespace
