#include "BrindleApp/hubs/ChatFilterStore.h"

namespace {
QString folded(const QString &text) { return text.trimmed().toCaseFolded(); }
}

void ChatFilterStore::setIgnoredNicks(const QStringList &nicks)
{
    emit aboutToChange();
    m_ignoredNicks = nicks;
}

void ChatFilterStore::setHiddenPhrases(const QStringList &phrases)
{
    emit aboutToChange();
    m_hiddenPhrases = phrases;
}

bool ChatFilterStore::hides(const QString &from, const QString &text) const
{
    const QString nick = folded(from);
    for (const QString &ignored : m_ignoredNicks) {
        if (!folded(ignored).isEmpty() && folded(ignored) == nick)
            return true;
    }
    const QString body = folded(text);
    for (const QString &phrase : m_hiddenPhrases) {
        if (!folded(phrase).isEmpty() && body.contains(folded(phrase)))
            return true;
    }
    return false;
}

void ChatFilterStore::setHidden(qint64 value)
{
    if (value == m_hidden)
        return;
    emit aboutToChange();
    m_hidden = value;
}
