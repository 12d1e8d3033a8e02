#pragma once
// What the import command's views need of the import command: whether EiskaltDC++ runs now, and
// reading a chosen settings folder (which goes on to the summary and the apply step, showing
// its alerts on `window` when there is one). The import library supplies the real one.
#include <QString>

class QWidget;

class LegacyImportFlow {
public:
    virtual ~LegacyImportFlow() = default;
    virtual bool legacyIsRunning() const = 0;
    virtual void read(const QString &folder, QWidget *window) = 0;
};
