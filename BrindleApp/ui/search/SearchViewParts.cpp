#include "BrindleApp/ui/search/SearchViewParts.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

QLabel *SearchViewParts::errorLine(const QString &objectName, QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setObjectName(objectName);
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setContentsMargins(12, 12, 12, 12);
    QPalette red = line->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    line->setPalette(red);
    line->hide();
    return line;
}

void SearchViewParts::Placeholder::show(const QString &titleText, const QString &description) const
{
    widget->setVisible(!titleText.isEmpty());
    title->setText(titleText);
    text->setText(description);
}

SearchViewParts::Placeholder SearchViewParts::placeholder(const QString &objectName, const QString &icon,
                                                          QWidget *parent)
{
    Placeholder p;
    p.widget = new QWidget(parent);
    p.widget->setObjectName(objectName);
    p.widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *column = new QVBoxLayout(p.widget);
    auto *image = new QLabel(p.widget);
    image->setPixmap(QIcon::fromTheme(icon).pixmap(48, 48));
    image->setAlignment(Qt::AlignCenter);
    p.title = new QLabel(p.widget);
    p.title->setObjectName(objectName + QStringLiteral(".title"));
    QFont big = p.title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    p.title->setFont(big);
    p.title->setAlignment(Qt::AlignCenter);
    p.text = new QLabel(p.widget);
    p.text->setObjectName(objectName + QStringLiteral(".text"));
    p.text->setAlignment(Qt::AlignCenter);
    p.text->setWordWrap(true);
    column->addWidget(image);
    column->addWidget(p.title);
    column->addWidget(p.text);
    return p;
}
