#include "tuning/page/live_tuning.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/option_values.h"
#include "common/run_end.h"
#include "common/signals.h"
#include "common/serve_address.h"
#include "drive_line/drive_link.h"
#include "rewind/rewind.h"
#include "tuning/page/access_token.h"
#include "tuning/page/http_server.h"
#include "tuning/page/json_text.h"
#include "tuning/page/kept_window.h"
#include "tuning/page/tuning_feed.h"
#include "tuning/page/tuning_pictures.h"
#include "tuning/page/tuning_routes.h"
#include "tuning/core/signature_tuning.h"

namespace {

// A viewer counts this long after its last request; a stream asks at least
// every HttpLimits::streamPollMs, a page's status poll every few hundred ms.
const double viewerLingerSeconds = 2.0;
// How often the encoder looks whether the viewers are gone.
const auto encoderPoll = std::chrono::milliseconds(250);

// What the page shows of a frame beside its pictures.
struct LiveFigures {
  bool sentWhole = true;
  double processingMs = 0;
  std::string lineProblem;
  // With a geometry option: the steered target's geometry, where there is one.
  bool measured = false;
  bool steered = false;
  TargetGeometry target;
};

// One frame on its way from the loop to the encoder: the encoder's own copy
// of what it shows of the frame's outcome, made by fillHandOver only.
struct HandOver {
  cv::Mat picture, working, mask;
  TuningResult result = {};
  CvBlob chosen = {};
  bool hasChosen = false;
  ColourWindow window = {};
  double framesPerSecond = 0;
  LiveFigures figures;
  std::vector<TargetReport> targets;  // with several signatures only
  cv::Rect region;                    // the part of the frame tested
};

struct LiveTuning {
  // Set by every request for a frame, cleared by the encoder once no viewer
  // asked for viewerLingerSeconds: the loop's only check without viewers.
  std::atomic<bool> watched{false};
  std::atomic<double> lastAsked{0};

  // The loop's mailboxes, which the page's windows and camera controls go
  // to, and the last windows the page set (those it keeps): [k] signature
  // k + 1's, one window without --signature.
  WindowMailbox* windows = nullptr;
  ControlMailbox* controls = nullptr;
  std::mutex windowMutex;
  std::vector<ColourWindow> pageWindows;
  cv::Rect pageRegion;      // the region tested, as the command line or the page set it last
  bool signatures = false;  // --signature: the page tunes every signature

  // The hand-over slot: full from the loop's copy until the encoder takes
  // it; the loop skips the frame while it is full or the encoder busy.
  std::mutex slotMutex;
  std::condition_variable slotFilled;
  bool slotFull = false;
  bool encoding = false;
  bool stopping = false;  // the process is ending
  HandOver slot;

  // What every viewer sees.
  std::mutex latestMutex;
  TuningFrame latest;
  LiveFigures latestFigures;

  // The loop's frame rate while watched (the loop's thread only).
  double rateStart = 0;
  int framesSinceRateStart = 0;
  double framesPerSecond = 0;

