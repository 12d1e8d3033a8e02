#pragma once
// The details column beside a browsed list: the selected entry (else the folder shown) and
// where the list came from, with the standing note that it is a read-only view.
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QScrollArea>

class QFormLayout;

class SavedFileListInspector : public QScrollArea {
    Q_OBJECT
public:
    explicit SavedFileListInspector(SavedFileListStore &store, QWidget *parent = nullptr);
    void refresh();
    // One line about a whole list for a row's tool tip.
    static QString totalDescription(const DCFileList &list);

private:
    SavedFileListStore &m_store;
    QWidget *m_content;
};
