#pragma once
// What the file-list pane says, worked out from the list store alone: the full-size state view
// while no list is shown, the placeholder over an empty folder, the footer's crumbs and status
// line, and the inspector's rows. The widgets only lay these out.
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QList>
#include <QString>

#include <optional>

namespace SavedFileListTexts {

// "≥ " before the size of a folder whose listing is incomplete.
QString size(qint64 bytes, bool incomplete);

struct State {
    enum class Action { none, cancel, retry };
    QString title;
    QString icon; // freedesktop icon name
    std::optional<QString> description;
    // A progress bar (received of total) above the description.
    std::optional<std::pair<qint64, qint64>> progress;
    Action action = Action::none;
};
// The state view while the store holds no document.
State absent(const SavedFileListStore &store, bool canRetry);

struct Placeholder {
    QString title;
    QString icon;
    std::optional<QString> description;
    bool isSearch = false;
};
// The overlay over the table; none while the folder has rows or is still being filtered.
std::optional<Placeholder> placeholder(const SavedFileListStore &store, std::optional<qint64> liveClaim);

// Node ids from the root to the folder shown; an id the list does not hold ends the chain.
QList<qint64> chain(const SavedFileListStore &store);
QString crumbTitle(const SavedFileListStore &store, qint64 id);

QString status(const SavedFileListStore &store);
// The text the status line shows, its tool tip and its accessibility identifier.
struct StatusLine {
    QString text;
    QString tip;
    QString identifier;
};
StatusLine statusLine(const SavedFileListStore &store);

// One labelled row of the inspector; no label for a note.
struct Row {
    QString label;
    QString value;
};
struct Section {
    QString header;
    QList<Row> rows;
};
QList<Section> inspector(const SavedFileListStore &store);
QString totalDescription(const DCFileList &list, qint64 id);

} // namespace SavedFileListTexts
