// The criteria editor edits only the host's draft, row by row; the search home lists the open
// searches and counts them with the connected hubs. Pictures go to the build folder.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/search/HubSearchCriteriaView.h"
#include "BrindleApp/ui/search/SearchHomeView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Drives the two search screens through their host callbacks and checks the outcome in the draft,
// the search centre and the widgets. Widgets are looked up by object name, so renaming one breaks
// its test. For the criteria editor, a small host keeps the draft and scope and redraws after a
// draft edit, which closes the loop from click to draft to rows. For the search home, local
// variables play the host, searches are opened in a SearchCenter, and evaluate then brings the
// list up to date. The chosen language is shared state, so tests that build views select it first.
struct Editor {
    HubSearchDraft draft;
    SearchScope scope;
    int searches = 0;
    // The callbacks capture this, so an Editor must stay where it was built. view is declared last
    // so that the state they read exists before it does. A draft edit redraws at once, inside the
    // view's own signal handling, so update has to cope with being called from there.
    HubSearchCriteriaView view{HubSearchCriteriaView::Host{
        [this] { return draft; }, [this](const HubSearchDraft &d) { draft = d; redraw(); }, [this] { return scope; },
        [this](const SearchScope &s) { scope = s; }, [this] { ++searches; }, {}}};

    void redraw()
    {
        // One scope is offered, the connected hubs. Pending events run before returning, so the
        // checks that follow see a settled view.
        view.update({{SearchScope::connected(), QStringLiteral("Все подключённые хабы"), 0}}, false);
        QApplication::processEvents();
    }
    template <typename T>
    T *child(const QString &name)
    {
        // findChild searches the whole subtree and gives null when no widget has both this name
        // and this type. The test for the hidden amount field relies on that null.
        return view.findChild<T *>(name);
    }
};

TEST(HubSearchCriteriaView, ConditionRowsLiveInTheDraft)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Editor e;
    e.redraw();
    // The view is never shown, so isVisible would be false for every child. isVisibleTo asks
    // whether the button would appear if the view did.
    EXPECT_FALSE(e.child<QPushButton>(QStringLiteral("hub.search.new"))->isVisibleTo(&e.view));
    e.child<QToolButton>(QStringLiteral("hub.search.filters"))->click();
    EXPECT_TRUE(e.draft.showsFilters);
    EXPECT_EQ(e.draft.effectiveCriteria(), std::vector<HubSearchCriterion>{HubSearchCriterion::type});

    // Size, then a name row; add on the type row puts free slots right below it.
    e.draft.criteria = {HubSearchCriterion::type, HubSearchCriterion::size, HubSearchCriterion::name};
    // Writing to the draft directly bypasses the host callback, so the rows follow only after an
    // explicit redraw.
    e.redraw();
    e.child<QToolButton>(QStringLiteral("hub.search.add.type"))->click();
    EXPECT_EQ(e.draft.effectiveCriteria(),
              (std::vector<HubSearchCriterion>{HubSearchCriterion::type, HubSearchCriterion::freeSlots,
                                               HubSearchCriterion::size, HubSearchCriterion::name}));
    // The amount shows only with a size bound, and its Return searches even while Find is off.
    EXPECT_EQ(e.child<QLineEdit>(QStringLiteral("hub.search.amount")), nullptr);
    e.draft.sizeMode = HubSearchSizeMode::atLeast;
    e.redraw();
    auto *amount = e.child<QLineEdit>(QStringLiteral("hub.search.amount"));
    ASSERT_NE(amount, nullptr);
    EXPECT_FALSE(e.child<QPushButton>(QStringLiteral("hub.search.submit"))->isEnabled());
    // Emitting the signal replaces a real key press, which would need a shown window with focus.
    emit amount->returnPressed();
    EXPECT_EQ(e.searches, 1);

    // A typed text condition lands in the draft; hiding the rows keeps every value.
    auto *name = e.child<QLineEdit>(QStringLiteral("hub.search.name.text"));
    ASSERT_NE(name, nullptr);
    // setText does not emit textEdited, which Qt keeps for changes made by the user. The signal is
    // therefore emitted by hand, after the field already holds the same text.
    name->setText(QStringLiteral("mkv"));
    emit name->textEdited(QStringLiteral("mkv"));
    EXPECT_EQ(e.draft.conditions.at(HubSearchCriterion::name).text, QStringLiteral("mkv"));
    e.child<QToolButton>(QStringLiteral("hub.search.filters"))->click();
    EXPECT_FALSE(e.draft.showsFilters);
    EXPECT_EQ(e.draft.conditions.at(HubSearchCriterion::name).text, QStringLiteral("mkv"));

    // All seven rows shown: no add button is enabled.
    e.draft.showsFilters = true;
    e.draft.criteria.assign(allHubSearchCriteria.begin(), allHubSearchCriteria.end());
    e.redraw();
    // Button names end in the criterion's raw value, so changing a raw value also changes the name
    // looked up here.
    for (HubSearchCriterion c : allHubSearchCriteria)
        EXPECT_FALSE(e.child<QToolButton>(QStringLiteral("hub.search.add.") + rawValue(c))->isEnabled());
}

