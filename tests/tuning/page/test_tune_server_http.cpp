// huepilot-tune --serve over HTTP on loopback: the token check, the page's
// questions, bad and oversized requests, crowds of connections opened and
// dropped, a viewer that never reads, and the stop signals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/served_still_picture.h"
#include "support/systemd_unit.h"
#include "support/test_app_support.h"

using nlohmann::json;

namespace {


// Twelve frames of a 60x60 target moving right by 20 pixels a frame.
std::vector<ClipFrame> movingTarget() {
  std::vector<ClipFrame> frames;
  // The target's left edge runs from 100 in the first frame to 100 + 20 * 11 = 320 in the last, so
  // its right edge stops at 380 and all of it stays inside a picture 640 wide.
  for (int i = 0; i < 12; ++i) frames.push_back({{cv::Rect(100 + 20 * i, 200, 60, 60)}});
  return frames;
}

// Reads the parts of a multipart/x-mixed-replace stream as they come.
struct StreamReader {
  // Bytes received but not yet taken as a part. After take() returns it holds at most an
  // unfinished part, whose marker is near the front.
  std::string buffer;
  std::vector<std::string> parts;  // the JPEG bytes of each complete part

  // Data arrives cut at arbitrary places: one call may bring half a header or several parts. So it
  // is appended first, then complete parts are taken off the front until one is unfinished; that
  // one is looked at again from its start on the next call.
  void take(const char* data, std::size_t size) {
    buffer.append(data, size);
    for (;;) {
      // Each search starts where the one before it ended. A search from npos finds nothing and
      // gives npos again, so a missing marker carries through to the later positions and the one
      // test below covers them all.
      const std::size_t head = buffer.find("--huepilotframe\r\n");
      const std::size_t lengthAt = buffer.find("Content-Length: ", head);
      const std::size_t bodyAt = buffer.find("\r\n\r\n", lengthAt);
      if (head == std::string::npos || lengthAt == std::string::npos || bodyAt == std::string::npos) return;
      // 16 is the length of "Content-Length: ", so the number is what stands between it and the
      // blank line. The length decides where the picture ends, because JPEG bytes may hold any
      // sequence, line ends included.
      const std::size_t length = std::stoul(buffer.substr(lengthAt + 16, bodyAt - lengthAt - 16));
      // A part is complete once the 4 bytes of the blank line, the picture and the 2 bytes of the
      // line end after it are there. For a body starting its blank line at 60 with a length of
      // 1000, that is 60 + 4 + 1000 + 2 = 1066 bytes.
      if (buffer.size() < bodyAt + 4 + length + 2) return;
      parts.push_back(buffer.substr(bodyAt + 4, length));
      buffer.erase(0, bodyAt + 4 + length + 2);
    }
  }
};

// Gives each test a clip and a still picture in a directory of its own, and helpers to question a
// running server. SetUp starts no server: a test calls serve() first with the source it wants,
// which fills page and client. withToken() needs the token in page, and getJson() and what builds
// on it need both. Tests that start several servers keep a ServedPage of their own instead.
class TuneServerHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    clip = writePngSequence(dir.path, frameSize, movingTarget());
    still = dir.file("still.png");
    cv::imwrite(still, drawFrame(frameSize, ClipFrame{{stillTarget}}));
  }

  // The colour window goes after the source arguments, so the frames are judged by the same window
  // in each test that starts its server here. The client's limits, 2 s to connect and 5 s without
  // data, turn a server that hangs into a failed request instead of a test that never ends.
  void serve(const std::vector<std::string>& source) {
    std::vector<std::string> args = source;
    args.insert(args.end(), targetWindow.begin(), targetWindow.end());
    ASSERT_TRUE(startTuningServer(args, page)) << page.err;
    client.reset(new httplib::Client("127.0.0.1", page.port));
    client->set_connection_timeout(2, 0);
    client->set_read_timeout(5, 0);
  }

  // Joins the token with ? or & depending on whether the path already has a query: /status becomes
  // /status?token=..., and /pixel?x=1&y=0 becomes /pixel?x=1&y=0&token=.... The path is passed on
  // as it stands, so a caller escapes its own values.
  std::string withToken(const std::string& path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + page.token;
  }

  // Gives a null value when there is no answer or its status is not 200, and a discarded one when
  // the body is not JSON, since parsing is told not to throw. Neither is an object, so is_object()
  // tells a caller whether there is something to read.
  json getJson(const std::string& path) {
    auto answer = client->Get(withToken(path));
    if (!answer || answer->status != 200) return json();
    return json::parse(answer->body, nullptr, false);
  }

  // Up to count parts of a stream, reading for at most seconds.
  std::vector<std::string> readStream(const std::string& view, std::size_t count, int seconds) {
    // A client of its own, as a stream keeps its connection busy until it ends, and several
    // threads may read streams at once. The read timeout ends the call when the server falls
    // silent.
    httplib::Client reader("127.0.0.1", page.port);
    reader.set_read_timeout(seconds, 0);
    StreamReader stream;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    reader.Get(withToken("/stream?view=" + view), [&](const char* data, std::size_t size) {
      stream.take(data, size);
      // Returning false makes the client give up the request, the way out of a stream that has no
      // end of its own. The deadline is looked at when data arrives, so a stream that goes silent
      // is ended by the read timeout instead.
      return stream.parts.size() < count && std::chrono::steady_clock::now() < deadline;
    });
    return stream.parts;
  }

  // 0 stands for no usable status, so callers that need a live server check for a number above 0.
  // The tests also use it as a plain question to see whether the server answers.
  std::uint64_t frameNumber() {
    const json status = getJson("/status");
    return status.is_object() ? status["frame"].get<std::uint64_t>() : 0;
  }

  // The server still answers and still processes frames.
  void expectAlive() {
    // The frame number is read before and after a stream of three parts. An answer alone would not
    // do: a server whose capture had stopped could still send its last status, but the number
    // would no longer grow.
    const std::uint64_t before = frameNumber();
    ASSERT_GT(before, 0u);
    const std::vector<std::string> parts = readStream("overlay", 3, 10);
    EXPECT_EQ(parts.size(), 3u);
    EXPECT_GT(frameNumber(), before);
  }

  // Members are destroyed in reverse order, so the client goes first, then the page, and the
  // directory holding the clip and the picture outlives both.
  TempDir dir;
  std::string clip, still;
  ServedPage page;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(TuneServerHttp, RefusesEveryRequestWithoutTheRightToken) {
  serve({still});
  const std::string right = page.token;
  // One character changed to another that surely differs: an a becomes b, anything else becomes a.
  // The length stays right, so this query tests the comparison itself and not a check of the
  // length.
  std::string flipped = right;
  flipped[5] = flipped[5] == 'a' ? 'b' : 'a';
  const std::vector<std::string> badQueries = {"",
                                               "?token=",
                                               "?token=" + flipped,
                                               "?token=" + right.substr(0, 31),
                                               "?token=" + right + "0",
                                               "?Token=" + right,
                                               "?token=%20" + right,
                                               // Given twice, like any parameter, it is refused.
                                               "?token=" + right + "&token=" + flipped,
                                               "?token=" + flipped + "&token=" + right,
                                               "?token=" + right + "&token=" + right};
  // The unknown path is in the list on purpose: without the token it gets the same 403 and empty
  // body as the real ones, so the answer does not tell which pages exist.
  for (const char* path : {"/", "/tuning.js", "/status", "/stream", "/frame.jpg", "/pixel", "/no-such-page"}) {
    for (const std::string& query : badQueries) {
      SCOPED_TRACE(std::string(path) + query);
      auto answer = client->Get(std::string(path) + query);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 403);
      EXPECT_EQ(answer->body, "");
    }
    auto post = client->Post(std::string(path) + "?token=" + flipped, "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
  }
  // The counterpart of the refusals: the right token opens these paths, so the 403s above come
  // from the token and not from a server that refuses everything.
  for (const char* path : {"/", "/tuning.js", "/tuning.css", "/status", "/frame.jpg"}) {
    auto answer = client->Get(withToken(path));
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200) << path;
  }
}

