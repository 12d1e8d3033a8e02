/*
 * Builds a toolbar of a title, three buttons and a search field, and turns what the user does
 * there into calls of the hooks it was constructed with. State comes the other way: showLayout
 * sets the title and the buttons, showField the field, and refreshRecentSearches the offered
 * queries. One string list model feeds both the completer and the menu, so the two draw on the
 * same queries. A query picked from either goes through take, which reports it as an edit, not as
 * a submission.
 */
#include "BrindleApp/ui/main/WorkspaceBrowserToolbar.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubwindow/HubWindowLayout.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"
#include "BrindleApp/ui/transfers/ToolbarSearchFocus.h"

#include <QAction>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringListModel>

// The actions start without texts, and showLayout supplies them. The hooks are called without a
// test, so the owner has to set every one.
WorkspaceBrowserToolbar::WorkspaceBrowserToolbar(Hooks hooks, QWidget *parent) : QToolBar(parent), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("workspace.toolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    setMinimumHeight(38); // the same height whichever buttons a section shows
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("workspace.title"));
    m_title->setContentsMargins(8, 0, 12, 0);
    addWidget(m_title);
    auto *spacer = new QWidget(this);
    // Takes up the free width, which pushes the buttons and the field to the far end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
    m_connect = addAction(WorkspaceIcons::icon(QStringLiteral("rectangle.connected.to.line.below")), QString(), this,
                          [this] { m_hooks.connect(); });
    m_connect->setObjectName(QStringLiteral("toolbar.connect"));
    m_newMessage = addAction(WorkspaceIcons::icon(QStringLiteral("square.and.pencil")), QString(), this,
                             [this] { m_hooks.newMessage(); });
    m_newMessage->setObjectName(QStringLiteral("toolbar.newMessage"));
    // Followed through its checked state: the accessibility interface's "toggle" flips that
    // without triggering the action, a click does both.
    m_inspectorAction = addAction(WorkspaceIcons::icon(QStringLiteral("info")), QString());
    m_inspectorAction->setCheckable(true);
    connect(m_inspectorAction, &QAction::toggled, this, [this] {
        // setChecked in showLayout also emits toggled; without this test, showing the inspector's
        // state would count as a request to change it.
        if (!m_showingLayout)
            m_hooks.toggleInspector();
    });
    m_inspectorAction->setObjectName(QStringLiteral("toolbar.inspector"));
    m_field = new QLineEdit(this);
    m_field->setProperty(ToolbarSearchFocus::searchFieldProperty, true);
    m_field->setObjectName(QStringLiteral("workspace.searchField"));
    m_field->setClearButtonEnabled(true);
    m_field->addAction(WorkspaceIcons::icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    m_field->setFixedWidth(260);
    addWidget(m_field);
    // textEdited reports the user's typing but not setText, so text put in by showField isn't
    // echoed to the owner.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_hooks.edited(text); });
    // Recent searches are offered under the field in the search section (with a registry).
    m_recent = new QStringListModel(this);
    auto *completer = new QCompleter(m_recent, m_field);
    // The model already holds the list picked for the field's text, so the completer shows it
    // whole instead of matching prefixes again.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_field->setCompleter(completer);
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this, &WorkspaceBrowserToolbar::take);
    // The same queries in a menu at the field's end, with the button that forgets them.
    m_recentMenu = new QMenu(m_field);
    m_recentMenu->setObjectName(QStringLiteral("workspace.recentSearches"));
    connect(m_recentMenu, &QMenu::aboutToShow, this, &WorkspaceBrowserToolbar::fillRecentSearchesMenu);
    m_recentAction = m_field->addAction(WorkspaceIcons::icon(QStringLiteral("clock.arrow.circlepath")), QLineEdit::TrailingPosition);
    m_recentAction->setVisible(false);
    connect(m_recentAction, &QAction::triggered, this,
            [this] { m_recentMenu->popup(m_field->mapToGlobal(m_field->rect().bottomRight())); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_hooks.submitted(); });
}

