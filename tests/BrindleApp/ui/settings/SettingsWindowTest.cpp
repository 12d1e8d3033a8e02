// The settings window as shown: the remembered tab, a language switch while it is open, every pane
// writing its owner's settings file, the whole-number field's alert, the port note, the skip
// patterns, the feedback form's address, and pictures of every pane in both languages.
#include "SettingsRig.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/app/PendingEdits.h"
#include "BrindleApp/ui/settings/ChatSettingsPane.h"
#include "BrindleApp/ui/settings/ConnectionSettingsPane.h"
#include "BrindleApp/ui/settings/HubsSettingsPane.h"
#include "BrindleApp/ui/settings/SharedFolderRow.h"
#include "BrindleApp/ui/settings/SharingSettingsPane.h"
#include "BrindleApp/ui/settings/NamedDownloadPlacesSheet.h"
#include "BrindleApp/ui/settings/RulesSettingsPane.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SupportFeedbackView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QFrame>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {
using settingsrig::Rig;

// Looks a widget up by object name at any depth. A miss is recorded as a failure with the name in
// it and returns null, so the log says which widget was absent before the caller uses the pointer.
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "no " << name;
    return found;
}

// A folder whose state has not been published yet counts as waiting, so it holds the answer at
// false. With no folders at all the answer is true, so a caller has to make sure something is
// shared.
bool allReady(const ShareStore &share)
{
    for (const ShareStore::Folder &f : share.folders()) {
        const auto state = share.folderStates().value(f.path, ShareStore::FolderState::waiting());
        if (state.kind != ShareStore::FolderState::Kind::ready)
            return false;
    }
    return true;
}

// For work that ends in its own time, such as indexing or a directory listing. The wait is
// bounded, so callers assert the result before relying on the condition.
bool until(const std::function<bool()> &condition)
{
    return syncwait::waitUntil(condition, 30000);
}

// Handling one event may post another, as with queued signals and layout requests, so several
// rounds are run. It does not wait for work that has posted nothing yet; until() is for that.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

void choose(QComboBox *box, int index)
{
    // Qt emits activated() only when a user picks an entry, not for setCurrentIndex(), so the
    // signal is sent by hand. The index is set first so that a slot reading the box sees the new
    // choice.
    box->setCurrentIndex(index);
    emit box->activated(index);
    settle();
}

// The language is shared by the whole process, so it is put back to Russian on both sides of each
// test. Without that, a test that switches to English would change the texts the next one expects.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { LanguageSelection::shared().select(AppLanguage::russian); }
    void TearDown() override { LanguageSelection::shared().select(AppLanguage::russian); }
};

// Covers three ways the tab is decided: an unknown stored name, a click on a tab, and the key
// being changed from outside while the window is open.
TEST_F(SettingsWindowTest, RemembersTheOpenTabAndShowsGeneralForAnythingElse)
{
    Rig rig;
    // "advanced" matches none of the panes, so the window has to fall back to the general one. It
    // is set before the window is built, since that is when the remembered tab matters.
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
        // The key was changed through the same settings object the window uses, and the open
        // window followed it without a click.
        EXPECT_EQ(window.pane(), SettingsPane::connection);
    }
    // The first window is gone by now, so the tab can only have come from the settings.
    SettingsWindow again(rig.stores());
    again.show();
    settle();
    EXPECT_EQ(again.pane(), SettingsPane::connection);
}

// Goes from Russian to English and then to the system's choice, using the picker itself, and
// checks both the open window and the stored entry.
TEST_F(SettingsWindowTest, ALanguageSwitchRetitlesTheOpenWindow)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.show();
    settle();
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Настройки"));
    EXPECT_EQ(window.tabs()->tabText(0), QString::fromUtf8("Основные"));
    // The picker lists the system's choice at 0, English at 1 and Russian at 2.
    choose(child<QComboBox>(&window, "settings.language"), 1); // English
    settle();
    EXPECT_EQ(rig.stored(QStringLiteral("AppleLanguages")).toStringList(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
    QStringList titles;
    // The whole list is compared, so this also pins the order of the tabs that other tests address
    // by index, such as hubs at 2.
    for (int i = 0; i < window.tabs()->count(); ++i)
        titles << window.tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("General"), QStringLiteral("Connecting"), QStringLiteral("Hubs"), QStringLiteral("Chat"),
                                   QStringLiteral("Share"), QStringLiteral("Downloads"), QStringLiteral("Rules"), QStringLiteral("Speed"),
                                   QStringLiteral("Logs"), QStringLiteral("Links")}));
    // The rebuilt pane shows the choice, and the language options read the same in both languages.
    auto *picker = child<QComboBox>(&window, "settings.language");
    // The picker was looked up again after the switch; a pointer taken before it would belong to
    // the pane that was replaced.
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(picker->itemText(2), QString::fromUtf8("Русский"));
    EXPECT_EQ(picker->itemText(0), QStringLiteral("As in the system"));
    choose(picker, 0); // the system's choice removes the entry
    // Following the system is stored as the absence of the key, not as an empty list.
    EXPECT_FALSE(rig.stored(QStringLiteral("AppleLanguages")).isValid());
}

