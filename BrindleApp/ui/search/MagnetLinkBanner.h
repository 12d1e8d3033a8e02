#pragma once
// The one-line banner over the results of a search opened from a magnet link: the linked file,
// its size and, until the search is sent, the hint to press "Find".
#include "BrindleApp/links/MagnetLink.h"

#include <QWidget>

class QLabel;

class MagnetLinkBanner : public QWidget {
    Q_OBJECT
public:
    explicit MagnetLinkBanner(QWidget *parent = nullptr);

    void present(const MagnetLink &link, bool searched);

    static QString text(const MagnetLink &link, bool searched);
    static QString help(const MagnetLink &link);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QLabel *m_text;
    QString m_full; // the whole text, which the label shows cut in the middle when narrow
};
