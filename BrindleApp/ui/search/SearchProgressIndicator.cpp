/*
 * Shows how far a search has got as a narrow bar with an optional text beside it. refresh()
 * derives the form afresh from the document's phase, progress and times, then sets visibility,
 * timer and figures to match, so it can be called after any change. The one-second timer calls the
 * same method, and runs only while the countdown is shown. wait() and waitText() work only from
 * the values passed in and touch no widget.
 */
#include "BrindleApp/ui/search/SearchProgressIndicator.h"

#include "AppLocalization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

SearchProgressIndicator::SearchProgressIndicator(SearchDocument *document, QWidget *parent)
    : QWidget(parent), m_document(document), m_bar(new QProgressBar(this)), m_text(new QLabel(this)),
      m_tick(new QTimer(this))
{
    setObjectName(QStringLiteral("search.progress"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_bar->setFixedWidth(100);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(8);
    m_text->setObjectName(QStringLiteral("search.progress.text"));
    row->addWidget(m_bar);
    row->addWidget(m_text);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &SearchProgressIndicator::refresh);
    // Without this first call the widget would show an untouched bar until someone refreshed it.
    refresh();
}

SearchProgressIndicator::Wait SearchProgressIndicator::wait(const QDateTime &startedAt, const QDateTime &estimatedEnd,
                                                            const QDateTime &now)
{
    // The floor of one second covers an end that equals or precedes the start: it keeps the bar's
    // range above zero and the bounds of the clamp below in order. With a start at 12:00:00, an
    // end at 12:00:20 and now at 12:00:05, the result is {20, 5}.
    const double total = std::max(double(startedAt.msecsTo(estimatedEnd)) / 1000.0, 1.0);
    // A clock set back before the start shows an empty bar, never a negative wait.
    const double elapsed = std::clamp(double(startedAt.msecsTo(now)) / 1000.0, 0.0, total);
    return {total, elapsed};
}

QString SearchProgressIndicator::waitText(const Wait &wait)
{
    // Rounding up means the countdown never shows 0 while time is left: 20 s in total with 19.2 s
    // gone leaves 0.8 s, shown as 1. Once elapsed reaches total the text changes instead.
    if (wait.elapsed < wait.total)
        return L10n::tr(ru("Ожидание: {0} с", QString::number(qint64(std::ceil(wait.total - wait.elapsed)))));
    return L10n::tr(ru("Приём ответов"));
}

void SearchProgressIndicator::refresh()
{
    m_form = Form::empty;
    const SearchDocument *document = m_document;
    const bool running = document && (document->phase() == SearchDocument::Phase::searching ||
                                      document->phase() == SearchDocument::Phase::arriving);
    // Waiting requests win over known times, so the countdown appears only when none is left. A
    // running search with neither stays empty and hidden.
    if (running && document->progress().waiting >= 1)
        m_form = Form::sending;
    else if (running && document->startedAt() && document->estimatedEnd())
        m_form = Form::timer;

    setVisible(m_form != Form::empty);
    if (m_form == Form::timer) {
        // Calling start() on a running QTimer begins its interval again, so refreshes arriving
        // more often than once a second would keep putting the tick off.
        if (!m_tick->isActive())
            m_tick->start();
    } else {
        m_tick->stop();
    }
    if (m_form == Form::sending) {
        const auto &p = document->progress();
        // A range of 0 to 0 would turn QProgressBar into a busy indicator, hence the lower limit
        // of 1.
        m_bar->setRange(0, std::max(p.total, 1));
        // Lost requests count as done too: 3 sent and 1 lost of 5 fill the bar to 4. The cap
        // matters because QProgressBar ignores a value outside its range.
        m_bar->setValue(std::min(p.sent + p.lost, std::max(p.total, 1)));
        m_text->hide();
        setToolTip(L10n::tr(ru("Отправка запросов на хабы")));
    } else if (m_form == Form::timer) {
        const Wait w = wait(*document->startedAt(), *document->estimatedEnd(), QDateTime::currentDateTimeUtc());
        // Tenths of a second keep the bar smooth without a float range.
        m_bar->setRange(0, int(w.total * 10));
        // A wait of 20 s gives a range of 200, and 5.25 s gone gives 52.
        m_bar->setValue(int(w.elapsed * 10));
        m_text->setText(waitText(w));
        m_text->show();
        setToolTip(L10n::tr(ru("Таймер ожидания ответов. Он не показывает процент найденных файлов; поздние ответы "
                               "продолжают поступать.")));
    }
}
