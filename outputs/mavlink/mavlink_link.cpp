#include "outputs/mavlink/mavlink_link.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "SerialComm.h"
#include "common/clock.h"
#include "common/reopen_throttle.h"
#include "outputs/handover_queue.h"
#include "outputs/mavlink/landing_target.h"
#include "outputs/report_line.h"

namespace {

const double heartbeatSeconds = 1.0;

struct MavlinkLink {
  MavlinkSettings settings;
  std::string peer;  // as the lines name it
  HandoverQueue<LandingTarget> queue;
  MavlinkSender sender;
  int socketFd = -1;
  SerialComm serial;
  bool serialOpen = false;
  // The rest of a frame the serial line took only part of: it goes out
  // before any other byte, or the receiver would read the next frame's
  // start as this one's end and lose both.
  std::vector<std::uint8_t> unsent;
  ReopenThrottle reopen;
  bool reported = false;
  ReportRate failures;  // errors of the thread itself (memory running out)
  std::thread thread;
};

void reportOnce(MavlinkLink& state, const std::string& what) {
  if (state.reported) return;
  state.reported = true;
  reportOutputLine("mavlink: " + what + "; the run goes on and the link keeps trying");
}

int openUdp(const MavlinkSettings& settings, std::string& problem) {
  addrinfo hints = {};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(settings.host.c_str(), std::to_string(settings.port).c_str(), &hints,
                                 &found);
  if (status != 0) {
    problem = gai_strerror(status);
    return -1;
  }
  int fd = -1;
  for (addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next) {
    fd = socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, each->ai_protocol);
    if (fd >= 0 && connect(fd, each->ai_addr, each->ai_addrlen) != 0) {
      problem = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Opens the way out when it is not open, at most once a second.
bool ready(MavlinkLink& state) {
  const bool udp = state.settings.serial.path.empty();
  if (udp ? state.socketFd >= 0 : state.serialOpen) return true;
  if (!reopenDue(state.reopen, monotonicSeconds())) return false;
  std::string problem;
  if (udp) {
    state.socketFd = openUdp(state.settings, problem);
  } else {
    std::string path = state.settings.serial.path;
    state.serialOpen = state.serial.connect(&path[0], state.settings.serial.baudCode) == 0;
    if (!state.serialOpen) problem = std::strerror(errno);
  }
  if (udp ? state.socketFd < 0 : !state.serialOpen) reportOnce(state, "cannot open " + state.peer + ": " + problem);
  return udp ? state.socketFd >= 0 : state.serialOpen;
}

// A write to the serial line failed: unless the line is only full for now,
// it hung up or is gone, and is opened again about once a second, with no
// part of a frame left over.
void serialWriteFailed(MavlinkLink& state, int error) {
  reportOnce(state, "cannot send to " + state.peer + ": " + std::strerror(error));
  if (error == EAGAIN || error == EINTR) return;
  state.serial.disconnect();
  state.serialOpen = false;
  state.unsent.clear();
}

// Writes what the serial line takes of bytes now; the rest is kept in
// unsent. False when nothing could be written for an error.
bool writeSerial(MavlinkLink& state, const std::uint8_t* bytes, std::size_t size) {
  const int sent = state.serial.simple_write(const_cast<char*>(reinterpret_cast<const char*>(bytes)),
                                             static_cast<int>(size));
  if (sent < 0) {
    serialWriteFailed(state, errno);
    return false;
  }
  state.unsent.assign(bytes + sent, bytes + size);
  return true;
}

void sendFrame(MavlinkLink& state, const std::vector<std::uint8_t>& frame) {
  if (!ready(state)) return;
  if (state.socketFd >= 0) {
    // A datagram goes whole or not at all.
    if (send(state.socketFd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) {
      reportOnce(state, "cannot send to " + state.peer + ": " + std::strerror(errno));
    }
    return;
  }
  // A frame that comes while the line still has the rest of an earlier one
  // to take is left out whole.
  if (!state.unsent.empty()) {
    const std::vector<std::uint8_t> rest = state.unsent;
    if (!writeSerial(state, rest.data(), rest.size()) || !state.unsent.empty()) {
      if (state.serialOpen) reportOnce(state, "cannot send to " + state.peer + ": the line does not take the frames");
      return;
    }
  }
  if (writeSerial(state, frame.data(), frame.size()) && state.unsent.size() == frame.size()) {
    state.unsent.clear();  // nothing of it went: it is left out whole
    reportOnce(state, "cannot send to " + state.peer + ": the line does not take the frames");
  }
}

void sendUntilClosed(MavlinkLink& state) {
  std::deque<LandingTarget> taken;
  double nextHeartbeat = monotonicSeconds();
  for (;;) {
    const double wait = nextHeartbeat - monotonicSeconds();
    const bool open = takeQueued(state.queue, taken, std::chrono::milliseconds(wait > 0 ? long(wait * 1000) : 0));
    for (const LandingTarget& target : taken) sendFrame(state, landingTargetFrame(state.sender, target));
    taken.clear();
    if (!open) return;
    if (monotonicSeconds() >= nextHeartbeat) {
      sendFrame(state, cameraHeartbeatFrame(state.sender));
      nextHeartbeat += heartbeatSeconds;
      if (nextHeartbeat < monotonicSeconds()) nextHeartbeat = monotonicSeconds() + heartbeatSeconds;
    }
  }
}

// The link's thread: memory running out costs the frames taken, a line and
// a pause, never the process.
void sendFrames(MavlinkLink& state) {
  for (;;) {
    try {
      sendUntilClosed(state);
      return;
    } catch (const std::exception& failure) {
      reportOutputLine(state.failures, std::string("mavlink: a frame could not be sent: ") + failure.what() +
                                           "; the link goes on");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

void offerFrame(MavlinkLink& state, const FrameOutcome& outcome) {
  const TargetReport* lead = landingTargetChoice(outcome.targets, outcome.steerId);
  if (lead == nullptr) return;
  CameraView view;
  view.frameSize = outcome.frameSize;
  view.horizontalFovDegrees = state.settings.optics.horizontalFovDegrees;
  view.verticalFovDegrees = state.settings.optics.verticalFovDegrees;
  LandingTarget landing = landingTargetOf(*lead, view, frameTimeMicros(outcome));
  if (lead->measured) placeLandingTarget(landing, lead->geometry);
  pushDroppingOldest(state.queue, landing);
}

}  // namespace

Output startMavlinkLink(const MavlinkSettings& settings) {
  // Lives until the process ends, as its thread does.
  MavlinkLink& state = *new MavlinkLink();
  state.settings = settings;
  state.peer = settings.serial.path.empty() ? "udp:" + settings.host + ":" + std::to_string(settings.port)
                                            : "serial:" + settings.serial.path;
  state.sender.systemId = static_cast<std::uint8_t>(settings.systemId);
  state.sender.componentId = static_cast<std::uint8_t>(settings.componentId);
  state.thread = std::thread(sendFrames, std::ref(state));
  Output output;
  output.take = [&state](const FrameOutcome& outcome) { offerFrame(state, outcome); };
  output.finish = [&state] {
    if (!state.thread.joinable()) return;
    closeQueue(state.queue);
    state.thread.join();
  };
  return output;
}
