#pragma once
// The side pane of the downloads section: for one selected file its facts, the bar of what is on
// disk, its state and the people it comes from; for none or several, one line.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QScrollArea>

#include <optional>

class DownloadRangesBar;
class QGroupBox;
class QLabel;

class DownloadQueueInspector : public QScrollArea {
    Q_OBJECT
public:
    explicit DownloadQueueInspector(DownloadQueueStore &store, QWidget *parent = nullptr);
    // Shows the files `ids`: the texts of the page already shown change in place, so its scroll
    // place and a text being selected stay; a page of another shape is built anew.
    void show(const QSet<QUuid> &ids);

private:
    struct Person {
        QString nickname, hub, help, state;
        std::vector<DownloadSource> sources;
        friend bool operator==(const Person &, const Person &) = default;
    };
    // Everything the page shows; the page is touched only when this changes.
    struct Content {
        std::size_t count = 0; // files chosen
        QString language;      // the fixed captions' language: a switch builds the page anew
        QUuid id;
        QString name;
        std::optional<QString> folder;
        QString size, done, state, tth, sourcesTitle;
        ByteRanges ranges;
        qint64 total = 0;
        std::vector<Person> people;
        friend bool operator==(const Content &, const Content &) = default;
        bool sameShape(const Content &other) const
        {
            return count == other.count && language == other.language && id == other.id && folder.has_value() == other.folder.has_value()
                   && people.size() == other.people.size();
        }
    };
    struct PersonRow {
        QWidget *label;
        QLabel *nickname, *hub, *value;
    };
    Content describe(const QSet<QUuid> &ids) const;
    void build();
    void fill();

    DownloadQueueStore &m_store;
    std::optional<Content> m_content;
    QLabel *m_name = nullptr, *m_folder = nullptr, *m_size = nullptr, *m_done = nullptr, *m_state = nullptr, *m_tth = nullptr;
    DownloadRangesBar *m_bar = nullptr;
    QGroupBox *m_sources = nullptr;
    std::vector<PersonRow> m_people;
};
