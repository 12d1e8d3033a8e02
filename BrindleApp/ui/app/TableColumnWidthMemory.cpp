/*
 * Column widths pass between a table header and the defaults store as one dictionary under the
 * configured key. Construction restores them first and connects to the header's resize signal only
 * afterwards, so that first restore cannot trigger a save. From then on an event filter on the
 * header's viewport records whether a mouse button is down, and a resize that arrives while it is
 * down saves the visible columns.
 */
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"

#include "BrindleApp/app/TableColumnWidths.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/TableColumns.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>

TableColumnWidthMemory::TableColumnWidthMemory(QHeaderView *header, TableColumnWidthConfiguration configuration,
                                               UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_header(header), m_configuration(std::move(configuration)), m_defaults(defaults)
{
    restore();
    if (!header)
        return;
    header->viewport()->installEventFilter(this);
    // Only a drag in the header is the user's choice; widths changed by code or by the view's
    // own resizing are not stored.
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (m_userDragging)
            save();
    });
}

bool TableColumnWidthMemory::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress)
        m_userDragging = true;
    else if (event->type() == QEvent::MouseButtonRelease)
        m_userDragging = false;
    // The header must still get the press and release, as it does the resizing itself.
    return false;
}

// Goes by the title the header shows at this moment. A column whose title is not among the
// configured ones has no identifier, and both restore() and save() pass over it.
std::optional<QString> TableColumnWidthMemory::id(int logical) const
{
    return TableColumnWidths::idForTitle(m_configuration.titles, TableColumns::title(m_header, logical));
}

void TableColumnWidthMemory::restore()
{
    if (!m_header)
        return;
    const std::optional<QVariantMap> stored = m_defaults.dictionary(m_configuration.key);
    if (!stored)
        return;
    // The last section the header stretches takes the room left over; a width kept from a drag
    // that ended before the header stretched it would hold it wider than that room.
    int stretched = -1;
    // Walks back in visual order, since the user may have moved columns: with four sections and
    // the last one hidden, the third in view is found. With stretching off it stays -1 and no
    // column is skipped.
    for (int visual = m_header->count() - 1; m_header->stretchLastSection() && visual >= 0 && stretched < 0; --visual)
        if (!m_header->isSectionHidden(m_header->logicalIndex(visual)))
            stretched = m_header->logicalIndex(visual);
    // resizeSection() emits sectionResized at once. Should restore() run while a button is down,
    // this flag keeps save() from storing a half-restored set.
    m_applying = true;
    for (int i = 0; i < m_header->count(); ++i) {
        const std::optional<QString> columnID = id(i);
        if (!columnID || i == stretched)
            continue;
        if (const std::optional<double> w = TableColumnWidths::stored(*stored, *columnID)) {
            // With limits of 40 and 500, a stored 20 becomes 40 and a stored 900 becomes 500.
            const double clamped = std::max(double(m_header->minimumSectionSize()), std::min(double(m_header->maximumSectionSize()), *w));
            m_header->resizeSection(i, qRound(clamped));
        }
    }
    m_applying = false;
}

void TableColumnWidthMemory::save()
{
    if (m_applying || !m_header)
        return;
    QList<TableColumnWidths::Visible> visible;
    for (int i = 0; i < m_header->count(); ++i) {
        // Qt reports a size of 0 for a hidden section, which must not be stored as its width.
        if (m_header->isSectionHidden(i))
            continue;
        if (const std::optional<QString> columnID = id(i))
            visible.append({*columnID, double(m_header->sectionSize(i))});
    }
    m_defaults.set(m_configuration.key,
                   TableColumnWidths::merged(m_defaults.dictionary(m_configuration.key).value_or(QVariantMap()), visible));
}
