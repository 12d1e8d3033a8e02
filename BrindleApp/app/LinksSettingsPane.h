#pragma once
// The "links" settings tab, without its widgets: per kind of link the application the desktop
// opens it with now, whether "use KestrixDC++" can be pressed, the texts of the rows and notes,
// and the failure of the last attempt. Read afresh from the desktop by refresh() each time the
// tab is shown and after every attempt; the answer comes later, through changed().
#include "BrindleApp/app/LinkHandlers.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class LinksSettingsPane : public QObject {
    Q_OBJECT
public:
    explicit LinksSettingsPane(LinkHandlers handlers = LinkHandlers(), QObject *parent = nullptr);

    void refresh();
    // The button's action. Reports through changed() when the attempt has ended.
    void makeDefault(const LinkHandlers::Kind &kind);

    // Kind id → desktop file id of the application that opens it; no entry when none does.
    const QHash<QString, QString> &current() const { return m_current; }
    const std::optional<QString> &problem() const { return m_problem; }

    // "KestrixDC++" when it is us, the other application's name, or "no application" ("…" before
    // the first answer).
    QString handlerText(const LinkHandlers::Kind &kind) const;
    // "Сейчас: " and the handler text.
    QString currentText(const LinkHandlers::Kind &kind) const;
    bool canMakeDefault(const LinkHandlers::Kind &kind) const;
    static QString rowLabel(const LinkHandlers::Kind &kind);
    static QString buttonTitle();
    static QString kindNote(const LinkHandlers::Kind &kind);
    static QString openingLabel();
    static QStringList openingNotes();
    // The red note, while there is a problem.
    std::optional<QString> problemText() const;

signals:
    void changed();

private:
    LinkHandlers m_handlers;
    QHash<QString, QString> m_current;
    std::optional<QString> m_problem;
    quint64 m_reads = 0;
    // Until the desktop has answered a refresh, no row reads as chosen or not.
    bool m_answered = false;
};
