#include "BrindleApp/ui/settings/DownloadsSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/queue/DownloadLayout.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/ui/settings/NamedDownloadPlacesSheet.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QCoro::Task<> measure(QCoro::Task<> work) { co_await std::move(work); }

QString tilde(const QString &path)
{
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
}

void openPanel(QWidget *window, std::function<void(const QString &)> chosen)
{
    auto *panel = new QFileDialog(window, L10n::tr(ru("Папка загрузок")));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Выбрать")));
    QObject::connect(panel, &QFileDialog::fileSelected, panel, [chosen](const QString &path) { chosen(path); });
    panel->open();
}
}

DownloadsSettingsPane::DownloadsSettingsPane(SettingsAlternateSearch &alternates, DownloadQueueStore &queue, SettingsNamedPlaces &named,
                                             SettingsQueueTidy &tidy, std::function<void(std::function<void(const QString &)>)> chooseFolder,
                                             QWidget *parent)
    : QWidget(parent), m_alternates(alternates), m_queue(queue), m_named(named), m_tidy(tidy), m_chooseFolder(std::move(chooseFolder))
{
    if (!m_chooseFolder)
        m_chooseFolder = [this](std::function<void(const QString &)> chosen) { openPanel(window(), std::move(chosen)); };
    auto *form = new SettingsForm;
    const auto toggle = [this](const QString &text, const char *identifier) {
        auto *box = new QCheckBox(text, this);
        box->setObjectName(QString::fromLatin1(identifier));
        return box;
    };

    auto *duplicates = form->addRow(L10n::tr(ru("Повторы:")));
    m_skip = toggle(L10n::tr(ru("Пропускать уже добавленные и ранее скачанные файлы")), "downloads.skipDuplicates");
    connect(m_skip, &QCheckBox::toggled, this, [this](bool on) { m_queue.setSkipsDuplicates(on); });
    duplicates->addWidget(m_skip);
    duplicates->addWidget(new SettingsNote(L10n::tr(ru("Сравнивается содержимое по TTH и размеру, независимо от имени и папки. "
                                                      "Новые источники добавляются к существующей загрузке."))));

    auto *sources = form->addRow(L10n::tr(ru("Источники:")));
    m_search = toggle(L10n::tr(ru("Автоматически искать источники")), "downloads.searchAlternates");
    connect(m_search, &QCheckBox::toggled, this, [this](bool on) { m_alternates.setOn(on); });
    sources->addWidget(m_search);
    m_interval = new QComboBox(this);
    m_interval->setObjectName(QStringLiteral("downloads.searchAlternates.interval"));
    m_interval->setAccessibleName(L10n::tr(ru("Интервал")));
    m_interval->addItem(L10n::tr(ru("1 минута")), 1);
    m_interval->addItem(L10n::tr(ru("2 минуты")), 2);
    m_interval->addItem(L10n::tr(ru("5 минут")), 5);
    m_interval->addItem(L10n::tr(ru("10 минут")), 10);
    m_interval->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_interval, &QComboBox::activated, this, [this] { m_alternates.setIntervalMinutes(m_interval->currentData().toInt()); });
    sources->addWidget(m_interval, 0, Qt::AlignLeft);
    sources->addWidget(new SettingsNote(L10n::tr(ru("Поиск на подключённых хабах находит дополнительные источники для ожидающих файлов. "
                                                   "Ограничения частоты поиска соблюдаются."))));
    m_last = new SettingsNote;
    m_last->setObjectName(QStringLiteral("downloads.searchAlternates.last"));
    sources->addWidget(m_last);

    auto *launch = form->addRow(L10n::tr(ru("Запуск:")));
    m_resume = toggle(L10n::tr(ru("Продолжать загрузки при запуске")), "downloads.resumeAtLaunch");
    connect(m_resume, &QCheckBox::toggled, this, [this](bool on) { m_queue.setResumesAtLaunch(on); refresh(); });
    launch->addWidget(m_resume);
    m_resumeNote = new SettingsNote;
    launch->addWidget(m_resumeNote);

    auto *slow = form->addRow(L10n::tr(ru("Медленные источники:")));
    m_dropSlow = toggle(L10n::tr(ru("Переключаться на более быстрые источники")), "downloads.dropSlow");
    connect(m_dropSlow, &QCheckBox::toggled, this, [this](bool on) { m_queue.setDropsSlowSources(on); });
    slow->addWidget(m_dropSlow);
    m_slowNote = new SettingsNote;
    slow->addWidget(m_slowNote);

    auto *priority = form->addRow(L10n::tr(ru("Приоритет:")));
    m_bySize = toggle(L10n::tr(ru("Сначала крупные файлы")), "downloads.priorityBySize");
    connect(m_bySize, &QCheckBox::toggled, this, [this](bool on) { m_queue.setPriorityBySize(on); });
    priority->addWidget(m_bySize);
    priority->addWidget(new SettingsNote(SettingsTexts::sizeNote()));

    auto *folder = form->addRow(L10n::tr(ru("Папка загрузок:")));
    m_root = new QLabel(this);
    m_root->setObjectName(QStringLiteral("downloads.root.path"));
    m_root->setWordWrap(true);
    folder->addWidget(m_root);
    auto *rootButtons = new QHBoxLayout;
    rootButtons->setSpacing(8);
    auto *pick = new QPushButton(L10n::tr(ru("Выбрать…")), this);
    pick->setObjectName(QStringLiteral("downloads.root.pick"));
    connect(pick, &QPushButton::clicked, this, [this] {
        QPointer<DownloadsSettingsPane> self(this);
        m_chooseFolder([self](const QString &path) {
            if (self)
                self->m_queue.setDownloadRoot(path); // an unusable folder clears the root
        });
    });
    m_clear = new QPushButton(L10n::tr(ru("Спрашивать каждый раз")), this);
    m_clear->setObjectName(QStringLiteral("downloads.root.clear"));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_queue.setDownloadRoot(std::nullopt); });
    rootButtons->addWidget(pick);
    rootButtons->addWidget(m_clear);
    rootButtons->addStretch(1);
    folder->addLayout(rootButtons);
    m_favourites = new QPushButton(L10n::tr(ru("Избранные папки…")), this);
    m_favourites->setObjectName(QStringLiteral("downloads.namedPlaces.edit"));
    connect(m_favourites, &QPushButton::clicked, this, [this] {
        auto *sheet = new NamedDownloadPlacesSheet(m_named, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    folder->addWidget(m_favourites, 0, Qt::AlignLeft);
    m_modeLine = new QWidget(this);
    auto *modeLine = new QHBoxLayout(m_modeLine);
    modeLine->setContentsMargins(0, 0, 0, 0);
    modeLine->setSpacing(6);
    modeLine->addWidget(new QLabel(L10n::tr(ru("Группировать:")), m_modeLine));
    m_mode = new QComboBox(m_modeLine);
    m_mode->setObjectName(QStringLiteral("downloads.folderMode"));
    m_mode->setAccessibleName(L10n::tr(ru("Группировка загрузок")));
    m_mode->addItem(L10n::tr(ru("Без группировки")), int(DownloadLayout::Mode::asChosen));
    m_mode->addItem(L10n::tr(ru("По пользователям")), int(DownloadLayout::Mode::byPerson));
    m_mode->addItem(L10n::tr(ru("По коллекциям")), int(DownloadLayout::Mode::byCollection));
    m_mode->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_mode, &QComboBox::activated, this, [this] {
        m_queue.setFolderMode(DownloadLayout::Mode(m_mode->currentData().toInt()));
        refresh();
    });
    modeLine->addWidget(m_mode);
    modeLine->addStretch(1);
    folder->addWidget(m_modeLine);
    m_example = new QLabel(this);
    m_example->setObjectName(QStringLiteral("downloads.folderMode.example"));
    SettingsLayout::setTone(m_example, SettingsLayout::Tone::secondary);
    folder->addWidget(m_example);

    auto *queueRow = form->addRow(L10n::tr(ru("Очередь:")));
    auto *tidyLine = new QHBoxLayout;
    tidyLine->setSpacing(8);
    m_order = new QPushButton(L10n::tr(ru("Сначала крупные")), this);
    m_order->setObjectName(QStringLiteral("downloads.orderBySize"));
    connect(m_order, &QPushButton::clicked, this, [this] {
        const qint64 changed = m_tidy.orderBySize();
        setTidied(changed > 0 ? L10n::tr(ru("Приоритет изменён у {0} файлов.", QLocale().toString(changed)))
                              : L10n::tr(ru("Порядок уже по размеру.")));
    });
    m_removeHopeless = new QPushButton(this);
    m_removeHopeless->setObjectName(QStringLiteral("downloads.removeSourceless"));
    connect(m_removeHopeless, &QPushButton::clicked, this, [this] { confirm(Cleanup::unavailable); });
    tidyLine->addWidget(m_order);
    tidyLine->addWidget(m_removeHopeless);
    tidyLine->addStretch(1);
    queueRow->addLayout(tidyLine);
    m_removeDuplicates = new QPushButton(this);
    m_removeDuplicates->setObjectName(QStringLiteral("downloads.removeDuplicates"));
    connect(m_removeDuplicates, &QPushButton::clicked, this, [this] { confirm(Cleanup::duplicates); });
    queueRow->addWidget(m_removeDuplicates, 0, Qt::AlignLeft);
    m_tidyNote = new SettingsNote;
    queueRow->addWidget(m_tidyNote);
    m_tidied = new SettingsNote;
    m_tidied->setObjectName(QStringLiteral("downloads.tidy.result"));
    m_tidied->hide();
    queueRow->addWidget(m_tidied);

    connect(&m_queue, &DownloadQueueStore::willChange, this, &DownloadsSettingsPane::refresh, Qt::QueuedConnection);
    connect(&m_alternates, &SettingsAlternateSearch::changed, this, &DownloadsSettingsPane::refresh);
    connect(&m_named, &SettingsNamedPlaces::changed, this, &DownloadsSettingsPane::refresh);
    connect(&m_tidy, &SettingsQueueTidy::changed, this, &DownloadsSettingsPane::refresh);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
    refresh();
}

void DownloadsSettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    measure(m_tidy.measure());
}

