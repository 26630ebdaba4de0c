// score-tracking: scores huepilot's --blobs-out lines against a scene's
// true positions (make-clip --truth): ID switches per 10,000 target-frames,
// and the stop commands sent while the target was hidden for no longer
// than the hold.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Reads the truth into a map by frame number, then takes the JSON lines one at a time and passes
// those with a truth entry to scoreFrame. That pairs discs with targets for the switch count, then
// follows how long each disc has been hidden for the held and stop counts. Scorer carries the last
// IDs and hidden runs from frame to frame, so the JSON lines have to be in frame order.
const char usage[] =
    "usage: score-tracking [--signatures C1[,C2...]] [--hold N] TRUTH.csv BLOBS.jsonl\n"
    "\n"
    "Matches every processed frame's targets (lost 0) to the discs in view,\n"
    "one to one, nearest first, within 25 pixels and of the signature whose\n"
    "colour each disc has (--signatures: the colours of signatures 1, 2, ...;\n"
    "default 1 for every colour); a target within 25 pixels of two discs is\n"
    "them joined and names neither. A disc matched to another ID than at its\n"
    "last match is an ID switch. A frame whose disc has been wholly hidden for\n"
    "1 to N processed frames (--hold, default 0) counts as held; a stop\n"
    "command (D,0,0) in it, after a frame that steered, is a stop. Prints\n"
    "target-frames T, switches S, switches per 10000, held frames H, stops P\n"
    "as one line: T S RATE H P.\n";

const double reach = 25;  // pixels between a disc's centre and its target's centroid

struct Truth {
  int object, colour;
  double x, y;
  bool hidden;
};

// Lines that do not give all six fields are skipped. A file that cannot be opened gives an empty
// map, which main later reports as no frame in common.
std::map<int, std::vector<Truth>> readTruth(const std::string& path) {
  std::map<int, std::vector<Truth>> byFrame;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    Truth t;
    // hidden goes through an int because sscanf's %d cannot store into a bool.
    int frame, hidden;
    if (std::sscanf(line.c_str(), "%d,%d,%d,%lf,%lf,%d", &frame, &t.object, &t.colour, &t.x, &t.y, &hidden) != 6) {
      continue;
    }
    t.hidden = hidden != 0;
    byFrame[frame].push_back(t);
  }
  return byFrame;
}

struct Score {
  // Each count is per disc, not per frame: two discs hidden in one frame add 2 to held.
  long targetFrames = 0, switches = 0, held = 0, stops = 0;
};

struct Scorer {
  std::map<int, int> signatureOf;  // colour -> signature
  long hold = 0;
  // Kept while a disc is hidden or unmatched, so one that comes back under a new ID still counts
  // as a switch.
  std::map<int, long> lastId;      // object -> ID at its last match
  std::map<int, long> hiddenRun;   // object -> processed frames hidden in a row
  bool steeredBefore = false;
  Score score;
};

int signatureFor(const Scorer& s, int colour) {
  // Looked up with find because operator[] would insert missing colours and does not work on a
  // const map.
  const auto it = s.signatureOf.find(colour);
  return it == s.signatureOf.end() ? 1 : it->second;
}

void scoreFrame(Scorer& s, const std::vector<Truth>& truth, const nlohmann::json& frame) {
  // A possible match: the distance, then the indices into truth and targets.
  struct Pair {
    double d;
    std::size_t object, target;
  };
  std::vector<Pair> pairs;
  const nlohmann::json& targets = frame["targets"];
  std::vector<int> near(targets.size(), 0);  // discs within reach of each target
  for (std::size_t o = 0; o < truth.size(); ++o) {
    if (truth[o].hidden) continue;
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const nlohmann::json& t = targets[k];
      if (t["lost"] != 0 || t["sig"] != signatureFor(s, truth[o].colour)) continue;
      const double d = std::hypot(t["x"].get<double>() - truth[o].x, t["y"].get<double>() - truth[o].y);
      // Counted only for visible discs of the target's signature. A target midway between two
      // green discs 40 pixels apart is 20 from both, so near becomes 2 and both pairs are dropped
      // below.
      if (d <= reach) {
        pairs.push_back({d, o, k});
        ++near[k];
      }
    }
  }
  // A target within reach of two discs is them joined: it names neither.
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&near](const Pair& p) { return near[p.target] > 1; }),
              pairs.end());
  // With the closest pairs first, the loop below can take each pair whose disc and target are both
  // still free, which makes the matching one to one.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
  std::vector<bool> objectTaken(truth.size()), targetTaken(targets.size());
  for (const Pair& p : pairs) {
    if (objectTaken[p.object] || targetTaken[p.target]) continue;
    objectTaken[p.object] = targetTaken[p.target] = true;
    const int object = truth[p.object].object;
    const long id = targets[p.target]["id"];
    ++s.score.targetFrames;
    // The count test keeps a disc's first match from being a switch. IDs 4, 4, 7 over three
    // matches make one switch.
    if (s.lastId.count(object) && s.lastId[object] != id) ++s.score.switches;
    s.lastId[object] = id;
  }
  const bool stop = frame["command"] == "D,0,0";
  for (const Truth& t : truth) {
    // Adds up over scored frames only, and falls back to 0 as soon as the disc is in view.
    s.hiddenRun[t.object] = t.hidden ? s.hiddenRun[t.object] + 1 : 0;
    const long run = s.hiddenRun[t.object];
    // With a hold of 2, the first two hidden frames count and the third does not; with 0 none do.
    if (run >= 1 && run <= s.hold) {
      ++s.score.held;
      if (stop && s.steeredBefore) ++s.score.stops;
    }
  }
  // Never reset: after the first frame with another command, every later stop in a held frame
  // counts.
  if (!stop) s.steeredBefore = true;
}

}  // namespace

int main(int argc, char** argv) {
  Scorer scorer;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      scorer.hold = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--signatures") == 0 && i + 1 < argc) {
      std::istringstream in(argv[++i]);
      int signature = 1;
      // The position in the list is the signature: "3,1" maps colour 3 to signature 1 and colour 1
      // to signature 2.
      for (std::string colour; std::getline(in, colour, ','); ++signature) scorer.signatureOf[std::atoi(colour.c_str())] = signature;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::map<int, std::vector<Truth>> truth = readTruth(files[0]);
  std::ifstream lines(files[1]);
  long frames = 0;
  for (std::string line; std::getline(lines, line);) {
    // The false turns exceptions off, so bad input comes back as a discarded value, tested next.
    const nlohmann::json frame = nlohmann::json::parse(line, nullptr, false);
    if (frame.is_discarded()) {
      std::fprintf(stderr, "score-tracking: not a JSON line: %s\n", line.c_str());
      return 1;
    }
    const auto it = truth.find(frame["frame"].get<int>());
    // Frames without truth are left out entirely and do not advance the hidden runs.
    if (it == truth.end()) continue;
    scoreFrame(scorer, it->second, frame);
    ++frames;
  }
  if (frames == 0) {
    std::fprintf(stderr, "score-tracking: no frame of %s is in %s\n", files[1].c_str(), files[0].c_str());
    return 1;
  }
  const Score& s = scorer.score;
  // The rate is switches per 10,000 target-frames: 3 in 1200 print as 25.00. With no target-frames
  // it prints 0.00 instead of dividing by zero.
  std::printf("%ld %ld %.2f %ld %ld\n", s.targetFrames, s.switches,
              s.targetFrames ? 10000.0 * s.switches / s.targetFrames : 0.0, s.held, s.stops);
  return 0;
}