TEST(HubSearchCriteriaView, FindNeedsAQueryAndAHub)
{
    // Find needs both a hub to search and a query that is not blank. Spaces and tabs count as
    // blank, but a lone line break counts as a query, so QString::trimmed, which strips line
    // breaks too, would fail the third case.
    struct Case {
        QString query;
        bool canSearch;
        bool enabled;
    } cases[] = {{QStringLiteral("  \t "), true, false},
                 {QStringLiteral("film"), false, false},
                 {QStringLiteral("\n"), true, true},
                 {QStringLiteral(" film "), true, true}};
    for (const Case &c : cases)
        EXPECT_EQ(HubSearchCriteriaView::searchEnabled(c.query, c.canSearch), c.enabled) << c.query.toStdString();
}

TEST(SearchHomeView, ListsTheOpenSearchesAndCountsThem)
{
    // The centre gets an empty list of hub stores, so searches can be opened here without any hub
    // to answer them.
    SearchCenter center([] { return std::vector<HubBrowserStore *>{}; },
                        [](const QString &) { return std::optional<QString>(); }, SearchDocument::Timing{});
    HubSearchDraft draft;
    SearchScope scope;
    std::optional<QString> error;
    std::vector<QUuid> activated;
    // The lambdas refer to the locals above, so those must outlive each view. The windows are
    // built inside the loop and are gone before these variables are.
    SearchHomeView::Host host{[&] { return draft; },
                              [&](const HubSearchDraft &d) { draft = d; },
                              [&] { return scope; },
                              [&](const SearchScope &s) { scope = s; },
                              [&] { return error; },
                              [&] {
                                  const auto started = SearchHomeView::startSearch(center, draft, scope);
                                  error = started.ok() ? std::nullopt : std::optional(started.error());
                              },
                              [&](const QUuid &id) { activated.push_back(id); }};
    // The centre, draft and host carry over between passes while the widgets are rebuilt. The
    // search opened in the Russian pass is therefore what the English picture lists.
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        QWidget window;
        // The window owns both widgets as their parent and deletes them at the end of each pass.
        auto *home = new SearchHomeView(&center, nullptr, host, nullptr, &window);
        auto *bar = new SearchHomeStatusBar(&center, nullptr, &window);
        home->setGeometry(0, 0, 1200, 720);
        bar->setGeometry(0, 720, 1200, 40);
        window.resize(1200, 760);
        window.show();
        QApplication::processEvents();
        auto *table = home->findChild<QTreeWidget *>(QStringLiteral("workspace.searches"));
        if (language == AppLanguage::russian) {
            EXPECT_TRUE(home->findChild<QWidget *>(QStringLiteral("search.home.placeholder"))->isVisible());
            EXPECT_EQ(bar->findChild<QLabel *>(QStringLiteral("search.home.status.searches"))->text(),
                      QStringLiteral("Поисков: 0"));
            // A draft that cannot become a request opens nothing and explains why.
            draft.query = QStringLiteral("film");
            // The size bound brings the amount into play, and a word in place of a number makes
            // startSearch fail although the query is filled in.
            draft.sizeMode = HubSearchSizeMode::atLeast;
            draft.amount = QStringLiteral("много");
            host.search();
            EXPECT_TRUE(error);
            EXPECT_TRUE(center.documents().empty());
            // Return with nothing selected is left to others.
            QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            EXPECT_FALSE(home->eventFilter(table, &ret));

            // A separate draft is used because the shared one still holds the unusable amount. It
            // goes straight to the centre, past the host's search callback.
            HubSearchDraft unsent;
            unsent.query = QStringLiteral("Осенний марафон");
            ASSERT_TRUE(center.create(unsent, SearchScope::connected()).ok());
            // The list and the status bar refresh separately, so both are called before the row
            // and the count are checked.
            home->evaluate();
            bar->evaluate();
            ASSERT_EQ(table->topLevelItemCount(), 1);
            EXPECT_EQ(table->topLevelItem(0)->text(2), QStringLiteral("—"));
            EXPECT_EQ(table->topLevelItem(0)->text(3), QStringLiteral("—"));
            EXPECT_EQ(bar->findChild<QLabel *>(QStringLiteral("search.home.status.searches"))->text(),
                      QStringLiteral("Поисков: 1"));
            // With a current row the same key event is now consumed, and the host receives the id
            // of that row's search.
            table->setCurrentItem(table->topLevelItem(0));
            EXPECT_TRUE(home->eventFilter(table, &ret));
            ASSERT_EQ(activated.size(), 1u);
            EXPECT_EQ(activated.front(), center.documents().front()->id());
            // The host state outlives this pass, so the error is cleared before the English views
            // read it.
            error.reset();
        }
        QApplication::processEvents();
        const QString shot = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/search-home-") +
                             (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")) +
                             QStringLiteral(".png");
        // Saving a picture does not create missing folders, so the path is made first.
        QDir().mkpath(QFileInfo(shot).absolutePath());
        EXPECT_TRUE(window.grab().save(shot));
    }
    // One search is still open after both passes. It is closed only now because the second pass
    // needed it, and the shared language goes back to Russian.
    center.close(center.documents().front()->id());
    LanguageSelection::shared().select(AppLanguage::russian);
}

} // namespace

