#pragma once
// The general tab: the interface language (applied at once, kept for the next start) and what the
// application icon's badge counts.
#include <QWidget>

class QComboBox;
class UserDefaults;

class GeneralSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsPane(UserDefaults &defaults, QWidget *parent = nullptr);

private:
    UserDefaults &m_defaults;
};
