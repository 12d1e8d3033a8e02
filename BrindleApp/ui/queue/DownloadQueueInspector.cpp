#include "BrindleApp/ui/queue/DownloadQueueInspector.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/ui/queue/DownloadRangesBar.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace {
QLabel *secondary(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// A value the user can copy from its context menu.
QLabel *copyable(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // A long path or hash is cut at the pane's edge rather than widening the pane.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setToolTip(text);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label, text](const QPoint &at) {
        QMenu menu;
        menu.addAction(L10n::tr(ru("Скопировать")), [text] { QApplication::clipboard()->setText(text); });
        menu.exec(label->mapToGlobal(at));
    });
    return label;
}

}

DownloadQueueInspector::DownloadQueueInspector(DownloadQueueStore &store, QWidget *parent)
    : QScrollArea(parent), m_store(store)
{
    setObjectName(QStringLiteral("downloads.inspector"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(260);
    show({});
}

qint64 DownloadQueueInspector::downloadedBytes(const DownloadQueueEntry &entry)
{
    using Kind = SingleDownloadState::Kind;
    const auto &state = entry.job.state;
    switch (state.kind()) {
    case Kind::connecting:
    case Kind::transferring:
    case Kind::paused:
        return state.received();
    case Kind::verifying:
    case Kind::completed:
        return entry.job.selection.size;
    default:
        return 0;
    }
}

void DownloadQueueInspector::show(const QSet<QUuid> &ids)
{
    std::vector<DownloadQueueEntry> entries;
    for (const QUuid &id : ids) {
        if (auto entry = m_store.queue().entry(id))
            entries.push_back(std::move(*entry));
    }
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignTop);
    if (entries.empty()) {
        column->addWidget(secondary(L10n::tr(ru("Выберите загрузку, чтобы увидеть её источники.")), page));
        setWidget(page);
        return;
    }
    if (entries.size() > 1) {
        column->addWidget(secondary(L10n::tr(ru("Выбрано загрузок: {0}", QString::number(entries.size()))), page));
        setWidget(page);
        return;
    }
    const DownloadQueueEntry &entry = entries.front();
    const auto &job = entry.job;
    auto *file = new QGroupBox(L10n::tr(ru("Файл")), page);
    auto *form = new QFormLayout(file);
    form->addRow(L10n::tr(ru("Имя")), copyable(job.destination ? job.destination->fileName : job.selection.remoteName, file));
    if (job.destination)
        form->addRow(L10n::tr(ru("Папка")), copyable(job.destination->directory, file));
    form->addRow(L10n::tr(ru("Размер")), new QLabel(FileSize::text(job.selection.size), file));
    auto *done = new QWidget(file);
    auto *doneColumn = new QVBoxLayout(done);
    doneColumn->setContentsMargins(0, 0, 0, 0);
    doneColumn->setSpacing(6);
    doneColumn->addWidget(new QLabel(FileSize::text(downloadedBytes(entry)), done));
    auto *bar = new DownloadRangesBar(done);
    bar->setRanges(m_store.doneRanges(entry), job.selection.size);
    doneColumn->addWidget(bar);
    done->setMinimumHeight(doneColumn->sizeHint().height());
    form->addRow(L10n::tr(ru("Загружено")), done);
    form->addRow(L10n::tr(ru("Состояние")), new QLabel(m_store.statusText(entry), file));
    form->addRow(QStringLiteral("TTH"), copyable(job.selection.tth.base32(), file));
    column->addWidget(file);

    const auto groups = m_store.people(entry);
    auto *sources = new QGroupBox(L10n::tr(ru("Источники: {0}", QString::number(groups.size()))), page);
    auto *sourceForm = new QFormLayout(sources);
    for (const auto &person : groups) {
        const DownloadSource &first = person.front();
        auto *label = new QWidget(sources);
        auto *lines = new QVBoxLayout(label);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(new QLabel(first.nickname, label));
        auto *hub = secondary(person.size() == 1 ? m_store.hubTitle(first.hubAddress) : QueueWindowTexts::hubCount(qint64(person.size())), label);
        QFont caption = hub->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        hub->setFont(caption);
        lines->addWidget(hub);
        const DownloadQueueStore::PersonState state = m_store.personState(person, entry);
        QStringList help;
        if (!first.remotePath.isEmpty())
            help.append(first.remotePath);
        if (state.help && !state.help->isEmpty())
            help.append(*state.help);
        label->setToolTip(help.join(QLatin1Char('\n')));
        auto *value = secondary(state.text, sources);
        value->setToolTip(label->toolTip());
        // Dropping a person: never the file's only one, nor one serving it now.
        for (QWidget *part : {label, static_cast<QWidget *>(value)}) {
            part->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(part, &QWidget::customContextMenuRequested, part,
                    [this, part, person, job = entry.id(), alone = groups.size() < 2](const QPoint &at) {
                        // Not run in a loop of its own: the pane is rebuilt as the store changes.
                        auto *menu = new QMenu(this);
                        menu->setAttribute(Qt::WA_DeleteOnClose);
                        QPointer<DownloadQueueStore> store = &m_store;
                        QAction *remove = menu->addAction(L10n::tr(ru("Убрать источник")), menu, [store, person, job] {
                            if (store)
                                store->removePerson(person, job);
                        });
                        remove->setEnabled(!alone && !m_store.isServing(person, job));
                        menu->popup(part->mapToGlobal(at));
                    });
        }
        sourceForm->addRow(label, value);
    }
    column->addWidget(sources);
    column->addWidget(secondary(
        L10n::tr(ru("Источники добавляются, когда файл с тем же TTH скачивают из поиска или списка файлов. Файл с "
                    "деревом хешей скачивается сразу у нескольких источников, до четырёх, частями. Если источник "
                    "недоступен или прислал неверные данные, его часть берёт другой.")),
        page));
    setWidget(page);
}