// setText doesn't emit textEdited, so the hook is called by hand; without it the owner would keep
// the old text.
void WorkspaceBrowserToolbar::take(const QString &query)
{
    m_field->setText(query);
    m_hooks.edited(query);
}

void WorkspaceBrowserToolbar::showLayout(const HubWindowLayout &layout)
{
    const HubWindowToolbar bar = layout.toolbar();
    m_connect->setVisible(bar.connect);
    m_connect->setEnabled(bar.connectEnabled);
    m_connect->setText(L10n::tr(ru("Подключиться")));
    m_connect->setToolTip(bar.connectHelp);
    m_newMessage->setVisible(bar.newMessage);
    m_newMessage->setEnabled(bar.newMessageEnabled);
    m_newMessage->setText(L10n::tr(ru("Новое личное сообщение")));
    m_newMessage->setToolTip(L10n::tr(ru("Написать пользователю лично")));
    m_inspectorAction->setVisible(bar.inspector);
    m_inspectorAction->setText(L10n::tr(ru("Сведения")));
    m_inspectorAction->setToolTip(L10n::tr(ru("Показать или скрыть сведения")));
    // toggled is emitted inside setChecked, so the flag has to be up before that call and down
    // right after it.
    m_showingLayout = true;
    m_inspectorAction->setChecked(layout.showsInspector());
    m_showingLayout = false;

    const QString title = layout.detailTitle();
    const QString subtitle = layout.detailSubtitle();
    // Titles are escaped because the label reads rich text: "a<b" goes in as "a&lt;b". Both values
    // go to a single arg call, so a "%2" within the title isn't taken for the subtitle's place.
    m_title->setText(subtitle.isEmpty() ? QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped())
                                        : QStringLiteral("<b>%1</b>&nbsp;&nbsp;<span style='color: palette(placeholder-text)'>%2</span>")
                                              .arg(title.toHtmlEscaped(), subtitle.toHtmlEscaped()));
}

void WorkspaceBrowserToolbar::showField(const QString &prompt, const QString &text, bool readOnly)
{
    m_field->setPlaceholderText(prompt);
    // Setting even the same text would move the cursor to the end, disturbing someone who types
    // mid-word.
    if (m_field->text() != text)
        m_field->setText(text);
    m_field->setReadOnly(readOnly);
}

// Without the owner's offer or a search centre the list is empty, which also hides the button.
void WorkspaceBrowserToolbar::refreshRecentSearches()
{
    SearchCenter *searches = m_hooks.searches();
    const bool offers = m_hooks.offersRecentSearches() && searches;
    const QStringList queries = offers ? searches->recentQueries(m_field->text()) : QStringList();
    // An unchanged list is left alone, since setting it resets the model under the completer.
    if (m_recent->stringList() != queries)
        m_recent->setStringList(queries);
    m_recentAction->setVisible(!queries.isEmpty());
}

void WorkspaceBrowserToolbar::fillRecentSearchesMenu()
{
    m_recentMenu->clear();
    refreshRecentSearches();
    const QStringList queries = m_recent->stringList();
    if (queries.isEmpty())
        return;
    m_recentMenu->addSection(L10n::tr(ru("Недавние поиски")));
    // The query is captured by value, because the loop's reference is gone by the time an entry is
    // chosen.
    for (const QString &query : queries)
        m_recentMenu->addAction(WorkspaceIcons::icon(QStringLiteral("clock.arrow.circlepath")), query, this, [this, query] { take(query); });
    m_recentMenu->addSeparator();
    m_recentMenu->addAction(L10n::tr(ru("Очистить недавние поиски")), this, [this] {
        // The search centre is asked for again on the click, as it may be null by then.
        if (SearchCenter *searches = m_hooks.searches())
            searches->clearRecentQueries();
        refreshRecentSearches();
    });
}
