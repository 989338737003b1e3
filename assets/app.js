"use strict";
// Placeholder console: shows the workspace until the full console lands.
(async () => {
  const main = document.getElementById("app");
  try {
    const res = await fetch("/api/state");
    const data = await res.json();
    const p = document.createElement("p");
    p.textContent = `Tarvelo Ostrel ${data.version}: ${data.state.profiles.length} profiles`;
    main.replaceChildren(p);
  } catch (e) {
    main.textContent = "Could not reach the launcher.";
  }
})();
