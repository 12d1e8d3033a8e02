#pragma once
// The reverse-caller benchmarks' options: hubs, never-coming callers on each, the run's length,
// how often each never-comer calls and how many files the application shares.
#include <QByteArray>

#include <algorithm>
#include <cstdlib>

struct ReverseCallerOptions {
    int hubs = 31;
    int callers = 8;
    int seconds = 60;
    int period = 5; // seconds between one never-comer's calls
    int files = 1;  // files shared (the whole-application bench)

    static ReverseCallerOptions parse(int argc, char **argv)
    {
        ReverseCallerOptions o;
        for (int i = 1; i + 1 < argc; i += 2) {
            const QByteArray name = argv[i];
            const int value = std::max(1, std::atoi(argv[i + 1]));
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
        }
        return o;
    }
};
