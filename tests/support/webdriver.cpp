/*
 * Runs chromedriver as a child process, opens one browser session through it over HTTP, and turns
 * each later action into a JSON command on that session. startBrowser has to succeed first,
 * because it sets the client and the session id from which webDriver builds its requests.
 * Navigation, scripts and element lookups go through webDriver, and waitFor polls by way of
 * runScript. Failures come back as values: a problem text from startBrowser, a JSON object with an
 * error key from a command. The destructor ends the session before it stops the driver that serves
 * it.
 */
#include "support/webdriver.h"

#include "support/test_app_support.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using nlohmann::json;

namespace {

const char chromiumPath[] = "/usr/bin/chromium";
const char chromedriverPath[] = "/usr/bin/chromedriver";
const auto driverStartLimit = std::chrono::seconds(20);

json browserArguments(const Browser& browser) {
  json args = {"--headless",
               "--disable-gpu",
               "--disable-quic",
               "--no-first-run",
               "--disable-background-networking",
               "--disable-component-update",
               "--disable-sync",
               "--disable-dev-shm-usage",
               "--window-size=1400,1300",
               "--user-data-dir=" + browser.profile.path};
  // Chromium's sandbox refuses to run as root; elsewhere it stays on.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

}  // namespace

bool startBrowser(Browser& browser) {
  if (browser.profile.path.empty() || browser.downloads.path.empty()) {
    browser.problem = "no temporary directory";
    return false;
  }
  const int port = freeLoopbackPort();
  ChildOptions options;
  browser.driver.reset(new ChildProcess(chromedriverPath,
                                        {"--port=" + std::to_string(port),
                                         "--log-path=" + browser.profile.file("chromedriver.log")},
                                        options));
  if (browser.driver->pid < 0) {
    browser.problem = browser.driver->problem;
    return false;
  }
  browser.client.reset(new httplib::Client("127.0.0.1", port));
  browser.client->set_connection_timeout(2, 0);
  // A command is answered only when its work is done, so the read limit is far longer than the two
  // seconds allowed for connecting.
  browser.client->set_read_timeout(60, 0);

  const auto deadline = std::chrono::steady_clock::now() + driverStartLimit;
  bool ready = false;
  // The process exists before it listens on its port, so the first requests may get no answer at
  // all. That counts as not ready yet, just like a status other than 200.
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    auto answer = browser.client->Get("/status");
    ready = answer && answer->status == 200;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) {
    browser.problem = "chromedriver did not answer on port " + std::to_string(port);
    return false;
  }

  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"goog:chromeOptions",
           {{"binary", chromiumPath},
            {"args", browserArguments(browser)},
            {"prefs",
             {{"download.default_directory", browser.downloads.path},
              {"download.prompt_for_download", false}}}}}}}}}};
  auto answer = browser.client->Post("/session", capabilities.dump(), "application/json");
  if (!answer) {
    browser.problem = "no answer to the new session";
    return false;
  }
  // Parsing without exceptions gives a discarded value for a malformed body, on which contains is
  // false. Each contains check has to come before the lookup it guards, because reading a missing
  // key of a const json is undefined.
  const json reply = json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || !reply.contains("value") || !reply["value"].contains("sessionId")) {
    browser.problem = "no browser session: " + answer->body;
    return false;
  }
  // Must be set before the webDriver call below, which puts it into the request path; from here on
  // the destructor also has a session to close.
  browser.session = reply["value"]["sessionId"].get<std::string>();
  // Downloads in headless mode go where the browser is told, without a
  // prompt.
  webDriver(browser, "POST", "/goog/cdp/execute",
            {{"cmd", "Browser.setDownloadBehavior"},
             {"params", {{"behavior", "allow"}, {"downloadPath", browser.downloads.path}}}});
  return true;
}

Browser::~Browser() {
  // After a failed start any of these may still be empty or null, so each is tested before use.
  if (!session.empty() && client) {
    client->Delete("/session/" + session);
  }
  if (driver) {
    driver->signal(SIGTERM);
    if (driver->wait(5000) < 0) driver->signal(SIGKILL);
  }
}

json webDriver(Browser& browser, const std::string& method, const std::string& path, const json& body) {
  const std::string target = "/session/" + browser.session + path;
  // Only a POST carries the body: GET and DELETE drop it, and any other method name is sent as a
  // POST.
  httplib::Result answer = method == "GET"      ? browser.client->Get(target)
                           : method == "DELETE" ? browser.client->Delete(target)
                                                : browser.client->Post(target, body.dump(), "application/json");
  if (!answer) return {{"error", "no answer"}, {"message", method + " " + path}};
  const json reply = json::parse(answer->body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("value")) return {{"error", "bad answer"}, {"message", answer->body}};
  // The HTTP status is not looked at: a WebDriver error reply also has a value holding error and
  // message, so it reaches the caller in the same shape as the two objects built above.
  return reply["value"];
}

void navigate(Browser& browser, const std::string& url) { webDriver(browser, "POST", "/url", {{"url", url}}); }

json runScript(Browser& browser, const std::string& script, const json& args) {
  return webDriver(browser, "POST", "/execute/sync", {{"script", script}, {"args", args}});
}

json findElement(Browser& browser, const std::string& selector) {
  const json found = webDriver(browser, "POST", "/element", {{"using", "css selector"}, {"value", selector}});
  return found.contains("error") ? json::object() : found;
}

std::string elementId(const json& element) {
  // Takes the first string value whatever its key is, so callers need not know the key WebDriver
  // uses for element references. The empty object of a failed findElement gives an empty id.
  for (const auto& entry : element.items()) {
    if (entry.value().is_string()) return entry.value().get<std::string>();
  }
  return "";
}

bool waitFor(Browser& browser, const std::string& script, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Only a JSON true ends the wait; 1, a string or an error object keeps it polling. The script
    // runs before the deadline is checked, so a timeout of 0 still gives it one try.
    if (runScript(browser, script) == json(true)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
