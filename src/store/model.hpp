/*
 * Plain records mapped to JSON. Each type's members function passes every key and its member to a
 * visitor in a fixed order; because Self is a template parameter, one function can serve const and
 * non-const objects. Model nests the Profile list, the GameServer list and Settings, while the
 * request types are small bodies read from endpoints. Each defaulted == compares every member.
 */
#pragma once
// The workspace record as it is kept in "state.json". Member order and the
// omitted-when-empty members are part of the file format.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace store {

using base::json::Omit;

struct Profile {
  std::string id;
  std::string name;
  std::string minecraft;
  std::string loader;
  std::string java;
  std::int64_t ram = 0;
  std::int64_t fov = 0;
  std::int64_t sensitivity = 0;
  bool requiredMod = false;
  std::string pack;
  std::string prismInstance;  // from older data; kept as it is

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("name", s.name);
    v("minecraft", s.minecraft);
    v("loader", s.loader);
    v("java", s.java);
    v("ram", s.ram);
    v("fov", s.fov);
    v("sensitivity", s.sensitivity);
    v("requiredMod", s.requiredMod);
    // pack and prismInstance use Omit::whenEmpty, so a profile without them writes neither key.
    v("pack", s.pack, Omit::whenEmpty);
    v("prismInstance", s.prismInstance, Omit::whenEmpty);
  }
  // The defaulted equality includes prismInstance, so kept older data still counts when profiles
  // are compared.
  bool operator==(const Profile&) const = default;
};

struct GameServer {
  std::string id;
  std::string name;
  std::string kind;
  std::string minecraft;
  std::string java;
  std::int64_t ram = 0;
  std::int64_t port = 0;
  std::string jar;
  std::string publicAddress;
  bool eula = false;
  bool restartOnCrash = false;
  std::int64_t backupHours = 0;  // 0: no scheduled backups
  std::int64_t keepBackups = 0;  // 0: the default number

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("name", s.name);
    v("kind", s.kind);
    v("minecraft", s.minecraft);
    v("java", s.java);
    v("ram", s.ram);
    v("port", s.port);
    v("jar", s.jar);
    v("publicAddress", s.publicAddress);
    v("eula", s.eula);
    // restartOnCrash, backupHours and keepBackups use Omit::whenEmpty, unlike the members above,
    // which are always written.
    v("restartOnCrash", s.restartOnCrash, Omit::whenEmpty);
    v("backupHours", s.backupHours, Omit::whenEmpty);
    v("keepBackups", s.keepBackups, Omit::whenEmpty);
  }
  bool operator==(const GameServer&) const = default;
};

struct Settings {
  std::string launcherExe;
  std::string launchMode;
  std::string prismExe;
  std::string prismData;  // from older data; kept as it is
  std::string playitExe;
  std::string accent;
  std::string microsoftClientId;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("launcherExe", s.launcherExe);
    v("launchMode", s.launchMode, Omit::whenEmpty);
    v("prismExe", s.prismExe, Omit::whenEmpty);
    v("prismData", s.prismData, Omit::whenEmpty);
    // playitExe and accent are always written, even when empty, while launchMode, prismExe,
    // prismData and microsoftClientId may be left out.
    v("playitExe", s.playitExe);
    v("accent", s.accent);
    v("microsoftClientId", s.microsoftClientId, Omit::whenEmpty);
  }
  bool operator==(const Settings&) const = default;
};

struct Model {
  std::vector<Profile> profiles;
  std::vector<GameServer> servers;
  Settings settings;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("profiles", s.profiles);
    v("servers", s.servers);
    // The keys are visited in this order: profiles, servers, settings. This order is part of the
    // file format described above.
    v("settings", s.settings);
  }
  bool operator==(const Model&) const = default;
};

// Small request bodies shared by several endpoints.
struct IdRequest {
  std::string id;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
  }
};

struct ProfileIdRequest {
  std::string profileId;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("profileId", s.profileId);
  }
};

struct CommandRequest {
  std::string id;
  std::string command;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("command", s.command);
  }
};

struct BackupRequest {
  std::string id;
  std::string name;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("name", s.name);
  }
};

struct FileRequest {
  std::string id;
  std::string kind;
  std::string name;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("kind", s.kind);
    v("name", s.name);
  }
};

// The first-run workspace: two profiles with fresh IDs, native launch mode.
Model defaultModel();

}  // namespace store
