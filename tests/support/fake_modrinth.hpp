/*
 * Keeps an in-memory catalogue of projects and versions, each version holding a generated Fabric
 * JAR and its SHA-512, and answers fake requests the way Modrinth's API and CDN hosts do. Tests
 * fill it with addProject and addVersion, optionally mark versions with corrupt or drop, and pass
 * serve as a FakeUpstream handler. The mutating members and serve all take the one mutex, so
 * connection threads and the test can interleave. Each project's version order is kept newest
 * first, and that order decides both the project version list and what an update lookup returns.
 */
#pragma once
// A small Modrinth for tests: projects with versions whose files are real
// JARs (each with a "fabric.mod.json"), served as Modrinth's API and CDN
// serve them, batched lookups included.
//
//   FakeModrinth modrinth;
//   modrinth.addProject("sodium", "Sodium");
//   modrinth.addVersion("sodium", "s1", "0.6.0", {{"required", "fapi", ""}});
//   FakeUpstream fake(FakeModrinth::hosts(), [&](auto& r) { return modrinth.serve(r); });
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "support/fake_upstream.hpp"
#include "support/zip_builder.hpp"

namespace testing_support {

// A Fabric mod JAR declaring `modId` at `version`.
inline std::string fabricModJar(const std::string& modId, const std::string& version,
                                const std::string& name = "") {
  // ordered_json dumps keys in insertion order; an empty name falls back to the mod id.
  nlohmann::ordered_json meta = {{"schemaVersion", 1},
                                 {"id", modId},
                                 {"version", version},
                                 {"name", name.empty() ? modId : name}};
  ZipBuilder zip;
  zip.add("fabric.mod.json", meta.dump());
  // A second entry whose contents vary with id and version, so the JAR holds more than the
  // metadata.
  zip.add("net/example/" + modId + "/Main.class", "class bytes of " + modId + " " + version);
  return zip.finish();
}

class FakeModrinth {
 public:
  // One entry of a version's dependency list; json() writes an empty version as a null version_id.
  struct Dependency {
    std::string type;  // "required", "optional", "incompatible"
    std::string project;
    std::string version;  // empty: any
  };
  // `bytes` is the whole JAR and `sha512` its hex digest, set by addVersion; hash lookups compare
  // against it.
  struct Version {
    std::string id, project, number, fileName, bytes, sha512;
    std::vector<Dependency> dependencies;
    // For project "sodium", id "s1" and file "sodium-0.6.0.jar", this gives
    // "/data/sodium/versions/s1/sodium-0.6.0.jar"; serve matches CDN paths against exactly this
    // string.
    std::string cdnPath() const { return "/data/" + project + "/versions/" + id + "/" + fileName; }
  };

  // Pass these to FakeUpstream so both names route here and appear in its certificate.
  static std::vector<std::string> hosts() { return {"api.modrinth.com", "cdn.modrinth.com"}; }

  void addProject(const std::string& id, const std::string& title,
                  const std::string& serverSide = "optional") {
    std::lock_guard lock(mutex_);
    // Re-adding an id replaces the project object but keeps its versions.
    projects_[id] = {{"id", id},
                     {"slug", id},
                     {"title", title},
                     {"client_side", "required"},
                     {"server_side", serverSide}};
  }

  // Adds a version as the project's newest; its file is a JAR named after it.
  const Version& addVersion(const std::string& project, const std::string& id,
                            const std::string& number, std::vector<Dependency> deps = {}) {
    std::lock_guard lock(mutex_);
    Version v{
        id, project,        number, project + "-" + number + ".jar", fabricModJar(project, number),
        "", std::move(deps)};
    // Computed once here, before the copy into versions_.
    v.sha512 = base::sha512Hex(v.bytes);
    versions_[id] = v;
    // Inserting at the front makes the latest call the newest. Adding an existing id again
    // replaces its versions_ entry and lists it once more in order_.
    order_[project].insert(order_[project].begin(), id);
    // References into a std::map survive later insertions, so the caller may keep this until
    // clear().
    return versions_[id];
  }

  void clear() {
    std::lock_guard lock(mutex_);
    projects_.clear();
    versions_.clear();
    order_.clear();
    // Clearing also drops the corrupt and drop marks.
    corrupted_.clear();
    dropped_.clear();
  }

  // Served corrupt: the bytes no longer match the advertised hash.
  void corrupt(const std::string& versionId) {
    std::lock_guard lock(mutex_);
    // There is no way to undo a mark except clear().
    corrupted_.push_back(versionId);
  }

  // Served cut off halfway, as a dropped connection leaves it; `on` false mends it.
  void drop(const std::string& versionId, bool on = true) {
    std::lock_guard lock(mutex_);
    // std::erase removes every occurrence, so repeated drop calls are all undone by one mend.
    if (on)
      dropped_.push_back(versionId);
    else
      std::erase(dropped_, versionId);
  }

