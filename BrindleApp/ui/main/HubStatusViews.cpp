/*
 * Builds three views that turn the state of the stores into labels. The status bar is passive: its
 * owner pushes each status in. The activity footer owns a model; store signals tell the model that
 * something is changing, the model's `linesChanged` refills the labels, and a minute timer moves
 * the running time. The inspector updates no row in place: `refresh` deletes the whole content and
 * builds it again from the hub store, the favorite and the password store. Signals that can come
 * in bursts or in the middle of a click are therefore put off to a later turn of the event loop.
 */
#include "BrindleApp/ui/main/HubStatusViews.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/search/center/SearchClock.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"
#include "BrindleApp/ui/main/NextTurn.h"
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceActivityModel.h"
#include "BrindleApp/workspace/WorkspaceStoreReading.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

HubBrowserStatusBar::HubBrowserStatusBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hub.status"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(5);
    row->addStretch(1);
    auto *spinner = new QProgressBar(this);
    // Equal bounds of 0 make Qt draw a busy bar without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 8);
    m_spinner = spinner;
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText); // may carry the hub's own words
    m_text->setObjectName(QStringLiteral("hub.status.connection"));
    row->addWidget(m_text);
}

// Replaces the text, tooltip and spinner together, so nothing of the previous status is left
// behind.
void HubBrowserStatusBar::setStatus(const HubBrowserStatus &status)
{
    m_text->setText(status.connectionText);
    m_text->setToolTip(status.connectionHelp);
    m_spinner->setVisible(status.showsConnectionProgress);
}

QString HubBrowserStatusBar::text() const { return m_text->text(); }
// Asks whether the spinner itself was hidden. `isVisible` would also be false for a spinner that
// is switched on in a bar whose window is not on screen yet.
bool HubBrowserStatusBar::showsProgress() const { return !m_spinner->isHidden(); }

// --- activity footer ---

