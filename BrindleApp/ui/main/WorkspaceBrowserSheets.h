#pragma once
// The sheets and alerts the main window's content opens over its window: the hub's password and
// certificate questions, a hub's user command, a new private conversation, and why a user's list
// could not be opened. The sheets that answer through the content end with it: the window lives
// on when its content is built anew for another hub, and an answer must not reach the old one.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class HubBrowserStore;
class HubPasswordStore;
struct HubCertificateQuestion;
struct HubUserCommandRequest;
class WorkspaceBrowserTab;
class WorkspaceHubRegistry;

class WorkspaceBrowserSheets : public QObject {
public:
    // `hubs` and `passwords` may be null; with both, the password sheet offers keeping the
    // password whenever a keyring answers.
    WorkspaceBrowserSheets(WorkspaceBrowserTab &tab, WorkspaceHubRegistry *hubs, HubPasswordStore *passwords);
    ~WorkspaceBrowserSheets() override;

    void listError(const QString &text);
    void command(const HubUserCommandRequest &request);
    // The form that starts a private conversation on one of the connected hubs.
    void newConversation();
    void openPassword();
    // The hub's certificate question, once per question, while the window is on screen.
    void showCertificate();
    // A new connection (or none) closes the password sheet of the old one; a hub that stops
    // asking closes it too, unless it shows a message the user has yet to read.
    void followPassword(const HubBrowserStore &hub, bool newConnection);

private:
    // `sheet` is deleted with this content, unanswered, if it is still open then.
    void endsWithContent(QWidget *sheet);

    WorkspaceBrowserTab &m_tab;
    WorkspaceHubRegistry *m_hubs;
    HubPasswordStore *m_passwords;
    QPointer<QWidget> m_certificateSheet;
    QPointer<QWidget> m_passwordSheet;
    QList<QPointer<QWidget>> m_answering; // the sheets whose buttons call back into the content
    std::unique_ptr<HubCertificateQuestion> m_askedCertificate;
};
