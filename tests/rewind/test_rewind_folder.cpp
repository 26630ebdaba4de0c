// The rewind's memory keeps the newest frames within its seconds and bytes,
// and a save writes a folder that replays as an image sequence, or nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "rewind/rewind_buffer.h"
#include "rewind/rewind_folder.h"
#include "track/frame_pipeline.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

// Drives the recording buffer and the folder writer directly with hand-made frames, so that times,
// sizes and frame numbers are exact. Buffer tests push frames through keepRewindFrame and compare
// what stays, while folder tests call saveRewindFolder with a fixed time into a fresh temporary
// directory and read back names, inodes and text. Full disks, slow disks and disk sizes come in
// through the hooks of RewindSaveSettings, whose state lies in globals or statics and has to be
// set before the save. The slow-save test joins both halves: a saver thread and a recording loop
// share one buffer and one mutex.
std::shared_ptr<const RewindFrame> frameAt(double time, std::size_t bytes) {
  auto frame = std::make_shared<RewindFrame>();
  frame->time = time;
  frame->png.assign(bytes, 0);
  return frame;
}

// The times come out in the buffer's own order, so comparing them checks that frames stay oldest
// first as well as which ones stay.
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
  // Both bounds are inclusive. With 1 second and a newest frame at 1.5, the frame at 0.5 is
  // exactly 1 second old and stays, while the one at 0 goes. 300 bytes fit a limit of 300, but a
  // single frame of 300 bytes under a limit of 250 empties the buffer, the older frame included.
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
    // The buffer's byte count is a running figure, so it is checked against a fresh sum of the
    // frames; if the two drifted apart, the byte limit would be applied to a wrong total.
    EXPECT_EQ(buffer.bytes, total);
  }
}

// Under an address-space limit the recording stops growing while less than
// its 48 MB reserve is left; below the most it once held it reuses that
// memory, and a limit down to nothing is not lowered again.
TEST(RewindBuffer, GrowsOnlyWithTheAddressSpaceReserveLeft) {
  const std::size_t mega = std::size_t(1) << 20, none = SIZE_MAX;
  struct Case {
    const char* name;
    std::vector<std::size_t> kept;  // frames' bytes, pushed in order
    std::size_t dropBelow;          // then the limit lowered to this (0: not lowered)
    std::size_t left;               // address space left
    bool mayGrow;
  };
  // The last row holds three frames of 1 MB, so its most is 3 MB. Lowering the limit to 2 MB drops
  // one, and growing back from 2 MB is allowed with only 1 MB of address space left. The third row
  // has the same kind of shortage but already stands at its most, so it may not grow.
  const Case cases[] = {
      {"no limit", {mega, mega}, 0, none, true},
      {"the reserve exactly", {mega, mega}, 0, 48 * mega, true},
      {"a byte less than the reserve, at its most", {mega, mega}, 0, 48 * mega - 1, false},
      {"nothing kept yet, little left", {}, 0, mega, false},
      {"below its most after a lowering", {mega, mega, mega}, 2 * mega, mega, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RewindBuffer buffer;
    buffer.seconds = 1000;
    buffer.byteLimit = 100 * mega;
    double time = 0;
    for (std::size_t bytes : c.kept) keepRewindFrame(buffer, frameAt(time++, bytes));
    if (c.dropBelow) {
      buffer.byteLimit = c.dropBelow;
      // Assigning the limit evicts nothing by itself; the next push does. A frame of zero bytes
      // triggers that trimming without adding to the total.
      keepRewindFrame(buffer, frameAt(time++, 0));
    }
    EXPECT_EQ(rewindMayGrow(buffer, c.left), c.mayGrow);
  }
  RewindBuffer keepsNothing;
  keepsNothing.byteLimit = 0;
  EXPECT_TRUE(rewindMayGrow(keepsNothing, 0));
}

// Random noise gives the encoder no flat areas that could hide a loss. The maximum norm is the
// largest difference in any channel of any pixel, so 0 means the decoded picture is identical.
TEST(RewindBuffer, EncodesLosslessly) {
  cv::Mat frame(48, 64, CV_8UC3);
  cv::randu(frame, 0, 256);
  std::vector<unsigned char> png;
  ASSERT_TRUE(encodeRewindFrame(frame, png));
  const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(decoded.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(decoded, frame, cv::NORM_INF), 0);
}

const ColourWindow orange = {8, 24, 150, 255, 120, 255, false};
// The lower hue bound is above the upper one, which goes with the wrap flag. 4294967295 is the
// largest 32-bit unsigned value, so a bound printed as a signed number would show up as -1 in the
// folder's text.
const ColourWindow red = {170, 10, 100, 255, 4294967295u, 4294967295u, true};

// The fill value sets both the content and the length of the picture: fills 1, 2 and 3 give 101,
// 102 and 103 bytes. The pictures can thus be told apart, and the write budgets of the failure
// test rest on these sizes.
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
  // Run frame 5 is left out on purpose, to bring out the note about a frame not kept. The changed
  // window and area bound of the third frame split the recording into two replay ranges.
  return {recorded(4, 10.0, orange, "D,87,-87", true, 1), recorded(6, 10.25, orange, "D,0,0", false, 2),
          recorded(7, 10.5, red, "D,-61,61", true, 3, 50)};
}

