/*
 * Answers the tuning page's HTTP requests from a feed of processed frames and passes the page's
 * changes back to it. Requests first meet the token guard; a feed handler then checks its
 * parameters, reads the latest frame or calls one of the feed's setters, and fills the response.
 * The handlers share no state but the feed, so a change shows in a later frame and not in the one
 * just read. Routes for regions, signatures and camera controls depend on which functions the feed
 * supplies.
 */
#include "tuning/page/tuning_routes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/option_values.h"
#include "tuning/page/access_token.h"
#include "tuning/page/boot_environment.h"
#include "tuning/page/json_text.h"
#include "tuning/page/web_assets.h"
#include "track/steering.h"
#include "tuning/core/signature_tuning.h"
#include "targets/target_marks.h"
#include "tuning/core/tuning.h"

namespace {

const char boundary[] = "huepilotframe";
const char tokenPlaceholder[] = "__TOKEN__";

std::string windowJson(const ColourWindow& w) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const ColourWindowBound& bound : colourWindowBounds) {
    members.push_back({bound.name, jsonInteger(w.*bound.field)});
  }
  members.push_back({"hueWrap", jsonBool(w.hueWrap)});
  return jsonObject(members);
}

// A region as [x, y, width, height]; null for the whole frame.
std::string regionJson(const cv::Rect& region) {
  if (region.empty()) return "null";
  return jsonArray({jsonInteger(region.x), jsonInteger(region.y), jsonInteger(region.width), jsonInteger(region.height)});
}

// Strict decimal in [low, high]; false when absent or anything else.
bool intParam(const HttpRequest& req, const char* name, long low, long high, long& value) {
  return queryInteger(req.params, name, low, high, value);
}

bool windowParams(const HttpRequest& req, ColourWindow& window) { return windowFromFields(req.params, window); }

}  // namespace

namespace {

// Leaves res.status alone, so a handler that answers with another code, such as 409 or 202, sets
// it itself.
void sendJson(HttpResponse& res, const std::string& body) {
  res.contentType = "application/json";
  res.body = body;
}

// Only fills in the response: the handler must return right after it, or its later lines would
// overwrite the refusal.
void badRequest(HttpResponse& res, const std::string& problem) {
  res.status = 400;
  sendJson(res, jsonObject({{"error", jsonString(problem)}}));
}

bool viewsMask(const HttpRequest& req) { return paramValue(req, "view") == "mask"; }

// Every request, whatever its path: the token, given once.
bool refuseWithoutToken(const std::string& token, const HttpRequest& req, HttpResponse& res) {
  // False lets the request through; true means it is refused, with the status set here. A token
  // given twice is refused even when it matches.
  if (paramCount(req, "token") == 1 && tokenMatches(paramValue(req, "token"), token)) return false;
  res.status = 403;
  return true;
}

// The page, with its token filled in, or one of its files as shipped.
void serveAsset(const std::string& content, const std::string& type, HttpResponse& res) {
  res.contentType = type;
  res.body = content;
}

// The picture a request asks for: the overlay, or the mask of signature
// (signature 1's where the frame has none of that signature).
std::shared_ptr<const std::string> viewedPicture(const TuningFrame& frame, bool mask, long signature) {
  if (!mask) return frame.overlayJpeg;
  // Signature 1 would wrap to a huge index here, so the next line tests signature >= 2 before
  // using it. Signature 3 gives index 1, the second entry, as the list starts at signature 2.
  const std::size_t k = static_cast<std::size_t>(signature) - 2;
  return signature >= 2 && k < frame.signatureMaskJpegs.size() ? frame.signatureMaskJpegs[k] : frame.maskJpeg;
}

// The signature whose mask a picture request asks for: 1 without one; false,
// with the answer given, when it is not one of those there are.
bool pictureSignature(const TuningFeed& feed, const HttpRequest& req, long& signature, HttpResponse& res) {
  signature = 1;
  if (!hasParam(req, "signature")) return true;
  const long count = feed.signatureWindows ? static_cast<long>(feed.signatureWindows().size()) : 1;
  if (intParam(req, "signature", 1, count, signature)) return true;
  badRequest(res, "signature must be an integer from 1 to " + std::to_string(count));
  return false;
}

// The overlay or a mask as it changes, each frame once.
void serveStream(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  const bool mask = viewsMask(req);
  long signature;
  if (!pictureSignature(feed, req, signature, res)) return;
  auto stream = std::make_shared<HttpStream>();
  stream->boundary = boundary;
  stream->partType = "image/jpeg";
  // The stream goes on after this handler returns, so the callback copies mask and signature; the
  // feed is held by reference and must outlive it. shown is the number of the frame this viewer
  // was last given: the same number again gives nullptr, and a slow viewer may go from frame 7
  // straight to frame 10, as nothing is queued.
  stream->newerPart = [&feed, mask, signature](std::uint64_t& shown) -> std::shared_ptr<const std::string> {
    const TuningFrame frame = feed.latest();
    if (frame.number == shown) return nullptr;
    shown = frame.number;
    return viewedPicture(frame, mask, signature);
  };
  res.stream = stream;
}

void serveFrame(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  long signature;
  if (!pictureSignature(feed, req, signature, res)) return;
  const TuningFrame frame = feed.latest();
  const std::shared_ptr<const std::string> jpeg = viewedPicture(frame, viewsMask(req), signature);
  if (!jpeg) {
    res.status = 503;  // before the first frame
    return;
  }
  res.contentType = "image/jpeg";
  res.body = *jpeg;
}

// The command line of the frame's window, with every signature's when there
// are several.
std::string frameCommandLine(const TuningFeed& feed, const TuningFrame& frame) {
  if (!feed.signatureWindows) return huepilotCommandLine(frame.window, frame.region);
  // The frame's own window stands for signature 1 and the list supplies the rest, so its first
  // entry is skipped and it must not be empty. The list holds what the page set last, which can be
  // ahead of the frame.
  const std::vector<ColourWindow> windows = feed.signatureWindows();
  return huepilotCommandLine(frame.window, frame.region,
                             std::vector<ColourWindow>(windows.begin() + 1, windows.end()));
}

// "#rrggbb" of a colour given blue-green-red.
std::string cssColour(const cv::Vec3b& bgr) {
  // Eight characters hold the hash, six hex digits and the closing null. Blue comes first in the
  // input, so (0, 128, 255) becomes #ff8000.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", bgr[2], bgr[1], bgr[0]);
  return text;
}

// Each signature's window and swatch colour.
std::string signatureList(const std::vector<ColourWindow>& windows) {
  std::vector<std::string> list;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    list.push_back(jsonObject({{"signature", jsonInteger(static_cast<long>(k) + 1)},
                               {"window", jsonString(colourWindowNumbers(windows[k]))},
                               {"hueWrap", jsonBool(windows[k].hueWrap)},
                               {"colour", jsonString(cssColour(windowMiddleColour(windows[k])))}}));
  }
  return jsonArray(list);
}

