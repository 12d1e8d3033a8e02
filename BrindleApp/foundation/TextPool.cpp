/*
 * Hands back a stored QString equal to the one passed in, so equal long texts use one implicitly
 * shared buffer.
 */
#include "BrindleApp/foundation/TextPool.h"

TextPool &TextPool::hubs()
{
    static auto *pool = new TextPool(4'000); // lives as long as the process, like the texts it hands out
    return *pool;
}

TextPool &TextPool::names()
{
    static auto *pool = new TextPool(40'000);
    return *pool;
}

namespace {
// The UTF-8 length of a text, counted no further than `enough`.
qsizetype utf8Bytes(const QString &text, qsizetype enough)
{
    qsizetype bytes = 0;
    // Stops once `enough` is reached, so a long text costs no full scan: with 16, eight Cyrillic
    // letters of 2 bytes each end the loop.
    for (qsizetype i = 0; i < text.size() && bytes < enough; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A valid pair is one 4-byte character, so its second half is skipped; a lone
            // surrogate counts as 3.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}
}

QString TextPool::shared(const QString &text)
{
    if (utf8Bytes(text, minimumBytes) < minimumBytes)
        return text;
    std::lock_guard guard(m_lock);
    const auto found = m_values.constFind(text);
    if (found != m_values.constEnd())
        return *found;
    // Key and value share one buffer; at the limit the text goes back without being stored.
    if (m_values.size() < m_limit)
        m_values.insert(text, text);
    return text;
}

qsizetype TextPool::size() const
{
    std::lock_guard guard(m_lock);
    return m_values.size();
}