  // Fixed at start.
  ColourWindow startWindow = {};
  std::string startOptions;
  std::string startCommandLine;  // the whole command line of the start's windows and tracking options
  std::string settingsFile;
  std::string keptReport;  // the start-up line about the settings file, if any
  bool rewind = false;
  // The encoder's own road for the masks of signatures 2 on ([k] signature
  // k + 2's), so that the page shows the chosen signature's mask.
  std::vector<std::unique_ptr<FramePipeline>> signatureRoads;
  TuningFeed feed;
  HttpServerHandle server;
  std::thread encoder;
};

// Lives until the process ends, as its threads do.
LiveTuning* live = nullptr;

// The encoder thread: each handed-over frame drawn and encoded once, for
// every viewer.
void encodeFrames(LiveTuning& state) {
  HandOver work;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state.slotMutex);
      state.encoding = false;
      state.slotFilled.wait_for(lock, encoderPoll, [&] { return state.slotFull || state.stopping; });
      if (state.stopping) return;
      if (monotonicSeconds() - state.lastAsked.load() > viewerLingerSeconds) {
        state.watched.store(false, std::memory_order_relaxed);
      }
      if (!state.slotFull) continue;
      std::swap(work, state.slot);
      state.slotFull = false;
      state.encoding = true;
    }
    work.result.decision.chosen = work.hasChosen ? &work.chosen : NULL;
    if (state.signatures) {
      work.result.targets.swap(work.targets);
      std::lock_guard<std::mutex> lock(state.windowMutex);
      work.result.signatureWindows = state.pageWindows;
    }
    TuningFrame published;
    try {
      encodeTuningPictures(work.working, work.mask, work.result, published);
      if (state.signatures) {
        publishSignatureViews(state.signatureRoads, work.picture, work.region, work.result.signatureWindows,
                              work.result.targets, published);
      }
    } catch (const cv::Exception& problem) {
      std::cerr << "huepilot: frame not shown on the page: " << problem.what() << std::endl;
      continue;
    }
    // The slot's picture is written again by the loop: the viewers get
    // their own.
    published.picture = work.picture.clone();
    published.window = work.window;
    published.region = work.region;
    published.framesPerSecond = work.framesPerSecond;
    {
      std::lock_guard<std::mutex> lock(state.latestMutex);
      published.number = state.latest.number + 1;
      state.latest = std::move(published);
      state.latestFigures = work.figures;
    }
    wakeHttpStreams(*state.server);
  }
}

// The steered target's yaw, pitch (degrees) and, where known, range
// (metres); null while none is steered toward.
std::string steeredTargetJson(const LiveFigures& figures) {
  if (!figures.steered) return "null";
  std::vector<std::pair<std::string, std::string>> members = {
      {"yaw", jsonNumber(figures.target.direction.yaw)}, {"pitch", jsonNumber(figures.target.direction.pitch)}};
  if (figures.target.hasRange) members.push_back({"range", jsonNumber(figures.target.range)});
  return jsonObject(members);
}

void addStatus(const LiveTuning& state, const LiveFigures& figures,
               std::vector<std::pair<std::string, std::string>>& members) {
  members.push_back({"live", jsonBool(true)});
  members.push_back({"sentWhole", jsonBool(figures.sentWhole)});
  members.push_back({"processingMs", jsonNumber(figures.processingMs)});
  members.push_back({"lineProblem", jsonString(figures.lineProblem)});
  members.push_back({"startWindow", jsonString(colourWindowArguments(state.startWindow))});
  members.push_back({"startOptions", jsonString(state.startOptions)});
  members.push_back({"startCommandLine", jsonString(state.startCommandLine)});
  members.push_back({"settingsFile", jsonString(state.settingsFile)});
  members.push_back({"keptAtStart", jsonString(state.keptReport)});
  members.push_back({"rewind", jsonBool(state.rewind)});
  if (figures.measured) members.push_back({"target", steeredTargetJson(figures)});
}

void answerJson(HttpResponse& res, int status, const std::vector<std::pair<std::string, std::string>>& members) {
  res.status = status;
  res.contentType = "application/json";
  res.body = jsonObject(members);
}

std::vector<ColourWindow> pageWindows(LiveTuning& state) {
  std::lock_guard<std::mutex> lock(state.windowMutex);
  return state.pageWindows;
}

void setPageWindow(LiveTuning& state, int signature, const ColourWindow& window) {
  {
    std::lock_guard<std::mutex> lock(state.windowMutex);
    state.pageWindows[static_cast<std::size_t>(signature) - 1] = window;
  }
  postWindow(*state.windows, window, signature);
}

// With several signatures: the camera's report of the last controls the
// page asked for (the routes add the signatures themselves).
void addCameraControlStatus(LiveTuning& state, std::vector<std::pair<std::string, std::string>>& members) {
  members.push_back({"cameraControl", jsonString(lastControlReport(*state.controls))});
}

