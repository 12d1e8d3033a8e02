#pragma once
// The tab strip at the top of a section: the segmented control centred on a bar, with room for
// the section's own buttons at the bar's right end. Every section builds its strip here and only
// says its margins, its tabs and what a click chooses.
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"

#include <QMargins>
#include <QWidget>

class QHBoxLayout;

class WorkspaceTabStrip : public QWidget {
    Q_OBJECT
public:
    // `objectName` names the control, which tests and the accessibility tree find by it.
    WorkspaceTabStrip(const QString &objectName, const QMargins &margins, QWidget *parent = nullptr);

    WorkspaceInsetSegmentedControl *control() const { return m_control; }
    // A widget after the centred tabs, at the bar's right end.
    void addTrailing(QWidget *widget);

private:
    WorkspaceInsetSegmentedControl *m_control;
    QHBoxLayout *m_row;
};
