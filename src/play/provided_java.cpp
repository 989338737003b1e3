/*
 * Picks the Java runtime component for a game version and passes it to the runtime provisioner,
 * which installs under the data folder's "runtimes" directory. provideJavaFor tries the vanilla
 * version document for its Java choice and then calls provideJava, which weighs that choice
 * against the lowest major the version needs.
 */
#include "play/provided_java.hpp"

#include "play/java_runtime.hpp"
#include "runtimes/catalogue.hpp"

namespace play {

ProvidedJava provideJava(const install::Clients& clients, const net::Context& ctx,
                         const std::filesystem::path& dataRoot, const install::JavaVersion& java,
                         std::string_view minecraft, const platform::HostOs& host,
                         const install::ProgressNote& note) {
  // The document's own component wins; otherwise the higher of its major and the minimum picks
  // one, so a default JavaVersion still yields a component.
  std::string component = runtimes::componentFor(java, minimumJavaVersion(minecraft));
  return runtimes::provisionRuntime(clients, ctx, runtimes::runtimesFolder(dataRoot), component,
                                    host, note);
}

ProvidedJava provideJavaFor(const install::Clients& clients, const net::Context& ctx,
                            const std::filesystem::path& dataRoot, const std::string& minecraft,
                            const platform::HostOs& host, const install::ProgressNote& note) {
  install::JavaVersion java;
  // A version outside the release list (or a list out of reach) goes by the
  // table of lowest versions alone.
  if (auto doc = install::readGameVersion(clients.metadata, ctx, minecraft, "vanilla", note))
    java = doc->javaVersion;
  return provideJava(clients, ctx, dataRoot, java, minecraft, host, note);
}

}  // namespace play
