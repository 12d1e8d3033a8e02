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
    // The resize modes stay as the view set them; a column of fixed width is made so by its bounds.
    header->setSectionsMovable(true);
    restore();
    if (providesMenu) {
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(header, &QHeaderView::customContextMenuRequested, this, &NativeTableColumnLayout::showMenu);
    }
    // Connected after the restore, so putting the stored layout in place writes nothing.
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        updateStretch();
        save();
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int oldSize, int newSize) {
        // Qt hides a section by first resizing it to 0; the width before that is what the
        // stored layout keeps for it.
        if (newSize > 0)
            m_hiddenWidths.remove(logical);
        else if (oldSize > 0)
            m_hiddenWidths.insert(logical, oldSize);
        // A width out of bounds is put back at once; that resize is the one written.
        if (newSize > 0 && keepWithinBounds(logical, newSize))
            return;
        // When the header stretches a section, it reports the new width before it holds it.
        m_reported = {logical, newSize};
        save();
        m_reported.reset();
    });
}

void NativeTableColumnLayout::setBounds(const QString &id, int minimum, int maximum)
{
    m_bounds.insert(id, {minimum, maximum});
    const int logical = m_header ? TableColumns::logicalIndex(m_header, id) : -1;
    if (logical >= 0 && minimum >= maximum)
        m_header->setSectionResizeMode(logical, QHeaderView::Fixed);
}

std::pair<int, int> NativeTableColumnLayout::bounds(int logical) const
{
    const auto b = m_bounds.value(TableColumns::id(m_header, logical), {m_header->minimumSectionSize(), m_header->maximumSectionSize()});
    return {b.first, std::max(b.first, b.second)};
}

bool NativeTableColumnLayout::isFixed(int logical) const
{
    if (m_header->sectionResizeMode(logical) == QHeaderView::Fixed)
        return true;
    const auto it = m_bounds.constFind(TableColumns::id(m_header, logical));
    return it != m_bounds.cend() && it->first >= it->second;
}

bool NativeTableColumnLayout::isStretched(int logical) const
{
    if (m_header->sectionResizeMode(logical) == QHeaderView::Stretch)
        return true;
    if (!m_header->stretchLastSection())
        return false;
    for (int visual = m_header->count() - 1; visual >= 0; --visual) {
        const int last = m_header->logicalIndex(visual);
        if (!m_header->isSectionHidden(last))
            return last == logical;
    }
    return false;
}

bool NativeTableColumnLayout::keepWithinBounds(int logical, int size)
{
    // The header sizes a section of its own resize mode Stretch or one sized to its contents
    // itself; holding it here would only start a tug of war with it.
    if (!m_bounds.contains(TableColumns::id(m_header, logical)))
        return false;
    const QHeaderView::ResizeMode mode = m_header->sectionResizeMode(logical);
    if ((mode != QHeaderView::Interactive && mode != QHeaderView::Fixed) || m_header->isSectionHidden(logical))
        return false;
    const auto [minimum, maximum] = bounds(logical);
    // The last section the header stretches takes the room left over, but never less than its
    // minimum. The header never stretches it below the width it was last given, so holding it at
    // its minimum once also keeps it there when the other columns take the room: the table scrolls.
    const int held = isStretched(logical) ? std::max(size, minimum) : std::clamp(size, minimum, maximum);
    if (held == size)
        return false;
    m_header->resizeSection(logical, held);
    return true;
}

void NativeTableColumnLayout::updateStretch()
{
    if (!m_header)
        return;
    int last = -1;
    for (int visual = m_header->count() - 1; visual >= 0 && last < 0; --visual) {
        if (!m_header->isSectionHidden(m_header->logicalIndex(visual)))
            last = m_header->logicalIndex(visual);
    }
    const bool fixedLast = last >= 0 && isFixed(last);
    if (fixedLast && m_header->stretchLastSection()) {
        m_stretchSuspended = true;
        m_header->setStretchLastSection(false);
        // In the middle of a drag the header leaves the stretched width in place.
        keepWithinBounds(last, m_header->sectionSize(last));
    } else if (!fixedLast && m_stretchSuspended) {
        m_stretchSuspended = false;
        m_header->setStretchLastSection(true);
    }
}

int NativeTableColumnLayout::width(int logical) const
{
    const auto [minimum, maximum] = bounds(logical);
    if (m_header->isSectionHidden(logical))
        return std::clamp(m_hiddenWidths.value(logical, m_header->defaultSectionSize()), minimum, maximum);
    const int size = m_reported && m_reported->first == logical ? m_reported->second : m_header->sectionSize(logical);
    return std::clamp(size, minimum, maximum);
}

void NativeTableColumnLayout::restore()
{
    if (!m_header)
        return;
    applyStored();
    updateStretch();
    // The widths the view opens with, or those a stored layout left alone, are held too.
    m_restoring = true;
    for (int logical = 0; logical < m_header->count(); ++logical)
        keepWithinBounds(logical, m_header->sectionSize(logical));
    m_restoring = false;
}

void NativeTableColumnLayout::applyStored()
{
    const std::optional<QByteArray> data = m_defaults.data(m_key);
    if (!data)
        return;
    const std::optional<QList<TableColumnLayout::Column>> stored = TableColumnLayout::decode(*data);
    if (!stored)
        return;
    QList<TableColumnLayout::Bounds> columnBounds;
    for (int i = 0; i < m_header->count(); ++i) {
        const auto [minimum, maximum] = bounds(i);
        columnBounds.append({TableColumns::id(m_header, i), double(minimum), double(maximum)});
    }
    const TableColumnLayout::Plan plan = TableColumnLayout::restorePlan(*stored, columnBounds, m_primary);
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
            const auto [minimum, maximum] = bounds(logical);
            m_header->resizeSection(logical, std::clamp(*kept, minimum, maximum));
        }
        m_restoring = false;
    } else {
        m_hiddenWidths.insert(logical, m_header->sectionSize(logical));
        m_restoring = true;
        m_header->setSectionHidden(logical, true);
        m_restoring = false;
    }
    updateStretch();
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