WorkspaceActivityView::WorkspaceActivityView(const WorkspaceServices &services, std::shared_ptr<SearchClock> clock, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace.activity"));
    const UploadServer *server = services.server;
    const ShareStore *share = services.share;
    const TransferHistoryStore *history = services.history;
    const WorkspaceHubRegistry *hubs = services.hubs;
    // Copied out, like the store pointers above, because the model's reader keeps running after
    // this constructor returns, when the caller's `services` may be gone. The stores are held as
    // plain pointers and must stay alive for as long as the model reads them.
    const std::function<double()> speed = services.downloadSpeed;
    std::optional<qint64> startedAt;
    // A new footer keeps counting from the run's start, which the history store keeps.
    if (history)
        startedAt = clock->monotonicMs() - history->sessionMilliseconds();
    // With the clock at 500 000 ms and a session of 120 000 ms, the start passed here is 380 000,
    // so a footer made two minutes into the run does not begin at zero. Without a history store
    // the model gets no start.
    m_model = std::make_unique<WorkspaceActivityModel>(
        [server, share, history, hubs, speed] {
            // An empty `std::function` throws when called, so a missing speed source is read as 0.
            return WorkspaceStoreReading::activity(server, share, history, hubs, speed ? speed() : 0);
        },
        clock, startedAt);
    WorkspaceActivityModel *model = m_model.get();
    // One handler serves every source. Each store is optional and is connected only when present;
    // `this` as the context ends the connections together with the footer.
    auto changing = [model] { model->changing(); };
    if (services.downloads)
        connect(services.downloads, &DownloadQueueStore::willChange, this, changing);
    if (services.history)
        connect(services.history, &TransferHistoryStore::changed, this, changing);
    if (services.server) {
        connect(services.server, &UploadServer::recordsChanged, this, changing);
        connect(services.server, &UploadServer::countersChanged, this, changing);
    }
    if (services.share) {
        connect(services.share, &ShareStore::catalogChanged, this, changing);
        connect(services.share, &ShareStore::foldersChanged, this, changing);
    }
    if (services.registry)
        connect(services.registry, &HubRegistry::changed, this, changing);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    // Adds a label at the bottom of the column, so the order of the calls below is the order on
    // screen. Wrapped, muted text is the default for a line.
    auto line = [this, column](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setWordWrap(true);
        label->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(label);
        return label;
    };
    m_transfers = line("activity.transfers");
    // The transfers line leads the footer: it undoes the wrapping and the muted color that `line`
    // set, and gets a heavier font.
    m_transfers->setWordWrap(false);
    m_transfers->setForegroundRole(QPalette::WindowText);
    QFont medium = m_transfers->font();
    medium.setWeight(QFont::Medium);
    m_transfers->setFont(medium);
    m_state = line("activity.state");
    m_uploads = line("activity.uploads");
    m_session = line("activity.session");
    connect(model, &WorkspaceActivityModel::linesChanged, this, &WorkspaceActivityView::show);
    m_minute = new QTimer(this);
    // Time passes without any store signal, so the running time needs its own tick. Between store
    // changes the shown time can lag by up to a minute.
    m_minute->setInterval(60'000);
    connect(m_minute, &QTimer::timeout, this, &WorkspaceActivityView::showSession);
    m_minute->start();
    show();
}

// Defined here, where WorkspaceActivityModel is complete: the header only declares it, and
// `unique_ptr` needs the full type to delete it.
WorkspaceActivityView::~WorkspaceActivityView() = default;

// Fills the labels and does not make the widget visible, although within this class it hides
// `QWidget::show`. It runs once at the end of construction, so the lines are not blank until the
// first signal, and then on each `linesChanged`.
void WorkspaceActivityView::show()
{
    const WorkspaceActivityLines &lines = m_model->lines();
    m_transfers->setText(lines.transfers);
    m_transfers->setToolTip(lines.transfersHelp);
    m_state->setText(lines.state);
    m_state->setToolTip(lines.stateHelp);
    m_uploads->setText(lines.uploads);
    m_uploads->setToolTip(lines.uploadsHelp);
    showSession();
}

// Kept apart from `show` so that the timer rewrites this one line without touching the other
// three.
void WorkspaceActivityView::showSession()
{
    m_session->setText(m_model->sessionText());
    m_session->setToolTip(WorkspaceActivityTexts::sessionHelp());
}

QStringList WorkspaceActivityView::lines() const
{
    return {m_transfers->text(), m_state->text(), m_uploads->text(), m_session->text()};
}

// --- inspector ---

namespace {
QString dash() { return QStringLiteral("—"); }

// Explains in one sentence why the certificate was accepted. The system and unverified kinds
// return at once; a pinned one is split further by where the pin came from: the hub's address, a
// manual confirmation or the first connection.
QString trustText(const HubTrust &trust)
{
    switch (trust.kind()) {
    case HubTrust::Kind::system: return L10n::tr(ru("Сертификат проверен системным списком доверенных центров."));
    case HubTrust::Kind::unverified:
        return L10n::tr(ru("Соединение зашифровано; сертификат хаба никем не заверен, как у большинства DC-хабов."));
    case HubTrust::Kind::pinned: break;
    }
    // Only the pinned kind gets this far, and it must carry an origin, which is dereferenced
    // without a test.
    const HubPinOrigin &origin = *trust.origin();
    if (origin.isAddress())
        return L10n::tr(ru("Сертификат совпал с отпечатком из адреса хаба."));
    // An origin without a date gives an invalid QDateTime, which QLocale formats as an empty
    // string, so the sentence is still built, just without a date.
    const QString date = L10n::locale().toString(origin.date().value_or(QDateTime()), QLocale::ShortFormat);
    if (origin.isConfirmed())
        return L10n::tr(ru("Сертификат подтверждён вручную {0}.", date));
    // A certificate kept from the first connection is no one's word either, only the same as then.
    return L10n::tr(ru("Сертификат совпал с сертификатом первого подключения {0}.", date));
}

// The protocol alone, TLS or not.
QString plainProtocolName(const std::optional<HubAddress> &address)
{
    // No address counts as plain NMDC, as in `protocolName` below. For example, adcs gives "ADC"
    // here but the "in TLS" wording there.
    const HubScheme scheme = address ? address->scheme() : HubScheme::nmdc;
    return scheme == HubScheme::adc || scheme == HubScheme::adcs ? QStringLiteral("ADC") : QStringLiteral("NMDC");
}

QString protocolName(const std::optional<HubAddress> &address)
{
    switch (address ? address->scheme() : HubScheme::nmdc) {
    case HubScheme::nmdc: return QStringLiteral("NMDC");
    case HubScheme::nmdcs: return L10n::tr(ru("NMDC в TLS"));
    case HubScheme::adc: return QStringLiteral("ADC");
    case HubScheme::adcs: return L10n::tr(ru("ADC в TLS"));
    }
    // Reached only for a value outside the enumerators; the switch has no default, so the compiler
    // can point out a scheme that was added without a name.
    return QStringLiteral("NMDC");
}

QLabel *valueLabel(const QString &text, QWidget *parent, bool copyable)
{
    // Values come from the hub and its certificate: shown as written, never as markup.
    auto *label = new QLabel(parent);
    // Set before the text: with the default AutoText format, QLabel would render a value that
    // looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    if (copyable) {
        label->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(label, &QWidget::customContextMenuRequested, label, [label](const QPoint &at) {
            // The inspector is rebuilt while the menu is open (the hub is polled every second),
            // which deletes this label: the text is taken now, never read from it later.
            const QString text = label->text();
            // `exec` runs its own event loop, which is how a rebuild can happen meanwhile. The
            // menu has no parent, so deleting the label does not delete the menu, and the label is
            // last used to compute the position, before that loop starts.
            QMenu menu;
            menu.addAction(L10n::tr(ru("Скопировать")), [text] { QApplication::clipboard()->setText(text); });
            menu.exec(label->mapToGlobal(at));
        });
    }
    return label;
}

// A full-width line without a caption. The default role mutes it as a hint; callers pass
// WindowText for lines that must stand out, such as errors and the reason for trust.
QLabel *note(const QString &text, QWidget *parent, QPalette::ColorRole role = QPalette::PlaceholderText)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setForegroundRole(role);
    return label;
}
}