// A directory iterator gives no fixed order, so the names pass through a set to come out sorted.
// Names that begin with a dot are listed too, which lets the tests notice leftover temporaries.
std::vector<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return std::vector<std::string>(names.begin(), names.end());
}

// Gives 0 when the file cannot be read, so two missing files would compare equal; the caller
// checks the folder's listing first.
ino_t inodeOf(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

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
  // Only the finished folder may be in the directory, with no temporary beside it.
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"rewind-20261220T153012Z"});

  std::vector<std::string> expected;
  // Three frames take 1 + 3 * 6 = 19 files.
  for (int i = 1; i <= 19; ++i) expected.push_back(rewindPictureName(i));
  expected.push_back("frames.txt");
  expected.push_back("replay.sh");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(entries(folder), expected);
  // Frame k is file 6k+1, the one processed; the first file and the five
  // dropped before each frame are the same file.
  for (int i = 1; i <= 19; ++i) {
    // Files 2 to 7 belong to frame 1, 8 to 13 to frame 2 and 14 to 19 to frame 3: (8 + 4) / 6 = 2
    // and (19 + 4) / 6 = 3. File 1 needs the special case, since (1 + 4) / 6 is 0.
    const int k = i <= 7 ? 1 : (i + 4) / 6;
    SCOPED_TRACE(rewindPictureName(i));
    // Equal inodes mean hard links, so each picture's bytes are on the disk once although six or
    // seven names lead to them.
    EXPECT_EQ(inodeOf(folder + "/" + rewindPictureName(i)), inodeOf(folder + "/" + rewindPictureName(6 * k + 1)));
    const std::vector<unsigned char>& png = frames[k - 1]->png;
    EXPECT_EQ(readFile(folder + "/" + rewindPictureName(i)), std::string(png.begin(), png.end()));
  }

  const std::string text = readFile(folder + "/frames.txt");
  // Seconds count from the first frame in the folder, not from the run's clock: 10.25 - 10.0 gives
  // 0.250.
  EXPECT_EQ(dataLines(text), (std::vector<std::string>{
                                 "1 4 0.000 8 24 150 255 120 255 plain 0 1000000 D,87,-87 whole",
                                 "2 6 0.250 8 24 150 255 120 255 plain 0 1000000 D,0,0 cut",
                                 "3 7 0.500 170 10 100 255 4294967295 4294967295 wrap 50 1000000 D,-61,61 whole",
                             }));
  EXPECT_NE(text.find("# range 1: frames 1-2: 8 24 150 255 120 255 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# range 2: frames 3-3: --hue-wrap --min-area 50 170 10 100 255 4294967295 4294967295 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# run frame 5 was not kept"), std::string::npos) << text;

  const std::string script = readFile(folder + "/replay.sh");
  // The caller's own arguments go in ahead of the recorded window, so extra options can be passed
  // to the replay without disturbing the positional bounds.
  EXPECT_NE(script.find("--camera \"$dir/%06d.png\" \"$@\" 8 24 150 255 120 255 0 ;;"), std::string::npos) << script;
  EXPECT_NE(script.find("--camera \"$dir/%06d.png\" \"$@\" --hue-wrap --min-area 50 170 10 100 255 4294967295 "
                        "4294967295 0 ;;"),
            std::string::npos)
      << script;
  struct stat s;
  ASSERT_EQ(stat((folder + "/replay.sh").c_str(), &s), 0);
  EXPECT_TRUE(s.st_mode & S_IXUSR);
}

