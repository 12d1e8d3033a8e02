/*
 * Edits the stored file-list rules: a table shows them all, and the form rows below it edit one
 * selected rule. m_selection, a set of rule ids, is the pane's real selection; the table's own is
 * rebuilt from it. Field handlers go through edit(), which changes a copy of the chosen rule and
 * gives it to the store. The store's changed signal then runs refresh(), which reloads table and
 * fields. While it does so m_refreshing is set, so the signals it causes are not taken for user
 * input.
 */
#include "BrindleApp/ui/settings/RulesSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/app/TableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

RulesSettingsPane::RulesSettingsPane(SettingsRulesStore &rules, DownloadQueueStore &queue, UserDefaults &defaults, QWidget *parent)
    : QWidget(parent), m_rules(rules), m_queue(queue)
{
    m_form = new SettingsForm;
    auto *onRow = m_form->addRow(L10n::tr(ru("Правила:")));
    m_on = new QCheckBox(L10n::tr(ru("Применять правила при открытии списков файлов")), this);
    m_on->setObjectName(QStringLiteral("rules.on"));
    connect(m_on, &QCheckBox::toggled, this, [this](bool on) { m_rules.setOn(on); });
    onRow->addWidget(m_on);
    m_note = new SettingsNote;
    m_note->setObjectName(QStringLiteral("rules.note"));
    onRow->addWidget(m_note);

    auto *listRow = m_form->addRow(L10n::tr(ru("Список:")));
    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("rules.table"));
    m_table->setHorizontalHeaderLabels({L10n::tr(ru("Слова")), L10n::tr(ru("Где")), L10n::tr(ru("Действие"))});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    QHeaderView *header = m_table->horizontalHeader();
    // Identifiers for stored column layouts, not display text: they stay untranslated and must
    // equal the strings given to the layout and the width memory below.
    const char *const ids[] = {"Слова", "where", "Делает"};
    for (int column = 0; column < m_table->columnCount(); ++column)
        m_table->horizontalHeaderItem(column)->setData(TableColumns::idRole, QString::fromUtf8(ids[column]));
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setMinimumSectionSize(70);
    m_table->setColumnWidth(1, 90);
    m_table->setColumnWidth(2, 90);
    // Earlier versions kept the header's own state under the layout's key. It is read once for
    // the order, the hidden columns and the widths; the layout then writes its own form over it.
    const QString columnsKey = QStringLiteral("table.rules.columns.v1");
    const std::optional<QByteArray> stored = defaults.data(columnsKey);
    // A value that decode() accepts is already in the layout's own form, so restoreState() is not
    // tried on it and headerState stays false.
    const bool headerState = stored && !TableColumnLayout::decode(*stored) && header->restoreState(*stored);
    // The header's menu shows and hides "Где" and "Действие"; the words always stay.
    auto *layout = new NativeTableColumnLayout(header, columnsKey, QStringLiteral("Слова"), defaults, true, m_table);
    layout->setBounds(QStringLiteral("where"), 70, QWIDGETSIZE_MAX);
    layout->setBounds(QStringLiteral("Делает"), 80, QWIDGETSIZE_MAX);
    layout->restore();
    if (headerState)
        layout->save();
    QHBoxLayout *bar = nullptr;
    QFrame *box = SettingsListBox::make(m_table, {SettingsLayout::contentWidth, 150}, &bar, this);
    // Widths are kept by column identifier, so they outlive a language switch.
    new TableColumnWidthMemory(m_table->horizontalHeader(),
                               {QStringLiteral("table.rules.widths.v1"),
                                {{QStringLiteral("Слова"), L10n::tr(ru("Слова"))},
                                 {QStringLiteral("where"), L10n::tr(ru("Где"))},
                                 {QStringLiteral("Делает"), L10n::tr(ru("Действие"))}}},
                               defaults, m_table);
    auto *add = SettingsListBox::barButton(QStringLiteral("list-add"), QStringLiteral("+"), L10n::tr(ru("Добавить правило")), box);
    add->setObjectName(QStringLiteral("rules.add"));
    add->setAccessibleName(L10n::tr(ru("Добавить")));
    connect(add, &QToolButton::clicked, this, &RulesSettingsPane::addRule);
    bar->addWidget(add);
    m_remove = SettingsListBox::barButton(QStringLiteral("list-remove"), QStringLiteral("−"), L10n::tr(ru("Удалить выбранные правила")), box);
    m_remove->setObjectName(QStringLiteral("rules.remove"));
    m_remove->setAccessibleName(L10n::tr(ru("Удалить")));
    connect(m_remove, &QToolButton::clicked, this, &RulesSettingsPane::removeSelected);
    bar->addWidget(m_remove);
    bar->addStretch(1);
    listRow->addWidget(box);
    // Turns selected rows into rule ids and refreshes the form. The m_refreshing test keeps
    // refresh() from calling itself, and from overwriting m_selection when it clears the table's
    // selection or while new rows have no items yet.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        if (m_refreshing)
            return;
        QSet<QUuid> ids;
        for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
            ids.insert(m_table->item(i.row(), 0)->data(Qt::UserRole).toUuid());
        m_selection = ids;
        refresh();
    });

    m_wordsRow = m_form->addRow(L10n::tr(ru("Слова:")));
    m_pattern = new QLineEdit(this);
    m_pattern->setObjectName(QStringLiteral("rules.pattern"));
    m_pattern->setPlaceholderText(L10n::tr(ru("Слова для поиска")));
    m_pattern->setFixedWidth(SettingsLayout::contentWidth);
    // textEdited reports typing but not setText(), so loading a rule into the field does not come
    // back as an edit.
    connect(m_pattern, &QLineEdit::textEdited, this, [this](const QString &text) { edit([text](SettingsRule &r) { r.pattern = text; }); });
    m_wordsRow->addWidget(m_pattern);
    m_wordsRow->addWidget(new SettingsNote(L10n::tr(ru("Все слова должны встретиться, регистр не важен. Шаблоны со звёздочками не поддерживаются."))));

    m_scopeRow = m_form->addRow(L10n::tr(ru("Искать в:")));
    m_scope = new QComboBox(this);
    m_scope->setObjectName(QStringLiteral("rules.scope"));
    m_scope->setAccessibleName(L10n::tr(ru("Область поиска")));
    // The handler casts the combo index straight to Scope, and refresh() uses the enum value as
    // the index. The order here must therefore match the enumerators' values, starting at 0.
    for (auto s : {SettingsRule::Scope::fileName, SettingsRule::Scope::folderName, SettingsRule::Scope::fullPath})
        m_scope->addItem(SettingsTexts::scopeTitle(s), int(s));
    m_scope->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is sent for a user's choice, not for setCurrentIndex(), so refresh() does not
    // trigger it.
    connect(m_scope, &QComboBox::activated, this, [this](int i) { edit([i](SettingsRule &r) { r.scope = SettingsRule::Scope(i); }); });
    m_scopeRow->addWidget(m_scope, 0, Qt::AlignLeft);

    m_sizeRow = m_form->addRow(L10n::tr(ru("Размер:")));
    auto *sizeLine = new QHBoxLayout;
    sizeLine->setSpacing(8);
    m_bound = new QComboBox(this);
    m_bound->setObjectName(QStringLiteral("rules.bound"));
    m_bound->setAccessibleName(L10n::tr(ru("Условие размера")));
    // The same rule as for the scope list: position in the list and enum value must be equal in
    // both directions.
    for (auto b : {SettingsRule::SizeBound::any, SettingsRule::SizeBound::atLeast, SettingsRule::SizeBound::atMost})
        m_bound->addItem(SettingsTexts::boundTitle(b), int(b));
    m_bound->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_bound, &QComboBox::activated, this, [this](int i) { edit([i](SettingsRule &r) { r.sizeBound = SettingsRule::SizeBound(i); }); });
    sizeLine->addWidget(m_bound);
    // The field keeps no link to one rule: it reads and writes whichever rule chosen() finds at
    // that moment, and shows 0 when there is none.
    m_size = new SettingsIntegerField(
        L10n::tr(ru("байт")), 0, std::numeric_limits<qint64>::max(), true,
        [this] { return chosen() ? chosen()->sizeBytes : 0; }, [this](qint64 v) { edit([v](SettingsRule &r) { r.sizeBytes = v; }); }, this);
    m_size->setObjectName(QStringLiteral("rules.size"));
    m_size->setFixedWidth(90);
    sizeLine->addWidget(m_size);
    m_bytes = new QLabel(L10n::tr(ru("байт")), this);
    sizeLine->addWidget(m_bytes);
    sizeLine->addStretch(1);
    m_sizeRow->addLayout(sizeLine);

    m_actionRow = m_form->addRow(L10n::tr(ru("Действие:")));
    m_ruleOn = new QCheckBox(L10n::tr(ru("Правило включено")), this);
    m_ruleOn->setObjectName(QStringLiteral("rules.ruleOn"));
    // Unlike the combo boxes, toggled also fires when refresh() calls setChecked(); edit() drops
    // that call because m_refreshing is set.
    connect(m_ruleOn, &QCheckBox::toggled, this, [this](bool on) { edit([on](SettingsRule &r) { r.isOn = on; }); });
    m_actionRow->addWidget(m_ruleOn);
    m_queues = new QCheckBox(L10n::tr(ru("Добавлять найденное в очередь")), this);
    m_queues->setObjectName(QStringLiteral("rules.ruleQueues"));
    connect(m_queues, &QCheckBox::toggled, this, [this](bool on) { edit([on](SettingsRule &r) { r.queues = on; }); });
    m_actionRow->addWidget(m_queues);
    m_actionNote = new SettingsNote;
    m_actionRow->addWidget(m_actionNote);

    connect(&m_rules, &SettingsRulesStore::changed, this, &RulesSettingsPane::refresh);
    // The queued connection runs refresh() from the event loop, after the code that emitted
    // willChange has returned, so downloadRoot() is not read in the middle of the change.
    connect(&m_queue, &DownloadQueueStore::willChange, this, &RulesSettingsPane::refresh, Qt::QueuedConnection);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(m_form, this), 0, Qt::AlignHCenter);
    refresh();
}

