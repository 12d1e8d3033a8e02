// The connect window as the application opens it (Ctrl+K, inside the window that follows the
// active hub), typed into as a user does: the first letters typed right after it opens, a
// completed address shortened with Backspace, the nickname it offers at every opening, and
// Return in each of its fields.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "support/SyncWait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {
class ConnectWindowTyping : public ::testing::Test {
protected:
    void SetUp() override
    {
        LanguageSelection::shared().select(AppLanguage::russian);
        start();
    }
    void TearDown() override { stop(); }

    void start()
    {
        defaults = std::make_unique<UserDefaults>(config.path());
        root = std::make_unique<KestrixDCApp>(*defaults);
        shell = std::make_unique<ShellApplication>(*root);
        shell->start({});
    }
    void stop()
    {
        if (shell)
            shell->windows().closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell.reset();
        root.reset();
        defaults.reset();
    }

    // Ctrl+K, as the menu command runs it; the window once it is active, as a user sees it.
    HubConnectionWindow *open()
    {
        QAction *command = shell->menus().action(QStringLiteral("connectHub"));
        // Offered while the main window is in front in a hub section.
        if (shell->mainWindow())
            shell->mainWindow()->activateWindow();
        if (!command || !QTest::qWaitFor([command] { return command->isEnabled(); }, 5000))
            return nullptr;
        command->trigger();
        QWidget *window = shell->windows().window(QStringLiteral("connect-hub"));
        if (!window || !QTest::qWaitForWindowActive(window))
            return nullptr;
        return window->findChild<HubConnectionWindow *>();
    }
    void close()
    {
        if (QWidget *window = shell->windows().window(QStringLiteral("connect-hub")))
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Keys go where the keyboard focus is, as they do for a user.
    static void type(const QString &text)
    {
        for (const QChar c : text) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
            QApplication::processEvents();
        }
    }
    static void press(Qt::Key key)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
        QApplication::processEvents();
    }
    static QLineEdit *address(HubConnectionWindow *w)
    {
        auto *box = w->findChild<QComboBox *>(QStringLiteral("hub.address.field"));
        return box ? box->lineEdit() : nullptr;
    }

    QTemporaryDir config;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<KestrixDCApp> root;
    std::unique_ptr<ShellApplication> shell;
};
}

TEST_F(ConnectWindowTyping, TheFirstLettersTypedAfterOpeningAreKept)
{
    // Twice: the second opening is of the window already made, as after closing it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HubConnectionWindow *window = open();
        ASSERT_NE(window, nullptr);
        QLineEdit *field = address(window);
        ASSERT_NE(field, nullptr);
        // The editable box is its line's focus proxy: the keyboard is the field's when the box has it.
        EXPECT_TRUE(field->hasFocus()) << "the address field has the keyboard";
        // The window's own focus step may come late; the letters already typed stay.
        QTest::qWait(50);
        type(QStringLiteral("adc://127.0.0.1:1511"));
        EXPECT_EQ(field->text(), QStringLiteral("adc://127.0.0.1:1511"));
        EXPECT_TRUE(window->findChild<QPushButton *>(QStringLiteral("hub.connect"))->isEnabled());
        // Clearing the field and typing again gives the same.
        field->selectAll();
        press(Qt::Key_Backspace);
        type(QStringLiteral("adc://127.0.0.1:1511"));
        EXPECT_EQ(field->text(), QStringLiteral("adc://127.0.0.1:1511"));
        close();
    }
}

