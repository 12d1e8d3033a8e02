#pragma once
// The feedback window's content: opens the public tracker's bug or suggestion form in the browser
// (the bug form filled with the application's facts), shows those facts and copies them.
#include "BrindleApp/settings/SupportFeedback.h"

#include <QWidget>

#include <functional>

class QLabel;

class SupportFeedbackView : public QWidget {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QUrl &)>;
    // `open` shows an address in the user's browser (the desktop's by default).
    explicit SupportFeedbackView(SupportFeedback report, Opener open = {}, QWidget *parent = nullptr);

private:
    SupportFeedback m_report;
    Opener m_open;
    QLabel *m_copied;
};
