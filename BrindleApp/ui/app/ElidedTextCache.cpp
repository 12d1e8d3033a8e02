#include "BrindleApp/ui/app/ElidedTextCache.h"

#include <QFontMetrics>

template<typename Value, typename Make>
Value ElidedTextCache::lookUp(QHash<Key, Value> &kept, Key key, Make make)
{
    if (const auto found = kept.constFind(key); found != kept.constEnd())
        return *found;
    if (kept.size() >= capacity)
        kept.clear();
    ++m_layouts;
    Value made = make();
    kept.insert(std::move(key), made);
    return made;
}

QString ElidedTextCache::elided(const QString &text, const QFont &font, Qt::TextElideMode mode, int width)
{
    return lookUp(m_texts, Key{text, font, int(mode), width}, [&] { return QFontMetrics(font).elidedText(text, mode, width); });
}

int ElidedTextCache::width(const QString &text, const QFont &font)
{
    return lookUp(m_widths, Key{text, font, 0, 0}, [&] { return QFontMetrics(font).horizontalAdvance(text); });
}

const QStaticText &ElidedTextCache::laidOut(const QString &text, const QFont &font, Qt::TextElideMode mode, int width)
{
    Key key{text, font, int(mode), width};
    if (const auto found = m_laidOut.constFind(key); found != m_laidOut.constEnd())
        return *found;
    if (m_laidOut.size() >= capacity)
        m_laidOut.clear();
    QStaticText laid(elided(text, font, mode, width));
    // Never read as markup: a file called "<b>x" is drawn as it is called.
    laid.setTextFormat(Qt::PlainText);
    return *m_laidOut.insert(std::move(key), std::move(laid));
}
