#pragma once
// The logic behind the finished section's widgets: the query made of the section's state, the
// rules that enable the file actions, finding a file at the moment of an action and what the
// user is told when it is gone, the preview toggle and its arrow keys, the row menu's content,
// clearing by direction and the pagination bar's texts. No widgets here; the view supplies the
// desktop's open, reveal and folder calls.
#include "BrindleApp/history/FinishedHistoryPage.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/workspace/UserMenu.h"
#include "BrindleApp/workspace/WorkspaceSectionTabs.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

enum class FinishedFolderShortcut { optionCommandR, optionCommandO, controlCommandO };

namespace FinishedSection {
inline const QString columnsKey = QStringLiteral("table.finished.columns.v1");
inline const QString widthsKey = QStringLiteral("table.finished.widths.v1");
inline const QString shortcutKey = QStringLiteral("finished.folderShortcut.v1");

using Direction = std::optional<FinishedTransfer::Direction>;
QList<WorkspaceSectionTab<Direction>> tabs();

FinishedFolderShortcut shortcutFromRaw(const std::optional<QString> &raw);
// The key chord in this platform's notation ("Ctrl+Alt+R").
QString shortcutText(FinishedFolderShortcut shortcut);

// Begins with a slash or a tilde.
bool isAbsolute(const QString &path);
// Absolute and marked missing in the file states.
bool isMissing(const FinishedTransfer &entry, const QHash<QUuid, FinishedFileState> &states);

// Column texts.
QString durationText(double elapsed);
QString usersHelp(const FinishedTransfer &entry, const std::function<QString(const QString &)> &hubTitle);
QString nameHelp(const FinishedTransfer &entry);
QString folderHelp(const FinishedTransfer &entry);
QString sizeHelp(const FinishedTransfer &entry);
QString groupSummary(const FinishedHistoryPage::Group &group);

// Pagination bar.
int pages(qint64 total);
QString countText(const FinishedHistoryPage &page);
QString pageText(const FinishedHistoryPage &page);
QString clearTitle(Direction direction);
QSet<QUuid> clearIDs(const FinishedTransfers &entries, Direction direction);

struct EmptyState {
    QString title;
    QString icon;
    QString description;
};
// None while rows are on show or a page is being built.
std::optional<EmptyState> emptyState(bool hasRows, bool updating, bool loading, const QString &filter);
std::optional<QString> statusText(bool loading, bool updating);
}

// The section's own state and the actions on it. `history` outlives it.
class FinishedSectionState {
public:
    explicit FinishedSectionState(TransferHistoryStore &history) : m_history(history) {}

    FinishedSection::Direction direction;
    QString filter;
    QList<FinishedHistorySort> sort{FinishedHistorySort{FinishedHistorySort::Field::finished, false}};
    int pageIndex = 0;
    QSet<QUuid> selection;
    std::optional<QString> previewPath;

    FinishedHistoryQuery query() const { return {direction, filter, sort, pageIndex}; }

    const FinishedTransfer *entry(const QUuid &id) const;
    bool canReveal(const QSet<QUuid> &ids) const;
    bool canOpenFolder(const QSet<QUuid> &ids) const;
    bool canClear() const;
    // The file of the one entry, looked for now; sets or clears the history's message.
    std::optional<QString> locate(const QSet<QUuid> &ids);
    // The folder to open, or the folder-not-found message and none.
    std::optional<QString> folderToOpen(const QSet<QUuid> &ids);
    // The preview toggle: the path now previewed, none when closed.
    void preview(const QSet<QUuid> &ids);
    // Arrow keys while previewing; whether the key was used.
    bool move(int step, const FinishedTransfers &rows);
    // Space: whether it was used.
    bool spacePressed();
    // The selection follows the previewed file, and a new selection moves the preview.
    void previewChanged(const FinishedTransfers &rows);
    void selectionChanged();
    // Rows whose file is known to be there, in order.
    FinishedTransfers previewable(const FinishedTransfers &rows) const;

    QString copiedTTHs(const QSet<QUuid> &ids) const;
    bool hasTTH(const QSet<QUuid> &ids) const;
    QList<UserMenuPerson> people(const QSet<QUuid> &ids) const;
    void removeFromHistory(const QSet<QUuid> &ids);
    void clear();
    void setMessage(std::optional<QString> text);

    TransferHistoryStore &history() { return m_history; }

private:
    TransferHistoryStore &m_history;
};
