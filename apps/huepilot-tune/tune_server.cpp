// huepilot-tune --serve's lifecycle: the capture thread, the HTTP server
// with the page's routes, and the stop signals.
#include "apps/huepilot-tune/tune_server.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "common/serve_address.h"
#include "tuning/page/access_token.h"
#include "tuning/page/http_server.h"
#include "tuning/page/tuning_routes.h"
#include "apps/huepilot-tune/tuning_capture.h"

namespace {

// How long the first viewer may wait for the first picture, and how often
// the main thread looks whether a stop signal came.
const int firstFrameWaitMs = 10000;
const auto signalPoll = std::chrono::milliseconds(50);

volatile std::sig_atomic_t stopSignal = 0;
void noteStopSignal(int number) { stopSignal = number; }

}  // namespace

int runTuningServer(const TuningServerOptions& options, std::ostream& out, std::ostream& err) {
  const std::string token = newAccessToken();
  if (token.empty()) {
    err << "huepilot-tune: no random bytes for the access token" << std::endl;
    return 1;
  }
  TuningCapture capture;
  if (!openTuningCapture(capture, options)) {
    err << "huepilot-tune: no frame from "
        << (options.imagePath.empty() ? "the camera " + cameraSetting(options) : options.imagePath) << std::endl;
    return 1;
  }

  // SIGINT and SIGTERM only note that they came, whichever thread (of ours
  // or of OpenCV's) receives them; this thread looks for them.
  struct sigaction stopAction = {}, previousInt = {}, previousTerm = {};
  stopAction.sa_handler = noteStopSignal;
  stopAction.sa_flags = SA_RESTART;
  sigemptyset(&stopAction.sa_mask);
  stopSignal = 0;
  sigaction(SIGINT, &stopAction, &previousInt);
  sigaction(SIGTERM, &stopAction, &previousTerm);
  const auto restoreSignals = [&] {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
  };

  const TuningFeed feed = tuningCaptureFeed(capture, options);
  HttpServerSettings settings;
  settings.address = options.address;
  settings.port = options.port;
  addTuningRoutes(settings, feed, token);
  std::string problem;
  HttpServerHandle server = startHttpServer(settings, problem);
  if (!server) {
    err << "huepilot-tune: cannot listen on " << options.address << ":" << options.port << std::endl;
    restoreSignals();
    return 1;
  }
  HttpServer& running = *server;
  capture.published = [&running] { wakeHttpStreams(running); };
  startTuningCapture(capture, options, firstFrameWaitMs);

  warnOfEveryAddress(err, "huepilot-tune", options.address);
  out << "huepilot-tune: serving the tuning page at " << tuningPageAddress(options.address, httpServerPort(running), token)
      << std::endl;
  while (stopSignal == 0) std::this_thread::sleep_for(signalPoll);
  // The capture goes first, as it wakes the server's streams; the streams
  // still read its last frame until the server stops.
  stopTuningCapture(capture);
  server.reset();
  restoreSignals();
  return 0;
}
