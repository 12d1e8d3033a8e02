// The file list of a searched user: a connected hub downloads, an offline one answers from a kept
// list, else the hub is opened with its stored settings and waited for. A fake registry and
// clock stand in for the hub connections; the kept lists are real files with their records.
#include "AppLocalization/L10n.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/search/center/SearchFileLists.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcorotask.h>

#include <bzlib.h>

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using SearchFileLists::HubState;

const QString address = QStringLiteral("nmdc://127.0.0.1:4111");

// Makes a list with a single top folder whose name tells where the list came from; topName() reads
// it back. The name goes into the XML unescaped and the decoded value is used without a check, so
// pass plain words.
DCFileList listNamed(const char *name)
{
    auto list = DCFileListReader::decode(QByteArray("<FileListing Version=\"1\"><Directory Name=\"") + name +
                                             "\"/></FileListing>",
                                         DCFileListLimits::standard());
    return *list;
}

// Plain coroutine functions: the fakes below hand their values to these instead of being
// coroutine lambdas themselves.
QCoro::Task<SearchFileLists::Outcome> readyList(DCFileList list)
{
    // The list is a by-value parameter and so lives in the coroutine's own frame. The captures of
    // a coroutine lambda live in the lambda object instead and could be gone when the body
    // resumes.
    co_return list;
}

// An empty optional means that no list was kept for this user.
QCoro::Task<std::optional<DCFileList>> readyKept(std::optional<DCFileList> list)
{
    co_return list;
}

QCoro::Task<> readyNothing()
{
    co_return;
}

// The defaults describe an offline hub with usable settings, no kept list and no prospect of
// connecting. A test changes just the fields its case is about, and reads the counters to see
// which way was taken.
struct FakeRegistry {
    HubState state = HubState::none;
    std::optional<DCFileList> kept;
    std::optional<SearchFileLists::Settings> settings = SearchFileLists::Settings{"me", "windows1251"};
    bool disabled = false;
    std::optional<HubConnectionConfiguration> opened;
    int downloads = 0;
    int cacheLookups = 0;
    int connectAfterSleeps = -1; // the hub connects after this many sleeps; -1 never
    int sleeps = 0;
    // Moves in the fake sleep and nowhere else, so a wait of 45 seconds costs no real time.
    std::chrono::steady_clock::time_point clock{};

    // The callbacks point back at this registry, so it must outlive the port and must not be
    // copied or moved while the port is in use.
    SearchFileLists::Port port()
    {
        SearchFileLists::Port p;
        p.hubState = [this](const QString &) { return state; };
        p.download = [this](const RemoteFileListSource &, std::stop_token, FileListProgress::Report) {
            ++downloads;
            return readyList(listNamed("fresh"));
        };
        p.cachedList = [this](const RemoteFileListSource &, const QUrl &) {
            ++cacheLookups;
            return readyKept(kept);
        };
        p.settings = [this](const QString &) { return settings; };
        p.isDisabled = [this](const QString &) { return disabled; };
        p.open = [this](const HubConnectionConfiguration &c) -> Result<Unit, HubError> {
            opened = c;
            // Opening leaves the hub busy, not connected. The connection comes later from the
            // sleep callback, which makes the code under test wait for it.
            state = HubState::busy;
            return Unit{};
        };
        p.now = [this] { return clock; };
        p.sleep = [this](std::chrono::milliseconds d) {
            clock += d;
            // With 8, the eighth sleep connects the hub. The count starts at 1 here, so -1 is
            // never met.
            if (++sleeps == connectAfterSleeps)
                state = HubState::connected;
            return readyNothing();
        };
        return p;
    }
};

// The port is taken by reference and the result leaves through out, so both must stay alive until
// the coroutine has ended. run() sees to that by blocking on it.
QCoro::Task<> collect(const SearchFileLists::Port &port, RemoteFileListSource source,
                      std::optional<SearchFileLists::Outcome> &out)
{
    auto result = co_await SearchFileLists::fileListFromSearch(port, std::move(source), QUrl());
    out.emplace(std::move(result));
}

