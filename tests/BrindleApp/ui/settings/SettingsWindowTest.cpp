// The settings window as shown: the remembered tab, a language switch while it is open, every pane
// writing its owner's settings file, the whole-number field's alert, the port note, the skip
// patterns, the feedback form's address, and pictures of every pane in both languages.
#include "SettingsRig.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/settings/ChatSettingsPane.h"
#include "BrindleApp/ui/settings/ConnectionSettingsPane.h"
#include "BrindleApp/ui/settings/HubsSettingsPane.h"
#include "BrindleApp/ui/settings/SharingSettingsPane.h"
#include "BrindleApp/ui/settings/NamedDownloadPlacesSheet.h"
#include "BrindleApp/ui/settings/RulesSettingsPane.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SupportFeedbackView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {
using settingsrig::Rig;

template <typename T>
T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "no " << name;
    return found;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

void choose(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
    settle();
}

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { LanguageSelection::shared().select(AppLanguage::russian); }
    void TearDown() override { LanguageSelection::shared().select(AppLanguage::russian); }
};

TEST_F(SettingsWindowTest, RemembersTheOpenTabAndShowsGeneralForAnythingElse)
{
    Rig rig;
    rig.defaults.set(SettingsPanes::key, QStringLiteral("advanced"));
    {
        SettingsWindow window(rig.stores());
        window.show();
        settle();
        EXPECT_EQ(window.pane(), SettingsPane::general);
        EXPECT_EQ(rig.stored(SettingsPanes::key).toString(), QStringLiteral("advanced")); // untouched until a tab is picked
        window.tabs()->setCurrentIndex(2);
        EXPECT_EQ(rig.stored(SettingsPanes::key).toString(), QStringLiteral("hubs"));
        // Another window asks for a tab while this one is open.
        rig.defaults.set(SettingsPanes::key, QStringLiteral("connection"));
        settle();
        EXPECT_EQ(window.pane(), SettingsPane::connection);
    }
    SettingsWindow again(rig.stores());
    again.show();
    settle();
    EXPECT_EQ(again.pane(), SettingsPane::connection);
}

TEST_F(SettingsWindowTest, ALanguageSwitchRetitlesTheOpenWindow)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.show();
    settle();
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Настройки"));
    EXPECT_EQ(window.tabs()->tabText(0), QString::fromUtf8("Основные"));
    choose(child<QComboBox>(&window, "settings.language"), 1); // English
    settle();
    EXPECT_EQ(rig.stored(QStringLiteral("AppleLanguages")).toStringList(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
    QStringList titles;
    for (int i = 0; i < window.tabs()->count(); ++i)
        titles << window.tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("General"), QStringLiteral("Connecting"), QStringLiteral("Hubs"), QStringLiteral("Chat"),
                                   QStringLiteral("Share"), QStringLiteral("Downloads"), QStringLiteral("Rules"), QStringLiteral("Speed"),
                                   QStringLiteral("Logs"), QStringLiteral("Links")}));
    // The rebuilt pane shows the choice, and the language options read the same in both languages.
    auto *picker = child<QComboBox>(&window, "settings.language");
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(picker->itemText(2), QString::fromUtf8("Русский"));
    EXPECT_EQ(picker->itemText(0), QStringLiteral("As in the system"));
    choose(picker, 0); // the system's choice removes the entry
    EXPECT_FALSE(rig.stored(QStringLiteral("AppleLanguages")).isValid());
}

