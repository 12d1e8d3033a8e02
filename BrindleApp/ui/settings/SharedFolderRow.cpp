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

namespace {
// One line, cut in the middle, the whole text as its tooltip.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_full(text) { setToolTip(text); setMinimumWidth(40); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};
}

SharedFolderRow::SharedFolderRow(const ShareRow &row, Rename rename, QWidget *parent)
    : QWidget(parent), m_row(row), m_rename(std::move(rename))
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(4, 2, 6, 2);
    line->setSpacing(8);
    auto *icon = new QLabel(this);
    static QFileIconProvider icons;
    icon->setPixmap(icons.icon(QFileInfo(row.path)).pixmap(16, 16));
    line->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new QLabel(row.title, this);
    m_title->setToolTip(row.nameHelp());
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
    auto *path = new ElidedLabel(row.path, this);
    QFont small = path->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    path->setFont(small);
    SettingsLayout::setTone(path, SettingsLayout::Tone::secondary);
    texts->addWidget(path);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    auto *state = new QLabel(row.stateText(), this);
    state->setFont(small);
    state->setToolTip(row.stateHelp());
    SettingsLayout::setTone(state, row.isFailed() ? SettingsLayout::Tone::red : SettingsLayout::Tone::secondary);
    line->addWidget(state);
}

void SharedFolderRow::beginEditing()
{
    if (m_row.fileName)
        return; // single files keep their names
    m_editing = true;
    m_field->setText(m_row.title);
    m_title->hide();
    m_field->show();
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
    if (const auto name = ShareRow::renameTo(m_field->text(), m_row.title))
        m_rename(m_row, *name);
}

void SharedFolderRow::cancel()
{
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
            return true;
        }
        if (event->type() == QEvent::FocusOut && m_editing)
            commit();
    }
    return QWidget::eventFilter(watched, event);
}

void SharedFolderRow::hideEvent(QHideEvent *event)
{
    if (m_editing)
        commit();
    QWidget::hideEvent(event);
}
