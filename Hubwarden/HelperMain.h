#pragma once
// The helper's whole run: start-up checks, the first reply, the event loop. Returns the exit
// code (0 at the end of input or after `quit`, 1 on any fatal failure).
namespace hubbrowser {

int runHelper(int argc, const char *const *argv);

}
