#pragma once

namespace app {

// The whole life of the launcher process; returns the exit status.
int runLauncher(int argc, char** argv);

}  // namespace app
