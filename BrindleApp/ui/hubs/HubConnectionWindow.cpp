/*
 * Runs the connection form: an address box with inline completion, a filtered and sorted table of
 * favourites, and the nickname, password and encoding fields. User edits go into the draft, whose
 * change signal brings them back through fromDraft(), while fromStore() reloads the recent
 * addresses and favourites. m_updating marks changes the code itself makes to the widgets, so that
 * their signals are not taken for user input. The password lives only in its field, never in the
 * draft, and is handed over at submit(). Hiding the form by any route clears it through ended().
 */
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubwindow/HubAddressCompletion.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/hubwindow/HubFavoritesFilter.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"
#include "BrindleApp/ui/hubs/HubTableModel.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

// The signal goes out before the list opens, and in hidePopup() after it has closed, so a listener
// handles the opening ahead of any input to the list.
void HubAddressComboBox::showPopup()
{
    emit popupShown();
    QComboBox::showPopup();
}

void HubAddressComboBox::hidePopup()
{
    QComboBox::hidePopup();
    emit popupHidden();
}

// The order matters: build() creates the widgets, retitle() gives them text, and only then are the
// signals connected that read them. fromStore() runs before fromDraft(), because the latter looks
// up the selected favourite among the rows the former has filled.
HubConnectionWindow::HubConnectionWindow(HubBrowserStore &store, HubConnectionDraft &draft, UserDefaults &defaults,
                                         ConnectThrough connectThrough, CanConnectAddress canConnectAddress,
                                         QWidget *parent)
    : QWidget(parent, Qt::Window), m_store(store), m_draft(draft), m_defaults(defaults),
      m_connectThrough(std::move(connectThrough)), m_canConnectAddress(std::move(canConnectAddress))
{
    setObjectName(QStringLiteral("connect-hub"));
    setMinimumSize(600, 520);
    resize(700, 640);
    // The draft may already hold an address. Noting it and the request number now keeps the first
    // fromDraft() from treating them as a change and having the draft react to it.
    m_lastAddress = m_draft.address();
    m_lastRequest = m_draft.requestID();
    build();
    retitle();
    connect(&m_draft, &HubConnectionDraft::changed, this, &HubConnectionWindow::fromDraft);
    // The store announces before it changes: read it once the change is made.
    connect(&m_store, &HubBrowserStore::aboutToChange, this, &HubConnectionWindow::fromStore, Qt::QueuedConnection);
    connect(&m_store.favoriteHubs(), &FavoriteHubStore::aboutToChange, this, &HubConnectionWindow::fromStore,
            Qt::QueuedConnection);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &HubConnectionWindow::retitle);
    fromStore();
    fromDraft();
}

HubConnectionWindow::~HubConnectionWindow()
{
    m_field.detach();
    m_password->clear();
}

QString HubConnectionWindow::helpText()
{
    return L10n::tr(ru("Введите адрес NMDC-хаба или выберите избранный: dchub:// без шифрования, nmdcs:// с TLS. "
                       "Отпечаток сертификата добавляется так: nmdcs://хаб:411/?kp=SHA256/… При вводе адрес "
                       "дописывается из недавних и избранных, а для избранного хаба подставляются его ник и "
                       "кодировка. В меню адреса последние успешные подключения. Пароль хранится в связке "
                       "ключей, если запомнить его, когда хаб спросит."));
}

