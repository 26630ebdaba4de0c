#include "outputs/colour_blocks/blocks_link.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "SerialComm.h"
#include "common/clock.h"
#include "common/reopen_throttle.h"
#include "outputs/colour_blocks/colour_blocks.h"
#include "outputs/report_line.h"

namespace {

const int pollMilliseconds = 100;
const double replySeconds = 0.2;  // a reply not taken within this is dropped
// How long a brightness waits for the loop's report of it: a few frames.
const double brightnessSeconds = 0.5;

struct BlocksLink {
  SerialTarget uart;
  ControlMailbox* controls = nullptr;
  SerialComm line;
  bool open = false;
  ReopenThrottle reopen;
  std::string pending;
  // The latest processed frame's blocks, replaced by the loop, and the
  // starts of the last frames it offered, for the frame rate.
  std::mutex latestMutex;
  BlockFrames frames;
  std::vector<FrameStart> starts;
  std::atomic<bool> stopping{false};
  // Each kind of fault is reported once.
  bool reportedOpen = false, reportedGarbage = false, reportedStall = false, reportedHangUp = false;
  bool notALine = false;  // the path opened as no terminal: no request can ever come on it
  ReportRate failures;  // errors of the thread itself (memory running out)
  std::thread thread;
};

void reportOnce(bool& reported, const std::string& text) {
  if (reported) return;
  reported = true;
  reportOutputLine("blocks: " + text);
}

bool ready(BlocksLink& state) {
  if (state.open) return true;
  if (state.notALine || !reopenDue(state.reopen, monotonicSeconds())) return false;
  std::string path = state.uart.path;
  state.open = state.line.connect(&path[0], state.uart.baudCode) == 0;
  if (!state.open) {
    reportOnce(state.reportedOpen, "cannot open " + state.uart.path + ": " + std::strerror(errno) +
                                       "; the run goes on and the link keeps trying");
  } else if (isatty(state.line.fd) != 1) {
    // A file reads as a line that hung up at once: opened again each
    // second, it would repeat the line settings' complaint for ever.
    state.notALine = true;
    state.line.disconnect();
    state.open = false;
    reportOutputLine("blocks: " + state.uart.path + " is not a serial line (not a terminal device); the link stops");
  }
  state.pending.clear();
  return state.open;
}

// Writes reply whole within replySeconds; the rest is dropped when the
// client does not read.
void sendReply(BlocksLink& state, const std::string& reply) {
  std::size_t done = 0;
  const double deadline = monotonicSeconds() + replySeconds;
  while (done < reply.size()) {
    const int written = state.line.simple_write(const_cast<char*>(reply.data() + done),
                                                static_cast<int>(reply.size() - done));
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    const double left = deadline - monotonicSeconds();
    if ((written < 0 && errno != EAGAIN && errno != EINTR) || left <= 0) {
      reportOnce(state.reportedStall, state.uart.path + ": the client does not take its replies; they are dropped");
      return;
    }
    pollfd out = {state.line.fd, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left * 1000) + 1);
  }
}

void answerRequests(BlocksLink& state) {
  std::size_t skipped = 0;
  const std::vector<BlockRequest> requests = takeBlockRequests(state.pending, skipped);
  if (skipped > 0) reportOnce(state.reportedGarbage, state.uart.path + ": bytes that are no request were skipped");
  BrightnessControl brightness;
  if (state.controls != nullptr) {
    ControlMailbox& controls = *state.controls;
    brightness = [&controls](int value) {
      const CameraControl control = {"brightness", cv::CAP_PROP_BRIGHTNESS, static_cast<double>(value)};
      return askCameraControl(controls, control, brightnessSeconds) ? blockResultOk : blockResultError;
    };
  }
  for (const BlockRequest& request : requests) {
    // A brightness waits for the loop: the frames go on meanwhile.
    if (request.type == blockRequestBrightness) {
      BlockFrames none;
      sendReply(state, blockReply(request, none, brightness));
      continue;
    }
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(state.latestMutex);
      answer = blockReply(request, state.frames, brightness);
    }
    sendReply(state, answer);
  }
}

void answerUntilStopped(BlocksLink& state) {
  char bytes[512];
  while (!state.stopping.load()) {
    if (!ready(state)) {
      usleep(pollMilliseconds * 1000);
      continue;
    }
    pollfd in = {state.line.fd, POLLIN, 0};
    if (poll(&in, 1, pollMilliseconds) <= 0) continue;
    const int count = state.line.simple_read(bytes, sizeof bytes);
    if (count > 0) {
      state.pending.append(bytes, static_cast<std::size_t>(count));
      answerRequests(state);
    } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The other end hung up (a pseudo-terminal's reads fail with EIO).
      reportOnce(state.reportedHangUp, state.uart.path + ": the line hung up; the link keeps trying to reopen it");
      state.line.disconnect();
      state.open = false;
    }
  }
}

// The link's thread: memory running out costs the bytes waiting, a line
// and a pause, never the process.
void serveRequests(BlocksLink& state) {
  while (!state.stopping.load()) {
    try {
      answerUntilStopped(state);
    } catch (const std::exception& failure) {
      state.pending.clear();
      reportOutputLine(state.failures, "blocks: " + state.uart.path + ": a request could not be answered: " +
                                           failure.what() + "; the link goes on");
      usleep(pollMilliseconds * 1000);
    }
  }
}

const std::size_t rateFrames = 30;  // the frame rate is measured over this many frames

void offerFrame(BlocksLink& state, const FrameOutcome& outcome) {
  std::vector<ColourBlock> blocks = colourBlocks(outcome.targets, outcome.frameSize);
  std::unique_lock<std::mutex> lock(state.latestMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a reply is being made: the next frame's blocks go in
  offerBlockFrame(state.frames, blocks);
  if (state.starts.size() == rateFrames) state.starts.erase(state.starts.begin());
  state.starts.push_back({outcome.processedFrame, outcome.startTime});
  state.frames.framesPerSecond = framesPerSecondOf(state.starts);
}

}  // namespace

Output startBlocksLink(const BlocksSettings& settings, ControlMailbox& controls) {
  // Lives until the process ends, as its thread does.
  BlocksLink& state = *new BlocksLink();
  state.uart = settings.uart;
  state.controls = &controls;
  state.thread = std::thread(serveRequests, std::ref(state));
  Output output;
  output.take = [&state](const FrameOutcome& outcome) { offerFrame(state, outcome); };
  output.finish = [&state] {
    if (!state.thread.joinable()) return;
    state.stopping.store(true);
    state.thread.join();
  };
  return output;
}