// One control after another is worked as a user would, and the result is read from the file under
// the key of the store that owns it.
TEST_F(SettingsWindowTest, EveryPaneWritesItsOwnersSettings)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.show();
    settle();
    // Finds the pane that holds the named check box, opens it and clicks the box. A click toggles,
    // so the value expected afterwards is the opposite of the default.
    const auto on = [&](const char *name) {
        window.select(SettingsPane::general);
        for (SettingsPane p : SettingsPanes::all())
            if (window.paneWidget(p)->findChild<QCheckBox *>(QString::fromLatin1(name)))
                window.select(p);
        settle();
        auto *box = child<QCheckBox>(&window, name);
        // child() has already recorded a missing box, so the click is merely skipped and the
        // remaining settings are still checked.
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
    // Discovery is turned back off, so the rest of the test runs without it.
    rig.publicHubs.setDiscovery(false);
    on("hubs.autoConnect");
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.autoConnect.enabled.v1")), QVariant(true));

    window.select(SettingsPane::chat);
    auto *nick = child<QLineEdit>(&window, "chat.ignored.field");
    // The spaces around the nick must not reach the store, and the field is emptied once the nick
    // is accepted.
    nick->setText(QStringLiteral("  spammer  "));
    emit nick->returnPressed();
    settle();
    EXPECT_EQ(rig.stored(QStringLiteral("chat.ignored.v1")).toStringList(), QStringList{QStringLiteral("spammer")});
    EXPECT_TRUE(nick->text().isEmpty());

    on("share.partial");
    EXPECT_EQ(rig.stored(QStringLiteral("sharing.partial.v1")), QVariant(true));
    auto *slotField = child<SettingsIntegerField>(&window, "share.slots");
    slotField->setText(QStringLiteral("7"));
    // The commit is called directly, with no key press or change of focus.
    slotField->commit(true);
    EXPECT_EQ(rig.stored(QStringLiteral("upload.slots.v1")).toLongLong(), 7);

    on("downloads.skipDuplicates");
    // False after one click: this option, like the resume option below, starts switched on.
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.skipDuplicates.v1")), QVariant(false));
    on("downloads.resumeAtLaunch");
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.resumeAtLaunch.v1")), QVariant(false));
    on("downloads.searchAlternates");
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.searchAlternates.v1")), QVariant(true));
    choose(child<QComboBox>(&window, "downloads.folderMode"), 0);
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.folderMode.v1")).toString(), QStringLiteral("asChosen"));

    on("speed.upload");
    // The limits are stored together under one key. Only the presence of that value is checked in
    // the file; what it means is read from the store.
    const QVariant limits = rig.stored(QStringLiteral("transfer.limits.v1"));
    EXPECT_TRUE(limits.isValid());
    EXPECT_TRUE(rig.limits.settings().upload.enabled);
    window.select(SettingsPane::speed);
    auto *files = child<QComboBox>(&window, "downloads.filesAtOnce");
    // The entry is found by its data, so the test does not depend on where 10 stands in the list.
    choose(files, files->findData(10));
    EXPECT_EQ(rig.stored(QStringLiteral("downloads.filesAtOnce.v1")).toLongLong(), 10);

    on("logs.chat");
    // The stored list has a single name in it, so no other log was on before the click. The same
    // goes for the notices below.
    EXPECT_EQ(rig.stored(QStringLiteral("logs.enabled.v1")).toStringList(), QStringList{QStringLiteral("chat")});
    on("notices.mention");
    EXPECT_EQ(rig.stored(QStringLiteral("notifications.enabled.v1")).toStringList(), QStringList{QStringLiteral("mention")});
}

