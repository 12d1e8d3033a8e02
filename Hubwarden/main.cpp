/*
 * Hands the arguments to runHelper and makes its result the process's exit status.
 */
#include "Hubwarden/HelperMain.h"

int main(int argc, char **argv)
{
    return hubbrowser::runHelper(argc, argv);
}
