/*
 * Shows a scope row and a row per search condition, and writes the user's choices into a draft
 * reached through the host's callbacks. The view keeps no draft of its own: handlers go through
 * edit(), which fetches the draft, changes it and sets it back, while update() carries the host's
 * state into the widgets. update() passes the draft to rebuildRows(), which creates rows with
 * row() when their shape has changed and otherwise refreshes the text fields in place. Some
 * widgets are found again by object name, so those names are part of the logic.
 */
#include "BrindleApp/ui/search/HubSearchCriteriaView.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"

#include "BrindleApp/ui/app/ButtonLabels.h"
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Fixed widths in pixels keep the controls of different rows in line with one another.
constexpr int criterionWidth = 100;
constexpr int valueWidth = 175;
constexpr int amountWidth = 60;
constexpr int unitWidth = 55;

QFrame *line(QWidget *parent)
{
    auto *l = new QFrame(parent);
    l->setFrameShape(QFrame::HLine);
    l->setFrameShadow(QFrame::Sunken);
    return l;
}

// Placeholder for the text field of a row; criteria without such a field get an empty string.
QString prompt(HubSearchCriterion criterion)
{
    switch (criterion) {
    case HubSearchCriterion::name: return L10n::tr(ru("Часть имени"));
    case HubSearchCriterion::path: return L10n::tr(ru("Папка"));
    case HubSearchCriterion::user: return L10n::tr(ru("Ник"));
    case HubSearchCriterion::hub: return L10n::tr(ru("Хаб"));
    default: return {};
    }
}

// Names the criteria whose rows carry a free text field. rebuildRows() refreshes just these in
// place, and row() uses the split to place a separator, so a new text criterion has to be added
// here as well as in prompt().
bool isTextCriterion(HubSearchCriterion c)
{
    return c == HubSearchCriterion::name || c == HubSearchCriterion::path || c == HubSearchCriterion::user ||
           c == HubSearchCriterion::hub;
}

QComboBox *popup(QWidget *parent, const QString &label, const QString &id, int width)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(id);
    box->setAccessibleName(label);
    box->setFixedWidth(width);
    return box;
}

QToolButton *iconButton(QWidget *parent, const QString &icon, const QString &fallback)
{
    auto *b = new QToolButton(parent);
    // As tall as a text button; a theme without the icon gets the sign drawn instead.
    ButtonLabels::setButtonIcon(b, icon);
    // A provisional name: update() and row() replace the bare sign with a translated phrase.
    b->setAccessibleName(fallback);
    b->setAutoRaise(true);
    return b;
}
}

bool HubSearchCriteriaView::searchEnabled(const QString &query, bool canSearch)
{
    // A query of nothing but spaces and tabs counts as empty, so it leaves the button disabled
    // even when canSearch is true.
    return canSearch && !TrimBlanks::spacesAndTabs(query).isEmpty();
}