// Returns a copy of the first rule in store order whose id is selected. With rules A, B, C and
// both C and B selected, the form shows and edits B, whichever was clicked first. Selected ids
// that are no longer stored are passed over, and the result is empty if none is left.
std::optional<SettingsRule> RulesSettingsPane::chosen() const
{
    for (const SettingsRule &r : m_rules.rules())
        if (m_selection.contains(r.id))
            return r;
    return std::nullopt;
}

void RulesSettingsPane::setSelection(const QSet<QUuid> &ids)
{
    m_selection = ids;
    refresh();
}

void RulesSettingsPane::addRule()
{
    const SettingsRule rule;
    m_rules.add(rule);
    // The id comes from the local rule, so the new rule can be selected without searching for it.
    // It has to be stored first, or refresh() would find no rule to show.
    setSelection({rule.id});
}

void RulesSettingsPane::removeSelected()
{
    if (m_selection.isEmpty())
        return;
    // The selection is emptied before the store is told, so a refresh caused by the removal
    // already runs without the deleted ids. The copy keeps them for the remove() call.
    const QSet<QUuid> ids = m_selection;
    m_selection.clear();
    m_rules.remove(ids);
    refresh();
}

// The common path for the form's fields. `change` works on a copy, and nothing is stored until
// update() receives it. With several rows selected, one rule is changed: the one chosen() returns.
void RulesSettingsPane::edit(const std::function<void(SettingsRule &)> &change)
{
    if (m_refreshing)
        return;
    auto rule = chosen();
    if (!rule)
        return; // the rule is no longer stored
    change(*rule);
    m_rules.update(*rule);
}

