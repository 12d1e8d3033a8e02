#pragma once
// Holds the rows the transfers table shows and rebuilds them at most once per half second
// however often the stores change: the first request of a quiet spell starts the wait, later
// ones only replace the builder, and the newest builder runs when the wait ends. Rows equal to
// the ones on show are not published again. Main thread only.
#include "BrindleApp/transfers/TransferRow.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class TransferListPresentation : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<std::vector<TransferRow>()>;
    static constexpr std::chrono::milliseconds delay{500};

    explicit TransferListPresentation(QObject *parent = nullptr);
    void request(Builder builder);
    void refreshNow(const Builder &builder);
    void stop();
    const std::vector<TransferRow> &rows() const { return m_rows; }
    bool isPending() const { return m_timer.isActive(); }
    // Tells this list's wait from others' where timers are listed (a profile, a slice log).
    void setTimerName(const QString &name) { m_timer.setObjectName(name); }

signals:
    void rowsChanged();

private:
    void fire();
    std::vector<TransferRow> m_rows;
    std::optional<Builder> m_latest;
    QTimer m_timer;
};
