// Starting the Playit tunnel agent from the "Connect anywhere" page.
#include "app/api.hpp"
#include "files/tunnel_agent.hpp"

namespace app {

Status startPlayit(Application& app, http::Request&) {
  return files::launchPlayit(app.store().snapshot().settings.playitExe);
}

}  // namespace app
