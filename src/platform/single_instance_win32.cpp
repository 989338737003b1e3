#include <windows.h>

#include <string>

#include "platform/single_instance.hpp"

namespace platform {

namespace {
std::wstring mutexName(std::string_view name) {
  std::wstring w = L"Local\\";
  for (char c : name) w += wchar_t(c);
  return w;
}
}  // namespace

bool acquireInstanceLock(std::string_view name) {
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
