/*
 * Builds the small widgets and icons from which the hub sheets and windows are put together. The
 * label functions share callout() for their reduced font, and the icon functions fall back step by
 * step when the desktop theme lacks a name. The widgets belong to the parent passed in, so callers
 * keep plain pointers and do not delete them.
 */
#include "BrindleApp/ui/hubs/HubSheetParts.h"

#include "AppLocalization/L10n.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace HubSheetParts {

namespace {
// Follows the size of the viewport it lies on. The viewport is both its parent and the object it
// filters, and eventFilter() relies on the two being the same.
class Overlay : public QLabel {
public:
    explicit Overlay(QWidget *viewport) : QLabel(viewport) { viewport->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The base class answers false, so the viewport still handles its own resize.
        return QLabel::eventFilter(watched, event);
    }
};

void callout(QLabel *label)
{
    QFont f = label->font();
    // A 10 point font becomes 9.2 points.
    f.setPointSizeF(f.pointSizeF() * 0.92);
    label->setFont(f);
}
}

QLabel *errorLine(QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setTextFormat(Qt::PlainText); // errors carry the hub's own words
    line->setObjectName(QStringLiteral("error"));
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setStyleSheet(QStringLiteral("color: #c62828;"));
    callout(line);
    line->hide();
    return line;
}

// An empty text hides the line, so it takes no room in the layout.
void showError(QLabel *line, const QString &text)
{
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    callout(label);
    return label;
}

QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

// Cancel is connected here, confirm is not: the caller decides what confirming does. The row has
// no parent until the caller adds it to a layout, while the buttons already belong to the dialog.
Buttons buttons(QDialog *dialog, const QString &confirmTitle)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(L10n::tr(ru("Отмена")), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise, so a focused cancel button
    // would take Return from the confirm button.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(confirmTitle, dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {row, cancel, confirm};
}

QLabel *overlay(QWidget *viewport)
{
    auto *label = new Overlay(viewport);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    // The filter reacts to later resizes, so the first size is set by hand.
    label->setGeometry(viewport->rect());
    label->hide();
    return label;
}

QIcon themedIcon(const QString &name)
{
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    // A theme may carry just the symbolic variant: "edit-copy" is tried first, then
    // "edit-copy-symbolic".
    const QString symbolic = name + QStringLiteral("-symbolic");
    return QIcon::hasThemeIcon(symbolic) ? QIcon::fromTheme(symbolic) : QIcon();
}

QIcon lockIcon()
{
    // Drawn once, on the first call, and shared afterwards. QPixmap needs a running GUI
    // application, so this must not be called before one exists.
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink(0x70, 0x70, 0x70);
        p.setPen(QPen(ink, 1.6));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, so 180 * 16 is a half circle, running over the top
        // from the right. Its ends lie at y = 5.5, where the two straight lines take over.
        p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 8));
        p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(3, 7.5, 10, 7), 1.5, 1.5);
        return QIcon(pixmap);
    }();
    return icon;
}

void setToolFace(QAbstractButton *button, const QString &iconName, const QString &glyph)
{
    const QIcon icon = themedIcon(iconName);
    if (icon.isNull())
        button->setText(glyph);
    else
        button->setIcon(icon);
}

QHBoxLayout *controlBar(QWidget *bar)
{
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(8);
    return row;
}

// open() returns at once, so the outcome arrives through the dialog's signals. The sheet deletes
// itself on closing: it must be created with new, and its pointer must not be used afterwards.
void present(QDialog *sheet)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(sheet->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->open();
}

}
