// The favourite hubs list and the public hub list over a real hub registry: rows connect to and
// disconnect from a real uhub on 127.0.0.1 through the sandboxed Hubwarden, groups are edited
// through the prompt, addresses copied; the public list comes from an HTTPS server on 127.0.0.1.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/PublicHubListDownloader.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/PublicHubListView.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "Hubwarden/support/UhubProcess.h"
#include "HubViewsTestSupport.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QPushButton>
#include <QSslKey>
#include <QSslSocket>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

using namespace hubstoretest;
using namespace std::chrono_literals;

namespace {

// Exercises two list views on top of one HubRegistry: favourites, whose rows connect to a live
// hub, and the public list, loaded over TLS from a small server in the test process. Actions are
// triggered through the menus the views fill, and results are read from the registry, the view's
// rows and the clipboard. Registry changes reach the rows by way of the event loop, so tests wait
// or process events between an action and its check. Tests that connect call live() first and then
// startFavouriteHub(), which sets the address they share. Teardown shuts the registry down before
// the hub.
QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// One HTTPS answer on 127.0.0.1 with a certificate made for the test.
class LoopbackHttps : public QTcpServer {
public:
    // Body, certificate and key have to be set before a client connects, as they are read when a
    // connection comes in.
    QByteArray body;
    QSslCertificate certificate;
    QSslKey key;

protected:
    // Overridden to wrap the raw descriptor in a TLS socket. The request's path is not looked at:
    // whatever is asked for gets the same body.
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent, so a socket still open at the end is destroyed with it.
        auto *s = new QSslSocket(this);
        s->setSocketDescriptor(descriptor);
        s->setLocalCertificate(certificate);
        s->setPrivateKey(key);
        QObject::connect(s, &QSslSocket::readyRead, s, [this, s] {
            // A blank line ends the headers of an HTTP request; nothing is sent until it is seen.
            if (!s->readAll().contains("\r\n\r\n"))
                return;
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body);
            // Closes after the pending bytes are written, so the answer is not cut short.
            s->disconnectFromHost();
        });
        // Deletion is put off to the event loop because the socket is still emitting its signal at
        // this point.
        QObject::connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        // The certificate and key must be in place by now, since the server side of the handshake
        // presents them. From here on readyRead speaks of decrypted data.
        s->startServerEncryption();
    }
};

// The registry is declared after the defaults, the inbox and `made`, so it is destroyed before the
// objects it refers to.
struct HubListsUhubTest : ::testing::Test {
    hubtest::UhubProcess hub;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    PeerInbox inbox;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::unique_ptr<HubRegistry> registry;
    QString address;

    // Nothing is skipped here: the public list test needs neither uhub nor the sandbox, so the
    // others ask live() for themselves.
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.path());
        HubRegistry::Options options;
        options.makeSession = [this] {
            made.push_back(HubSessionAdapter::make(helperPath()));
            return made.back();
        };
        registry = std::make_unique<HubRegistry>(*defaults, inbox, options);
    }
    void TearDown() override
    {
        // Shutdown is awaited while the hub still answers, and ahead of the removal of the profile
        // directories that the sessions use.
        if (registry)
            completes([this] { return registry->shutdown(); }, 15000);
        hub.stop();
        for (const auto &s : made) {
            // The cast is valid because the factory above puts HubSessionAdapter::make results
            // alone into `made`.
            const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
            if (profile)
                QDir(profile->path()).removeRecursively();
        }
    }
    // uhub started and kept as alice's favourite; `address` is then the hub's address.
    ::testing::AssertionResult startFavouriteHub()
    {
        // An AssertionResult instead of an assertion: the caller's ASSERT_TRUE then stops the test
        // itself and prints which step failed.
        if (!hub.start({}))
            return ::testing::AssertionFailure() << "uhub did not start";
        // The closing slash matters. Row ids, menu arguments and the copied text are compared with
        // this string exactly, so it has to be in the form the registry keeps.
        address = QStringLiteral("adc://127.0.0.1:%1/").arg(hub.port());
        if (!registry->favorites().remember(address, QStringLiteral("alice"), QStringLiteral("utf8")).ok())
            return ::testing::AssertionFailure() << "the favourite was not kept";
        return ::testing::AssertionSuccess();
    }
    bool live()
    {
        return hubtest::UhubProcess::available() && SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready &&
               QFileInfo(helperPath()).isExecutable();
    }
};

}