TEST_F(SettingsWindowTest, EveryPaneWritesItsOwnersSettings)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.show();
    settle();
    const auto on = [&](const char *name) {
        window.select(SettingsPane::general);
        for (SettingsPane p : SettingsPanes::all())
            if (window.paneWidget(p)->findChild<QCheckBox *>(QString::fromLatin1(name)))
                window.select(p);
        settle();
        auto *box = child<QCheckBox>(&window, name);
        if (box)
            box->click();
        settle();
    };

    choose(child<QComboBox>(&window, "settings.dockBadge"), 2);
    EXPECT_EQ(rig.stored(QStringLiteral("workspace.dockBadge.v1")).toString(), QStringLiteral("none"));

    on("peers.ipFilter");
    EXPECT_EQ(rig.stored(QStringLiteral("peers.ipFilter.on.v1")), QVariant(true));
    on("connectivity.askCertificates");
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.askAboutCertificates.v1")), QVariant(true));
    on("connectivity.requireTLS");
    EXPECT_EQ(rig.stored(QStringLiteral("connectivity.requireTLS.v1")), QVariant(true));

    on("hubs.discovery");
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.publicDiscovery.v1")), QVariant(true));
    rig.publicHubs.setDiscovery(false);
    on("hubs.autoConnect");
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.autoConnect.enabled.v1")), QVariant(true));

    window.select(SettingsPane::chat);
    auto *nick = child<QLineEdit>(&window, "chat.ignored.field");
    nick->setText(QStringLiteral("  spammer  "));
    emit nick->returnPressed();
    settle();
    EXPECT_EQ(rig.stored(QStringLiteral("chat.ignored.v1")).toStringList(), QStringList{QStringLiteral("spammer")});
    EXPECT_TRUE(nick->text().isEmpty());

    on("share.partial");
    EXPECT_EQ(rig.stored(QStringLiteral("sharing.partial.v1")), QVariant(true));
    auto *slotField = child<SettingsIntegerField>(&window, "share.slots");
    slotField->setText(QStringLiteral("7"));
    slotField->commit(true);
    EXPECT_EQ(rig.stored(QStringLiteral("upload.slots.v1")).toLongLong(), 7);

    on("downloads.skipDuplicates");
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.skipDuplicates.v1")), QVariant(false));
    on("downloads.resumeAtLaunch");
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.resumeAtLaunch.v1")), QVariant(false));
    on("downloads.searchAlternates");
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.searchAlternates.v1")), QVariant(true));
    choose(child<QComboBox>(&window, "downloads.folderMode"), 0);
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.folderMode.v1")).toString(), QStringLiteral("asChosen"));

    on("speed.upload");
    const QVariant limits = rig.stored(QStringLiteral("transfer.limits.v1"));
    EXPECT_TRUE(limits.isValid());
    EXPECT_TRUE(rig.limits.settings().upload.enabled);
    window.select(SettingsPane::speed);
    auto *files = child<QComboBox>(&window, "downloads.filesAtOnce");
    choose(files, files->findData(10));
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.filesAtOnce.v1")).toLongLong(), 10);

    on("logs.chat");
    EXPECT_EQ(rig.stored(QStringLiteral("logs.enabled.v1")).toStringList(), QStringList{QStringLiteral("chat")});
    on("notices.mention");
    EXPECT_EQ(rig.stored(QStringLiteral("notifications.enabled.v1")).toStringList(), QStringList{QStringLiteral("mention")});
}

TEST_F(SettingsWindowTest, TheWholeNumberFieldRefusesWithTheRangeAndKeepsTheValue)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.select(SettingsPane::hubs);
    window.show();
    settle();
    auto *limit = child<SettingsIntegerField>(&window, "hubs.connectionLimit");
    limit->setFocus();
    limit->setText(QStringLiteral("0"));
    emit limit->returnPressed();
    settle();
    ASSERT_NE(limit->alert(), nullptr);
    EXPECT_EQ(limit->alert()->windowTitle(), QString::fromUtf8("Неверное значение"));
    EXPECT_EQ(limit->alert()->text(), QString::fromUtf8("Введите целое число от 1 до 512. Предыдущее значение сохранено."));
    EXPECT_EQ(limit->text(), QStringLiteral("300"));
    EXPECT_EQ(rig.registry.limit, 300);
    EXPECT_FALSE(rig.stored(QStringLiteral("hubBrowser.maximumConnections.v1")).isValid());
    limit->alert()->done(QMessageBox::Ok);
    settle();

    limit->setText(QStringLiteral(" 42 "));
    emit limit->returnPressed();
    EXPECT_EQ(limit->text(), QStringLiteral("42"));
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.maximumConnections.v1")).toLongLong(), 42);
    // Leaving the pane commits a valid draft silently and drops an invalid one.
    limit->setText(QStringLiteral("+7"));
    window.select(SettingsPane::general);
    settle();
    EXPECT_EQ(rig.registry.limit, 7);
    window.select(SettingsPane::hubs);
    limit->setText(QStringLiteral("4 2"));
    window.select(SettingsPane::general);
    settle();
    EXPECT_EQ(rig.registry.limit, 7);
    EXPECT_EQ(limit->alert(), nullptr);
}