// All three saves use the same saveTime and therefore want the same name, which forces the
// suffixes -2 and -3. The last folder is the one read, to show that a suffixed save has a full
// script as well.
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
// When less than the whole length fits, the call succeeds with a short count, and only the next
// call fails. The saver thus meets a partial write before the error, as on a real disk that fills
// up.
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
  // A budget of 151 covers the first picture's 101 bytes and 50 of the second's 102, so the
  // failure names 000013.png. 316 covers all 306 picture bytes and 10 of frames.txt. The budgets
  // hold only while pictures are written before the text and links cost no writes.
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
    // The budget is a global that the previous case has used up, so it is set anew before each
    // save.
    budget = c.budget;
    std::string folder, problem;
    EXPECT_FALSE(saveRewindFolder(frames, settings, saveTime, folder, problem));
    EXPECT_EQ(problem, "rewind: not saved under " + dir.path + ": " + c.detail);
    // Even the folder begun for the save must be gone after the failure.
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

TEST(RewindFolder, ADirectoryThatCannotHoldItIsReported) {
  TempDir dir;
  std::ofstream(dir.file("plain-file")) << "x";
  std::string folder, problem;
  EXPECT_FALSE(saveRewindFolder(threeFrames(), rewindSaveSettings(dir.file("plain-file"), ""), saveTime, folder,
                                problem));
  EXPECT_EQ(problem, "rewind: not saved under " + dir.file("plain-file") + ": create a folder: Not a directory");
  // An empty list of frames is refused with its own message, and the listing below shows that it
  // leaves no folder behind.
  EXPECT_FALSE(saveRewindFolder({}, rewindSaveSettings(dir.path, ""), saveTime, folder, problem));
  EXPECT_EQ(problem, "rewind: not saved under " + dir.path + ": no frames kept yet");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"plain-file"});
}

// The partial folder has a picture in it, so the removal must take contents too. The file
// .rewind-notes shares only the start of the prefix and must stay, as must the finished save.
TEST(RewindFolder, StaleTemporariesGoAndSavesStay) {
  TempDir dir;
  std::filesystem::create_directory(dir.file(".rewind-partial-abc123"));
  std::ofstream(dir.file(".rewind-partial-abc123/000007.png")) << "x";
  std::filesystem::create_directory(dir.file("rewind-20261220T153012Z"));
  std::ofstream(dir.file(".rewind-notes")) << "x";
  removeStaleRewindSaves(dir.path);
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{".rewind-notes", "rewind-20261220T153012Z"}));
}

// PNG bytes of the frames alive, whoever holds them.
std::atomic<long long> aliveBytes{0};

