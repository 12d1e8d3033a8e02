/*
 * Shows the chosen downloads as a page built from a snapshot of texts. show() asks describe() for
 * a Content, compares it with the one on display, has build() make new widgets only when the shape
 * differs, and lets fill() write the texts. build() and fill() both read m_content, so it must be
 * set before either runs, and fill() relies on the widgets having been built for that same shape.
 */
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
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
QLabel *secondary(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// A value the user can copy from its context menu; its tooltip holds the whole text.
QLabel *copyable(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // A long path or hash is cut at the pane's edge rather than widening the pane.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    // The text is taken before the menu opens, so what is copied is what stood there at the click,
    // even if the label is refilled while exec() runs.
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label](const QPoint &at) {
        QMenu menu;
        const QString text = label->text();
        menu.addAction(L10n::tr(ru("Скопировать")), [text] { QApplication::clipboard()->setText(text); });
        menu.exec(label->mapToGlobal(at));
    });
    return label;
}

// A text changed only when it differs, so a selection inside it survives an unchanged update.
void setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void setCopyable(QLabel *label, const QString &text)
{
    setText(label, text);
    label->setToolTip(text);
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
    // With no snapshot yet this first call always builds, so the pane opens with its hint and
    // m_content is set from here on.
    show({});
}

// Formats the texts here, so that comparing two Contents compares what the user would see. Ids no
// longer in the queue are dropped before counting: two chosen files of which one is gone are
// described as a single file, with all its facts.
DownloadQueueInspector::Content DownloadQueueInspector::describe(const QSet<QUuid> &ids) const
{
    std::vector<DownloadQueueEntry> entries;
    for (const QUuid &id : ids) {
        if (auto entry = m_store.queue().entry(id))
            entries.push_back(std::move(*entry));
    }
    Content c;
    c.count = entries.size();
    // Set before the early return, so that the hint and the line for several files are rebuilt on
    // a language switch too.
    c.language = L10n::tr(ru("Файл"));
    if (entries.size() != 1)
        return c;
    const DownloadQueueEntry &entry = entries.front();
    const auto &job = entry.job;
    c.id = entry.id();
    // Until a job has a destination it goes by the name the remote side gave it, and the page has
    // no folder row.
    c.name = job.destination ? job.destination->fileName : job.selection.remoteName;
    if (job.destination)
        c.folder = job.destination->directory;
    c.size = FileSize::text(job.selection.size);
    c.done = FileSize::text(entry.job.bytesOnDisk());
    c.ranges = m_store.doneRanges(entry);
    c.total = job.selection.size;
    c.state = m_store.statusText(entry);
    c.tth = job.selection.tth.base32();
    // Each group is one person with all their sources, so somebody with three sources adds 1 to
    // the title's number and gets one row.
    const auto groups = m_store.people(entry);
    c.sourcesTitle = L10n::tr(ru("Источники: {0}", QString::number(groups.size())));
    for (const auto &person : groups) {
        // Relies on no group being empty; the nickname and the path in the tooltip come from its
        // first source.
        const DownloadSource &first = person.front();
        Person p;
        p.nickname = first.nickname;
        // A single source shows its hub's title, while three show a count of 3 in its place.
        p.hub = person.size() == 1 ? m_store.hubTitle(first.hubAddress) : QueueWindowTexts::hubCount(qint64(person.size()));
        const DownloadQueueStore::PersonState state = m_store.personState(person, entry);
        QStringList help;
        if (!first.remotePath.isEmpty())
            help.append(first.remotePath);
        if (state.help && !state.help->isEmpty())
            help.append(*state.help);
        p.help = help.join(QLatin1Char('\n'));
        p.state = state.text;
        p.sources = person;
        c.people.push_back(std::move(p));
    }
    return c;
}

// Compares before touching any widget, so frequent calls with unchanged data cost no repaint and
// disturb no selection. The name hides QWidget::show() for callers that hold this type.
void DownloadQueueInspector::show(const QSet<QUuid> &ids)
{
    Content next = describe(ids);
    if (m_content && *m_content == next)
        return;
    const bool inPlace = m_content && widget() && m_content->sameShape(next);
    // The same file on a page of another shape (a person came or went) keeps its scroll place.
    const bool sameFile = m_content && m_content->count == 1 && m_content->id == next.id;
    // This and the two flags above must be read before m_content is replaced and build() swaps the
    // page, since both lose the old state.
    const int scrolled = verticalScrollBar()->value();
    m_content = std::move(next);
    if (!inPlace)
        build();
    fill();
    if (!inPlace && sameFile) {
        // The new page needs its full height first: setValue() clamps to the scroll bar's range,
        // which follows the page's size.
        widget()->adjustSize();
        verticalScrollBar()->setValue(scrolled);
    }
}

