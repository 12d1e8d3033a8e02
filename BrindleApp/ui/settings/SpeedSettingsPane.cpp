/*
 * Builds the speed form and keeps its controls in step with two models it does not own. Limit and
 * schedule edits go through change(), which alters a copy of the settings and passes it to
 * TransferLimits::update(); the files box writes straight to the queue store. In the other
 * direction refresh() reads both models and rewrites the controls, on their signals and once at
 * the end of construction. Because data runs both ways, refresh() has to set the controls without
 * setting off their edit handlers.
 */
#include "BrindleApp/ui/settings/SpeedSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Both models are kept as references, so they must outlive the pane.
SpeedSettingsPane::SpeedSettingsPane(TransferLimits &limits, DownloadQueueStore &queue, QWidget *parent)
    : QWidget(parent), m_limits(limits), m_queue(queue)
{
    auto *form = new SettingsForm;
    addLimitRow(form->addRow(L10n::tr(ru("Отдача:"))), &TransferLimits::Settings::upload, QStringLiteral("speed.upload"));
    auto *download = form->addRow(L10n::tr(ru("Загрузка:")));
    addLimitRow(download, &TransferLimits::Settings::download, QStringLiteral("speed.download"));
    download->addWidget(new SettingsNote(
        L10n::tr(ru("Общий лимит для всех передач файлов. Изменения действуют сразу. Поиск и обмен списками файлов не ограничиваются."))));

    auto *atOnce = form->addRow(L10n::tr(ru("Одновременно:")));
    m_files = new QComboBox(this);
    m_files->setObjectName(QStringLiteral("downloads.filesAtOnce"));
    m_files->setAccessibleName(L10n::tr(ru("Файлов одновременно")));
    m_files->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // QComboBox::activated fires for the user's choice but not for changes made in code, so
    // rebuilding the list in refresh() never writes back to the queue. The number is taken from
    // the item's data, since the position in the list says nothing about it.
    connect(m_files, &QComboBox::activated, this, [this] { m_queue.setFilesAtOnce(m_files->currentData().toInt()); refresh(); });
    atOnce->addWidget(m_files, 0, Qt::AlignLeft);
    atOnce->addWidget(new SettingsNote(
        L10n::tr(ru("Максимальное число файлов, которые могут скачиваться одновременно. Один файл может иметь несколько источников."))));

    auto *schedule = form->addRow(L10n::tr(ru("По расписанию:")));
    m_scheduled = new QCheckBox(L10n::tr(ru("Использовать расписание")), this);
    m_scheduled->setObjectName(QStringLiteral("speed.scheduled"));
    connect(m_scheduled, &QCheckBox::toggled, this, [this](bool on) { change([on](auto &s) { s.scheduled = on; }); });
    schedule->addWidget(m_scheduled);
    auto *hours = new QHBoxLayout;
    hours->setSpacing(6);
    hours->addWidget(new QLabel(L10n::tr(ru("С")), this));
    // The pickers must exist before the first refresh(), which uses m_start and m_end without a
    // null check.
    m_start = hourPicker(&TransferLimits::Settings::startHour, QStringLiteral("speed.start"));
    hours->addWidget(m_start);
    hours->addWidget(new QLabel(L10n::tr(ru("до")), this));
    m_end = hourPicker(&TransferLimits::Settings::endHour, QStringLiteral("speed.end"));
    hours->addWidget(m_end);
    hours->addStretch(1);
    schedule->addLayout(hours);
    schedule->addWidget(new SettingsNote(L10n::tr(ru("Каждый день по местному времени. В указанные часы действуют ограничения ниже."))));
    m_equalHours = new SettingsNote(
        L10n::tr(ru("Выберите разное время начала и окончания. При одинаковом времени расписание не действует.")), SettingsLayout::Tone::orange);
    schedule->addWidget(m_equalHours);
    addLimitRow(form->addRow(L10n::tr(ru("Отдача:"))), &TransferLimits::Settings::scheduledUpload, QStringLiteral("speed.scheduledUpload"));
    addLimitRow(form->addRow(L10n::tr(ru("Загрузка:"))), &TransferLimits::Settings::scheduledDownload,
                QStringLiteral("speed.scheduledDownload"));

    auto *now = form->addRow(L10n::tr(ru("Сейчас:")));
    m_now = new QLabel(this);
    m_now->setObjectName(QStringLiteral("speed.now"));
    m_now->setWordWrap(true);
    now->addWidget(m_now);

    connect(&m_limits, &TransferLimits::settingsChanged, this, &SpeedSettingsPane::refresh);
    connect(&m_limits, &TransferLimits::effectiveChanged, this, &SpeedSettingsPane::refresh);
    // Queued, so refresh() runs from the event loop after the code that emitted the signal has
    // returned, and reads filesAtOnce() then rather than in the middle of the change.
    connect(&m_queue, &DownloadQueueStore::willChange, this, &SpeedSettingsPane::refresh, Qt::QueuedConnection);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
    // Must stay last: refresh() dereferences m_files, m_scheduled, m_start, m_end, m_equalHours
    // and m_now, which have no initial value in the class and are set above.
    refresh();
}

