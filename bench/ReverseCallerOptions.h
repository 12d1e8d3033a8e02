#pragma once
// The reverse-caller benchmarks' options: hubs, never-coming callers on each, the run's length,
// how often each never-comer calls and how many files the application shares; for the
// whole-application bench also the honest caller's pace, and the spinning processes beside the
// application with the cores the run is kept to.
#include <QByteArray>

#include <algorithm>
#include <cstdlib>

struct ReverseCallerOptions {
    int hubs = 31;
    int callers = 8;
    int seconds = 60;
    int period = 5; // seconds between one never-comer's calls
    int files = 1;  // files shared (the whole-application bench)
    int honestPeriod = 15; // seconds between the honest caller's calls while it waits
    bool once = false;     // the honest caller calls once a round and gives the round up after 20 s
    int busy = 0;          // processes spinning beside the application, on its cores
    int cores = 2;         // cores the application, its helpers and the spinning processes share

    static ReverseCallerOptions parse(int argc, char **argv)
    {
        ReverseCallerOptions o;
        for (int i = 1; i + 1 < argc; i += 2) {
            const QByteArray name = argv[i];
            const int given = std::atoi(argv[i + 1]);
            const int value = std::max(1, given);
            if (name == "--hubs")
                o.hubs = value;
            else if (name == "--callers")
                o.callers = value;
            else if (name == "--seconds")
                o.seconds = value;
            else if (name == "--period")
                o.period = value;
            else if (name == "--files")
                o.files = value;
            else if (name == "--honest-period")
                o.honestPeriod = value;
            else if (name == "--once")
                o.once = given != 0;
            else if (name == "--busy")
                o.busy = std::clamp(given, 0, 256);
            else if (name == "--cores")
                o.cores = std::min(value, 4); // never the shared machine's whole
        }
        return o;
    }
};