TEST_F(TuneServerHttp, ServesThePageAsShippedWithTheTokenFilledIn) {
  serve({still});
  auto page_ = client->Get(withToken("/"));
  ASSERT_TRUE(page_);
  // The closing quote belongs to the search: it shows that the link ends right after the token,
  // with nothing left over from the placeholder.
  EXPECT_NE(page_->body.find("tuning.js?token=" + page.token + "\""), std::string::npos);
  EXPECT_NE(page_->body.find("tuning.css?token=" + page.token + "\""), std::string::npos);
  EXPECT_EQ(page_->body.find("__TOKEN__"), std::string::npos);
  EXPECT_EQ(page_->get_header_value("Content-Type"), "text/html; charset=utf-8");
  for (const char* name : {"tuning.js", "tuning.css"}) {
    // Read in binary from the source tree, so the comparison below is byte for byte with the file
    // and no line ends are translated.
    std::ifstream file(std::string(HUEPILOT_SOURCE_DIR) + "/tuning/page/web/" + name, std::ios::binary);
    std::stringstream shipped;
    shipped << file.rdbuf();
    auto answer = client->Get(withToken(std::string("/") + name));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, shipped.str()) << name;
  }
  // Nothing is fetched from anywhere else.
  for (const char* path : {"/", "/tuning.js", "/tuning.css"}) {
    const std::string body = client->Get(withToken(path))->body;
    EXPECT_EQ(body.find("http:"), std::string::npos) << path;
    EXPECT_EQ(body.find("https:"), std::string::npos) << path;
    // The bare separator also catches schemes other than the two searched for above.
    EXPECT_EQ(body.find("://"), std::string::npos) << path;
  }
}

TEST_F(TuneServerHttp, StreamsTheClipsFramesAsTheyChangeAndLoopsAtItsEnd) {
  serve({"--camera", clip});
  // 30 parts take two passes through the 12 frames.
  const std::vector<std::string> parts = readStream("overlay", 30, 20);
  ASSERT_EQ(parts.size(), 30u);
  std::set<std::string> distinct;
  for (const std::string& jpeg : parts) {
    // IMREAD_UNCHANGED keeps the channels the JPEG has. With the usual colour flag the mask
    // further down would decode to 3 channels, and the check that it is grey could not tell.
    const cv::Mat picture = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.size(), frameSize);
    EXPECT_EQ(picture.channels(), 3);
    distinct.insert(jpeg);
  }
  // The clip has 12 different frames, each with the target in another place. Requiring 10 leaves
  // room for two that this viewer missed, but not for a stream that repeats one picture.
  EXPECT_GE(distinct.size(), 10u);

  const std::vector<std::string> masks = readStream("mask", 2, 10);
  ASSERT_EQ(masks.size(), 2u);
  const cv::Mat mask = cv::imdecode(std::vector<uchar>(masks[0].begin(), masks[0].end()), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mask.size(), frameSize);
  EXPECT_EQ(mask.channels(), 1);
  // One 60x60 target in the mask, widened a little by the smoothing.
  const int white = cv::countNonZero(mask > 128);
  EXPECT_GT(white, 55 * 55);
  EXPECT_LT(white, 70 * 70);
}

TEST_F(TuneServerHttp, SeveralViewersWatchTheSameFrames) {
  serve({"--camera", clip});
  // Each frame is encoded once and sent to every viewer as it is: three
  // viewers watching together receive the same pictures, byte for byte.
  std::vector<std::vector<std::string>> seen(3);
  std::vector<std::thread> viewers;
  // Each thread writes its own element, and seen keeps its size until they are joined, so the
  // references stay valid and no lock is needed.
  for (auto& parts : seen) viewers.emplace_back([&parts, this] { parts = readStream("overlay", 30, 20); });
  for (std::thread& viewer : viewers) viewer.join();
  for (std::size_t v = 0; v < seen.size(); ++v) {
    ASSERT_EQ(seen[v].size(), 30u) << v;
  }
  for (std::size_t v = 1; v < seen.size(); ++v) {
    // Viewers are compared by the pictures' bytes with the first viewer, as a set, because they
    // may begin at different frames. Two separate encodings need not match byte for byte, one
    // shared encoding does.
    const std::set<std::string> first(seen[0].begin(), seen[0].end());
    int shared = 0;
    for (const std::string& jpeg : seen[v]) shared += first.count(jpeg) ? 1 : 0;
    // Two seconds each; they may start a little apart.
    EXPECT_GE(shared, 15) << v;
  }
}