// Counts the bytes up here and down in the deleter, which runs when the last owner lets go. The
// total therefore covers frames that the buffer has dropped but a save still holds, which the
// buffer's own frame list could not show.
std::shared_ptr<const RewindFrame> countedFrame(long number, double time, std::size_t bytes) {
  RewindFrame* frame = new RewindFrame();
  frame->number = number;
  frame->time = time;
  frame->window = ColourWindow{50, 70, 150, 255, 150, 255, false};
  frame->minArea = defaultMinBlobArea;
  frame->maxArea = defaultMaxBlobArea;
  frame->command = "D,0,0";
  frame->whole = true;
  frame->png.assign(bytes, 0x42);
  aliveBytes += static_cast<long long>(bytes);
  return std::shared_ptr<const RewindFrame>(frame, [](const RewindFrame* gone) {
    aliveBytes -= static_cast<long long>(gone->png.size());
    delete gone;
  });
}

// A disk that takes 5 ms for each write.
ssize_t slowWrite(int fd, const void* data, size_t length) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ::write(fd, data, length);
}

// A save of a full memory on a slow disk while the recording goes on at
// 1000 frames a second: the frames alive, the save's and the memory's
// together, never pass the bound by more than the one frame being kept;
// the save holds every frame it began with, and the memory the newest.
TEST(RewindBuffer, ASlowSaveHoldsNoMoreThanTheBoundAndOneFrame) {
  const std::size_t frameBytes = 10000;
  std::mutex lock;
  RewindBuffer buffer;
  buffer.seconds = 1000;
  buffer.byteLimit = 40 * frameBytes;
  long number = 0;
  // Forty frames of 10000 bytes fill the limit of 400000 exactly, so from here on each new frame
  // needs room made for it.
  for (; number < 40; ++number) keepRewindFrame(buffer, countedFrame(number + 1, number * 0.001, frameBytes));
  ASSERT_EQ(aliveBytes.load(), 40ll * static_cast<long long>(frameBytes));

  TempDir dir;
  std::atomic<bool> saving{true};
  std::string folder, problem;
  bool saved = false;
  std::thread saver([&] {
    // The hold gets the very mutex that the recording loop locks around keepRewindFrame. It lives
    // on this thread's stack and outlasts the save, which reaches it through the context pointer.
    RewindSaveHold hold{&buffer, &lock, {}};
    holdForSave(hold);
    RewindSaveSettings settings = rewindSaveSettings(dir.path, "");
    settings.write = slowWrite;
    // The lambda captures nothing and gets the hold back from the context. Letting frame k go once
    // it is written frees its memory during the save, instead of keeping all forty until the end.
    settings.frameWritten = [](void* context, std::size_t k) {
      letSavedFrameGo(*static_cast<RewindSaveHold*>(context), k);
    };
    settings.context = &hold;
    saved = saveRewindFolder(hold.frames, settings, saveTime, folder, problem);
    endSaveHold(hold);
    // Set last, since it ends the recording loop. The result strings and the saved flag are read
    // only after the join.
    saving = false;
  });
  long long peak = 0;
  while (saving) {
    // The frame counts as alive before the buffer makes room for it, which is the one frame
    // allowed above the bound.
    std::shared_ptr<const RewindFrame> frame = countedFrame(number + 1, number * 0.001, frameBytes);
    ++number;
    {
      std::lock_guard<std::mutex> locked(lock);
      // Moving the pointer leaves this loop without a share in the frame, so the peak measured
      // below counts only what the buffer and the save hold.
      keepRewindFrame(buffer, std::move(frame));
    }
    peak = std::max(peak, aliveBytes.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  saver.join();
  std::printf("[ figures  ] a slow save of a full memory of 400 kB, %ld frames kept meanwhile: at most %lld kB alive\n",
              number - 40, peak / 1000);
  ASSERT_TRUE(saved) << problem;
  // The count began at 40, so more than 80 means that over a full memory's worth of frames arrived
  // during the save.
  EXPECT_GT(number, 80) << "the save was too quick to show anything";
  EXPECT_LE(peak, static_cast<long long>(buffer.byteLimit + frameBytes));
  EXPECT_EQ(dataLines(readFile(folder + "/frames.txt")).size(), 40u);
  EXPECT_EQ(buffer.frames.back()->number, number);
  EXPECT_EQ(buffer.heldBytes, 0u);
  buffer.frames.clear();
  // With the hold ended and the buffer cleared, a remainder here would mean that something still
  // owns a frame.
  EXPECT_EQ(aliveBytes.load(), 0);
}

// A disk whose room after the save would be under the margin (32 MB, or a
// twentieth of the disk when that is more) gets no save, and one line.
TEST(RewindFolder, ASaveThatWouldLeaveTheDiskNearlyFullIsRefused) {
  struct Case {
    unsigned long long freeMb, totalMb;
    bool saved;
  };
  // The margin for 1000 MB is 50 MB and for 100 MB it is 32 MB, as a twentieth would be just 5.
  // Exactly 50 or 32 MB free is refused because the save itself takes a few bytes and would end
  // below the margin.
  const Case cases[] = {
      {100, 1000, true}, {50, 1000, false}, {51, 1000, true}, {32, 100, false}, {33, 100, true}, {0, 100, false},
  };
  // Static, so that the hook below can read them without capturing anything.
  static unsigned long long freeBytes, totalBytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freeMb) + " MB free of " + std::to_string(c.totalMb));
    TempDir dir;
    RewindSaveSettings settings = rewindSaveSettings(dir.path, "");
    freeBytes = c.freeMb * 1000000;
    totalBytes = c.totalMb * 1000000;
    settings.diskRoom = [](const std::string&, unsigned long long& free, unsigned long long& total) {
      free = freeBytes;
      total = totalBytes;
      return true;
    };
    std::string folder, problem;
    EXPECT_EQ(saveRewindFolder(threeFrames(), settings, saveTime, folder, problem), c.saved) << problem;
    if (!c.saved) {
      const unsigned long long margin = c.totalMb / 20 > 32 ? c.totalMb / 20 : 32;
      // The need is a few hundred bytes of pictures and some text, which shows as 0 MB.
      EXPECT_EQ(problem, "rewind: not saved under " + dir.path + ": 0 MB needed, " + std::to_string(c.freeMb) +
                             " MB free, and a save leaves at least " + std::to_string(margin) +
                             " MB of the disk free");
      EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    }
  }
}

