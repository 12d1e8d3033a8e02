#pragma once
// The one question before queued files leave the queue, as a window-modal sheet on the window in
// front. Nothing is shown for no files, no window, or a window that already shows a sheet; the
// removal runs only after "Удалить", once the sheet is gone.
#include <QDialog>

#include <functional>

namespace QueueRemoval {
inline constexpr char sheetProperty[] = "kx.sheetShown";

// The sheet that was put up, or nothing.
QDialog *confirm(qint64 count, QWidget *window, std::function<void()> remove);
QString title(qint64 count);
}