// Reloads the whole pane from the stores and m_selection. It may run in the middle of typing,
// since each keystroke updates the store, so it must leave the field being edited undisturbed.
void RulesSettingsPane::refresh()
{
    m_refreshing = true;
    const auto all = m_rules.rules();
    {
        // This box needs its own blocker because its handler writes to the store directly, without
        // the m_refreshing test made in edit().
        const QSignalBlocker block(m_on);
        m_on->setChecked(m_rules.isOn());
    }
    // The note is told of a missing download folder when at least one usable rule queues files. A
    // queuing rule that is not usable does not count.
    bool warn = false;
    for (const SettingsRule &r : all)
        warn = warn || (r.queues && r.isUsable());
    m_note->setNote(SettingsTexts::rulesNote(m_rules.isOn(), m_rules.lastRunSummary(), warn && !m_queue.downloadRoot()));

    m_table->setRowCount(int(all.size()));
    m_table->setAlternatingRowColors(!all.empty());
    const QColor orange(0xb3, 0x5c, 0x00);
    const QBrush secondary = palette().brush(QPalette::PlaceholderText);
    // The cells are made anew each time; setItem() takes ownership and deletes the item it
    // replaces. The id goes into column 0, where the selection handler reads it.
    for (int i = 0; i < int(all.size()); ++i) {
        const SettingsRule &r = all[size_t(i)];
        auto *words = new QTableWidgetItem(r.pattern.isEmpty() ? L10n::tr(ru("Пусто")) : r.pattern);
        words->setData(Qt::UserRole, r.id);
        if (!r.isUsable())
            words->setForeground(secondary);
        auto *where = new QTableWidgetItem(SettingsTexts::scopeTitle(r.scope));
        where->setForeground(secondary);
        auto *does = new QTableWidgetItem(SettingsTexts::does(r));
        does->setForeground(r.queues ? QBrush(orange) : secondary);
        m_table->setItem(i, 0, words);
        m_table->setItem(i, 1, where);
        m_table->setItem(i, 2, does);
    }
    // The table remembers selected positions, not rules. After a removal row 2 may hold a
    // different rule, so the selection is rebuilt from the ids.
    m_table->clearSelection();
    for (int i = 0; i < int(all.size()); ++i)
        if (m_selection.contains(all[size_t(i)].id))
            m_table->selectRow(i);
    // Several rows: selectRow with extended selection keeps the earlier ones only with the modifier.
    if (m_selection.size() > 1) {
        // Collects the full width of every selected row, columns 0 to 2, and applies it in one
        // step, replacing the single row left by the loop above.
        QItemSelection s;
        for (int i = 0; i < int(all.size()); ++i)
            if (m_selection.contains(all[size_t(i)].id))
                s.select(m_table->model()->index(i, 0), m_table->model()->index(i, 2));
        m_table->selectionModel()->select(s, QItemSelectionModel::ClearAndSelect);
    }
    m_remove->setEnabled(!m_selection.isEmpty());

    const auto rule = chosen();
    // Without a chosen rule the four form rows are hidden and the fields below are not loaded, so
    // they may still hold the previous rule's values.
    for (QVBoxLayout *row : {m_wordsRow, m_scopeRow, m_sizeRow, m_actionRow})
        m_form->setRowVisible(row, rule.has_value());
    if (rule) {
        // setText() moves the cursor to the end. While the user types, the stored pattern already
        // equals the field's text, so skipping the call keeps the cursor in place.
        if (m_pattern->text() != rule->pattern)
            m_pattern->setText(rule->pattern);
        m_scope->setCurrentIndex(int(rule->scope));
        m_bound->setCurrentIndex(int(rule->sizeBound));
        const bool sized = rule->sizeBound != SettingsRule::SizeBound::any;
        m_size->setVisible(sized);
        m_bytes->setVisible(sized);
        // Reads the value again through the field's getter, which calls chosen() and so lands on
        // the same rule as above.
        m_size->refresh();
        m_ruleOn->setChecked(rule->isOn);
        m_queues->setChecked(rule->queues);
        m_actionNote->setNote(rule->queues ? L10n::tr(ru("Совпавшие файлы автоматически добавляются в очередь при открытии списка."))
                                           : L10n::tr(ru("Совпавшие файлы только отмечаются. В очередь они не добавляются.")));
    }
    // Cleared last, after the setChecked() calls, whose toggled signals would otherwise be stored
    // as edits.
    m_refreshing = false;
}
