#include "BrindleApp/ui/app/ElidedTextCache.h"

#include <QFontMetrics>
#include <QTransform>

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
    const auto layOut = [&font](const QString &shown) {
        QStaticText laid(shown);
        // Never read as markup: a file called "<b>x" is drawn as it is called.
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), font);
        return laid;
    };
    // Most texts fit their cell. The layout kept for drawing measures the whole text as well as
    // cutting it would, so a text that fits is shaped once, not once to cut and once to draw.
    // Its width can only exceed the text's advance (by a last glyph's overhang), so "fits" here
    // means the cut would have kept it whole; anything else is cut as QFontMetrics cuts it. A
    // trailing space counts for the cut but not for the layout's width, and a single character
    // is never cut: both take the cutting path, as does a text about twice too long to fit (that
    // guess only saves the try; what is drawn is the same either way).
    const bool mayFit = mode == Qt::ElideNone
                        || qint64(text.size()) * QFontMetrics(font).averageCharWidth() <= 2 * qint64(width);
    if (width >= 0 && text.size() > 1 && !text.back().isSpace() && mayFit) {
        ++m_layouts;
        QStaticText whole = layOut(text);
        if (mode == Qt::ElideNone || whole.size().width() <= width)
            return *m_laidOut.insert(std::move(key), std::move(whole));
    }
    return *m_laidOut.insert(std::move(key), layOut(elided(text, font, mode, width)));
}
