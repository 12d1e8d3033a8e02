// The main window's sheets while its hub changes under them: the password sheet, the certificate
// sheet and the new-conversation form answer through the window's content, which is built anew
// when another hub becomes the active one (a connect from the connect window, a redirect). The
// sheets end with the content they belong to; a button pressed afterwards reaches nothing freed.
// The toolbar, lent to the window by that content, goes with it too.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hublink/HubCertificate.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubTransportFailure.h"
#include "BrindleApp/hubs/FakeHubSession.h"
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"
#include "BrindleApp/ui/hubsession/HubNewConversationForm.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "MainWindowRig.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
using namespace mainwindowtest;

enum class Sheet { password, certificate, conversation };

// The visible dialog of that kind on the window, if one is open.
QDialog *openSheet(QWidget &window, Sheet sheet)
{
    const auto shown = [](QDialog *d) { return d && d->isVisible() ? d : nullptr; };
    switch (sheet) {
    case Sheet::password: return shown(window.findChild<HubPasswordSheet *>());
    case Sheet::certificate: return shown(window.findChild<HubCertificateSheet *>());
    case Sheet::conversation: return shown(window.findChild<HubNewConversationForm *>());
    }
    return nullptr;
}

QPushButton *button(QWidget &sheet, const QString &title)
{
    for (QPushButton *b : sheet.findChildren<QPushButton *>())
        if (b->text() == title)
            return b;
    return nullptr;
}
}

TEST(WorkspaceBrowserSheets, ASheetEndsWithTheContentWhenAnotherHubBecomesActive)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    struct Case {
        const char *what;
        Sheet sheet;
        const char *address;
        QString button;
    };
    const Case cases[] = {
        {"password", Sheet::password, "adc://127.0.0.1:4121", L10n::tr(ru("Продолжить"))},
        {"certificate", Sheet::certificate, "adcs://127.0.0.1:4122", L10n::tr(ru("Доверять и подключиться"))},
        {"new conversation", Sheet::conversation, "adc://127.0.0.1:4123", L10n::tr(ru("Открыть"))},
    };
    const HubCertificate certificate(HubKeyprint::fromCertificate(QByteArray(1, 'c')), QStringLiteral("CN=hub"), std::nullopt,
                                     std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first hub simply connects; the second one asks what the case is about.
        std::vector<std::shared_ptr<FakeHubSession>> sessions;
        HubRegistry::Options options;
        options.makeSession = [&sessions, &c, &certificate] {
            auto session = std::make_shared<FakeHubSession>();
            session->state.hubName = QStringLiteral("Hub %1").arg(sessions.size() + 1);
            session->state.phase = HubSnapshot::Phase::connected;
            const bool asking = sessions.size() == 1;
            if (asking && c.sheet == Sheet::password)
                session->state.phase = HubSnapshot::Phase::passwordRequired;
            if (asking && c.sheet == Sheet::certificate) {
                session->connectError = HubError(HubError::Kind::stopped);
                session->report->failed(HubTransportFailure::untrusted(certificate, true));
            }
            sessions.push_back(session);
            return std::shared_ptr<HubSessionPort>(session);
        };
        Profile p(options);
        MainWindow window(p.tabs(), nullptr);
        window.setServices(p.services());
        activate(window);

        const auto other = p.registry.connect(QStringLiteral("adc://127.0.0.1:4129"), QStringLiteral("alice"), QString(),
                                              HubTextEncoding::utf8, false, true);
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.value()->isConnected(); }, 5000));
        const auto asking = p.registry.connect(QString::fromLatin1(c.address), QStringLiteral("alice"), QString(),
                                               HubTextEncoding::utf8, false, true);
        ASSERT_TRUE(asking.ok());
        HubBrowserStore *hub = asking.value();
        ASSERT_NE(hub, other.value());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.content() && window.content()->store() == hub && !hub->isBusy(); }, 5000));
        switch (c.sheet) {
        case Sheet::password: {
            // The notice with its button shows over the hub's own sections.
            ASSERT_TRUE(QTest::qWaitFor([&] { return hub->needsPassword() && hub->activeAddress(); }, 5000));
            p.tabs().setSelectedHub(hub->activeAddress()->canonicalURL());
            QPushButton *enter = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                auto *notice = window.content()->findChild<QWidget *>(QStringLiteral("hub.notice.password"));
                enter = notice && notice->isVisible() ? notice->findChild<QPushButton *>() : nullptr;
                return enter && enter->isEnabled();
            }, 5000));
            enter->click();
            break;
        }
        case Sheet::certificate: break; // the window asks on its own
        case Sheet::conversation:
            ASSERT_TRUE(QTest::qWaitFor([&] { return hub->isConnected(); }, 5000));
            window.content()->newConversation();
            break;
        }
        QPointer<QDialog> sheet;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet(window, c.sheet)); }, 5000));
        if (auto *field = sheet->findChild<QLineEdit *>())
            QTest::keyClicks(field, c.sheet == Sheet::password ? QStringLiteral("open sesame") : QStringLiteral("bob"));

        // The other hub becomes the active one while the sheet is up (as a redirect to a hub that
        // is open already chooses it): the content is built anew.
        QPointer<WorkspaceBrowserTab> old = window.content();
        p.registry.select(other.value());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !old; }, 5000));
        settle();

        // Whatever is still on screen may be answered; nothing answers into the old content.
        if (sheet) {
            QPushButton *answer = button(*sheet, c.button);
            ASSERT_TRUE(answer);
            answer->click();
            settle();
        }
        EXPECT_FALSE(sheet);
        EXPECT_TRUE(sessions.at(1)->lastPassword.isEmpty());
        EXPECT_FALSE(hub->chat().conversations.contains(QStringLiteral("bob")));
        // Neither trusted nor dismissed, the question stays with its hub, to be asked when the
        // hub is shown again.
        if (c.sheet == Sheet::certificate) {
            EXPECT_TRUE(hub->certificateQuestion().has_value());
        }
    }
}