  // map::at throws std::out_of_range for an unknown id.
  const Version& version(const std::string& id) const { return versions_.at(id); }

  FakeReply serve(const FakeRequest& r) const {
    std::lock_guard lock(mutex_);
    if (r.host == "cdn.modrinth.com") {
      // A linear scan over all versions; a path that matches none gets a 404.
      for (const auto& [id, v] : versions_)
        if (v.cdnPath() == r.path) {
          bool bad = std::find(corrupted_.begin(), corrupted_.end(), id) != corrupted_.end();
          // The appended suffix changes the size and hash of the served body, while the API keeps
          // advertising the original hashes.
          FakeReply reply = FakeReply::bytes(bad ? v.bytes + "tampered" : v.bytes);
          if (std::find(dropped_.begin(), dropped_.end(), id) != dropped_.end())
            reply.cutAfter = std::int64_t(v.bytes.size() / 2);
          return reply;
        }
      return FakeReply::empty(404);
    }
    if (r.path.starts_with("/v2/project/") && r.path.ends_with("/version")) {
      // "/v2/project/" is 12 characters and "/version" is 8, so "/v2/project/sodium/version"
      // yields "sodium". A known project with no versions gives [].
      std::string project = r.path.substr(12, r.path.size() - 12 - 8);
      if (!projects_.contains(project)) return FakeReply::json(R"({"error":"not_found"})", 404);
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      if (auto it = order_.find(project); it != order_.end())
        for (const auto& id : it->second) list.push_back(json(versions_.at(id)));
      return FakeReply::json(list.dump());
    }
    if (r.path.starts_with("/v2/version/")) {
      // Everything after "/v2/version/" is taken as the version id.
      auto it = versions_.find(r.path.substr(12));
      if (it == versions_.end()) return FakeReply::json(R"({"error":"not_found"})", 404);
      return FakeReply::json(json(it->second).dump());
    }
    if (r.path == "/v2/projects") {
      // Takes the text after the first '=', percent-decodes it and parses it as a JSON array of
      // ids; unknown ids are skipped. A parse error throws, and FakeUpstream answers that with a
      // 500.
      std::string ids = unescape(r.query.substr(r.query.find('=') + 1));
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& id : nlohmann::json::parse(ids))
        if (auto it = projects_.find(id); it != projects_.end()) list.push_back(it->second);
      return FakeReply::json(list.dump());
    }
    if (r.method == "POST" &&
        (r.path == "/v2/version_files" || r.path == "/v2/version_files/update")) {
      // The body is {"hashes":[...]}; the reply maps each known hash to a version, and unknown
      // hashes are left out.
      auto body = nlohmann::json::parse(r.body);
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (std::string hash : body["hashes"]) {
        const Version* v = byHash(hash);
        if (!v) continue;
        // For the update route, the matched version is swapped for its project's newest, still
        // keyed by the hash that was sent.
        if (r.path.ends_with("/update")) v = &versions_.at(order_.at(v->project).front());
        out[hash] = json(*v);
      }
      return FakeReply::json(out.dump());
    }
    return FakeReply::empty(404);
  }

 private:
  // Scans in version-id order and returns the first version whose digest matches.
  const Version* byHash(const std::string& sha512) const {
    for (const auto& [id, v] : versions_)
      if (v.sha512 == sha512) return &v;
    return nullptr;
  }

  // Decodes %XX with base-16 stoi and turns '+' into a space.
  static std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] == '%' && i + 2 < s.size()) {
        out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    return out;
  }

  // Game version and loader are fixed. Both hashes are recomputed from the stored bytes, so a
  // corrupted or truncated body fails to match them.
  static nlohmann::ordered_json json(const Version& v) {
    nlohmann::ordered_json deps = nlohmann::ordered_json::array();
    for (const auto& d : v.dependencies)
      deps.push_back({{"version_id", d.version.empty() ? nlohmann::ordered_json()
                                                       : nlohmann::ordered_json(d.version)},
                      {"project_id", d.project},
                      {"file_name", nullptr},
                      {"dependency_type", d.type}});
    return {{"id", v.id},
            {"project_id", v.project},
            {"name", v.project + " " + v.number},
            {"version_number", v.number},
            {"game_versions", {"1.21.11"}},
            {"loaders", {"fabric"}},
            {"dependencies", deps},
            {"files",
             {{{"hashes", {{"sha1", base::sha1Hex(v.bytes)}, {"sha512", base::sha512Hex(v.bytes)}}},
               {"url", "https://cdn.modrinth.com" + v.cdnPath()},
               {"filename", v.fileName},
               {"primary", true},
               {"size", v.bytes.size()}}}}};
  }

  // mutable so the const serve can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::ordered_json> projects_;
  std::map<std::string, Version> versions_;
  std::map<std::string, std::vector<std::string>> order_;  // project -> version ids, newest first
  // Version ids, searched linearly by serve.
  std::vector<std::string> corrupted_;
  std::vector<std::string> dropped_;
};

}  // namespace testing_support
