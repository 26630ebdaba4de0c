#include "server/tune_server.h"

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/serve_address.h"
#include "server/access_token.h"
#include "server/boot_environment.h"
#include "io/capture.h"
#include "server/json_text.h"
#include "track/steering.h"
#include "tune/tuning.h"
#include "server/web_assets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Worker threads of the HTTP server. Each MJPEG stream holds one for as long
// as its viewer watches, so at most maxStreams of them stream and the rest
// stay free for the page's other requests.
const int serverThreads = 64;
const int maxStreams = 24;
// A request must arrive within this many seconds, and a viewer must take
// each piece of a stream within as many; a slow or silent client is dropped.
const int readTimeoutSeconds = 3;
const int writeTimeoutSeconds = 3;
const int keepAliveSeconds = 2;
// The page sends no bodies: anything larger is refused.
const std::size_t maxPayload = 4096;
const int listenBacklog = 128;
// How long a stream waits for a frame before it checks whether the server
// stops, and the pace of a still image and of clips whose rate is unknown.
const auto streamWait = std::chrono::milliseconds(500);
const double stillFramesPerSecond = 10.0;
const double defaultClipFramesPerSecond = 15.0;
const int jpegQuality = 80;
const char boundary[] = "huepilotframe";
const char tokenPlaceholder[] = "__TOKEN__";
// How often the watcher looks whether a stop signal came.
const auto signalPoll = std::chrono::milliseconds(50);

volatile std::sig_atomic_t stopSignal = 0;
void noteStopSignal(int number) { stopSignal = number; }

// Where frames come from: a still image processed again and again, or a
// capture. A clip or an image sequence is paced at its frame rate and
// starts over at its end; a device paces itself.
struct FrameSource {
  cv::Mat still;
  cv::VideoCapture capture;
  bool loops = false;
  double framesPerSecond = 0;  // 0: as fast as the device delivers
};

bool isDevice(const TuningServerOptions& options) {
  return options.cameraIndex >= 0 || options.cameraName.compare(0, 5, "/dev/") == 0;
}

bool readFrame(FrameSource& source, const TuningServerOptions& options, cv::Mat& frame) {
  if (!source.still.empty()) {
    frame = source.still;
    return true;
  }
  if (source.capture.read(frame) && !frame.empty()) return true;
  if (!source.loops) return false;
  source.capture.release();
  openCamera(source.capture, options.cameraIndex, options.cameraName);
  return source.capture.read(frame) && !frame.empty();
}

bool openSource(FrameSource& source, const TuningServerOptions& options, cv::Mat& first) {
  if (!options.imagePath.empty()) {
    source.still = cv::imread(options.imagePath, cv::IMREAD_COLOR);
    source.framesPerSecond = stillFramesPerSecond;
  } else {
    openCamera(source.capture, options.cameraIndex, options.cameraName);
    if (!isDevice(options)) {
      source.loops = true;
      const double rate = source.capture.get(cv::CAP_PROP_FPS);
      source.framesPerSecond = rate >= 1 && rate <= 120 ? rate : defaultClipFramesPerSecond;
    }
  }
  return readFrame(source, options, first) && first.type() == CV_8UC3;
}

std::string cameraSetting(const TuningServerOptions& options) {
  if (!options.imagePath.empty()) return "";
  return options.cameraIndex >= 0 ? std::to_string(options.cameraIndex) : options.cameraName;
}

// huepilot's options for the settings the tuning runs with, beyond the
// window: what the boot settings file needs to track the same way.
std::string trackerOptions(const TuningServerOptions& options) {
  std::string text;
  if (options.minArea != defaultMinBlobArea) text += " --min-area " + std::to_string(options.minArea);
  if (options.maxArea != defaultMaxBlobArea) text += " --max-area " + std::to_string(options.maxArea);
  if (options.referenceCentre) {
    text += " --ref center";
  } else if (options.referencePoint.x != 320.0 || options.referencePoint.y != 240.0) {
    char point[64];
    std::snprintf(point, sizeof point, " --ref %g,%g", options.referencePoint.x, options.referencePoint.y);
    text += point;
  }
  return text.empty() ? text : text.substr(1);
}

