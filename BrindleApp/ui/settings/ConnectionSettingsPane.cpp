/*
 * Shows and changes the active mode, port, TLS, certificate and address-filter settings held by
 * the hub registry and the filter store. User actions go to those objects, and refresh then reads
 * the state back into the widgets, after an action or when one of the objects signals a change.
 * The port text is the exception: it stays in its field until applyPort hands it to the registry,
 * and refresh never overwrites it. Starting and stopping active mode run as coroutines, with
 * m_busy holding off a second request until settle reports the end.
 */
#include "BrindleApp/ui/settings/ConnectionSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubPinStore.h"
#include "BrindleApp/peers/IPFilterStore.h"
#include "BrindleApp/settings/SettingsIntegerText.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Waits for the work, then runs the callback if the pane still exists. The callers' callbacks
// capture a bare `this`, so the QPointer check is what keeps them from running on a destroyed
// pane. The parameters are taken by value because they must outlive the suspension; a reference
// could dangle by the time the work ends.
QCoro::Task<> settle(QCoro::Task<> work, QPointer<ConnectionSettingsPane> pane, std::function<void()> done)
{
    co_await std::move(work);
    if (pane)
        done();
}

// Returns at once: open() does not block, and the path arrives later through the callback.
// Cancelling never calls it. The panel deletes itself when closed, and the connection goes with
// it.
void openPanel(QWidget *window, std::function<void(const QString &)> chosen)
{
    auto *panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Открыть")));
    panel->setWindowTitle(L10n::tr(ru("Файл со списком адресов (ipfilter.dat, CIDR)")));
    QObject::connect(panel, &QFileDialog::fileSelected, panel, [chosen](const QString &path) { chosen(path); });
    panel->open();
}
}

