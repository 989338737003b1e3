#include "app/startup.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/unicode.hpp"

// The C runtime hands main its arguments in the ANSI code page; the wide
// command line has them exactly, and they go on as UTF-8.
int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(base::narrow(wide[i]));
  LocalFree(wide);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return app::runLauncher(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return app::runLauncher(argc, argv);
}
#endif