// Takes the field through a refused value, a padded one, and the two ways of leaving the pane with
// a draft still in it.
TEST_F(SettingsWindowTest, TheWholeNumberFieldRefusesWithTheRangeAndKeepsTheValue)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.select(SettingsPane::hubs);
    window.show();
    settle();
    auto *limit = child<SettingsIntegerField>(&window, "hubs.connectionLimit");
    limit->setFocus();
    // One below the lowest accepted value, 1.
    limit->setText(QStringLiteral("0"));
    emit limit->returnPressed();
    settle();
    ASSERT_NE(limit->alert(), nullptr);
    EXPECT_EQ(limit->alert()->windowTitle(), QString::fromUtf8("Неверное значение"));
    EXPECT_EQ(limit->alert()->text(), QString::fromUtf8("Введите целое число от 1 до 512. Предыдущее значение сохранено."));
    // The draft is replaced by the last good value, which is the fake registry's initial 300.
    EXPECT_EQ(limit->text(), QStringLiteral("300"));
    EXPECT_EQ(rig.registry.limit, 300);
    // The registry writes this key whenever its setter runs, so an absent key shows that the
    // refused value was not passed on at all.
    EXPECT_FALSE(rig.stored(QStringLiteral("hubBrowser.maximumConnections.v1")).isValid());
    // The alert is closed here because the last check of the test expects the field to have none.
    limit->alert()->done(QMessageBox::Ok);
    settle();

    limit->setText(QStringLiteral(" 42 "));
    // Nothing is settled before the checks, so the commit has to be complete when the signal
    // returns.
    emit limit->returnPressed();
    EXPECT_EQ(limit->text(), QStringLiteral("42"));
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.maximumConnections.v1")).toLongLong(), 42);
    // Leaving the pane commits a valid draft silently and drops an invalid one.
    limit->setText(QStringLiteral("+7"));
    // A leading plus is accepted: "+7" is stored as 7.
    window.select(SettingsPane::general);
    settle();
    EXPECT_EQ(rig.registry.limit, 7);
    window.select(SettingsPane::hubs);
    // The space inside makes "4 2" no number, and it must not be joined into 42. Leaving the pane
    // drops it, so the limit stays at 7 and no alert appears.
    limit->setText(QStringLiteral("4 2"));
    window.select(SettingsPane::general);
    settle();
    EXPECT_EQ(rig.registry.limit, 7);
    EXPECT_EQ(limit->alert(), nullptr);
}

// Works on the connection pane alone, with the rig's filter and registry, and follows the port
// from a refused value to a listening state.
TEST_F(SettingsWindowTest, APortOutsideTheRangeShowsTheNote)
{
    Rig rig;
    ConnectionSettingsPane pane(rig.ipFilter, rig.registry);
    pane.show();
    settle();
    auto *port = child<QLineEdit>(&pane, "connectivity.port");
    auto *note = child<QLabel>(&pane, "connectivity.port.note");
    port->setText(QStringLiteral("70000"));
    // setText() does not emit editingFinished(), so it is sent by hand to stand for leaving the
    // field.
    emit port->editingFinished();
    EXPECT_EQ(note->text(), QString::fromUtf8("Порт должен быть числом от 1024 до 65535."));
    EXPECT_EQ(port->text(), QStringLiteral("70000")); // the typed text stays
    // Active mode is not started while the port is invalid.
    child<QCheckBox>(&pane, "connectivity.toggle")->click();
    settle();
    // The toggle was clicked, but the pane must hold the request back while the port text is
    // invalid.
    EXPECT_EQ(rig.registry.starts, 0);
    // Spaces and a plus sign are accepted and removed, so the field ends up showing 3003.
    port->setText(QStringLiteral(" +3003 "));
    emit port->editingFinished();
    EXPECT_EQ(port->text(), QStringLiteral("3003"));
    // Only the beginning is compared; it is enough to show that the range message has given way to
    // the ordinary advice.
    EXPECT_TRUE(note->text().startsWith(QString::fromUtf8("Если вы подключены через роутер")));
    EXPECT_EQ(rig.stored(QStringLiteral("hubBrowser.activePort.v1")).toLongLong(), 3003);
    child<QCheckBox>(&pane, "connectivity.toggle")->click();
    settle();
    EXPECT_EQ(rig.registry.starts, 1);
    // The fake reports listening with changed(), and the pane answers by locking the field. That
    // matches the registry, which refuses a new port in that state.
    EXPECT_FALSE(port->isEnabled()); // the port cannot change while listening
}

// Covers Return, leaving the tab, and an emptied field.
TEST_F(SettingsWindowTest, SkipPatternsAreNormalisedOnCommit)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.select(SettingsPane::sharing);
    window.show();
    settle();
    auto *skip = child<QLineEdit>(&window, "share.skip");
    // Split at the commas this gives "*.TMP", "*.tmp", an empty piece and "~*". The empty piece is
    // dropped, and so is "*.tmp", which differs from the first only in case, so two patterns
    // remain and the first spelling wins.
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
    // An empty field is a valid entry that removes every pattern, not a mistake that would bring
    // the old ones back.
    skip->setText(QString());
    emit skip->returnPressed();
    EXPECT_TRUE(rig.share.skip().patterns().isEmpty());
}

