#include "BrindleApp/ui/transfers/TransferProgressCell.h"

#include "BrindleApp/transfers/TransfersSection.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

void TransferProgressCell::paintPie(QPainter *painter, const QRectF &rect, double fraction, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    painter->setPen(QPen(color, 1.2));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(r);
    QPainterPath slice;
    const QRectF inner = r.adjusted(1.5, 1.5, -1.5, -1.5);
    slice.moveTo(inner.center());
    slice.arcTo(inner, 90, -360.0 * std::clamp(fraction, 0.0, 1.0));
    slice.closeSubpath();
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPath(slice);
    painter->restore();
}

void TransferProgressCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const qint64 done = index.data(doneRole).toLongLong();
    const qint64 total = index.data(totalRole).toLongLong();
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect cell = opt.rect.adjusted(4, 0, -4, 0);
    const QRectF pieRect(cell.left(), cell.center().y() - pieSize / 2.0 + 0.5, pieSize, pieSize);
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor ink = selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Highlight);
    if (const auto fraction = TransferProgressText::pie(done, total))
        paintPie(painter, pieRect, *fraction, ink);

    const QString text = TransferProgressText::text(done, total);
    if (text.isEmpty())
        return;
    QRect textRect = cell;
    textRect.setLeft(cell.left() + pieSize + spacing);
    painter->save();
    const QFont font = opt.font;
    painter->setFont(font);
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText)
                             : opt.palette.color(QPalette::PlaceholderText));
    const QString shown = m_texts.elided(text, font, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    painter->restore();
}

QSize TransferProgressCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), pieSize + 4));
    return size;
}

ForwardProgressBar::ForwardProgressBar(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    show(0);
}

QProgressBar *ForwardProgressBar::show(double value)
{
    const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    const int scaled = int(std::lround(clamped * 1000));
    if (m_bar && scaled >= m_bar->value()) {
        if (m_bar->value() != scaled)
            m_bar->setValue(scaled);
        return m_bar;
    }
    // A bar never runs backwards: a lower value gets a fresh bar.
    delete m_bar;
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setValue(scaled);
    layout()->addWidget(m_bar);
    return m_bar;
}

QSize ForwardProgressBar::sizeHint() const
{
    const int height = m_bar ? std::max(6, m_bar->sizeHint().height()) : 6;
    return {30, height};
}
