/*
 * Keeps what the links tab shows: the last answer from the desktop, and the failure text of the
 * last attempt. refresh() asks on a worker thread and stores the answer back on the pane's own
 * thread; makeDefault() runs an attempt and then refreshes. Both announce new state through
 * changed(), after which the text and button methods work from the stored answer without querying
 * xdg-mime.
 */
#include "BrindleApp/app/LinksSettingsPane.h"

#include "AppLocalization/L10n.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

LinksSettingsPane::LinksSettingsPane(LinkHandlers handlers, QObject *parent) : QObject(parent), m_handlers(std::move(handlers)) {}

void LinksSettingsPane::refresh()
{
    // xdg-mime takes a second on an idle machine and several on a busy one: the desktop is read on
    // a worker so the window never waits for it. Only the newest read is shown.
    const quint64 read = ++m_reads;
    auto *watcher = new QFutureWatcher<QHash<QString, QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, read] {
        // Comes before the check below, so the watcher of an outdated read is freed as well.
        watcher->deleteLater();
        // With two refreshes under way m_reads is 2, so the answer of read 1 is dropped even if it
        // arrives last.
        if (read != m_reads)
            return;
        m_current = watcher->result();
        m_answered = true;
        emit changed();
    });
    // The worker gets its own copy of the handlers and never touches the pane, which may be
    // destroyed while a query is still running.
    watcher->setFuture(QtConcurrent::run([handlers = m_handlers] {
        QHash<QString, QString> map;
        for (const LinkHandlers::Kind &kind : LinkHandlers::kinds()) {
            const QUrl url(kind.sample, QUrl::StrictMode);
            if (!url.isValid())
                continue;
            // A kind without an answer gets no entry, and the missing entry is what the rows read
            // as "no application".
            if (const std::optional<QString> application = handlers.application(url))
                map.insert(kind.id, *application);
        }
        return map;
    }));
}

void LinksSettingsPane::makeDefault(const LinkHandlers::Kind &kind)
{
    // Clears the note of an earlier attempt at once, so it does not stand there while the new one
    // runs.
    m_problem.reset();
    emit changed();
    // The pane is also the context of the request, so the report is dropped when the pane goes
    // away and the captured pointer is not used after that.
    m_handlers.makeDefault(kind, this, [this](std::optional<QString> failure) {
        if (failure)
            m_problem = L10n::tr(ru("Система не изменила программу по умолчанию: {0}", *failure));
        else
            m_problem.reset();
        // The note shows at once; the rows follow when the desktop answers.
        emit changed();
        // Needed after a failure too: one scheme may have failed while others were changed.
        refresh();
    });
}

QString LinksSettingsPane::handlerText(const LinkHandlers::Kind &kind) const
{
    if (!m_answered)
        return QStringLiteral("…");
    const auto it = m_current.constFind(kind.id);
    // Also the case when the query failed or timed out, since application() returns nothing then.
    if (it == m_current.cend())
        return L10n::tr(ru("Приложение не выбрано"));
    if (LinkHandlers::isThisApplication(*it))
        return QStringLiteral("KestrixDC++");
    return LinkHandlers::displayName(*it);
}

QString LinksSettingsPane::currentText(const LinkHandlers::Kind &kind) const
{
    return L10n::tr(ru("Сейчас: {0}", handlerText(kind)));
}

bool LinksSettingsPane::canMakeDefault(const LinkHandlers::Kind &kind) const
{
    if (!m_answered)
        return false;
    const auto it = m_current.constFind(kind.id);
    // No entry becomes an empty optional, which is not this application, so the button can be
    // pressed when no default is known.
    return !LinkHandlers::isThisApplication(it == m_current.cend() ? std::nullopt : std::optional<QString>(*it));
}

QString LinksSettingsPane::rowLabel(const LinkHandlers::Kind &kind)
{
    return kind.id == u"magnet" ? L10n::tr(ru("Ссылки magnet:")) : L10n::tr(ru("Адреса хабов:"));
}

QString LinksSettingsPane::buttonTitle() { return L10n::tr(ru("Использовать KestrixDC++")); }

QString LinksSettingsPane::kindNote(const LinkHandlers::Kind &kind)
{
    // The hub row lists its schemes as they are written in links; that needs no translation.
    if (kind.id == u"hubs")
        return kind.title;
    return L10n::tr(ru("KestrixDC++ открывает magnet-ссылки Direct Connect. Эта настройка также меняет приложение для "
                       "magnet-ссылок торрентов."));
}

QString LinksSettingsPane::openingLabel() { return L10n::tr(ru("Открытие ссылок:")); }

QStringList LinksSettingsPane::openingNotes()
{
    return {L10n::tr(ru("Кнопка «Использовать KestrixDC++» назначает его приложением по умолчанию для выбранного типа ссылок.")),
            L10n::tr(ru("Ссылка на хаб открывает окно подключения, а ссылка на файл открывает поиск. Чтобы начать, нажмите "
                        "«Подключиться» или «Найти»."))};
}

std::optional<QString> LinksSettingsPane::problemText() const { return m_problem; }