void serveStatus(const TuningFeed& feed, const HttpRequest&, HttpResponse& res) {
  // The frame's figures come from this one copy, so number, window, blobs and command belong
  // together even if another frame is published meanwhile. The signature windows are asked from
  // the feed separately and may already be newer.
  const TuningFrame frame = feed.latest();
  std::vector<std::pair<std::string, std::string>> members = {{"frame", jsonInteger(frame.number)},
                            {"width", jsonInteger(frame.picture.cols)},
                            {"height", jsonInteger(frame.picture.rows)},
                            {"window", windowJson(frame.window)},
                            {"commandLine", jsonString(frameCommandLine(feed, frame))},
                            {"blobs", jsonInteger(frame.blobCount)},
                            {"drive", jsonString(frame.command)},
                            {"fps", jsonNumber(frame.framesPerSecond)},
                            {"camera", jsonString(feed.camera)},
                            {"options", jsonString(feed.trackerOptions)}};
  if (feed.signatureWindows) members.push_back({"signatures", signatureList(feed.signatureWindows())});
  if (!frame.signatureTargets.empty()) {
    std::vector<std::string> counts;
    for (int count : frame.signatureTargets) counts.push_back(jsonInteger(count));
    members.push_back({"signatureTargets", jsonArray(counts)});
  }
  // Where the feed takes regions, the whole frame goes out as null; where it does not, the member
  // is missing, so the page can tell the two cases apart.
  if (feed.setRegion) members.push_back({"region", regionJson(frame.region)});
  if (feed.moreStatus) feed.moreStatus(members);
  sendJson(res, jsonObject(members));
}

std::string windowBoundsProblem() {
  return "hMin and hMax must be integers from 0 to " + std::to_string(highestHueBound) +
         ", sMin, sMax, vMin and vMax from 0 to " + std::to_string(highestChannelBound) + ", hueWrap 0 or 1";
}