TEST_F(HubListsUhubTest, FavouriteRowsConnectDisconnectGroupCopyAndRemove)
{
    if (!live())
        GTEST_SKIP() << "uhub, the sandbox or Hubwarden is missing";
    ASSERT_TRUE(startFavouriteHub());
    // A second favourite that stays offline, there for the actions on several rows. Names under
    // .invalid are reserved and do not resolve.
    ASSERT_TRUE(registry->favorites().add({HubFavorite{QStringLiteral("adcs://elsewhere.invalid:1/"), QStringLiteral("alice"),
                                                       QStringLiteral("utf8"), QStringLiteral("Elsewhere"), {}, {}, false,
                                                       false, std::nullopt}})
                    .ok());
    FavoriteHubListView view(*registry, registry->favorites(), *defaults);
    QWidget *lastDialog = nullptr;
    // Context object of the connection below. It is declared after lastDialog and so destroyed
    // first, which ends the connection before the captured variable goes.
    QObject watching;
    QObject::connect(&view, &FavoriteHubListView::dialogOpened, &watching, [&lastDialog](QWidget *d) { lastDialog = d; });
    view.resize(1000, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    ASSERT_EQ(view.rows().size(), 2u);

    {
        QMenu menu;
        // The menu is filled for the given ids as things stand now. Each step below therefore
        // fills a new one, or its enabled entries would still describe the earlier state.
        view.fillMenu(menu, {address});
        EXPECT_EQ(hubviewstest::menuAction(menu, "connect")->text(), L10n::tr(ru("Подключиться")));
        EXPECT_FALSE(hubviewstest::menuAction(menu, "disconnect")->isEnabled());
        hubviewstest::menuAction(menu, "connect")->trigger();
    }
    ASSERT_TRUE(waitUntil([&] { return registry->status(address) == HubRegistry::Status::connected; }, 20000));
    // The registry may know of the connection before the view has refreshed, so the row is awaited
    // in its own right.
    ASSERT_TRUE(waitUntil([&] {
        const auto &rows = view.rows();
        return std::any_of(rows.begin(), rows.end(), [&](const FavoriteHubRow &r) {
            return r.id == address && r.status == FavoriteHubRow::Status::connected && r.users >= 1;
        });
    }, 10000));
    EXPECT_FALSE(view.error().has_value());
    view.select({address});
    hubviewstest::shootBoth(view, QStringLiteral("favorite-hubs"));

    {
        // The group submenu's "Новая группа…" moves the hub into the group named in the prompt.
        QMenu menu;
        view.fillMenu(menu, {address});
        hubviewstest::menuAction(menu, "newGroup")->trigger();
        // The prompt is awaited through dialogOpened, as it need not be open yet when trigger()
        // returns.
        ASSERT_TRUE(waitUntil([&] { return lastDialog != nullptr; }, 60000));
        // The blanks around the name are deliberate: the group must come out as "Work", and as the
        // sole group.
        QTest::keyClicks(lastDialog->findChild<QLineEdit *>(QStringLiteral("hubs.groupName.field")), QStringLiteral(" Work "));
        QTest::mouseClick(lastDialog->findChild<QPushButton *>(QStringLiteral("confirm")), Qt::LeftButton);
    }
    EXPECT_EQ(registry->favorites().groups(), QStringList{QStringLiteral(" Work ").trimmed()});
    EXPECT_EQ(registry->favorites().hub(address)->group, QStringLiteral("Work"));
    QApplication::processEvents();
    auto *scopes = view.findChild<QComboBox *>(QStringLiteral("hubs.scope"));
    // findText gives -1 when there is no match. The number in brackets counts the hubs in the
    // group, here the one just moved.
    EXPECT_GE(scopes->findText(QStringLiteral("Work (1)")), 0);

    {
        QMenu menu;
        view.fillMenu(menu, {address, QStringLiteral("adcs://elsewhere.invalid:1/")});
        hubviewstest::menuAction(menu, "copy")->trigger();
        // Addresses are copied one to a line, so two hubs split into two parts.
        EXPECT_EQ(QApplication::clipboard()->text().split(QLatin1Char('\n')).size(), 2);
        // For several hubs the entry names their number; the single-hub question further down
        // names the hub instead.
        EXPECT_EQ(hubviewstest::menuAction(menu, "remove")->text(), L10n::tr(ru("Удалить {0} из избранного", QStringLiteral("2"))));
    }
    {
        QMenu menu;
        view.fillMenu(menu, {address});
        hubviewstest::menuAction(menu, "copy")->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), address);
        ASSERT_TRUE(hubviewstest::menuAction(menu, "disconnect")->isEnabled());
        hubviewstest::menuAction(menu, "disconnect")->trigger();
    }
    ASSERT_TRUE(waitUntil([&] { return registry->status(address) == HubRegistry::Status::offline; }, 15000));
    {
        QMenu menu;
        view.fillMenu(menu, {address});
        // Still holds the pointer of the group prompt. Without the reset the next wait would end
        // at once, on the wrong dialog.
        lastDialog = nullptr;
        hubviewstest::menuAction(menu, "remove")->trigger();
        ASSERT_TRUE(waitUntil([&] { return lastDialog != nullptr; }, 60000));
        auto *box = qobject_cast<QMessageBox *>(lastDialog);
        ASSERT_NE(box, nullptr);
        // A favourite without a name took the hub's own.
        EXPECT_EQ(box->text(), L10n::tr(ru("Удалить «{0}» из избранного?", registry->favorites().hub(address)->displayName())));
        // The button is found by its role, because its text changes with the language.
        for (QAbstractButton *b : box->buttons()) {
            if (box->buttonRole(b) == QMessageBox::DestructiveRole)
                b->click();
        }
    }
    EXPECT_FALSE(registry->favorites().hub(address).has_value());
}

