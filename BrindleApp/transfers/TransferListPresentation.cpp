/*
 * Keeps the newest builder behind a single-shot timer; the timer path and a direct refreshNow
 * share the comparison that decides whether rowsChanged goes out.
 */
#include "BrindleApp/transfers/TransferListPresentation.h"

TransferListPresentation::TransferListPresentation(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &TransferListPresentation::fire);
}

void TransferListPresentation::request(Builder builder)
{
    m_latest = std::move(builder);
    // Restarting an active timer would push the rebuild back with each request, so a steady stream
    // could starve it.
    if (!m_timer.isActive())
        m_timer.start();
}

void TransferListPresentation::refreshNow(const Builder &builder)
{
    std::vector<TransferRow> rows = builder();
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    emit rowsChanged();
}

void TransferListPresentation::stop()
{
    m_timer.stop();
    m_latest.reset();
}

void TransferListPresentation::fire()
{
    std::optional<Builder> builder = std::move(m_latest);
    // A moved-from optional stays engaged. Clearing it before the call also lets a request made
    // during the rebuild keep its builder.
    m_latest.reset();
    if (builder)
        refreshNow(*builder);
}