void keepRoute(LiveTuning& state, HttpResponse& res) {
  const std::vector<ColourWindow> windows = pageWindows(state);
  KeptSettings kept;
  kept.window = windows[0];
  kept.signatures.assign(windows.begin() + 1, windows.end());
  {
    std::lock_guard<std::mutex> lock(state.windowMutex);
    kept.region = state.pageRegion;
  }
  const ColourWindow& window = kept.window;
  std::string problem;
  if (!keepSettings(state.settingsFile, kept, problem)) {
    const std::string error = "cannot keep the window in " + state.settingsFile + ": " + problem;
    std::cerr << "huepilot: " << error << std::endl;
    answerJson(res, 500, {{"error", jsonString(error)}});
    return;
  }
  const std::string region = kept.region.empty() ? "" : " --region " + regionText(kept.region);
  std::cerr << "huepilot: window kept in " << state.settingsFile << ": " << colourWindowArguments(window)
            << signatureArguments(kept.signatures) << region << std::endl;
  std::vector<std::pair<std::string, std::string>> answer = {{"kept", jsonString(state.settingsFile)},
                                                             {"window", jsonString(colourWindowArguments(window))}};
  if (state.signatures) answer.push_back({"signatures", jsonString(signatureArguments(kept.signatures))});
  if (!kept.region.empty()) answer.push_back({"region", jsonString(regionText(kept.region))});
  answerJson(res, 200, answer);
}

void forgetRoute(LiveTuning& state, HttpResponse& res) {
  std::string problem;
  if (!forgetWindow(state.settingsFile, problem)) {
    const std::string error = "cannot forget the window in " + state.settingsFile + ": " + problem;
    std::cerr << "huepilot: " << error << std::endl;
    answerJson(res, 500, {{"error", jsonString(error)}});
    return;
  }
  std::cerr << "huepilot: kept window forgotten: " << state.settingsFile << std::endl;
  answerJson(res, 200, {{"forgotten", jsonString(state.settingsFile)}});
}

void rewindRoute(HttpResponse& res) {
  if (requestRewindSave()) {
    answerJson(res, 200, {{"result", jsonString("a save of the rewind is under way; its line is on standard error")}});
  } else {
    answerJson(res, 409, {{"error", jsonString("a save of the rewind is already asked for or running")}});
  }
}

TuningFeed liveFeed(LiveTuning& state, const LivePageSettings& settings) {
  TuningFeed feed;
  feed.latest = [&state] {
    state.lastAsked.store(monotonicSeconds());
    state.watched.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(state.latestMutex);
    return state.latest;
  };
  feed.setWindow = [&state](const ColourWindow& window) { setPageWindow(state, 1, window); };
  feed.setRegion = [&state](const cv::Rect& region) {
    {
      std::lock_guard<std::mutex> lock(state.windowMutex);
      state.pageRegion = region;
    }
    postRegion(*state.windows, region);
  };
  if (state.signatures) {
    feed.signatureWindows = [&state] { return pageWindows(state); };
    feed.setSignatureWindow = [&state](int signature, const ColourWindow& window) {
      setPageWindow(state, signature, window);
    };
    feed.setCameraControl = [&state](const CameraControl& control) { postCameraControl(*state.controls, control); };
  }
  feed.camera = settings.camera;
  feed.trackerOptions = settings.trackerOptions;
  feed.moreStatus = [&state](std::vector<std::pair<std::string, std::string>>& members) {
    LiveFigures figures;
    {
      std::lock_guard<std::mutex> lock(state.latestMutex);
      figures = state.latestFigures;
    }
    addStatus(state, figures, members);
    if (state.signatures) addCameraControlStatus(state, members);
  };
  return feed;
}

void addLiveRoutes(LiveTuning& state, HttpServerSettings& settings) {
  if (!state.settingsFile.empty()) {
    settings.routes.push_back({"POST", "/keep", [&state](const HttpRequest&, HttpResponse& res) { keepRoute(state, res); }});
    settings.routes.push_back(
        {"POST", "/forget", [&state](const HttpRequest&, HttpResponse& res) { forgetRoute(state, res); }});
  }
  if (state.rewind) {
    settings.routes.push_back({"POST", "/rewind-save", [](const HttpRequest&, HttpResponse& res) { rewindRoute(res); }});
  }
}

