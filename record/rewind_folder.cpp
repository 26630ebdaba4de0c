/*
 * Turns a list of recorded frames into a folder that can be replayed. saveRewindFolder builds it
 * under a hidden temporary name: writeFolderFiles writes the pictures, then groups the frames by
 * window for the listing and the replay script, and giveFinalName renames the result. The written
 * files and the folder are synced before that rename, so a folder with its final name holds a
 * complete save. A save cut short by the end of the process leaves the hidden folder behind, which
 * removeStaleRewindSaves clears.
 */
#include "record/rewind_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/capture.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"

namespace {

// The hidden name a folder is built under: mkdtemp's pattern.
const char temporaryPrefix[] = ".rewind-partial-";

// Collects formatted pieces of a text. In the attribute the hidden this counts as argument 1, so
// the format is 2 and its values start at 3; the compiler then checks each call.
struct Text {
  std::string text;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void Text::add(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  // vsnprintf returns the length it wanted, not what fitted, so the minimum keeps the append
  // inside line: one call adds at most 511 characters.
  if (length > 0) text.append(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
}

std::string errorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Writes all of data to a new file name in dirFd; false with problem set.
bool writeNewFile(int dirFd, const std::string& name, const void* data, std::size_t length, mode_t mode,
                  const RewindSaveSettings& settings, std::string& problem) {
  // O_EXCL makes a name that is already there an error, so nothing in the folder is overwritten.
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    problem = errorText("create " + name, errno);
    return false;
  }
  const char* next = static_cast<const char*>(data);
  std::size_t left = length;
  while (left > 0) {
    // settings.write may take less than it was given, as write does; the loop goes on from where
    // it stopped. An interrupted call is simply repeated.
    const ssize_t written = settings.write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk. The text is made
      // before close, which could change errno.
      problem = errorText("write " + name, written == 0 ? ENOSPC : errno);
      close(fd);
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // On the disk before the folder gets its name: a vehicle may lose power
  // right after a save.
  if (fsync(fd) != 0 || close(fd) != 0) {
    problem = errorText("write " + name, errno);
    return false;
  }
  return true;
}

// Decides where a window range ends: two frames belong together only when the same replay options
// suit both.
bool sameSettings(const RewindFrame& a, const RewindFrame& b) {
  return sameColourWindow(a.window, b.window) && a.minArea == b.minArea && a.maxArea == b.maxArea;
}

// Frames first to last (from 1) processed with one window and area bounds.
struct WindowRange {
  std::size_t first, last;
};

// Ranges cover the frames in order without gaps, and settings that come back later open a new
// range: windows A, A, B, A give 1-2, 3-3 and 4-4. No frames give no ranges.
std::vector<WindowRange> windowRanges(const std::vector<std::shared_ptr<const RewindFrame>>& frames) {
  std::vector<WindowRange> ranges;
  for (std::size_t k = 1; k <= frames.size(); ++k) {
    if (ranges.empty() || !sameSettings(*frames[ranges.back().first - 1], *frames[k - 1])) {
      ranges.push_back({k, k});
    } else {
      ranges.back().last = k;
    }
  }
  return ranges;
}

// The options and integers after --camera and --serial that replay a frame
// processed with frame's window and area bounds.
std::string replayArguments(const RewindFrame& frame, const std::string& refOption) {
  // Only the window and the area bounds come from the frame; the other settings keep their
  // defaults.
  TrackingSettings settings;
  settings.window = frame.window;
  settings.minArea = frame.minArea;
  settings.maxArea = frame.maxArea;
  std::string text;
  for (const std::string& part :
       {trackingArguments(settings, optionsOnly), refOption, colourWindowNumbers(frame.window), std::string("0")}) {
    // An empty part, such as a refOption that was not given, is skipped together with its space.
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  }
  return text;
}

// Needs at least one frame, as it reads the first and the last; saveRewindFolder turns an empty
// list away before this.
std::string framesText(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                       const std::vector<WindowRange>& ranges, const std::string& refOption,
                       const std::string& stamp) {
  const double start = frames.front()->time;
  Text text;
  text.add("# huepilot rewind %s: %zu frames over %.3f s\n", stamp.c_str(), frames.size(),
           frames.back()->time - start);
  // The picture pattern goes in as a value, not as part of the format, so that its percent sign
  // reaches the file unchanged.
  text.add("# Frame k is file %s (6k+1); 000001.png and the five files before\n", "%06d.png");
  text.add("# each frame are links to it, for the frame that sizes the images and the\n");
  text.add("# five dropped before each processed one. Replay:\n");
  text.add("#   sh replay.sh [RANGE] [huepilot's OPTIONS such as --serial LINE], or\n");
  text.add("#   huepilot --camera DIR/%s --serial LINE OPTIONS\n", "%06d.png");
  text.add("# with the OPTIONS of a window range below. Replayed with them, huepilot\n");
  text.add("# sends the recorded commands for the frames of that range: its commands\n");
  text.add("# with those numbers.\n");
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    text.add("# range %zu: frames %zu-%zu: %s\n", r + 1, ranges[r].first, ranges[r].last,
             replayArguments(*frames[ranges[r].first - 1], refOption).c_str());
  }
  if (ranges.size() > 1) {
    text.add("# The window changed during the recording: no single window replays\n");
    text.add("# every frame's command.\n");
  }
  long previous = frames.front()->number;
  for (const auto& frame : frames) {
    // Run numbers that jump show what was not kept: from 10 to 12 the line names frame 11, from 10
    // to 15 it names 11-14.
    if (frame->number == previous + 2) {
      text.add("# run frame %ld was not kept (the recorder was busy)\n", previous + 1);
    } else if (frame->number > previous + 2) {
      text.add("# run frames %ld-%ld were not kept (the recorder was busy)\n", previous + 1, frame->number - 1);
    }
    previous = frame->number;
  }
  text.add("# frame run_frame seconds hMin hMax sMin sMax vMin vMax hue_wrap min_area max_area command line\n");
  for (std::size_t k = 1; k <= frames.size(); ++k) {
    const RewindFrame& f = *frames[k - 1];
    const ColourWindow& w = f.window;
    text.add("%zu %ld %.3f %u %u %u %u %u %u %s %u %u %s %s\n", k, f.number, f.time - start, w.hMin, w.hMax, w.sMin,
             w.sMax, w.vMin, w.vMax, w.hueWrap ? "wrap" : "plain", f.minArea, f.maxArea, f.command.c_str(),
             f.whole ? "whole" : "cut");
  }
  return text.text;
}

// Writes a shell script with one case branch per range, each holding that range's options in full,
// so that the script does not have to read frames.txt.
std::string replayScript(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                         const std::vector<WindowRange>& ranges, const std::string& refOption) {
  Text text;
  text.add("#!/bin/sh\n");
  text.add("# Replays this recording through huepilot: sh replay.sh [RANGE] [OPTIONS],\n");
  text.add("# with the window of RANGE (default 1; frames.txt lists the ranges) and\n");
  text.add("# huepilot's OPTIONS, such as --serial /dev/ttyUSB0. HUEPILOT names the\n");
  text.add("# program (default huepilot).\n");
  text.add("dir=$(dirname \"$0\")\n");
  text.add("range=1\n");
  // A first argument that starts with a digit is the range and is shifted away; what remains in $@
  // goes to huepilot, ahead of the recorded options and integers.
  text.add("case \"$1\" in [0-9]*) range=$1; shift ;; esac\n");
  text.add("case \"$range\" in\n");
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    text.add("  %zu)  # frames %zu-%zu\n", r + 1, ranges[r].first, ranges[r].last);
    text.add("    exec \"${HUEPILOT:-huepilot}\" --camera \"$dir/%s\" \"$@\" %s ;;\n", "%06d.png",
             replayArguments(*frames[ranges[r].first - 1], refOption).c_str());
  }
  text.add("  *) echo \"replay.sh: no window range $range (1 to %zu)\" >&2; exit 2 ;;\n", ranges.size());
  text.add("esac\n");
  return text.text;
}

// Every file of the folder into dirFd; false with problem set.
bool writeFolderFiles(int dirFd, const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                      const RewindSaveSettings& settings, const std::string& stamp, std::string& problem) {
  for (std::size_t k = 1; k <= frames.size(); ++k) {
    const std::vector<unsigned char>& png = frames[k - 1]->png;
    // With framesSkipped at 5, as frames.txt tells it, frame 1 is picture 7 with links 1 to 6, and
    // frame 2 is picture 13 with links 8 to 12. The numbers run on without a hole, so a reader
    // that counts upwards finds every picture.
    const long own = static_cast<long>(framesSkipped + 1) * static_cast<long>(k) + 1;
    const std::string name = rewindPictureName(own);
    if (!writeNewFile(dirFd, name, png.data(), png.size(), 0644, settings, problem)) return false;
    // Frame 1 has one link more than the others, for the picture that sizes the images.
    const long firstLink = k == 1 ? 1 : own - framesSkipped;
    for (long link = firstLink; link < own; ++link) {
      const std::string linkName = rewindPictureName(link);
      // Hard links cost no room for the repeated pictures. Where one cannot be made, the picture
      // is written again as a file of its own.
      if (linkat(dirFd, name.c_str(), dirFd, linkName.c_str(), 0) != 0 &&
          !writeNewFile(dirFd, linkName, png.data(), png.size(), 0644, settings, problem)) {
        return false;
      }
    }
  }
  const std::vector<WindowRange> ranges = windowRanges(frames);
  const std::string text = framesText(frames, ranges, settings.refOption, stamp);
  const std::string script = replayScript(frames, ranges, settings.refOption);
  // The last fsync is for the folder itself: the names and links in it must be on the disk as well
  // as the files' bytes.
  return writeNewFile(dirFd, "frames.txt", text.data(), text.size(), 0644, settings, problem) &&
         writeNewFile(dirFd, "replay.sh", script.data(), script.size(), 0755, settings, problem) &&
         fsync(dirFd) == 0;
}

// Renames temporary to dir/base, or to dir/base-2, -3, ... when taken;
// an existing folder is never replaced. True with folder set.
bool giveFinalName(const std::string& temporary, const std::string& dir, const std::string& base,
                   std::string& folder, std::string& problem) {
  for (int suffix = 1; suffix < 1000; ++suffix) {
    folder = dir + "/" + base + (suffix == 1 ? "" : "-" + std::to_string(suffix));
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0) return true;
    // The name is taken, so the next suffix is tried: base, then base-2, up to base-999. Other
    // errors, save those of a missing no-replace rename, end the search.
    if (errno == EEXIST || errno == ENOTEMPTY) continue;
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system without the no-replace rename: look first.
    struct stat existing;
    // A plain rename can replace an empty folder, hence the look at the name before it.
    if (lstat(folder.c_str(), &existing) == 0) continue;
    if (rename(temporary.c_str(), folder.c_str()) == 0) return true;
    break;
  }
  problem = errorText("rename to " + folder, errno);
  return false;
}

}  // namespace