void setWindow(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  ColourWindow window;
  if (!windowParams(req, window)) {
    badRequest(res, windowBoundsProblem());
    return;
  }
  // Reached only with a complete window, so a malformed request changes nothing. The answer is
  // built from the parsed window because the latest frame may still carry the old one.
  feed.setWindow(window);
  sendJson(res, jsonObject({{"window", windowJson(window)}, {"commandLine", jsonString(huepilotCommandLine(window))}}));
}

// The signature a request names, one of those there are; false, with the
// answer given, otherwise. windows are every signature's.
bool signatureParam(const HttpRequest& req, const std::vector<ColourWindow>& windows, long& signature,
                    HttpResponse& res) {
  if (intParam(req, "signature", 1, static_cast<long>(windows.size()), signature)) return true;
  badRequest(res, "signature must be an integer from 1 to " + std::to_string(windows.size()));
  return false;
}

// Signatures 2 and on go round the hue circle when hMin lies above hMax,
// as --signature's do.
void setSignature(const TuningFeed& feed, long signature, ColourWindow window, HttpResponse& res) {
  // window is a copy, so the answer shows hueWrap true even when the request said 0. With hMin 170
  // and hMax 10, such a signature takes hues from 170 up and from 0 to 10; signature 1 keeps the
  // flag as given.
  if (signature > 1) window.hueWrap = true;
  feed.setSignatureWindow(static_cast<int>(signature), window);
  sendJson(res, jsonObject({{"signature", jsonInteger(signature)}, {"window", windowJson(window)}}));
}

void setSignatureWindow(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  long signature;
  if (!signatureParam(req, feed.signatureWindows(), signature, res)) return;
  ColourWindow window;
  if (!windowParams(req, window)) return badRequest(res, windowBoundsProblem());
  setSignature(feed, signature, window, res);
}

// A rectangle of the frame from x, y, width and height, clipped to it (as
// given while there is no frame yet); false, with the answer given, when
// the parameters are malformed or the rectangle lies outside.
bool regionParams(const HttpRequest& req, const cv::Mat& picture, cv::Rect& region, HttpResponse& res) {
  long x, y, width, height;
  const long limit = 100000;
  if (!intParam(req, "x", -limit, limit, x) || !intParam(req, "y", -limit, limit, y) ||
      !intParam(req, "width", 1, limit, width) || !intParam(req, "height", 1, limit, height)) {
    badRequest(res, "x, y, width and height must be integers, width and height at least 1");
    return false;
  }
  region = cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height));
  // On a frame 640 wide, x=-10 with width=50 is cut to x=0 with width=40, and a rectangle wholly
  // outside becomes empty. With no frame yet nothing is cut, so the test below also has to refuse
  // a negative corner.
  if (!picture.empty()) region &= cv::Rect(0, 0, picture.cols, picture.rows);
  if (!region.empty() && region.x >= 0 && region.y >= 0) return true;
  badRequest(res, "the region lies outside the frame");
  return false;
}

// The part of the frame tested from the next frame on (--region): x, y,
// width and height, cut to the frame; or whole=1 for all of it.
void setRegion(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  cv::Rect region;
  if (hasParam(req, "whole")) {
    // With whole=1 the other parameters are not looked at and region stays empty, which stands for
    // the whole frame. whole=0 is refused.
    long whole;
    if (!intParam(req, "whole", 1, 1, whole)) return badRequest(res, "whole must be 1");
  } else if (!regionParams(req, feed.latest().picture, region, res)) {
    return;
  }
  feed.setRegion(region);
  // This frame may still have been tested in the old region, so the answer combines its window
  // with the region just set.
  const TuningFrame frame = feed.latest();
  sendJson(res, jsonObject({{"region", regionJson(region)},
                            {"commandLine", jsonString(huepilotCommandLine(frame.window, region))}}));
}

// The region's colours added to a signature's window (mode=add) or taken
// out of it (mode=subtract), with the window a region gives as the
// region's colours (the wrapped one when its hues cross 0/180).
void changeSignatureByRegion(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  // One copy of the windows serves both the range check and the lookup below, so the index stays
  // valid even if the feed's list changes meanwhile.
  const std::vector<ColourWindow> windows = feed.signatureWindows();
  long signature;
  if (!signatureParam(req, windows, signature, res)) return;
  const std::string mode = paramValue(req, "mode");
  if (paramCount(req, "mode") != 1 || (mode != "add" && mode != "subtract")) {
    return badRequest(res, "mode must be add or subtract");
  }
  // Cutting the region and reading its colours use this one copy, so the rectangle is read from
  // the picture it was cut to.
  const TuningFrame frame = feed.latest();
  cv::Rect region;
  if (!regionParams(req, frame.picture, region, res)) return;
  const std::vector<ColourWindow> suggested = suggestWindows(frame.picture, region);
  if (suggested.empty()) return badRequest(res, "no window for that region");
  const ColourWindow& regionWindow = suggested.back();
  ColourWindow window = windows[static_cast<std::size_t>(signature) - 1];
  if (mode == "add") {
    window = windowAddingRegion(window, regionWindow);
  } else if (!windowWithoutRegion(window, regionWindow)) {
    res.status = 409;
    return sendJson(res, jsonObject({{"error", jsonString("the region's colours hold the whole window: "
                                                          "no narrower window leaves them out")}}));
  }
  setSignature(feed, signature, window, res);
}

