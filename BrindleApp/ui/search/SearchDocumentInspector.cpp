/*
 * Builds a scrolling column of facts and throws its contents away on each present(), so nothing
 * has to be updated field by field. The constructor makes only the lasting frame, which is the
 * scroll area and m_column; present() then fills a new m_content from the given row and group and
 * from the document. The hub lines are the exception to redrawing as a whole, as they listen to
 * their own hub's search and refresh themselves between calls. The center and the document are
 * held weakly, and present() copes with either being gone.
 */
#include "BrindleApp/ui/search/SearchDocumentInspector.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/search/center/SearchStatusText.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The system's long time of day (hours, minutes and seconds) without its time-zone name.
QString timeOfDayFormat()
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Drops the zone letters together with the spaces before them, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return format.trimmed();
}

QLabel *value(const QString &text, QWidget *parent)
{
    // Long unbroken values (roots, paths) may wrap anywhere rather than widen the column.
    QString shown;
    // Counts the characters since the last space or break. A 39-character root gets a zero-width
    // space after characters 13, 26 and 39, which lets it wrap there without a visible mark;
    // ordinary short words are left as they are.
    qsizetype run = 0;
    for (QChar c : text) {
        shown += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run >= 13) {
            shown += QChar(0x200B);
            run = 0;
        }
    }
    auto *label = new QLabel(shown, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Ignoring the width hint lets the label take whatever the column gives it, so a long value
    // wraps instead of pushing the column wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A fact whose context menu copies exactly the text shown.
QLabel *copyable(const QString &text, QWidget *parent)
{
    QLabel *label = value(text, parent);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambda holds the original text rather than the label's, so the clipboard gets it without
    // the zero-width spaces that value() puts in. The label is also the connection's context, so
    // the handler goes away with it.
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label, text](const QPoint &at) {
        QMenu menu;
        QObject::connect(menu.addAction(L10n::tr(ru("Скопировать"))), &QAction::triggered, label,
                         [text] { QGuiApplication::clipboard()->setText(text); });
        menu.exec(label->mapToGlobal(at));
    });
    return label;
}

void dim(QWidget *w)
{
    QPalette p = w->palette();
    // Takes the colour of disabled text while the widget itself stays enabled, so tooltips and
    // mouse handling are not affected.
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    w->setPalette(p);
}

QFormLayout *section(QVBoxLayout *column, QWidget *parent, const QString &title, const QString &id)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(id);
    auto *form = new QFormLayout(box);
    // Lets the value labels use the whole width left beside the captions; they ignore their own
    // width hint and would have little to claim it with.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column->addWidget(box);
    return form;
}

// One hub's line, redrawn whenever that hub's own search changes.
class HubStatusRow : public QLabel {
public:
    HubStatusRow(SearchDocument::Leg leg, QWidget *parent) : QLabel(parent), m_leg(std::move(leg))
    {
        setObjectName(QStringLiteral("search.inspector.hub"));
        setToolTip(m_leg.hub.address);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        dim(this);
        // The row is the context of the connection, so the link ends when present() discards the
        // row, even if the hub's search goes on. m_leg is a member because refresh() reads it
        // again at each change.
        connect(m_leg.document.get(), &HubSearchDocument::changed, this, [this] { refresh(); });
        refresh();
    }
    void refresh() { setText(SearchStatusText::leg(m_leg)); }

private:
    SearchDocument::Leg m_leg;
};
}