HubBrowserInspector::HubBrowserInspector(HubBrowserStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("hub.inspector"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The inner widget follows the width of the scroll area, so long values wrap instead of
    // keeping their own width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    m_body = new QVBoxLayout(inner);
    m_body->setContentsMargins(12, 12, 12, 12);
    m_body->setSpacing(12);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    // Chat lines change the store many times a second: a hidden inspector reads it when shown,
    // a shown one once per burst.
    auto *later = new NextTurn(this, [this] {
        // Nothing is lost by skipping a hidden inspector, because `showEvent` refreshes it before
        // it is seen again.
        if (isVisible())
            refresh();
    });
    if (store)
        connect(store, &HubBrowserStore::aboutToChange, later, &NextTurn::request);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, later, &NextTurn::request);
    // Built at once, so `m_content` exists and `texts` has something to return even before the
    // inspector is first shown.
    refresh();
}

// HubFavorite is only declared in the header, so the `unique_ptr` holding it has to be destroyed
// here, where the type is complete.
HubBrowserInspector::~HubBrowserInspector() = default;

void HubBrowserInspector::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void HubBrowserInspector::setFavorite(const std::optional<HubFavorite> &favorite)
{
    // Equal means both absent or both present with equal values. Setting the same favorite again
    // then costs no rebuild and leaves a text selection in the labels alone.
    const bool same = favorite ? (m_favorite && *m_favorite == *favorite) : !m_favorite;
    if (same)
        return;
    m_favorite = favorite ? std::make_unique<HubFavorite>(*favorite) : nullptr;
    refresh();
}