TEST_F(SettingsWindowTest, APortOutsideTheRangeShowsTheNote)
{
    Rig rig;
    ConnectionSettingsPane pane(rig.ipFilter, rig.registry);
    pane.show();
    settle();
    auto *port = child<QLineEdit>(&pane, "connectivity.port");
    auto *note = child<QLabel>(&pane, "connectivity.port.note");
    port->setText(QStringLiteral("70000"));
    emit port->editingFinished();
    EXPECT_EQ(note->text(), QString::fromUtf8("Порт должен быть числом от 1024 до 65535."));
    EXPECT_EQ(port->text(), QStringLiteral("70000")); // the typed text stays
    // Active mode is not started while the port is invalid.
    child<QCheckBox>(&pane, "connectivity.toggle")->click();
    settle();
    EXPECT_EQ(rig.registry.starts, 0);
    port->setText(QStringLiteral(" +3003 "));
    emit port->editingFinished();
    EXPECT_EQ(port->text(), QStringLiteral("3003"));
    EXPECT_TRUE(note->text().startsWith(QString::fromUtf8("Если вы подключены через роутер")));
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.activePort.v1")).toLongLong(), 3003);
    child<QCheckBox>(&pane, "connectivity.toggle")->click();
    settle();
    EXPECT_EQ(rig.registry.starts, 1);
    EXPECT_FALSE(port->isEnabled()); // the port cannot change while listening
}

TEST_F(SettingsWindowTest, SkipPatternsAreNormalisedOnCommit)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.select(SettingsPane::sharing);
    window.show();
    settle();
    auto *skip = child<QLineEdit>(&window, "share.skip");
    skip->setText(QStringLiteral("  *.TMP , *.tmp,, ~*  "));
    emit skip->returnPressed();
    EXPECT_EQ(skip->text(), QStringLiteral("*.TMP, ~*"));
    EXPECT_EQ(rig.share.skip().patterns(), (QStringList{QStringLiteral("*.TMP"), QStringLiteral("~*")}));
    EXPECT_TRUE(rig.stored(QStringLiteral("share.skip.v1")).isValid());
    // Typed and left without Return: switching tabs stores it.
    skip->setText(QStringLiteral("*.part"));
    window.select(SettingsPane::logs);
    settle();
    EXPECT_EQ(rig.share.skip().patterns(), QStringList{QStringLiteral("*.part")});
    window.select(SettingsPane::sharing);
    settle();
    skip->setText(QString());
    emit skip->returnPressed();
    EXPECT_TRUE(rig.share.skip().patterns().isEmpty());
}

TEST_F(SettingsWindowTest, TheBugFormOpensWithTheVersionEscaped)
{
    QList<QUrl> opened;
    const SupportFeedback report({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2+beta")},
                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}},
                                 QStringLiteral("Debian GNU/Linux 12 (bookworm), 6.1.0"), QStringLiteral("x86-64"));
    SupportFeedbackView view(report, [&](const QUrl &u) {
        opened << u;
        return true;
    });
    view.show();
    settle();
    child<QPushButton>(&view, "feedback.bug")->click();
    child<QPushButton>(&view, "feedback.suggestion")->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].toString(QUrl::FullyEncoded).contains(QStringLiteral("version=1.2%2Bbeta%20(42)")))
        << opened[0].toString(QUrl::FullyEncoded).toStdString();
    EXPECT_EQ(opened[1].query(), QStringLiteral("template=feature_request.yml"));
}

