/*
 * Shows one share entry and lets its title be edited in place. A double click swaps the title
 * label for a line edit; Return, loss of focus or hiding the row commits the text, and Escape
 * drops it. A commit only passes the new name to the callback, so the label keeps the old title
 * until setRow brings new data. One editing flag ties these paths together and lets each edit end
 * once.
 */
#include "BrindleApp/ui/settings/SharedFolderRow.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// One line, cut in the middle, the whole text as its tooltip.
class SharedFolderPathLabel : public QLabel {
public:
    // No text is set yet, because the cut form depends on the width; the first resize supplies it.
    // The small minimum width lets the layout shrink the label below the length of its text.
    SharedFolderPathLabel(const QString &text, QWidget *parent) : QLabel(parent), m_full(text) { setToolTip(text); setMinimumWidth(40); }
    void setFullText(const QString &text)
    {
        if (text == m_full)
            return;
        m_full = text;
        setToolTip(text);
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut from the full text, not from the shown one, so a wider label gets back what a
        // narrower one lost.
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

SharedFolderRow::SharedFolderRow(const ShareRow &row, Rename rename, QWidget *parent)
    : QWidget(parent), m_row(row), m_rename(std::move(rename))
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(4, 2, 6, 2);
    line->setSpacing(8);
    m_icon = new QLabel(this);
    line->addWidget(m_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new QLabel(this);
    // A label has no double click signal, so the event filter watches for it.
    m_title->installEventFilter(this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("share.folder.name"));
    m_field->setPlaceholderText(L10n::tr(ru("Имя в раздаче")));
    m_field->setFrame(false);
    m_field->hide();
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::returnPressed, this, &SharedFolderRow::commit);
    texts->addWidget(m_title);
    texts->addWidget(m_field);
    m_path = new SharedFolderPathLabel(row.path, this);
    QFont small = m_path->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_path->setFont(small);
    SettingsLayout::setTone(m_path, SettingsLayout::Tone::secondary);
    texts->addWidget(m_path);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    m_state = new QLabel(this);
    m_state->setFont(small);
    line->addWidget(m_state);
    m_row.path.clear(); // so that the first showing draws everything
    setRow(row);
}

void SharedFolderRow::setRow(const ShareRow &row)
{
    // Has to be compared before m_row is replaced below. The icon lookup is skipped while the path
    // stays the same, which keeps frequent state updates cheap.
    if (row.path != m_row.path) {
        static QFileIconProvider icons;
        m_icon->setPixmap(icons.icon(QFileInfo(row.path)).pixmap(16, 16));
        m_path->setFullText(row.path);
    }
    // The line edit is left alone here, but a later commit compares its text with this newer
    // title.
    m_row = row;
    m_title->setText(row.title);
    m_title->setToolTip(row.nameHelp());
    m_state->setText(row.stateText());
    m_state->setToolTip(row.stateHelp());
    SettingsLayout::setTone(m_state, row.isFailed() ? SettingsLayout::Tone::red : SettingsLayout::Tone::secondary);
}

void SharedFolderRow::beginEditing()
{
    if (m_row.fileName)
        return; // single files keep their names
    m_editing = true;
    m_field->setText(m_row.title);
    m_title->hide();
    m_field->show();
    // Focus comes after show(), since a hidden field cannot take it at once.
    m_field->setFocus(Qt::MouseFocusReason);
    m_field->selectAll();
}

void SharedFolderRow::commit()
{
    if (!m_editing)
        return;
    m_editing = false; // first, so a focus change caused by what follows cannot commit again
    m_field->hide();
    m_title->show();
    // No value means there is nothing to rename, and the callback is not called.
    if (const auto name = ShareRow::renameTo(m_field->text(), m_row.title))
        m_rename(m_row, *name);
}

void SharedFolderRow::cancel()
{
    // Cleared before hiding: hiding the focused field makes it lose focus, and the event filter
    // would commit the text being dropped.
    m_editing = false;
    m_field->hide();
    m_title->show();
}

bool SharedFolderRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_title && event->type() == QEvent::MouseButtonDblClick) {
        beginEditing();
        return true;
    }
    if (watched == m_field) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            cancel();
            // Swallowed, so Escape does not travel on to the parent widgets.
            return true;
        }
        // Not swallowed, as the line edit has its own work to do on losing focus.
        if (event->type() == QEvent::FocusOut && m_editing)
            commit();
    }
    return QWidget::eventFilter(watched, event);
}

void SharedFolderRow::hideEvent(QHideEvent *event)
{
    // Leaving the tab in the middle of an edit keeps the typed name. Whoever removes a row and
    // wants its edit dropped has to call cancel() first.
    if (m_editing)
        commit();
    QWidget::hideEvent(event);
}
