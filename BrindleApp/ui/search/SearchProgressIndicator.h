#pragma once
// The search pane's progress in its status bar: while requests still wait in the hubs' queues, a
// bar of the hubs done; then a countdown of the wait for answers, redrawn once a second. It never
// claims to show how many files were found. Empty when the search is not running.
#include "BrindleApp/search/center/SearchDocument.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

class SearchProgressIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Form { empty, sending, timer };

    explicit SearchProgressIndicator(SearchDocument *document, QWidget *parent = nullptr);

    void refresh();
    Form form() const { return m_form; }

    // The timer's figures at `now`: the wait D and the time E since the start, in seconds.
    struct Wait {
        double total = 1;
        double elapsed = 0;
    };
    static Wait wait(const QDateTime &startedAt, const QDateTime &estimatedEnd, const QDateTime &now);
    static QString waitText(const Wait &wait);

private:
    QPointer<SearchDocument> m_document;
    QProgressBar *m_bar;
    QLabel *m_text;
    QTimer *m_tick;
    Form m_form = Form::empty;
};
