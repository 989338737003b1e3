// A small Windows program the tests start to see what a child receives.
//   args ...      writes each argument after "args", each ended by a NUL
//   env NAME      writes the variable's value
//   exit CODE     writes "out" to stdout and "err" to stderr, exits with CODE
//   cwd           writes the working folder
//   mutex NAME    holds the mutex Local\NAME until its input ends
//   wait          waits until its input ends
//   dismiss TITLE waits for a window titled TITLE, writes the texts of its
//                 parts (a message box: its text and its button), closes it
//   -version      writes a Java version banner to stderr, as java.exe does
//   ... -jar ...  a stand-in Minecraft server: listens on server.properties'
//                 port, prints start-up lines and "Done", answers each input
//                 line and stops on "stop"; when its input ends it keeps
//                 running, as a real server does, until a client connects
// Started with anything else (as a stand-in browser, say) it appends its
// arguments, one a line, and a line "--" to the file WIN_CHILD_RECORD names,
// and writes WIN_CHILD_REPLY, when set, to stdout.
// Output is UTF-8 on stdout.
#include <winsock2.h>
// winsock2.h before windows.h, which would bring the older winsock.h.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void put(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Reads one input line without the C runtime's buffering; false at the end.
bool readLine(std::string& line) {
  line.clear();
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return !line.empty();
}

// A listener on the port server.properties names, on all addresses.
SOCKET listenOnGamePort() {
  std::ifstream in("server.properties");
  int port = 25565;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("server-port=")) port = std::atoi(line.c_str() + 12);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(s, 4);
  return s;
}

int serveLikeAMinecraftServer() {
  SOCKET game = listenOnGamePort();
  put("[Server thread/INFO]: Starting minecraft server version stand-in\n");
  put("[Server thread/INFO]: Done (0.042s)! For help, type \"help\"\n");
  std::string line;
  while (readLine(line)) {
    if (line == "stop") {
      put("[Server thread/INFO]: Stopping the server\n");
      return 0;
    }
    put("[Server thread/INFO]: Got command: " + line + "\n");
  }
  closesocket(accept(game, nullptr, nullptr));
  return 0;
}

BOOL CALLBACK collectText(HWND part, LPARAM out) {
  wchar_t text[4096];
  if (GetWindowTextW(part, text, 4096) > 0)
    *reinterpret_cast<std::string*>(out) += utf8(text) + "\n";
  return TRUE;
}

int dismissWindow(const wchar_t* title) {
  for (int i = 0; i < 1200; ++i) {
    if (HWND box = FindWindowW(nullptr, title)) {
      std::string texts;
      EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&texts));
      put(texts);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(50);
  }
  return 1;
}

void waitForInputEnd() {
  char buf[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

}  // namespace

int main() {
  // Bytes as written: no "\r" before each "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring mode = argc > 1 ? argv[1] : L"";
  for (int i = 1; i < argc; ++i)
    if (std::wstring(argv[i]) == L"-jar") return serveLikeAMinecraftServer();
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) put(utf8(argv[i]) + '\0');
  } else if (mode == L"env" && argc > 2) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(argv[2], value, 32768);
    if (n > 0) put(utf8(value));
  } else if (mode == L"exit" && argc > 2) {
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    std::fflush(stderr);
    return _wtoi(argv[2]);
  } else if (mode == L"cwd") {
    wchar_t dir[32768];
    GetCurrentDirectoryW(32768, dir);
    put(utf8(dir));
  } else if (mode == L"mutex" && argc > 2) {
    HANDLE m = CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + argv[2]).c_str());
    put(m ? "held\n" : "failed\n");
    waitForInputEnd();
  } else if (mode == L"-version") {
    std::fputs("openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment\n", stderr);
  } else if (mode == L"dismiss" && argc > 2) {
    return dismissWindow(argv[2]);
  } else if (mode == L"wait") {
    waitForInputEnd();
  } else {
    wchar_t record[32768];
    if (GetEnvironmentVariableW(L"WIN_CHILD_RECORD", record, 32768) == 0) return 2;
    FILE* f = _wfopen(record, L"ab");
    if (!f) return 3;
    for (int i = 1; i < argc; ++i) std::fputs((utf8(argv[i]) + "\n").c_str(), f);
    std::fputs("--\n", f);
    std::fclose(f);
    wchar_t reply[4096];
    if (GetEnvironmentVariableW(L"WIN_CHILD_REPLY", reply, 4096) > 0) put(utf8(reply));
  }
  return 0;
}
