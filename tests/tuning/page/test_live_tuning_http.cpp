// huepilot --serve over HTTP on loopback while it drives a clip into a
// pseudo-terminal: the token, the line's bytes with and without viewers
// (some never reading), the page's window on the line, a port taken, and
// the window kept for the next start (--settings-file).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/file_contents.h"
#include "support/test_app_support.h"

namespace {

const cv::Size frameSize(160, 120);
// The target at four places in turn: long enough for viewers to join while
// huepilot drives. huepilot sizes its images from the first frame, then
// skips five frames before each one it processes.
const int clipFrames = 1201;
const int processedFrames = 200;
std::vector<ClipFrame> circlingTarget() {
  const cv::Rect places[] = {cv::Rect(10, 50, 20, 20), cv::Rect(70, 10, 20, 20), cv::Rect(130, 50, 20, 20),
                             cv::Rect(70, 90, 20, 20)};
  std::vector<ClipFrame> frames;
  for (int i = 0; i < clipFrames; ++i) frames.push_back({{places[i % 4]}});
  return frames;
}
// The commands of the two places the processed frames show, in turn, as a
// run without --serve sent them.
const std::vector<std::string> placeCommands = {"D,-94,94\r\n", "D,-80,80\r\n"};
const std::vector<std::string> targetWindow = {"50", "70", "150", "255", "150", "255", "0"};

std::vector<std::string> expectedCommands() {
  std::vector<std::string> expected;
  for (int i = 0; i < processedFrames; ++i) expected.push_back(placeCommands[i % 2]);
  return expected;
}

struct Page {
  int port = 0;
  std::string token;
};

// The page's address from what huepilot printed so far; false before it.
bool pageFrom(const std::string& err, Page& page) {
  std::smatch match;
  static const std::regex line("huepilot: serving the tuning page at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})\n");
  if (!std::regex_search(err, match, line)) return false;
  page.port = std::stoi(match[1]);
  page.token = match[2];
  return true;
}

// What a test does once the page is up, with a client of it (its answers
// awaited at most 2 seconds): a run's duringRun that calls ask once.
std::function<void(RunControl&)> onceThePageIsUp(std::function<void(httplib::Client&, const Page&)> ask) {
  auto done = std::make_shared<bool>(false);
  return [done, ask](RunControl& control) {
    Page page;
    if (*done || !pageFrom(control.sofar->err, page)) return;
    *done = true;
    httplib::Client client("127.0.0.1", page.port);
    client.set_read_timeout(2, 0);
    ask(client, page);
  };
}

// A viewer of the overlay stream on a raw socket; reads only when asked.
struct Viewer {
  int fd = -1;
  std::size_t bytes = 0;
  explicit Viewer(const Page& page) {
    fd = connectLoopback(page.port);
    const std::string request = "GET /stream?view=overlay&token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (fd >= 0) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  void read() {
    char buffer[65536];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) bytes += got;
  }
  ~Viewer() {
    if (fd >= 0) ::close(fd);
  }
};

class LiveTuningHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    clip = dir.file("clip.avi");
    writeMjpgAvi(clip, frameSize, circlingTarget());
  }
  std::vector<std::string> args(std::vector<std::string> options) {
    options.insert(options.end(), {"--camera", clip});
    options.insert(options.end(), targetWindow.begin(), targetWindow.end());
    return options;
  }
  TempDir dir;
  std::string clip;
};

