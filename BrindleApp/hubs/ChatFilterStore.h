#pragma once
// The chat filter: ignored nicknames and hidden phrases, with a count of the messages it hid.
// Main thread only.
#include <QObject>
#include <QStringList>

class ChatFilterStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QStringList ignoredNicks() const { return m_ignoredNicks; }
    QStringList hiddenPhrases() const { return m_hiddenPhrases; }
    void setIgnoredNicks(const QStringList &nicks);
    void setHiddenPhrases(const QStringList &phrases);

    bool hides(const QString &from, const QString &text) const;
    qint64 hidden() const { return m_hidden; }
    void setHidden(qint64 value);

signals:
    void aboutToChange();

private:
    QStringList m_ignoredNicks;
    QStringList m_hiddenPhrases;
    qint64 m_hidden = 0;
};