SearchFileLists::Outcome run(FakeRegistry &registry, const QString &at = address)
{
    const auto port = registry.port();
    std::optional<SearchFileLists::Outcome> out;
    QCoro::waitFor(collect(port, {QUuid(), at, "bob"}, out));
    // collect() has filled out by the time waitFor() returns, so it can be read without a check.
    return std::move(*out);
}

// Turns either outcome into text: the top folder's name on success, the error's description on
// failure. One comparison covers both, and an unexpected refusal shows its reason in the test
// output. A list without a top folder would break front().
QString topName(const SearchFileLists::Outcome &result)
{
    return result.ok() ? result->name(result->children(0).front()) : result.error().errorDescription();
}

TEST(SearchFileLists, AConnectedHubDownloadsEvenWithAKeptList)
{
    FakeRegistry registry;
    registry.state = HubState::connected;
    registry.kept = listNamed("kept");
    EXPECT_EQ(topName(run(registry)), u"fresh");
    // The kept list is there to be found, yet it is not even looked up: the connection state is
    // decided first.
    EXPECT_EQ(registry.cacheLookups, 0);
}

TEST(SearchFileLists, AnOfflineHubAnswersFromTheKeptListWithoutConnecting)
{
    FakeRegistry registry;
    registry.kept = listNamed("kept");
    EXPECT_EQ(topName(run(registry)), u"kept");
    EXPECT_FALSE(registry.opened);
    EXPECT_EQ(registry.downloads, 0);
}

TEST(SearchFileLists, WithoutAKeptListTheHubIsOpenedAndWaitedFor)
{
    FakeRegistry registry;
    registry.connectAfterSleeps = 8;
    EXPECT_EQ(topName(run(registry)), u"fresh");
    ASSERT_TRUE(registry.opened);
    EXPECT_EQ(registry.opened->nickname(), u"me");
    // The stored setting is the text "windows1251" and has to arrive as the matching enum value.
    EXPECT_EQ(registry.opened->encoding(), HubTextEncoding::windows1251);
    EXPECT_EQ(registry.opened->password(), QString());

    // ADC hubs speak UTF-8 whatever the favourite says.
    FakeRegistry adc;
    adc.connectAfterSleeps = 1;
    EXPECT_TRUE(run(adc, QStringLiteral("adc://127.0.0.1:4222")).ok());
    EXPECT_EQ(adc.opened->encoding(), HubTextEncoding::utf8);

    // A hub already connecting is not opened again, only waited for.
    FakeRegistry connecting;
    connecting.state = HubState::busy;
    connecting.connectAfterSleeps = 3;
    EXPECT_EQ(topName(run(connecting)), u"fresh");
    // Nothing was passed to open, so the result came from waiting for the connection already under
    // way.
    EXPECT_FALSE(connecting.opened);
}

