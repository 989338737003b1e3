/*
 * Builds the first-run workspace. firstRunProfile fills a Profile and gets a fresh ID from
 * base::uniqueID on each call. defaultModel adds two such profiles and no servers, then sets the
 * launch mode and the accent.
 */
#include "store/model.hpp"

#include "base/random.hpp"

namespace store {

namespace {
Profile firstRunProfile(std::string name, std::string loader, int ram, int fov, int sensitivity,
                        bool requiredMod) {
  Profile p;
  p.id = base::uniqueID();
  p.name = std::move(name);
  p.minecraft = "1.21.11";
  p.loader = std::move(loader);
  p.ram = ram;
  p.fov = fov;
  p.sensitivity = sensitivity;
  p.requiredMod = requiredMod;
  return p;
}
}  // namespace

Model defaultModel() {
  Model m;
  m.profiles.push_back(firstRunProfile("Vorn Vanilla", "vanilla", 4096, 80, 50, false));
  m.profiles.push_back(firstRunProfile("Vorn Fabric 1.21.11", "fabric", 6144, 90, 55, true));
  m.settings.launchMode = "native";
  m.settings.accent = "#a78bfa";
  return m;
}

}  // namespace store