void DownloadQueueInspector::build()
{
    // The old labels are deleted with their page in setWidget(). Clearing the pointers first
    // leaves null whatever the new shape lacks, and fill() tests m_folder for exactly that.
    m_name = m_folder = m_size = m_done = m_state = m_tth = nullptr;
    m_bar = nullptr;
    m_sources = nullptr;
    m_people.clear();
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignTop);
    if (m_content->count == 0) {
        column->addWidget(secondary(L10n::tr(ru("Выберите загрузку, чтобы увидеть её источники.")), page));
        setWidget(page);
        return;
    }
    if (m_content->count > 1) {
        // For several files m_state serves as the page's one line, and the other label pointers
        // stay null.
        m_state = secondary(QString(), page);
        column->addWidget(m_state);
        setWidget(page);
        return;
    }
    auto *file = new QGroupBox(L10n::tr(ru("Файл")), page);
    auto *form = new QFormLayout(file);
    m_name = copyable(file);
    form->addRow(L10n::tr(ru("Имя")), m_name);
    if (m_content->folder) {
        m_folder = copyable(file);
        form->addRow(L10n::tr(ru("Папка")), m_folder);
    }
    m_size = new QLabel(file);
    form->addRow(L10n::tr(ru("Размер")), m_size);
    auto *done = new QWidget(file);
    auto *doneColumn = new QVBoxLayout(done);
    doneColumn->setContentsMargins(0, 0, 0, 0);
    doneColumn->setSpacing(6);
    m_done = new QLabel(done);
    doneColumn->addWidget(m_done);
    m_bar = new DownloadRangesBar(done);
    doneColumn->addWidget(m_bar);
    // Taken once the label and the bar are both in, so the form cannot squeeze the row below the
    // two and the gap between them.
    done->setMinimumHeight(doneColumn->sizeHint().height());
    form->addRow(L10n::tr(ru("Загружено")), done);
    m_state = new QLabel(file);
    form->addRow(L10n::tr(ru("Состояние")), m_state);
    m_tth = copyable(file);
    form->addRow(QStringLiteral("TTH"), m_tth);
    column->addWidget(file);

    m_sources = new QGroupBox(page);
    auto *sourceForm = new QFormLayout(m_sources);
    // One row for each person, tied to its place in the list. Another number of people is another
    // shape and brings a new page, so rows are not added or removed later.
    for (std::size_t i = 0; i < m_content->people.size(); ++i) {
        PersonRow row;
        row.label = new QWidget(m_sources);
        auto *lines = new QVBoxLayout(row.label);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        row.nickname = new QLabel(row.label);
        lines->addWidget(row.nickname);
        row.hub = secondary(QString(), row.label);
        QFont caption = row.hub->font();
        // 85 percent of the usual size: a 10 point font gives 8.5.
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        row.hub->setFont(caption);
        lines->addWidget(row.hub);
        row.value = secondary(QString(), m_sources);
        // Dropping a person: never the file's only one, nor one serving it now. The menu reads
        // the person shown at the time of the click, as the row's texts change in place.
        for (QWidget *part : {row.label, static_cast<QWidget *>(row.value)}) {
            part->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(part, &QWidget::customContextMenuRequested, part, [this, part, i](const QPoint &at) {
                // The row knows only its index, so the index is checked against the snapshot of
                // the moment.
                if (!m_content || i >= m_content->people.size())
                    return;
                // Copied because popup() returns at once and m_content may be replaced while the
                // menu is open; the action then still removes the person it was opened for.
                const std::vector<DownloadSource> person = m_content->people[i].sources;
                const QUuid job = m_content->id;
                const bool alone = m_content->people.size() < 2;
                // Not run in a loop of its own: the pane changes as the store changes.
                auto *menu = new QMenu(this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                QPointer<DownloadQueueStore> store = &m_store;
                QAction *remove = menu->addAction(L10n::tr(ru("Убрать источник")), menu, [store, person, job] {
                    if (store)
                        store->removePerson(person, job);
                });
                // Decided as the menu opens; it is not updated while the menu stays up.
                remove->setEnabled(!alone && !m_store.isServing(person, job));
                menu->popup(part->mapToGlobal(at));
            });
        }
        sourceForm->addRow(row.label, row.value);
        m_people.push_back(row);
    }
    column->addWidget(m_sources);
    column->addWidget(secondary(
        L10n::tr(ru("Источники добавляются, когда файл с тем же TTH скачивают из поиска или списка файлов. Файл с "
                    "деревом хешей скачивается сразу у нескольких источников, до четырёх, частями. Если источник "
                    "недоступен или прислал неверные данные, его часть берёт другой.")),
        page));
    // Handed over with its layout complete. The scroll area takes ownership and deletes the page
    // shown before.
    setWidget(page);
}

// Writes only what differs. It must return early for none or several files, because the labels
// used further down do not exist on those pages.
void DownloadQueueInspector::fill()
{
    const Content &c = *m_content;
    if (c.count > 1) {
        setText(m_state, L10n::tr(ru("Выбрано загрузок: {0}", QString::number(c.count))));
        return;
    }
    if (c.count == 0)
        return;
    setCopyable(m_name, c.name);
    if (m_folder && c.folder)
        setCopyable(m_folder, *c.folder);
    setText(m_size, c.size);
    setText(m_done, c.done);
    if (m_bar->ranges() != c.ranges || m_bar->size() != c.total)
        m_bar->setRanges(c.ranges, c.total);
    setText(m_state, c.state);
    setCopyable(m_tth, c.tth);
    if (m_sources->title() != c.sourcesTitle)
        m_sources->setTitle(c.sourcesTitle);
    // Row i shows person i. If one person is replaced by another and the number stays the same,
    // the row simply takes the new texts, and its menu follows because it looks the person up by
    // the same index.
    for (std::size_t i = 0; i < m_people.size() && i < c.people.size(); ++i) {
        const PersonRow &row = m_people[i];
        const Person &p = c.people[i];
        setText(row.nickname, p.nickname);
        setText(row.hub, p.hub);
        setText(row.value, p.state);
        row.label->setToolTip(p.help);
        row.value->setToolTip(p.help);
    }
}
