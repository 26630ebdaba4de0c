#include "camera/gstreamer_camera.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace {

// A read that may wait for ever still looks at the bus this often, so that
// an error (after which no buffer and no end comes) ends it.
const GstClockTime pullSliceNs = 100 * GST_MSECOND;
// Buffers remembered with their arrival number, to count the drops between
// two pulls; more than an appsink holds (max-buffers).
const int arrivalRingSize = 64;

struct Arrival {
  GstBuffer* buffer = nullptr;
  long number = 0;
};

}  // namespace

struct GStreamerCamera {
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;
  GstBus* bus = nullptr;
  // The opening: done once the opening thread is through; started when it
  // got the first frame. abandoned: nobody waits for it any more.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false, started = false, abandoned = false;
  GstSample* first = nullptr;  // the first frame, for the first pull
  PipelineFormat format;
  bool ended = false;
  double captureTime = NAN;
  // Buffers that reached the appsink (its pad's probe), and pulled from it.
  std::mutex arrivalMutex;
  Arrival arrivals[arrivalRingSize];
  long arrived = 0, pulled = 0, sinkDropped = 0;
  std::map<std::string, long> qosDropped;  // per element, as its last message says

  ~GStreamerCamera() {
    if (first != nullptr) gst_sample_unref(first);
    if (pipeline != nullptr) gst_element_set_state(pipeline, GST_STATE_NULL);
    if (bus != nullptr) gst_object_unref(bus);
    if (sink != nullptr) gst_object_unref(sink);
    if (pipeline != nullptr) gst_object_unref(pipeline);
  }
};

namespace {

// GStreamer's and GLib's own messages stay off standard error: a source's
// problems are reported in the program's own lines.
void dropLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool initGStreamer() {
  static const bool initialised = [] {
    g_log_set_default_handler(dropLogMessage, nullptr);
    return gst_init_check(nullptr, nullptr, nullptr) == TRUE;
  }();
  return initialised;
}

bool isAppSink(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "appsink") == 0;
}

