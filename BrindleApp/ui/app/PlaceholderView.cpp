/*
 * Builds a vertically centred column of icon, title, description and button row, which starts
 * hidden and is switched on and off by its texts. The constructor fixes the look once; afterwards
 * the show overloads replace the texts, and the title alone decides whether the whole notice is
 * visible. Buttons and foreign controls sit between two stretches in one row, and that row appears
 * with the first of them and goes when they are cleared. Laid over another widget, the notice
 * becomes its child and an event filter keeps the two the same size.
 */
#include "BrindleApp/ui/app/PlaceholderView.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Follows the covered widget's size.
class Follow : public QObject {
public:
    // Owned by the placeholder, so the filter goes away together with the widget it resizes.
    Follow(QWidget *area, PlaceholderView *placeholder) : QObject(placeholder), m_area(area), m_placeholder(placeholder) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            m_placeholder->setGeometry(m_area->rect());
        // Only listens: the area still handles its own resize and show.
        return false;
    }

private:
    // Also the placeholder's parent once overlay has run.
    QWidget *m_area;
    PlaceholderView *m_placeholder;
};
}

PlaceholderView::PlaceholderView(const QString &objectName, const QString &icon, const Look &look, QWidget *parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(this)), m_description(new QLabel(this)),
      m_buttonRow(new QWidget(this)), m_buttons(new QHBoxLayout(m_buttonRow))
{
    setObjectName(objectName);
    // The attribute covers child widgets too, so buttons in a placeholder that passes clicks would
    // not receive them.
    setAttribute(Qt::WA_TransparentForMouseEvents, look.passesClicks);
    auto *column = new QVBoxLayout(this);
    if (look.margin)
        column->setContentsMargins(*look.margin, *look.margin, *look.margin, *look.margin);
    if (look.spacing)
        column->setSpacing(*look.spacing);
    // Together with the stretch added last, this keeps the content in the vertical middle.
    column->addStretch(1);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    QFont big = m_title->font();
    // Relative to the label's own font: 10 points at the default scale of 1.35 become 13.5.
    big.setPointSizeF(big.pointSizeF() * look.titleScale);
    big.setWeight(look.titleWeight);
    m_title->setFont(big);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(look.titleWraps);
    // Plain text, so a name containing angle brackets is shown literally and not read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(objectName + QStringLiteral(".title"));
    // By role rather than by colour: a label on a base background draws with the text colour, not
    // the window text colour, and the role follows later palette changes too.
    if (look.titleDimmed)
        m_title->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_title);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setObjectName(objectName + QStringLiteral(".text"));
    if (look.descriptionDimmed)
        m_description->setForegroundRole(QPalette::PlaceholderText);
    m_description->setMinimumWidth(look.descriptionMinimumWidth);
    m_description->setMaximumWidth(look.descriptionMaximumWidth);
    m_description->hide();
    // A description of bounded width stays centred; an unbounded one takes the whole width, so
    // its wrapped lines get the height they need.
    if (look.descriptionMaximumWidth < QWIDGETSIZE_MAX)
        column->addWidget(m_description, 0, Qt::AlignHCenter);
    else
        column->addWidget(m_description);
    m_buttons->setContentsMargins(0, 6, 0, 0);
    m_buttons->setSpacing(12);
    // These two stretches centre the buttons and stay in the layout for good: insertion goes
    // before the last one, and clearing stops when only these two are left.
    m_buttons->addStretch(1);
    m_buttons->addStretch(1);
    m_buttonRow->hide();
    column->addWidget(m_buttonRow);
    column->addStretch(1);
    setThemeIcon(icon);
    // Hidden explicitly, so showing the parent does not reveal an empty notice; a non-empty title
    // does.
    hide();
}

void PlaceholderView::setThemeIcon(const QString &icon)
{
    QIcon image;
    if (!icon.isEmpty()) {
        image = QIcon::fromTheme(icon);
        // Without an icon theme the style's own pictures stand in.
        if (image.isNull())
            image = style()->standardIcon(icon == QStringLiteral("folder")      ? QStyle::SP_DirIcon
                                          : icon == QStringLiteral("edit-find") ? QStyle::SP_FileDialogContentsView
                                                                                : QStyle::SP_FileDialogDetailedView);
    }
    setIcon(image);
}

void PlaceholderView::setIcon(const QIcon &icon)
{
    // A null icon clears the old picture and hides the label, so it leaves no gap above the title.
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48));
    m_icon->setVisible(!icon.isNull());
}

// The texts are replaced even when the title is empty, so title() and description() then report
// the new values of a hidden notice.
void PlaceholderView::show(const QString &title, const QString &description)
{
    m_title->setText(title);
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    setVisible(!title.isEmpty());
}

void PlaceholderView::show(const QString &icon, const QString &title, const QString &description)
{
    setThemeIcon(icon);
    show(title, description);
}

void PlaceholderView::clearButtons()
{
    // Index 1 is the first item after the leading stretch. With two buttons the count runs 4, 3, 2
    // and the loop ends.
    while (m_buttons->count() > 2) {
        QLayoutItem *item = m_buttons->takeAt(1);
        // Later: the button may be the one whose click led here.
        if (QWidget *button = item->widget()) {
            // Taken out of the layout, the button is still a visible child of the row until its
            // deferred deletion, hence the hide.
            button->hide();
            button->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget.
        delete item;
    }
    m_buttonRow->hide();
}

// The button belongs to the row, so the returned pointer must not be used after clearButtons. The
// action is called without a check and must not be empty.
QPushButton *PlaceholderView::addButton(const QString &title, const QString &objectName, bool link, std::function<void()> action)
{
    auto *button = new QPushButton(title, m_buttonRow);
    button->setObjectName(objectName);
    if (link) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; }"));
    }
    connect(button, &QPushButton::clicked, this, [action] { action(); });
    // Before the trailing stretch, so buttons keep the order in which they were added: the first
    // goes to index 1, the second to index 2.
    m_buttons->insertWidget(m_buttons->count() - 1, button);
    m_buttonRow->show();
    return button;
}

void PlaceholderView::addWidget(QWidget *widget)
{
    m_buttons->insertWidget(m_buttons->count() - 1, widget);
    m_buttonRow->show();
}

QString PlaceholderView::title() const { return m_title->text(); }
QString PlaceholderView::description() const { return m_description->text(); }

// Call this before showing a title: moving a widget to a new parent hides it.
void PlaceholderView::overlay(QWidget *view)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(view);
    QWidget *target = area ? area->viewport() : view;
    setParent(target);
    setGeometry(target->rect());
    target->installEventFilter(new Follow(target, this));
}
