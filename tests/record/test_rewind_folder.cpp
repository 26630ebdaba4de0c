// The rewind's memory keeps the newest frames within its seconds and bytes,
// and a save writes a folder that replays as an image sequence, or nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "record/rewind_buffer.h"
#include "record/rewind_folder.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

// Only the time and the picture's size matter to the buffer's two bounds, so the picture is just
// that many zero bytes.
std::shared_ptr<const RewindFrame> frameAt(double time, std::size_t bytes) {
  auto frame = std::make_shared<RewindFrame>();
  frame->time = time;
  frame->png.assign(bytes, 0);
  return frame;
}

// Times come in the buffer's own order, so comparing them with a list checks the order of the kept
// frames as well as which ones stayed.
std::vector<double> keptTimes(const RewindBuffer& buffer) {
  std::vector<double> times;
  for (const auto& frame : buffer.frames) times.push_back(frame->time);
  return times;
}

TEST(RewindBuffer, KeepsTheNewestFramesWithinItsSecondsAndBytes) {
  struct Case {
    const char* name;
    double seconds;
    std::size_t byteLimit;
    std::vector<std::pair<double, std::size_t>> pushed;  // time, bytes
    std::vector<double> kept;
  };
  // The bounds are inclusive. With 1 s and a newest frame at 1.5, the frame at 0.5 is exactly 1 s
  // old and stays while the one at 0 goes; 300 bytes fit a limit of 300, but with 250 the oldest
  // goes and 200 remain. In the last case dropping the frame of 100 bytes still leaves 300 over
  // 250, so the newest goes too and the buffer ends empty.
  const Case cases[] = {
      {"all within", 10, 1000, {{0, 100}, {1, 100}, {2, 100}}, {0, 1, 2}},
      {"older than the seconds", 1, 1000, {{0, 10}, {0.5, 10}, {1, 10}, {1.5, 10}}, {0.5, 1, 1.5}},
      {"over the bytes", 10, 250, {{0, 100}, {1, 100}, {2, 100}}, {1, 2}},
      {"exactly the bytes", 10, 300, {{0, 100}, {1, 100}, {2, 100}}, {0, 1, 2}},
      {"one frame over the bytes alone", 10, 250, {{0, 100}, {1, 300}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RewindBuffer buffer;
    buffer.seconds = c.seconds;
    buffer.byteLimit = c.byteLimit;
    std::size_t total = 0;
    for (const auto& p : c.pushed) keepRewindFrame(buffer, frameAt(p.first, p.second));
    for (const auto& frame : buffer.frames) total += frame->png.size();
    EXPECT_EQ(keptTimes(buffer), c.kept);
    // The buffer carries its byte count along as frames come and go; a count that drifted from the
    // real sum would make it drop too many frames or too few.
    EXPECT_EQ(buffer.bytes, total);
  }
}

TEST(RewindBuffer, EncodesLosslessly) {
  cv::Mat frame(48, 64, CV_8UC3);
  // Noise over the full range of a byte leaves a lossy encoding no smooth areas in which to pass
  // unnoticed.
  cv::randu(frame, 0, 256);
  std::vector<unsigned char> png;
  ASSERT_TRUE(encodeRewindFrame(frame, png));
  // IMREAD_UNCHANGED keeps the channels and depth as stored, so the type check below sees what was
  // encoded and not a conversion by the reader. A zero NORM_INF then means that no channel of any
  // pixel differs.
  const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(decoded.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(decoded, frame, cv::NORM_INF), 0);
}

const ColourWindow orange = {8, 24, 150, 255, 120, 255, false};
// The first bound is above the second, which goes with the wrap flag, and the largest 32-bit
// unsigned values must come out in full, not as -1.
const ColourWindow red = {170, 10, 100, 255, 4294967295u, 4294967295u, true};

// The fill sets both content and length: fills 1, 2 and 3 give 101, 102 and 103 bytes. Different
// contents expose swapped pictures, and the failed-save test computes its budgets from these
// lengths.
std::shared_ptr<const RewindFrame> recorded(long number, double time, ColourWindow window, const char* command,
                                            bool whole, unsigned char fill, unsigned int minArea = 0) {
  auto frame = std::make_shared<RewindFrame>();
  frame->number = number;
  frame->time = time;
  frame->window = window;
  frame->minArea = minArea;
  frame->maxArea = 1000000;
  frame->command = command;
  frame->whole = whole;
  frame->png.assign(100 + fill, fill);  // the folder does not read the pictures
  return frame;
}

// Three frames, the last with another window and area bound.
std::vector<std::shared_ptr<const RewindFrame>> threeFrames() {
  return {recorded(4, 10.0, orange, "D,87,-87", true, 1), recorded(6, 10.25, orange, "D,0,0", false, 2),
          recorded(7, 10.5, red, "D,-61,61", true, 3, 50)};
}

// A directory is listed in no particular order, so the set sorts the names for comparison. Names
// starting with a dot are included, which lets a leftover temporary show up.
std::vector<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return std::vector<std::string>(names.begin(), names.end());
}

// Two names with the same inode in one folder are hard links to one file. A failed stat gives 0,
// so callers check first that the names exist.
ino_t inodeOf(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// Comment lines are left out here; the tests look for the ranges and the gaps in the whole text
// instead.
std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') result.push_back(line);
  }
  return result;
}

