/*
 * Puts the segmented control between two equal stretches in one row; a trailing widget goes in
 * after the second stretch and so lands at the right edge.
 */
#include "BrindleApp/ui/workspace/WorkspaceTabStrip.h"

#include <QHBoxLayout>

WorkspaceTabStrip::WorkspaceTabStrip(const QString &objectName, const QMargins &margins, QWidget *parent)
    : QWidget(parent), m_control(new WorkspaceInsetSegmentedControl(this)), m_row(new QHBoxLayout(this))
{
    m_control->setObjectName(objectName);
    m_row->setContentsMargins(margins);
    m_row->addStretch(1);
    m_row->addWidget(m_control);
    m_row->addStretch(1);
}

void WorkspaceTabStrip::addTrailing(QWidget *widget)
{
    widget->setParent(this);
    m_row->addWidget(widget);
}
