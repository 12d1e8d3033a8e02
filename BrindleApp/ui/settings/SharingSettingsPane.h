#pragma once
// The sharing tab: the shared folders and single files with their indexing state and published
// names, where the share stands, how often it is refreshed, the name patterns never shared, the
// upload slots and the sharing of verified parts of unfinished downloads.
#include "BrindleApp/settings/ShareRow.h"

#include <QSet>
#include <QWidget>

#include <functional>

class PartialShare;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SettingsForm;
class SettingsIntegerField;
class SettingsNote;
class ShareStore;
class UploadSlots;

class SharingSettingsPane : public QWidget {
    Q_OBJECT
public:
    // `reveal` shows a file or folder in the file manager (the desktop's own by default).
    SharingSettingsPane(ShareStore &store, UploadSlots &slotBook, PartialShare &partial,
                        std::function<void(const QString &)> reveal = {}, QWidget *parent = nullptr);

    QList<ShareRow> rows() const { return ShareRow::rows(m_store); }
    QSet<QString> selection() const;
    void requestRemoval();
    void commitSkip();
    // The rename action each folder line is given.
    void rename(const ShareRow &row, const QString &name);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildRows();
    void rebuildState();
    void setSlots(qint64 n);

    ShareStore &m_store;
    UploadSlots &m_slots;
    PartialShare &m_partial;
    std::function<void(const QString &)> m_reveal;
    SettingsForm *m_form;
    QListWidget *m_list;
    QLabel *m_hint;
    QToolButton *m_remove;
    QToolButton *m_revealButton;
    QVBoxLayout *m_stateRow;
    QVBoxLayout *m_refreshRow;
    QWidget *m_state = nullptr;
    QComboBox *m_refreshMinutes;
    QPushButton *m_refresh;
    QLineEdit *m_skip;
    SettingsIntegerField *m_slotField;
    class Stepper *m_stepper;
    QCheckBox *m_partialSwitch;
    QLabel *m_partialStatus;
    QList<ShareRow> m_shown;
};