TEST_F(SettingsWindowTest, HubListsAreAddedRemovedAndRestoredThroughTheStore)
{
    Rig rig;
    HubsSettingsPane pane(rig.publicHubs, rig.registry);
    pane.show();
    settle();
    auto *restore = child<QPushButton>(&pane, "hubs.lists.restore");
    EXPECT_FALSE(restore->isEnabled()); // the built-in list as it came
    EXPECT_EQ(pane.addSource(QStringLiteral("http://lists.example.org/hublist.xml.bz2")),
              QString::fromUtf8("Списки хабов загружаются только по HTTPS с разрешённого адреса."));
    EXPECT_EQ(pane.addSource(rig.publicHubs.sources().first()), QString::fromUtf8("Этот список уже есть."));
    EXPECT_EQ(pane.addSource(QStringLiteral("  https://lists.example.org/hublist.xml.bz2 ")), std::nullopt);
    EXPECT_EQ(rig.publicHubs.sources().last(), QStringLiteral("https://lists.example.org/hublist.xml.bz2"));
    EXPECT_EQ(pane.selection(), QSet<QString>{QStringLiteral("https://lists.example.org/hublist.xml.bz2")});
    EXPECT_TRUE(restore->isEnabled());
    EXPECT_TRUE(rig.stored(QStringLiteral("hubBrowser.publicLists.v1")).isValid());
    // Every row selected: nothing can be removed, so that one list always stays.
    child<QListWidget>(&pane, "hubs.lists")->selectAll();
    EXPECT_FALSE(pane.canRemove());
    pane.removeSelected();
    EXPECT_EQ(rig.publicHubs.sources().size(), PublicHubListStore::builtInSources().size() + 1);
    // The chooser of launch hubs counts the marked favourites that are chosen.
    rig.registry.setAutoConnect(true);
    choose(child<QComboBox>(&pane, "hubs.launchMode"), 1);
    EXPECT_EQ(rig.registry.launch, std::optional<QSet<QString>>(QSet<QString>()));
    EXPECT_EQ(child<QLabel>(&pane, "hubs.autoConnect.note")->text(), QString::fromUtf8("Выберите хотя бы один хаб в меню выше."));
    EXPECT_EQ(child<QToolButton>(&pane, "hubs.launchHubs")->text(), QString::fromUtf8("Выбрать хабы (0)"));
}

TEST_F(SettingsWindowTest, ChatListsKeepWhatTheStoreRefuses)
{
    Rig rig;
    ChatSettingsPane pane(rig.chat);
    pane.show();
    settle();
    auto *phrase = child<QLineEdit>(&pane, "chat.phrases.field");
    phrase->setText(QStringLiteral("Buy Now"));
    emit phrase->returnPressed();
    settle();
    EXPECT_TRUE(phrase->text().isEmpty());
    phrase->setText(QStringLiteral("buy now")); // the same phrase in other letters: kept in the field, no message
    emit phrase->returnPressed();
    settle();
    EXPECT_EQ(phrase->text(), QStringLiteral("buy now"));
    auto *status = child<QLabel>(&pane, "chat.filter.status");
    EXPECT_EQ(status->text(), QString::fromUtf8("Ничего не скрыто."));
    phrase->setText(QString(65, QChar(0x0436))); // 130 bytes
    emit phrase->returnPressed();
    settle();
    EXPECT_EQ(status->text(), QString::fromUtf8("Фраза должна быть непустой и не длиннее 128 байт."));
    EXPECT_EQ(rig.stored(QStringLiteral("chat.phrases.v1")).toStringList(), QStringList{QStringLiteral("Buy Now")});
}