TEST_F(LiveTuningHttp, TheLineIsByteIdenticalWithoutThePageAndWithNoneOneOrEightViewers) {
  const RunResult plain = runHuepilot(args({}), RunOptions{dir.path});
  EXPECT_EQ(plain.status, 255);
  EXPECT_EQ(commands(plain.serial), expectedCommands());

  for (const int viewers : {0, 1, 8}) {
    SCOPED_TRACE(std::to_string(viewers) + " viewers");
    std::vector<std::unique_ptr<Viewer>> watching;
    RunOptions options{dir.path};
    options.duringRun = [&](RunControl& control) {
      Page page;
      if (watching.empty() && viewers > 0 && pageFrom(control.sofar->err, page)) {
        for (int i = 0; i < viewers; ++i) watching.emplace_back(new Viewer(page));
      }
      // Half the viewers read, the other half never do.
      for (std::size_t i = 0; i < watching.size(); i += 2) watching[i]->read();
    };
    const RunResult served = runHuepilot(args({"--serve", "0"}), options);
    EXPECT_EQ(served.status, 255);
    EXPECT_EQ(served.serial, plain.serial);
    EXPECT_EQ(served.out, plain.out);  // standard output as without the page
    ASSERT_EQ(watching.size(), static_cast<std::size_t>(viewers));
    if (viewers > 0) {
      EXPECT_GT(watching[0]->bytes, 0u) << "the reading viewer saw no picture";
    }
  }
}

TEST_F(LiveTuningHttp, RefusesWithoutTheTokenAndTakesThePagesWindowFromTheNextFrame) {
  int refused = 0, emptyBodies = 0;
  bool windowSet = false;
  std::size_t commandsBeforeChange = 0;
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    Page page;
    if (windowSet || !pageFrom(control.sofar->err, page)) return;
    httplib::Client client("127.0.0.1", page.port);
    client.set_read_timeout(2, 0);
    std::string wrong = page.token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    for (const std::string& query : {std::string(""), "?token=" + wrong, "?token=" + page.token.substr(1)}) {
      for (const char* path : {"/", "/status", "/stream"}) {
        auto answer = client.Get(std::string(path) + query);
        if (answer && answer->status == 403) ++refused;
        if (answer && answer->body.empty()) ++emptyBodies;
      }
    }
    auto posted = client.Post("/window?token=" + wrong + "&hMin=0&hMax=0&sMin=0&sMax=0&vMin=0&vMax=0", "", "text/plain");
    if (posted && posted->status == 403) ++refused;
    commandsBeforeChange = commands(control.sofar->serial).size();
    // A window that keeps nothing of the clip: a pure white pixel only.
    auto answer = client.Post("/window?token=" + page.token + "&hMin=0&hMax=0&sMin=0&sMax=0&vMin=255&vMax=255", "",
                              "text/plain");
    windowSet = answer && answer->status == 200;
  };
  const RunResult run = runHuepilot(args({"--serve", "0"}), options);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(emptyBodies, 9);
  ASSERT_TRUE(windowSet);
  const std::vector<std::string> errLines = lines(run.err);
  EXPECT_EQ(std::count(errLines.begin(), errLines.end(), "huepilot: window changed: 0 0 0 0 255 255"), 1);

  // The clip's commands up to the change, then stops only.
  const std::vector<std::string> sent = commands(run.serial);
  const std::vector<std::string> expected = expectedCommands();
  ASSERT_EQ(sent.size(), expected.size());
  std::size_t firstChanged = 0;
  while (firstChanged < sent.size() && sent[firstChanged] == expected[firstChanged]) ++firstChanged;
  EXPECT_GE(firstChanged, commandsBeforeChange);
  ASSERT_LT(firstChanged + 8, sent.size()) << "the window came too late to be seen";
  for (std::size_t i = firstChanged; i < sent.size(); ++i) EXPECT_EQ(sent[i], stopCommand) << "command " << i;
}

// A page that cannot be served is one line; the vehicle drives on without
// it, unless --serve-required ends start-up before the serial line opens.
TEST_F(LiveTuningHttp, APortTakenIsOneLineAndTheRunDrivesOnUnlessThePageIsRequired) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::string cannot = "huepilot: --serve: cannot listen on 127.0.0.1:" + port + ": Address already in use";

  const RunResult required = runHuepilot(args({"--serve", port, "--serve-required"}), RunOptions{dir.path});
  EXPECT_EQ(required.status, 1);
  EXPECT_EQ(required.out, "");
  EXPECT_EQ(required.serial, "");
  EXPECT_EQ(lines(required.err), std::vector<std::string>{cannot});

  const RunResult plain = runHuepilot(args({}), RunOptions{dir.path});
  const RunResult drives = runHuepilot(args({"--serve", port}), RunOptions{dir.path});
  ::close(taken);
  EXPECT_EQ(drives.status, 255);
  EXPECT_EQ(drives.out, plain.out);
  EXPECT_EQ(drives.serial, plain.serial);
  EXPECT_EQ(commands(drives.serial), expectedCommands());
  EXPECT_EQ(lines(drives.err), concat({cannot + "; driving on without the page"}, lines(plain.err)));
}