// Active means that the snapshot holds an endpoint; with no snapshot or no endpoint the answer is
// passive. `QString::number` writes the port without digit grouping: 41200, not 41,200.
QString HubBrowserInspector::connectivity(HubBrowserStore &store)
{
    if (store.snapshot() && store.snapshot()->activeEndpoint) {
        const HubActiveEndpoint &endpoint = *store.snapshot()->activeEndpoint;
        return L10n::tr(ru("Активный · {0}:{1}", endpoint.ip, QString::number(endpoint.port)));
    }
    return L10n::tr(ru("Пассивный"));
}

void HubBrowserInspector::refresh()
{
    // Takes every section, label and button with it, and the layout drops its item by itself.
    // Pointers to rows must therefore not be kept across a refresh; what has to survive one lives
    // in members such as `m_forgotten` and `m_forgetError`.
    delete m_content;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_body->insertWidget(0, m_content);
    // True only on the first run, when the content is the sole item. The stretch added then stays
    // below it, so later runs count 2 and do not add another.
    if (m_body->count() == 1)
        m_body->addStretch(1);

    auto section = [this, column](const QString &title) {
        auto *box = new QGroupBox(title, m_content);
        auto *form = new QFormLayout(box);
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        form->setLabelAlignment(Qt::AlignLeft);
        column->addWidget(box);
        return std::pair{box, form};
    };
    // Null when there was no store or when it has been destroyed since, as `m_store` is a
    // QPointer. Each use below has to allow for that.
    HubBrowserStore *store = m_store.data();
    const std::optional<HubAddress> address = store ? store->activeAddress() : std::nullopt;
    const QString current = address ? address->canonicalURL() : QString();

    QString state = L10n::tr(ru("Соединение с хабом"));
    if (store && store->isConnected())
        state = L10n::tr(ru("Подключён"));
    else if (store && store->hasSession())
        state = L10n::tr(ru("Подключение"));
    auto [connection, form] = section(state);
    // A favorite takes precedence over the live connection, for the address and for the nickname
    // below; a dash stands in when neither is known.
    const QString shownAddress = m_favorite ? m_favorite->address : (address ? current : dash());
    form->addRow(L10n::tr(ru("Адрес")), valueLabel(shownAddress, connection, true));
    QString nick = dash();
    if (m_favorite)
        nick = m_favorite->nickname;
    else if (store && !store->activeNickname().isEmpty())
        nick = store->activeNickname();
    form->addRow(L10n::tr(ru("Псевдоним")), valueLabel(nick, connection, false));
    // The favorite on show is not the hub this window is connected to, or there is no connection
    // address at all. The user count, status and password rows describe the live connection, so
    // they are left out. The addresses are compared as text, the favorite's against the canonical
    // URL.
    if (m_favorite && (!address || m_favorite->address != current)) {
        form->addRow(note(L10n::tr(ru("Не подключён")), connection));
    } else if (store) {
        if (store->snapshot() && store->snapshot()->userCount)
            form->addRow(L10n::tr(ru("Пользователи")), valueLabel(QLocale::system().toString(*store->snapshot()->userCount), connection, false));
        form->addRow(note(store->status(), connection));
        addPasswordRows(form, connection);
    }

    // The section exists only while the store has a TLS report; a connection without one is
    // described in words under the abilities at the end.
    if (store && store->tls()) {
        const HubTLSReport &tls = *store->tls();
        auto [encryption, rows] = section(L10n::tr(ru("Шифрование")));
        rows->addRow(L10n::tr(ru("Протокол")), valueLabel(tls.version, encryption, false));
        const QString subject = tls.certificate.subject().isEmpty() ? dash() : tls.certificate.subject();
        rows->addRow(L10n::tr(ru("Сертификат")), valueLabel(subject, encryption, false));
        // A certificate that gives no end date gets no row at all, unlike an empty subject, which
        // is shown as a dash.
        if (tls.certificate.notAfter())
            rows->addRow(L10n::tr(ru("Действителен до")),
                         valueLabel(L10n::locale().toString(tls.certificate.notAfter()->date(), QLocale::ShortFormat), encryption, false));
        const QString print = HubCertificateSheet::keyprintText(tls.certificate.keyprint());
        QLabel *printLabel = valueLabel(print, encryption, true);
        // The fingerprint is one long unbroken string. `valueLabel` turned wrapping on, so it is
        // turned off again, and the Ignored policy below keeps the label's natural width from
        // widening the inspector. The part that is cut off can still be read in the tooltip or
        // copied from the menu.
        printLabel->setWordWrap(false);
        printLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        printLabel->setToolTip(print);
        printLabel->setMinimumWidth(0);
        printLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        rows->addRow(L10n::tr(ru("Отпечаток")), printLabel);
        rows->addRow(note(trustText(tls.trust), encryption, QPalette::WindowText));
        // Only a certificate confirmed by hand offers this button. System trust, an unverified
        // certificate, and a pin from the address or the first connection have none.
        if (tls.trust.origin() && tls.trust.origin()->isConfirmed()) {
            auto *button = new QPushButton(L10n::tr(ru("Забыть сертификат")), encryption);
            button->setObjectName(QStringLiteral("inspector.forget"));
            button->setToolTip(L10n::tr(ru("При следующем подключении сертификат снова нужно будет подтвердить")));
            connect(button, &QPushButton::clicked, this, &HubBrowserInspector::forget);
            rows->addRow(button);
            // `forget` leaves its outcome in members and then refreshes, because a label it added
            // itself would be deleted by that refresh.
            if (m_forgotten)
                rows->addRow(note(L10n::tr(ru("Забыт. Подействует при следующем подключении.")), encryption));
            if (m_forgetError) {
                QLabel *error = note(*m_forgetError, encryption, QPalette::WindowText);
                error->setStyleSheet(QStringLiteral("color: #c62828;"));
                rows->addRow(error);
            }
        }
    }

    // Always present, even without a store: the defaults then read as NMDC and passive.
    auto [abilities, facts] = section(L10n::tr(ru("Возможности")));
    facts->addRow(L10n::tr(ru("Протокол")), valueLabel(protocolName(address), abilities, false));
    facts->addRow(L10n::tr(ru("Режим")), valueLabel(store ? connectivity(*store) : L10n::tr(ru("Пассивный")), abilities, false));
    facts->addRow(note(L10n::tr(ru("Доступны поиск на хабе, списки файлов пользователей, скачивание и раздача папки, выбранной в "
                                   "настройках. Все запросы запускаются вручную.")),
                       abilities));
    // The same test as in `connectivity`, so the mode row and the explanation below agree.
    const bool active = store && store->snapshot() && store->snapshot()->activeEndpoint;
    // Ends with a space because the second sentence is appended directly. An adc address without a
    // TLS report gives "ADC без TLS: …".
    const QString first = store && store->tls() ? L10n::tr(ru("Соединение с хабом идёт внутри TLS. "))
                                                : L10n::tr(ru("{0} без TLS: соединение с хабом не шифруется. ", plainProtocolName(address)));
    const QString second = active ? L10n::tr(ru("Результаты поиска приходят напрямую, а пользователи подключаются к вам сами. "
                                                "Автоматические перенаправления отключены."))
                                  : L10n::tr(ru("Поиск пассивный: хаб отдаёт урезанный набор результатов. Открыть порт можно в "
                                                "настройках, на панели «Подключение». Автоматические перенаправления отключены."));
    facts->addRow(note(first + second, abilities));
}

