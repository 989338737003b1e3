#include <windows.h>

#include <string>

#include "base/unicode.hpp"
#include "platform/single_instance.hpp"

namespace platform {

namespace {
std::wstring mutexName(std::string_view name) {
  return L"Local\\" + base::widen(name);
}
}  // namespace

bool acquireInstanceLock(std::string_view name) {
  // No security attributes: the handle is not inherited, so a child we start
  // does not keep marking us as running after we exit.
  HANDLE h = CreateMutexW(nullptr, FALSE, mutexName(name).c_str());
  if (!h) return false;
  // The handle is deliberately never closed: it marks us until we exit.
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

bool instanceLockHeld(std::string_view name) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, mutexName(name).c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

}  // namespace platform