// auto_exposure 1 (manual) or 3 (automatic), auto_wb 0 (fixed) or 1
// (automatic), as a V4L2 driver takes them.
void setCameraControl(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  const std::string name = paramValue(req, "control");
  long value = -1;
  // The range 0 to 3 only spans both controls together; the pairs then narrow it. So value=2
  // parses but fits neither, and 0 is refused for auto_exposure while auto_wb takes it.
  const bool known = paramCount(req, "control") == 1 && intParam(req, "value", 0, 3, value) &&
                     ((name == "auto_exposure" && (value == 1 || value == 3)) ||
                      (name == "auto_wb" && (value == 0 || value == 1)));
  if (!known) return badRequest(res, "control must be auto_exposure with value 1 or 3, or auto_wb with value 0 or 1");
  feed.setCameraControl(CameraControl{name, cameraControlProperty(name), static_cast<double>(value)});
  // Accepted rather than done: the camera's owner sets the control later, so the answer names what
  // was asked and not what the camera took.
  res.status = 202;
  sendJson(res, jsonObject({{"asked", jsonString(name + "=" + std::to_string(value))}}));
}

void servePixel(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  const TuningFrame frame = feed.latest();
  long x, y;
  // Before the first frame the picture has no columns, so the range is 0 to -1 and no x fits: the
  // request gets 400 and pixelColour is not called. On a frame 640 wide, x goes up to 639.
  if (!intParam(req, "x", 0, frame.picture.cols - 1, x) || !intParam(req, "y", 0, frame.picture.rows - 1, y)) {
    badRequest(res, "x and y must be a pixel of the frame");
    return;
  }
  const PixelColour colour = pixelColour(frame.picture, cv::Point(static_cast<int>(x), static_cast<int>(y)));
  const auto triple = [](const cv::Vec3b& v) {
    return jsonArray({jsonInteger(v[0]), jsonInteger(v[1]), jsonInteger(v[2])});
  };
  sendJson(res, jsonObject({{"x", jsonInteger(x)},
                            {"y", jsonInteger(y)},
                            {"bgr", triple(colour.bgr)},
                            {"hsv", triple(colour.hsv)}}));
}

void serveSuggestion(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  const TuningFrame frame = feed.latest();
  long x, y, width, height;
  const long limit = 100000;
  if (!intParam(req, "x", -limit, limit, x) || !intParam(req, "y", -limit, limit, y) ||
      !intParam(req, "width", 1, limit, width) || !intParam(req, "height", 1, limit, height)) {
    badRequest(res, "x, y, width and height must be integers, width and height at least 1");
    return;
  }
  // Unlike regionParams, this cuts to the picture even before the first frame, when it is 0 by 0:
  // the result is then empty and the request gets 400. On a frame 640 wide, x=600 with width=100
  // leaves width=40.
  const cv::Rect region = cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                   static_cast<int>(height)) &
                          cv::Rect(0, 0, frame.picture.cols, frame.picture.rows);
  if (region.empty()) {
    badRequest(res, "the region lies outside the frame");
    return;
  }
  const std::vector<ColourWindow> windows = suggestWindows(frame.picture, region);
  std::vector<std::string> windowTexts;
  for (const ColourWindow& w : windows) windowTexts.push_back(windowJson(w));
  std::vector<std::pair<std::string, std::string>> answer = {
      {"region", jsonArray({jsonInteger(region.x), jsonInteger(region.y), jsonInteger(region.width),
                            jsonInteger(region.height)})},
      {"windows", jsonArray(windowTexts)},
      {"hueMeansNothing", jsonBool(hueMeansNothing(summariseRegion(frame.picture, region)))}};
  // Having no suggestion is not an error here: windows is then an empty array, and commandLine,
  // built from the first suggestion, is left out.
  if (!windows.empty()) answer.push_back({"commandLine", jsonString(huepilotCommandLine(windows[0]))});
  sendJson(res, jsonObject(answer));
}

