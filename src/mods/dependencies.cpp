/*
 * Walks a Modrinth version's dependency graph breadth-first to find every project that must be
 * installed with it. Each dependency is queued with the project that declared it and its depth.
 * Required dependencies are resolved to a concrete version, and their own dependencies are queued
 * in turn. `seen` and `present` keep any project from being fetched twice. Incompatibilities are
 * collected during the walk and checked at the end against everything present or planned. This
 * happens after one batched title lookup that also serves the error message and the optional list.
 */
#include "mods/dependencies.hpp"

#include <deque>

#include "mods/project_install.hpp"
#include "mods/version_files.hpp"

namespace mods {

namespace {

struct Pending {
  ModrinthDependency dependency;
  std::string neededBy;  // project ID
  // 1 for the root's own dependencies, one more per level below.
  int depth = 1;
};

struct Conflict {
  std::string project, incompatible;
};

base::Result<ModrinthVersion> resolve(net::Client& contentClient, const ModrinthDependency& dep,
                                      const std::string& minecraft, const std::string& loader,
                                      const net::Context& ctx) {
  // A pinned version ID is fetched directly; otherwise the first release listed for the game
  // version and loader is taken.
  if (!dep.versionId.empty()) return versionById(contentClient, dep.versionId, ctx);
  auto versions = projectVersions(contentClient, dep.projectId, minecraft, loader, ctx);
  if (!versions) return std::unexpected(versions.error());
  if (versions->empty()) return base::fail("no release for this Minecraft version and loader");
  return std::move(versions->front());
}

std::string titleOf(const std::map<std::string, std::string>& titles, const std::string& id) {
  auto it = titles.find(id);
  // Falls back to the raw ID when no title came back or it is empty.
  return it == titles.end() || it->second.empty() ? id : it->second;
}

}  // namespace

base::Result<DependencyPlan> planDependencies(net::Client& contentClient,
                                              const ModrinthVersion& root,
                                              const std::set<std::string>& present,
                                              const std::string& minecraft,
                                              const std::string& loader, const net::Context& ctx) {
  DependencyPlan plan;
  std::set<std::string> seen = {root.projectId};
  std::vector<Conflict> conflicts;
  std::deque<Pending> queue;
  auto enqueue = [&queue](const ModrinthVersion& v, int depth) {
    for (const auto& d : v.dependencies) queue.push_back({d, v.projectId, depth});
  };
  enqueue(root, 1);
  std::vector<std::pair<std::string, std::string>> incompatibles;  // project -> incompatible one
  for (; !queue.empty(); queue.pop_front()) {
    // Stays valid while enqueue pushes to the back: deque push_back does not invalidate references
    // to existing elements.
    const Pending& p = queue.front();
    const ModrinthDependency& d = p.dependency;
    if (d.dependencyType == "incompatible") {
      incompatibles.emplace_back(p.neededBy, d.projectId);
    } else if (d.dependencyType == "optional") {
      // Only the root's direct optional dependencies are offered; those declared by dependencies
      // are ignored.
      if (!d.projectId.empty() && !present.contains(d.projectId) && p.neededBy == root.projectId)
        plan.optional.push_back(d.projectId);
    } else if (d.dependencyType == "required") {
      // A dependency named only by version ID has an empty project and always gets resolved; the
      // check after fetching catches repeats.
      if (!d.projectId.empty() && (present.contains(d.projectId) || seen.contains(d.projectId)))
        continue;
      // Checked only for a dependency that still needs fetching, so a deep chain fails only when
      // it brings a new project at depth 11 or deeper.
      if (p.depth > kDependencyDepth)
        return base::fail("Dependencies of " + root.name + " go deeper than " +
                          std::to_string(kDependencyDepth) + " levels");
      auto version = resolve(contentClient, d, minecraft, loader, ctx);
      if (!version)
        return std::unexpected(
            base::Error::wrap("Cannot install required dependency " +
                                  (d.projectId.empty() ? d.versionId : d.projectId) + ": ",
                              version.error()));
      // A dependency named only by version is known by its project once fetched.
      if (present.contains(version->projectId) || !seen.insert(version->projectId).second) continue;
      enqueue(*version, p.depth + 1);
      plan.required.push_back(std::move(*version));
    }
  }
  // Includes the root, so a dependency declaring itself incompatible with the root is also
  // refused.
  std::set<std::string> planned = seen;
  for (const auto& [project, other] : incompatibles)
    if (!other.empty() && (present.contains(other) || planned.contains(other)))
      conflicts.push_back({project, other});

  // One batch covers every title needed: each seen project (the root included), each conflicting
  // project and each optional one.
  std::vector<std::string> ids(seen.begin(), seen.end());
  for (const auto& c : conflicts) ids.push_back(c.incompatible);
  ids.insert(ids.end(), plan.optional.begin(), plan.optional.end());
  auto projects = projectsById(contentClient, ids, ctx);
  if (!projects) return std::unexpected(projects.error());
  for (const auto& [id, info] : *projects) plan.titles[id] = info.title;
  // Only the first conflict found is reported.
  if (!conflicts.empty())
    return base::fail(titleOf(plan.titles, conflicts[0].project) + " is incompatible with " +
                      titleOf(plan.titles, conflicts[0].incompatible) +
                      "; remove one of them first");
  // From here on optional holds titles, not IDs.
  for (auto& id : plan.optional) id = titleOf(plan.titles, id);
  return plan;
}

std::string installedMessage(const std::string& rootTitle,
                             const std::vector<std::string>& dependencyTitles) {
  if (dependencyTitles.empty()) return "Installed " + rootTitle;
  std::string message = "Installed " + rootTitle + " and " +
                        std::to_string(dependencyTitles.size()) +
                        (dependencyTitles.size() == 1 ? " dependency: " : " dependencies: ");
  for (std::size_t i = 0; i < dependencyTitles.size(); ++i)
    message += (i ? ", " : "") + dependencyTitles[i];
  return message;
}

}  // namespace mods