// The oldest saves go beyond the number kept, by their time and then their
// suffix; nothing else in the folder is touched.
TEST(RewindFolder, TheOldestSavesGoBeyondTheNumberKept) {
  TempDir dir;
  // Created out of time order, so the result cannot come from creation order. The suffixes 2 and
  // 10 tell a numeric comparison from a textual one, which would put -10 first.
  for (const char* save : {"rewind-20261221T070000Z", "rewind-20261221T070000Z-2", "rewind-20261221T070000Z-10",
                           "rewind-20261220T235959Z", "rewind-20261221T080000Z"}) {
    std::filesystem::create_directory(dir.file(save));
    std::ofstream(dir.file(std::string(save) + "/000007.png")) << "x";
  }
  for (const char* other : {"rewind-notes", "rewind-20261221T070000Z-x", ".rewind-partial-abc123"}) {
    std::filesystem::create_directory(dir.file(other));
  }
  // Its name is that of the oldest save, so it would be the first to go if plain files counted.
  std::ofstream(dir.file("rewind-20261219T000000Z")) << "a file, not a save";
  // Two of the five saves stay: the one at 08:00 and, of the three at 07:00, the one with the
  // highest suffix. The removed paths are expected oldest first.
  const std::vector<std::string> removed = removeOldRewindSaves(dir.path, 2);
  EXPECT_EQ(removed, (std::vector<std::string>{dir.file("rewind-20261220T235959Z"), dir.file("rewind-20261221T070000Z"),
                                               dir.file("rewind-20261221T070000Z-2")}));
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{".rewind-partial-abc123", "rewind-20261219T000000Z", "rewind-20261221T070000Z-10",
                                      "rewind-20261221T070000Z-x", "rewind-20261221T080000Z", "rewind-notes"}));
}

}  // namespace