TEST_F(TuneServerHttp, AnswersThePagesQuestions) {
  serve({still});
  const json target = getJson("/pixel?x=150&y=370");
  ASSERT_TRUE(target.is_object());
  // The target is drawn in BGR 40, 200, 40. Its largest value is 200, its smallest 40: V is 200, S
  // is (200 - 40) / 200 * 255 = 204, and pure green is hue 60 on OpenCV's scale of 0 to 180.
  EXPECT_EQ(target["hsv"], json({60, 204, 200}));
  EXPECT_EQ(target["bgr"], json({40, 200, 40}));
  EXPECT_EQ(getJson("/pixel?x=0&y=0")["hsv"][1], 0);

  const json suggestion = getJson("/suggest?x=140&y=360&width=40&height=40");
  ASSERT_TRUE(suggestion.is_object());
  ASSERT_GE(suggestion["windows"].size(), 1u);
  const json w = suggestion["windows"][0];
  EXPECT_LE(w["hMin"].get<int>(), 60);
  EXPECT_GE(w["hMax"].get<int>(), 60);
  EXPECT_GT(w["sMin"].get<int>(), 0) << "the grey background stays out";
  EXPECT_LE(w["sMin"].get<int>(), 204);
  EXPECT_LE(w["vMin"].get<int>(), 200);
  EXPECT_EQ(suggestion["region"], json({140, 360, 40, 40}));
  // A region reaching over the edge is cut to the picture: from 630 only 10 of the 100 columns are
  // left before 640, and from 470 only 10 rows before 480. A region wholly outside is refused
  // instead, as the bad requests further down show.
  EXPECT_EQ(getJson("/suggest?x=630&y=470&width=100&height=100")["region"], json({630, 470, 10, 10}));

  const json status = getJson("/status");
  EXPECT_EQ(status["commandLine"], targetCommandLine);
  EXPECT_EQ(status["blobs"], 1);
  EXPECT_EQ(status["drive"], stillDrive);
  EXPECT_EQ(status["width"], 640);

  // Only full saturation passes this window, and the target has 204, so once the window is in use
  // there is no blob and the drive command is zero.
  auto set = client->Post(withToken("/window?hMin=0&hMax=180&sMin=255&sMax=255&vMin=0&vMax=255"), "", "text/plain");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  json after;
  // The answer to the POST does not mean that the status already shows the new window, so it is
  // asked again until it does. After 10 s the loop gives up, and the checks below report what was
  // last seen.
  do {
    after = getJson("/status");
  } while (after["commandLine"] != "huepilot 0 180 255 255 0 255 0" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after["commandLine"], "huepilot 0 180 255 255 0 255 0");
  EXPECT_EQ(after["blobs"], 0);
  EXPECT_EQ(after["drive"], "D,0,0");

  // With hueWrap=1 the lower hue may be above the upper one: 170 to 10 means 170 up to the end of
  // the scale and 0 up to 10. The loop that follows shares the deadline set before the first one,
  // so both changes have 10 s together.
  auto wrap = client->Post(withToken("/window?hMin=170&hMax=10&sMin=150&sMax=255&vMin=100&vMax=255&hueWrap=1"), "",
                           "text/plain");
  ASSERT_TRUE(wrap);
  EXPECT_EQ(wrap->status, 200);
  do {
    after = getJson("/status");
  } while (after["commandLine"] != "huepilot --hue-wrap 170 10 150 255 100 255 0" &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after["commandLine"], "huepilot --hue-wrap 170 10 150 255 100 255 0");
  EXPECT_EQ(after["window"]["hueWrap"], true);

  // The values travel percent-encoded, %20 being the space between the option and its number. The
  // file that comes back is read with parseEnvironmentFile rather than searched as text, so its
  // quoting is tested along with its values.
  auto file = client->Get(withToken("/environment?camera=/dev/video0&serial=/dev/ttyUSB0&debug=1&options=--baud%20"
                                    "115200&hMin=8&hMax=24&sMin=150&sMax=255&vMin=120&vMax=255"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=\"huepilot\"");
  Variables variables;
  std::string problem;
  ASSERT_TRUE(parseEnvironmentFile(file->body, variables, problem)) << problem << "\n" << file->body;
  const Variables expected = {{"HUEPILOT_CAMERA", "/dev/video0"}, {"HUEPILOT_SERIAL", "/dev/ttyUSB0"},
                              {"HUEPILOT_BAUD", "230400"},        {"HUEPILOT_HMIN", "8"},
                              {"HUEPILOT_HMAX", "24"},            {"HUEPILOT_SMIN", "150"},
                              {"HUEPILOT_SMAX", "255"},           {"HUEPILOT_VMIN", "120"},
                              {"HUEPILOT_VMAX", "255"},           {"HUEPILOT_DEBUG", "1"},
                              {"HUEPILOT_OPTIONS", "--baud 115200"}};
  // The whole set is compared, so a variable too many fails as well as one missing. The baud rate
  // in the request stays text inside HUEPILOT_OPTIONS and leaves HUEPILOT_BAUD at 230400.
  EXPECT_EQ(variables, expected) << file->body;
}

TEST_F(TuneServerHttp, TakesHuepilotsReferenceAndAreaOptions) {
  // The options reach the frames, and the boot settings the page offers.
  const struct {
    // Given to the server after the picture and the window. The same options must come back in the
    // status as bootOptions, where the first case, with none, expects an empty text. Drive and
    // blobs show that they also act on the frames: 61 * 61 = 3721 pixels fall below a minimum of
    // 5000 but within a maximum of 5000.
    std::vector<std::string> options;
    const char* drive;
    int blobs;
    const char* bootOptions;
  } cases[] = {
      {{}, stillDrive, 1, ""},
      // Straight below the point: bearing 90, 180 - 90 + 50.
      {{"--ref", "160,240"}, "D,140,-140", 1, "--ref 160,240"},
      // The 61x61 target, a little widened, is smaller than 5000 pixels.
      {{"--min-area", "5000"}, "D,0,0", 0, "--min-area 5000"},
      // The centre of 640x480 is the usual point.
      {{"--max-area", "5000", "--ref", "center"}, stillDrive, 1, "--max-area 5000 --ref center"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    std::vector<std::string> args = {still};
    args.insert(args.end(), targetWindow.begin(), targetWindow.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The options are fixed when the server starts, so each case has a server of its own and stops
    // it at the end, leaving the fixture's page and client unused.
    ServedPage served;
    ASSERT_TRUE(startTuningServer(args, served)) << served.err;
    httplib::Client asker("127.0.0.1", served.port);
    auto answer = asker.Get("/status?token=" + served.token);
    ASSERT_TRUE(answer);
    const json status = json::parse(answer->body);
    EXPECT_EQ(status["drive"], c.drive);
    EXPECT_EQ(status["blobs"], c.blobs);
    EXPECT_EQ(status["options"], c.bootOptions);
    EXPECT_EQ(stopTuningServer(served, SIGTERM), 0);
  }
}

TEST_F(TuneServerHttp, ACameraNameThatIsNotUtf8StillGetsItsStatus) {
  // The byte 0xff cannot occur in UTF-8, while a Linux file name may hold it. JSON text has to be
  // valid UTF-8, so the name cannot go into the status as it is; the status carries the
  // replacement character in its place and the rest of the path unchanged.
  const std::string odd = dir.file("clip\xff");
  ASSERT_TRUE(std::filesystem::create_directory(odd));
  serve({"--camera", writePngSequence(odd, frameSize, movingTarget())});
  const json status = getJson("/status");
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status["camera"], dir.file("clip\xef\xbf\xbd/frame%04d.png")) << "U+FFFD for the byte";
}

TEST_F(TuneServerHttp, AnswersBadRequestsWithAClientErrorAndKeepsStreaming) {
  serve({"--camera", clip});
  // A complete set of valid values. Cases built on it add one thing, so the refusal can only come
  // from that: a second hMin, a hueWrap that is neither 0 nor 1, or a character that a setting may
  // not hold.
  const std::string window = "hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6";
  const struct {
    const char* method;
    std::string path;
    int status;
  } cases[] = {
      {"POST", "/window", 400},
      {"POST", "/window?hMin=1", 400},
      {"POST", "/window?" + window + "&hMin=x", 400},
      {"POST", "/window?hMin=256&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6", 400},
      {"POST", "/window?hMin=1&hMax=181&sMin=3&sMax=4&vMin=5&vMax=6", 400},  // hue 0 to 180
      {"GET", "/environment?hMin=181&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6", 400},
      {"POST", "/window?hMin=-1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6", 400},
      {"POST", "/window?hMin=1.5&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6", 400},
      {"POST", "/window?hMin=99999999999999999999&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6", 400},
      {"POST", "/window?" + window + "&hueWrap=2", 400},
      {"POST", "/window?" + window + "&hueWrap=yes", 400},
      {"GET", "/window?" + window, 404},
      {"GET", "/pixel?x=640&y=0", 400},
      {"GET", "/pixel?x=-1&y=0", 400},
      {"GET", "/pixel?x=1", 400},
      {"GET", "/suggest?x=0&y=0&width=0&height=5", 400},
      {"GET", "/suggest?x=700&y=0&width=10&height=10", 400},
      {"GET", "/suggest?x=a&y=0&width=10&height=10", 400},
      {"GET", "/environment", 400},
      {"GET", "/environment?" + window + "&camera=a%22b", 400},
      {"GET", "/environment?" + window + "&options=%24%28reboot%29", 400},
      {"GET", "/environment?" + window + "&serial=a%0Ab", 400},
      {"GET", "/environment?" + window + "&debug=2", 400},
      {"GET", "/no-such-page", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto answer = std::string(c.method) == "GET" ? client->Get(withToken(c.path))
                                                 : client->Post(withToken(c.path), "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
  }

  // Requests no client library would send, on raw connections: the answer is
  // a client error or a closed connection, never a crash. Header lines it
  // cannot parse cpp-httplib may also skip, answering the request.
  const std::string token = "token=" + page.token;
  // mayBeAnswered marks the two requests whose odd header line the HTTP library may pass over; for
  // those a 200 is accepted beside a client error.
  const struct {
    std::string request;
    bool mayBeAnswered;
  } raw[] = {
      {"GARBAGE\r\n\r\n", false},
      {"GET\r\n\r\n", false},
      {"GET /status?" + token + " HTTP/9.9\r\n\r\n", false},
      {"GET /status?" + token + " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", false},
      {"GET /" + std::string(20000, 'a') + "?" + token + " HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"POST /window?" + token + "&" + window + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
           std::string(100000, 'a'),
       false},
      {"POST /window?" + token + "&" + window + " HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", false},
      {"POST /window?" + token + "&" + window +
           " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nfffffffff\r\n",
       false},
      {"GET /status?" + token + " HTTP/1.1\r\nHost: x\r\nBad header line\r\n\r\n", true},
      {"GET /status?" + token + " HTTP/1.1\r\nHost: x\r\n" + std::string(3, '\0') + "\r\n\r\n", true},
  };
  for (const auto& c : raw) {
    SCOPED_TRACE(c.request.substr(0, 120));
    const int fd = connectLoopback(page.port);
    ASSERT_GE(fd, 0);
    // The result is not checked, because the server may refuse and close while the large requests
    // are still being sent. MSG_NOSIGNAL turns writing to a closed connection into an error
    // instead of a SIGPIPE that would end the test program.
    send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    // Closing the sending side tells the server that nothing more comes. For the requests that
    // promise a longer body than they send, it need not sit waiting for the rest, while the reply
    // can still be read.
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    pollfd waiting = {fd, POLLIN, 0};
    while (poll(&waiting, 1, 8000) == 1) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, n);
    }
    close(fd);
    if (reply.empty()) continue;
    const bool clientError = reply.rfind("HTTP/1.1 4", 0) == 0;
    const bool answered = reply.rfind("HTTP/1.1 200", 0) == 0;
    EXPECT_TRUE(clientError || (c.mayBeAnswered && answered)) << reply.substr(0, 100);
  }
  // The point of all the requests above: after them the same server still answers, streams and
  // counts frames.
  expectAlive();
}

TEST_F(TuneServerHttp, CrowdsOfConnectionsOpenedAndDroppedDisturbNeitherTheServerNorAStream) {
  serve({"--camera", clip});
  // The flags are shared while the watcher runs: churning is cleared here to end its stream,
  // watching is set by the watcher once its first picture is complete. partsDuringChurn needs no
  // lock, as it is written by the watcher alone and read here after the join.
  std::atomic<bool> churning{true};
  std::atomic<bool> watching{false};
  std::size_t partsDuringChurn = 0;
  std::thread watcher([&] {
    httplib::Client reader("127.0.0.1", page.port);
    reader.set_read_timeout(10, 0);
    StreamReader stream;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    reader.Get(withToken("/stream?view=overlay"), [&](const char* data, std::size_t size) {
      stream.take(data, size);
      if (!stream.parts.empty()) watching = true;
      if (churning) partsDuringChurn = stream.parts.size();
      // Once churning is cleared, the next data to arrive ends the stream. The 60 s are a limit of
      // last resort, so that the join below cannot wait for good while pictures keep coming.
      return churning && std::chrono::steady_clock::now() < deadline;
    });
  });

  // The crowds come once the watcher's stream runs: what is measured is
  // whether they stop it, not how soon a loaded machine starts it.
  const auto watchDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watching && std::chrono::steady_clock::now() < watchDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!watching) {
    // The watcher has to be stopped and joined before FAIL leaves the test: destroying a
    // std::thread that still runs ends the whole program.
    churning = false;
    watcher.join();
    FAIL() << "the watcher's stream never gave a picture";
  }
  const std::string request = "GET /stream?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int round = 0; round < 3; ++round) {
    const auto roundStart = std::chrono::steady_clock::now();
    // Connections closed at once, halfway through a request, and right
    // after a stream's first bytes; then 40 streams held open together.
    for (int i = 0; i < 100; ++i) {
      const int fd = connectLoopback(page.port);
      if (fd >= 0) close(fd);
    }
    for (int i = 0; i < 30; ++i) {
      const int fd = connectLoopback(page.port);
      if (fd < 0) continue;
      // Half of the request leaves the server in the middle of reading it when the connection goes
      // away.
      send(fd, request.data(), request.size() / 2, MSG_NOSIGNAL);
      close(fd);
    }
    std::vector<int> held;
    for (int i = 0; i < 40; ++i) {
      const int fd = connectLoopback(page.port);
      if (fd < 0) continue;
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      held.push_back(fd);
    }
    // While they hold their streams, the page's other questions still get
    // their answers.
    const auto asked = std::chrono::steady_clock::now();
    // Asked while the 40 streams are open. The 3 s bound fails a server on which open streams use
    // up whatever answers the other requests.
    EXPECT_GT(frameNumber(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    for (int fd : held) {
      char buffer[1024];
      pollfd waiting = {fd, POLLIN, 0};
      // At most 100 ms and one read for each: enough to let a stream begin, without taking all it
      // has sent, so the close that follows leaves data unread.
      if (poll(&waiting, 1, 100) == 1) recv(fd, buffer, sizeof buffer, 0);
      // Closing with unread data makes the server's next write fail.
      close(fd);
    }
    // No connection waited for the server to take it: a full listening
    // queue costs a second or more per connection, in the client's retries.
    EXPECT_LT(std::chrono::steady_clock::now() - roundStart, std::chrono::seconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  churning = false;
  watcher.join();
  // The watcher saw frames all through; the source gives 15 a second.
  EXPECT_GE(partsDuringChurn, 5u);
  expectAlive();
}

TEST_F(TuneServerHttp, AConnectionThatStopsHalfwayThroughItsRequestOrTricklesItIsDropped) {
  serve({still});
  const auto started = std::chrono::steady_clock::now();
  // A request that never ends, a byte every half second: the time a request
  // may take counts from its first byte, not from the last.
  std::chrono::steady_clock::duration trickledFor{};
  bool trickleClosed = false;
  std::thread trickler([&] {
    const int fd = connectLoopback(page.port);
    if (fd < 0) return;
    const std::string begun = "GET /status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    send(fd, begun.data(), begun.size(), MSG_NOSIGNAL);
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      pollfd closed = {fd, POLLIN, 0};
      char buffer[256];
      // One condition for the ways a close can show. The poll waits up to 500 ms, which also sets
      // the pace of the bytes; something to read means a refusal or the end of the connection. If
      // the read itself fails, the send after it fails too, and that counts as closed. While
      // nothing has come, the send adds one more byte to the header line.
      if ((poll(&closed, 1, 500) == 1 && recv(fd, buffer, sizeof buffer, 0) >= 0) ||
          send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
        trickleClosed = true;
        break;
      }
    }
    trickledFor = std::chrono::steady_clock::now() - started;
    close(fd);
  });
  std::vector<int> waiting;
  // Three places to stop: before the first byte, inside the request line, and after complete
  // header lines but without the blank line that ends them.
  for (const std::string& part : {std::string(""), std::string("GET /status?tok"),
                                  "GET /status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n"}) {
    const int fd = connectLoopback(page.port);
    ASSERT_GE(fd, 0);
    send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    waiting.push_back(fd);
  }
  // Meanwhile the server answers others.
  EXPECT_GT(frameNumber(), 0u);
  for (int fd : waiting) {
    // The server closes it: the read ends with nothing, well before the
    // test's own limit of 20 s.
    pollfd closed = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 20000), 1);
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Nothing, or a client error.
    if (n > 0) {
      // An error answer may come before the close, and then it has to be a client error: an
      // unfinished request must not be answered as if it were whole.
      EXPECT_EQ(std::string(buffer, n).rfind("HTTP/1.1 4", 0), 0u) << std::string(buffer, n);
    }
    close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  trickler.join();
  std::printf("[ figures  ] trickled request closed after %.1f s\n",
              std::chrono::duration<double>(trickledFor).count());
  // The trickler also stops by itself after 20 s, and then trickleClosed stays false. The flag
  // shows that the server ended the connection, and the time that it did so within 15 s.
  EXPECT_TRUE(trickleClosed);
  EXPECT_LT(trickledFor, std::chrono::seconds(15));
}

TEST_F(TuneServerHttp, AViewerThatNeverReadsStallsNoOtherViewer) {
  serve({"--camera", clip});
  const int silent = connectLoopback(page.port);
  ASSERT_GE(silent, 0);
  const int small = 4096;
  // With a small receive buffer the unread pictures soon fill the connection, so the server meets
  // a viewer it cannot write to early in the test.
  setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET /stream?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n";
  send(silent, request.data(), request.size(), MSG_NOSIGNAL);
  // At 15 frames a second, 45 parts take three seconds if nothing holds
  // the stream back; a capture thread waiting for the silent viewer would
  // deliver none within the 20 s.
  EXPECT_EQ(readStream("overlay", 45, 20).size(), 45u);
  expectAlive();
  // The server still ends promptly with the silent viewer connected.
  EXPECT_EQ(stopTuningServer(page, SIGTERM), 0);
  close(silent);
}

TEST_F(TuneServerHttp, EndsWithStatusZeroOnInterruptAndTerminateWhileStreaming) {
  // Both signals are tried on a server of their own, since each try ends it.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ServedPage served;
    ASSERT_TRUE(startTuningServer({"--camera", clip}, served)) << served.err;
    const int fd = connectLoopback(served.port);
    const std::string request = "GET /stream?token=" + served.token + " HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    pollfd waiting = {fd, POLLIN, 0};
    // Waiting for the first bytes makes sure that the stream is under way, so the signal reaches a
    // server that is busy sending and not one still taking the request.
    ASSERT_EQ(poll(&waiting, 1, 5000), 1);
    ASSERT_GT(recv(fd, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(stopTuningServer(served, signal), 0);
    close(fd);
  }
}

// ---------------------------------------------------------------------------
// What a stranger's connections may cost: tried as an attacker would, on
// loopback. The figures the limits are judged by are printed.

// The resident memory of process pid in kB (VmRSS), or -1.
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmRSS:    12345 kB". The name with its colon takes 6 characters, and
    // atol skips the blanks before the number and stops at the unit, giving 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Connections that each send a request one byte a second, never finishing.
struct Tricklers {
  std::vector<int> fds;
  std::string request;
  // One position for the whole group: each connection gets the same byte in the same step. It goes
  // on counting, and the remainder in step() brings it back to the start of the text after its
  // last byte.
  std::size_t sent = 0;

  Tricklers(int port, int count, const std::string& text) : request(text) {
    for (int i = 0; i < count; ++i) {
      const int fd = connectLoopback(port);
      if (fd >= 0) fds.push_back(fd);
    }
  }
  ~Tricklers() {
    for (int fd : fds) close(fd);
  }
  // The next byte on every connection.
  void step() {
    const char byte = request[sent++ % request.size()];
    // MSG_DONTWAIT keeps one connection whose buffer is full from holding up the others. Failures
    // are ignored, as the server is free to close these connections while the rest go on.
    for (int fd : fds) send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Bytes every second until done is set.
  void run(const std::atomic<bool>& done) {
    while (!done) {
      step();
      // The second is waited in ten pieces, so that setting done ends the thread after about a
      // tenth of a second.
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

// Reads one HTTP/1.1 response from the front of buffer: its status and its
// body (by Content-Length). False while incomplete.
bool takeResponse(std::string& buffer, int& status, std::string& head, std::string& body) {
  // Takes nothing from buffer until the whole response is there, so a caller can add received
  // bytes and call again. After a success the buffer begins with the next response, which lets a
  // loop take several from one read.
  const std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  // Keeps the line end of the last header line and drops the blank line after it.
  head = buffer.substr(0, end + 2);
  const std::size_t lengthAt = head.find("Content-Length: ");
  // A response without a length counts as one with an empty body. 16 is the length of
  // "Content-Length: ", and the conversion stops at the line end.
  const std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
  if (buffer.size() < end + 4 + length) return false;
  // "HTTP/1.1 " takes 9 characters, so from there atoi reads the three digits of the status and
  // stops at the blank.
  status = std::atoi(head.c_str() + 9);
  body = buffer.substr(end + 4, length);
  buffer.erase(0, end + 4 + length);
  return true;
}

TEST_F(TuneServerHttp, AFloodOfHeaderLinesCostsLittleMemoryAndEndsTheConnection) {
  serve({still});
  // The baseline is taken after a stream has been served, so memory that the server first needs
  // for encoding and sending pictures is not counted as growth from the flood.
  ASSERT_EQ(readStream("overlay", 2, 10).size(), 2u);
  const long before = residentKb(page.process->pid);
  ASSERT_GT(before, 0);
  // Four connections offer 100 MB each: one in long header lines, one in
  // short ones (the count of lines), two more of the long kind.
  const std::string longLine = "X-Fill: " + std::string(8180, 'a') + "\r\n";
  // One line is 6 bytes, so the text grows to 1366 lines or 8196 bytes, close to the 8190 bytes of
  // the long line. The two kinds then differ in the number of lines and hardly in the size of a
  // write.
  const std::string shortLines = [] {
    std::string lines;
    while (lines.size() < 8192) lines += "a: b\r\n";
    return lines;
  }();
  const std::size_t offered = 100u << 20;
  // Both vectors have their full size before the threads start and each thread touches its own
  // element, so no lock is needed; they are read after the join.
  std::vector<std::size_t> sentBytes(4, 0);
  std::vector<std::string> replies(4);
  std::atomic<int> flooding{4};
  std::vector<std::thread> floods;
  for (int c = 0; c < 4; ++c) {
    floods.emplace_back([&, c] {
      const int fd = connectLoopback(page.port);
      if (fd < 0) {
        // The count goes down on this way out as well as at the end of the thread, because the
        // loop that samples the memory runs until it reaches 0.
        --flooding;
        return;
      }
      // A server that stops reading without closing would block the send for good. After 5 s the
      // send fails instead and the loop ends.
      const timeval limit = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      const std::string start = "GET /status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n";
      send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      const std::string& piece = c == 1 ? shortLines : longLine;
      while (sentBytes[c] < offered) {
        const ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sentBytes[c] += static_cast<std::size_t>(n);
      }
      char buffer[1024];
      pollfd answer = {fd, POLLIN, 0};
      if (poll(&answer, 1, 1000) == 1) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) replies[c].assign(buffer, n);
      }
      close(fd);
      --flooding;
    });
  }
  long peak = before;
  while (flooding > 0) {
    // Sampled every 10 ms, as a peak between two readings at the start and the end would be
    // missed. If the process cannot be read, the -1 loses against the peak so far.
    peak = std::max(peak, residentKb(page.process->pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& flood : floods) flood.join();
  peak = std::max(peak, residentKb(page.process->pid));
  std::printf("[ figures  ] resident memory %ld kB before the flood, %ld kB at most during it (+%ld kB)\n", before,
              peak, peak - before);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    std::printf("[ figures  ] connection %d: %zu kB taken of %zu kB offered\n", c, sentBytes[c] >> 10, offered >> 10);
    // Closed long before its 100 MB: what it got in is the two ends'
    // socket buffers at most.
    EXPECT_LT(sentBytes[c], offered / 4);
    if (!replies[c].empty()) {
      EXPECT_TRUE(replies[c].rfind("HTTP/1.1 431", 0) == 0 || replies[c].rfind("HTTP/1.1 400", 0) == 0)
          << replies[c].substr(0, 40);
    }
  }
  // In kB, so 16 MB, against about 400 MB offered by the four connections together. A server that
  // kept the header lines would go far beyond it.
  EXPECT_LE(peak - before, 16 * 1024);
  expectAlive();
}

TEST_F(TuneServerHttp, TwoHundredTricklingConnectionsNeitherSlowThePageNorStopItsStream) {
  serve({"--camera", clip});
  Tricklers tricklers(page.port, 200, "GET /status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(tricklers.fds.size(), 200u);
  std::atomic<bool> done{false};
  std::thread trickling([&] { tricklers.run(done); });
  // Time for each connection to have sent at least its first byte, so the page is loaded while the
  // server holds 200 begun requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // A viewer opens the page (its files and first status) and watches its
  // stream for two seconds, the clip giving 15 pictures a second.
  const auto loading = std::chrono::steady_clock::now();
  httplib::Client viewer("127.0.0.1", page.port);
  viewer.set_read_timeout(5, 0);
  // Failures are gathered here and judged after the trickling thread is joined. Leaving the test
  // early with that thread running would end the whole program.
  bool loaded = true;
  for (const char* path : {"/", "/tuning.css", "/tuning.js", "/status"}) {
    const auto answer = viewer.Get(withToken(path));
    loaded = loaded && answer && answer->status == 200;
  }
  const double loadSeconds = secondsSince(loading);
  const auto watching = std::chrono::steady_clock::now();
  // 1000 parts cannot come in two seconds at 15 a second, so time ends the reading. About 30
  // pictures are expected, and 10 are enough for the check below.
  const std::size_t pictures = readStream("overlay", 1000, 2).size();
  const double watchSeconds = secondsSince(watching);
  done = true;
  trickling.join();
  std::printf("[ figures  ] with 200 trickling connections: page loaded in %.3f s, %zu pictures in %.1f s\n",
              loadSeconds, pictures, watchSeconds);
  EXPECT_TRUE(loaded);
  // Under a second here; the margin is for a loaded machine.
  EXPECT_LT(loadSeconds, 3.0);
  EXPECT_GE(pictures, 10u);
}

TEST_F(TuneServerHttp, BeyondTheConnectionCapTheExcessIsClosedAtOnce) {
  serve({still});
  // 520 connections that send nothing: 512 hold every place (until their
  // idle time of seconds is up), the 8 beyond are closed as they come,
  // whichever the server takes last.
  std::vector<int> idle;
  for (int i = 0; i < 520; ++i) {
    const int fd = connectLoopback(page.port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  const auto opened = std::chrono::steady_clock::now();
  std::set<int> closed;
  while (closed.size() < 8 && std::chrono::steady_clock::now() - opened < std::chrono::seconds(3)) {
    // Built anew each time without the connections already seen closed: a closed socket stays
    // readable, so poll would return at once for it again and again.
    std::vector<pollfd> waiting;
    for (int fd : idle) {
      if (!closed.count(fd)) waiting.push_back({fd, POLLIN, 0});
    }
    if (poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (const pollfd& entry : waiting) {
      char buffer[64];
      // Nothing was asked, so a connection with something to report should have ended: a read of 0
      // is a close and a negative one a reset. Both count, and the set keeps each connection once.
      if ((entry.revents & (POLLIN | POLLHUP)) && recv(entry.fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
        closed.insert(entry.fd);
      }
    }
  }
  const double closedAfter = secondsSince(opened);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // No more than the excess.
  std::vector<pollfd> rest;
  for (int fd : idle) {
    if (!closed.count(fd)) rest.push_back({fd, POLLIN, 0});
  }
  // Asks without waiting whether any of the remaining connections has ended or received something.
  // Together with the pause before it, this catches a server that closes more than the excess.
  const int moreClosed = poll(rest.data(), rest.size(), 0);
  std::printf("[ figures  ] %zu connections beyond the cap closed within %.3f s\n", closed.size(), closedAfter);
  EXPECT_EQ(closed.size(), 8u);
  EXPECT_EQ(moreClosed, 0);
  for (int fd : idle) close(fd);
  // Their places free again, others get in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server needs a moment to notice that the places are free. Until then a request may be
  // turned away, which frameNumber() reports as 0.
  while (frameNumber() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(frameNumber(), 0u);
}

TEST_F(TuneServerHttp, PipelinedRequestsAreAllAnsweredInOrder) {
  serve({still});
  // Ten requests in one write: pixels (0, 0) to (8, 0), then the status.
  std::string requests;
  for (int x = 0; x < 9; ++x) {
    requests += "GET /pixel?token=" + page.token + "&x=" + std::to_string(x) + "&y=0 HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  // The last request asks for the connection to be closed, so the server has to work off those
  // before it first.
  requests += "GET /status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const int fd = connectLoopback(page.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  std::string buffer;
  std::vector<std::string> bodies;
  char chunk[4096];
  pollfd waiting = {fd, POLLIN, 0};
  while (bodies.size() < 10 && poll(&waiting, 1, 5000) == 1) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, n);
    int status;
    std::string head, body;
    // One read may bring several answers or only a piece of one, so what is complete is taken and
    // the rest stays in buffer for the next read.
    while (takeResponse(buffer, status, head, body)) {
      EXPECT_EQ(status, 200) << bodies.size();
      bodies.push_back(body);
    }
  }
  close(fd);
  ASSERT_EQ(bodies.size(), 10u);
  // The answer to a pixel question repeats its x. The body at place x naming that same x shows
  // both the right order and that none was left out or sent twice.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(json::parse(bodies[x])["x"], x) << bodies[x];
  EXPECT_EQ(json::parse(bodies[9])["width"], 640);
}

TEST_F(TuneServerHttp, ARangeHeaderIsIgnored) {
  serve({still});
  std::ifstream file(std::string(HUEPILOT_SOURCE_DIR) + "/tuning/page/web/tuning.js", std::ios::binary);
  std::stringstream shipped;
  shipped << file.rdbuf();
  std::string manyRanges = "bytes=0-0";
  // 1999 more ranges of 3 characters each after the first 9 make a header value of 6006 bytes.
  // Each of them asks for the whole file, so a server that followed them would send it about 2000
  // times.
  for (int i = 1; i < 2000; ++i) manyRanges += ",0-";
  for (const std::string& range : {manyRanges, std::string("bytes=0-9"), std::string("bytes=-5")}) {
    SCOPED_TRACE(range.substr(0, 20));
    const std::string request = "GET /tuning.js?token=" + page.token + " HTTP/1.1\r\nHost: x\r\nRange: " + range +
                                "\r\nConnection: close\r\n\r\n";
    const int fd = connectLoopback(page.port);
    ASSERT_GE(fd, 0);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char chunk[4096];
    pollfd waiting = {fd, POLLIN, 0};
    while (poll(&waiting, 1, 5000) == 1) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      reply.append(chunk, n);
    }
    close(fd);
    // Measured before takeResponse() removes the response from reply.
    const std::size_t replySize = reply.size();
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(takeResponse(reply, status, head, body)) << reply.substr(0, 200);
    std::printf("[ figures  ] a %zu-byte request with a Range header: a %zu-byte reply\n", request.size(), replySize);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, shipped.str());
    EXPECT_EQ(head.find("Content-Range"), std::string::npos);
    EXPECT_EQ(head.find("Accept-Ranges"), std::string::npos);
    // The whole file once, and at most 1 KB for the headers around it.
    EXPECT_LT(replySize, shipped.str().size() + 1024);
  }
}

TEST_F(TuneServerHttp, EndsWithinTwoSecondsOfTerminateWhateverTheClientsDo) {
  serve({"--camera", clip});
  Tricklers tricklers(page.port, 200, "GET /status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n");
  std::atomic<bool> done{false};
  std::thread trickling([&] { tricklers.run(done); });
  // A viewer that never reads, and one that reads.
  const int silent = connectLoopback(page.port);
  const int small = 4096;
  setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET /stream?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n";
  send(silent, request.data(), request.size(), MSG_NOSIGNAL);
  // Shows that the server was streaming to a reader beside the silent viewer and the tricklers, so
  // the signal finds all three kinds of client.
  ASSERT_GE(readStream("overlay", 3, 5).size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto stopping = std::chrono::steady_clock::now();
  // The status and the time are kept and checked after the trickling thread is joined, which has
  // to happen however the server ended.
  const int status = stopTuningServer(page, SIGTERM, 2000);
  const double stopSeconds = secondsSince(stopping);
  done = true;
  trickling.join();
  close(silent);
  std::printf("[ figures  ] with 200 trickling connections and a silent viewer: ended %.3f s after SIGTERM\n",
              stopSeconds);
  EXPECT_EQ(status, 0);
}

// A TCP connection from the loopback address source (such as 127.0.0.2) to
// 127.0.0.1:port, or -1.
int connectFrom(const char* source, int port, int sendBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (sendBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // Binding before connecting is what sets the address the server sees. The port in local stays 0,
  // which leaves the choice of a free one to the kernel. Whichever of the two calls fails, the
  // socket is closed and the caller gets -1.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the peer sent on fd until it closed or quiet ms passed without a byte.
std::string readUntilQuiet(int fd, int quietMs, bool& closed) {
  // The wait begins anew after each piece, so the whole call may last longer than quietMs. What
  // came before a close is still returned, and closed tells a connection that ended, or failed,
  // from one that merely went quiet.
  std::string text;
  char chunk[4096];
  closed = false;
  pollfd waiting = {fd, POLLIN, 0};
  while (poll(&waiting, 1, quietMs) == 1) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    text.append(chunk, n);
  }
  return text;
}

// 127.0.0.2 takes every place, half of them idle and half with a request
// whose last line end never comes; the operator's page from 127.0.0.1 still
// loads at once, and it keeps its place.
TEST_F(TuneServerHttp, ThePageLoadsWhileAnotherAddressHoldsEveryConnection) {
  serve({still});
  std::vector<int> held;
  // Complete header lines without the blank line that would end them, so the server has to go on
  // waiting for the rest. It goes to 256 of the 512 connections; the others send nothing.
  const std::string unfinished = "GET /status HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 512; ++i) {
    const int fd = connectFrom("127.0.0.2", page.port);
    ASSERT_GE(fd, 0) << "127.0.0.2 is not usable here";
    if (i % 2 == 1) send(fd, unfinished.data(), unfinished.size(), MSG_NOSIGNAL);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them accepted
  std::vector<double> loads;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A new client each time, so each try needs a place of its own instead of using a connection
    // that is already in.
    httplib::Client viewer("127.0.0.1", page.port);
    viewer.set_connection_timeout(2, 0);
    viewer.set_read_timeout(2, 0);
    const auto loading = std::chrono::steady_clock::now();
    const auto answer = viewer.Get(withToken("/"));
    loads.push_back(secondsSince(loading));
    ASSERT_TRUE(answer) << "attempt " << attempt;
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(loads.back(), 1.0);
  }
  std::printf("[ figures  ] with 512 connections from 127.0.0.2: the page loaded in %.3f s at most of 5 tries\n",
              *std::max_element(loads.begin(), loads.end()));
  for (int fd : held) close(fd);
}

// Raw requests as a client may word them, on a connection of their own.
TEST_F(TuneServerHttp, RefusalsCloseAndProxyFormsAndExpectationsAreAnswered) {
  serve({still});
  const std::string authority = "127.0.0.1:" + std::to_string(page.port);
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
    bool closes;
  };
  const Case cases[] = {
      {"no token, kept alive", "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 403 Forbidden", true},
      {"no token, then a good request", "POST /window HTTP/1.1\r\nHost: x\r\n\r\nGET /status?token=" + page.token +
                                            " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 403 Forbidden", true},
      {"absolute form", "GET http://" + authority + "/status?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK", false},
      {"absolute form, upper-case scheme, no path",
       "GET HTTP://" + authority + "?token=" + page.token + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connectLoopback(page.port);
    ASSERT_GE(fd, 0);
    send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    bool closed = false;
    const std::string reply = readUntilQuiet(fd, 300, closed);
    // If the reply has no line end, find gives npos and the whole reply is compared, so an empty
    // one fails here as well.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine);
    EXPECT_EQ(closed, c.closes);
    // The search starts at 1 to pass over the status line at the front. A further one would mean
    // that the request sent behind the refused one was answered too.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << reply;
    close(fd);
  }

  // A client that waits for the 100 before it sends its body.
  const int fd = connectLoopback(page.port);
  ASSERT_GE(fd, 0);
  const std::string body = "ignored";
  const std::string head = "POST /window?token=" + page.token + "&hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6" +
                           " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  bool closed = false;
  // The comparison is exact: within a second of quiet there is the interim answer and nothing
  // after it, so the real answer waits for the body.
  EXPECT_EQ(readUntilQuiet(fd, 1000, closed), "HTTP/1.1 100 Continue\r\n\r\n");
  send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  const std::string reply = readUntilQuiet(fd, 1000, closed);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
  close(fd);
}

// The kernel's TCP memory in bytes, from /proc/net/sockstat (pages).
long long kernelTcpBytes() {
  std::ifstream sockstat("/proc/net/sockstat");
  std::string word;
  while (sockstat >> word) {
    // Reads word by word up to the line for TCP. Of a line ending in " mem 3" the number after the
    // 5 characters is taken, 3 pages, which is 12288 bytes with pages of 4096. The figure covers
    // the whole machine, so callers look at its change and not at the value.
    if (word != "TCP:") continue;
    std::string line;
    std::getline(sockstat, line);
    const std::size_t at = line.find(" mem ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + 5) * sysconf(_SC_PAGESIZE);
  }
  return -1;
}

// 100 connections pipelining requests, with and without the token, and
// never reading a reply: what the kernel holds for them stays bounded, and
// the server closes them.
TEST_F(TuneServerHttp, APipelineNobodyReadsPinsLittleKernelMemoryAndIsClosed) {
  serve({still});
  for (bool withToken : {false, true}) {
    SCOPED_TRACE(withToken ? "with the token" : "without");
    // Without the token one request is 33 bytes, so the text below grows to 497 of them, 16401
    // bytes. The two rounds cover requests that are refused and requests that are answered.
    const std::string one = "GET /status" + (withToken ? "?token=" + page.token : std::string()) +
                            " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string burst;
    while (burst.size() < 16384) burst += one;
    const long long before = kernelTcpBytes();
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
      const int fd = connectLoopback(page.port);
      ASSERT_GE(fd, 0);
      const int small = 16384;  // this client's own queue kept small: the server's is measured
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      fds.push_back(fd);
    }
    long long peak = before;
    std::vector<bool> closed(fds.size(), false);
    const auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < 10.0 && std::count(closed.begin(), closed.end(), true) < 100) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (closed[i]) continue;
        // EAGAIN only says that the connection is full for now, as it becomes when nobody reads.
        // Any other error means that the server has ended it.
        if (send(fds[i], burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
          closed[i] = true;
        }
        // POLLRDHUP reports that the server closed its side even while replies lie unread in front
        // of the end. Finding the end by reading would take those replies, and the test depends on
        // their staying unread.
        pollfd hangUp = {fds[i], POLLRDHUP, 0};
        if (poll(&hangUp, 1, 0) == 1 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR))) closed[i] = true;
      }
      peak = std::max(peak, kernelTcpBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double closedAfter = secondsSince(start);
    const long long closedCount = std::count(closed.begin(), closed.end(), true);
    std::printf("[ figures  ] 100 unread pipelines %s: kernel TCP memory +%lld kB at most, %lld closed in %.1f s\n",
                withToken ? "with the token" : "without it", (peak - before) >> 10, closedCount, closedAfter);
    // 64 MB for 100 connections, both ends included since they are on the same machine: about 650
    // kB for each.
    EXPECT_LT(peak - before, 64ll << 20);
    EXPECT_EQ(closedCount, 100);
    for (int fd : fds) close(fd);
  }
  expectAlive();
}

// With --signature the page tunes every signature, as huepilot's own does:
// the list, each signature's targets counted, the mask of the signature a
// request names, a window set for signature 2 alone, and the whole command
// line; the camera controls are huepilot's only.
TEST_F(TuneServerHttp, WithSignaturesThePageTunesEachAndShowsTheChosensMask) {
  const cv::Rect blueTarget(400, 80, 60, 60);
  // The still picture's target, and a blue one (hue 120).
  const cv::Mat frame = drawFrame(frameSize, {{stillTarget, targetColour}, {blueTarget, cv::Scalar(200, 40, 40)}});
  const std::string picture = dir.file("two.png");
  ASSERT_TRUE(cv::imwrite(picture, frame));
  serve({picture, "--signature", "100,130,140,255,136,255"});
  const json status = getJson("/status");
  ASSERT_TRUE(status.is_object());
  ASSERT_EQ(status["signatures"].size(), 2u) << status.dump();
  EXPECT_EQ(status["signatures"][1]["window"], "100 130 140 255 136 255");
  EXPECT_EQ(status["signatureTargets"], json::array({1, 1})) << status.dump();
  EXPECT_EQ(status["commandLine"], "huepilot --signature 100,130,140,255,136,255 50 70 150 255 150 255 0");
  EXPECT_EQ(status.count("cameraControl"), 0u);

  auto mask = client->Get(withToken("/frame.jpg?view=mask&signature=2"));
  ASSERT_TRUE(mask && mask->status == 200);
  const cv::Mat second = cv::imdecode(std::vector<uchar>(mask->body.begin(), mask->body.end()), cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(second.size(), frameSize);
  // Both areas leave out 5 pixels on each side, as smoothing changes the mask near a target's
  // edge. The blue one is 50 by 50, and all 2500 of its pixels have to be white.
  const cv::Rect blueMiddle(blueTarget.x + 5, blueTarget.y + 5, blueTarget.width - 10, blueTarget.height - 10);
  const cv::Rect greenMiddle(stillTarget.x + 5, stillTarget.y + 5, stillTarget.width - 10, stillTarget.height - 10);
  EXPECT_EQ(cv::countNonZero(second(blueMiddle) > 128), blueMiddle.area());
  EXPECT_EQ(cv::countNonZero(second(greenMiddle) > 128), 0);

  // Raises the lowest saturation of signature 2 from 140 to 255. The blue target has 204 and drops
  // out, while the first signature keeps its target, so the counts go from 1 and 1 to 1 and 0.
  auto set = client->Post(withToken("/signature-window?signature=2&hMin=100&hMax=130&sMin=255&sMax=255&vMin=136"
                                    "&vMax=255"),
                          "", "text/plain");
  ASSERT_TRUE(set && set->status == 200);
  json after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    after = getJson("/status");
  } while (after["signatureTargets"] != json::array({1, 0}) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after["signatureTargets"], json::array({1, 0})) << after.dump();
  // The change shows in the third number after --signature, and the first signature's window at
  // the end is as before: the request reached signature 2 alone.
  EXPECT_EQ(after["commandLine"], "huepilot --signature 100,130,255,255,136,255 50 70 150 255 150 255 0");
  auto control = client->Post(withToken("/camera-control?control=auto_wb&value=0"), "", "text/plain");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->status, 404);
}

}  // namespace