TEST(SearchFileLists, RefusalsCarryTheirTexts)
{
    const QString noSettings =
        L10n::tr(ru("Настройки подключения к этому хабу не найдены. Подключитесь к нему в разделе «Хабы»."));
    FakeRegistry unknown;
    unknown.settings.reset();
    EXPECT_EQ(topName(run(unknown)), noSettings);
    EXPECT_FALSE(unknown.opened);

    FakeRegistry odd;
    // An encoding name that is not known makes the settings unusable, and the user gets the same
    // text as if there were none.
    odd.settings->encoding = QStringLiteral("koi8r");
    EXPECT_EQ(topName(run(odd)), noSettings);

    FakeRegistry disabled;
    disabled.disabled = true;
    EXPECT_EQ(topName(run(disabled)), L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")));
    EXPECT_FALSE(disabled.opened);

    FakeRegistry never;
    EXPECT_EQ(topName(run(never)),
              L10n::tr(ru("Не удалось подключиться к хабу за 45 секунд. Проверьте состояние подключения в разделе "
                          "«Хабы».")));
    // 45 seconds over 180 sleeps is one look at the hub every 250 ms. A change of either the limit
    // or the interval shows up here.
    EXPECT_EQ(never.sleeps, 180);

    FakeRegistry bad;
    const auto invalid = run(bad, QStringLiteral("nothing at all"));
    // Asserted, not merely expected, because the next line dereferences the same pointer.
    ASSERT_TRUE(invalid.error().as<HubError>());
    EXPECT_EQ(invalid.error().as<HubError>()->kind(), HubError::Kind::invalidAddress);
}
QByteArray compressed(const QByteArray &xml)
{
    // bzip2 output can be longer than a short input, so the buffer gets 1024 spare bytes. Its
    // worst case is 1% plus 600 bytes, which this covers for inputs up to about 42,000 bytes, far
    // more than the lists here.
    QByteArray out(xml.size() + 1024, '\0');
    unsigned size = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(xml.constData()), unsigned(xml.size()), 9, 0, 0) != BZ_OK)
        return {};
    // The compressor took size as the room available and left the true length in it. Without the
    // cut, the zero padding would become part of the kept file.
    out.resize(size);
    return out;
}

QByteArray listXml(const char *folder)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><FileListing Version=\"1\" Base=\"/\"><Directory Name=\"") + folder +
           "\"><File Name=\"a.bin\" Size=\"10\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Directory></FileListing>";
}

TEST(SearchFileLists, OnlyAnIntactListOfThisUserFromThisHubIsTaken)
{
    // The three sources name the same user and differ in the hub address alone, with none given in
    // the second, so the hub is what decides between them.
    const RemoteFileListSource bob{QUuid(), address, QStringLiteral("bob")};
    const RemoteFileListSource bobByName{QUuid(), QString(), QStringLiteral("bob")};
    const RemoteFileListSource elsewhere{QUuid(), QStringLiteral("nmdc://127.0.0.1:4999"), QStringLiteral("bob")};
    struct Case {
        const char *what;
        std::function<void(const QString &folder)> prepare;
        RemoteFileListSource asked;
        bool found;
    };
    // A null source keeps the list without a record of its origin. The pointer is captured, not
    // the source, so it must refer to something that lives until the cases have run. The inner
    // lambda returns void because ASSERT_TRUE needs that, and a failure there leaves the lambda,
    // not the test.
    const auto keepFrom = [](const RemoteFileListSource *source, QByteArray data = compressed(listXml("kept"))) {
        return [source, data](const QString &folder) { ASSERT_TRUE(ReceivedFileLists::keep(data, QStringLiteral("bob"), folder, source)); };
    };
    const Case cases[] = {
        {"kept from this hub", keepFrom(&bob), bob, true},
        {"kept from another hub", keepFrom(&elsewhere), bob, false},
        {"nothing kept", [](const QString &) {}, bob, false},
        {"changed after it was kept",
         [&](const QString &folder) {
             // The list is first kept properly, record included, and then grows by one byte, so
             // the file no longer agrees with what was recorded.
             keepFrom(&bob)(folder);
             QFile list(QDir(folder).filePath(ReceivedFileLists::fileName(QStringLiteral("bob"))));
             ASSERT_TRUE(list.open(QIODevice::Append));
             list.write("x");
         },
         bob, false},
        {"its record intact but its data not a list", keepFrom(&bob, compressed("not a file list")), bob, false},
        {"kept without a record, asked by nickname alone", keepFrom(nullptr), bobByName, true},
        {"kept without a record, asked with a hub", keepFrom(nullptr), bob, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case, so a list kept by an earlier case cannot be found by a later one.
        QTemporaryDir folder;
        c.prepare(folder.path());
        const auto found = ReceivedFileLists::kept(c.asked, folder.path());
        ASSERT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(found->name(found->children(0).front()), u"kept");
        }
    }
}
} // namespace
