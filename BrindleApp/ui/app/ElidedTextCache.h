#pragma once
// Elided texts and text widths kept between paints. Laying a text out (shaping it) is most of what
// a row's paint costs, and a view repaints its rows many times a second while downloads run with
// texts that seldom change: each text is laid out once per font and width and then reused. The
// result is exactly what QFontMetrics gives.
#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

class ElidedTextCache {
public:
    // `text` cut with `mode` to fit `width` pixels in `font`.
    QString elided(const QString &text, const QFont &font, Qt::TextElideMode mode, int width);
    // The same cut text laid out once for drawing: a painter draws a kept layout without shaping
    // the text again (shaping is most of what drawing a short text costs). Valid until the next
    // call.
    const QStaticText &laidOut(const QString &text, const QFont &font, Qt::TextElideMode mode, int width);
    // `text`'s advance in `font`.
    int width(const QString &text, const QFont &font);

    // How many texts were laid out so far (each a miss of the cache).
    qint64 layouts() const { return m_layouts; }

private:
    struct Key {
        QString text;
        QFont font;
        int mode = 0;
        int width = 0;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.text, key.font, key.mode, key.width); }
    template<typename Value, typename Make>
    Value lookUp(QHash<Key, Value> &kept, Key key, Make make);

    // Enough for every row a view shows at a few widths; past that it starts afresh, so texts of
    // rows long gone do not pile up.
    static constexpr qsizetype capacity = 512;
    QHash<Key, QString> m_texts;
    QHash<Key, int> m_widths;
    QHash<Key, QStaticText> m_laidOut;
    qint64 m_layouts = 0;
};
