#pragma once
// The rules tab: the switch for applying the automatic-download rules with a note on their state,
// the table of rules with add and remove, and the editor of the selected rule.
#include "BrindleApp/settings/SettingsSources.h"

#include <QSet>
#include <QUuid>
#include <QWidget>

class DownloadQueueStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QToolButton;
class QVBoxLayout;
class SettingsForm;
class SettingsIntegerField;
class SettingsNote;
class UserDefaults;

class RulesSettingsPane : public QWidget {
    Q_OBJECT
public:
    RulesSettingsPane(SettingsRulesStore &rules, DownloadQueueStore &queue, UserDefaults &defaults, QWidget *parent = nullptr);

    QSet<QUuid> selection() const { return m_selection; }
    void setSelection(const QSet<QUuid> &ids);
    // The selected rule highest in the list.
    std::optional<SettingsRule> chosen() const;
    void addRule();
    void removeSelected();

private:
    void refresh();
    void edit(const std::function<void(SettingsRule &)> &change);

    SettingsRulesStore &m_rules;
    DownloadQueueStore &m_queue;
    QSet<QUuid> m_selection;
    SettingsForm *m_form;
    QCheckBox *m_on;
    SettingsNote *m_note;
    QTableWidget *m_table;
    QToolButton *m_remove;
    QVBoxLayout *m_wordsRow;
    QVBoxLayout *m_scopeRow;
    QVBoxLayout *m_sizeRow;
    QVBoxLayout *m_actionRow;
    QLineEdit *m_pattern;
    QComboBox *m_scope;
    QComboBox *m_bound;
    SettingsIntegerField *m_size;
    QLabel *m_bytes;
    QCheckBox *m_ruleOn;
    QCheckBox *m_queues;
    SettingsNote *m_actionNote;
    bool m_refreshing = false;
};
