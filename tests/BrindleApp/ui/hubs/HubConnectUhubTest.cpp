// The connect window, the certificate and password sheets and the protocol trace window end to
// end: the real Hubwarden in its sandbox against a real uhub on 127.0.0.1, plain and TLS.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubwindow/HubBrowserStatus.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"
#include "BrindleApp/ui/hubs/HubProtocolWindow.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "Hubwarden/support/UhubProcess.h"
#include "HubViewsTestSupport.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace hubstoretest;

namespace {

// Connects one HubBrowserStore to a real hub by way of the widgets a user would touch, then checks
// both the widgets and the store. The fixture builds the store with a factory that starts sessions
// from the helper binary, and gathers the endings the store reports. Tests start the hub, type its
// address through connectThroughWindow and wait on the store's state, because connecting goes on
// after the window has closed. Certificate and password sheets are built by the tests themselves
// and answer through HubWindowActions on the same store. Teardown ends the stores before the hub
// stops and the sessions' directories are deleted.
QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// Member order matters: the store is declared after the defaults, `made` and `endings`, so it is
// destroyed before the things its callbacks write to.
struct HubConnectUhubTest : ::testing::Test {
    hubtest::UhubProcess hub;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // Holds the sessions past the store's use of them, so that TearDown can still ask for their
    // profile paths.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::vector<HubSessionEnding> endings;
    std::unique_ptr<HubBrowserStore> store;
    HubConnectionDraft draft;