ConnectionSettingsPane::ConnectionSettingsPane(IPFilterStore &filter, SettingsHubRegistry &registry,
                                               std::function<void(std::function<void(const QString &)>)> chooseFile, QWidget *parent)
    : QWidget(parent), m_filter(filter), m_registry(registry), m_chooseFile(std::move(chooseFile))
{
    // window() is asked for at the click, not here, since the pane may not have been placed in its
    // final window yet.
    if (!m_chooseFile)
        m_chooseFile = [this](std::function<void(const QString &)> chosen) { openPanel(window(), std::move(chosen)); };
    auto *form = new SettingsForm;
    auto *mode = form->addRow(L10n::tr(ru("Режим:")));
    m_active = new QCheckBox(L10n::tr(ru("Активный режим")), this);
    m_active->setObjectName(QStringLiteral("connectivity.toggle"));
    // Uses clicked, which setChecked does not emit, so refresh cannot start or stop anything. The
    // click has already flipped the box, and refresh sets it back to what the registry reports: if
    // the port is refused, for example, the box returns to unchecked.
    connect(m_active, &QCheckBox::clicked, this, [this](bool on) {
        setActiveMode(on);
        refresh();
    });
    mode->addWidget(m_active);
    m_state = new QLabel(this);
    m_state->setWordWrap(true);
    mode->addWidget(m_state);
    m_atLaunch = new QCheckBox(L10n::tr(ru("Включать активный режим при запуске")), this);
    m_atLaunch->setObjectName(QStringLiteral("connectivity.atLaunch"));
    connect(m_atLaunch, &QCheckBox::toggled, this, [this](bool on) { m_registry.setActiveAtLaunch(on); });
    mode->addWidget(m_atLaunch);
    mode->addWidget(new SettingsNote(L10n::tr(ru("В активном режиме другие пользователи могут подключаться к вам. "
                                                "Если оба клиента пассивные, установить прямое соединение нельзя."))));

    auto *port = form->addRow(L10n::tr(ru("Порт:")));
    auto *portLine = new QHBoxLayout;
    portLine->setSpacing(8);
    m_port = new QLineEdit(this);
    m_port->setObjectName(QStringLiteral("connectivity.port"));
    m_port->setPlaceholderText(L10n::tr(ru("Порт")));
    m_port->setFixedWidth(70);
    // Runs on Return or when the field loses focus, not at each keystroke, so a half-typed number
    // is not tried.
    connect(m_port, &QLineEdit::editingFinished, this, [this] {
        applyPort();
        refresh();
    });
    portLine->addWidget(m_port);
    auto *protocols = new QLabel(L10n::tr(ru("TCP и UDP")), this);
    SettingsLayout::setTone(protocols, SettingsLayout::Tone::secondary);
    portLine->addWidget(protocols);
    portLine->addStretch(1);
    port->addLayout(portLine);
    m_portNote = new SettingsNote;
    m_portNote->setObjectName(QStringLiteral("connectivity.port.note"));
    port->addWidget(m_portNote);

    auto *hubs = form->addRow(L10n::tr(ru("Хабы:")), 2);
    m_hubs = new QLabel(this);
    m_hubs->setObjectName(QStringLiteral("connectivity.hubs"));
    m_hubs->setWordWrap(true);
    hubs->addWidget(m_hubs);
    m_hubsAddress = new QLabel(this);
    SettingsLayout::setTone(m_hubsAddress, SettingsLayout::Tone::secondary);
    hubs->addWidget(m_hubsAddress);

    auto *encryption = form->addRow(L10n::tr(ru("Шифрование:")));
    m_tls = new QLabel(this);
    m_tls->setObjectName(QStringLiteral("connectivity.tls"));
    m_tls->setWordWrap(true);
    encryption->addWidget(m_tls);
    m_requireTLS = new QCheckBox(L10n::tr(ru("Только зашифрованные передачи (TLS)")), this);
    m_requireTLS->setObjectName(QStringLiteral("connectivity.requireTLS"));
    // Refreshes at once because the TLS note below depends on this choice.
    connect(m_requireTLS, &QCheckBox::toggled, this, [this](bool on) { m_registry.setRequireTLS(on); refresh(); });
    encryption->addWidget(m_requireTLS);
    m_askCertificates = new QCheckBox(L10n::tr(ru("Спрашивать о незаверенных сертификатах хабов")), this);
    m_askCertificates->setObjectName(QStringLiteral("connectivity.askCertificates"));
    connect(m_askCertificates, &QCheckBox::toggled, this, [this](bool on) { m_registry.pins().setAsksAboutCertificates(on); refresh(); });
    encryption->addWidget(m_askCertificates);
    m_tlsNote = new SettingsNote;
    encryption->addWidget(m_tlsNote);

    auto *ipFilter = form->addRow(L10n::tr(ru("IP-фильтр:")));
    m_filterOn = new QCheckBox(L10n::tr(ru("Блокировать адреса из списка")), this);
    m_filterOn->setObjectName(QStringLiteral("peers.ipFilter"));
    // No refresh here: the pane follows the store's changed signal, connected below.
    connect(m_filterOn, &QCheckBox::toggled, this, [this](bool on) { m_filter.setOn(on); });
    ipFilter->addWidget(m_filterOn);
    auto *fileLine = new QHBoxLayout;
    fileLine->setSpacing(8);
    m_choose = new QPushButton(this);
    m_choose->setObjectName(QStringLiteral("peers.ipFilter.choose"));
    connect(m_choose, &QPushButton::clicked, this, [this] {
        // The chooser may answer long after the click, when the pane is already gone, so the store
        // is reached through a guarded pointer.
        QPointer<ConnectionSettingsPane> self(this);
        m_chooseFile([self](const QString &path) {
            if (self)
                self->m_filter.load(path, true);
        });
    });
    fileLine->addWidget(m_choose);
    m_forget = new QPushButton(L10n::tr(ru("Убрать")), this);
    m_forget->setObjectName(QStringLiteral("peers.ipFilter.forget"));
    connect(m_forget, &QPushButton::clicked, this, [this] { m_filter.forget(); });
    fileLine->addWidget(m_forget);
    m_filterStatus = new QLabel(this);
    m_filterStatus->setObjectName(QStringLiteral("peers.ipFilter.status"));
    m_filterStatus->setWordWrap(true);
    fileLine->addWidget(m_filterStatus, 1);
    ipFilter->addLayout(fileLine);
    ipFilter->addWidget(new SettingsNote(L10n::tr(ru("Выберите файл в формате eMule или CIDR. Фильтр блокирует подключения к пользователям, но не к хабам."))));

    connect(&m_registry, &SettingsHubRegistry::changed, this, &ConnectionSettingsPane::refresh);
    connect(&m_registry.pins(), &HubPinStore::asksAboutCertificatesChanged, this, &ConnectionSettingsPane::refresh);
    connect(&m_filter, &IPFilterStore::changed, this, &ConnectionSettingsPane::refresh);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
    // refresh leaves the port text alone, so it is filled in separately here and at each showing.
    m_port->setText(QString::number(m_registry.activePort()));
    refresh();
}

void ConnectionSettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_port->setText(QString::number(m_registry.activePort()));
    // Makes this run's TLS identity once; the line reads "Preparing TLS…" until then.
    settle(m_registry.prepareTLS(), this, [this] { refresh(); });
    // Fills the pane without waiting for the TLS work, whose end brings a refresh of its own.
    refresh();
}

void ConnectionSettingsPane::hideEvent(QHideEvent *event)
{
    // Keeps a typed port when the pane is left. An empty field is passed over here, touching
    // neither the port nor the error.
    if (!m_port->text().isEmpty())
        applyPort();
    QWidget::hideEvent(event);
}

// Hands the typed port to the registry. An accepted port clears the error and the field is
// rewritten with the registry's value; a refused one sets the error and leaves the text to be
// corrected. While active mode is listening nothing happens, and an earlier error stays as it was.
void ConnectionSettingsPane::applyPort()
{
    if (m_registry.connectivity().kind == SettingsHubRegistry::Connectivity::Kind::listening)
        return;
    // The limits are those of int, so the cast below loses nothing, and judging the port is left
    // to setActivePort: 70000, for one, lies within these limits.
    const auto port = SettingsIntegerText::parsed(m_port->text(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (port && m_registry.setActivePort(int(*port))) {
        m_portError.reset();
        m_port->setText(QString::number(m_registry.activePort()));
    } else {
        m_portError = SettingsTexts::portError();
    }
}

// Starts or stops active mode without waiting for the result. A request made while another is
// running is dropped, not queued.
void ConnectionSettingsPane::setActiveMode(bool on)
{
    if (m_busy)
        return;
    // Already in the wanted state. A failed start does not count as listening, so switching on
    // again makes a new attempt.
    if (on == (m_registry.connectivity().kind == SettingsHubRegistry::Connectivity::Kind::listening))
        return;
    if (on) {
        // Takes over a port typed but not yet applied, so that the start uses it. Since the mode
        // is not listening here, applyPort does its full work and m_portError tells about this
        // very text.
        applyPort();
        if (m_portError)
            return;
    }
    // Set before the work begins: a QCoro task starts running at once and may finish inside
    // settle, and a flag set afterwards would then never be cleared.
    m_busy = true;
    settle(on ? m_registry.startActiveMode() : m_registry.stopActiveMode(), this, [this] {
        m_busy = false;
        refresh();
    });
}

// Copies the current state of the registry and the filter store into the widgets. It may run at
// any time once the constructor has built them all, and repeating it is harmless.
void ConnectionSettingsPane::refresh()
{
    using K = SettingsHubRegistry::Connectivity::Kind;
    const auto c = m_registry.connectivity();
    const bool listening = c.kind == K::listening;
    {
        const QSignalBlocker block(m_active);
        m_active->setChecked(listening);
    }
    m_active->setEnabled(!m_busy);
    const auto state = SettingsTexts::activeState(c, m_registry.inboundConnections());
    m_state->setText(state.value_or(QString()));
    m_state->setVisible(state.has_value());
    SettingsLayout::setTone(m_state, c.kind == K::failed ? SettingsLayout::Tone::red : SettingsLayout::Tone::primary);
    {
        // Without the blocker setChecked would emit toggled, and the handler would write the value
        // just read back to the registry. The braces end the blocking right after the change; the
        // other boxes are treated alike.
        const QSignalBlocker block(m_atLaunch);
        m_atLaunch->setChecked(m_registry.activeAtLaunch());
    }
    // Locked while listening, in step with applyPort, which ignores the text then, and also during
    // a start or stop.
    m_port->setEnabled(!listening && !m_busy);
    // The error takes the place of the router hint until a port is accepted.
    if (m_portError)
        m_portNote->setNote(*m_portError, SettingsLayout::Tone::red);
    else
        m_portNote->setNote(L10n::tr(ru("Если вы подключены через роутер, настройте проброс этого TCP/UDP-порта на этот компьютер. "
                                        "Менять порт можно, когда активный режим выключен.")));

    const auto hubs = m_registry.connectedHubs();
    m_hubs->setText(SettingsTexts::hubSummary(hubs));
    // The first connected hub that reports an address decides. If the first of three hubs gives
    // none and the other two do, the second one's is shown; if none does, the line is hidden.
    std::optional<QString> seen;
    for (const auto &h : hubs)
        if (h.externalIP) {
            seen = h.externalIP;
            break;
        }
    m_hubsAddress->setText(seen ? L10n::tr(ru("Хабы видят адрес {0}", *seen)) : QString());
    m_hubsAddress->setVisible(seen.has_value());

    const auto [tlsText, tlsBad] = SettingsTexts::tlsLine(m_registry.tlsFailure(), m_registry.hasTLSIdentity(), m_registry.tlsCapable());
    m_tls->setText(tlsText);
    SettingsLayout::setTone(m_tls, tlsBad ? SettingsLayout::Tone::red : SettingsLayout::Tone::primary);
    {
        const QSignalBlocker block(m_requireTLS);
        m_requireTLS->setChecked(m_registry.requireTLS());
    }
    const bool asks = m_registry.pins().asksAboutCertificates();
    {
        const QSignalBlocker block(m_askCertificates);
        m_askCertificates->setChecked(asks);
    }
    m_askCertificates->setToolTip(asks ? L10n::tr(ru("Незаверенный сертификат подтверждается один раз для каждого хаба; при автоподключении такой хаб пропускается."))
                                       : L10n::tr(ru("Без подтверждения неизвестные сертификаты принимаются автоматически. "
                                                     "Отпечаток сертификата в адресе хаба (?kp=) проверяется всегда.")));
    const auto [noteText, noteBad] = SettingsTexts::tlsNote(m_registry.requireTLS(), m_registry.tlsCapable());
    m_tlsNote->setNote(noteText, noteBad ? SettingsLayout::Tone::red : SettingsLayout::Tone::secondary);

    {
        const QSignalBlocker block(m_filterOn);
        m_filterOn->setChecked(m_filter.isOn());
    }
    // Having a path decides both buttons: with one, the file can be replaced or removed; without
    // one, it can just be chosen. Whether the filter is switched on plays no part.
    m_choose->setText(m_filter.path() ? L10n::tr(ru("Заменить…")) : L10n::tr(ru("Выбрать файл…")));
    m_forget->setVisible(m_filter.path().has_value());
    m_filterStatus->setText(m_filter.summary());
    SettingsLayout::setTone(m_filterStatus, m_filter.error() ? SettingsLayout::Tone::red : SettingsLayout::Tone::secondary);
}
