/*
 * Keeps a toolbar button and a status line in step with the hub user table by recomputing both
 * from the models whenever those signal. Neither widget caches users or counts: the button asks
 * the table for its selection, and the bar asks the store and the table again. Model signals and a
 * notice handed in from outside end in the same kind of refresh, so the result depends on the
 * current state and not on the order of events.
 */
#include "BrindleApp/ui/hubsession/HubUsersBars.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QHBoxLayout>

#include <limits>

HubUserToolbarButton::HubUserToolbarButton(HubUserTable &table, const QString &title, const QString &icon, const QString &help,
                                           std::function<bool(const HubUser &)> allows,
                                           std::function<void(const HubUser &)> action, QWidget *parent)
    : QToolButton(parent), m_table(table), m_allows(std::move(allows)), m_action(std::move(action))
{
    setText(title);
    setIcon(QIcon::fromTheme(icon));
    setToolTip(help);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    // The user is looked up again at the click, so the action gets the row as the table holds it
    // now; with zero or several rows selected nothing runs.
    connect(this, &QToolButton::clicked, this, [this] {
        if (const std::optional<HubUser> user = selectedUser())
            m_action(*user);
    });
    connect(&m_table, &HubUserTable::selectionVersionChanged, this, &HubUserToolbarButton::refresh);
    // New rows can change the selected user's data without touching the selection, and the
    // permission check may then give another answer.
    connect(&m_table, &HubUserTable::rowsVersionChanged, this, &HubUserToolbarButton::refresh);
    refresh();
}

std::optional<HubUser> HubUserToolbarButton::selectedUser() const
{
    const QList<HubUser> selected = m_table.selectedUsers();
    return selected.size() == 1 ? std::optional(selected.front()) : std::nullopt;
}

void HubUserToolbarButton::refresh()
{
    const std::optional<HubUser> user = selectedUser();
    setEnabled(user && m_allows(*user));
}

HubUsersStatusBar::HubUsersStatusBar(HubBrowserStore &store, HubUserTable &table, bool namesHub, QWidget *parent)
    : QWidget(parent), m_store(store), m_table(table), m_namesHub(namesHub), m_summary(new QLabel(this)),
      m_trailing(new QLabel(this))
{
    setObjectName(QStringLiteral("users.status"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(12);
    m_summary->setObjectName(QStringLiteral("users.status.summary"));
    row->addWidget(m_summary);
    row->addStretch(1);
    m_trailing->setObjectName(QStringLiteral("users.status.trailing"));
    row->addWidget(m_trailing);
    WorkspaceStatusBar::workspaceStatusBar(this);
    // Queued, so the text is rebuilt from the event loop once the emitting code has returned, and
    // not in the middle of the store's change.
    connect(&m_store, &HubBrowserStore::aboutToChange, this, &HubUsersStatusBar::refresh, Qt::QueuedConnection);
    connect(&m_store.users(), &HubUserList::versionChanged, this, &HubUsersStatusBar::refresh);
    connect(&m_table, &HubUserTable::rowsVersionChanged, this, &HubUsersStatusBar::refresh);
    connect(&m_table, &HubUserTable::refreshed, this, &HubUsersStatusBar::refresh);
    refresh();
}

QString HubUsersStatusBar::summary(HubBrowserStore &store, bool namesHub)
{
    if (!store.isConnected())
        return store.status();
    const HubUserDirectory &directory = store.users().directory();
    QStringList parts;
    if (namesHub)
        parts.append(L10n::tr(ru("Подключён к «{0}»", store.title())));
    const qint64 count = directory.users.size();
    // Counts in the interface language's digit grouping ("12 345", "12,345").
    const QLocale locale = L10n::locale();
    // Three Russian forms cover the count: 1 пользователь, 3 пользователя, 5 пользователей.
    parts.append(locale.toString(count) + QLatin1Char(' ')
                 + L10n::plural(count, L10n::tr(ru("пользователь")), L10n::tr(ru("пользователя")),
                                L10n::tr(ru("пользователей")), L10n::language()));
    if (directory.operators >= 1)
        parts.append(L10n::tr(ru("операторов: {0}", locale.toString(qint64(directory.operators)))));
    if (directory.totalShare > 0) {
        // A total at or past the largest 64-bit count is shown as that count.
        const double cap = double(std::numeric_limits<qint64>::max());
        // double(max) rounds up to 2^63, one more than the type holds, so the test is >= and the
        // cast is reached only below that value.
        const qint64 total = directory.totalShare >= cap ? std::numeric_limits<qint64>::max() : qint64(directory.totalShare);
        parts.append(L10n::tr(ru("раздают {0}", FileSize::text(total))));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> HubUsersStatusBar::progress(HubBrowserStore &store)
{
    const auto &snapshot = store.snapshot();
    if (!store.isConnected() || !snapshot || !snapshot->userCount)
        return std::nullopt;
    const HubUserList &list = store.users();
    const qint64 have = list.directory().users.size();
    // The list counts as loaded only with skip at zero and either enough users or a revision that
    // is not behind. With 200 of 500 users and a revision behind, the text says 200 of 500; a
    // non-zero skip keeps it on screen even at 500.
    if (list.directory().skip == 0 && (have >= *snapshot->userCount || !list.isBehind(snapshot->userRevision)))
        return std::nullopt;
    return L10n::tr(ru("Загружается список: {0} из {1}", L10n::locale().toString(have), L10n::locale().toString(qint64(*snapshot->userCount))));
}

void HubUsersStatusBar::setNotice(std::optional<QString> notice)
{
    m_notice = std::move(notice);
    refresh();
}

QString HubUsersStatusBar::leading() const { return m_summary->text(); }
QString HubUsersStatusBar::trailing() const { return m_trailing->text(); }

void HubUsersStatusBar::refresh()
{
    m_summary->setText(summary(m_store, m_namesHub));
    QString trailing;
    m_trailing->setToolTip(QString());
    // One label serves three messages: a notice hides the loading progress, which hides the filter
    // count. Clearing the notice with nullopt lets the others through again.
    if (m_notice) {
        trailing = *m_notice;
        m_trailing->setToolTip(*m_notice);
    } else if (const std::optional<QString> loading = progress(m_store)) {
        trailing = *loading;
    } else if (!m_table.filter().trimmed().isEmpty()) {
        // A filter made only of blanks does not get this far.
        trailing = L10n::tr(ru("Показано: {0}", L10n::locale().toString(qint64(m_table.rows().size()))));
    }
    m_trailing->setText(trailing);
}