// The pipeline's first appsink, with a reference, or null.
GstElement* findAppSink(GstElement* pipeline) {
  if (!GST_IS_BIN(pipeline)) return nullptr;
  GstElement* found = nullptr;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool more = true;
  while (more && found == nullptr) {
    switch (gst_iterator_next(elements, &item)) {
      case GST_ITERATOR_OK: {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        if (isAppSink(element)) found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(elements);
        break;
      default:
        more = false;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return found;
}

GstPadProbeReturn noteArrival(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GStreamerCamera& camera = *static_cast<GStreamerCamera*>(data);
  std::lock_guard<std::mutex> lock(camera.arrivalMutex);
  ++camera.arrived;
  Arrival& slot = camera.arrivals[camera.arrived % arrivalRingSize];
  slot.buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  slot.number = camera.arrived;
  return GST_PAD_PROBE_OK;
}

// Counts a pulled buffer: the buffers that arrived before it and were not
// pulled were dropped by the appsink. A buffer no longer remembered leaves
// the count as it was.
void notePull(GStreamerCamera& camera, GstBuffer* buffer) {
  std::lock_guard<std::mutex> lock(camera.arrivalMutex);
  ++camera.pulled;
  for (long n = camera.arrived; n > 0 && n > camera.arrived - arrivalRingSize; --n) {
    const Arrival& slot = camera.arrivals[n % arrivalRingSize];
    if (slot.buffer == buffer && slot.number == n) {
      camera.sinkDropped = std::max(camera.sinkDropped, n - camera.pulled);
      return;
    }
  }
}

void formatFrom(GstSample* sample, PipelineFormat& format) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return;
  format.width = GST_VIDEO_INFO_WIDTH(&info);
  format.height = GST_VIDEO_INFO_HEIGHT(&info);
  const int n = GST_VIDEO_INFO_FPS_N(&info), d = GST_VIDEO_INFO_FPS_D(&info);
  format.fps = d > 0 ? static_cast<double>(n) / d : 0;
}

// The opening thread: the state change, then the first frame.
void openPipeline(std::shared_ptr<GStreamerCamera> camera) {
  GStreamerCamera& c = *camera;
  GstSample* first = nullptr;
  if (gst_element_set_state(c.pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    for (;;) {
      first = gst_app_sink_try_pull_sample(GST_APP_SINK(c.sink), pullSliceNs);
      if (first != nullptr || gst_app_sink_is_eos(GST_APP_SINK(c.sink))) break;
      GstMessage* error = gst_bus_pop_filtered(c.bus, GST_MESSAGE_ERROR);
      if (error != nullptr) {
        gst_message_unref(error);
        break;
      }
      std::lock_guard<std::mutex> lock(c.mutex);
      if (c.abandoned) break;
    }
  }
  if (first != nullptr) {
    formatFrom(first, c.format);
    notePull(c, gst_sample_get_buffer(first));
    --c.pulled;  // counted when the first pull hands it over
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  c.first = first;
  c.started = first != nullptr;
  c.done = true;
  c.changed.notify_all();
}

// Parses description into camera's pipeline and appsink; false when it
// does not parse or has no appsink.
bool buildPipeline(GStreamerCamera& camera, const std::string& description) {
  if (!initGStreamer()) return false;
  GError* error = nullptr;
  camera.pipeline = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (error != nullptr) g_error_free(error);
  if (camera.pipeline == nullptr) return false;
  gst_object_ref_sink(camera.pipeline);
  camera.sink = findAppSink(camera.pipeline);
  if (camera.sink == nullptr) return false;
  // The system clock runs on the monotonic clock: the capture times are
  // comparable with the program's own.
  if (GST_IS_PIPELINE(camera.pipeline)) {
    GstClock* clock = gst_system_clock_obtain();
    g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    gst_pipeline_use_clock(GST_PIPELINE(camera.pipeline), clock);
    gst_object_unref(clock);
  }
  camera.bus = gst_element_get_bus(camera.pipeline);
  GstPad* pad = gst_element_get_static_pad(camera.sink, "sink");
  if (pad != nullptr) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, noteArrival, &camera, nullptr);
    gst_object_unref(pad);
  }
  return true;
}

// One error of the pipeline's, as one line.
void reportError(GstMessage* message, std::ostream& err) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  err << "camera: the GStreamer pipeline failed: " << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ": "
      << (error != nullptr ? error->message : "unknown error") << std::endl;
  if (error != nullptr) g_error_free(error);
  g_free(debug);
}

// Takes the bus's pending messages: errors are reported and end the
// stream, quality-of-service messages count drops.
void readBus(GStreamerCamera& camera, std::ostream& err) {
  while (GstMessage* message =
             gst_bus_pop_filtered(camera.bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_QOS))) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      reportError(message, err);
      camera.ended = true;
    } else {
      GstFormat format;
      guint64 processed = 0, dropped = 0;
      gst_message_parse_qos_stats(message, &format, &processed, &dropped);
      if (format == GST_FORMAT_BUFFERS || format == GST_FORMAT_DEFAULT) {
        camera.qosDropped[GST_OBJECT_NAME(GST_MESSAGE_SRC(message))] = static_cast<long>(dropped);
      }
    }
    gst_message_unref(message);
  }
}

// The next sample, waiting up to waitSeconds (below 0: until one comes or
// the stream ends); null without one.
GstSample* pullSample(GStreamerCamera& camera, double waitSeconds, std::ostream& err) {
  if (camera.first != nullptr) {
    GstSample* first = camera.first;
    camera.first = nullptr;
    ++camera.pulled;
    return first;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(waitSeconds, 0.0));
  for (;;) {
    readBus(camera, err);
    if (camera.ended) return nullptr;
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const GstClockTime slice =
        waitSeconds < 0 ? pullSliceNs : std::min<GstClockTime>(pullSliceNs, static_cast<GstClockTime>(std::max(left, 0.0) * 1e9));
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(camera.sink), slice);
    if (sample != nullptr) {
      notePull(camera, gst_sample_get_buffer(sample));
      return sample;
    }
    if (gst_app_sink_is_eos(GST_APP_SINK(camera.sink))) {
      // An element that failed ends the stream too: its error, posted before
      // the end reached the appsink, is reported first.
      readBus(camera, err);
      camera.ended = true;
    }
    if (camera.ended || (waitSeconds >= 0 && left <= 0)) return nullptr;
  }
}