void DownloadsSettingsPane::hideEvent(QHideEvent *event)
{
    // Counting a large queue for a pane no longer shown is wasted work.
    m_tidy.cancelMeasure();
    QWidget::hideEvent(event);
}

void DownloadsSettingsPane::setTidied(const QString &text)
{
    m_tidied->setNote(text);
    m_tidied->show();
    refresh();
}

void DownloadsSettingsPane::confirm(Cleanup cleanup)
{
    const bool unavailable = cleanup == Cleanup::unavailable;
    const QString title = unavailable ? L10n::tr(ru("Убрать недоступные загрузки?")) : L10n::tr(ru("Убрать повторы из очереди?"));
    const QString message =
        unavailable ? L10n::tr(ru("Будут убраны записи, все источники которых передали неверные данные или относятся к удалённым хабам. "
                                  "Список убранных записей сохранится в файл. Их незавершённые копии будут удалены. Готовые файлы сохранятся."))
                    : L10n::tr(ru("Останется одна загрузка со всеми найденными источниками. Список убранных записей сохранится в файл. "
                                  "Их незавершённые копии будут удалены. Готовые файлы сохранятся."));
    SettingsAlerts::confirm(window(), QStringLiteral("downloads.cleanupConfirmation"), title, message, L10n::tr(ru("Убрать из очереди")),
                            [this, unavailable] {
        m_removing = true;
        refresh();
        const SettingsQueueTidy::Removal r = unavailable ? m_tidy.removeHopeless() : m_tidy.removeDuplicates();
        m_removing = false;
        if (r.failure)
            setTidied(unavailable ? L10n::tr(ru("Не удалось записать список, поэтому ничего не убрано: {0}", *r.failure)) : *r.failure);
        else if (!r.fileName)
            setTidied(unavailable ? L10n::tr(ru("Таких записей не осталось.")) : L10n::tr(ru("Повторов не осталось.")));
        else
            setTidied(unavailable ? L10n::tr(ru("Убрано. Список записан: {0}", *r.fileName))
                                  : L10n::tr(ru("Повторы убраны. Список записан: {0}", *r.fileName)));
    });
}