void serveEnvironment(const TuningFeed& feed, const HttpRequest& req, HttpResponse& res) {
  BootSettings settings;
  long debug = 0;
  settings.camera = hasParam(req, "camera") ? paramValue(req, "camera") : feed.camera;
  if (hasParam(req, "serial")) settings.serial = paramValue(req, "serial");
  settings.options = paramValue(req, "options");
  if (!windowParams(req, settings.window) || (hasParam(req, "debug") && !intParam(req, "debug", 0, 1, debug))) {
    badRequest(res, "the window's six bounds (hue 0 to " + std::to_string(highestHueBound) + ", the others 0 to " +
                        std::to_string(highestChannelBound) + ") are required; debug is 0 or 1");
    return;
  }
  settings.debugMode = static_cast<int>(debug);
  // The texts are checked before the file is built, since a quote or a $ in them could change how
  // its lines are read. The feed's own camera name goes through the check too.
  if (!bootValueAllowed(settings.camera) || !bootValueAllowed(settings.serial) ||
      !bootValueAllowed(settings.options)) {
    badRequest(res, "camera, serial and options may not hold quotes, backslashes, $, ` or control characters");
    return;
  }
  res.headers.push_back({"Content-Disposition", "attachment; filename=\"huepilot\""});
  res.contentType = "text/plain; charset=us-ascii";
  res.body = bootEnvironmentFile(settings);
}

}  // namespace

std::string tuningPageAddress(const std::string& address, int port, const std::string& token) {
  // A colon marks an IPv6 address, which a URL needs in brackets to tell its colons from the one
  // before the port. The token goes in without percent-encoding, so it must hold only characters a
  // query can carry.
  const bool ipv6 = address.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/?token=" + token;
}

// The routes keep a reference to feed, which must outlive the server, and their own copies of the
// token. The feed's optional functions must be set before this call: setting one later adds no
// route.
void addTuningRoutes(HttpServerSettings& settings, const TuningFeed& feed, const std::string& token) {
  settings.guard = [token](const HttpRequest& req, HttpResponse& res) { return refuseWithoutToken(token, req, res); };
  // no-store keeps the browser from storing pictures and status answers, and no-referrer keeps the
  // token in the page's address out of the Referer header. The content policy limits loads to this
  // server, with blob: added for images.
  settings.defaultHeaders = {{"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob:"}};

  for (std::size_t i = 0; i < webAssetCount; ++i) {
    const WebAsset& asset = webAssets[i];
    std::string content(reinterpret_cast<const char*>(asset.data), asset.size);
    std::string path = std::string("/") + asset.name;
    if (path == "/index.html") {
      // The page names its style sheet and script with the token, so that
      // the browser's requests for them pass the check too.
      path = "/";
      // Each replacement is followed by a search from the start, so the loop ends only if the
      // token does not itself contain the placeholder.
      for (std::size_t at; (at = content.find(tokenPlaceholder)) != std::string::npos;) {
        content.replace(at, std::strlen(tokenPlaceholder), token);
      }
    }
    const std::string type = asset.contentType;
    settings.routes.push_back(
        {"GET", path, [content, type](const HttpRequest&, HttpResponse& res) { serveAsset(content, type, res); }});
  }

  const auto route = [&settings, &feed](const char* method, const char* path,
                                        void (*handler)(const TuningFeed&, const HttpRequest&, HttpResponse&)) {
    settings.routes.push_back(
        {method, path, [&feed, handler](const HttpRequest& req, HttpResponse& res) { handler(feed, req, res); }});
  };
  route("GET", "/stream", serveStream);
  route("GET", "/frame.jpg", serveFrame);
  route("GET", "/status", serveStatus);
  route("POST", "/window", setWindow);
  route("GET", "/pixel", servePixel);
  route("GET", "/suggest", serveSuggestion);
  route("GET", "/environment", serveEnvironment);
  // The handlers call the feed's functions without testing them, and an empty std::function throws
  // when called, so a missing function has to mean a missing route.
  if (feed.setRegion) route("POST", "/region", setRegion);
  // signatureWindows stands for the whole group: a feed that sets it must set setSignatureWindow
  // as well.
  if (feed.signatureWindows) {
    route("POST", "/signature-window", setSignatureWindow);
    route("POST", "/signature-region", changeSignatureByRegion);
  }
  if (feed.setCameraControl) route("POST", "/camera-control", setCameraControl);
}