// The plus in the version and the space before the build number both have to be escaped, since a
// bare plus in a query is often read as a space. "1.2+beta" with build 42 becomes
// "1.2%2Bbeta%20(42)".
TEST_F(SettingsWindowTest, TheBugFormOpensWithTheVersionEscaped)
{
    QList<QUrl> opened;
    const SupportFeedback report({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2+beta")},
                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}},
                                 QStringLiteral("Debian GNU/Linux 12 (bookworm), 6.1.0"), QStringLiteral("x86-64"));
    // The view is given this function to open addresses with, so the test collects them and no
    // browser starts.
    SupportFeedbackView view(report, [&](const QUrl &u) {
        opened << u;
        return true;
    });
    view.show();
    settle();
    child<QPushButton>(&view, "feedback.bug")->click();
    child<QPushButton>(&view, "feedback.suggestion")->click();
    // Stops the test here when an address is missing, since both are read by index below.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].toString(QUrl::FullyEncoded).contains(QStringLiteral("version=1.2%2Bbeta%20(42)")))
        << opened[0].toString(QUrl::FullyEncoded).toStdString();
    // The suggestion form carries its template and nothing else, so no version is sent with it.
    EXPECT_EQ(opened[1].query(), QStringLiteral("template=feature_request.yml"));
}

// addSource() returns the message to show when it refuses, and nullopt when the list was added.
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
    // An address that is already in the list is refused with a message of its own.
    EXPECT_EQ(pane.addSource(rig.publicHubs.sources().first()), QString::fromUtf8("Этот список уже есть."));
    // The spaces around the address are removed before it is stored, as the next check shows, and
    // the new line becomes the selection.
    EXPECT_EQ(pane.addSource(QStringLiteral("  https://lists.example.org/hublist.xml.bz2 ")), std::nullopt);
    EXPECT_EQ(rig.publicHubs.sources().last(), QStringLiteral("https://lists.example.org/hublist.xml.bz2"));
    EXPECT_EQ(pane.selection(), QSet<QString>{QStringLiteral("https://lists.example.org/hublist.xml.bz2")});
    EXPECT_TRUE(restore->isEnabled());
    EXPECT_TRUE(rig.stored(QStringLiteral("hubBrowser.publicLists.v1")).isValid());
    // Every row selected: nothing can be removed, so that one list always stays.
    child<QListWidget>(&pane, "hubs.lists")->selectAll();
    EXPECT_FALSE(pane.canRemove());
    // Called although canRemove() is false: the method has to hold to the rule itself and not rely
    // on a disabled button. The count stays at the built-in lists plus the one added.
    pane.removeSelected();
    EXPECT_EQ(rig.publicHubs.sources().size(), PublicHubListStore::builtInSources().size() + 1);
    // The chooser of launch hubs counts the marked favourites that are chosen.
    rig.registry.setAutoConnect(true);
    choose(child<QComboBox>(&pane, "hubs.launchMode"), 1);
    // Switching to chosen hubs stores an empty set, not nullopt, so the mode is kept although no
    // hub is picked yet. The note then asks for a hub and the button counts 0.
    EXPECT_EQ(rig.registry.launch, std::optional<QSet<QString>>(QSet<QString>()));
    EXPECT_EQ(child<QLabel>(&pane, "hubs.autoConnect.note")->text(), QString::fromUtf8("Выберите хотя бы один хаб в меню выше."));
    EXPECT_EQ(child<QToolButton>(&pane, "hubs.launchHubs")->text(), QString::fromUtf8("Выбрать хабы (0)"));
}

// An accepted phrase empties the field, a repeated one stays in it, and one that is too long
// brings up a message.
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
    // The status still reads as it does with nothing to report, so the repeated phrase was refused
    // without a message.
    EXPECT_EQ(status->text(), QString::fromUtf8("Ничего не скрыто."));
    // The letter takes two bytes in UTF-8, so 65 of them make 130 and exceed the limit of 128,
    // though the phrase is far shorter than that in characters. 64 would fit exactly.
    phrase->setText(QString(65, QChar(0x0436))); // 130 bytes
    emit phrase->returnPressed();
    settle();
    EXPECT_EQ(status->text(), QString::fromUtf8("Фраза должна быть непустой и не длиннее 128 байт."));
    // The file holds the first spelling only; neither refused phrase reached it.
    EXPECT_EQ(rig.stored(QStringLiteral("chat.phrases.v1")).toStringList(), QStringList{QStringLiteral("Buy Now")});
}

