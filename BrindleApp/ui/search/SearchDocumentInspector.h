#pragma once
// The inspector column of a search: facts of the selected result (name, path, size, root, and
// either who answered or how many users and hubs did), facts of the search itself, one live line
// per hub the search went to, and two notes on how searching works. The name, path, root and
// nickname can be copied from their context menus. It changes nothing. Main thread only.
#include "BrindleApp/search/center/SearchCenter.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

class SearchDocumentInspector : public QWidget {
    Q_OBJECT
public:
    SearchDocumentInspector(SearchCenter *center, SearchDocument *document, QWidget *parent = nullptr);

    // Draws the inspector for the selected row's answer and group (none when nothing is selected).
    void present(const std::optional<SearchSource> &row, const std::optional<SearchGroup> &group);

    // The encoding line of a single answer, or none when it arrived as UTF-8.
    static std::optional<QString> encoding(const HubSearchResult &result);

private:
    QPointer<SearchCenter> m_center;
    QPointer<SearchDocument> m_document;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column;
};
