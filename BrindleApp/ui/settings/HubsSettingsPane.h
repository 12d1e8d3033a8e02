#pragma once
// The hubs tab: connecting at launch (all marked favourites or chosen ones), the most hubs kept
// connected, how reconnecting works, looking for public hubs as download sources, and the public
// hub-list addresses.
#include <QSet>
#include <QWidget>

class PublicHubListStore;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SettingsHubRegistry;
class SettingsIntegerField;
class SettingsNote;

class HubsSettingsPane : public QWidget {
    Q_OBJECT
public:
    HubsSettingsPane(PublicHubListStore &store, SettingsHubRegistry &registry, QWidget *parent = nullptr);

    QSet<QString> selection() const;
    bool canRemove() const;
    void removeSelected();
    // Adds a typed address through the store; the refusal text, or nothing when it was added.
    std::optional<QString> addSource(const QString &text);

private:
    void refresh();
    void openAddSheet();
    void confirmRestore();

    PublicHubListStore &m_store;
    SettingsHubRegistry &m_registry;
    QCheckBox *m_autoConnect;
    QComboBox *m_mode;
    QToolButton *m_choose;
    SettingsNote *m_names;
    SettingsNote *m_autoNote;
    SettingsIntegerField *m_limit;
    class Stepper *m_stepper;
    QCheckBox *m_discovery;
    SettingsNote *m_found;
    SettingsNote *m_failures;
    QListWidget *m_lists;
    QToolButton *m_remove;
    QPushButton *m_restore;
};
