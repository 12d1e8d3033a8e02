/*
 * Composes one line from a magnet link and keeps it whole in m_full, from which elide() cuts a new
 * copy on present() and after a resize, so a widened banner gets its lost words back.
 */
#include "BrindleApp/ui/search/MagnetLinkBanner.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

MagnetLinkBanner::MagnetLinkBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("search.magnet"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 6, 20, 6);
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("insert-link")).pixmap(16, 16));
    row->addWidget(icon);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("search.magnet.text"));
    // The file name comes from the link, so plain text keeps markup in it from being rendered.
    m_text->setTextFormat(Qt::PlainText);
    // Without a small explicit minimum the label would ask for the width of its text and resist
    // narrowing.
    m_text->setMinimumWidth(1);
    row->addWidget(m_text, 1);
}

void MagnetLinkBanner::present(const MagnetLink &link, bool searched)
{
    m_full = text(link, searched);
    elide();
    m_text->setToolTip(help(link));
    setToolTip(help(link));
}

void MagnetLinkBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void MagnetLinkBanner::elide()
{
    // The name's start and the hint's end both matter: a long line loses its middle.
    const int room = m_text->contentsRect().width();
    // With no width to measure against, the text is set uncut.
    m_text->setText(room > 0 ? m_text->fontMetrics().elidedText(m_full, Qt::ElideMiddle, room) : m_full);
}

QString MagnetLinkBanner::text(const MagnetLink &link, bool searched)
{
    // A link without a file name is named by its root; an absent size just drops its part.
    QStringList parts{L10n::tr(ru("Ссылка: ")) + link.fileName().value_or(link.root())};
    if (link.size())
        parts << FileSize::text(*link.size());
    if (!searched)
        parts << L10n::tr(ru("нажмите «Найти», чтобы искать по TTH"));
    return parts.join(QStringLiteral(" · "));
}

QString MagnetLinkBanner::help(const MagnetLink &link)
{
    return L10n::tr(ru("TTH: {0}\nФайл из результатов будет предложено сохранить под именем из ссылки.", link.root()));
}