// The kept signatures (2 on) replace the settings' when there are as many;
// the line about them.
std::string applyKeptSignatures(LivePageSettings& settings, const std::vector<ColourWindow>& kept) {
  const std::size_t given = settings.windows.size() - 1;
  if (kept.size() != given) {
    return "huepilot: " + settings.settingsFile + ": " + std::to_string(kept.size()) + " signatures kept, " +
           std::to_string(given) + " given; the command line's signatures are used";
  }
  std::copy(kept.begin(), kept.end(), settings.windows.begin() + 1);
  return "huepilot: signatures from " + settings.settingsFile + ":" + signatureArguments(kept);
}

// The settings file's window, if it holds a usable one, replaces signature
// 1's, and its signatures line the others'; the start-up lines about it, or
// "" when there is no file.
std::string applyKeptWindow(LivePageSettings& settings) {
  if (settings.settingsFile.empty()) return "";
  KeptSettings kept;
  std::string problem;
  switch (readKeptSettings(settings.settingsFile, kept, problem)) {
    case keptWindowAbsent:
      return "";
    case keptWindowRead:
      settings.windows[0] = kept.window;
      if (!kept.region.empty()) settings.region = kept.region;
      return "huepilot: window from " + settings.settingsFile + ": " + colourWindowArguments(kept.window) +
             (kept.signatures.empty() ? "" : "\n" + applyKeptSignatures(settings, kept.signatures)) +
             (kept.region.empty() ? "" : "\nhuepilot: region from " + settings.settingsFile + ": " + regionText(kept.region));
    case keptWindowUnusable:
      break;
  }
  return "huepilot: " + settings.settingsFile + ": " + problem + "; the command line's window is used";
}

// At exit, before the libraries' own ends: the encoder and the server stop
// while everything they use is still there.
void stopLiveTuning() {
  {
    std::lock_guard<std::mutex> lock(live->slotMutex);
    live->stopping = true;
  }
  live->slotFilled.notify_all();
  if (live->encoder.joinable()) live->encoder.join();
  stopHttpServer(*live->server);
}

}  // namespace

namespace {

// How the line that says the page cannot be served ends: the vehicle drives
// on without it, unless --serve-required asks to end start-up.
const char* withoutPage(const LivePageSettings& settings) {
  return settings.serveRequired ? "" : "; driving on without the page";
}

// The page's state at start: the windows and region the run started with,
// its command line as the page shows it, the mailboxes it posts to.
LiveTuning* newLiveTuning(const LivePageSettings& page, WindowMailbox& windows, ControlMailbox& controls,
                          const std::string& keptReport) {
  LiveTuning* state = new LiveTuning;
  state->startWindow = page.windows[0];
  state->windows = &windows;
  state->controls = &controls;
  state->pageWindows = page.windows;
  state->pageRegion = page.region;
  state->signatures = page.windows.size() > 1;
  state->latest.window = page.windows[0];
  state->startOptions = page.trackerOptions;
  if (!page.region.empty()) {
    state->startOptions += (state->startOptions.empty() ? "--region " : " --region ") + regionText(page.region);
  }
  state->startCommandLine = "huepilot" + (state->startOptions.empty() ? "" : " " + state->startOptions) +
                            signatureArguments(std::vector<ColourWindow>(page.windows.begin() + 1, page.windows.end())) +
                            " " + colourWindowArguments(page.windows[0]) + " 0";
  state->settingsFile = page.settingsFile;
  state->keptReport = keptReport;
  state->rewind = page.rewind;
  state->feed = liveFeed(*state, page);
  return state;
}

}  // namespace