HubSearchCriteriaView::HubSearchCriteriaView(Host host, QWidget *parent) : QWidget(parent), m_host(std::move(host))
{
    setObjectName(QStringLiteral("hub.search.criteria"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *scopeRow = new QWidget(this);
    scopeRow->setObjectName(QStringLiteral("hub.search.scopeRow"));
    scopeRow->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(scopeRow);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(10);
    auto *label = new QLabel(scopeRow);
    label->setObjectName(QStringLiteral("hub.search.scopeLabel"));
    QFont medium = label->font();
    medium.setWeight(QFont::Medium);
    label->setFont(medium);
    QPalette dim = label->palette();
    // Borrows the theme's colour for disabled text, so the label looks dimmed while staying
    // enabled.
    dim.setColor(QPalette::WindowText, dim.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(dim);
    m_scope = new QComboBox(scopeRow);
    m_scope->setObjectName(QStringLiteral("hub.search.scope"));
    m_scope->setMaximumWidth(260);
    m_scope->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_new = new QPushButton(scopeRow);
    m_new->setObjectName(QStringLiteral("hub.search.new"));
    m_find = new QPushButton(scopeRow);
    m_find->setObjectName(QStringLiteral("hub.search.submit"));
    m_toggle = iconButton(scopeRow, QStringLiteral("list-add"), QStringLiteral("+"));
    m_toggle->setObjectName(QStringLiteral("hub.search.filters"));
    row->addWidget(label);
    row->addWidget(m_scope);
    row->addStretch(1);
    row->addSpacing(4);
    row->addWidget(m_new);
    row->addWidget(m_find);
    row->addWidget(m_toggle);
    column->addWidget(scopeRow);
    column->addWidget(line(this));
    // The condition rows get a container and layout of their own, so rebuildRows() can empty that
    // layout without touching the scope row.
    auto *rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(rows);

    // activated is emitted for a choice by the user and not for setCurrentIndex(), so update() can
    // select the current scope without calling setScope.
    connect(m_scope, &QComboBox::activated, this, [this](int index) {
        // The item data holds an index into m_scopes, because separators and regrouping make the
        // combo box's own index differ from it.
        const int at = m_scope->itemData(index).toInt();
        if (at >= 0 && at < int(m_scopes.size()) && m_host.setScope)
            m_host.setScope(m_scopes[size_t(at)].scope);
    });
    connect(m_new, &QPushButton::clicked, this, [this] {
        if (m_host.newSearch)
            m_host.newSearch();
    });
    connect(m_find, &QPushButton::clicked, this, [this] {
        if (m_host.search)
            m_host.search();
    });
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        edit([](HubSearchDraft &d) {
            // Hiding leaves the criteria and their values in the draft, so showing the filters
            // again brings them back.
            if (d.showsFilters) {
                d.showsFilters = false;
                return;
            }
            // Opening writes the effective criteria into the draft; if there are none, a file type
            // row is added so that the opened panel is not empty.
            d.criteria = d.effectiveCriteria();
            if (d.criteria.empty())
                d.criteria = {HubSearchCriterion::type};
            d.showsFilters = true;
        });
    });
    label->setText(L10n::tr(ru("Искать:")));
}

void HubSearchCriteriaView::edit(const std::function<void(HubSearchDraft &)> &change)
{
    // Without both callbacks there is nothing to read from or write to, and a change raised while
    // update() fills the widgets is dropped so it cannot travel back to the host.
    if (!m_host.draft || !m_host.setDraft || m_updating)
        return;
    // The change is made on a copy and handed over in one setDraft call, so the host does not see
    // a half-changed draft.
    HubSearchDraft draft = m_host.draft();
    change(draft);
    m_host.setDraft(draft);
}

void HubSearchCriteriaView::update(const std::vector<SearchScopeOption> &scopes, bool canSearch)
{
    m_updating = true;
    const HubSearchDraft draft = m_host.draft ? m_host.draft() : HubSearchDraft{};
    const SearchScope scope = m_host.scope ? m_host.scope() : SearchScope::connected();

    // The label is not kept as a member; it is found by the name given in the constructor, so the
    // two strings must match.
    findChild<QLabel *>(QStringLiteral("hub.search.scopeLabel"))->setText(L10n::tr(ru("Искать:")));
    m_scope->setAccessibleName(L10n::tr(ru("Где искать")));
    m_scope->setToolTip(L10n::tr(ru("Во всех подключённых хабах, в группе избранных или в одном хабе")));
    // The items are rebuilt when the options differ or the combo box is still empty; otherwise
    // they stay, together with the indexes they carry.
    if (scopes != m_scopes || m_scope->count() == 0) {
        m_scopes = scopes;
        m_scope->clear();
        const auto add = [this](int at) { m_scope->addItem(m_scopes[size_t(at)].title, at); };
        // Entry 0 leads the list, then come the groups and the hubs, each block behind a
        // separator. Scopes ordered as all, hub A, group G, hub B are listed as all, G, A, B.
        // Entry 0 must be neither a group nor a hub, or the loop below would add it a second time.
        if (!m_scopes.empty())
            add(0);
        for (SearchScope::Kind kind : {SearchScope::Kind::group, SearchScope::Kind::hub}) {
            bool first = true;
            for (int i = 0; i < int(m_scopes.size()); ++i) {
                if (m_scopes[size_t(i)].scope.kind != kind)
                    continue;
                if (first)
                    m_scope->insertSeparator(m_scope->count());
                first = false;
                add(i);
            }
        }
    }
    for (int i = 0; i < m_scope->count(); ++i) {
        const QVariant at = m_scope->itemData(i);
        // Separators carry no data and are skipped. If no option equals the host's scope, the
        // selection stays as it is.
        if (at.isValid() && m_scopes[size_t(at.toInt())].scope == scope)
            m_scope->setCurrentIndex(i);
    }
    // A host without the newSearch callback gets no button for it.
    m_new->setVisible(bool(m_host.newSearch));
    m_new->setText(L10n::tr(ru("Новый поиск")));
    m_new->setToolTip(L10n::tr(ru("Открыть отдельный поиск, сохранив текущий (Shift+Ctrl+F)")));
    m_find->setText(L10n::tr(ru("Найти")));
    m_find->setToolTip(L10n::tr(ru("Искать файлы (Enter в поле поиска)")));
    m_find->setEnabled(searchEnabled(draft.query, canSearch));
    m_toggle->setIcon(QIcon::fromTheme(draft.showsFilters ? QStringLiteral("list-remove") : QStringLiteral("list-add")));
    // The text stands in for an icon the theme does not have, and has to follow the open or closed
    // state just as the icon does.
    if (m_toggle->icon().isNull())
        m_toggle->setText(draft.showsFilters ? QStringLiteral("−") : QStringLiteral("+"));
    m_toggle->setAccessibleName(draft.showsFilters ? L10n::tr(ru("Скрыть условия")) : L10n::tr(ru("Добавить условие")));
    m_toggle->setToolTip(draft.showsFilters ? L10n::tr(ru("Скрыть условия, сохранив их значения"))
                                            : L10n::tr(ru("Показать условия поиска")));
    rebuildRows(draft);
    m_updating = false;
}

void HubSearchCriteriaView::rebuildRows(const HubSearchDraft &draft)
{
    // The shape holds what decides which widgets exist: whether filters are shown, the criteria in
    // order, and whether the size row has amount and unit fields. Going from "at least" to "at
    // most" leaves it equal, while going from "any" to "at least" adds two fields and forces a
    // rebuild.
    const Shape shape{draft.showsFilters, draft.showsFilters ? draft.effectiveCriteria() : std::vector<HubSearchCriterion>{},
                      draft.sizeMode != HubSearchSizeMode::any};
    if (m_shape == shape) {
        // Same rows: only the values that may have changed elsewhere are brought in.
        for (HubSearchCriterion c : shape.rows) {
            if (!isTextCriterion(c))
                continue;
            auto *text = findChild<QLineEdit *>(QStringLiteral("hub.search.") + rawValue(c) + QStringLiteral(".text"));
            const auto at = draft.conditions.find(c);
            // A criterion without a stored condition reads as empty text, which clears a field
            // left over from earlier.
            const QString value = at == draft.conditions.end() ? QString() : at->second.text;
            // setText() moves the cursor to the end, so a field that already holds the value, such
            // as the one being typed into, is left alone.
            if (text && text->text() != value)
                text->setText(value);
        }
        return;
    }
    m_shape = shape;
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Out of the tree at once (a row's own signal may be running), freed later.
        if (QWidget *gone = item->widget()) {
            gone->hide();
            gone->setParent(nullptr);
            gone->deleteLater();
        }
        // takeAt() hands the layout item to the caller but not the widget it wraps, so the two are
        // freed separately.
        delete item;
    }
    // With the filters hidden the list is empty, and the section ends up without rows.
    for (HubSearchCriterion c : shape.rows) {
        m_rows->addWidget(row(c, draft));
        m_rows->addWidget(line(this));
    }
}

// Builds the widgets of one condition from the draft and wires them to edit(). Handlers and object
// names identify the row by its criterion, not by its position, which requires that a criterion
// appears in at most one row.
QWidget *HubSearchCriteriaView::row(HubSearchCriterion criterion, const HubSearchDraft &draft)
{
    auto *w = new QWidget(this);
    w->setObjectName(rawValue(criterion));
    w->setMinimumHeight(24);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(8);

    auto *which = popup(w, L10n::tr(ru("Условие")), QStringLiteral("hub.search.attribute.") + rawValue(criterion),
                        criterionWidth);
    const auto available = draft.availableCriteria(criterion);
    bool hubSide = false;
    for (HubSearchCriterion c : available) {
        // A separator goes where the list passes from other criteria to text ones: for type, size,
        // name, path it lands before name.
        if (isTextCriterion(c) && hubSide) {
            which->insertSeparator(which->count());
            hubSide = false;
        }
        hubSide = hubSide || !isTextCriterion(c);
        which->addItem(title(c), int(c));
    }
    which->setCurrentIndex(which->findData(int(criterion)));
    connect(which, &QComboBox::activated, this, [this, which, criterion](int index) {
        const auto chosen = HubSearchCriterion(which->itemData(index).toInt());
        // Picking the current criterion again changes nothing and is skipped. The lambda captures
        // by reference, which relies on edit() calling it before returning; storing it for later
        // would leave the references dangling.
        if (chosen != criterion)
            edit([&](HubSearchDraft &d) { d.replaceCriterion(criterion, chosen); });
    });
    row->addWidget(which);

    switch (criterion) {
    case HubSearchCriterion::type: {
        auto *type = popup(w, L10n::tr(ru("Тип файла")), QStringLiteral("hub.search.type"), valueWidth);
        for (HubSearchFileType t : allHubSearchFileTypes)
            type->addItem(title(t), int(t));
        // Enum values are stored as item data and looked up by value, so the order of the items
        // can change without affecting the draft.
        type->setCurrentIndex(type->findData(int(draft.type)));
        connect(type, &QComboBox::activated, this, [this, type](int i) {
            edit([&](HubSearchDraft &d) { d.type = HubSearchFileType(type->itemData(i).toInt()); });
        });
        row->addWidget(type);
        break;
    }
    case HubSearchCriterion::size: {
        auto *mode = popup(w, L10n::tr(ru("Сравнение размера")), QStringLiteral("hub.search.sizeMode"), valueWidth);
        mode->addItem(L10n::tr(ru("Любой размер")), int(HubSearchSizeMode::any));
        mode->addItem(L10n::tr(ru("Не менее")), int(HubSearchSizeMode::atLeast));
        mode->addItem(L10n::tr(ru("Не более")), int(HubSearchSizeMode::atMost));
        mode->setCurrentIndex(mode->findData(int(draft.sizeMode)));
        connect(mode, &QComboBox::activated, this, [this, mode](int i) {
            edit([&](HubSearchDraft &d) { d.sizeMode = HubSearchSizeMode(mode->itemData(i).toInt()); });
        });
        row->addWidget(mode);
        // This condition must agree with the last member of Shape in rebuildRows(); otherwise a
        // change of mode would not add or remove these fields.
        if (draft.sizeMode != HubSearchSizeMode::any) {
            auto *amount = new QLineEdit(draft.amount, w);
            amount->setObjectName(QStringLiteral("hub.search.amount"));
            amount->setPlaceholderText(L10n::tr(ru("Размер")));
            amount->setFixedWidth(amountWidth);
            // The amount goes into the draft as typed; no number is parsed here.
            connect(amount, &QLineEdit::textEdited, this,
                    [this](const QString &t) { edit([&](HubSearchDraft &d) { d.amount = t; }); });
            // Return searches even while "Find" is disabled; the search itself checks the draft.
            connect(amount, &QLineEdit::returnPressed, this, [this] {
                if (m_host.search)
                    m_host.search();
            });
            auto *unit = popup(w, L10n::tr(ru("Единица")), QStringLiteral("hub.search.unit"), unitWidth);
            unit->addItem(QStringLiteral("B"), int(HubSearchSizeUnit::bytes));
            unit->addItem(QStringLiteral("KB"), int(HubSearchSizeUnit::kilobytes));
            unit->addItem(QStringLiteral("MB"), int(HubSearchSizeUnit::megabytes));
            unit->addItem(QStringLiteral("GB"), int(HubSearchSizeUnit::gigabytes));
            unit->setCurrentIndex(unit->findData(int(draft.unit)));
            connect(unit, &QComboBox::activated, this, [this, unit](int i) {
                edit([&](HubSearchDraft &d) { d.unit = HubSearchSizeUnit(unit->itemData(i).toInt()); });
            });
            row->addWidget(amount);
            row->addWidget(unit);
        }
        break;
    }
    case HubSearchCriterion::freeSlots: {
        auto *free = popup(w, L10n::tr(ru("Свободные слоты")), QStringLiteral("hub.search.onlyFree"), valueWidth);
        free->addItem(L10n::tr(ru("Любые")), false);
        free->addItem(L10n::tr(ru("Есть свободные")), true);
        free->setCurrentIndex(draft.onlyFree ? 1 : 0);
        // The handler goes by item index, not item data, so "any" must stay first and "has free"
        // second.
        connect(free, &QComboBox::activated, this,
                [this](int i) { edit([&](HubSearchDraft &d) { d.onlyFree = i == 1; }); });
        row->addWidget(free);
        break;
    }
    // The text criteria share this branch. One that has no condition yet is shown from a
    // default-constructed one, without adding an entry to the draft.
    default: {
        const auto at = draft.conditions.find(criterion);
        const HubSearchTextCondition condition = at == draft.conditions.end() ? HubSearchTextCondition{} : at->second;
        const QString base = QStringLiteral("hub.search.") + rawValue(criterion);
        auto *match = popup(w, L10n::tr(ru("Сравнение")), base + QStringLiteral(".match"), valueWidth);
        match->addItem(L10n::tr(ru("содержит")), false);
        match->addItem(L10n::tr(ru("не содержит")), true);
        match->setCurrentIndex(condition.excludes ? 1 : 0);
        connect(match, &QComboBox::activated, this, [this, criterion](int i) {
            // operator[] creates the condition on the first edit if the draft had none.
            edit([&](HubSearchDraft &d) { d.conditions[criterion].excludes = i == 1; });
        });
        auto *text = new QLineEdit(condition.text, w);
        // rebuildRows() looks the field up by this exact name to refresh it in place.
        text->setObjectName(base + QStringLiteral(".text"));
        text->setPlaceholderText(prompt(criterion));
        text->setMinimumWidth(120);
        text->setMaximumWidth(260);
        text->setToolTip(L10n::tr(ru("Сужает найденное сразу; хабы об этом не спрашиваются")));
        // textEdited reports typing but not setText(), so a value brought in by rebuildRows() is
        // not sent back as an edit.
        connect(text, &QLineEdit::textEdited, this, [this, criterion](const QString &t) {
            edit([&](HubSearchDraft &d) { d.conditions[criterion].text = t; });
        });
        row->addWidget(match);
        row->addWidget(text);
        break;
    }
    }
    // The stretch takes up the spare width, which keeps the controls at the left and the two
    // buttons at the right edge.
    row->addStretch(1);
    auto *remove = iconButton(w, QStringLiteral("list-remove"), QStringLiteral("−"));
    remove->setObjectName(QStringLiteral("hub.search.remove.") + rawValue(criterion));
    remove->setAccessibleName(L10n::tr(ru("Удалить условие «{0}»", title(criterion))));
    remove->setToolTip(L10n::tr(ru("Удалить это условие")));
    connect(remove, &QToolButton::clicked, this, [this, criterion] {
        edit([&](HubSearchDraft &d) { d.removeCriterion(criterion); });
    });
    auto *add = iconButton(w, QStringLiteral("list-add"), QStringLiteral("+"));
    add->setObjectName(QStringLiteral("hub.search.add.") + rawValue(criterion));
    add->setAccessibleName(L10n::tr(ru("Добавить условие")));
    add->setToolTip(L10n::tr(ru("Добавить условие после этой строки")));
    // With six effective criteria a seventh can still be added; with seven the button is disabled.
    add->setEnabled(draft.effectiveCriteria().size() <= 6);
    connect(add, &QToolButton::clicked, this,
            [this, criterion] { edit([&](HubSearchDraft &d) { d.addCriterion(criterion); }); });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addWidget(remove);
    buttons->addWidget(add);
    row->addLayout(buttons);
    return w;
}
