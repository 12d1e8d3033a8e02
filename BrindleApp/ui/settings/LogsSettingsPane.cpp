/*
 * Builds a pane of check boxes over two stores, one for logging and one for notifications, and
 * keeps no settings of its own. A click writes straight to a store, and the stores' change signals
 * lead back to refresh(), which reloads the boxes and the status texts from them. Boxes and kinds
 * are paired by position, so the boxes must be created in the order of the kind arrays.
 */
#include "BrindleApp/ui/settings/LogsSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/ui/settings/FileManager.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// An empty `reveal` is replaced by FileManager::reveal here, so the button's handler can call
// m_reveal without testing it.
LogsSettingsPane::LogsSettingsPane(SessionLog &logs, SessionNotifications &notices, std::function<void(const QString &)> reveal,
                                   QWidget *parent)
    : QWidget(parent), m_logs(logs), m_notices(notices), m_reveal(reveal ? std::move(reveal) : FileManager::reveal)
{
    auto *form = new SettingsForm;
    auto *record = form->addRow(L10n::tr(ru("Записывать:")), 4);
    for (SessionLogKind kind : allSessionLogKinds) {
        auto *box = new QCheckBox(title(kind), this);
        box->setObjectName(QStringLiteral("logs.") + rawValue(kind));
        // `kind` is captured by value because the loop variable is gone by the time the box is
        // clicked.
        connect(box, &QCheckBox::toggled, this, [this, kind](bool on) { m_logs.setOn(kind, on); });
        record->addWidget(box);
        // The position in this list is the box's link to its kind: refresh() reads entry i with
        // allSessionLogKinds[i].
        m_logBoxes.append(box);
    }
    record->addWidget(new SettingsNote(L10n::tr(ru("Для каждого хаба и личной переписки создаётся отдельный файл. Пароли не записываются."))));

    auto *notify = form->addRow(L10n::tr(ru("Уведомлять:")), 4);
    for (SessionNotice kind : allSessionNotices) {
        auto *box = new QCheckBox(title(kind), this);
        box->setObjectName(QStringLiteral("notices.") + rawValue(kind));
        connect(box, &QCheckBox::toggled, this, [this, kind](bool on) { m_notices.setOn(kind, on); });
        notify->addWidget(box);
        m_noticeBoxes.append(box);
    }
    notify->addWidget(new SettingsNote(L10n::tr(ru("Уведомления появляются, когда событие не видно в текущем окне. "
                                                   "Повторные уведомления одного типа приходят не чаще раза в 10 секунд."))));
    m_refused = new SettingsNote(L10n::tr(ru("Система не показывает уведомления: служба уведомлений рабочего стола недоступна.")),
                                 SettingsLayout::Tone::orange);
    notify->addWidget(m_refused);

    auto *folder = form->addRow(L10n::tr(ru("Папка:")), 6);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *show = new QPushButton(L10n::tr(ru("Показать в файловом менеджере")), this);
    show->setObjectName(QStringLiteral("logs.reveal"));
    show->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(show, &QPushButton::clicked, this, [this] {
        QDir().mkpath(m_logs.directory()); // a folder that cannot be made is still handed on
        m_reveal(m_logs.directory());
    });
    line->addWidget(show);
    m_status = new SettingsNote(QString(), SettingsLayout::Tone::secondary, 300);
    m_status->setObjectName(QStringLiteral("logs.status"));
    line->addWidget(m_status, 1);
    folder->addLayout(line);
    // The number is 16 × 1024 × 1024 bytes and feeds the sentence alone; changing it here does not
    // change how large a log file may grow.
    folder->addWidget(new SettingsNote(L10n::tr(ru("Размер одного файла журнала ограничен {0}. Предыдущая часть сохраняется рядом.",
                                                   FileSize::text(16'777'216, std::nullopt, L10n::locale())))));

    connect(&m_logs, &SessionLog::enabledChanged, this, &LogsSettingsPane::refresh);
    connect(&m_logs, &SessionLog::failureChanged, this, &LogsSettingsPane::refresh);
    connect(&m_logs, &SessionLog::writtenChanged, this, &LogsSettingsPane::refresh);
    connect(&m_notices, &SessionNotifications::enabledChanged, this, &LogsSettingsPane::refresh);
    connect(&m_notices, &SessionNotifications::allowedChanged, this, &LogsSettingsPane::refresh);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
    // Runs last because it dereferences m_refused and m_status and walks both box lists.
    refresh();
}

void LogsSettingsPane::refresh()
{
    for (qsizetype i = 0; i < m_logBoxes.size(); ++i) {
        // setChecked() would emit toggled and write the value just read back into the store, so
        // signals are blocked for this one box until the end of the iteration.
        const QSignalBlocker block(m_logBoxes[i]);
        m_logBoxes[i]->setChecked(m_logs.isOn(allSessionLogKinds[size_t(i)]));
    }
    for (qsizetype i = 0; i < m_noticeBoxes.size(); ++i) {
        const QSignalBlocker block(m_noticeBoxes[i]);
        m_noticeBoxes[i]->setChecked(m_notices.isOn(allSessionNotices[size_t(i)]));
    }
    // allowed() has three states: the warning appears for a definite false, while true and "no
    // answer yet" (an empty optional) both hide it.
    m_refused->setVisible(m_notices.allowed() == std::optional<bool>(false));
    // A failure turns the note red; the summary also depends on whether at least one kind is
    // enabled and on what has been written.
    m_status->setNote(SettingsTexts::logsSummary(m_logs.failure(), !m_logs.enabled().isEmpty(), m_logs.written()),
                      m_logs.failure() ? SettingsLayout::Tone::red : SettingsLayout::Tone::secondary);
}
