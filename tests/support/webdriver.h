// A real headless Chromium for the tests of the tuning page, driven through
// chromedriver's WebDriver protocol (JSON over HTTP on loopback).
#ifndef HUEPILOT_WEBDRIVER_H
#define HUEPILOT_WEBDRIVER_H

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

struct Browser {
  TempDir profile;    // the browser's new, empty user data directory
  TempDir downloads;  // where it saves downloaded files
  std::unique_ptr<ChildProcess> driver;
  std::unique_ptr<httplib::Client> client;
  std::string session;  // empty until the browser runs
  std::string problem;  // why it does not
  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser();  // closes the browser and stops chromedriver
};

// Starts chromedriver on a free loopback port and a headless Chromium under
// it. False with browser.problem set when either does not come up.
bool startBrowser(Browser& browser);

// One WebDriver command on the session ("" for the path gives the session
// itself): the "value" of the answer. A failed command gives a JSON object
// with "error" and "message".
nlohmann::json webDriver(Browser& browser, const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object());

void navigate(Browser& browser, const std::string& url);
// Runs script (a function body; arguments in `arguments`) in the page.
nlohmann::json runScript(Browser& browser, const std::string& script,
                         const nlohmann::json& args = nlohmann::json::array());
// The element's WebDriver reference for a CSS selector, or an empty object.
nlohmann::json findElement(Browser& browser, const std::string& selector);
std::string elementId(const nlohmann::json& element);

// Draws the picture of an <img> into a canvas: its size, how many pixels
// have a red channel above 128, and a hash of its red channel.
inline constexpr char pictureScript[] = R"(
  const image = document.getElementById(arguments[0]);
  if (!image.naturalWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let bright = 0, hash = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 128) bright++;
    hash = (Math.imul(hash, 31) + data[i]) >>> 0;
  }
  return {width: canvas.width, height: canvas.height, bright: bright, hash: hash};
)";

// Polls script (which returns true when done) every 100 ms for up to
// timeoutMs; true when it returned true.
bool waitFor(Browser& browser, const std::string& script, int timeoutMs);

#endif
