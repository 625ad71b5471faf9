// The program from start to exit.
#pragma once

namespace app {

// Parses the command line, takes over the screen, runs the command loop and
// gives everything back. Returns the exit status.
int telvorn_main(int argc, char** argv);

}  // namespace app
