// The search section's host and sidebar row: a separate search goes to the same hubs and is
// selected; a bad answer source never reaches the workspace; closing the selected search leaves
// the search section selected.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/search/SearchTestSupport.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace {

struct Rig {
    SearchCenter center{[] { return std::vector<HubBrowserStore *>{}; },
                        [](const QString &) { return std::optional<QString>(); }, SearchDocument::Timing{}};
    WorkspaceTabs tabs;
    std::optional<QString> validation;

    WorkspaceSearchPaneHost::Inputs inputs()
    {
        WorkspaceSearchPaneHost::Inputs in;
        in.center = &center;
        in.tabs = &tabs;
        in.validationError = [this] { return validation; };
        in.setValidationError = [this](std::optional<QString> e) { validation = std::move(e); };
        return in;
    }
};

TEST(WorkspaceSearchPaneHost, SeparateSearchesAndUnreachableUsers)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    auto first = *rig.center.create(HubSearchDraft{}, SearchScope::hub(QStringLiteral("adc://127.0.0.1:4111")));
    WorkspaceSearchPaneHost host(rig.inputs(), first);

    HubSearchDraft draft;
    draft.query = QStringLiteral("   ");
    host.openSearch(draft);
    ASSERT_EQ(rig.center.documents().size(), 2u);
    const auto &second = rig.center.documents().back();
    EXPECT_EQ(second->scope(), first->scope());
    EXPECT_FALSE(second->request()); // a blank query opens it without sending
    EXPECT_EQ(rig.tabs.selectedSearch(), second->id());
    EXPECT_FALSE(rig.validation);

    // A nickname no hub would accept: the alert explains, the workspace gains no list.
    SearchSource bad;
    bad.hub = SearchHub{QStringLiteral("adc://127.0.0.1:4111"), QStringLiteral("Hub"), QUuid::createUuid()};
    bad.result = searchtest::answer("x", QString(), "a\\b.txt", 5);
    host.openUserList(bad);
    EXPECT_TRUE(host.fileListError());
    EXPECT_TRUE(rig.tabs.fileLists().isEmpty());
    EXPECT_NE(host.findChild<QMessageBox *>(QStringLiteral("search.fileListAlert")), nullptr);

    // Downloading from a hub that is gone is explained in the same alert.
    host.setFileListError(std::nullopt);
    bad.result.nick = QStringLiteral("alice");
    host.downloadResult(bad, DownloadPlace::proposed());
    ASSERT_TRUE(host.fileListError());
    EXPECT_EQ(*host.fileListError(),
              QStringLiteral("Исходное подключение к хабу закрыто. Выполните поиск заново после подключения."));
}

TEST(SearchSidebarRow, ShowsTheSearchAndClosesIt)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    HubSearchDraft draft;
    draft.query = QStringLiteral("film");
    auto document = *rig.center.create(draft, SearchScope::connected());
    rig.tabs.setSelectedSearch(document->id());
    SearchSidebarRow row(&rig.center, &rig.tabs, document->id());
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("workspace.sidebar.search.title"))->text(),
              QStringLiteral("Новый поиск"));
    EXPECT_TRUE(row.toolTip().startsWith(QStringLiteral("Найдено файлов: 0. ")));
    EXPECT_FALSE(row.findChild<QLabel *>(QStringLiteral("workspace.sidebar.search.badge"))->isVisibleTo(&row));

    SearchSidebarRow::close(document->id(), rig.center, &rig.tabs);
    EXPECT_TRUE(rig.center.documents().empty());
    EXPECT_FALSE(rig.tabs.selectedSearch());
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("workspace.sidebar.search.title"))->text(), QStringLiteral("Поиск"));
}

TEST(WorkspaceSearchPaneHost, AFolderDownloadAsksWhereAndExplainsAGoneHub)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    frontend::FrontRig front;
    auto inputs = rig.inputs();
    inputs.downloads = front.store.get();
    auto document = *rig.center.create(HubSearchDraft{}, SearchScope::connected());
    WorkspaceSearchPaneHost host(inputs, document);
    SearchSource gone;
    gone.hub = SearchHub{QStringLiteral("adc://127.0.0.1:4111"), QStringLiteral("Hub"), QUuid::createUuid()};
    gone.result = searchtest::answer("x", QStringLiteral("alice"), "films\\new\\b.mkv", 5, searchtest::root(1));
    const auto folder = host.pane().actions().host().downloadFolder;
    ASSERT_TRUE(folder);

    // Asked where first, named after the answer's folder; cancelling does nothing.
    front.panels->folderAnswers.push_back(std::nullopt);
    folder(gone, DownloadPlace::ask());
    ASSERT_EQ(front.panels->folders.size(), 1u);
    EXPECT_EQ(front.panels->folders.front().title, QStringLiteral("Куда сохранить папку «new»"));
    QApplication::processEvents();
    EXPECT_FALSE(host.fileListError());

    // The hub the answer came through is gone: the alert says so and nothing is queued.
    folder(gone, DownloadPlace::proposed());
    ASSERT_TRUE(opsfixtures::until([&] { return host.fileListError().has_value(); }, 5'000));
    EXPECT_EQ(*host.fileListError(),
              QStringLiteral("Исходное подключение к хабу закрыто. Выполните поиск заново после подключения."));
    EXPECT_TRUE(front.entries().empty());
}

} // namespace
