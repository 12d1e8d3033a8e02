/*
 * Builds small styled widgets from palette roles instead of fixed colours, so they follow the
 * active palette. No state is kept between calls.
 */
#include "BrindleApp/ui/main/WorkspaceSurfaces.h"

#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"

#include <QFrame>

QFrame *WorkspaceSurfaces::line(QWidget *parent)
{
    // With a null parent the rule has no owner, and the caller must delete it.
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setFixedHeight(1);
    // Line and background get the same colour, so the single pixel row looks uniform whichever of
    // them paints it.
    frame->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return frame;
}

void WorkspaceSurfaces::bar(QWidget *bar)
{
    // A child widget lets its parent show through unless auto-fill is on; the role alone would
    // paint nothing.
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
}

PlaceholderView *WorkspaceSurfaces::placeholder(const QString &title, const QString &symbol, QWidget *action, QWidget *parent)
{
    PlaceholderView::Look look;
    look.titleWeight = QFont::DemiBold;
    look.titleWraps = false;
    look.titleDimmed = true;
    look.margin = std::nullopt;
    look.spacing = std::nullopt;
    auto *view = new PlaceholderView(QStringLiteral("workspace.placeholder"), QString(), look, parent);
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    view->setIcon(WorkspaceIcons::icon(symbol));
    if (action)
        view->addWidget(action);
    view->show(title, QString());
    return view;
}