TEST(WorkspaceBrowserSheets, TheToolbarEndsWithTheContentItCameFrom)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    HubRegistry::Options options;
    options.makeSession = [] {
        auto session = std::make_shared<FakeHubSession>();
        session->state.phase = HubSnapshot::Phase::connected;
        return std::shared_ptr<HubSessionPort>(session);
    };
    Profile p(options);
    MainWindow window(p.tabs(), nullptr);
    window.setServices(p.services());
    activate(window);
    std::vector<HubBrowserStore *> hubs;
    for (const char *address : {"adc://127.0.0.1:4131", "adc://127.0.0.1:4132", "adc://127.0.0.1:4133"}) {
        const auto hub = p.registry.connect(QString::fromLatin1(address), QStringLiteral("alice"), QString(), HubTextEncoding::utf8,
                                            false, true);
        ASSERT_TRUE(hub.ok());
        hubs.push_back(hub.value());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.content() && window.content()->store() == hubs.back(); }, 5000));
    }
    // Back and forth between open hubs: the content is built anew each time.
    for (HubBrowserStore *hub : {hubs[0], hubs[2], hubs[1]}) {
        QPointer<WorkspaceBrowserTab> old = window.content();
        p.registry.select(hub);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !old; }, 5000));
        settle();

        // One toolbar, the content's own; its field is the only one and typing in it filters.
        EXPECT_EQ(window.findChildren<QToolBar *>().size(), 1);
        const auto fields = window.findChildren<QLineEdit *>(QStringLiteral("workspace.searchField"));
        ASSERT_EQ(fields.size(), 1);
        EXPECT_EQ(fields.front(), window.content()->searchField());
        fields.front()->setFocus();
        QTest::keyClicks(fields.front(), QStringLiteral("ab"));
        EXPECT_EQ(window.content()->searchField()->text(), QStringLiteral("ab"));
    }
}