// Creates the widgets and wires them, almost without visible text, which retitle() supplies.
// Handlers are attached to the signals only user actions cause (textEdited, activated) where
// fromDraft() writes to the same widget, so showing the draft does not write it back.
void HubConnectionWindow::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    m_address = new HubAddressComboBox(this);
    m_address->setObjectName(QStringLiteral("hub.address.field"));
    m_address->setEditable(true);
    // Return must not add the typed text to the list: its items mirror the store's recent
    // addresses, and fromStore() compares the two.
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_address->setMaxVisibleItems(8);
    m_address->setCompleter(nullptr); // our own inline completion
    m_address->setMinimumHeight(28);
    m_address->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_address->lineEdit()->installEventFilter(this);
    // The box is its line's focus proxy: typed keys reach the box first, which hands them to the
    // line directly, past the line's filters.
    m_address->installEventFilter(this);
    // Clicks and keys inside the open list go to the view and its viewport, not to the box, so
    // both need the filter for m_event to be current when a pick is reported.
    m_address->view()->installEventFilter(this);
    m_address->view()->viewport()->installEventFilter(this);
    column->addWidget(m_address);
    connect(m_address, &HubAddressComboBox::popupShown, this, [this] { m_field.popupWillShow(); });
    connect(m_address, &HubAddressComboBox::popupHidden, this, [this] { m_field.popupWillHide(m_event); });
    connect(m_address->lineEdit(), &QLineEdit::textEdited, this, &HubConnectionWindow::completeInline);
    connect(m_address, &QComboBox::activated, this, [this](int index) {
        if (m_updating)
            return;
        // One press can close the list, activate an item and report Return. All three handlers
        // pass the same m_event number, which lets m_field recognise them as one action; no value
        // back means there is nothing to take over.
        const auto picked = m_field.pick(index, m_event, m_store.recentAddresses());
        if (!picked)
            return;
        // The field is set before the draft, so that when the draft announces the address,
        // fromDraft() finds it already shown and leaves the caret alone.
        m_address->setEditText(*picked);
        // Cleared here explicitly because picking the address already in use is no address change,
        // and fromDraft() would then keep the old password.
        m_password->clear();
        m_draft.selectRecent(*picked, m_store.favoriteHubs().hubs());
    });
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (m_field.returnPressed(m_event))
            submitTyped();
    });

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_favoritesLabel = new QLabel(this);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("hub.connection.count"));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("hub.connection.search"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(240);
    header->addWidget(m_favoritesLabel);
    header->addWidget(m_count);
    header->addSpacing(12);
    header->addStretch(1);
    header->addWidget(m_search);
    column->addLayout(header);
    // Filtering runs on each change of the text, including the clear button's, which is why this
    // is textChanged and not textEdited.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        refreshFavorites();
    });

    // The cells read m_shown directly by row number and without a bounds check, so the model's row
    // count must match its size. The column order is also the meaning of m_sortColumn in
    // refreshFavorites(): 0 is the name, 1 the address, 2 the group. Reordering columns means
    // changing that switch too.
    m_model = new HubTableModel(
        {{QStringLiteral("hub"), [] { return L10n::tr(ru("Хаб")); },
          [this](int row, int role) -> QVariant {
              const HubFavorite &f = m_shown[std::size_t(row)];
              if (role == Qt::DisplayRole)
                  return f.displayName();
              if (role == Qt::ToolTipRole)
                  return f.address;
              return {};
          }},
         {QStringLiteral("address"), [] { return L10n::tr(ru("Адрес")); },
          [this](int row, int role) -> QVariant {
              if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                  return m_shown[std::size_t(row)].address;
              if (role == Qt::ForegroundRole)
                  return palette().brush(QPalette::PlaceholderText);
              return {};
          }},
         {QStringLiteral("group"), [] { return L10n::tr(ru("Группа")); },
          [this](int row, int role) -> QVariant {
              if (role == Qt::DisplayRole)
                  return m_shown[std::size_t(row)].group;
              if (role == Qt::ForegroundRole)
                  return palette().brush(QPalette::PlaceholderText);
              return {};
          }}},
        this);
    m_table = HubTables::make(this, QStringLiteral("hub.connection.favorites"), m_model, QAbstractItemView::SingleSelection,
                              {220, 240, 140});
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    // Set before sortIndicatorChanged is connected below, so the initial order does not start a
    // refresh in a half-built form.
    m_table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_table->setMinimumHeight(180);
    m_layout = HubTables::layout(m_table, QStringLiteral("table.connectFavorites.columns.v1"), m_defaults,
                                 {{"hub", 140}, {"address", 140}, {"group", 60}});
    column->addWidget(m_table, 1);
    // The label is a child of the viewport, so it lies over the empty rows and takes no room in
    // the layout.
    m_noResults = HubSheetParts::overlay(m_table->viewport());
    m_noResults->setObjectName(QStringLiteral("hub.connection.noResults"));
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        m_sortColumn = section;
        m_sortOrder = order;
        refreshFavorites();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // refreshFavorites() and fromDraft() select rows themselves with m_updating set;
                // without this check they would write that selection back into the draft. The
                // range check covers a current row that m_shown no longer has.
                if (m_updating || !current.isValid() || current.row() >= int(m_shown.size()))
                    return;
                m_draft.setSelectedFavorite(m_shown[std::size_t(current.row())].address);
            });
    // Double-click or the platform's activation key on a row takes the favourite over and connects
    // at once, with no stop at the form.
    connect(m_table, &QTableView::activated, this, [this](const QModelIndex &index) {
        if (!index.isValid() || index.row() >= int(m_shown.size()))
            return;
        if (!HubConnectionFavorites::activated(m_draft, {m_shown[std::size_t(index.row())].address},
                                               m_store.favoriteHubs().hubs()))
            return;
        // Must come before submit(), which reads the field: a password typed for another hub would
        // otherwise go to this one.
        m_password->clear();
        submit();
    });
    // The set holds the clicked row's address, or nothing when the click was below the rows. The
    // address is copied before the menu runs its own event loop, so a table refreshed meanwhile
    // does not change which hub is meant.
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        QSet<QString> addresses;
        if (index.isValid() && index.row() < int(m_shown.size()))
            addresses.insert(m_shown[std::size_t(index.row())].address);
        QMenu menu(this);
        QAction *remove = menu.addAction(L10n::tr(ru("Удалить из избранного")));
        remove->setEnabled(HubConnectionFavorites::canRemove(addresses));
        if (menu.exec(m_table->viewport()->mapToGlobal(at)) == remove)
            HubConnectionFavorites::remove(m_draft, m_store, *addresses.cbegin());
    });

    auto *options = new QGridLayout;
    options->setObjectName(QStringLiteral("hub.options"));
    options->setHorizontalSpacing(10);
    options->setVerticalSpacing(8);
    options->setColumnMinimumWidth(0, 94);
    m_nicknameLabel = new QLabel(this);
    m_passwordLabel = new QLabel(this);
    m_encodingLabel = new QLabel(this);
    for (QLabel *l : {m_nicknameLabel, m_passwordLabel, m_encodingLabel})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_nickname = new QLineEdit(this);
    m_nickname->setObjectName(QStringLiteral("hub.nickname"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("hub.password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_encoding = new QComboBox(this);
    m_encoding->setObjectName(QStringLiteral("hub.encoding"));
    // The item data holds the raw value of the encoding; fromDraft() finds the entry by it and the
    // handler below turns it back, so the visible names can change freely.
    m_encoding->addItem(QStringLiteral("UTF-8"), rawValue(HubTextEncoding::utf8));
    m_encoding->addItem(QStringLiteral("Windows-1251"), rawValue(HubTextEncoding::windows1251));
    m_encoding->addItem(QStringLiteral("Windows-1252"), rawValue(HubTextEncoding::windows1252));
    options->addWidget(m_nicknameLabel, 0, 0);
    options->addWidget(m_nickname, 0, 1);
    options->addWidget(m_passwordLabel, 1, 0);
    options->addWidget(m_password, 1, 1);
    options->addWidget(m_encodingLabel, 2, 0);
    options->addWidget(m_encoding, 2, 1, Qt::AlignLeft);
    options->setColumnStretch(1, 1);
    column->addSpacing(4);
    column->addLayout(options);
    connect(m_nickname, &QLineEdit::textEdited, this, [this](const QString &text) { m_draft.setNickname(text); });
    // Return in any field of the form is the "Connect" button's, as in a dialog (the encoding
    // box's is taken in `eventFilter`).
    for (QLineEdit *field : {m_nickname, m_password, m_search})
        connect(field, &QLineEdit::returnPressed, this, &HubConnectionWindow::submitTyped);
    m_encoding->installEventFilter(this);
    // Only a user's choice emits activated; the setCurrentIndex() in fromDraft() does not come
    // through here.
    connect(m_encoding, &QComboBox::activated, this, [this](int index) {
        m_draft.setEncoding(HubConnectionDraft::encoding(m_encoding->itemData(index).toString()));
    });

    m_error = HubSheetParts::errorLine(this);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto tool = [this](const QString &icon, const QString &glyph, const QString &id) {
        auto *b = new QToolButton(this);
        b->setObjectName(id);
        HubSheetParts::setToolFace(b, icon, glyph);
        b->setMinimumWidth(28);
        return b;
    };
    m_add = tool(QStringLiteral("list-add"), QStringLiteral("+"), QStringLiteral("hub.favorite.add"));
    m_remove = tool(QStringLiteral("list-remove"), QStringLiteral("−"), QStringLiteral("hub.favorite.remove"));
    m_history = tool(QStringLiteral("view-more-horizontal"), QStringLiteral("…"), QStringLiteral("hub.history"));
    m_history->setPopupMode(QToolButton::InstantPopup);
    m_history->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *historyMenu = new QMenu(m_history);
    m_history->setMenu(historyMenu);
    connect(historyMenu, &QMenu::aboutToShow, this, [this, historyMenu] {
        // Clearing deletes the action of the previous opening together with its connection, so one
        // click never asks twice, and the enabled state is fresh each time.
        historyMenu->clear();
        QAction *clear = historyMenu->addAction(L10n::tr(ru("Очистить недавние хабы…")));
        clear->setEnabled(!m_store.recentAddresses().isEmpty());
        // Queued, so that the confirmation opens after the menu has finished handling the click.
        connect(clear, &QAction::triggered, this, &HubConnectionWindow::confirmClearHistory, Qt::QueuedConnection);
    });
    m_help = tool(QString(), QStringLiteral("?"), QStringLiteral("hub.help"));
    connect(m_help, &QToolButton::clicked, this, [this] {
        // The tooltip is rich text for the sake of the fixed width, so the help text is escaped
        // first and cannot be read as markup.
        QToolTip::showText(m_help->mapToGlobal(QPoint(0, m_help->height())),
                           QStringLiteral("<div style='width:300px'>%1</div>").arg(helpText().toHtmlEscaped()), m_help);
    });
    connect(m_add, &QToolButton::clicked, this, &HubConnectionWindow::addFavorite);
    connect(m_remove, &QToolButton::clicked, this, &HubConnectionWindow::removeSelectedFavorite);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_history);
    buttons->addWidget(m_help);
    buttons->addSpacing(16);
    buttons->addStretch(1);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("hub.cancel"));
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("hub.connect"));
    m_connect->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_connect);
    column->addLayout(buttons);
    // The window this form sits in closes (the form alone when it is a window of its own), so
    // no empty frame is left behind.
    connect(m_cancel, &QPushButton::clicked, this, [this] { window()->close(); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // While the address list is open, Escape belongs to the list and the window stays.
    connect(escape, &QShortcut::activated, this, [this] {
        if (!m_address->view()->isVisible())
            window()->close();
    });
    connect(m_connect, &QPushButton::clicked, this, &HubConnectionWindow::submit);
}

// Sets all language-dependent text, at construction and again after each language change. Several
// accessible names copy a visible text, so they have to follow the line that sets it. The refresh
// at the end rewrites the count and the text for an empty search result.
void HubConnectionWindow::retitle()
{
    setWindowTitle(L10n::tr(ru("Подключиться к хабу")));
    m_address->lineEdit()->setPlaceholderText(L10n::tr(ru("dchub://адрес:порт")));
    m_address->setAccessibleName(L10n::tr(ru("Адрес хаба")));
    m_favoritesLabel->setText(L10n::tr(ru("Избранные хабы:")));
    m_search->setPlaceholderText(L10n::tr(ru("Название, адрес или группа")));
    m_search->setAccessibleName(m_search->placeholderText());
    m_nicknameLabel->setText(L10n::tr(ru("Псевдоним")));
    m_nickname->setAccessibleName(m_nicknameLabel->text());
    m_passwordLabel->setText(L10n::tr(ru("Пароль")));
    m_password->setAccessibleName(m_passwordLabel->text());
    m_password->setPlaceholderText(L10n::tr(ru("Если требуется")));
    m_encodingLabel->setText(L10n::tr(ru("Кодировка")));
    m_add->setToolTip(L10n::tr(ru("Добавить адрес в избранное")));
    m_add->setAccessibleName(L10n::tr(ru("Добавить в избранное")));
    m_remove->setToolTip(L10n::tr(ru("Удалить выбранный хаб из избранного")));
    m_remove->setAccessibleName(L10n::tr(ru("Удалить из избранного")));
    m_history->setToolTip(L10n::tr(ru("История подключений")));
    m_history->setAccessibleName(m_history->toolTip());
    m_help->setToolTip(L10n::tr(ru("О подключении")));
    m_help->setAccessibleName(m_help->toolTip());
    m_cancel->setText(L10n::tr(ru("Отмена")));
    m_connect->setText(L10n::tr(ru("Подключиться")));
    m_model->refresh();
    refreshFavorites();
}

// Brings the widgets in line with the draft. Steps that change the draft come first, so that the
// nickname, encoding and selection below are read after the draft has reacted to the new address.
// Each widget is written only where it differs, or with its signal ignored.
void HubConnectionWindow::fromDraft()
{
    // The calls to the draft below may announce further changes; they end here, and the pass
    // already running shows their outcome.
    if (m_updating)
        return;
    m_updating = true;
    // A new request number empties the password even if the address is the same as before.
    if (m_draft.requestID() != m_lastRequest) {
        m_lastRequest = m_draft.requestID();
        m_password->clear();
    }
    if (m_draft.address() != m_lastAddress) {
        // Whatever changed the address: the password was for the former one.
        m_lastAddress = m_draft.address();
        m_password->clear();
        m_draft.addressDidChange(m_store.favoriteHubs().hubs());
        m_draft.setError(std::nullopt);
    }
    // While the user types, the field already equals the draft and is not touched. Setting the
    // text again would drop the selected tail that completeInline() has just put there.
    if (m_address->currentText() != m_draft.address()) {
        const int cursor = m_address->lineEdit()->cursorPosition();
        m_address->setEditText(m_draft.address());
        // The caret keeps its place as far as the new text allows: at 20 in the old address, it
        // moves to 17 if the new one has 17 characters.
        m_address->lineEdit()->setCursorPosition(std::min<int>(cursor, int(m_draft.address().size())));
    }
    if (m_nickname->text() != m_draft.nickname())
        m_nickname->setText(m_draft.nickname());
    m_encoding->setCurrentIndex(m_encoding->findData(rawValue(m_draft.encoding())));
    const auto selected = m_draft.selectedFavorite();
    int row = -1;
    // A selected favourite that the search has filtered out leaves the row at -1: the table shows
    // no selection, yet the draft keeps its own.
    for (std::size_t i = 0; selected && i < m_shown.size(); ++i) {
        if (m_shown[i].address == *selected)
            row = int(i);
    }
    if (row >= 0)
        m_table->selectRow(row);
    else
        m_table->clearSelection();
    m_updating = false;
    m_field.requestFocus(m_draft.focusToken());
    if (selected != m_lastSelected) {
        // A new selection, made here or by the draft, loads that favourite (the draft keeps a
        // matching one); edits made afterwards to the nickname or encoding stay.
        m_lastSelected = selected;
        if (selected)
            HubConnectionFavorites::selected(m_draft, selected, m_store.favoriteHubs().hubs());
    }
    // Runs after the favourite has been loaded, since the buttons depend on the nickname and
    // encoding it may have changed.
    refreshEnablement();
    tryFocus();
}

// Reloads what the store owns, the recent addresses and the favourites, and keeps what the user
// has typed.
void HubConnectionWindow::fromStore()
{
    m_updating = true;
    const QStringList recent = m_store.recentAddresses();
    QStringList shown;
    for (int i = 0; i < m_address->count(); ++i)
        shown << m_address->itemText(i);
    // Refilling the box moves its current item and with it the edit text, so the text and caret
    // are saved and put back. An unchanged list is left alone, which spares an open popup and a
    // selection in the field.
    if (shown != recent) {
        const QString text = m_address->currentText();
        const int cursor = m_address->lineEdit()->cursorPosition();
        m_address->clear();
        m_address->addItems(recent);
        m_address->setEditText(text);
        m_address->lineEdit()->setCursorPosition(cursor);
    }
    m_updating = false;
    refreshFavorites();
    refreshEnablement();
}

// Rebuilds m_shown from the favourites, the search text and the sort order, then selects the
// draft's favourite again, because its row number may have changed.
void HubConnectionWindow::refreshFavorites()
{
    const auto &all = m_store.favoriteHubs().hubs();
    std::vector<HubFavorite> shown = HubFavoritesFilter::favorites(all, m_query);
    auto key = [this](const HubFavorite &f) {
        switch (m_sortColumn) {
        case 1: return f.address;
        case 2: return f.group;
        default: return f.displayName();
        }
    };
    // Descending order tests c > 0 instead of reversing the result, so favourites with equal keys,
    // such as two in the same group, keep the store's order in both directions.
    std::stable_sort(shown.begin(), shown.end(), [&](const HubFavorite &a, const HubFavorite &b) {
        const int c = HubTableSort::compare(key(a), key(b));
        return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    m_updating = true;
    // The rows and the row count change together while m_updating is set; the cells index m_shown,
    // so nothing may be painted between the two lines.
    m_shown = std::move(shown);
    m_model->setRowCount(int(m_shown.size()));
    m_table->setAlternatingRowColors(!m_shown.empty());
    const auto selected = m_draft.selectedFavorite();
    for (std::size_t i = 0; selected && i < m_shown.size(); ++i) {
        if (m_shown[i].address == *selected)
            m_table->selectRow(int(i));
    }
    m_updating = false;
    m_count->setText(HubFavoritesFilter::count(qsizetype(m_shown.size()), qsizetype(all.size())));
    // The text appears only for a search without hits. With no favourites and no search the table
    // just stays empty.
    const bool noResults = m_shown.empty() && !m_query.isEmpty();
    if (noResults) {
        m_noResults->setText(L10n::tr(ru("Нет результатов для «{0}»", m_query)));
    }
    m_noResults->setVisible(noResults);
}

// A rule given by the window's creator is asked about this address; without one, the store's
// general answer counts. The draft has to be complete in either case.
bool HubConnectionWindow::connectRule() const
{
    if (!m_draft.canSubmit())
        return false;
    return m_canConnectAddress ? m_canConnectAddress(m_draft.address()) : m_store.canConnect();
}

// Saving is offered when it would change something. With a favourite stored as nickname "Ann" in
// UTF-8, the same address, "Ann" and UTF-8 give false, while "Bob" or another encoding gives true.
bool HubConnectionWindow::canSaveFavorite() const
{
    if (!m_draft.canSubmit())
        return false;
    const auto &all = m_store.favoriteHubs().hubs();
    if (all.empty())
        return true;
    const auto address = HubAddress::validating(m_draft.address());
    // An address that does not validate keeps the button enabled: the click then reaches
    // addFavorite(), which shows whatever error the store returns.
    if (!address.ok())
        return true;
    // Compared in canonical form, so another spelling of a saved address still finds its
    // favourite.
    const auto found = std::find_if(all.begin(), all.end(), [&](const HubFavorite &f) {
        return f.address == address.value().canonicalURL();
    });
    if (found == all.end())
        return true;
    return found->nickname != m_draft.nickname() || found->encoding != rawValue(m_draft.encoding());
}

void HubConnectionWindow::refreshEnablement()
{
    m_connect->setEnabled(connectRule());
    m_add->setEnabled(canSaveFavorite());
    m_remove->setEnabled(m_draft.selectedFavorite().has_value());
    // There is one error line for three sources. The draft's own error wins, as it answers the
    // user's last action, then the preferences, then the recent addresses; an empty text means
    // there is none.
    std::optional<QString> error = m_draft.error();
    if (!error)
        error = m_store.preferencesError();
    if (!error)
        error = m_store.recentAddressesError();
    HubSheetParts::showError(m_error, error.value_or(QString()));
}

// The way in for Return: takes over whatever the address field shows before connecting, so text
// the draft has not received yet is not ignored.
void HubConnectionWindow::submitTyped()
{
    if (m_draft.address() != m_address->currentText())
        m_draft.setAddress(m_address->currentText());
    submit();
}

// Row activation and Return get here without the button, so its enabled state is no guarantee and
// the permission is asked again. Success closes the window; a failure leaves it open with the
// password still in place for another try.
void HubConnectionWindow::submit()
{
    const bool allowed = m_canConnectAddress ? m_canConnectAddress(m_draft.address()) : m_store.canConnect();
    if (!allowed)
        return;
    // Copies, so that the call below works with fixed values even if connecting changes the draft.
    const QString address = m_draft.address();
    const QString nickname = m_draft.nickname();
    const HubTextEncoding encoding = m_draft.encoding();
    std::optional<QString> failure;
    // The given function replaces the store's connect altogether. Its error is ready-made text,
    // while the store's has to be turned into a description.
    if (m_connectThrough) {
        const auto result = m_connectThrough(address, nickname, m_password->text(), encoding, false);
        if (!result.ok())
            failure = result.error();
    } else {
        const auto result = m_store.connect(address, nickname, m_password->text(), encoding, false, true, HubCounts{0, 0, 0}, 0);
        if (!result.ok())
            failure = result.error().errorDescription();
    }
    if (failure) {
        m_draft.setError(failure);
        refreshEnablement();
        return;
    }
    // Closing hides the form too, and hideEvent() then clears the password and ends the draft.
    window()->close();
}

// Saves the draft as it stands, nickname and encoding included. The draft learns of either
// outcome, and the buttons and error line are brought up to date in both.
void HubConnectionWindow::addFavorite()
{
    const auto result = m_store.rememberFavorite(m_draft.address(), m_draft.nickname(), m_draft.encoding());
    if (result.ok())
        m_draft.didSaveFavorite(result.value());
    else
        m_draft.setError(result.error());
    refreshEnablement();
}

void HubConnectionWindow::removeSelectedFavorite()
{
    if (const auto selected = m_draft.selectedFavorite())
        HubConnectionFavorites::remove(m_draft, m_store, *selected);
    refreshEnablement();
}

// Asks before deleting the history. The box is modal to its window and opened without blocking, so
// this method returns at once and the answer arrives in the handler.
void HubConnectionWindow::confirmClearHistory()
{
    auto *box = new QMessageBox(QMessageBox::Warning, L10n::tr(ru("Очистить недавние хабы?")),
                                L10n::tr(ru("Очистить недавние хабы?")), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("hub.history.confirm"));
    box->setInformativeText(L10n::tr(ru("История адресов будет удалена. Избранные хабы останутся.")));
    box->addButton(L10n::tr(ru("Отмена")), QMessageBox::RejectRole);
    QPushButton *clear = box->addButton(L10n::tr(ru("Очистить")), QMessageBox::DestructiveRole);
    // Compared by pointer: Cancel, which Escape also triggers as the only button with the reject
    // role, changes nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton *button) {
        if (button != clear)
            return;
        const auto result = m_store.clearRecentAddresses();
        if (!result.ok())
            m_draft.setError(result.error());
        // The store's own signal is queued and would refresh the form only later; this shows the
        // emptied list, or the error, immediately.
        fromStore();
    });
    // The box is created on the heap and deletes itself once closed; the parent takes care of it
    // if the form goes first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void HubConnectionWindow::completeInline(const QString &typed)
{
    if (m_updating)
        return;
    // Recent addresses come first in the store's order, then the favourites alphabetically, so the
    // list offered does not depend on how the favourites are arranged.
    QStringList candidates = m_store.recentAddresses();
    QStringList favorites;
    for (const HubFavorite &f : m_store.favoriteHubs().hubs())
        favorites << f.address;
    favorites.sort();
    candidates << favorites;
    QLineEdit *edit = m_address->lineEdit();
    // The user is typing into the field: a focus request still waiting is carried out by that,
    // and must not select what is being typed once the window turns active.
    if (edit->hasFocus())
        m_field.focusAttempted(true);
    // Completing only when text was added and the caret is at the end of what was typed, as a
    // text field does: after Backspace or Delete the shorter address stays as the user left it.
    const bool added = typed.size() > m_kept.size();
    // From here the kept text is what was just typed, without the completed tail. It is the base
    // for input that arrives with no key press, such as a paste from the menu.
    m_kept = typed;
    if (added && edit->cursorPosition() == typed.size()) {
        if (const auto completed = HubAddressCompletion::completion(typed, candidates);
            completed && completed->size() > typed.size()) {
            m_updating = true;
            // Only the tail comes from the candidate, so the typed part keeps its own upper and
            // lower case.
            edit->setText(typed + completed->mid(typed.size()));
            edit->setSelection(int(typed.size()), int(completed->size() - typed.size()));
            m_updating = false;
        }
    }
    // The draft receives the field's full text, completed tail included, so connecting right away
    // uses the address as shown.
    m_draft.setAddress(edit->text());
}

// Carries out a pending focus request once the form is visible in the active window. It is called
// from every event that could make this true, and does nothing when m_field wants no focus. The
// outcome is reported back, since setFocus() may not take effect.
void HubConnectionWindow::tryFocus()
{
    if (!m_field.wantsFocus(isVisible() && window()->isActiveWindow()))
        return;
    m_address->lineEdit()->setFocus(Qt::OtherFocusReason);
    m_address->lineEdit()->selectAll();
    m_field.focusAttempted(m_address->lineEdit()->hasFocus());
}

// The common end of connecting, cancelling and closing, reached through hideEvent(), so none of
// them needs a clean-up of its own.
void HubConnectionWindow::ended()
{
    m_password->clear();
    m_draft.didClose();
}

void HubConnectionWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Fills in the default nickname only when the draft has none; one that was set before the form
    // appeared is kept.
    if (m_draft.nickname().isEmpty())
        m_draft.prepare(std::nullopt, m_store.favoriteHubs().defaultNickname());
    m_draft.isPresented = true;
    // The window is ready for focus once the window manager has shown it.
    QTimer::singleShot(0, this, &HubConnectionWindow::tryFocus);
}

void HubConnectionWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    ended();
}