void HubBrowserInspector::setPasswords(HubPasswordStore *passwords)
{
    m_passwords = passwords;
    // On the next turn: a word may change while a button of this inspector is still being
    // clicked (the forget's), and the refresh replaces every button.
    if (m_passwords)
        m_passwords->watchWords(this, [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (isVisible())
                        refresh();
                },
                Qt::QueuedConnection);
        });
    // Shows what the password store already holds, without waiting for its first word. Passing
    // null makes the password rows disappear here.
    refresh();
}

// The pair under which a password is looked up: canonical hub URL and nickname, taken from the
// live connection and not from the favorite. Without a store, an address or a nickname there is no
// key, and the rows and the forget action then do nothing.
std::optional<std::pair<QString, QString>> HubBrowserInspector::passwordKey() const
{
    if (!m_store || !m_store->activeAddress() || m_store->activeNickname().isEmpty())
        return std::nullopt;
    return std::pair{m_store->activeAddress()->canonicalURL(), m_store->activeNickname()};
}

void HubBrowserInspector::addPasswordRows(QFormLayout *form, QWidget *box)
{
    const auto key = passwordKey();
    if (!m_passwords || !key)
        return;
    // The button and the word below are independent: once a password is forgotten the button is
    // gone, while the word about that forget can still be shown.
    const bool saved = m_passwords->remembers(key->first, key->second);
    if (saved) {
        auto *button = new QPushButton(L10n::tr(ru("Забыть пароль")), box);
        button->setObjectName(QStringLiteral("inspector.forgetPassword"));
        button->setToolTip(L10n::tr(ru("При следующем подключении хаб снова спросит пароль")));
        connect(button, &QPushButton::clicked, this, &HubBrowserInspector::forgetPassword);
        form->addRow(button);
    }
    // Only what the newest save or forget of this password came to: an older one's words would
    // contradict it.
    if (const auto word = m_passwords->word(key->first, key->second)) {
        QLabel *line = note(word->text, box, word->problem ? QPalette::WindowText : QPalette::PlaceholderText);
        line->setObjectName(word->problem ? QStringLiteral("inspector.forgetPassword.error") : QStringLiteral("inspector.password.word"));
        if (word->problem)
            line->setStyleSheet(QStringLiteral("color: #c62828;"));
        form->addRow(line);
    }
}