void DownloadsSettingsPane::refresh()
{
    const auto set = [](QCheckBox *box, bool on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    };
    set(m_skip, m_queue.skipsDuplicates());
    set(m_search, m_alternates.isOn());
    m_interval->setCurrentIndex(m_interval->findData(SettingsTexts::intervalMinutes(m_alternates.intervalSeconds())));
    m_interval->setEnabled(m_alternates.isOn());
    m_last->setNote(SettingsTexts::searchSummary(m_alternates.last(), m_alternates.searching(), true));
    m_last->setVisible(m_alternates.isOn());
    set(m_resume, m_queue.resumesAtLaunch());
    m_resumeNote->setNote(m_queue.resumesAtLaunch() ? L10n::tr(ru("Начатые загрузки продолжатся. Файлы на паузе останутся на паузе."))
                                                    : L10n::tr(ru("После запуска нажмите «Продолжить всё», чтобы возобновить очередь.")));
    set(m_dropSlow, m_queue.dropsSlowSources());
    m_slowNote->setNote(SettingsTexts::slowNote(m_tidy.slowBytesPerSecond(), m_tidy.droppedSlow()));
    set(m_bySize, m_queue.setsPriorityBySize());

    const auto root = m_queue.downloadRoot();
    m_root->setText(root ? tilde(*root) : L10n::tr(ru("Спрашивать каждый раз")));
    m_root->setToolTip(root.value_or(QString()));
    SettingsLayout::setTone(m_root, root ? SettingsLayout::Tone::primary : SettingsLayout::Tone::secondary);
    m_clear->setEnabled(root.has_value());
    QStringList places;
    for (const auto &p : m_named.places())
        places << p.title() + QStringLiteral(": ") + p.path;
    m_favourites->setToolTip(places.isEmpty() ? L10n::tr(ru("Папки, которые «Скачать в ▸» предлагает первыми")) : places.join(QLatin1Char('\n')));
    const int mode = int(m_queue.folderMode());
    m_mode->setCurrentIndex(m_mode->findData(mode));
    m_modeLine->setToolTip(SettingsTexts::folderNote(mode));
    m_example->setText(SettingsTexts::layoutExample(mode, root));
    m_example->setToolTip(SettingsTexts::folderNote(mode));

    const auto tidy = m_tidy.tidy();
    m_order->setEnabled(tidy && tidy->misordered > 0);
    m_removeHopeless->setText(SettingsTexts::removeTitle(tidy));
    m_removeHopeless->setEnabled(!m_removing && tidy && tidy->hopeless > 0);
    m_removeDuplicates->setText(SettingsTexts::duplicateTitle(tidy));
    m_removeDuplicates->setEnabled(!m_removing && tidy && tidy->duplicates > 0);
    m_tidyNote->setNote(SettingsTexts::tidyNote(tidy));
}
