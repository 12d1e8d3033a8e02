#pragma once
// Three small views of a workspace window: the hub status bar under a section pane, the
// activity footer under the sidebar, and the hub inspector on the window's right edge.
#include "BrindleApp/hubwindow/HubBrowserStatus.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class HubBrowserStore;
class HubPasswordStore;
struct HubFavorite;
class QFormLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class SearchClock;
class WorkspaceActivityModel;
struct WorkspaceServices;

// One line at the trailing edge: a spinner while connecting and the connection text, with the
// details and notices as its tooltip.
class HubBrowserStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit HubBrowserStatusBar(QWidget *parent = nullptr);
    void setStatus(const HubBrowserStatus &status);
    QString text() const;
    bool showsProgress() const;

private:
    QWidget *m_spinner;
    QLabel *m_text;
};

// The footer under the sidebar: speeds, this run's downloads and uploads, the running time.
class WorkspaceActivityView : public QWidget {
    Q_OBJECT
public:
    WorkspaceActivityView(const WorkspaceServices &services, std::shared_ptr<SearchClock> clock, QWidget *parent = nullptr);
    ~WorkspaceActivityView() override;

    WorkspaceActivityModel &model() const { return *m_model; }
    QStringList lines() const;

private:
    void show();
    void showSession();

    std::unique_ptr<WorkspaceActivityModel> m_model;
    QLabel *m_transfers;
    QLabel *m_state;
    QLabel *m_uploads;
    QLabel *m_session;
    QTimer *m_minute;
};

// The facts of the window's hub connection: which hub, how it is encrypted and why its
// certificate is trusted, what the connection can do; a confirmed certificate and a saved
// password can be forgotten.
class HubBrowserInspector : public QWidget {
    Q_OBJECT
public:
    HubBrowserInspector(HubBrowserStore *store, QWidget *parent = nullptr);
    ~HubBrowserInspector() override;

    void setFavorite(const std::optional<HubFavorite> &favorite);
    // Rebuilds the sections from the store.
    void refresh();
    // The text of every label, in order (for tests and accessibility).
    QStringList texts() const;
    void forget();
    // Where saved hub passwords are kept; without it no password can be forgotten here.
    void setPasswords(HubPasswordStore *passwords);
    // Forgets the password saved for the connection's hub and nickname: the next login asks.
    void forgetPassword();
    static QCoro::Task<> forgetInKeyring(QPointer<HubBrowserInspector> self, HubPasswordStore *passwords,
                                         std::pair<QString, QString> key);

    static QString connectivity(HubBrowserStore &store);

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::optional<std::pair<QString, QString>> passwordKey() const;
    void addPasswordRows(QFormLayout *form, QWidget *box);

    QPointer<HubBrowserStore> m_store;
    std::unique_ptr<HubFavorite> m_favorite;
    bool m_forgotten = false;
    std::optional<QString> m_forgetError;
    HubPasswordStore *m_passwords = nullptr;
    QVBoxLayout *m_body;
    QWidget *m_content = nullptr;
};