// Guards against needless refreshes: chat alters the hub's store often, and a model reset or a
// moved picker on each line would disturb the user. The test lets the connection settle, sends
// three lines and compares rows and signals, then makes one visible change to prove that updates
// still arrive.
TEST_F(HubListsUhubTest, ChatOnAFavouriteHubLeavesTheRowsAndTheScopePickerAlone)
{
    if (!live())
        GTEST_SKIP() << "uhub, the sandbox or Hubwarden is missing";
    ASSERT_TRUE(startFavouriteHub());
    FavoriteHubListView view(*registry, registry->favorites(), *defaults);
    view.resize(1000, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    {
        QMenu menu;
        view.fillMenu(menu, {address});
        hubviewstest::menuAction(menu, "connect")->trigger();
    }
    ASSERT_TRUE(waitUntil([&] {
        const auto &rows = view.rows();
        return rows.size() == 1 && rows.front().status == FavoriteHubRow::Status::connected && rows.front().users >= 1;
    }, 20000));
    HubBrowserStore *store = registry->store(address);
    ASSERT_NE(store, nullptr);
    // Counts entries over all conversations, so it does not matter which one the hub's echo is
    // filed under.
    const auto lines = [store] {
        std::size_t n = 0;
        for (const HubConversation &c : store->chat().conversations)
            n += c.entries.size();
        return n;
    };
    // Whatever the connection still announces (the hub's name, its users) settles first: the
    // rows stay the same through several turns of the event loop.
    std::vector<FavoriteHubRow> seen;
    // Number of polls in a row that found the rows unchanged. The first poll meets an empty `seen`
    // and leaves it at 0, so reaching 6 takes at least seven polls of 50 ms, about 350 ms; a
    // change on the way starts the count again.
    int steady = 0;
    ASSERT_TRUE(waitUntil([&] {
        QTest::qWait(50);
        steady = view.rows() == seen ? steady + 1 : 0;
        seen = view.rows();
        return steady >= 6;
    }, 20000));
    auto *scopes = view.findChild<QComboBox *>(QStringLiteral("hubs.scope"));
    auto *table = view.findChild<QTableView *>();
    ASSERT_TRUE(scopes && table);
    // Both spies are set up after the rows have settled, otherwise the connection's own updates
    // would be counted.
    QSignalSpy picked(scopes, &QComboBox::currentIndexChanged);
    QSignalSpy rebuilt(table->model(), &QAbstractItemModel::modelReset);
    const std::vector<FavoriteHubRow> before = view.rows();

    // Chat lines change the hub's store, but nothing a row of the list shows.
    const std::size_t had = lines();
    for (int i = 1; i <= 3; ++i) {
        // One line at a time: the store refuses a line while the one before is on its way and
        // until the hub's interval between messages has passed.
        ASSERT_TRUE(waitUntil([&] {
            const auto &snapshot = store->snapshot();
            return !store->isBusy() && !(snapshot && snapshot->chat && snapshot->chat->cooldownMs != 0);
        }, 30000));
        store->send(QStringLiteral("привет %1").arg(i), QString());
        // With 4 entries beforehand, the third line needs at least 7. The comparison is not exact
        // because the hub may add lines of its own.
        ASSERT_TRUE(waitUntil([&] { return lines() >= had + std::size_t(i); }, 10000)) << store->chatError().value_or(QString()).toStdString() << hub.log();
    }
    // Gives refreshes that are still queued the chance to run; without these turns the checks
    // below could pass too early.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(view.rows(), before);
    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_EQ(picked.count(), 0);

    // A change that a row shows still reaches the list.
    ASSERT_TRUE(registry->favorites().setAutoConnect(true, {address}).ok());
    // The counterpart of the checks above: a view that had stopped listening altogether would pass
    // those but not this one.
    EXPECT_TRUE(waitUntil([&] { return !view.rows().empty() && view.rows().front().autoConnect; }, 60000));
}

TEST_F(HubListsUhubTest, TheLaunchSwitchAndConnectMarkedShowTheAutoConnectLine)
{
    if (!live())
        GTEST_SKIP() << "uhub, the sandbox or Hubwarden is missing";
    ASSERT_TRUE(startFavouriteHub());
    FavoriteHubListView view(*registry, registry->favorites(), *defaults);
    view.resize(1000, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    auto *table = view.findChild<QTableView *>(QStringLiteral("hub.list"));
    // The "Авто" switch of the row.
    ASSERT_TRUE(table->model()->setData(table->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // Ticking the box in the model must write through to the favourites, not just change the cell.
    EXPECT_TRUE(registry->favorites().hub(address)->autoConnect);

    QMenu actions;
    view.fillActions(actions);
    // Relies on the connect entry being the first in the menu.
    QAction *connectMarked = actions.actions().front();
    EXPECT_EQ(connectMarked->text(), L10n::tr(ru("Подключить отмеченные ({0})", QStringLiteral("1"))));
    ASSERT_TRUE(connectMarked->isEnabled());
    connectMarked->trigger();
    auto *line = view.findChild<QLabel *>(QStringLiteral("hubs.autoConnect"));
    ASSERT_TRUE(waitUntil([&] { return registry->status(address) == HubRegistry::Status::connected; }, 20000));
    // A connected hub does not mean a finished run, so the progress is awaited as well. It has to
    // exist and have stopped running.
    ASSERT_TRUE(waitUntil([&] { return registry->autoConnectProgress() && !registry->autoConnectProgress()->isRunning; }, 20000));
    QApplication::processEvents();
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), L10n::tr(ru("Обработано хабов: {0} из {1}", QStringLiteral("1"), QStringLiteral("1"))));
    hubviewstest::shootBoth(view, QStringLiteral("favorite-hubs-autoconnect"));
    // The run has to be over before the button is pressed; the press then clears the progress, and
    // the line disappears with it.
    ASSERT_TRUE(waitUntil([&] { return !registry->autoConnectRunning(); }, 10000));
    view.findChild<QPushButton *>(QStringLiteral("hubs.autoConnect.button"))->click();
    QApplication::processEvents();
    EXPECT_FALSE(registry->autoConnectProgress().has_value());
    EXPECT_FALSE(line->isVisible());
}

TEST_F(HubListsUhubTest, PublicListComesFromALoopbackHttpsServerAndAddsFavourites)
{
    QTemporaryDir files;
    const QString key = files.filePath(QStringLiteral("key.pem"));
    const QString cert = files.filePath(QStringLiteral("cert.pem"));
    // Makes a self-signed P-256 certificate valid for one day. -nodes leaves the key without a
    // passphrase, so that it can be read below, and the subjectAltName carries the IP address
    // because the client checks the host it asked for against it.
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"),
                                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                                 QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}),
              0);
    LoopbackHttps server;
    QFile k(key), c(cert);
    ASSERT_TRUE(k.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
    // The algorithm has to be named and must match the key openssl made; with another one the key
    // would be null.
    server.key = QSslKey(k.readAll(), QSsl::Ec);
    server.certificate = QSslCertificate(c.readAll());
    // The hubs stand out of order by users (1200, 35, 4000), so the sorting shows: Gamma, Alpha,
    // Beta. Alpha's name holds a line break, and Gamma lacks a description.
    server.body = "<?xml version=\"1.0\"?><Hublist><Hubs>"
                  "<Hub Address=\"dchub://alpha.example\" Users=\"1200\" Name=\"Alpha\nhub\" Description=\"First\" Country=\"SE\" Shared=\"1099511627776\"/>"
                  "<Hub Address=\"adcs://beta.example:2780\" Users=\"35\" Name=\"Beta\" Description=\"Second\"/>"
                  "<Hub Address=\"dchub://gamma.example\" Users=\"4000\" Name=\"Gamma\"/>"
                  "</Hubs></Hublist>";
    // Port 0 lets the system pick a free one, which the address below then reads back.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("https://127.0.0.1:%1/hublist.xml").arg(server.serverPort());
    // The source must be in the defaults before the view is shown, as showing it starts the load.
    defaults->set(PublicHubListStore::sourceKey(), url);
    // No system root vouches for the self-signed certificate, so the downloader is handed it
    // directly.
    PublicHubListStore store(*defaults, PublicHubListDownloader({server.certificate}).fetch());
    std::vector<QString> connected;
    // The connect callback just notes the address; the hubs in the list are made up and nothing is
    // dialled.
    PublicHubListView view(store, *registry, *defaults, [&connected](const PublicHubEntry &e) { connected.push_back(e.address); });
    view.resize(1100, 420);
    // Building the store and the view must not fetch anything yet.
    EXPECT_FALSE(store.hasAttemptedLoad());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Both conditions are needed: before the load begins isLoading() may be false too, and the
    // wait would end too soon.
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading() && store.hasAttemptedLoad(); }, 20000));
    ASSERT_FALSE(store.error().has_value()) << store.error()->toStdString();
    ASSERT_EQ(view.rows().size(), 3u);
    // Most users first.
    EXPECT_EQ(view.rows().front().name, QStringLiteral("Gamma"));
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("hubs.public.count"))->text(), L10n::tr(ru("Хабов: {0}", QStringLiteral("3"))));

    // After sorting, row 1 is Alpha and row 2 is Beta. The addresses are taken from the rows so
    // that later lookups use the form the list holds.
    const QString alpha = view.rows()[1].address;
    const QString beta = view.rows()[2].address;
    {
        QMenu menu;
        view.fillMenu(menu, {alpha, beta});
        // Connecting and copying work on a single hub here, while adding accepts several at once.
        EXPECT_FALSE(hubviewstest::menuAction(menu, "connect")->isEnabled());
        EXPECT_FALSE(hubviewstest::menuAction(menu, "copy")->isEnabled());
        EXPECT_EQ(hubviewstest::menuAction(menu, "add")->text(), L10n::tr(ru("Добавить {0} в избранные", QStringLiteral("2"))));
        hubviewstest::menuAction(menu, "add")->trigger();
    }
    ASSERT_EQ(registry->favorites().hubs().size(), 2u);
    // The name's line break became a blank.
    EXPECT_EQ(registry->favorites().hub(alpha)->name, QStringLiteral("Alpha hub"));
    {
        QMenu menu;
        view.fillMenu(menu, {alpha});
        hubviewstest::menuAction(menu, "copy")->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), alpha);
        ASSERT_TRUE(hubviewstest::menuAction(menu, "connect")->isEnabled());
        hubviewstest::menuAction(menu, "connect")->trigger();
    }
    // One trigger leads to one call, with the address of the hub the menu was filled for.
    EXPECT_EQ(connected, std::vector<QString>{alpha});
    view.select({alpha});
    hubviewstest::shootBoth(view, QStringLiteral("public-hubs"));
}

TEST(PublicHubLine, ControlsBecomeBlanksEndsAreTrimmedAndBytesCut)
{
    // Inputs with their byte limit and expected result. The limit counts UTF-8 bytes, not
    // characters: U+0436 takes two bytes, so 600 of them cut to 512 bytes leave 256. A no-break
    // space at the ends is trimmed like an ordinary one, and a zero-width space inside the text
    // turns into a blank.
    struct Case {
        QString text;
        qsizetype bytes;
        QString expected;
    } cases[] = {
        {QStringLiteral("a\nb\tc"), 512, QStringLiteral("a b c")},
        {QStringLiteral(" \t \u00a0"), 512, QString()},
        {QString(600, QChar(0x0436)), 512, QString(256, QChar(0x0436))},
        {QStringLiteral("x\u200by"), 512, QStringLiteral("x y")},
        {QString(), 10, QString()},
    };
    // A null and an empty QString compare equal, so the cases that expect QString() accept either.
    for (const Case &c : cases)
        EXPECT_EQ(PublicHubListView::line(c.text, c.bytes), c.expected) << c.text.toStdString();
}