std::string windowJson(const ColourWindow& w) {
  return jsonObject({{"hMin", jsonInteger(w.hMin)},
                     {"hMax", jsonInteger(w.hMax)},
                     {"sMin", jsonInteger(w.sMin)},
                     {"sMax", jsonInteger(w.sMax)},
                     {"vMin", jsonInteger(w.vMin)},
                     {"vMax", jsonInteger(w.vMax)},
                     {"hueWrap", jsonBool(w.hueWrap)}});
}

// The last processed frame, as every viewer sees it. The pictures are never
// changed once published, so readers keep them outside the lock.
struct PublishedFrame {
  std::uint64_t number = 0;  // 0 until the first frame
  std::shared_ptr<const std::string> overlayJpeg;
  std::shared_ptr<const std::string> maskJpeg;
  cv::Mat picture;  // the camera's frame as it came
  ColourWindow window = {};  // the window it went through
  int blobCount = 0;
  std::string command;
  double framesPerSecond = 0;
};

struct TuningState {
  std::mutex mutex;
  std::condition_variable changed;  // a new frame, a new window, or stopping
  ColourWindow window = {};         // the window for the next frame
  PublishedFrame latest;
  bool stopping = false;
  std::atomic<int> streams{0};
};

std::shared_ptr<const std::string> encodeJpeg(const cv::Mat& image) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// The capture thread: every frame through the tracker's road with the
// window of the moment, its overlay and mask encoded once for all viewers.
void processFrames(TuningState& state, FrameSource& source, const TuningServerOptions& options, cv::Mat frame) {
  std::unique_ptr<FramePipeline> pipeline;
  const auto period = source.framesPerSecond > 0
                          ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / source.framesPerSecond))
                          : Clock::duration::zero();
  auto due = Clock::now();
  auto rateStart = Clock::now();
  int framesSinceRateStart = 0;
  double framesPerSecond = 0;
  bool reportedMissing = false;
  for (;;) {
    ColourWindow window;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.stopping) return;
      window = state.window;
    }
    if (!frame.empty() && frame.type() == CV_8UC3) {
      reportedMissing = false;
      if (!pipeline || !fitsPipeline(*pipeline, frame)) {
        pipeline.reset(new FramePipeline);
        setUpFramePipeline(*pipeline, frame.size(), window);
        pipeline->minArea = options.minArea;
        pipeline->maxArea = options.maxArea;
      }
      pipeline->window = window;
      PublishedFrame published;
      try {
        const CvPoint2D64f reference =
            options.referenceCentre ? frameCentre(frame.cols, frame.rows) : options.referencePoint;
        const TuningResult result = tuneFrame(*pipeline, frame, reference);
        cv::Mat overlay = pipeline->working.clone();
        drawTuningOverlay(overlay, *pipeline, result);
        published.overlayJpeg = encodeJpeg(overlay);
        published.maskJpeg = encodeJpeg(pipeline->mask);
        published.blobCount = result.blobCount;
        published.command = result.command;
      } catch (const cv::Exception& problem) {
        // One frame OpenCV cannot take ends neither the server nor the
        // stream: the viewers keep the last good picture.
        std::cerr << "huepilot-tune: frame not processed: " << problem.what() << std::endl;
        pipeline.reset();
        frame.release();
        continue;
      }
      published.picture = frame.clone();
      published.window = window;

      ++framesSinceRateStart;
      const double elapsed = std::chrono::duration<double>(Clock::now() - rateStart).count();
      if (elapsed >= 1.0) {
        framesPerSecond = framesSinceRateStart / elapsed;
        framesSinceRateStart = 0;
        rateStart = Clock::now();
      }
      published.framesPerSecond = framesPerSecond;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        published.number = state.latest.number + 1;
        state.latest = std::move(published);
      }
      state.changed.notify_all();
    } else if (!reportedMissing) {
      // A device that stops delivering is tried again; the viewers keep the
      // last picture meanwhile.
      std::cerr << "huepilot-tune: frame not grabbed properly, trying again" << std::endl;
      reportedMissing = true;
      due = Clock::now() + std::chrono::milliseconds(100);
    }

    if (period > Clock::duration::zero() || reportedMissing) {
      if (period > Clock::duration::zero()) due += period;
      // A source that fell behind starts its pace afresh instead of racing.
      if (due < Clock::now()) due = Clock::now();
      std::unique_lock<std::mutex> lock(state.mutex);
      state.changed.wait_until(lock, due, [&] { return state.stopping; });
      if (state.stopping) return;
    }
    if (!readFrame(source, options, frame)) frame.release();
  }
}

