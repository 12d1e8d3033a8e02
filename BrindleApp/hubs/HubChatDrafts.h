#pragma once
// The composer drafts of one hub, one text per conversation scope. Main thread only.
#include <QHash>
#include <QObject>
#include <QString>

class HubChatDrafts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString draft(const QString &scope) const { return m_drafts.value(scope); }
    // Every unsent text by scope; a scope without a draft has no key, a stored draft is never empty.
    const QHash<QString, QString> &texts() const { return m_drafts; }
    // An empty text removes the scope's draft.
    void set(const QString &text, const QString &scope);
    void clear();

signals:
    void aboutToChange();

private:
    QHash<QString, QString> m_drafts;
};