// Searches coming and going and results arriving change the list in place: the current row and
// the scroll place stay.
TEST(SearchHomeView, KeepsItsCurrentRowAndScrollAcrossUpdates)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    SearchCenter center([] { return std::vector<HubBrowserStore *>{}; },
                        [](const QString &) { return std::optional<QString>(); }, SearchDocument::Timing{});
    HubSearchDraft draft;
    SearchScope scope;
    SearchHomeView::Host host{[&] { return draft; }, [&](const HubSearchDraft &d) { draft = d; }, [&] { return scope; },
                              [&](const SearchScope &s) { scope = s; }, [] { return std::optional<QString>(); }, [] {},
                              [](const QUuid &) {}};
    // One short of the centre's limit, so one more search still opens.
    const int opened = SearchCenter::maximumDocuments - 1;
    for (int i = 0; i < opened; ++i) {
        HubSearchDraft d;
        d.query = QStringLiteral("query %1").arg(i);
        ASSERT_TRUE(center.create(d, SearchScope::connected()).ok());
    }
    QWidget window;
    auto *home = new SearchHomeView(&center, nullptr, host, nullptr, &window);
    // The window is kept low so that the rows overflow it and the list has to scroll.
    home->setGeometry(0, 0, 900, 400);
    window.resize(900, 400);
    window.show();
    home->evaluate();
    QApplication::processEvents();
    auto *table = home->findChild<QTreeWidget *>(QStringLiteral("workspace.searches"));
    ASSERT_EQ(table->topLevelItemCount(), opened);
    // Row 25 must exist, so the centre's limit has to be at least 27 for this test to work.
    table->setCurrentItem(table->topLevelItem(25));
    table->scrollToItem(table->topLevelItem(25));
    const int place = table->verticalScrollBar()->value();
    // At position zero, a list that jumped back to the top would look the same as one that stayed
    // put.
    ASSERT_GT(place, 0);
    // The item pointer is kept to tell a row updated in place from a rebuilt one that merely has
    // the same index.
    QTreeWidgetItem *current = table->currentItem();

    HubSearchDraft more;
    more.query = QStringLiteral("one more");
    ASSERT_TRUE(center.create(more, SearchScope::connected()).ok());
    home->evaluate();
    QApplication::processEvents();
    EXPECT_EQ(table->topLevelItemCount(), opened + 1);
    EXPECT_EQ(table->currentItem(), current) << "the same row stays current";
    EXPECT_EQ(table->indexOfTopLevelItem(table->currentItem()), 25) << "an opened search adds its row at the end";
    EXPECT_EQ(table->verticalScrollBar()->value(), place);
}
