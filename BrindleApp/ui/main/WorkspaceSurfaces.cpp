#include "BrindleApp/ui/main/WorkspaceSurfaces.h"

#include <QFrame>

QFrame *WorkspaceSurfaces::line(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setFixedHeight(1);
    frame->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return frame;
}

void WorkspaceSurfaces::bar(QWidget *bar)
{
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
}
