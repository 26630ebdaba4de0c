/*
 * Turns argv into a TuneCommandLine in two stages. First parseOptions goes through the words with
 * the tuneOptions table, whose rows name the function that checks an option's values and stores
 * them in the line; then checkCombination judges the stored options together, so their order on
 * the command line makes no difference there. The usage line and the help are built from the same
 * table. After a usage error, tuneSlipAdvice mends the words and runs them through this same
 * parser before it suggests them.
 */
#include "apps/huepilot-tune/tune_options.h"

#include <climits>
#include <cstring>

#include "apps/huepilot/target_options.h"
#include "apps/huepilot/tracking_options.h"
#include "common/advice.h"
#include "common/option_values.h"
#include "common/serve_address.h"

namespace {


// count comma-separated decimals, such as "120,80" for count 2.
bool parseIntegerList(const char* text, int count, int* values) {
  // For "120,80" and count 2, the first turn cuts "120" off at the comma and keeps "80" as rest;
  // the second takes "80" whole. On false, values may already hold the items before the bad one.
  std::string rest(text);
  for (int k = 0; k < count; ++k) {
    const std::string::size_type comma = rest.find(',');
    const bool last = k == count - 1;
    // Each item but the last must have a comma after it, and the last must have none: with count
    // 2, "120" fails on the first turn and "120,80,5" on the second.
    if (last != (comma == std::string::npos)) return false;
    const std::string item = last ? rest : rest.substr(0, comma);
    long long value;
    // The range is tested while the value is still a long long, as the cast to int below could
    // change a larger one.
    if (!parseDecimal(item.c_str(), value) || value < INT_MIN || value > INT_MAX) return false;
    values[k] = static_cast<int>(value);
    rest = last ? std::string() : rest.substr(comma + 1);
  }
  return true;
}

ParseOutcome applyCamera(TuneCommandLine& line, char** values, std::string&) {
  line.useCamera = true;
  parseCameraSource(values[0], line.cameraIndex, line.cameraName);
  return parseRun;
}

// frameNumber starts at a default that is itself a valid frame, so frameGiven is what lets
// checkCombination see that --frame was written, even with the default number.
ParseOutcome applyFrame(TuneCommandLine& line, char** values, std::string& problem) {
  long long n;
  if (!parseDecimal(values[0], n) || n < 1 || n > INT_MAX) {
    problem = "--frame: not a frame number (1 is the first frame): " + quoted(values[0]);
    return parseError;
  }
  line.frameNumber = static_cast<int>(n);
  line.frameGiven = true;
  return parseRun;
}

// Only negative coordinates can be refused here, as the picture has not been read yet; main
// compares the points with its size later. Each --at adds a point.
ParseOutcome applyAt(TuneCommandLine& line, char** values, std::string& problem) {
  int xy[2];
  if (!parseIntegerList(values[0], 2, xy) || xy[0] < 0 || xy[1] < 0) {
    problem = "--at: not a pixel X,Y: " + quoted(values[0]);
    return parseError;
  }
  line.points.push_back(cv::Point(xy[0], xy[1]));
  return parseRun;
}

// A region reaching past the picture is accepted here: main refuses one that lies wholly outside
// and clips the others. The first --rect stays in place when a second is refused.
ParseOutcome applyRect(TuneCommandLine& line, char** values, std::string& problem) {
  int r[4];
  if (!parseIntegerList(values[0], 4, r) || r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1) {
    problem = "--rect: not a region X,Y,W,H with W and H at least 1: " + quoted(values[0]);
    return parseError;
  }
  if (line.hasRect) {
    problem = "--rect given twice";
    return parseError;
  }
  line.hasRect = true;
  line.rect = cv::Rect(r[0], r[1], r[2], r[3]);
  return parseRun;
}

ParseOutcome applyWindow(TuneCommandLine& line, char** values, std::string& problem) {
  // --hue-wrap may come before or after the bounds.
  ColourWindow window = line.tracking.window;
  // The bounds go into a copy that starts from the line's window, which keeps a hueWrap set
  // earlier. Each table entry holds a pointer to the member it fills, so the table's order decides
  // which value goes where. A bad value returns before the copy is stored, leaving the line's
  // window as it was.
  for (int k = 0; k < colourWindowBoundCount; ++k) {
    const ColourWindowBound& bound = colourWindowBounds[k];
    if (!parseBound(values[k], window.*bound.field)) {
      problem = std::string("--window: ") + bound.name + " is not a 32-bit integer: " + quoted(values[k]);
      return parseError;
    }
  }
  if (line.hasWindow) {
    problem = "--window given twice";
    return parseError;
  }
  line.hasWindow = true;
  line.tracking.window = window;
  return parseRun;
}

ParseOutcome applyOut(TuneCommandLine& line, char** values, std::string&) {
  line.outPrefix = values[0];
  return parseRun;
}

// As huepilot's --signature, for the page's several signatures.
ParseOutcome applySignature(TuneCommandLine& line, char** values, std::string& problem) {
  // readSignatureOption works on a TargetSettings, so the signatures gathered so far are lent to
  // it and taken back afterwards. Without the copy in, each --signature would replace the earlier
  // ones; on failure the line keeps its list.
  TargetSettings settings;
  settings.signatures = line.signatures;
  if (!readSignatureOption(values[0], settings, problem)) return parseError;
  line.signatures = settings.signatures;
  return parseRun;
}

ParseOutcome applyServe(TuneCommandLine& line, char** values, std::string& problem) {
  line.serve = true;
  return parseServeAddress(values[0], line.serveAddress, line.servePort, problem) ? parseRun : parseError;
}

// An empty calibrationPictures means that no calibration was asked for, so an empty value has to
// be refused here: stored, it would pass for a missing --calibrate.
ParseOutcome applyCalibrate(TuneCommandLine& line, char** values, std::string& problem) {
  if (values[0][0] == '\0') {
    problem = "--calibrate: no pictures named";
    return parseError;
  }
  line.calibrationPictures = values[0];
  return parseRun;
}

// COLSxROWS: the board's inner corners, at least 2 each way (a board of
// 10 by 7 squares has 9x6).
ParseOutcome applyBoard(TuneCommandLine& line, char** values, std::string& problem) {
  const std::string text = values[0];
  const std::string::size_type x = text.find('x');
  long long cols = 0, rows = 0;
  // The missing x must be tested first. With x at npos, x + 1 wraps to 0 and both substr calls
  // give the whole text, so "9" would pass as 9x9. The limit of 100 also keeps the casts to int
  // below in range.
  if (x == std::string::npos || !parseDecimal(text.substr(0, x).c_str(), cols) ||
      !parseDecimal(text.substr(x + 1).c_str(), rows) || cols < 2 || rows < 2 || cols > 100 || rows > 100) {
    problem = "--board: not COLSxROWS inner corners, 2 to 100 each, such as 9x6: " + quoted(values[0]);
    return parseError;
  }
  line.board = cv::Size(static_cast<int>(cols), static_cast<int>(rows));
  return parseRun;
}

ParseOutcome applySquare(TuneCommandLine& line, char** values, std::string& problem) {
  double square;
  // Written as !(square > 0) rather than square <= 0, the test also refuses a NaN, for which every
  // such comparison is false. A stored side is therefore above 0, which leaves 0 to mean "not
  // given".
  if (!parseReal(values[0], square) || !(square > 0) || square > 10) {
    problem = "--square: not a square's side in metres, above 0 and up to 10: " + quoted(values[0]);
    return parseError;
  }
  line.square = square;
  return parseRun;
}

// The picture: one argument that is no option, anywhere on the line.
ParseOutcome takePicture(TuneCommandLine& line, char* arg, std::string& problem) {
  if (!line.imagePath.empty()) {
    problem = "more than one picture: " + quoted(line.imagePath.c_str()) + " and " + quoted(arg);
    return parseError;
  }
  line.imagePath = arg;
  return parseRun;
}

// The help texts that name a default or a range, built from it.
const std::string frameHelp = "the camera frame to take, from 1\n(default " + std::to_string(defaultTuneFrame) +
                              ", the first frame huepilot\nprocesses)";
const std::string atHelp = "print the pixel's BGR and HSV colour\n(hue 0-" + std::to_string(hueLevels - 1) +
                           "); repeatable";
const std::string refHelp = "with --window: measure the bearing\nfrom X,Y or the picture's centre, as\nhuepilot's "
                            "--ref (default " + referencePointText(defaultReferencePoint) + ")";
const std::string serveHelp =
    "serve the live tuning page until interrupted:\nthe camera's frames, a clip or sequence\nlooping, or the "
    "picture; ADDRESS defaults to\n" + std::string(defaultServeAddress) +
    " (0.0.0.0: every network); --window\nsets the starting window";

// The number in each row is how many values its function may read from values. Rows hold c_str()
// pointers into the help strings above, so those strings must stay defined before the table, as
// objects of one file are initialised in order, and must not change afterwards.
const CommandOption<TuneCommandLine> tuneOptions[] = {
    {"--camera", 1, "SOURCE",
     "take a frame of a camera source\ninstead of a picture: device index,\ndevice path, video file or image\n"
     "sequence, as huepilot's",
     applyCamera},
    {"--frame", 1, "N", frameHelp.c_str(), applyFrame},
    {"--at", 1, "X,Y", atHelp.c_str(), applyAt},
    {"--rect", 1, "X,Y,W,H",
     "print the region's HSV statistics and\nsuggested windows, ending with the\nhuepilot command line to paste",
     applyRect},
    {"--window", colourWindowBoundCount, colourWindowBoundNames(),
     "process the frame as huepilot does:\nthe blobs, the chosen blob and the\ncommand huepilot would send",
     applyWindow},
    {"--hue-wrap", 0, "", "with --window: hMin above hMax wraps\nround (hue >= hMin or hue <= hMax),\nas "
     "huepilot's --hue-wrap",
     applyHueWrap<TuneCommandLine>},
    {"--min-area", 1, "N", "with --window: drop blobs of fewer\nthan N pixels (huepilot's --min-area)",
     applyMinArea<TuneCommandLine>},
    {"--max-area", 1, "N", "with --window: drop blobs of more\nthan N pixels (huepilot's --max-area)",
     applyMaxArea<TuneCommandLine>},
    {"--ref", 1, "X,Y|center", refHelp.c_str(), applyRef<TuneCommandLine>},
    {"--region", 1, "X,Y,W,H",
     "with --window: test only the pixels of\nthis part of the frame, cut to it\n(huepilot's --region)",
     applyRegion<TuneCommandLine>},
    {"--out", 1, "PREFIX", "with --window: write PREFIX-mask.png\nand PREFIX-overlay.png; with --calibrate:\n"
     "write the calibration to the file PREFIX", applyOut},
    {"--serve", 1, "[ADDRESS:]PORT", serveHelp.c_str(), applyServe},
    {"--signature", 1, "WINDOW",
     "with --serve: one more colour window\nhMin,hMax,sMin,sMax,vMin,vMax (repeatable),\nsignature 2, 3, ... as "
     "huepilot's\n--signature; the page tunes each",
     applySignature},
    {"--calibrate", 1, "PICTURES",
     "calibrate the camera from pictures of a\nchessboard (an image sequence such as\nboards/%02d.png, a folder or "
     "a video),\nwith --board, --square and --out",
     applyCalibrate},
    {"--board", 1, "COLSxROWS", "with --calibrate: the board's inner\ncorners (9x6 on a board of 10 by 7\nsquares)",
     applyBoard},
    {"--square", 1, "METRES", "with --calibrate: a square's side", applySquare},
    {"--help", 0, "", "show this text", applyHelp<TuneCommandLine>},
    {"--version", 0, "", "show the version", applyVersion<TuneCommandLine>},
};

// The combinations that make no sense, once every argument is read.
bool checkCalibration(const TuneCommandLine& line, std::string& problem) {
  // Zero and empty stand for "not given": applyBoard stores no side below 2 and applySquare
  // nothing that is not above 0. An --out with an empty value counts as missing too.
  if (line.board.area() == 0 || line.square == 0 || line.outPrefix.empty()) {
    problem = "--calibrate needs --board, --square and --out";
  } else if (line.useCamera || !line.imagePath.empty() || line.frameGiven || !line.points.empty() || line.hasRect ||
             line.hasWindow || line.serve || line.areaGiven || line.tracking.window.hueWrap ||
             line.tracking.referenceKind != referenceDefault || !line.tracking.region.empty()) {
    problem = "--calibrate takes --board, --square and --out only";
  } else {
    return true;
  }
  return false;
}

// The first test that matches gives the message, so the order matters. Calibration leaves first,
// since it has no picture and uses --out without --window, both of which are refused further down.
bool checkCombination(const TuneCommandLine& line, std::string& problem) {
  if (!line.calibrationPictures.empty()) return checkCalibration(line, problem);
  if (line.board.area() != 0 || line.square != 0) {
    // The two sides differ exactly when the source is wrong: with a camera and a picture it is
    // true against false, with neither it is false against true.
    problem = "--board and --square need --calibrate";
  } else if (line.useCamera != line.imagePath.empty()) {
    problem = line.useCamera ? "give either a picture or --camera, not both"
                             : "no picture: give a file or --camera SOURCE";
  } else if (line.frameGiven && !line.useCamera) {
    problem = "--frame needs --camera";
  } else if (!line.outPrefix.empty() && !line.hasWindow) {
    problem = "--out needs --window";
  } else if (line.tracking.window.hueWrap && !line.hasWindow) {
    problem = "--hue-wrap needs --window";
  } else if (line.areaGiven && !line.hasWindow) {
    problem = "--min-area and --max-area need --window";
  } else if (line.tracking.referenceKind != referenceDefault && !line.hasWindow) {
    problem = "--ref needs --window";
  } else if (!line.tracking.region.empty() && !line.hasWindow) {
    problem = "--region needs --window";
  } else if (!line.signatures.empty() && !line.serve) {
    problem = "--signature needs --serve";
  } else if (line.serve && (line.frameGiven || !line.points.empty() || line.hasRect || !line.outPrefix.empty())) {
    problem = "--serve takes a picture or --camera, --window and --signature, only";
  } else if (line.points.empty() && !line.hasRect && !line.hasWindow && !line.serve) {
    // This test comes late so that a more telling message wins: a picture with --hue-wrap alone is
    // told that it needs --window, not that there is nothing to do.
    problem = "nothing to do: give --at, --rect, --window or --serve";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// The line is reset first, so nothing from an earlier parse can trip the "given twice" checks.
// Help and version return before the combinations are checked, so --help needs no picture. After
// parseError the line may be partly filled.
ParseOutcome parseTuneCommandLine(int argc, char** argv, TuneCommandLine& line, std::string& problem) {
  line = TuneCommandLine();
  int i = 1;
  const ParseOutcome outcome = parseOptions(tuneOptions, missingValueNames, takePicture, argc, argv, i, line, problem);
  if (outcome != parseRun) return outcome;
  return checkCombination(line, problem) ? parseRun : parseError;
}

namespace {

// A trial parse whose line and problem are thrown away; help and version do not count as running.
bool tuneRuns(int argc, char** argv) {
  TuneCommandLine line;
  std::string problem;
  return parseTuneCommandLine(argc, argv, line, problem) == parseRun;
}

// The words with the values of each --window written together split apart;
// split tells whether there was one.
std::vector<std::string> windowValuesApart(const std::vector<std::string>& words, bool& split) {
  const std::string joinedOption = "--window=";
  std::vector<std::string> mended;
  split = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool joined = word.compare(0, joinedOption.size(), joinedOption) == 0;
    const std::string values = joined ? word.substr(joinedOption.size()) : word;
    const bool afterWindow = i > 0 && words[i - 1] == "--window";
    // Only a word that starts with --window= or follows --window is searched for numbers, so the
    // "120,80" of an --at stays whole. The count is not checked: even one number sets split, and
    // the trial parse in tuneSlipAdvice decides whether the result is of use.
    const std::vector<std::string> numbers = joined || afterWindow ? integersIn(values) : std::vector<std::string>{};
    if (numbers.empty()) {
      mended.push_back(word);
      continue;
    }
    split = true;
    // The joined word held the option's name as well, so it is put back before the numbers. In the
    // other form --window was a word of its own, copied on the turn before.
    if (joined) mended.push_back("--window");
    mended.insert(mended.end(), numbers.begin(), numbers.end());
  }
  return mended;
}

}  // namespace

std::string tuneSlipAdvice(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  bool split = false;
  const std::vector<std::string> apart = windowValuesApart(words, split);
  // Advice is given only when the mended line parses as a whole. If another mistake remains, such
  // as five values instead of six, the result is empty and the user sees just the original
  // problem.
  if (split && wordsParse("huepilot-tune", apart, tuneRuns)) {
    return "--window's six values go apart, one argument each: " + commandText("huepilot-tune", apart);
  }
  return "";
}

const char* tuneUsageLine() {
  // Built on the first call and kept for the rest of the program, so the returned pointer stays
  // valid; c_str() of a local string would dangle on return.
  static const std::string usage = [] {
    return "usage: huepilot-tune" + usageOptions(tuneOptions, applyAt) + " [PICTURE]";
  }();
  return usage.c_str();
}

void printTuneHelp(std::ostream& out) {
  out << tuneUsageLine() << "\n"
      << "\n"
      << "Helps choose huepilot's colour window from a picture: PICTURE is an\n"
      << "image file, or --camera names a source to take a frame from. Colours are\n"
      << "shown as huepilot sees them: HSV on OpenCV's 8-bit scale (hue 0-" << highestHueBound << ",\n"
      << "saturation and value 0-" << highestChannelBound << ", as huepilot's window takes them; a pixel's hue\n"
      << "is at most " << hueLevels - 1 << ").\n"
      << "\n";
  // Printed from the table that the parser reads, so a row added there is accepted and explained
  // together.
  printOptionTable(out, tuneOptions);
  out.flush();
}
