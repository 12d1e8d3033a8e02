#include "BrindleApp/ui/sharing/SharedFilesPane.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/sharing/SharingPlaceholder.h"
#include "BrindleApp/ui/sharing/SharingTableModel.h"
#include "BrindleApp/ui/sharing/model/SharingRows.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

SharedFilesPane::SharedFilesPane(ShareStore &share, UserDefaults &defaults, const QString &filter,
                                 std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent), m_share(share), m_defaults(defaults), m_filter(filter), m_openSettings(std::move(openSettings)),
      m_list(std::make_unique<SavedFileListStore>()), m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("sharing.files"));
    m_placeholder = new SharingPlaceholder(m_stack);
    m_stack->addWidget(m_placeholder);

    m_browser = new QWidget(m_stack);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    bar->setSpacing(4);
    m_back = new QToolButton(m_browser);
    m_back->setArrowType(Qt::LeftArrow);
    m_back->setAutoRaise(true);
    m_forward = new QToolButton(m_browser);
    m_forward->setArrowType(Qt::RightArrow);
    m_forward->setAutoRaise(true);
    m_path = new QLabel(m_browser);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addSpacing(8);
    bar->addWidget(m_path, 1);
    connect(m_back, &QToolButton::clicked, this, [this] { m_list->goBack(); });
    connect(m_forward, &QToolButton::clicked, this, [this] { m_list->goForward(); });

    m_table = new QTableView(m_browser);
    auto node = [this](int row) { return m_ids[row]; };
    m_model = new SharingTableModel(
        {
            {QStringLiteral("name"), [] { return L10n::tr(ru("Имя")); },
             [this, node](int r) {
                 const DCFileList &doc = *m_list->document();
                 const QString name = doc.name(node(r));
                 return SharingText{doc.isDirectory(node(r)) ? name + QLatin1Char('/') : name, SharingTone::primary,
                                    doc.path(node(r))};
             }},
            {QStringLiteral("size"), [] { return L10n::tr(ru("Размер")); },
             [this, node](int r) { return SharingText{FileSize::text(m_list->document()->size(node(r))), SharingTone::primary, {}}; }},
            {QStringLiteral("tth"), [] { return QStringLiteral("TTH"); },
             [this, node](int r) {
                 const QString tth = m_list->document()->tth(node(r)).value_or(QString());
                 return SharingText{tth, SharingTone::secondary, tth};
             }},
        },
        this);
    styleSharingTable(m_table);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->resizeSection(0, 320);
    m_table->horizontalHeader()->resizeSection(1, 90);
    m_table->setObjectName(QStringLiteral("sharing.files.table"));
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        const qint64 id = m_ids.value(index.row(), -1);
        if (id >= 0 && m_list->document() && m_list->document()->isDirectory(id))
            m_list->navigate(id, std::nullopt, true);
    });
    auto *browserColumn = new QVBoxLayout(m_browser);
    browserColumn->setContentsMargins(0, 0, 0, 0);
    browserColumn->setSpacing(0);
    browserColumn->addLayout(bar);
    browserColumn->addWidget(m_table, 1);
    m_stack->addWidget(m_browser);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);

    connect(m_list.get(), &SavedFileListStore::changed, this, &SharedFilesPane::showRows);
    connect(&share, &ShareStore::publishedListRevisionChanged, this, [this] { load(); });
    connect(&share, &ShareStore::foldersChanged, this, &SharedFilesPane::showPlaceholder);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        showPlaceholder();
        m_model->retitle();
    });
    showPlaceholder();
    load();
}

SharedFilesPane::~SharedFilesPane()
{
    if (m_loading)
        m_loading->request_stop();
    m_list->stop();
}

void SharedFilesPane::setFilter(const QString &filter)
{
    m_filter = filter;
    m_list->setQuery(filter);
}

void SharedFilesPane::showPlaceholder()
{
    const bool hasFolders = !m_share.folders().isEmpty();
    m_placeholder->show(QStringLiteral("folder"), SharedFilesTexts::title(hasFolders),
                        SharedFilesTexts::description(m_problem, hasFolders));
    m_placeholder->clearButtons();
    m_placeholder->addButton(L10n::tr(ru("Настройки раздачи…")), QStringLiteral("sharing.files.settings"), false, [this] {
        m_defaults.set(SettingsPanes::key, SettingsPanes::rawValue(SettingsPane::sharing));
        if (m_openSettings)
            m_openSettings();
    });
    m_stack->setCurrentWidget(m_available ? m_browser : static_cast<QWidget *>(m_placeholder));
}

void SharedFilesPane::showRows()
{
    m_ids = m_list->document() ? m_list->visibleIDs() : QList<qint64>();
    QList<QVariant> keys;
    for (qint64 id : m_ids)
        keys.append(id);
    m_model->setKeys(keys);
    stripeSharingTable(m_table, !m_ids.isEmpty());
    m_back->setEnabled(!m_list->backward().isEmpty());
    m_forward->setEnabled(!m_list->onward().isEmpty());
    m_path->setText(m_list->document() ? m_list->fileName().value_or(QString()) + m_list->currentPath() : QString());
}

QCoro::Task<> SharedFilesPane::load()
{
    if (m_loading)
        m_loading->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    m_loading = stop;
    QPointer<SharedFilesPane> self(this);
    m_available = false;
    m_problem.reset();
    showPlaceholder();

    const std::optional<QByteArray> bytes = co_await m_share.listForPeer();
    if (!self || stop->stop_requested())
        co_return;
    if (!bytes) {
        emit loadEnded();
        co_return;
    }
    const std::stop_token token = stop->get_token();
    QFuture<Result<DCFileList, DCFileListError>> decoding = QtConcurrent::run([data = *bytes, token] {
        return DCFileListReader::decode(data, DCFileListLimits::standard(), token);
    });
    Result<DCFileList, DCFileListError> decoded = co_await decoding;
    if (!self || stop->stop_requested())
        co_return;
    if (!decoded) {
        m_problem = decoded.error().errorDescription();
        showPlaceholder();
        emit loadEnded();
        co_return;
    }
    SavedFileListStore *store = m_list.get();
    m_list->onOpened = [self, store](const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &) {
        if (self)
            store->setQuery(self->m_filter);
    };
    m_list->open(std::move(decoded).value(), SharedFilesTexts::displayName(), std::nullopt);
    m_list->setQuery(m_filter);
    m_available = true;
    showPlaceholder();
    showRows();
    emit loadEnded();
}