// The pointer to member says which of the four limits a row edits. The handlers capture it to
// write that limit, and the row stores it so that refresh() can read the same one back.
void SpeedSettingsPane::addLimitRow(QVBoxLayout *column, TransferLimits::Limit TransferLimits::Settings::*member, const QString &identifier)
{
    LimitRow row{member};
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    row.toggle = new QCheckBox(L10n::tr(ru("Ограничить до")), this);
    row.toggle->setObjectName(identifier);
    connect(row.toggle, &QCheckBox::toggled, this, [this, member](bool on) { change([member, on](auto &s) { (s.*member).enabled = on; }); });
    // The getter looks the number up in the model at each call instead of holding a copy, so a
    // limit changed elsewhere is not shown stale.
    row.field = new SettingsIntegerField(
        L10n::tr(ru("КиБ/с")), TransferLimits::minimumKiB, TransferLimits::maximumKiB, false,
        [this, member] { return qint64((m_limits.settings().*member).kibPerSecond); },
        [this, member](qint64 v) { change([member, v](auto &s) { (s.*member).kibPerSecond = int(v); }); }, this);
    // The field's name derives from the check box's: "speed.upload" gives "speed.upload.value".
    row.field->setObjectName(identifier + QStringLiteral(".value"));
    row.field->setFixedWidth(70);
    row.unit = new QLabel(L10n::tr(ru("КиБ/с")), this);
    line->addWidget(row.toggle);
    line->addWidget(row.field);
    line->addWidget(row.unit);
    line->addStretch(1);
    column->addLayout(line);
    // The row is stored by value, so it can be appended only once its three widget pointers are
    // set; refresh() uses them unchecked.
    m_rows.append(row);
}

// Editing a full copy leaves the other settings as they were: ticking the upload box changes
// upload.enabled and keeps its kibPerSecond. The model gets the result in a single update() call.
void SpeedSettingsPane::change(const std::function<void(TransferLimits::Settings &)> &edit)
{
    TransferLimits::Settings s = m_limits.settings();
    edit(s);
    m_limits.update(s);
}

// Items are added for hours 0 to 23 in order, so an item's index is its hour: picking index 22
// stores 22. The handler and the setCurrentIndex() calls in refresh() both rely on this, so an
// extra item at the front would shift each hour by one.
QComboBox *SpeedSettingsPane::hourPicker(int TransferLimits::Settings::*member, const QString &identifier)
{
    auto *picker = new QComboBox(this);
    picker->setObjectName(identifier);
    picker->setAccessibleName(L10n::tr(ru("Час")));
    for (int h = 0; h < 24; ++h)
        picker->addItem(SettingsTexts::hourTitle(h), h);
    connect(picker, &QComboBox::activated, this, [this, member](int index) { change([member, index](auto &s) { s.*member = index; }); });
    return picker;
}

void SpeedSettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Gives the model the present local time whenever the pane is shown; if the limits in force
    // change as a result, effectiveChanged brings refresh() round to update the summary.
    m_limits.apply(QDateTime::currentDateTime());
}

void SpeedSettingsPane::refresh()
{
    const TransferLimits::Settings &s = m_limits.settings();
    for (const LimitRow &row : std::as_const(m_rows)) {
        const TransferLimits::Limit &limit = s.*row.member;
        // The two scheduled limits are told apart by comparing member pointers. Their controls are
        // usable only while the schedule is on; the ordinary rows ignore it.
        const bool scheduledRow = row.member == &TransferLimits::Settings::scheduledUpload ||
                                  row.member == &TransferLimits::Settings::scheduledDownload;
        // toggled also fires when setChecked() changes the state from code. Without the blocker a
        // refresh would call change() and write to the model it is reading.
        const QSignalBlocker block(row.toggle);
        row.toggle->setChecked(limit.enabled);
        row.toggle->setEnabled(!scheduledRow || s.scheduled);
        // The number needs its own limit switched on as well: with the schedule off, a ticked
        // scheduled limit keeps its tick, but both its box and its field are greyed out.
        row.field->setEnabled(limit.enabled && (!scheduledRow || s.scheduled));
        row.field->refresh();
        SettingsLayout::setTone(row.unit, limit.enabled ? SettingsLayout::Tone::primary : SettingsLayout::Tone::secondary);
    }
    {
        const QSignalBlocker block(m_scheduled);
        m_scheduled->setChecked(s.scheduled);
    }
    // No blocker is needed here, because the pickers listen to activated, which setCurrentIndex()
    // does not emit.
    m_start->setCurrentIndex(s.startHour);
    m_end->setCurrentIndex(s.endHour);
    m_start->setEnabled(s.scheduled);
    m_end->setEnabled(s.scheduled);
    // Only equality counts: 8 to 8 shows the warning, while 22 to 6, which runs past midnight,
    // does not.
    m_equalHours->setVisible(s.scheduled && s.startHour == s.endHour);
    {
        const QSignalBlocker block(m_files);
        m_files->clear();
        for (int n : SettingsTexts::filesChoices(m_queue.filesAtOnce()))
            m_files->addItem(SettingsTexts::filesTitle(n), n);
        // Selection goes by the stored number. If the choices did not contain it, findData() would
        // return -1 and the box would show nothing selected.
        m_files->setCurrentIndex(m_files->findData(m_queue.filesAtOnce()));
    }
    // The summary comes from the limits in force, which can differ from the numbers entered in the
    // rows above.
    const TransferLimits::Effective &e = m_limits.effective();
    m_now->setText(SettingsTexts::speedSummary(e.upload, e.download, e.scheduled));
}