bool startLiveTuning(LivePageSettings& page, WindowMailbox& windows, ControlMailbox& controls, FrameConsumers& consumers) {
  const std::string keptReport = applyKeptWindow(page);
  if (!keptReport.empty()) std::cerr << keptReport << std::endl;
  if (!page.serve) return true;
  const std::string token = newAccessToken();
  if (token.empty()) {
    std::cerr << "huepilot: no random bytes for the page's access token" << withoutPage(page) << std::endl;
    return !page.serveRequired;
  }
  LiveTuning* state = newLiveTuning(page, windows, controls, keptReport);

  HttpServerSettings settings;
  settings.address = page.serveAddress;
  settings.port = page.servePort;
  addTuningRoutes(settings, state->feed, token);
  addLiveRoutes(*state, settings);
  // The server's and the encoder's threads take no signal: the exit
  // handling's handlers run on the loop's thread, whose sends they guard.
  std::string problem;
  startWithSignalsBlocked([&] {
    state->server = startHttpServer(settings, problem);
    if (state->server) state->encoder = std::thread(encodeFrames, std::ref(*state));
  });
  if (!state->server) {
    std::cerr << "huepilot: --serve: cannot listen on " << page.serveAddress << ":" << page.servePort << ": "
              << problem << withoutPage(page) << std::endl;
    delete state;
    return !page.serveRequired;
  }
  live = state;
  // The encoder's libraries set themselves up on first use, and what they
  // set up ends before handlers registered earlier run: set up first, so
  // that the encoder stops before any of it goes.
  TuningFrame warmUp;
  cv::Mat blank(8, 8, CV_8UC3, cv::Scalar::all(0));
  encodeTuningPictures(blank, blank, TuningResult{}, warmUp);
  atRunEnd(stopLiveTuning);
  addFrameConsumer(consumers, shareWithPage);
  warnOfEveryAddress(std::cerr, "huepilot", page.serveAddress);
  std::cerr << "huepilot: serving the tuning page at "
            << tuningPageAddress(page.serveAddress, httpServerPort(*state->server), token) << std::endl;
  return true;
}

namespace {

// The frame's rate while watched, counted on the loop's thread.
void countWatchedFrame(LiveTuning& state, double now) {
  ++state.framesSinceRateStart;
  if (state.rateStart == 0 || now - state.rateStart > 2 * viewerLingerSeconds) {
    state.rateStart = now;  // watched afresh: the rate starts over
    state.framesSinceRateStart = 0;
  } else if (now - state.rateStart >= 1.0) {
    state.framesPerSecond = state.framesSinceRateStart / (now - state.rateStart);
    state.framesSinceRateStart = 0;
    state.rateStart = now;
  }
}

void fillHandOver(HandOver& slot, const FrameOutcome& outcome, double framesPerSecond) {
  const FramePipeline& pipeline = *outcome.pipeline;
  outcome.frame->copyTo(slot.picture);
  pipeline.working.copyTo(slot.working);
  pipeline.mask.copyTo(slot.mask);
  slot.hasChosen = outcome.decision.chosen != NULL;
  if (slot.hasChosen) slot.chosen = *outcome.decision.chosen;
  slot.result.blobCount = static_cast<int>(pipeline.blobs.size());
  slot.result.decision.steering = outcome.decision.steering;
  slot.result.reference = outcome.reference;
  slot.result.command = outcome.command;
  slot.window = pipeline.window;
  slot.region = pipeline.region;
  slot.framesPerSecond = framesPerSecond;
  slot.figures.sentWhole = outcome.sentWhole;
  slot.figures.processingMs = outcome.processingSeconds() * 1000.0;
  slot.figures.lineProblem = driveLineProblem();
  slot.figures.measured = outcome.measured;
  slot.figures.steered = false;
  for (const TargetReport& target : outcome.targets) {
    if (target.id != outcome.steerId || !target.measured) continue;
    slot.figures.steered = true;
    slot.figures.target = target.geometry;
  }
  if (live->signatures) slot.targets = outcome.targets;
}

}  // namespace

void shareWithPage(const FrameOutcome& outcome) {
  if (live == nullptr || !live->watched.load(std::memory_order_relaxed)) return;
  LiveTuning& state = *live;
  countWatchedFrame(state, outcome.endTime);
  std::unique_lock<std::mutex> lock(state.slotMutex, std::try_to_lock);
  if (!lock.owns_lock() || state.slotFull || state.encoding) return;  // the encoder is busy: left out
  fillHandOver(state.slot, outcome, state.framesPerSecond);
  state.slotFull = true;
  lock.unlock();
  state.slotFilled.notify_one();
}
