// The loopback front door of a running launcher, driven over real sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

using namespace support;
using ::testing::HasSubstr;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs one launcher for the suite, with an empty runtime folder and no state file written ahead.
// The token is read once and shared by all tests.
class FrontDoorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new TempDir();
    fs::create_directories(tmp->path() / "runtime");
    LauncherOptions o;
    o.dataDir = tmp->path() / "data";
    o.runtimeDir = tmp->path() / "runtime";
    launcher = new RunningLauncher(o);
    token = consoleToken(launcher->port());
  }
  static void TearDownTestSuite() {
    delete launcher;
    delete tmp;
  }

  // Sends any method, target, headers and body as given, so tests can leave out or spoil headers a
  // browser would add.
  static HttpReply call(const std::string& method, const std::string& target, Headers headers = {},
                        const std::string& body = "") {
    return request(launcher->port(), method, target, std::move(headers), body);
  }

  // This check runs on allowed, refused, not-found and redirect replies alike, so the headers must
  // be on every answer.
  static void expectSecurityHeaders(const HttpReply& r, const std::string& what) {
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << what;
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' "
              "'unsafe-inline'; script-src 'self'; base-uri 'none'; frame-ancestors 'none'")
        << what;
  }

  static inline TempDir* tmp = nullptr;
  static inline RunningLauncher* launcher = nullptr;
  static inline std::string token;
};

TEST_F(FrontDoorTest, HostMustBeALoopbackName) {
  std::string port = std::to_string(launcher->port());
  struct Case {
    std::string host;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1:" + port, true},
                                         {"localhost:" + port, true},
                                         {"127.0.0.1", true},
                                         {"localhost:1", true},
                                         {"LOCALHOST:" + port, false},
                                         {"[::1]:" + port, false},
                                         {"example.com", false},
                                         {"127.0.0.1.nip.io:" + port, false},
                                         {"", false}}) {
    // The page, an API read and a static file all go through the same Host check.
    for (const char* target : {"/", "/api/state", "/assets/app.js"}) {
      auto r = call("GET", target, {{"Host", c.host}});
      std::string what = c.host + " " + target;
      if (c.allowed) {
        EXPECT_EQ(r.status, 200) << what;
      } else {
        EXPECT_EQ(r.status, 403) << what;
        EXPECT_EQ(r.body, "local access only\n") << what;
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << what;
      }
      expectSecurityHeaders(r, what);
    }
  }
}

