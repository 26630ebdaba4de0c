/*
 * Sends landing targets and a regular heartbeat over UDP or a serial line, from a thread of its
 * own. The consumer returned by startMavlinkLink runs in its caller's thread and only queues a
 * target; sendFrames takes the queue, encodes each item and passes it to sendFrame, which opens
 * the connection when needed. The queue is the one part both sides change, under its own lock; the
 * sender and the connection belong to the thread once it runs. finishMavlinkLink closes the queue
 * and waits for the thread.
 */
#include "robot/mavlink_link.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "SerialComm.h"
#include "common/clock.h"
#include "robot/landing_target.h"
#include "robot/link_queue.h"
#include "robot/robot_links.h"

namespace {

const double heartbeatSeconds = 1.0;
const double reopenSeconds = 1.0;

struct MavlinkLink {
  LinkSettings settings;
  std::string peer;  // as the lines name it
  LinkQueue<LandingTarget> queue;
  MavlinkSender sender;
  int socketFd = -1;
  SerialComm serial;
  bool serialOpen = false;
  // Far enough in the past that the first attempt is not held back by reopenSeconds.
  double lastOpenTry = -1e9;
  // Never cleared, so only the first failure of the run is reported, even after a recovery.
  bool reported = false;
  std::thread thread;
};

// Lives until the process ends, as its thread does.
MavlinkLink* running = nullptr;

void reportOnce(MavlinkLink& state, const std::string& what) {
  if (state.reported) return;
  state.reported = true;
  reportLinkLine("mavlink: " + what + "; the run goes on and the link keeps trying");
}

// Tries the resolved addresses in turn and keeps the first that connects. Connecting a datagram
// socket sends nothing; it fixes the peer so that send needs no address.
int openUdp(const LinkSettings& settings, std::string& problem) {
  addrinfo hints = {};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(settings.mavlinkHost.c_str(), std::to_string(settings.mavlinkPort).c_str(), &hints,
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
  const bool udp = state.settings.mavlinkSerial.path.empty();
  if (udp ? state.socketFd >= 0 : state.serialOpen) return true;
  const double now = monotonicSeconds();
  if (now - state.lastOpenTry < reopenSeconds) return false;
  // Set before the attempt, so a failed one also waits its second.
  state.lastOpenTry = now;
  std::string problem;
  if (udp) {
    state.socketFd = openUdp(state.settings, problem);
  } else {
    std::string path = state.settings.mavlinkSerial.path;
    state.serialOpen = state.serial.connect(&path[0], state.settings.mavlinkSerial.baudCode) == 0;
    if (!state.serialOpen) problem = std::strerror(errno);
  }
  if (udp ? state.socketFd < 0 : !state.serialOpen) reportOnce(state, "cannot open " + state.peer + ": " + problem);
  return udp ? state.socketFd >= 0 : state.serialOpen;
}

// A frame that cannot go out is dropped, not kept for later.
void sendFrame(MavlinkLink& state, const std::vector<std::uint8_t>& frame) {
  if (!ready(state)) return;
  const char* bytes = reinterpret_cast<const char*>(frame.data());
  const ssize_t sent = state.socketFd >= 0 ? send(state.socketFd, bytes, frame.size(), MSG_NOSIGNAL)
                                           : state.serial.simple_write(const_cast<char*>(bytes),
                                                                       static_cast<int>(frame.size()));
  if (sent == static_cast<ssize_t>(frame.size())) return;
  // Saved first, since building the message could change errno.
  const int error = errno;
  reportOnce(state, "cannot send to " + state.peer + ": " +
                        (sent < 0 ? std::strerror(error) : "the line took part of a frame"));
  // Only the serial line is closed and reopened; a UDP socket stays usable after a failed send,
  // such as one refused while the peer is down.
  if (state.serialOpen && sent < 0 && error != EAGAIN && error != EINTR) {
    state.serial.disconnect();  // hung up or gone: opened again about once a second
    state.serialOpen = false;
  }
}

void sendFrames(MavlinkLink& state) {
  std::deque<LandingTarget> taken;
  double nextHeartbeat = monotonicSeconds();
  for (;;) {
    const double wait = nextHeartbeat - monotonicSeconds();
    // Sleeps until a target arrives or the heartbeat is due. False comes only when the queue is
    // closed and empty, so targets queued before closing are still tried.
    const bool open = takeQueued(state.queue, taken, std::chrono::milliseconds(wait > 0 ? long(wait * 1000) : 0));
    for (const LandingTarget& target : taken) sendFrame(state, landingTargetFrame(state.sender, target));
    taken.clear();
    if (!open) return;
    if (monotonicSeconds() >= nextHeartbeat) {
      sendFrame(state, cameraHeartbeatFrame(state.sender));
      // Counting from the due time avoids drift: due at 10 and sent at 10.2, the next is due at
      // 11. After a stall until 12.5 it becomes 13.5, so missed heartbeats are not sent in a
      // burst.
      nextHeartbeat += heartbeatSeconds;
      if (nextHeartbeat < monotonicSeconds()) nextHeartbeat = monotonicSeconds() + heartbeatSeconds;
    }
  }
}

void offerFrame(MavlinkLink& state, const FrameOutcome& outcome) {
  // No chosen target means nothing is queued; the heartbeat goes on regardless.
  const TargetReport* lead = landingTargetChoice(outcome.targets, outcome.steerId);
  if (lead == nullptr) return;
  CameraView view;
  view.frameSize = outcome.frameSize;
  view.horizontalFovDegrees = state.settings.horizontalFov;
  view.verticalFovDegrees = state.settings.verticalFov;
  pushDroppingOldest(state.queue, landingTargetOf(*lead, view, frameTimeMicros(outcome)));
}

}  // namespace

FrameConsumer startMavlinkLink(const LinkSettings& links) {
  running = new MavlinkLink();
  running->settings = links;
  running->peer = links.mavlinkSerial.path.empty()
                   ? "udp:" + links.mavlinkHost + ":" + std::to_string(links.mavlinkPort)
                   : "serial:" + links.mavlinkSerial.path;
  running->sender.systemId = static_cast<std::uint8_t>(links.mavlinkSystemId);
  running->sender.componentId = static_cast<std::uint8_t>(links.mavlinkComponentId);
  // Started after the settings, peer and ids are filled in, because the thread reads them without
  // a lock.
  running->thread = std::thread(sendFrames, std::ref(*running));
  MavlinkLink& state = *running;
  return [&state](const FrameOutcome& outcome) { offerFrame(state, outcome); };
}

void finishMavlinkLink() {
  // Makes the call harmless without a start, and a second time, as a joined thread is no longer
  // joinable.
  if (running == nullptr || !running->thread.joinable()) return;
  closeQueue(running->queue);
  running->thread.join();
}