// A FIFO (no writer ever comes) or a directory at the kept file's path:
// start-up goes on at once with one line, on the command line's window.
TEST_F(LiveTuningHttp, AKeptFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = dir.file("kept-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir.file("kept-dir");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  for (const std::string& path : {fifo, directory}) {
    SCOPED_TRACE(path);
    RunOptions options{dir.path};
    const auto start = std::chrono::steady_clock::now();
    options.duringRun = [&](RunControl& control) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) kill(control.pid, SIGKILL);
    };
    const RunResult run = runHuepilot(args({"--settings-file", path}), options);
    EXPECT_EQ(run.status, 255) << run.err;
    const std::vector<std::string> errLines = lines(run.err);
    ASSERT_FALSE(errLines.empty());
    EXPECT_EQ(errLines[0], "huepilot: " + path + ": not a regular file; the command line's window is used");
    EXPECT_EQ(commands(run.serial), expectedCommands());
  }
}

TEST_F(LiveTuningHttp, AKeptWindowIsWhatTheNextStartUsesUntilItIsForgotten) {
  const std::string kept = dir.file("kept-settings");
  const std::vector<std::string> nothingWindow = {"0", "0", "0", "0", "255", "255", "0"};
  std::vector<std::string> keptArgs = {"--settings-file", kept, "--camera", clip};
  keptArgs.insert(keptArgs.end(), nothingWindow.begin(), nothingWindow.end());

  struct Case {
    const char* name;
    std::string content;  // "" : no file
    std::string startLine;
    bool keptUsed;
  };
  const std::vector<Case> cases = {
      {"well-formed", "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"\n",
       "huepilot: window from " + kept + ": 50 70 150 255 150 255", true},
      {"a bound above 255", "HUEPILOT_KEPT_WINDOW=\"50 70 150 256 150 255\"\n",
       "huepilot: " + kept + ": the window's sMax is not a number from 0 to 255; the command line's window is used",
       false},
      {"a hue above 180", "HUEPILOT_KEPT_WINDOW=\"50 181 150 255 150 255\"\n",
       "huepilot: " + kept + ": the window's hMax is not a number from 0 to 180; the command line's window is used",
       false},
      {"no line end", "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"",
       "huepilot: " + kept + ": not one line HUEPILOT_KEPT_WINDOW=\"...\"; the command line's window is used", false},
      {"five bounds", "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150\"\n",
       "huepilot: " + kept +
           ": not [--hue-wrap ]hMin hMax sMin sMax vMin vMax with single spaces; the command line's window is used",
       false},
      {"absent", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kept.c_str());
    if (!c.content.empty()) std::ofstream(kept) << c.content;
    const RunResult run = runHuepilot(keptArgs, RunOptions{dir.path});
    EXPECT_EQ(run.status, 255);
    const std::vector<std::string> errLines = lines(run.err);
    ASSERT_FALSE(errLines.empty());
    EXPECT_EQ(errLines[0], c.startLine.empty() ? "camera opened" : c.startLine);
    EXPECT_EQ(commands(run.serial),
              c.keptUsed ? expectedCommands() : std::vector<std::string>(processedFrames, stopCommand));
    EXPECT_EQ(lines(run.out)[0], c.keptUsed ? "hMin: 50, hMax: 70" : "hMin: 0, hMax: 0");
  }

  // Kept and forgotten through the page.
  std::string keepAnswer, forgetAnswer, missingAnswer;
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    Page page;
    if (!forgetAnswer.empty() || !pageFrom(control.sofar->err, page)) return;
    httplib::Client client("127.0.0.1", page.port);
    client.set_read_timeout(2, 0);
    const std::string token = "?token=" + page.token;
    client.Post("/window" + token + "&hMin=170&hMax=10&sMin=150&sMax=255&vMin=100&vMax=255&hueWrap=1", "",
                "text/plain");
    if (auto answer = client.Post("/keep" + token, "", "text/plain")) keepAnswer = answer->body;
    if (auto answer = client.Post("/forget" + token, "", "text/plain")) forgetAnswer = answer->body;
  };
  std::remove(kept.c_str());
  std::vector<std::string> served = {"--serve", "0"};
  served.insert(served.end(), keptArgs.begin(), keptArgs.end());
  runHuepilot(served, options);
  EXPECT_EQ(keepAnswer, "{\"kept\":\"" + kept + "\",\"window\":\"--hue-wrap 170 10 150 255 100 255\"}");
  EXPECT_EQ(forgetAnswer, "{\"forgotten\":\"" + kept + "\"}");
  EXPECT_FALSE(std::ifstream(kept).good());

  // A file that cannot be written: the page gets the reason.
  const std::string missing = dir.file("no-such-dir/kept");
  served = {"--serve", "0", "--settings-file", missing, "--camera", clip};
  served.insert(served.end(), nothingWindow.begin(), nothingWindow.end());
  options.duringRun = [&](RunControl& control) {
    Page page;
    if (!missingAnswer.empty() || !pageFrom(control.sofar->err, page)) return;
    httplib::Client client("127.0.0.1", page.port);
    if (auto answer = client.Post("/keep?token=" + page.token, "", "text/plain")) {
      missingAnswer = std::to_string(answer->status) + " " + answer->body;
    }
  };
  runHuepilot(served, options);
  EXPECT_EQ(missingAnswer, "500 {\"error\":\"cannot keep the window in " + missing +
                               ": No such file or directory\"}");
}