// 2026-12-20 15:30:12 UTC.
const std::time_t saveTime = 1797780612;

TEST(RewindFolder, HoldsTheSequenceTheFramesAndTheReplayPerWindow) {
  TempDir dir;
  const auto frames = threeFrames();
  std::string folder, problem;
  ASSERT_TRUE(saveRewindFolder(frames, rewindSaveSettings(dir.path, ""), saveTime, folder, problem)) << problem;
  EXPECT_EQ(folder, dir.path + "/rewind-20261220T153012Z");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"rewind-20261220T153012Z"});

  std::vector<std::string> expected;
  // Three frames take 1 + 6 * 3 = 19 picture names.
  for (int i = 1; i <= 19; ++i) expected.push_back(rewindPictureName(i));
  expected.push_back("frames.txt");
  expected.push_back("replay.sh");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(entries(folder), expected);
  // Frame k is file 6k+1, the one processed; the first file and the five
  // dropped before each frame are the same file.
  for (int i = 1; i <= 19; ++i) {
    // Files 1 to 7 belong to frame 1, 8 to 13 to frame 2 and 14 to 19 to frame 3: (8 + 4) / 6 = 2
    // and (19 + 4) / 6 = 3. File 1 needs the separate case, as (1 + 4) / 6 is 0.
    const int k = i <= 7 ? 1 : (i + 4) / 6;
    SCOPED_TRACE(rewindPictureName(i));
    EXPECT_EQ(inodeOf(folder + "/" + rewindPictureName(i)), inodeOf(folder + "/" + rewindPictureName(6 * k + 1)));
    const std::vector<unsigned char>& png = frames[k - 1]->png;
    EXPECT_EQ(readFile(folder + "/" + rewindPictureName(i)), std::string(png.begin(), png.end()));
  }

  const std::string text = readFile(folder + "/frames.txt");
  // Seconds count from the first kept frame, so 10.25 becomes 0.250, while the second column keeps
  // the run's own frame number.
  EXPECT_EQ(dataLines(text), (std::vector<std::string>{
                                 "1 4 0.000 8 24 150 255 120 255 plain 0 1000000 D,87,-87 whole",
                                 "2 6 0.250 8 24 150 255 120 255 plain 0 1000000 D,0,0 cut",
                                 "3 7 0.500 170 10 100 255 4294967295 4294967295 wrap 50 1000000 D,-61,61 whole",
                             }));
  // Neighbouring frames with equal settings share a range. Frame 3 changes the window and the
  // least area, so it starts range 2; options that do not apply, such as a least area of 0, are
  // left out.
  EXPECT_NE(text.find("# range 1: frames 1-2: 8 24 150 255 120 255 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# range 2: frames 3-3: --hue-wrap --min-area 50 170 10 100 255 4294967295 4294967295 0\n"),
            std::string::npos)
      << text;
  // The run's numbers go 4, 6, 7, and the gap has to be stated.
  EXPECT_NE(text.find("# run frame 5 was not kept"), std::string::npos) << text;

  const std::string script = readFile(folder + "/replay.sh");
  EXPECT_NE(script.find("--camera \"$dir/%06d.png\" \"$@\" 8 24 150 255 120 255 0 ;;"), std::string::npos) << script;
  EXPECT_NE(script.find("--camera \"$dir/%06d.png\" \"$@\" --hue-wrap --min-area 50 170 10 100 255 4294967295 "
                        "4294967295 0 ;;"),
            std::string::npos)
      << script;
  struct stat s;
  ASSERT_EQ(stat((folder + "/replay.sh").c_str(), &s), 0);
  EXPECT_TRUE(s.st_mode & S_IXUSR);
}

