#pragma once
// The downloads tab: skipping files already had, searching for more sources, resuming at launch,
// dropping slow sources, priority by size, the downloads folder with its grouping and favourite
// folders, and tidying the queue.
#include <QWidget>

#include <functional>

class DownloadQueueStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class SettingsAlternateSearch;
class SettingsNamedPlaces;
class SettingsNote;
class SettingsQueueTidy;

class DownloadsSettingsPane : public QWidget {
    Q_OBJECT
public:
    // `chooseFolder` asks for a folder (an open panel by default) and hands it on; nothing for cancel.
    DownloadsSettingsPane(SettingsAlternateSearch &alternates, DownloadQueueStore &queue, SettingsNamedPlaces &named,
                          SettingsQueueTidy &tidy, std::function<void(std::function<void(const QString &)>)> chooseFolder = {},
                          QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class Cleanup { unavailable, duplicates };
    void refresh();
    void confirm(Cleanup cleanup);
    void setTidied(const QString &text);

    SettingsAlternateSearch &m_alternates;
    DownloadQueueStore &m_queue;
    SettingsNamedPlaces &m_named;
    SettingsQueueTidy &m_tidy;
    std::function<void(std::function<void(const QString &)>)> m_chooseFolder;
    bool m_removing = false;
    QCheckBox *m_skip;
    QCheckBox *m_search;
    QComboBox *m_interval;
    SettingsNote *m_last;
    QCheckBox *m_resume;
    SettingsNote *m_resumeNote;
    QCheckBox *m_dropSlow;
    SettingsNote *m_slowNote;
    QCheckBox *m_bySize;
    QLabel *m_root;
    QPushButton *m_clear;
    QPushButton *m_favourites;
    QComboBox *m_mode;
    QWidget *m_modeLine;
    QLabel *m_example;
    QPushButton *m_order;
    QPushButton *m_removeHopeless;
    QPushButton *m_removeDuplicates;
    SettingsNote *m_tidyNote;
    SettingsNote *m_tidied;
};