// An empty directory where the kept file goes: keep and forget both fail,
// each with one line on standard error, and the directory stays. The page
// takes the window's bounds in their one plain form, as the kept file does.
TEST_F(LiveTuningHttp, AFailedKeepOrForgetSaysSoAndForgetLeavesADirectory) {
  const std::string kept = dir.file("kept-dir");
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  struct Asked {
    std::string path;
    int status;
  };
  std::vector<Asked> asked = {
      {"/window?hMin=008&hMax=70&sMin=150&sMax=255&vMin=150&vMax=255", 0},
      {"/window?hMin=-0&hMax=70&sMin=150&sMax=255&vMin=150&vMax=255", 0},
      {"/window?hMin=50&hMax=070&sMin=150&sMax=255&vMin=150&vMax=255", 0},
      {"/window?hMin=0&hMax=70&sMin=150&sMax=255&vMin=150&vMax=255", 0},
      {"/keep", 0},
      {"/forget", 0},
  };
  RunOptions options{dir.path};
  options.duringRun = onceThePageIsUp([&](httplib::Client& client, const Page& page) {
    for (Asked& a : asked) {
      const std::string path = a.path + (a.path.find('?') == std::string::npos ? "?" : "&") + "token=" + page.token;
      if (auto answer = client.Post(path, "", "text/plain")) a.status = answer->status;
    }
  });
  const RunResult run = runHuepilot(args({"--serve", "0", "--settings-file", kept}), options);
  const std::vector<std::string> errLines = lines(run.err);
  EXPECT_EQ(std::count(errLines.begin(), errLines.end(),
                       "huepilot: cannot keep the window in " + kept + ": Is a directory"), 1) << run.err;
  EXPECT_EQ(std::count(errLines.begin(), errLines.end(),
                       "huepilot: cannot forget the window in " + kept + ": not a regular file"), 1) << run.err;
  const std::vector<int> expected = {400, 400, 400, 200, 500, 500};
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i].status, expected[i]) << asked[i].path;
  struct stat status;
  EXPECT_EQ(lstat(kept.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST_F(LiveTuningHttp, TheRegionSetOnThePageIsTheLoopsFromTheNextFrameKeptAndUsedAtTheNextStart) {
  const std::string kept = dir.file("kept-settings");
  std::string regionAnswer, statusAnswer, outside;
  RunOptions options{dir.path};
  options.duringRun = onceThePageIsUp([&](httplib::Client& client, const Page& page) {
    // As the page does: it watches, and knows the frame, before a drag.
    for (int i = 0; i < 100 && statusAnswer.find("\"width\":160") == std::string::npos; ++i) {
      auto status = client.Get("/status?token=" + page.token);
      if (status) statusAnswer = status->body;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto refused = client.Post("/region?x=200&y=0&width=10&height=10&token=" + page.token, "", "text/plain");
    if (refused) outside = std::to_string(refused->status) + " " + refused->body;
    // The left half: the target's place at x 130 (every other processed frame) lies outside it.
    auto answer = client.Post("/region?x=0&y=0&width=80&height=120&token=" + page.token, "", "text/plain");
    regionAnswer = answer ? std::to_string(answer->status) + " " + answer->body
                          : "no answer: " + httplib::to_string(answer.error());
    client.Post("/keep?token=" + page.token, "", "text/plain");
  });
  const RunResult run = runHuepilot(args({"--serve", "0", "--settings-file", kept}), options);
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(regionAnswer.find("\"region\":[0,0,80,120]"), std::string::npos) << regionAnswer;
  EXPECT_NE(regionAnswer.find("\"commandLine\":\"huepilot --region 0,0,80,120 50 70 150 255 150 255 0\""),
            std::string::npos)
      << regionAnswer;
  EXPECT_EQ(outside, "400 {\"error\":\"the region lies outside the frame\"}");
  EXPECT_NE(statusAnswer.find("\"region\":null"), std::string::npos) << statusAnswer;
  EXPECT_NE(run.err.find("huepilot: region changed: 0,0,80,120\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("huepilot: window kept in " + kept + ": 50 70 150 255 150 255 --region 0,0,80,120\n"),
            std::string::npos)
      << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(processedFrames));
  EXPECT_EQ(sent.front(), placeCommands[0]) << "before the region";
  // From the region on, the place outside it is no target: every other
  // command is the stop command.
  const std::size_t stopped = static_cast<std::size_t>(std::find(sent.begin(), sent.end(), "D,0,0\r\n") - sent.begin());
  ASSERT_LT(stopped, sent.size());
  for (std::size_t k = stopped; k < sent.size(); ++k) {
    EXPECT_EQ(sent[k] == "D,0,0\r\n", (k - stopped) % 2 == 0) << "command " << k;
  }
  EXPECT_EQ(readFile(kept), "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"\nHUEPILOT_KEPT_REGION=\"0,0,80,120\"\n");

  const RunResult restarted = runHuepilot(args({"--settings-file", kept}), RunOptions{dir.path});
  EXPECT_EQ(lines(restarted.err)[0], "huepilot: window from " + kept + ": 50 70 150 255 150 255");
  EXPECT_EQ(lines(restarted.err)[1], "huepilot: region from " + kept + ": 0,0,80,120");
  const std::vector<std::string> again = commands(restarted.serial);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(std::count(again.begin(), again.end(), "D,0,0\r\n"), static_cast<long>(again.size() / 2))
      << "from the first frame on";

  std::ofstream(kept) << "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"\nHUEPILOT_KEPT_REGION=\"0,0,080,120\"\n";
  const RunResult malformed = runHuepilot(args({"--settings-file", kept}), RunOptions{dir.path});
  EXPECT_EQ(lines(malformed.err)[0],
            "huepilot: " + kept + ": the last line is not HUEPILOT_KEPT_REGION=\"X,Y,W,H\"; the command line's window is used")
      << malformed.err;
}

// A region kept at another picture size (the camera's --size changed
// since) is no reason to stop the vehicle at every start: the run drives
// on the command line's region, as it does with a kept window it cannot use.
TEST_F(LiveTuningHttp, AKeptRegionOutsideTheFramesGivesWayToTheCommandLinesRegion) {
  const std::string kept = dir.file("kept-settings");
  std::ofstream(kept) << "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"\nHUEPILOT_KEPT_REGION=\"0,0,200,120\"\n";
  const RunResult run = runHuepilot(args({"--settings-file", kept}), RunOptions{dir.path});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_NE(run.err.find("huepilot: the region kept in " + kept +
                         ", 0,0,200,120, does not lie inside the 160x120 frame; the whole frame is tested\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(commands(run.serial), expectedCommands());
}

}  // namespace

// The signatures' routes, tried as an attacker would: without the token
// every request is refused with an empty body; with it, a signature that
// does not exist, a bound out of its range, a malformed mode or control is
// a 400 and sets nothing; only the well-formed request reaches the loop.
// Without --signature the routes do not exist.
TEST_F(LiveTuningHttp, TheSignatureRoutesRefuseBadNumbersAndBoundsWithOrWithoutTheToken) {
  const std::string good = "&hMin=100&hMax=120&sMin=150&sMax=255&vMin=150&vMax=255";
  const std::vector<std::string> badQueries = {
      "/signature-window?signature=0" + good,
      "/signature-window?signature=3" + good,
      "/signature-window?signature=-1" + good,
      "/signature-window?signature=02" + good,
      "/signature-window?signature=2&signature=2" + good,
      "/signature-window?" + good.substr(1),
      "/signature-window?signature=2&hMin=100&hMax=181&sMin=150&sMax=255&vMin=150&vMax=255",
      "/signature-window?signature=2&hMin=100&hMax=120&sMin=150&sMax=256&vMin=150&vMax=255",
      "/signature-window?signature=2&hMin=-1&hMax=120&sMin=150&sMax=255&vMin=150&vMax=255",
      "/signature-window?signature=2&hMin=100&hMax=120&sMin=150&sMax=255&vMin=150",
      "/signature-region?signature=9&mode=add&x=0&y=0&width=5&height=5",
      "/signature-region?signature=2&mode=both&x=0&y=0&width=5&height=5",
      "/signature-region?signature=2&mode=add&x=500&y=0&width=5&height=5",
      "/camera-control?control=auto_exposure&value=2",
      "/camera-control?control=exposure&value=1",
  };
  std::vector<int> withoutToken, withToken;
  int emptyBodies = 0, accepted = 0, absentRoutes = 0;
  bool asked = false;
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    Page page;
    if (asked || !pageFrom(control.sofar->err, page)) return;
    asked = true;
    httplib::Client client("127.0.0.1", page.port);
    client.set_read_timeout(2, 0);
    for (const std::string& query : badQueries) {
      auto refused = client.Post(query, "", "text/plain");
      withoutToken.push_back(refused ? refused->status : -1);
      if (refused && refused->body.empty()) ++emptyBodies;
      auto bad = client.Post(query + "&token=" + page.token, "", "text/plain");
      withToken.push_back(bad ? bad->status : -1);
    }
    auto set = client.Post("/signature-window?signature=2" + good + "&token=" + page.token, "", "text/plain");
    if (set && set->status == 200) ++accepted;
  };
  const RunResult run = runHuepilot(args({"--serve", "0", "--signature", "30,40,150,255,150,255"}), options);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(withoutToken, std::vector<int>(badQueries.size(), 403));
  EXPECT_EQ(emptyBodies, static_cast<int>(badQueries.size()));
  EXPECT_EQ(withToken, std::vector<int>(badQueries.size(), 400));
  EXPECT_EQ(accepted, 1);
  const std::vector<std::string> errLines = lines(run.err);
  // The one well-formed window, and no other change.
  EXPECT_EQ(std::count(errLines.begin(), errLines.end(), "huepilot: window changed: signature 2: 100 120 150 255 150 255"),
            1);
  EXPECT_EQ(run.err.find("window changed: signature 2: 30"), std::string::npos);
  EXPECT_EQ(run.err.find("camera control"), std::string::npos);

  options.duringRun = [&](RunControl& control) {
    Page page;
    if (absentRoutes > 0 || !pageFrom(control.sofar->err, page)) return;
    httplib::Client client("127.0.0.1", page.port);
    client.set_read_timeout(2, 0);
    for (const char* path : {"/signature-window?signature=1", "/signature-region?signature=1", "/camera-control?control=auto_wb"}) {
      auto answer = client.Post(std::string(path) + good + "&token=" + page.token, "", "text/plain");
      if (answer && answer->status == 404) ++absentRoutes;
    }
  };
  const RunResult single = runHuepilot(args({"--serve", "0"}), options);
  EXPECT_EQ(absentRoutes, 3);
  EXPECT_EQ(single.err.find("window changed"), std::string::npos);
}

// With signatures the page's keep writes every signature's window, and the
// next start with as many --signature takes them all; a different number,
// or a malformed line, leaves the command line's.
TEST_F(LiveTuningHttp, TheKeptFileCarriesEverySignatureToTheNextStart) {
  const std::string kept = dir.file("kept-settings");
  std::string keptAnswer;
  RunOptions options{dir.path};
  options.duringRun = onceThePageIsUp([&](httplib::Client& client, const Page& page) {
    client.Post("/signature-window?signature=3&hMin=170&hMax=10&sMin=150&sMax=255&vMin=150&vMax=255&token=" +
                    page.token, "", "text/plain");
    // The keep may come before the loop took the window: the page's windows are kept.
    auto answer = client.Post("/keep?token=" + page.token, "", "text/plain");
    if (answer) keptAnswer = answer->body;
  });
  const RunResult run = runHuepilot(
      args({"--serve", "0", "--settings-file", kept, "--signature", "100,120,150,255,150,255", "--signature",
            "20,30,150,255,150,255"}),
      options);
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.err.find("huepilot: window kept in " + kept +
                         ": 50 70 150 255 150 255 --signature 100,120,150,255,150,255 --signature "
                         "170,10,150,255,150,255\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(keptAnswer.find("\"signatures\":\" --signature 100,120,150,255,150,255 --signature 170,10,150,255,150,255\""),
            std::string::npos)
      << keptAnswer;
  EXPECT_EQ(readFile(kept),
            "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"\n"
            "HUEPILOT_KEPT_SIGNATURES=\"100,120,150,255,150,255 170,10,150,255,150,255\"\n");

  const RunResult restarted =
      runHuepilot(args({"--settings-file", kept, "--signature", "1,2,3,4,5,6", "--signature", "7,8,9,10,11,12"}),
                  RunOptions{dir.path});
  EXPECT_EQ(lines(restarted.err)[0], "huepilot: window from " + kept + ": 50 70 150 255 150 255");
  EXPECT_EQ(lines(restarted.err)[1], "huepilot: signatures from " + kept +
                                         ": --signature 100,120,150,255,150,255 --signature 170,10,150,255,150,255");
  EXPECT_NE(restarted.out.find("signature 2: 100 120 150 255 150 255\nsignature 3: 170 10 150 255 150 255\n"),
            std::string::npos)
      << restarted.out;

  const RunResult fewer = runHuepilot(args({"--settings-file", kept, "--signature", "1,2,3,4,5,6"}), RunOptions{dir.path});
  EXPECT_EQ(lines(fewer.err)[1],
            "huepilot: " + kept + ": 2 signatures kept, 1 given; the command line's signatures are used");
  EXPECT_NE(fewer.out.find("signature 2: 1 2 3 4 5 6\n"), std::string::npos) << fewer.out;

  std::ofstream(kept) << "HUEPILOT_KEPT_WINDOW=\"50 70 150 255 150 255\"\nHUEPILOT_KEPT_SIGNATURES=\"100,120,150\"\n";
  const RunResult malformed =
      runHuepilot(args({"--settings-file", kept, "--signature", "1,2,3,4,5,6"}), RunOptions{dir.path});
  EXPECT_EQ(lines(malformed.err)[0].rfind("huepilot: " + kept + ": the second line is not HUEPILOT_KEPT_SIGNATURES", 0),
            0u)
      << malformed.err;
}