TEST_F(SettingsWindowTest, SharedLinesAreRemovedAfterConfirmationAndRenamesReportRefusals)
{
    Rig rig;
    const QString music = rig.dir.filePath(QStringLiteral("files/Music"));
    const QString papers = rig.dir.filePath(QStringLiteral("files/Papers"));
    QDir().mkpath(music);
    QDir().mkpath(papers);
    QFile file(papers + QStringLiteral("/thesis.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not empty");
    file.close();
    ASSERT_TRUE(rig.share.addFolder(music));
    ASSERT_TRUE(rig.share.addFile(papers + QStringLiteral("/thesis.pdf")));
    SharingSettingsPane pane(rig.share, rig.slotBook, rig.partial, [&](const QString &p) { rig.revealed << p; });
    pane.show();
    settle();
    const QList<ShareRow> rows = pane.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].id, QDir::cleanPath(papers) + QChar(u'\0') + QStringLiteral("thesis.pdf"));
    EXPECT_EQ(rows[1].path, QDir::cleanPath(papers) + QStringLiteral("/thesis.pdf"));

    auto *list = child<QListWidget>(&pane, "share.folders");
    list->item(1)->setSelected(true);
    child<QToolButton>(&pane, "share.reveal")->click();
    EXPECT_EQ(rig.revealed, QStringList{rows[1].path});
    pane.requestRemoval();
    auto *confirm = pane.window()->findChild<QMessageBox *>(QStringLiteral("share.removeConfirmation"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QString::fromUtf8("Не раздавать «thesis.pdf»?"));
    for (QAbstractButton *b : confirm->buttons())
        if (b->text() == QString::fromUtf8("Не раздавать"))
            b->click();
    settle();
    EXPECT_TRUE(rig.share.singleFiles().isEmpty());
    EXPECT_EQ(pane.rows().size(), 1);
    EXPECT_TRUE(pane.selection().isEmpty());

    // A name the store refuses comes back in an alert, and the line keeps its title.
    pane.rename(pane.rows()[0], QStringLiteral("a/b"));
    settle();
    auto *problem = pane.window()->findChild<QMessageBox *>(QStringLiteral("share.problem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_FALSE(problem->informativeText().isEmpty());
    EXPECT_EQ(pane.rows()[0].title, QStringLiteral("Music"));
    rig.share.remove(music);
}

// Pictures of every tab, the favourite folders sheet and the feedback window, in both languages,
// for a look before the issue is closed.
TEST_F(SettingsWindowTest, Screenshots)
{
    Rig rig;
    QTemporaryDir places;
    QDir(places.path()).mkpath(QStringLiteral("Music"));
    rig.places.add(places.filePath(QStringLiteral("Music")));
    rig.places.add(places.filePath(QStringLiteral("Gone")));
    rig.chat.ignore({QStringLiteral("spammer"), QStringLiteral("flooder")});
    rig.chat.addPhrase(QStringLiteral("buy now"));
    SettingsRule rule;
    rule.pattern = QStringLiteral("ubuntu iso");
    rule.queues = true;
    rig.rules.list.push_back(rule);
    rig.rules.list.push_back(SettingsRule{});
    rig.queue->setDownloadRoot(rig.dir.path());
    QDir(places.path()).mkpath(QStringLiteral("Shared/Music"));
    rig.share.addFolder(places.filePath(QStringLiteral("Shared/Music")));
    settle();
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        SettingsWindow window(rig.stores());
        window.show();
        for (SettingsPane p : SettingsPanes::all()) {
            window.select(p);
            if (p == SettingsPane::rules) // with its editor open
                static_cast<RulesSettingsPane *>(window.paneWidget(p))->setSelection({rule.id});
            settle();
            window.adjustSize();
            window.resize(window.sizeHint());
            settle();
            EXPECT_TRUE(window.grab().save(folder + QStringLiteral("settings-") + SettingsPanes::rawValue(p) + suffix));
        }
        NamedDownloadPlacesSheet sheet(rig.places, &window);
        sheet.show();
        settle();
        EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("settings-favourite-folders") + suffix));
        SupportFeedbackView feedback(SupportFeedback::current(), [](const QUrl &) { return true; });
        feedback.show();
        settle();
        EXPECT_TRUE(feedback.grab().save(folder + QStringLiteral("feedback") + suffix));
    }
}
}