// Strict decimal in [low, high]; false when absent or anything else.
bool intParam(const httplib::Request& req, const char* name, long low, long high, long& value) {
  // A bound given twice is as doubtful as one not given.
  if (req.get_param_value_count(name) != 1) return false;
  const std::string text = req.get_param_value(name);
  if (text.empty() || text.size() > 10) return false;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

bool windowParams(const httplib::Request& req, ColourWindow& window) {
  const char* names[6] = {"hMin", "hMax", "sMin", "sMax", "vMin", "vMax"};
  unsigned int* bounds[6] = {&window.hMin, &window.hMax, &window.sMin, &window.sMax, &window.vMin, &window.vMax};
  for (int i = 0; i < 6; ++i) {
    long value;
    if (!intParam(req, names[i], 0, 255, value)) return false;
    *bounds[i] = static_cast<unsigned int>(value);
  }
  // As huepilot's --hue-wrap: hMin above hMax goes round the hue circle.
  long wrap = 0;
  if (req.has_param("hueWrap") && !intParam(req, "hueWrap", 0, 1, wrap)) return false;
  window.hueWrap = wrap == 1;
  return true;
}


void sendJson(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }

void badRequest(httplib::Response& res, const std::string& problem) {
  res.status = 400;
  sendJson(res, jsonObject({{"error", jsonString(problem)}}));
}

// The latest frame under the lock: a copy of the record, whose pictures are
// shared and never change.
PublishedFrame latestFrame(TuningState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.latest;
}

// Holds one of the maxStreams places for as long as a stream runs.
struct StreamPlace {
  std::atomic<int>& streams;
  explicit StreamPlace(std::atomic<int>& count) : streams(count) {}
  ~StreamPlace() { --streams; }
};

void serveStream(TuningState& state, bool mask, httplib::Response& res) {
  if (++state.streams > maxStreams) {
    --state.streams;
    res.status = 503;
    res.set_header("Connection", "close");  // its thread is free at once
    return;
  }
  auto place = std::make_shared<StreamPlace>(state.streams);
  std::uint64_t shown = 0;
  res.set_content_provider(std::string("multipart/x-mixed-replace; boundary=") + boundary,
                           [&state, mask, place, shown](std::size_t, httplib::DataSink& sink) mutable {
                             std::shared_ptr<const std::string> jpeg;
                             {
                               std::unique_lock<std::mutex> lock(state.mutex);
                               state.changed.wait_for(lock, streamWait, [&] {
                                 return state.stopping || state.latest.number != shown;
                               });
                               if (state.stopping) return false;
                               if (state.latest.number == shown) return sink.is_writable();
                               shown = state.latest.number;
                               jpeg = mask ? state.latest.maskJpeg : state.latest.overlayJpeg;
                             }
                             const std::string head = std::string("--") + boundary +
                                                      "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                                      std::to_string(jpeg->size()) + "\r\n\r\n";
                             return sink.write(head.data(), head.size()) && sink.write(jpeg->data(), jpeg->size()) &&
                                    sink.write("\r\n", 2);
                           });
}

std::string statusJson(const PublishedFrame& frame, const std::string& camera, const std::string& options) {
  return jsonObject({{"frame", jsonInteger(frame.number)},
                     {"width", jsonInteger(frame.picture.cols)},
                     {"height", jsonInteger(frame.picture.rows)},
                     {"window", windowJson(frame.window)},
                     {"commandLine", jsonString(huepilotCommandLine(frame.window))},
                     {"blobs", jsonInteger(frame.blobCount)},
                     {"drive", jsonString(frame.command)},
                     {"fps", jsonNumber(frame.framesPerSecond)},
                     {"camera", jsonString(camera)},
                     {"options", jsonString(options)}});
}

void defineRoutes(httplib::Server& server, TuningState& state, const TuningServerOptions& options,
                  const std::string& token) {
  server.set_pre_routing_handler([token](const httplib::Request& req, httplib::Response& res) {
    if (!tokenMatches(req.get_param_value("token"), token)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob:"}});

  for (std::size_t i = 0; i < webAssetCount; ++i) {
    const WebAsset& asset = webAssets[i];
    std::string content(reinterpret_cast<const char*>(asset.data), asset.size);
    std::string path = std::string("/") + asset.name;
    if (path == "/index.html") {
      // The page names its style sheet and script with the token, so that
      // the browser's requests for them pass the check too.
      path = "/";
      for (std::size_t at; (at = content.find(tokenPlaceholder)) != std::string::npos;) {
        content.replace(at, std::strlen(tokenPlaceholder), token);
      }
    }
    const std::string type = asset.contentType;
    server.Get(path, [content, type](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, type);
    });
  }

  server.Get("/stream", [&state](const httplib::Request& req, httplib::Response& res) {
    serveStream(state, req.get_param_value("view") == "mask", res);
  });
  server.Get("/frame.jpg", [&state](const httplib::Request& req, httplib::Response& res) {
    const PublishedFrame frame = latestFrame(state);
    const auto& jpeg = req.get_param_value("view") == "mask" ? frame.maskJpeg : frame.overlayJpeg;
    if (!jpeg) {
      res.status = 503;  // before the first frame
      return;
    }
    res.set_content(*jpeg, "image/jpeg");
  });

  const std::string camera = cameraSetting(options);
  const std::string tracking = trackerOptions(options);
  server.Get("/status", [&state, camera, tracking](const httplib::Request&, httplib::Response& res) {
    sendJson(res, statusJson(latestFrame(state), camera, tracking));
  });

  server.Post("/window", [&state](const httplib::Request& req, httplib::Response& res) {
    ColourWindow window;
    if (!windowParams(req, window)) {
      badRequest(res, "hMin, hMax, sMin, sMax, vMin and vMax must be integers from 0 to 255, hueWrap 0 or 1");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.window = window;
    }
    sendJson(res, jsonObject({{"window", windowJson(window)}, {"commandLine", jsonString(huepilotCommandLine(window))}}));
  });

  server.Get("/pixel", [&state](const httplib::Request& req, httplib::Response& res) {
    const PublishedFrame frame = latestFrame(state);
    long x, y;
    if (!intParam(req, "x", 0, frame.picture.cols - 1, x) || !intParam(req, "y", 0, frame.picture.rows - 1, y)) {
      badRequest(res, "x and y must be a pixel of the frame");
      return;
    }
    const PixelColour colour = pixelColour(frame.picture, cv::Point(static_cast<int>(x), static_cast<int>(y)));
    const auto triple = [](const cv::Vec3b& v) {
      return jsonArray({jsonInteger(v[0]), jsonInteger(v[1]),
                        jsonInteger(v[2])});
    };
    sendJson(res, jsonObject({{"x", jsonInteger(x)},
                              {"y", jsonInteger(y)},
                              {"bgr", triple(colour.bgr)},
                              {"hsv", triple(colour.hsv)}}));
  });

  server.Get("/suggest", [&state](const httplib::Request& req, httplib::Response& res) {
    const PublishedFrame frame = latestFrame(state);
    long x, y, width, height;
    const long limit = 100000;
    if (!intParam(req, "x", -limit, limit, x) || !intParam(req, "y", -limit, limit, y) ||
        !intParam(req, "width", 1, limit, width) || !intParam(req, "height", 1, limit, height)) {
      badRequest(res, "x, y, width and height must be integers, width and height at least 1");
      return;
    }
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
        {"region", jsonArray({jsonInteger(region.x), jsonInteger(region.y),
                              jsonInteger(region.width),
                              jsonInteger(region.height)})},
        {"windows", jsonArray(windowTexts)}};
    if (!windows.empty()) answer.push_back({"commandLine", jsonString(huepilotCommandLine(windows[0]))});
    sendJson(res, jsonObject(answer));
  });

  server.Get("/environment", [camera](const httplib::Request& req, httplib::Response& res) {
    BootSettings settings;
    long debug = 0;
    settings.camera = req.has_param("camera") ? req.get_param_value("camera") : camera;
    if (req.has_param("serial")) settings.serial = req.get_param_value("serial");
    settings.options = req.get_param_value("options");
    if (!windowParams(req, settings.window) || (req.has_param("debug") && !intParam(req, "debug", 0, 1, debug))) {
      badRequest(res, "the window's six bounds (0 to 255) are required; debug is 0 or 1");
      return;
    }
    settings.debugMode = static_cast<int>(debug);
    if (!bootValueAllowed(settings.camera) || !bootValueAllowed(settings.serial) ||
        !bootValueAllowed(settings.options)) {
      badRequest(res, "camera, serial and options may not hold quotes, backslashes, $, ` or control characters");
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"huepilot\"");
    res.set_content(bootEnvironmentFile(settings), "text/plain; charset=us-ascii");
  });
}

std::string pageAddress(const std::string& address, int port, const std::string& token) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/?token=" + token;
}

}  // namespace

