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