TEST_F(FrontDoorTest, ChangesNeedTokenThenLoopbackOrigin) {
  struct Case {
    std::string name;
    Headers headers;
    int status;
    std::string body;
  };
  // A token-sized string of letters that does not match the real token.
  const std::string bad = std::string(64, 'a');
  std::vector<Case> cases = {
      {"no token", {{"Origin", "http://127.0.0.1:1"}}, 403, "Invalid local session\n"},
      {"wrong token", {{"X-Vorn-Token", bad}}, 403, "Invalid local session\n"},
      {"token prefix", {{"X-Vorn-Token", token.substr(0, 63)}}, 403, "Invalid local session\n"},
      {"wrong token, foreign origin",
       {{"X-Vorn-Token", bad}, {"Origin", "http://evil.example"}},
       403,
       "Invalid local session\n"},
      {"null origin", {{"X-Vorn-Token", token}, {"Origin", "null"}}, 403, "Origin denied\n"},
      {"https origin",
       {{"X-Vorn-Token", token}, {"Origin", "https://127.0.0.1:9"}},
       403,
       "Origin denied\n"},
      {"origin without port",
       {{"X-Vorn-Token", token}, {"Origin", "http://localhost"}},
       403,
       "Origin denied\n"},
      // Passing the guard: the dispatcher answers (state is not an action).
      {"no origin", {{"X-Vorn-Token", token}}, 400, ""},
      {"empty origin", {{"X-Vorn-Token", token}, {"Origin", ""}}, 400, ""},
      {"localhost origin",
       {{"X-Vorn-Token", token}, {"Origin", "http://localhost:51234"}},
       400,
       ""},
      {"loopback origin",
       {{"X-Vorn-Token", token},
        {"Origin", "http://127.0.0.1:" + std::to_string(launcher->port())}},
       400,
       ""},
  };
  for (const auto& c : cases) {
    // Each case must give the same outcome for all five change methods.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
      auto r = call(method, "/api/state", c.headers, "{}");
      std::string what = c.name + " " + method;
      if (c.status == 403) {
        EXPECT_EQ(r.status, 403) << what;
        EXPECT_EQ(r.body, c.body) << what;
      } else {
        // Past the guard: POST reaches the dispatcher, other methods get 405.
        EXPECT_EQ(r.status, std::string(method) == "POST" ? 400 : 405) << what;
      }
      expectSecurityHeaders(r, what);
    }
  }
  // Reads need neither.
  EXPECT_EQ(call("GET", "/api/state", {{"Origin", "http://evil.example"}}).status, 200);
  // HEAD on the page answers 200 with headers but no body, even with a foreign Origin.
  auto head = call("HEAD", "/", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(FrontDoorTest, ConsolePageCarriesTheToken) {
  auto page = call("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  // The token is put into a meta tag in place of the placeholder, and no-store keeps this
  // token-bearing page out of caches.
  EXPECT_THAT(page.body, HasSubstr("<meta name=\"vorn-token\" content=\"" + token + "\">"));
  EXPECT_THAT(page.body, ::testing::Not(HasSubstr("__VORN_SESSION__")));

  // Only "/" serves the page; "/apix" shows that the API prefix is matched as a whole segment.
  for (const char* target : {"/index.html", "/favicon.ico", "/apix"}) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    expectSecurityHeaders(r, target);
  }
}

TEST_F(FrontDoorTest, ConsoleFilesComeFromTheExecutable) {
  // The query string is ignored when serving assets.
  auto js = call("GET", "/assets/app.js?v=1.8.0");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Cache-Control"), "no-store, max-age=0");
  EXPECT_THAT(js.header("Content-Type"), HasSubstr("javascript"));
  EXPECT_FALSE(js.body.empty());
  EXPECT_EQ(call("GET", "/assets/style.css").header("Content-Type"), "text/css; charset=utf-8");

  // Byte ranges are honoured: "bytes=0-9" is inclusive, so the reply is a 206 with the first 10
  // bytes.
  auto part = call("GET", "/assets/app.js", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, js.body.substr(0, 10));

  auto missing = call("GET", "/assets/nope.js");
  EXPECT_EQ(missing.status, 404);
  // Even a missing asset is marked not to be cached.
  EXPECT_EQ(missing.header("Cache-Control"), "no-store, max-age=0");
}

TEST_F(FrontDoorTest, UncleanPathsRedirectPermanently) {
  struct Case {
    std::string target, location;
  };
  // Unclean paths get a 301 to the clean form. Dot segments are resolved, doubled slashes merged
  // and the query kept, and a bare "/api" or "/assets" is sent to its slash-ended folder.
  for (const auto& c : std::vector<Case>{{"/api", "/api/"},
                                         {"/assets", "/assets/"},
                                         {"/api/../assets/app.js", "/assets/app.js"},
                                         {"//api/state", "/api/state"},
                                         {"/api/./state?x=1", "/api/state?x=1"}}) {
    auto r = call("GET", c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
    expectSecurityHeaders(r, c.target);
  }
}

TEST_F(FrontDoorTest, DispatcherConventions) {
  Headers auth = {{"X-Vorn-Token", token}, {"Content-Type", "application/json"}};
  // A POST to a name that is no action gets a JSON 400 quoting the name.
  auto unknown = call("POST", "/api/state", auth, "{}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "{\"error\":\"Unknown action \\\"state\\\"\"}\n");
  EXPECT_EQ(unknown.header("Content-Type"), "application/json; charset=utf-8");

  // The name is percent-decoded, so %C3%A9 becomes é. Its quote is escaped twice: once when quoted
  // into the message, and once by the JSON encoding.
  auto odd = call("POST", "/api/a\"b%C3%A9c", auth, "{}");
  EXPECT_EQ(odd.body, "{\"error\":\"Unknown action \\\"a\\\\\\\"béc\\\"\"}\n");
  // Control characters never reach a handler (or a header).
  auto control = call("POST", "/api/a%09b", auth, "{}");
  // The refusal is plain text, not the JSON error shape.
  EXPECT_EQ(control.status, 400);
  EXPECT_EQ(control.body, "400 Bad Request\n");

  // "requests" is not an action either.
  auto requests = call("POST", "/api/requests", auth, "{}");
  EXPECT_EQ(requests.body, "{\"error\":\"Unknown action \\\"requests\\\"\"}\n");

  // Actions take only POST, so GET and PUT get 405. /api/state takes only GET, so HEAD is refused
  // there, while HEAD on "/" succeeded.
  auto notRead = call("GET", "/api/profile/create");
  EXPECT_EQ(notRead.status, 405);
  EXPECT_EQ(notRead.body, "Method not allowed\n");
  EXPECT_EQ(call("PUT", "/api/settings", auth, "{}").status, 405);
  EXPECT_EQ(call("HEAD", "/api/state").status, 405);

  auto state = call("GET", "/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(state.body.back(), '\n');
  // The body has one trailing newline and no other, so the JSON is written compact.
  EXPECT_EQ(state.body.find('\n'), state.body.size() - 1);  // compact
  EXPECT_THAT(state.body, HasSubstr("\"version\":\"1.8.0\""));
  // With no server started, "running" is an empty object.
  EXPECT_THAT(state.body, HasSubstr("\"running\":{}"));
}

TEST_F(FrontDoorTest, JsonBodiesAreCappedAtOneMebibyte) {
  Headers auth = {{"X-Vorn-Token", token}, {"Content-Type", "application/json"}};
  // Member names in other letter cases and unknown members are accepted.
  std::string profile =
      R"({"NAME":" Padded ","Minecraft":"1.21.11","LOADER":"Fabric","ram":4096,"fov":80,)"
      R"("sensitivity":50,"unknown":true})";
  // 1 << 20 is 1048576 bytes, and exact pads the JSON with spaces to that size.
  const std::size_t limit = 1 << 20;
  std::string exact = profile + std::string(limit - profile.size(), ' ');
  auto created = call("POST", "/api/profile/create", auth, exact);
  // A body of exactly the limit is accepted, and the reply shows the name trimmed and the loader
  // lower-cased.
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_THAT(created.body, HasSubstr("\"name\":\"Padded\""));
  EXPECT_THAT(created.body, HasSubstr("\"loader\":\"fabric\""));

  // One byte over the limit gets the too-large error.
  auto over = call("POST", "/api/profile/create", auth, exact + " ");
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, "{\"error\":\"http: request body too large\"}\n");

  // An empty body and a cut-off object give different parse errors, both as JSON replies.
  auto empty = call("POST", "/api/profile/create", auth, "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "{\"error\":\"unexpected end of JSON input\"}\n");

  auto malformed = call("POST", "/api/profile/create", auth, "{\"name\": ");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_THAT(malformed.body, HasSubstr("invalid JSON"));
  EXPECT_EQ(malformed.header("Content-Type"), "application/json; charset=utf-8");
}

}  // namespace
