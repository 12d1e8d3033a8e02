#include "BrindleApp/ui/app/NativeTableColumnLayout.h"

#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/TableColumns.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>
#include <optional>

NativeTableColumnLayout::NativeTableColumnLayout(QHeaderView *header, QString key, QString primary, UserDefaults &defaults,
                                                 bool providesMenu, QObject *parent)
    : QObject(parent), m_header(header), m_key(std::move(key)), m_primary(std::move(primary)), m_defaults(defaults)
{
    if (!header)
        return;
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    restore();
    if (providesMenu) {
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(header, &QHeaderView::customContextMenuRequested, this, &NativeTableColumnLayout::showMenu);
    }
    // Connected after the restore, so putting the stored layout in place writes nothing.
    connect(header, &QHeaderView::sectionMoved, this, &NativeTableColumnLayout::save);
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int oldSize, int newSize) {
        // Qt hides a section by first resizing it to 0; the width before that is what the
        // stored layout keeps for it.
        if (newSize > 0)
            m_hiddenWidths.remove(logical);
        else if (oldSize > 0)
            m_hiddenWidths.insert(logical, oldSize);
        save();
    });
}

void NativeTableColumnLayout::setBounds(const QString &id, int minimum, int maximum) { m_bounds.insert(id, {minimum, maximum}); }

int NativeTableColumnLayout::width(int logical) const
{
    if (m_header->isSectionHidden(logical))
        return m_hiddenWidths.value(logical, m_header->defaultSectionSize());
    return m_header->sectionSize(logical);
}

void NativeTableColumnLayout::restore()
{
    if (!m_header)
        return;
    const std::optional<QByteArray> data = m_defaults.data(m_key);
    if (!data)
        return;
    const std::optional<QList<TableColumnLayout::Column>> stored = TableColumnLayout::decode(*data);
    if (!stored)
        return;
    QList<TableColumnLayout::Bounds> bounds;
    for (int i = 0; i < m_header->count(); ++i) {
        const QString id = TableColumns::id(m_header, i);
        const auto b = m_bounds.value(id, {m_header->minimumSectionSize(), m_header->maximumSectionSize()});
        bounds.append({id, double(b.first), double(b.second)});
    }
    const TableColumnLayout::Plan plan = TableColumnLayout::restorePlan(*stored, bounds, m_primary);
    m_restoring = true;
    for (const TableColumnLayout::Step &step : plan.steps) {
        const int logical = TableColumns::logicalIndex(m_header, step.id);
        if (m_header->visualIndex(logical) != step.position)
            m_header->moveSection(m_header->visualIndex(logical), step.position);
        if (step.hidden) {
            if (!m_header->isSectionHidden(logical)) {
                m_hiddenWidths.insert(logical, m_header->sectionSize(logical));
                m_header->setSectionHidden(logical, true);
            }
            if (step.width)
                m_hiddenWidths.insert(logical, qRound(*step.width));
        } else {
            m_header->setSectionHidden(logical, false);
            if (step.width)
                m_header->resizeSection(logical, qRound(*step.width));
        }
    }
    m_restoring = false;
    m_savedIDs = plan.savedIDs;
}

void NativeTableColumnLayout::save()
{
    if (m_restoring || !m_header)
        return;
    QList<TableColumnLayout::Column> columns;
    for (int visual = 0; visual < m_header->count(); ++visual) {
        const int logical = m_header->logicalIndex(visual);
        columns.append({TableColumns::id(m_header, logical), double(width(logical)), m_header->isSectionHidden(logical)});
    }
    const std::optional<QByteArray> json = TableColumnLayout::encode(columns);
    if (!json)
        return;
    m_savedIDs.clear();
    for (const TableColumnLayout::Column &c : std::as_const(columns))
        m_savedIDs.insert(c.id);
    m_defaults.set(m_key, *json);
}

void NativeTableColumnLayout::fillMenu(QMenu &menu)
{
    menu.clear();
    if (!m_header)
        return;
    for (int i = 0; i < m_header->count(); ++i) {
        // A section's logical index is its column's place in the table's definition.
        const int logical = m_menuOrder == MenuOrder::definition ? i : m_header->logicalIndex(i);
        const QString id = TableColumns::id(m_header, logical);
        if (id == m_primary)
            continue;
        QAction *item = menu.addAction(TableColumns::title(m_header, logical));
        item->setCheckable(true);
        item->setChecked(!m_header->isSectionHidden(logical));
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, id] { toggle(id); });
    }
}

void NativeTableColumnLayout::showMenu(const QPoint &pos)
{
    if (!m_header)
        return;
    auto *menu = new QMenu(m_header);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(*menu);
    menu->popup(m_header->viewport()->mapToGlobal(pos));
}

void NativeTableColumnLayout::toggle(const QString &id)
{
    if (!m_header || id == m_primary)
        return;
    const int logical = TableColumns::logicalIndex(m_header, id);
    if (logical < 0)
        return;
    if (m_header->isSectionHidden(logical)) {
        // A column hidden before this layout knew it comes back at the width Qt kept for it.
        const std::optional<int> kept = m_hiddenWidths.contains(logical) ? std::optional(m_hiddenWidths.value(logical)) : std::nullopt;
        m_restoring = true; // one save below, not one per step
        m_header->setSectionHidden(logical, false);
        if (kept) {
            const auto b = m_bounds.value(id, {m_header->minimumSectionSize(), m_header->maximumSectionSize()});
            m_header->resizeSection(logical, std::clamp(*kept, b.first, std::max(b.first, b.second)));
        }
        m_restoring = false;
    } else {
        m_hiddenWidths.insert(logical, m_header->sectionSize(logical));
        m_restoring = true;
        m_header->setSectionHidden(logical, true);
        m_restoring = false;
    }
    save();
}

bool NativeTableColumnLayout::fillInitialWidth(QAbstractItemView *view, QHeaderView *header)
{
    if (!view || !header || !view->isVisible() || !view->window()->isVisible())
        return false;
    const int available = view->viewport()->width();
    const int name = TableColumns::logicalIndex(header, QStringLiteral("name"));
    if (available <= 0 || name < 0)
        return false;
    int sum = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (!header->isSectionHidden(i))
            sum += header->sectionSize(i);
    }
    if (header->isSectionHidden(name))
        return true; // its stored width is not known to the header; nothing to widen on screen
    const double filled = TableColumnLayout::filledNameWidth(header->sectionSize(name), sum, available);
    header->resizeSection(name, qRound(filled));
    return true;
}