void HubBrowserInspector::forgetPassword()
{
    const auto key = passwordKey();
    if (!m_passwords || !key)
        return;
    // The task is not awaited, so the click returns while the keyring may still be working. The
    // coroutine gets a guarded pointer and its own copy of the key, because the inspector can be
    // closed before it finishes.
    forgetInKeyring(QPointer(this), m_passwords, *key);
}

// The keyring's item and the record both go; the password store tells what the forget came to,
// then and later, and the inspector, watching its words, shows them (see `addPasswordRows`). The
// password store lives as long as the application, longer than any window.
QCoro::Task<> HubBrowserInspector::forgetInKeyring(QPointer<HubBrowserInspector> self, HubPasswordStore *passwords,
                                                  std::pair<QString, QString> key)
{
    co_await passwords->forget(key.first, key.second);
    // The inspector may have been deleted during the wait. The refresh is queued because `forget`
    // may also finish without suspending, in which case this still runs inside the click on a
    // button that the refresh deletes.
    if (self)
        QMetaObject::invokeMethod(self.data(), [self] {
            if (self)
                self->refresh();
        }, Qt::QueuedConnection);
}

void HubBrowserInspector::forget()
{
    if (m_store && m_store->activeAddress()) {
        // Drops the pin for the connected hub's address. On failure the message is kept for the
        // next build and the method returns early, so the note that the certificate was forgotten
        // is not set.
        const auto result = m_store->pins().forget(*m_store->activeAddress());
        if (!result) {
            m_forgetError = L10n::tr(HubPinStore::message(result.error()));
            refresh();
            return;
        }
    }
    m_forgotten = true;
    refresh();
}

// Walks the widget tree from the top, so a section's title comes before the labels inside it.
// Button texts are not included.
QStringList HubBrowserInspector::texts() const
{
    QStringList all;
    if (!m_content)
        return all;
    for (QObject *child : m_content->findChildren<QWidget *>()) {
        if (auto *box = qobject_cast<QGroupBox *>(child))
            all.append(box->title());
        else if (auto *label = qobject_cast<QLabel *>(child))
            all.append(label->text());
    }
    return all;
}