TEST_F(ConnectWindowTyping, BackspaceShortensACompletedAddress)
{
    ASSERT_TRUE(root->hubs().favorites().remember(QStringLiteral("dchub://hubone.example:411"), QStringLiteral("me"), QStringLiteral("utf8")));
    HubConnectionWindow *window = open();
    ASSERT_NE(window, nullptr);
    QLineEdit *field = address(window);
    ASSERT_NE(field, nullptr);
    // The favourite as stored (its canonical address), less the scheme the completion drops.
    const QString stored = root->hubs().favorites().hubs().front().address;
    ASSERT_TRUE(stored.startsWith(QStringLiteral("dchub://hubone.example:411")));
    const QString completed = stored.mid(8);

    const struct {
        const char *what;
        std::vector<Qt::Key> keys; // after typing "hu"
        QString shown;
    } cases[] = {
        {"typing completes, the added part selected", {}, completed},
        {"Backspace drops the completed part", {Qt::Key_Backspace}, QStringLiteral("hu")},
        {"a second Backspace drops a typed letter", {Qt::Key_Backspace, Qt::Key_Backspace}, QStringLiteral("h")},
        {"End then Backspace drops the last letter", {Qt::Key_End, Qt::Key_Backspace}, completed.chopped(1)},
        {"Delete drops the completed part", {Qt::Key_Delete}, QStringLiteral("hu")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        field->selectAll();
        press(Qt::Key_Backspace);
        ASSERT_TRUE(field->text().isEmpty());
        type(QStringLiteral("hu"));
        for (Qt::Key key : c.keys)
            press(key);
        EXPECT_EQ(field->text(), c.shown);
        if (c.keys.empty()) {
            EXPECT_EQ(field->selectedText(), completed.mid(2));
        }
    }
    // Typing on after a deletion completes again.
    field->selectAll();
    press(Qt::Key_Backspace);
    type(QStringLiteral("hu"));
    press(Qt::Key_Backspace);
    type(QStringLiteral("b"));
    EXPECT_EQ(field->text(), completed);
    EXPECT_EQ(field->selectedText(), completed.mid(3));
}

TEST_F(ConnectWindowTyping, OneDefaultNicknameIsStoredAndOfferedAtEveryOpening)
{
    const QString stored = defaults->string(FavoriteHubStore::defaultNicknameKey()).value_or(QString());
    ASSERT_FALSE(stored.isEmpty()) << "a name is made and stored at the first start";
    QStringList offered;
    for (int round = 0; round < 2; ++round) {
        HubConnectionWindow *window = open();
        ASSERT_NE(window, nullptr);
        offered << window->findChild<QLineEdit *>(QStringLiteral("hub.nickname"))->text();
        close();
    }
    // The next start of the application offers the same name.
    stop();
    start();
    HubConnectionWindow *window = open();
    ASSERT_NE(window, nullptr);
    offered << window->findChild<QLineEdit *>(QStringLiteral("hub.nickname"))->text();
    EXPECT_EQ(offered, (QStringList{stored, stored, stored}));
    EXPECT_EQ(defaults->string(FavoriteHubStore::defaultNicknameKey()), stored);

    // A default set by the user is offered from then on.
    ASSERT_TRUE(root->hubs().favorites().setDefaultNickname(QStringLiteral("chosen")));
    close();
    window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QLineEdit *>(QStringLiteral("hub.nickname"))->text(), QStringLiteral("chosen"));
}

// Return in any field of the form does what "Подключиться" does: with a nickname the hub is opened
// and the window closes (the hub's page follows); without one the window stays and says why.
TEST_F(ConnectWindowTyping, ReturnInEveryFieldConnects)
{
    const struct {
        const char *field;
        QString nickname;
        bool connects;
    } cases[] = {
        {"hub.address.field", QStringLiteral("kxreturn"), true},
        {"hub.nickname", QStringLiteral("kxreturn"), true},
        {"hub.password", QStringLiteral("kxreturn"), true},
        {"hub.encoding", QStringLiteral("kxreturn"), true},
        {"hub.connection.search", QStringLiteral("kxreturn"), true},
        {"hub.nickname", QString(), false},
    };
    int port = 1531; // nothing listens there: the hub is opened, and later fails to answer
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.connects ? "" : ", no nickname"));
        HubConnectionWindow *window = open();
        ASSERT_NE(window, nullptr);
        auto *nickname = window->findChild<QLineEdit *>(QStringLiteral("hub.nickname"));
        ASSERT_NE(nickname, nullptr);
        nickname->setFocus();
        nickname->selectAll();
        press(Qt::Key_Backspace);
        type(c.nickname);
        const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(++port);
        address(window)->setFocus();
        address(window)->selectAll();
        press(Qt::Key_Backspace);
        type(url);
        auto *field = window->findChild<QWidget *>(QString::fromLatin1(c.field));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()); }, 2000));
        press(Qt::Key_Return);
        QWidget *frame = shell->windows().window(QStringLiteral("connect-hub"));
        const QString canonical = HubAddress::validating(url)->canonicalURL();
        if (c.connects) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !frame || !frame->isVisible(); }, 5000)) << "the window stays open";
            EXPECT_NE(root->hubs().store(canonical), nullptr) << "no hub opened at " << canonical.toStdString();
        } else {
            auto *error = window->findChild<QLabel *>(QStringLiteral("error"));
            EXPECT_TRUE(frame && frame->isVisible());
            EXPECT_EQ(root->hubs().store(canonical), nullptr);
            EXPECT_TRUE(error && error->isVisible() && !error->text().isEmpty()) << "nothing said in the window";
        }
        close();
    }
}
