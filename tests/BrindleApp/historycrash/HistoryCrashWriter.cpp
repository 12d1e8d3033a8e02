// A history writer for the crash test, killed from outside at random moments.
//   HistoryCrashWriter <folder>   writes batches of 200 new records, each in its own transaction,
//                                 printing each batch's number once its write has returned
#include "BrindleApp/history/TransferHistoryDatabase.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const TransferHistoryJournal journal(QString::fromLocal8Bit(argv[1]));
    for (int batch = 1;; ++batch) {
        FinishedTransfers records;
        for (int i = 0; i < 200; ++i) {
            FinishedTransfer t;
            t.id = QUuid(uint(batch), ushort(i), 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0);
            t.name = QStringLiteral("b%1-%2.bin").arg(batch).arg(i);
            t.path = QStringLiteral("/srv/dl/") + t.name;
            t.size = t.transferred = 1000 + i;
            t.users = {{QStringLiteral("peer%1").arg(i % 7), QStringLiteral("adc://127.0.0.1:1511")}};
            t.finished = 1'700'000'000.0 + batch * 1000 + i;
            t.elapsed = 1.5;
            t.tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
            records.push_back(t);
        }
        auto db = TransferHistoryDatabase::open(journal);
        if (!db || !(*db)->apply(records, {}).ok())
            return 1;
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%d\n", batch);
        if (::write(1, line, size_t(n)) != n)
            return 1;
    }
}
