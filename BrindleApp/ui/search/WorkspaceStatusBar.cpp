#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QStyle>
#include <QWidget>

namespace WorkspaceStatusBar {
namespace {
// The smaller text of the platform (callout): one point below the body text.
QFont calloutFont(const QWidget *w)
{
    QFont f = w->font();
    if (f.pointSizeF() > 0)
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    else
        f.setPixelSize(std::max(9, f.pixelSize() - 1));
    return f;
}

void styleChild(QWidget *child)
{
    if (auto *label = qobject_cast<QLabel *>(child)) {
        label->setWordWrap(false);
        // Below the text's width: the layout may cut it instead of widening the bar.
        label->setMinimumWidth(1);
    }
    // Small controls: the smaller font reaches them through inheritance; the indicators and
    // bars get the small metric.
    const int small = child->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, child);
    if (auto *button = qobject_cast<QAbstractButton *>(child))
        button->setIconSize(QSize(small, small));
    if (auto *progress = qobject_cast<QProgressBar *>(child)) {
        progress->setTextVisible(false);
        progress->setMaximumHeight(small - 4);
    }
}

// Children added after the styling are styled as they arrive.
class Follower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                styleChild(static_cast<QWidget *>(child));
        }
        return QObject::eventFilter(watched, event);
    }
};
}

QWidget *workspaceStatusBar(QWidget *bar)
{
    bar->setFont(calloutFont(bar));
    // The dimmed label colour for every text that does not set its own.
    QPalette palette = bar->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QColor dimmed = palette.color(group, QPalette::PlaceholderText);
        palette.setColor(group, QPalette::WindowText, dimmed);
        palette.setColor(group, QPalette::Text, dimmed);
    }
    bar->setPalette(palette);
    if (QLayout *layout = bar->layout()) {
        layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
        layout->setAlignment(Qt::AlignVCenter);
    }
    bar->setMinimumHeight(minimumContentHeight + 2 * verticalPadding);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (QWidget *child : bar->findChildren<QWidget *>())
        styleChild(child);
    bar->installEventFilter(new Follower(bar));
    return bar;
}
}