    void SetUp() override
    {
        // A skip returns from SetUp with the store still null, and TearDown runs all the same;
        // hence its null check.
        if (const auto why = hubtest::cannotRunRealHub())
            GTEST_SKIP() << why->toStdString();
        // Checked here so that an unbuilt helper fails with a plain message instead of a
        // connection timeout.
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
        defaults = std::make_unique<UserDefaults>(dir.path());
        store = std::make_unique<HubBrowserStore>(*defaults, nullptr, nullptr, [this] {
            made.push_back(HubSessionAdapter::make(helperPath()));
            return made.back();
        });
        store->onSessionEnded = [this](HubBrowserStore *, const HubSessionEnding &e) { endings.push_back(e); };
    }
    void TearDown() override
    {
        if (store) {
            // Sessions are wound down while the hub still runs; stopping the hub first would make
            // the connections end from the other side.
            completes([]() -> QCoro::Task<> { co_await HubBrowserStore::prepareAllForTermination(); }, 15000);
        }
        hub.stop();
        for (const auto &s : made) {
            // The cast holds because the factory in SetUp fills `made` with nothing but
            // HubSessionAdapter::make results. A session without a profile has no directory to
            // delete.
            const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
            if (profile)
                QDir(profile->path()).removeRecursively();
        }
    }
    QString address(const char *scheme = "adc") const
    {
        return QString::fromLatin1(scheme) + QStringLiteral("://127.0.0.1:") + QString::number(hub.port());
    }
    // Types the address into the connect window's field with the nickname and presses Return.
    void connectThroughWindow(HubConnectionWindow &window, const QString &hubAddress, const char *screenshot = nullptr)
    {
        window.show();
        // A failed assertion here leaves just this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto *nickname = window.findChild<QLineEdit *>(QStringLiteral("hub.nickname"));
        // Typing adds to the text already there, so a nickname filled in beforehand has to go
        // first.
        nickname->clear();
        QTest::keyClicks(nickname, QStringLiteral("alice"));
        // The address field is an editable combo box, and the keys must go to the line edit inside
        // it.
        QLineEdit *field = window.findChild<QComboBox *>(QStringLiteral("hub.address.field"))->lineEdit();
        field->setFocus();
        QTest::keyClicks(field, hubAddress);
        // The draft has to follow the keystrokes before Return is pressed, since the connect
        // button depends on a usable address.
        EXPECT_EQ(draft.address(), hubAddress);
        EXPECT_TRUE(window.findChild<QPushButton *>(QStringLiteral("hub.connect"))->isEnabled());
        if (screenshot)
            hubviewstest::shootBoth(window, QString::fromLatin1(screenshot));
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Streamed into failed waits: the store's status and error together with the hub's own log
    // show which side stopped.
    std::string describe() const
    {
        return "status '" + store->status().toStdString() + "' error '" + store->error().value_or(QString()).toStdString() +
               "' " + hub.log();
    }
};

}

TEST_F(HubConnectUhubTest, TypingAnAdcAddressAndReturnConnectsWithAUserCount)
{
    ASSERT_TRUE(hub.start({}));
    HubConnectionWindow window(*store, draft, *defaults);
    connectThroughWindow(window, address(), "connect-window");
    // The window leaves at once; the store goes on connecting.
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(waitUntil([this] { return store->isConnected(); }, 20000)) << describe();
    // Waited for apart from the connection itself, as the count may reach the snapshot later; a
    // missing count is taken as 0.
    ASSERT_TRUE(waitUntil([this] { return store->snapshot()->userCount.value_or(0) >= 1; }, 10000));
    const HubBrowserStatus status = HubBrowserStatus::observed(*store, false);
    EXPECT_FALSE(status.connectionText.isEmpty());
    // One entry, in canonical form, although the address was typed without being normalised.
    EXPECT_EQ(store->recentAddresses(), QStringList{HubAddress::validating(address()).value().canonicalURL()});
}

TEST_F(HubConnectUhubTest, ASelfSignedAdcsHubAsksAndTrustPinsAndConnects)
{
    QTemporaryDir files;
    const peers::TestCertificate certificate = peers::makeCertificate("hub.test");
    ASSERT_TRUE(peers::writePemFiles(certificate, files.path() + QStringLiteral("/hub.crt"), files.path() + QStringLiteral("/hub.key")));
    // The extra strings are configuration lines for uhub. With tls_require a plain connection
    // cannot pass by mistake.
    ASSERT_TRUE(hub.start({}, {"tls_enable=yes", "tls_require=yes",
                               "tls_certificate=" + (files.path() + QStringLiteral("/hub.crt")).toStdString(),
                               "tls_private_key=" + (files.path() + QStringLiteral("/hub.key")).toStdString()}));
    // The user asks to be asked about certificates the system cannot verify.
    ASSERT_TRUE(store->pins().setAsksAboutCertificates(true));
    HubConnectionWindow window(*store, draft, *defaults);
    connectThroughWindow(window, address("adcs"));
    ASSERT_TRUE(waitUntil([this] { return store->certificateQuestion().has_value(); }, 20000)) << describe();
    // A copy, because trusting the certificate empties the store's optional while the sheet is
    // still in use.
    const HubCertificateQuestion question = *store->certificateQuestion();
    // The defaults live in a fresh directory, so there is no earlier pin to replace.
    EXPECT_FALSE(question.replacing);

    QWidget hubWindow;
    hubWindow.resize(900, 600);
    hubWindow.show();
    HubWindowActions actions(*store, nullptr, nullptr);
    auto *sheet = new HubCertificateSheet(store->title(), question, [&actions] { return actions.trustCertificate(); }, &hubWindow);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet deletes itself on closing, perhaps not until the event loop turns. The guarded
    // pointer lets the check after the click accept a sheet that is gone or merely hidden.
    QPointer<HubCertificateSheet> alive(sheet);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const QString keyprint = sheet->findChild<QPlainTextEdit *>(QStringLiteral("hub.certificate.keyprint"))->toPlainText();
    // The prefix "SHA256/" takes 7 characters, and a 256-bit digest in base32, at 5 bits a
    // character, takes 52: 7 + 52 = 59.
    EXPECT_EQ(keyprint.size(), 59);
    EXPECT_TRUE(keyprint.startsWith(QStringLiteral("SHA256/")));
    // Worked out afresh from the certificate the hub was given, so the sheet is shown to display
    // the peer's real keyprint.
    EXPECT_EQ(keyprint, HubKeyprint::fromCertificate(certificate.qt().toDer()).text());
    EXPECT_EQ(sheet->windowTitle(), L10n::tr(ru("Неизвестный сертификат хаба")));
    hubviewstest::shootBoth(*sheet, QStringLiteral("certificate-sheet-live"));

    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("confirm")), Qt::LeftButton);
    EXPECT_TRUE(alive.isNull() || !alive->isVisible());
    EXPECT_FALSE(store->certificateQuestion());
    // The pin is looked up by the validated address, the same key the connection used.
    EXPECT_TRUE(store->pins().pin(HubAddress::validating(address("adcs")).value()).has_value());
    ASSERT_TRUE(waitUntil([this] { return store->isConnected(); }, 20000)) << describe();
    EXPECT_TRUE(store->tls().has_value());
}