int runTuningServer(const TuningServerOptions& options, std::ostream& out, std::ostream& err) {
  const std::string token = newAccessToken();
  if (token.empty()) {
    err << "huepilot-tune: no random bytes for the access token" << std::endl;
    return 1;
  }
  FrameSource source;
  cv::Mat first;
  if (!openSource(source, options, first)) {
    err << "huepilot-tune: no frame from "
        << (options.imagePath.empty() ? "the camera " + cameraSetting(options) : options.imagePath) << std::endl;
    return 1;
  }

  // SIGINT and SIGTERM only note that they came, whichever thread (of ours
  // or of OpenCV's) receives them; a watcher thread stops the server.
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

  TuningState state;
  state.window = options.window;
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(serverThreads); };
  server.set_read_timeout(readTimeoutSeconds, 0);
  server.set_write_timeout(writeTimeoutSeconds, 0);
  server.set_keep_alive_timeout(keepAliveSeconds);
  server.set_payload_max_length(maxPayload);
  defineRoutes(server, state, options, token);

  // cpp-httplib listens with a backlog of 5: a burst of new connections
  // would wait for the client's SYN retries, seconds each. The listening
  // socket is caught as it is made and given a longer queue once bound.
  // Its default options also set SO_REUSEPORT, which would let a second
  // server share the port and take half of the connections: only
  // SO_REUSEADDR here, so a restart finds the port free at once.
  int listener = -1;
  server.set_socket_options([&listener](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listener = sock;
  });
  const int port = options.port == 0 ? server.bind_to_any_port(options.address)
                                     : (server.bind_to_port(options.address, options.port) ? options.port : -1);
  if (port <= 0) {
    err << "huepilot-tune: cannot listen on " << options.address << ":" << options.port << std::endl;
    restoreSignals();
    return 1;
  }

  listen(listener, listenBacklog);

  std::thread capture(processFrames, std::ref(state), std::ref(source), std::cref(options), first);
  {
    // The first viewer finds a picture.
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait_for(lock, std::chrono::seconds(10), [&] { return state.latest.number > 0; });
  }
  std::atomic<bool> listening{true};
  std::atomic<bool> signalled{false};
  std::thread signals([&] {
    while (listening && stopSignal == 0) std::this_thread::sleep_for(signalPoll);
    signalled = stopSignal != 0;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.stopping = true;
    }
    state.changed.notify_all();
    // The signal may come before the server runs: stop it once it does.
    while (listening) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  warnOfEveryAddress(err, "huepilot-tune", options.address);
  out << "huepilot-tune: serving the tuning page at " << pageAddress(options.address, port, token) << std::endl;
  const bool listened = server.listen_after_bind();
  listening = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stopping = true;
  }
  state.changed.notify_all();
  signals.join();
  capture.join();
  restoreSignals();
  if (!signalled && !listened) {
    err << "huepilot-tune: the server stopped unexpectedly" << std::endl;
    return 1;
  }
  return 0;
}