SearchDocumentInspector::SearchDocumentInspector(SearchCenter *center, SearchDocument *document, QWidget *parent)
    : QWidget(parent), m_center(center), m_document(document)
{
    setObjectName(QStringLiteral("search.inspector"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The contents follow the width of the view and wrap, so scrolling is vertical only.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(12, 12, 12, 12);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

std::optional<QString> SearchDocumentInspector::encoding(const HubSearchResult &result)
{
    // A result without a reading gives no line at all; otherwise the text depends on whether the
    // nickname was legacy as well as the path, and an unknown nickname state counts as not legacy.
    if (!result.reading)
        return std::nullopt;
    return result.nickLegacy.value_or(false) ? L10n::tr(ru("Windows-1251 (ник и путь)"))
                                             : L10n::tr(ru("Windows-1251 (путь)"));
}

void SearchDocumentInspector::present(const std::optional<SearchSource> &row, const std::optional<SearchGroup> &group)
{
    if (m_content) {
        m_column->removeWidget(m_content);
        // deleteLater() waits for the event loop, so the old contents are hidden and detached
        // first; otherwise they could still show beside the new ones. Deleting at once would be
        // risky if a signal from one of these widgets led here.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    m_column->insertWidget(0, m_content);
    // The stretch is added once. On the first call the column holds just the new contents, so the
    // count is 1; on later calls the stretch is still there and the count is 2.
    if (m_column->count() == 1)
        m_column->addStretch(1);
    // If the document is gone, the column stays blank, since the old contents were already taken
    // out.
    if (!m_document)
        return;
    const SearchDocument &document = *m_document;

    if (row) {
        const HubSearchResult &r = row->result;
        QFormLayout *file = section(column, m_content, L10n::tr(ru("Файл")), QStringLiteral("search.inspector.file"));
        file->addRow(L10n::tr(ru("Имя")), copyable(row->displayName(), m_content));
        file->addRow(L10n::tr(ru("Путь")), copyable(row->shownPath(), m_content));
        // A folder gets a dash here, because its size field is not shown as a file size.
        file->addRow(L10n::tr(ru("Размер")), value(r.isDirectory ? QStringLiteral("—") : FileSize::text(r.size), m_content));
        if (r.tth)
            file->addRow(QStringLiteral("TTH"), copyable(*r.tth, m_content));
        // From two sources on, naming a single user, hub or slot count would mislead, so the
        // totals are shown instead. One source, or no group, gives the details of that one answer.
        if (group && group->sources.size() >= 2) {
            file->addRow(L10n::tr(ru("Источники")),
                         value(L10n::tr(ru("Ников: {0}, хабов: {1}", QString::number(group->nicknames().size()),
                                           QString::number(group->hubCount()))),
                               m_content));
        } else {
            file->addRow(L10n::tr(ru("Пользователь")), copyable(r.nick, m_content));
            file->addRow(L10n::tr(ru("Хаб")), value(row->hub.name, m_content));
            file->addRow(L10n::tr(ru("Слоты")),
                         value(QString::number(r.freeSlots) + u'/' + QString::number(r.totalSlots), m_content));
            if (const auto reading = encoding(r)) {
                QLabel *line = value(*reading, m_content);
                line->setToolTip(L10n::tr(ru("Клиент этого пользователя пишет не в UTF-8, как хаб, а в Windows-1251. "
                                             "Текст прочитан как Windows-1251; к пользователю обращаются по его "
                                             "исходному имени.")));
                file->addRow(L10n::tr(ru("Кодировка")), line);
            }
        }
    }

    QFormLayout *search = section(column, m_content, L10n::tr(ru("Поиск")), QStringLiteral("search.inspector.search"));
    search->addRow(L10n::tr(ru("Запрос")), value(document.title(), m_content));
    // Only the center can name a scope, so without it the value is empty while the row stays.
    search->addRow(L10n::tr(ru("Где")), value(m_center ? m_center->title(document.scope()) : QString(), m_content));
    // A search that has not started has no time, and its row is left out.
    if (document.startedAt())
        search->addRow(L10n::tr(ru("Начат")),
                       value(QLocale::system().toString(document.startedAt()->toLocalTime().time(), timeOfDayFormat()), m_content));
    QLabel *progress = value(SearchStatusText::progress(document), m_content);
    progress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    dim(progress);
    search->addRow(progress);

    if (!document.legs().empty()) {
        QFormLayout *hubs = section(column, m_content, L10n::tr(ru("Хабы")), QStringLiteral("search.inspector.hubs"));
        // The row gets its own copy of the leg and updates itself from then on.
        for (const SearchDocument::Leg &leg : document.legs())
            hubs->addRow(leg.hub.name, new HubStatusRow(leg, m_content));
    }

    auto *notes = new QGroupBox(L10n::tr(ru("Как идёт поиск")), m_content);
    notes->setObjectName(QStringLiteral("search.inspector.notes"));
    auto *noteColumn = new QVBoxLayout(notes);
    for (const QString &text :
         {L10n::tr(ru("Запросы отправляются с учётом интервала поиска каждого хаба. Закрытый поиск снимает запросы, "
                      "которые ещё не ушли.")),
          L10n::tr(ru("Файлы с одинаковым TTH собраны в одну строку со всеми источниками. Папки и файлы без TTH "
                      "показаны по отдельности."))}) {
        auto *note = new QLabel(text, notes);
        note->setWordWrap(true);
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont small = note->font();
        // The notes are a tenth smaller than the normal font: 10 points become 9.
        small.setPointSizeF(small.pointSizeF() * 0.9);
        note->setFont(small);
        dim(note);
        noteColumn->addWidget(note);
    }
    column->addWidget(notes);
}
