#include "BrindleApp/ui/main/WorkspaceBrowserSheets.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"
#include "BrindleApp/ui/hubsession/HubNewConversationForm.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"

#include <QMessageBox>

WorkspaceBrowserSheets::WorkspaceBrowserSheets(WorkspaceBrowserTab &tab, WorkspaceHubRegistry *hubs, HubPasswordStore *passwords)
    : QObject(&tab), m_tab(tab), m_hubs(hubs), m_passwords(hubs ? passwords : nullptr)
{
}

WorkspaceBrowserSheets::~WorkspaceBrowserSheets()
{
    // Unanswered: a question the hub asked stays in its store and is asked again once the hub
    // is shown again.
    for (const QPointer<QWidget> &sheet : std::as_const(m_answering))
        if (sheet) {
            sheet->disconnect(this);
            delete sheet.data();
        }
}

void WorkspaceBrowserSheets::endsWithContent(QWidget *sheet)
{
    m_answering.removeIf([](const QPointer<QWidget> &open) { return open.isNull(); });
    m_answering.append(sheet);
}

void WorkspaceBrowserSheets::listError(const QString &text)
{
    // Why a user's list could not be opened, on this window; OK dismisses it.
    auto *alert = new QMessageBox(QMessageBox::Warning, QString(), L10n::tr(ru("Список файлов не открыт")), QMessageBox::Ok, m_tab.window());
    alert->setInformativeText(text);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void WorkspaceBrowserSheets::command(const HubUserCommandRequest &request)
{
    if (HubBrowserStore *hub = m_tab.store())
        HubUserCommandSheet::forStore(request, *hub, m_tab.window())->open();
}

void WorkspaceBrowserSheets::newConversation()
{
    QList<HubBrowserStore *> hubs;
    if (m_hubs)
        hubs = m_hubs->connectedStores();
    HubBrowserStore *hub = m_tab.store();
    if (!hub && !hubs.isEmpty())
        hub = hubs.first();
    if (!hub)
        return;
    if (hubs.isEmpty())
        hubs.append(hub);
    auto *form = new HubNewConversationForm(*hub, hubs, [this](HubBrowserStore *target, const QString &nick) {
        if (m_tab.actions() && target)
            m_tab.actions()->writeMessage(*target, nick);
    }, m_tab.window());
    form->setObjectName(QStringLiteral("messages.newConversation"));
    form->setAttribute(Qt::WA_DeleteOnClose);
    endsWithContent(form);
    form->setWindowModality(Qt::WindowModal);
    form->open();
}

void WorkspaceBrowserSheets::openPassword()
{
    HubBrowserStore *hub = m_tab.store();
    if (!hub || !m_tab.actions())
        return;
    const std::optional<QUuid> connection = hub->connectionID();
    // No keyring on the session bus: nothing can be remembered, so nothing is offered.
    const bool canRemember = m_passwords && m_passwords->canRemember();
    const HubScheme scheme = hub->activeAddress() ? hub->activeAddress()->scheme() : HubScheme::nmdc;
    auto *sheet = new HubPasswordSheet(hub->title(), scheme, hub->tls().has_value(), canRemember,
                                       [this, connection](const QString &password, bool remember) {
                                           return m_tab.actions()->submitPassword(connection, password, remember);
                                       },
                                       m_tab.window());
    if (hub->passwordNote())
        sheet->setReason(*hub->passwordNote());
    // The sheet answers one question of one connection: once that has ended (the hub stopped
    // asking, the session ended or gave way to another, the store went) it goes, whichever
    // content it belongs to, rather than answering for a session that no longer listens.
    connect(hub, &HubBrowserStore::aboutToChange, sheet,
            [sheet, asked = QPointer<HubBrowserStore>(hub), connection] {
                if (!asked || asked->connectionID() != connection || !asked->needsPassword())
                    sheet->close();
            },
            Qt::QueuedConnection);
    connect(hub, &QObject::destroyed, sheet, &QWidget::close);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    endsWithContent(sheet);
    m_passwordSheet = sheet;
    sheet->open();
}

void WorkspaceBrowserSheets::followPassword(const HubBrowserStore &hub, bool newConnection)
{
    // A question that ended takes its sheet along, whatever the sheet says: what the session
    // came to is shown on the hub's page.
    if (m_passwordSheet && (newConnection || !hub.needsPassword()))
        m_passwordSheet->close();
}

void WorkspaceBrowserSheets::showCertificate()
{
    HubBrowserStore *hub = m_tab.store();
    QWidget *window = m_tab.window();
    if (!hub || !m_tab.actions() || m_certificateSheet || !hub->certificateQuestion() || window == &m_tab || !window->isVisible())
        return;
    // A question is shown once: trusting or dismissing it clears it from the store.
    if (m_askedCertificate && *m_askedCertificate == *hub->certificateQuestion())
        return;
    m_askedCertificate = std::make_unique<HubCertificateQuestion>(*hub->certificateQuestion());
    auto *sheet = new HubCertificateSheet(hub->title(), *hub->certificateQuestion(), [this] { return m_tab.actions()->trustCertificate(); },
                                          window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Dismissed, the question leaves the store as well: nothing stays set that no one asks.
    const QUuid asked = hub->certificateQuestion()->id;
    connect(sheet, &QDialog::rejected, this, [store = QPointer<HubBrowserStore>(hub), asked] {
        if (store && store->certificateQuestion() && store->certificateQuestion()->id == asked)
            store->dismissCertificateQuestion();
    });
    endsWithContent(sheet);
    m_certificateSheet = sheet;
    sheet->open();
}
