/*
 * Builds a row of labels, kept in a hash under short text keys, and refills them from the queue
 * store, the scheduler and the preview. The constructor must create each key that update() looks
 * up, because QHash's operator[] inserts a null pointer for an unknown one. Nothing here
 * subscribes to changes, so the texts are as fresh as the last update() call.
 */
#include "BrindleApp/ui/queue/DownloadQueueFooter.h"

#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
// Dimming uses a palette role and not a fixed colour, so the label follows a change of theme.
QLabel *footerLabel(QWidget *bar, bool dimmed)
{
    auto *label = new QLabel(bar);
    if (dimmed)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
}

DownloadQueueFooter::DownloadQueueFooter(DownloadQueueStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("downloads.footer"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(12);
    for (const char *id : {"count", "selected", "free", "held", "storageNotice", "message"})
        m_items.insert(QString::fromLatin1(id), footerLabel(this, QByteArray(id) == "selected" || QByteArray(id) == "free"
                                                                  || QByteArray(id) == "held"));
    // The array sets the order from left to right; m_items is a hash and has no order of its own.
    for (const char *id : {"count", "selected", "free", "held", "storageNotice", "message"})
        row->addWidget(m_items[QString::fromLatin1(id)]);
    // Starts from the label's own palette so that only the text colour differs.
    QPalette red = m_items[QStringLiteral("message")]->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_items[QStringLiteral("message")]->setPalette(red);
    // The stretch takes up the spare width and so pushes "active", added after it, to the far end.
    row->addStretch(1);
    m_items.insert(QStringLiteral("active"), footerLabel(this, true));
    row->addWidget(m_items[QStringLiteral("active")]);
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        it.value()->setObjectName(QStringLiteral("downloads.footer.") + it.key());
    // Has to come after the loop, which has just named this label downloads.footer.storageNotice.
    m_items[QStringLiteral("storageNotice")]->setObjectName(QStringLiteral("downloads.storageNotice"));
    WorkspaceStatusBar::workspaceStatusBar(this);
}

void DownloadQueueFooter::update(const QSet<QUuid> &selectedFiles, std::optional<qint64> available,
                                 DownloadQueueScheduler *scheduler, DownloadPreview *preview)
{
    const auto &folder = m_store.folderFilter();
    // With neither a folder nor a search the number is that of the whole queue; with either it is
    // the store's totalCount().
    const bool whole = !folder && m_store.search().isEmpty();
    QLabel *count = m_items[QStringLiteral("count")];
    count->setText(QueueWindowTexts::footerCount(folder.has_value(), whole ? m_store.queue().count() : m_store.totalCount()));
    count->setToolTip(folder.value_or(QString()));

    qint64 selected = 0;
    qint64 bytes = 0;
    // Ids that have left the queue are passed over, so three chosen ids with one gone count as 2,
    // and the bytes are those of the two.
    for (const QUuid &id : selectedFiles) {
        if (const auto entry = m_store.queue().entry(id)) {
            ++selected;
            bytes += entry->job.selection.size;
        }
    }
    QLabel *selection = m_items[QStringLiteral("selected")];
    selection->setVisible(selected > 0);
    selection->setText(QueueWindowTexts::footerSelected(selected, bytes));

    QLabel *free = m_items[QStringLiteral("free")];
    const auto root = m_store.downloadRoot();
    // Needs both the folder and a figure for it. While either is missing the label is hidden and
    // keeps its old text.
    free->setVisible(root && available);
    if (root && available) {
        free->setText(QueueWindowTexts::footerFree(*available));
        free->setToolTip(QueueWindowTexts::footerFreeHelp(*root));
    }
    QLabel *held = m_items[QStringLiteral("held")];
    held->setVisible(m_store.queue().restartHeldCount() >= 1);
    held->setText(QueueWindowTexts::footerHeld(m_store.queue().restartHeldCount()));

    QLabel *message = m_items[QStringLiteral("message")];
    QLabel *storage = m_items[QStringLiteral("storageNotice")];
    const std::optional<QString> notice = scheduler ? scheduler->storageNotice() : std::nullopt;
    storage->setVisible(notice.has_value());
    if (notice) {
        // The 420 pixels limit the notice alone, and the warning sign comes on top. The tooltip
        // makes up for the cut with the longer help or, without one, the whole notice.
        storage->setText(QStringLiteral("⚠ ") + QFontMetrics(storage->font()).elidedText(*notice, Qt::ElideRight, 420));
        storage->setToolTip(scheduler->storageNoticeHelp().value_or(*notice));
    }

    // The preview's own trouble shows when the queue has nothing to say.
    const std::optional<QString> said = m_store.message() ? m_store.message() : (preview ? preview->message() : std::nullopt);
    message->setVisible(said.has_value());
    message->setText(said.value_or(QString()));
    message->setToolTip(message->text());

    QLabel *active = m_items[QStringLiteral("active")];
    const qsizetype running = m_store.running().size();
    active->setVisible(running > 0);
    active->setText(QStringLiteral("⬇ ") + QueueWindowTexts::footerActive(running));
}
