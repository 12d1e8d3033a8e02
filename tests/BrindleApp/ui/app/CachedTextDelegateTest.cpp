// A table drawn by the delegate that keeps its cut texts looks, pixel for pixel, as the style
// draws it: plain, cut at the end or at the head, Cyrillic, dimmed, with an icon, selected and
// current, a name that looks like markup; and a repaint with nothing changed lays no text out anew.
#include "BrindleApp/ui/app/CachedTextDelegate.h"
#include "BrindleApp/ui/app/HeadElidedDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// The style's own delegate, cutting at the head as `HeadElidedDelegate` does.
class StyleHeadCut : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};

void fill(QStandardItemModel &model)
{
    const QStringList texts = {
        QStringLiteral("Some.Show.S01E01.1080p.mkv"),
        QStringLiteral("Скачивается с двух пиров, осталось немного"),
        QStringLiteral("/home/user/Downloads/Shows/A very long folder name indeed"),
        QStringLiteral("1,5 МБ/с"),
        QString(),
        QStringLiteral("gypsy jQ"),
        QStringLiteral("<b>Not bold</b> &amp; kept.txt"),
    };
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_ArrowDown);
    model.setColumnCount(4);
    for (int r = 0; r < 6; ++r) {
        QList<QStandardItem *> row;
        for (int c = 0; c < 4; ++c) {
            auto *item = new QStandardItem(texts[(r + c) % texts.size()]);
            item->setTextAlignment(Qt::AlignVCenter | Qt::AlignLeft);
            if (c == 1 && r % 2 == 0)
                item->setIcon(icon);
            if (c == 2)
                item->setForeground(QApplication::palette().color(QPalette::PlaceholderText));
            row << item;
        }
        model.appendRow(row);
    }
}

QImage drawn(QStandardItemModel &model, QStyledItemDelegate *plain, QStyledItemDelegate *head)
{
    QTableView view;
    view.setModel(&model);
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setTextElideMode(Qt::ElideRight);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.verticalHeader()->hide();
    view.verticalHeader()->setDefaultSectionSize(22);
    view.setItemDelegate(plain);
    view.setItemDelegateForColumn(3, head);
    for (int c = 0; c < 4; ++c)
        view.setColumnWidth(c, 60 + 40 * c);
    view.resize(520, 180);
    view.selectRow(2);
    view.setCurrentIndex(model.index(2, 1));
    return view.grab().toImage();
}

} // namespace

TEST(CachedTextDelegate, DrawsTheCellsAsTheStyleDoesAndLaysOutEachTextOnce)
{
    QStandardItemModel model;
    fill(model);
    auto *styled = new QStyledItemDelegate(&model);
    auto *styledHead = new StyleHeadCut(&model);
    auto *cached = new CachedTextDelegate(&model);
    auto *cachedHead = new HeadElidedDelegate(&model);
    const QImage byStyle = drawn(model, styled, styledHead);
    const QImage byCache = drawn(model, cached, cachedHead);
    ASSERT_FALSE(byStyle.isNull());
    EXPECT_EQ(byStyle, byCache);

    const qint64 laidOut = cached->layouts() + cachedHead->layouts();
    EXPECT_GT(laidOut, 0);
    drawn(model, cached, cachedHead);
    EXPECT_EQ(cached->layouts() + cachedHead->layouts(), laidOut);
}