// Shares one folder and one single file, removes the file's line through the question, and then
// tries a name for the folder that the store will not take.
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
    // A single file's id joins its folder and its name with a null character. A path cannot
    // contain one, so the id cannot be mistaken for the path of a shared folder.
    EXPECT_EQ(rows[1].id, QDir::cleanPath(papers) + QChar(u'\0') + QStringLiteral("thesis.pdf"));
    EXPECT_EQ(rows[1].path, QDir::cleanPath(papers) + QStringLiteral("/thesis.pdf"));

    auto *list = child<QListWidget>(&pane, "share.folders");
    // The folder was added first, so row 1 is the single file.
    list->item(1)->setSelected(true);
    child<QToolButton>(&pane, "share.reveal")->click();
    EXPECT_EQ(rig.revealed, QStringList{rows[1].path});
    // This only opens the question; nothing is removed until its button is clicked.
    pane.requestRemoval();
    auto *confirm = pane.window()->findChild<QMessageBox *>(QStringLiteral("share.removeConfirmation"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QString::fromUtf8("Не раздавать «thesis.pdf»?"));
    // The button is found by its exact text, so this also checks that the action is named on the
    // button.
    for (QAbstractButton *b : confirm->buttons())
        if (b->text() == QString::fromUtf8("Не раздавать"))
            b->click();
    settle();
    EXPECT_TRUE(rig.share.singleFiles().isEmpty());
    EXPECT_EQ(pane.rows().size(), 1);
    // The removed line must leave the selection too, or a later action would work on an id that is
    // no longer listed.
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

// A rename being typed while the share is indexed: the store republishes the line's state on every
// hashing step, and the half-typed name must neither be committed nor lost.
TEST_F(SettingsWindowTest, ARenameBeingTypedSurvivesIndexingAndCommitsOnReturn)
{
    Rig rig;
    const QString music = rig.dir.filePath(QStringLiteral("files/Music"));
    const QString papers = rig.dir.filePath(QStringLiteral("files/Papers"));
    QDir().mkpath(music);
    QDir().mkpath(papers);
    // Twenty files of 64 KiB, filled with the letters a to t so that no two are alike, give the
    // indexer a series of steps during which the line can be updated.
    for (int i = 0; i < 20; ++i) {
        QFile file(music + QStringLiteral("/track-%1.bin").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, char('a' + i)));
    }
    ASSERT_TRUE(rig.share.addFolder(music));
    // The first indexing is finished before the window opens, so the run started later, while the
    // name is being typed, is the one under test.
    ASSERT_TRUE(until([&] { return !rig.share.folderStates().isEmpty() && allReady(rig.share); }));
    SettingsWindow window(rig.stores());
    window.show();
    window.select(SettingsPane::sharing);
    settle();
    auto *pane = static_cast<SharingSettingsPane *>(window.paneWidget(SettingsPane::sharing));
    auto *list = child<QListWidget>(pane, "share.folders");
    ASSERT_EQ(list->count(), 1);
    // A QPointer turns null when the row is destroyed, which lets the test tell a line updated in
    // place from one that was rebuilt.
    QPointer<SharedFolderRow> line = qobject_cast<SharedFolderRow *>(list->itemWidget(list->item(0)));
    ASSERT_TRUE(line);
    QLabel *title = nullptr;
    // The label is found by the text it shows now, and the pointer is kept so that the same label
    // can be read again after the rename.
    for (QLabel *label : line->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Music"))
            title = label;
    ASSERT_NE(title, nullptr);
    QTest::mouseDClick(title, Qt::LeftButton);
    settle();
    auto *field = child<QLineEdit>(line, "share.folder.name");
    ASSERT_TRUE(field->isVisible());
    field->setFocus();
    // The field reads "Mu" afterwards and not "MusicMu", so editing begins with the old name
    // selected and the first key replaces it.
    QTest::keyClicks(field, QStringLiteral("Mu"));

    // Indexing runs (every step republishes the line), and another folder is added meanwhile.
    const int seen = list->count();
    // Starts the second indexing, and the next line adds another folder on top, so the list gains
    // a row while the field is open.
    rig.share.refresh();
    ASSERT_TRUE(rig.share.addFolder(papers));
    // Both parts are needed: the count shows that the new folder reached the list, and the states
    // show that indexing has ended.
    ASSERT_TRUE(until([&] { return list->count() == seen + 1 && allReady(rig.share); }));
    settle();
    EXPECT_EQ(rig.share.folders().front().name, QStringLiteral("Music")) << "nothing committed by the updates";
    ASSERT_TRUE(line) << "the line was updated in place";
    EXPECT_TRUE(line->isEditing());
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("Mu"));

    // The keys carry on from "Mu", so the result "Muzak" shows that the cursor position survived
    // the updates as well as the text.
    QTest::keyClicks(field, QStringLiteral("zak"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(rig.share.folders().front().name, QStringLiteral("Muzak"));
    EXPECT_FALSE(line->isEditing());
    EXPECT_EQ(title->text(), QStringLiteral("Muzak"));

    // A line whose folder stops being shared goes without renaming anything.
    QPointer<SharedFolderRow> second = qobject_cast<SharedFolderRow *>(list->itemWidget(list->item(1)));
    ASSERT_TRUE(second);
    // The second line is put into editing so that the folder disappears underneath an open name
    // field.
    second->beginEditing();
    rig.share.remove(papers);
    settle();
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(rig.share.folders().size(), 1);
    // An alert here would mean that the vanishing line had tried to rename a folder that is no
    // longer shared.
    EXPECT_FALSE(window.findChild<QMessageBox *>(QStringLiteral("share.problem")));
    rig.share.remove(music);
}

// The folder panel takes several folders at once and shares each.
TEST_F(SettingsWindowTest, TheFolderPanelSharesSeveralChosenFolders)
{
    Rig rig;
    const QString base = rig.dir.filePath(QStringLiteral("files"));
    // Films lies between the two folders picked below, so a selection that took in the whole range
    // would show up as three.
    for (const char *name : {"Books", "Films", "Music"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(name));
    SettingsWindow window(rig.stores());
    window.show();
    window.select(SettingsPane::sharing);
    settle();
    auto *add = child<QToolButton>(window.paneWidget(SettingsPane::sharing), "share.add");
    ASSERT_TRUE(add->menu());
    add->menu()->actions().first()->trigger(); // "Папку…"
    settle();
    // The panel has to be Qt's own dialog and not the desktop's, because the test reaches into its
    // widgets.
    auto *panel = window.findChild<QFileDialog *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    // The dialog has a list and a detailed view; this makes the list the visible one, so that its
    // rows have positions to click on.
    panel->setViewMode(QFileDialog::List);
    panel->setDirectory(base);
    auto *view = panel->findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    // This mode is what lets a Ctrl+click add a second folder.
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The dialog reads the directory in the background, so the rows may not be there yet when
    // setDirectory() returns.
    ASSERT_TRUE(until([&] { return view->model()->rowCount(view->rootIndex()) == 3; }));
    // Looks the row up by name each time, so no index is kept while the model may still sort or
    // update. An unknown name gives an invalid index.
    const auto rowOf = [&](const QString &name) {
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            if (view->model()->index(r, 0, view->rootIndex()).data().toString() == name)
                return view->model()->index(r, 0, view->rootIndex());
        return QModelIndex();
    };
    // A click on Books, a Ctrl+click on Music, as a user picks two.
    view->scrollTo(rowOf(QStringLiteral("Books")));
    // visualRect() is in the viewport's coordinates, so the clicks go to the viewport and not to
    // the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(rowOf(QStringLiteral("Books"))).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(rowOf(QStringLiteral("Music"))).center());
    settle();
    EXPECT_EQ(panel->selectedFiles().size(), 2);
    // The accept button is known only by its label, which the panel replaces with its own wording.
    QPushButton *share = nullptr;
    for (QPushButton *b : panel->findChildren<QPushButton *>())
        if (b->text() == QString::fromUtf8("Раздавать"))
            share = b;
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(share->isEnabled());
    share->click();
    settle();
    QStringList names;
    for (const ShareStore::Folder &f : rig.share.folders())
        names << f.name;
    // The names are compared in order: Books comes before Music, and Films must not have come
    // along.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Books"), QStringLiteral("Music")}));
    EXPECT_EQ(child<QListWidget>(window.paneWidget(SettingsPane::sharing), "share.folders")->count(), 2);
    for (const ShareStore::Folder &f : rig.share.folders())
        rig.share.remove(f.path);
}

// The rules table's header menu hides and shows "Где" and "Действие", kept for the next time.
TEST_F(SettingsWindowTest, RuleColumnsAreHiddenFromTheHeaderMenu)
{
    Rig rig;
    QHeaderView *header = nullptr;
    {
        SettingsWindow window(rig.stores());
        window.show();
        window.select(SettingsPane::rules);
        settle();
        auto *table = child<QTableWidget>(window.paneWidget(SettingsPane::rules), "rules.table");
        header = table->horizontalHeader();
        // The signal is emitted directly, which opens the menu without a real right click; the
        // point is in the header's coordinates.
        emit header->customContextMenuRequested(QPoint(5, 5));
        settle();
        auto *menu = header->findChild<QMenu *>();
        ASSERT_NE(menu, nullptr);
        QStringList titles;
        for (QAction *a : menu->actions())
            titles << a->text();
        EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Где"), QString::fromUtf8("Действие")})) << "the words always stay";
        // The first entry stands for section 1. Section 0, with the words, has no entry and so
        // cannot be hidden from here.
        menu->actions().first()->trigger();
        EXPECT_TRUE(header->isSectionHidden(1));
        // The menu is closed while the window it belongs to still exists, ahead of the end of the
        // block.
        menu->close();
        settle();
    }
    // A new window on the same stores: the hidden column has to come from what was saved, and the
    // neighbouring column must have stayed visible.
    SettingsWindow again(rig.stores());
    again.show();
    again.select(SettingsPane::rules);
    settle();
    auto *table = child<QTableWidget>(again.paneWidget(SettingsPane::rules), "rules.table");
    EXPECT_TRUE(table->horizontalHeader()->isSectionHidden(1));
    EXPECT_FALSE(table->horizontalHeader()->isSectionHidden(2));
}

// Favourite folders: the path line under each title, "(недоступна)" for a folder that is gone, a
// tooltip for each part, and the divider between the two buttons.
TEST_F(SettingsWindowTest, FavouriteFoldersShowPathStateAndTooltips)
{
    Rig rig;
    QTemporaryDir places;
    // Music exists on disk while Gone is only a path, which gives the sheet one usable folder and
    // one missing one.
    QDir(places.path()).mkpath(QStringLiteral("Music"));
    rig.places.add(places.filePath(QStringLiteral("Music")));
    rig.places.add(places.filePath(QStringLiteral("Gone")));
    NamedDownloadPlacesSheet sheet(rig.places);
    sheet.show();
    settle();
    auto *list = child<QListWidget>(&sheet, "downloads.namedPlaces");
    ASSERT_EQ(list->count(), 2);
    for (int row = 0; row < list->count(); ++row) {
        const QRect rect = list->visualItemRect(list->item(row));
        EXPECT_GE(rect.height(), 2 * list->fontMetrics().height()) << "two lines: the title and the path";
    }
    // Sends the help event that hovering would produce and returns the text shown, or an empty
    // string when no tooltip is visible. The point is in the viewport's coordinates.
    const auto tooltipAt = [&](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QRect gone = list->visualItemRect(list->item(1));
    const QRect music = list->visualItemRect(list->item(0));
    // Comes to 31, two pixels inside the title; the text itself begins at 29, which is why 2 is
    // taken off again further down.
    const int left = 4 + 16 + 9 + 2;
    EXPECT_EQ(tooltipAt(QPoint(left, music.top() + 6)), QString::fromUtf8("Так папка называется в «Скачать в ▸». Двойной щелчок меняет имя."));
    // The path line lies under the title line.
    EXPECT_EQ(tooltipAt(QPoint(left, music.top() + 2 + list->fontMetrics().height() + 5)),
              QDir::cleanPath(places.filePath(QStringLiteral("Music"))));
    const int titleWidth = list->fontMetrics().horizontalAdvance(QStringLiteral("Gone"));
    // Lands just past the title, on the note behind it: with a title 30 pixels wide, x is 29 + 30
    // + 5 + 6 = 70.
    EXPECT_EQ(tooltipAt(QPoint(left - 2 + titleWidth + 5 + 6, gone.top() + 6)),
              QString::fromUtf8("Этой папки нет или в неё нельзя писать: в меню она серая."));
    // This role tells whether the folder can be used: true for Music, false for the missing one.
    EXPECT_TRUE(list->item(0)->data(Qt::UserRole + 3).toBool());
    EXPECT_FALSE(list->item(1)->data(Qt::UserRole + 3).toBool());

    // The bar: "+", the divider, "−".
    auto *add = child<QToolButton>(&sheet, "downloads.namedPlaces.add");
    auto *remove = child<QToolButton>(&sheet, "downloads.namedPlaces.remove");
    QWidget *between = nullptr;
    // The divider has no name to look up, so it is recognised by its shape and by lying between
    // the two buttons.
    for (QFrame *frame : add->parentWidget()->findChildren<QFrame *>()) {
        if (frame->frameShape() == QFrame::VLine && frame->x() > add->x() && frame->x() < remove->x())
            between = frame;
    }
    EXPECT_NE(between, nullptr);
}

// The favourite folders sheet goes while a folder's name is being typed. Closed, it keeps the
// name, taken while the sheet is whole; torn down without a close, it drops the name and nothing
// reaches the half-destroyed sheet.
TEST_F(SettingsWindowTest, AFavouriteFolderNameIsKeptWhenTheSheetClosesAndDroppedWhenTornDown)
{
    PendingEdits::install();
    // Both rounds do the same up to the typed name; the only difference is whether close() is
    // called before the sheet is destroyed.
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "torn down");
        Rig rig;
        QTemporaryDir places;
        QDir(places.path()).mkpath(QStringLiteral("Music"));
        rig.places.add(places.filePath(QStringLiteral("Music")));
        // Held by pointer so that the test can choose the moment of destruction and observe what
        // happens during it.
        auto sheet = std::make_unique<NamedDownloadPlacesSheet>(rig.places);
        sheet->show();
        // The editor takes keys only with the focus, and that needs an active window, which
        // showing the sheet may not give in a headless run.
        QApplication::setActiveWindow(sheet.get());
        settle();
        auto *list = child<QListWidget>(sheet.get(), "downloads.namedPlaces");
        ASSERT_EQ(list->count(), 1);
        list->setCurrentItem(list->item(0));
        list->editItem(list->item(0));
        settle();
        auto *editor = list->viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasFocus());
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Lossless"));

        // Kept as a QObject pointer for the cast below. Once the sheet's own destructor has run,
        // the object answers as its base class, so qobject_cast returns null and marks the signal
        // as coming too late.
        QObject *const holder = sheet.get();
        int changes = 0;
        int whileBroken = 0;
        // Connected after the folder was added, so that earlier change is not counted.
        QObject::connect(&rig.places, &SettingsNamedPlaces::changed, [&] {
            ++changes;
            whileBroken += qobject_cast<NamedDownloadPlacesSheet *>(holder) ? 0 : 1;
        });
        if (closed)
            sheet->close();
        // Runs in both rounds. After close() it only frees the sheet; without it, this is the
        // tearing down under test.
        sheet.reset();
        ASSERT_EQ(rig.places.list.size(), 1u);
        EXPECT_EQ(rig.places.list.front().name, closed ? QStringLiteral("Lossless") : QString());
        // The fake sends changed() on every rename, even a blank one, so a count of zero shows
        // that no rename was attempted.
        EXPECT_EQ(changes > 0, closed);
        EXPECT_EQ(whileBroken, 0) << "the name was taken by a sheet already half destroyed";
    }
}

// The queue's tidy count runs while the downloads pane is shown and stops when it is left.
TEST_F(SettingsWindowTest, TheTidyCountStopsWhenThePaneIsLeft)
{
    Rig rig;
    SettingsWindow window(rig.stores());
    window.show();
    window.select(SettingsPane::downloads);
    settle();
    // Showing the pane may ask for more than one count, so only the minimum is checked. Cancels
    // are compared exactly, since opening the pane must not stop anything.
    EXPECT_GE(rig.tidy.measures, 1);
    EXPECT_EQ(rig.tidy.cancels, 0);
    window.select(SettingsPane::general);
    settle();
    EXPECT_GE(rig.tidy.cancels, 1);
}

// Pictures of every tab, the favourite folders sheet and the feedback window, in both languages,
// for a look before the issue is closed.
TEST_F(SettingsWindowTest, Screenshots)
{
    // Fills the stores so that the lists are not empty in the pictures: an available and a missing
    // folder, ignored nicks, a phrase, two rules and a shared folder.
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
    // Pushed straight into the list, without a signal, which is enough because no window exists
    // yet.
    rig.rules.list.push_back(rule);
    rig.rules.list.push_back(SettingsRule{});
    rig.queue->setDownloadRoot(rig.dir.path());
    QDir(places.path()).mkpath(QStringLiteral("Shared/Music"));
    rig.share.addFolder(places.filePath(QStringLiteral("Shared/Music")));
    settle();
    // The pictures go under the build directory and not into the temporary folder, so they are
    // still there after the test.
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        // Chosen before the window is built, so each round starts with its texts in the right
        // language.
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        SettingsWindow window(rig.stores());
        window.show();
        for (SettingsPane p : SettingsPanes::all()) {
            window.select(p);
            if (p == SettingsPane::rules) // with its editor open
                static_cast<RulesSettingsPane *>(window.paneWidget(p))->setSelection({rule.id});
            // The layout has to take in the new pane before the size is computed; the window is
            // then fitted to that pane and settled again before the picture.
            settle();
            window.adjustSize();
            window.resize(window.sizeHint());
            settle();
            // Gives names such as settings-hubs-ru.png. save() returns false when the file cannot
            // be written, so a bad folder fails the test.
            EXPECT_TRUE(window.grab().save(folder + QStringLiteral("settings-") + SettingsPanes::rawValue(p) + suffix));
        }
        // The sheet is a child of the window but lives on the stack. Being declared later it is
        // destroyed first, so the window does not try to delete it.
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