void HubConnectionWindow::closeEvent(QCloseEvent *event)
{
    // Closing hides the window, which ends it (hideEvent).
    QWidget::closeEvent(event);
}

// Covers the form as a window of its own, where activation arrives as a change event.
void HubConnectionWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        tryFocus();
}

bool HubConnectionWindow::event(QEvent *event)
{
    // Inside the application's window this is a child widget, which learns that its window turned
    // active from WindowActivate (only the window itself gets ActivationChange).
    if (event->type() == QEvent::WindowActivate)
        tryFocus();
    return QWidget::event(event);
}

// Does three things ahead of the widgets: gives Return in the encoding box to the form, notes the
// text a key press will leave in place, and numbers the input events. Apart from that Return, the
// events go on to their widgets.
bool HubConnectionWindow::eventFilter(QObject *watched, QEvent *event)
{
    // With its list open, the box needs Return to choose an entry, so the key is taken only while
    // the list is closed.
    if (watched == m_encoding && event->type() == QEvent::KeyPress && !m_encoding->view()->isVisible()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            submitTyped();
            return true;
        }
    }
    if ((watched == m_address->lineEdit() || watched == m_address) && event->type() == QEvent::KeyPress) {
        const QLineEdit *edit = m_address->lineEdit();
        m_kept = edit->text();
        if (edit->hasSelectedText())
            m_kept.remove(edit->selectionStart(), edit->selectedText().size());
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // Each input event gets an identity, so that its several reports are told apart.
        m_event = ++m_eventCounter;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