RewindSaveSettings rewindSaveSettings(const std::string& dir, const std::string& refOption) {
  // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
  // process: a file another thread makes between the two calls gets 022. A mask of 027 gives
  // folders the mode 0750.
  const mode_t mask = umask(022);
  umask(mask);
  return RewindSaveSettings{dir, refOption, ::write, static_cast<mode_t>(0777 & ~mask)};
}

// Must agree with the %06d.png pattern in frames.txt and replay.sh: 7 becomes 000007.png, and a
// number over six digits just grows longer.
std::string rewindPictureName(long k) {
  char name[32];
  std::snprintf(name, sizeof name, "%06ld.png", k);
  return name;
}

// Read folder only after true: a failed rename leaves the name it tried there. problem is set only
// on false.
bool saveRewindFolder(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                      const RewindSaveSettings& settings, std::time_t now, std::string& folder,
                      std::string& problem) {
  const std::string dir = settings.dir.empty() ? "." : settings.dir;
  std::tm utc;
  char stamp[32] = "";
  if (gmtime_r(&now, &utc) != NULL) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // Built inside dir, so that the final rename stays on one file system. mkdtemp replaces the six
  // X in place.
  std::string temporary = dir + "/" + temporaryPrefix + "XXXXXX";
  std::string detail;
  bool saved = false;
  if (frames.empty()) {
    detail = "no frames kept yet";
  } else if (mkdtemp(&temporary[0]) == NULL) {
    detail = errorText("create a folder", errno);
  } else {
    // mkdtemp makes it private; the folder gets the mode of any new one.
    const int dirFd = open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      detail = errorText("open " + temporary, errno);
    } else {
      // The rename comes last and only when all before it succeeded, so an unfinished folder keeps
      // its hidden name. dirFd stays valid through the rename.
      saved = fchmod(dirFd, settings.folderMode) == 0 && writeFolderFiles(dirFd, frames, settings, stamp, detail) &&
              giveFinalName(temporary, dir, std::string("rewind-") + stamp, folder, detail);
      close(dirFd);
    }
    if (!saved) {
      // The error_code form does not throw on a failed removal, and detail keeps the reason the
      // save failed.
      std::error_code ignored;
      std::filesystem::remove_all(temporary, ignored);
    } else {
      // The new name on the disk too.
      const int parentFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // The folder is complete and named by now, so a failure here does not turn the save into a
      // failed one.
      if (parentFd >= 0) {
        fsync(parentFd);
        close(parentFd);
      }
    }
  }
  if (!saved) problem = "rewind: not saved under " + dir + ": " + detail;
  return saved;
}

// Must not run while a save into dir is under way, as it would remove the folder being built.
void removeStaleRewindSaves(const std::string& dir) {
  std::error_code error;
  // A folder that cannot be read ends the loop quietly through error.
  for (std::filesystem::directory_iterator entry(dir.empty() ? "." : dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // sizeof counts the closing null character, which is no part of the prefix.
    if (name.compare(0, sizeof temporaryPrefix - 1, temporaryPrefix) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(entry->path(), ignored);
    }
  }
}
