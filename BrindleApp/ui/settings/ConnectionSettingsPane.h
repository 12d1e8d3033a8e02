#pragma once
// The connection tab: active mode and its port, how the connected hubs see us, encrypted
// transfers, questions about unverified hub certificates, and the IPv4 block list.
#include <QWidget>

#include <functional>

class IPFilterStore;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsHubRegistry;
class SettingsNote;

class ConnectionSettingsPane : public QWidget {
    Q_OBJECT
public:
    // `chooseFile` asks for the block-list file (an open panel by default); nothing for cancel.
    ConnectionSettingsPane(IPFilterStore &filter, SettingsHubRegistry &registry,
                           std::function<void(std::function<void(const QString &)>)> chooseFile = {}, QWidget *parent = nullptr);

    void applyPort();
    void setActiveMode(bool on);
    const std::optional<QString> &portError() const { return m_portError; }

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    IPFilterStore &m_filter;
    SettingsHubRegistry &m_registry;
    std::function<void(std::function<void(const QString &)>)> m_chooseFile;
    bool m_busy = false;
    std::optional<QString> m_portError;
    QCheckBox *m_active;
    QLabel *m_state;
    QCheckBox *m_atLaunch;
    QLineEdit *m_port;
    SettingsNote *m_portNote;
    QLabel *m_hubs;
    QLabel *m_hubsAddress;
    QLabel *m_tls;
    QCheckBox *m_requireTLS;
    QCheckBox *m_askCertificates;
    SettingsNote *m_tlsNote;
    QCheckBox *m_filterOn;
    QPushButton *m_choose;
    QPushButton *m_forget;
    QLabel *m_filterStatus;
};
