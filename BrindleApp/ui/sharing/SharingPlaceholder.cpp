/*
 * Lays out an icon, a title, a description and a button row between two stretches, and lets
 * callers refill them in place. Texts and buttons change separately: show() leaves the row alone,
 * so new content that needs other buttons calls clearButtons() and then addButton().
 * overlayPlaceholder() makes the notice a child of the covered area and installs an event filter
 * that copies the area's size to it.
 */
#include "BrindleApp/ui/sharing/SharingPlaceholder.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

SharingPlaceholder::SharingPlaceholder(QWidget *parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(this)), m_description(new QLabel(this)),
      m_buttons(new QHBoxLayout)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(6);
    column->addStretch(1);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.35);
    big.setBold(true);
    m_title->setFont(big);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setObjectName(QStringLiteral("placeholder.title"));
    column->addWidget(m_title);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    m_description->setObjectName(QStringLiteral("placeholder.description"));
    column->addWidget(m_description);
    m_buttons->setSpacing(12);
    // These two stretches centre the buttons and stay in the row for good. clearButtons() and
    // addButton() count on them being the first and last items.
    m_buttons->addStretch(1);
    m_buttons->addStretch(1);
    column->addSpacing(6);
    column->addLayout(m_buttons);
    column->addStretch(1);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

// Hides QWidget::show() for callers of this class, so visibility is set through setVisible() at
// the end.
void SharingPlaceholder::show(const QString &icon, const QString &title, const QString &description)
{
    // Without an icon theme the style's own pictures stand in.
    QIcon image = QIcon::fromTheme(icon);
    if (image.isNull())
        image = style()->standardIcon(icon == QStringLiteral("folder")      ? QStyle::SP_DirIcon
                                      : icon == QStringLiteral("edit-find") ? QStyle::SP_FileDialogContentsView
                                                                            : QStyle::SP_FileDialogDetailedView);
    m_icon->setPixmap(image.isNull() ? QPixmap() : image.pixmap(48, 48));
    m_icon->setVisible(!image.isNull());
    m_title->setText(title);
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    setVisible(true);
}

void SharingPlaceholder::clearButtons()
{
    // Index 1 is the first item after the leading stretch. With two buttons the count goes 4, 3,
    // 2, and the loop ends with just the stretches left.
    while (m_buttons->count() > 2) {
        QLayoutItem *item = m_buttons->takeAt(1);
        // Later: the button may be the one whose click led here.
        if (QWidget *button = item->widget()) {
            // Hidden at once, because deleteLater() keeps the button alive until control returns
            // to the event loop.
            button->hide();
            button->deleteLater();
        }
        delete item;
    }
}

QWidget *SharingPlaceholder::addButton(const QString &title, const QString &objectName, bool link, std::function<void()> action)
{
    auto *button = new QPushButton(title, this);
    button->setObjectName(objectName);
    if (link) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; }"));
    }
    connect(button, &QPushButton::clicked, this, [action] { action(); });
    // Goes in before the trailing stretch, so buttons keep the order of the calls: with one button
    // the count is 3 and the next lands at index 2.
    m_buttons->insertWidget(m_buttons->count() - 1, button);
    button->show();
    return button;
}

QString SharingPlaceholder::title() const { return m_title->text(); }
QString SharingPlaceholder::description() const { return m_description->isVisible() || !m_description->text().isEmpty() ? m_description->text() : QString(); }

namespace {
// Matches the placeholder's geometry to the area on resize and show. It is a child of the
// placeholder and goes away with it.
class Follow : public QObject {
public:
    Follow(QWidget *area, SharingPlaceholder *placeholder) : QObject(placeholder), m_area(area), m_placeholder(placeholder) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            m_placeholder->setGeometry(m_area->rect());
        // The area still has to handle the event itself.
        return false;
    }

private:
    QWidget *m_area;
    SharingPlaceholder *m_placeholder;
};
}

void overlayPlaceholder(QWidget *view, SharingPlaceholder *placeholder)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(view);
    QWidget *target = area ? area->viewport() : view;
    placeholder->setParent(target);
    // The filter reacts only to later events, so the first geometry is set here.
    placeholder->setGeometry(target->rect());
    target->installEventFilter(new Follow(target, placeholder));
}