// All three saves use the same time and so want the same name; the second gets -2, and no earlier
// save is overwritten. The extra options land between the caller's own arguments and the window.
TEST(RewindFolder, ATakenNameGetsASuffixAndTheReferenceGoesIntoTheReplay) {
  TempDir dir;
  const auto frames = threeFrames();
  std::vector<std::string> folders;
  for (int i = 0; i < 3; ++i) {
    std::string folder, problem;
    ASSERT_TRUE(saveRewindFolder(frames, rewindSaveSettings(dir.path, "--ref 100.5,7"), saveTime, folder, problem))
        << problem;
    folders.push_back(folder);
  }
  const std::string base = dir.path + "/rewind-20261220T153012Z";
  EXPECT_EQ(folders, (std::vector<std::string>{base, base + "-2", base + "-3"}));
  EXPECT_NE(readFile(base + "-3/replay.sh").find("\"$@\" --ref 100.5,7 8 24 150 255 120 255 0 ;;"),
            std::string::npos);
}

// A write seam that takes budget bytes in all, then fails as a full disk.
long budget = 0;
// Like write on a disk filling up, it first takes a part and returns the short count, and only the
// next call fails with ENOSPC. The saving code therefore has to carry on after a short write to
// reach the error.
ssize_t writeWithinBudget(int fd, const void* data, size_t length) {
  if (budget <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t taken = std::min(length, static_cast<size_t>(budget));
  budget -= static_cast<long>(taken);
  return ::write(fd, data, taken);
}

TEST(RewindFolder, AFailedSaveLeavesNothingAndSaysWhyOnOneLine) {
  const auto frames = threeFrames();
  const long pictures = 101 + 102 + 103;
  struct Case {
    long budget;
    const char* detail;
  };
  // Budget 0 fails on the first picture. With 151, the first takes 101 and the second gets 50 of
  // its 102 bytes. With 316, all three fit in 306 and frames.txt gets 10. The last case works only
  // if each picture is written once, its other names being links, and before frames.txt.
  const Case cases[] = {
      {0, "write 000007.png: No space left on device"},
      {101 + 50, "write 000013.png: No space left on device"},
      {pictures + 10, "write frames.txt: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    TempDir dir;
    RewindSaveSettings settings = rewindSaveSettings(dir.path, "");
    settings.write = writeWithinBudget;
    // The budget is shared and used up by each save, so every case sets it afresh.
    budget = c.budget;
    std::string folder, problem;
    EXPECT_FALSE(saveRewindFolder(frames, settings, saveTime, folder, problem));
    EXPECT_EQ(problem, "rewind: not saved under " + dir.path + ": " + c.detail);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

TEST(RewindFolder, ADirectoryThatCannotHoldItIsReported) {
  TempDir dir;
  // A plain file in the directory's place makes creating a folder fail with ENOTDIR even for root,
  // whom permission bits would not stop.
  std::ofstream(dir.file("plain-file")) << "x";
  std::string folder, problem;
  EXPECT_FALSE(saveRewindFolder(threeFrames(), rewindSaveSettings(dir.file("plain-file"), ""), saveTime, folder,
                                problem));
  EXPECT_EQ(problem, "rewind: not saved under " + dir.file("plain-file") + ": create a folder: Not a directory");
  // With no frames the save is refused before anything is left in the directory, as the last check
  // shows.
  EXPECT_FALSE(saveRewindFolder({}, rewindSaveSettings(dir.path, ""), saveTime, folder, problem));
  EXPECT_EQ(problem, "rewind: not saved under " + dir.path + ": no frames kept yet");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"plain-file"});
}

TEST(RewindFolder, StaleTemporariesGoAndSavesStay) {
  TempDir dir;
  std::filesystem::create_directory(dir.file(".rewind-partial-abc123"));
  // The temporary is not empty, so removing it has to take its contents along.
  std::ofstream(dir.file(".rewind-partial-abc123/000007.png")) << "x";
  std::filesystem::create_directory(dir.file("rewind-20261220T153012Z"));
  // This name shares only the start of the temporaries' prefix and must survive the clean-up.
  std::ofstream(dir.file(".rewind-notes")) << "x";
  removeStaleRewindSaves(dir.path);
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{".rewind-notes", "rewind-20261220T153012Z"}));
}

}  // namespace