// The capture time of the sample's buffer, in monotonic seconds, or NaN.
double captureTimeOf(GStreamerCamera& camera, GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (buffer == nullptr || segment == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return NAN;
  const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (running == GST_CLOCK_TIME_NONE) return NAN;
  return static_cast<double>(gst_element_get_base_time(camera.pipeline) + running) / GST_SECOND;
}

int matTypeFor(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_BGR:
      return CV_8UC3;
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA:
      return CV_8UC4;
    default:
      return CV_8UC1;
  }
}

// The sample's picture copied into frame; false when it is no video frame.
bool copySample(GstSample* sample, cv::Mat& frame) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) return false;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  const std::size_t offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  const bool whole = map.size >= offset + stride * static_cast<std::size_t>(height);
  if (whole) {
    const cv::Mat picture(height, GST_VIDEO_INFO_WIDTH(&info), matTypeFor(GST_VIDEO_INFO_FORMAT(&info)),
                          map.data + offset, stride);
    picture.copyTo(frame);
  }
  gst_buffer_unmap(buffer, &map);
  return whole;
}

}  // namespace

std::string pipelineDescription(const std::string& name) {
  if (name.find('!') != std::string::npos) return name;
  std::string uri = name;
  if (!initGStreamer() || !gst_uri_is_valid(name.c_str())) {
    gchar* fileUri = initGStreamer() ? gst_filename_to_uri(name.c_str(), nullptr) : nullptr;
    uri = fileUri != nullptr ? fileUri : name;
    g_free(fileUri);
  }
  return "uridecodebin uri=\"" + uri + "\" ! videoconvert ! video/x-raw,format=BGR ! appsink";
}

PipelineStart startPipeline(std::shared_ptr<GStreamerCamera>& camera, const std::string& description,
                            double timeoutSeconds) {
  camera = std::make_shared<GStreamerCamera>();
  if (!buildPipeline(*camera, description)) {
    camera->done = true;
    return pipelineInvalid;
  }
  std::thread(openPipeline, camera).detach();
  return awaitPipeline(*camera, timeoutSeconds);
}

PipelineStart awaitPipeline(GStreamerCamera& camera, double seconds) {
  std::unique_lock<std::mutex> lock(camera.mutex);
  camera.changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [&camera] { return camera.done; });
  if (!camera.done) return pipelineStarting;
  return camera.started ? pipelineStarted : pipelineInvalid;
}

void releasePipeline(std::shared_ptr<GStreamerCamera>& camera) {
  if (camera == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(camera->mutex);
    camera->abandoned = true;
  }
  // Stopped on a thread of its own: a source blocked in a read that it
  // cannot interrupt (filesrc on a FIFO) would hold its stop, and the caller
  // with it. The opening thread, while it runs, holds the pipeline too.
  std::thread([stopping = std::move(camera)]() mutable { stopping.reset(); }).detach();
}

PipelineRead pullFrames(GStreamerCamera& camera, int skip, cv::Mat& frame, double waitSeconds, std::ostream& err) {
  const PipelineStart start = awaitPipeline(camera, waitSeconds < 0 ? 1e9 : waitSeconds);
  if (start != pipelineStarted) return start == pipelineStarting ? pipelineNoFrame : pipelineEnded;
  for (int i = 0;; ++i) {
    GstSample* sample = pullSample(camera, waitSeconds, err);
    if (sample == nullptr) return camera.ended ? pipelineEnded : pipelineNoFrame;
    bool copied = true;
    if (i >= skip) {
      camera.captureTime = captureTimeOf(camera, sample);
      copied = copySample(sample, frame);
    }
    gst_sample_unref(sample);
    if (i >= skip) return copied ? pipelineFrame : pipelineEnded;
  }
}

PipelineFormat pipelineFormat(const GStreamerCamera& camera) { return camera.format; }

double lastPullCaptureTime(const GStreamerCamera& camera) { return camera.captureTime; }

long pipelineDroppedFrames(const GStreamerCamera& camera) {
  long dropped = camera.sinkDropped;
  for (const auto& element : camera.qosDropped) dropped += element.second;
  return dropped;
}