TEST_F(HubConnectUhubTest, ARegisteredNickGetsThePasswordSheetAndTheTraceNeverShowsIt)
{
    ASSERT_TRUE(hub.start({{"alice", "open sesame", "user"}}));
    HubProtocolWindow trace(*store);
    // Watching follows the trace window's visibility; building the window is not enough to start
    // it.
    EXPECT_FALSE(store->watchesProtocol());
    trace.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&trace));
    EXPECT_TRUE(store->watchesProtocol());
    EXPECT_EQ(HubProtocolWindow::status(*store), L10n::tr(ru("Хаб не подключён.")));
    HubConnectionWindow window(*store, draft, *defaults);
    connectThroughWindow(window, address());
    ASSERT_TRUE(waitUntil([this] { return store->needsPassword() && !store->isBusy(); }, 20000)) << describe();

    QWidget hubWindow;
    hubWindow.show();
    HubWindowActions actions(*store, nullptr, nullptr);
    // Taken while this login is asking, so the submitted password names the connection it was
    // meant for.
    const QUuid connection = store->connectionID();
    auto *sheet = new HubPasswordSheet(store->title(), store->activeAddress()->scheme(), store->tls().has_value(), false,
                                       [&](const QString &password, bool remember) {
                                           EXPECT_FALSE(remember);
                                           return actions.submitPassword(connection, password, remember);
                                       },
                                       &hubWindow);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
    EXPECT_TRUE(field->hasFocus());
    hubviewstest::shootBoth(*sheet, QStringLiteral("password-sheet-live"));
    QTest::keyClicks(field, QStringLiteral("open sesame"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return store->isConnected(); }, 15000)) << describe();
    EXPECT_TRUE(store->snapshot()->registered.value_or(false));

    // Some traffic of the logged-in connection: a chat line out and its echo back.
    ASSERT_TRUE(waitUntil([this] { return store->protocolTrace().recording && !store->isBusy(); }, 10000));
    store->send(QStringLiteral("hello all"), QString());
    auto *lines = trace.findChild<QListWidget *>(QStringLiteral("protocol.lines"));
    // Two lines are the least to expect: the message going out and the hub's echo coming in.
    ASSERT_TRUE(waitUntil([lines] { return lines->count() >= 2; }, 10000)) << HubProtocolWindow::status(*store).toStdString();
    EXPECT_TRUE(lines->item(0)->text().startsWith(QStringLiteral("→  ")) || lines->item(0)->text().startsWith(QStringLiteral("←  ")));
    bool sawPasswordLine = false;
    for (int i = 0; i < lines->count(); ++i) {
        const QString text = lines->item(i)->text();
        EXPECT_FALSE(text.contains(QStringLiteral("open sesame"))) << text.toStdString();
        // ADC writes a space as \s, so the password would travel as open\ssesame. Both spellings
        // are searched for, or a raw protocol line could slip past the first check.
        EXPECT_FALSE(text.contains(QStringLiteral("open\\ssesame"))) << text.toStdString();
        // HPAS is the ADC message that carries the password answer to the hub.
        if (text.contains(QStringLiteral("HPAS"))) {
            sawPasswordLine = true;
            EXPECT_TRUE(text.contains(QStringLiteral("withheld"))) << text.toStdString();
        }
    }
    EXPECT_TRUE(HubProtocolWindow::status(*store).startsWith(HubAddress::validating(address()).value().canonicalURL() + QStringLiteral(" · ")));
    hubviewstest::shootBoth(trace, QStringLiteral("protocol-window"));
    // The login is over before the trace is armed; a password line, if any, is withheld.
    Q_UNUSED(sawPasswordLine);

    // Hidden, the window stops watching and its lines are gone; shown again, watching resumes.
    trace.hide();
    EXPECT_FALSE(store->watchesProtocol());
    // Lets the list widget catch up with the emptied trace before its rows are counted.
    QApplication::processEvents();
    EXPECT_TRUE(store->protocolTrace().lines.empty());
    EXPECT_EQ(lines->count(), 0);
    trace.show();
    EXPECT_TRUE(store->watchesProtocol());
}

TEST_F(HubConnectUhubTest, AWrongPasswordEndsWithThePasswordFailure)
{
    ASSERT_TRUE(hub.start({{"alice", "open sesame", "user"}}));
    HubConnectionWindow window(*store, draft, *defaults);
    connectThroughWindow(window, address());
    ASSERT_TRUE(waitUntil([this] { return store->needsPassword() && !store->isBusy(); }, 20000)) << describe();
    HubWindowActions actions(*store, nullptr, nullptr);
    const QUuid connection = store->connectionID();
    // This sheet lives on the stack, so it must not be given WA_DeleteOnClose as the heap-built
    // ones are.
    HubPasswordSheet sheet(store->title(), store->activeAddress()->scheme(), false, false, [&](const QString &password, bool remember) {
        return actions.submitPassword(connection, password, remember);
    });
    sheet.show();
    auto *field = sheet.findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
    QTest::keyClicks(field, QStringLiteral("wrong guess"));
    QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("confirm")), Qt::LeftButton);
    // Submitting empties the field at once, before the hub has answered, so the password does not
    // linger in the widget.
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(waitUntil([this] { return !endings.empty(); }, 15000)) << describe();
    EXPECT_EQ(endings.front().failure, HubFailure::password);
    // The ending is reported through the callback first; the release of the session is awaited
    // separately.
    ASSERT_TRUE(waitUntil([this] { return !store->hasSession(); }, 5000));
    // The error outlives the session, so the window can still tell the user why the login failed.
    ASSERT_TRUE(store->error().has_value());
    EXPECT_FALSE(store->error()->isEmpty());
    EXPECT_FALSE(store->isConnected());
    EXPECT_FALSE(HubBrowserStatus::observed(*store, false).connectionText.isEmpty());
}
