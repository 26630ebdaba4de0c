/*
 * Saves the kept frames as a numbered image folder that can be replayed, and clears out old or
 * abandoned folders. saveRewindFolder checks the disk's room, then builds everything in a hidden
 * directory made by mkdtemp: pictures first, frames.txt and replay.sh after them. Only a complete
 * directory is renamed to its final name, so the rename is the step that makes a save visible.
 * removeOldRewindSaves recognises those final names, while removeStaleRewindSaves looks for the
 * hidden prefix, so neither touches the other's folders. Failures travel up as a text in problem
 * or detail rather than as exceptions.
 */
#include "rewind/rewind_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "camera/capture.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"

namespace {

// The hidden name a folder is built under: mkdtemp's pattern.
const char temporaryPrefix[] = ".rewind-partial-";

struct Text {
  std::string text;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Formats into a fixed buffer, so one call adds at most 511 characters. vsnprintf returns the
// length the full result would have had, which is why it is capped before the append; a negative
// result adds nothing.
void Text::add(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0) text.append(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
}

std::string errorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Writes all of data to a new file name in dirFd; false with problem set.
bool writeNewFile(int dirFd, const std::string& name, const void* data, std::size_t length, mode_t mode,
                  const RewindSaveSettings& settings, std::string& problem) {
  // O_EXCL makes an existing name an error, so a picture or text already in the folder is never
  // overwritten.
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    problem = errorText("create " + name, errno);
    return false;
  }
  const char* next = static_cast<const char*>(data);
  std::size_t left = length;
  while (left > 0) {
    // A write may take only part of the data: with 1000 bytes left and 600 written, the next turn
    // offers the remaining 400. An interrupted call is simply repeated.
    const ssize_t written = settings.write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk instead of with a stale
      // error.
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

// Compares just the values that replayArguments puts on the command line; two frames equal here
// can be replayed by the same command.
bool sameSettings(const RewindFrame& a, const RewindFrame& b) {
  return sameColourWindow(a.window, b.window) && a.minArea == b.minArea && a.maxArea == b.maxArea &&
         a.region == b.region;
}

// Frames first to last (from 1) processed with one window, area bounds and
// region.
struct WindowRange {
  std::size_t first, last;
};

// Grows the last range while a frame matches that range's first frame, and opens a new one
// otherwise. Only neighbours are joined: settings A, A, B, A give the ranges 1-2, 3-3 and 4-4. The
// ranges cover all frames in order without gaps, and no frames give no ranges.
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
  TrackingSettings settings;
  settings.window = frame.window;
  settings.minArea = frame.minArea;
  settings.maxArea = frame.maxArea;
  settings.region = frame.region;
  std::string text;
  // The options come first and the plain integers last. Empty parts are skipped so that they leave
  // no double space.
  for (const std::string& part :
       {trackingArguments(settings, optionsOnly), refOption, colourWindowNumbers(frame.window), std::string("0")}) {
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  }
  return text;
}

// Needs at least one frame, since it reads front() and back(); saveRewindFolder turns an empty
// list away before this is reached. Times are written relative to the first frame.
std::string framesText(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                       const std::vector<WindowRange>& ranges, const std::string& refOption,
                       const std::string& stamp) {
  const double start = frames.front()->time;
  Text text;
  text.add("# huepilot rewind %s: %zu frames over %.3f s\n", stamp.c_str(), frames.size(),
           frames.back()->time - start);
  // The picture pattern goes in as an argument, because inside the format its %06d would be taken
  // as a conversion.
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
  // Starting from the first frame's own number means that frame reports no gap. Run frames 10, 12
  // and 16 then give "run frame 11" and "run frames 13-15".
  long previous = frames.front()->number;
  for (const auto& frame : frames) {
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

// Writes one case branch per window range, numbered from 1 as in frames.txt, so both texts must be
// built from the same ranges.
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
  // A first argument that begins with a digit is taken as the range and shifted away, leaving only
  // huepilot's options in "$@".
  text.add("case \"$1\" in [0-9]*) range=$1; shift ;; esac\n");
  text.add("case \"$range\" in\n");
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    text.add("  %zu)  # frames %zu-%zu\n", r + 1, ranges[r].first, ranges[r].last);
    // The caller's "$@" stands before the range's arguments because those end in plain integers.
    // With exec the script's exit status is huepilot's own.
    text.add("    exec \"${HUEPILOT:-huepilot}\" --camera \"$dir/%s\" \"$@\" %s ;;\n", "%06d.png",
             replayArguments(*frames[ranges[r].first - 1], refOption).c_str());
  }
  text.add("  *) echo \"replay.sh: no window range $range (1 to %zu)\" >&2; exit 2 ;;\n", ranges.size());
  text.add("esac\n");
  return text.text;
}

// Every file of the folder into dirFd; false with problem set. The texts
// come first, so that each frame may go once its pictures are written.
bool writeFolderFiles(int dirFd, const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                      const RewindSaveSettings& settings, const std::string& stamp, std::string& problem) {
  const std::vector<WindowRange> ranges = windowRanges(frames);
  const std::string text = framesText(frames, ranges, settings.refOption, stamp);
  const std::string script = replayScript(frames, ranges, settings.refOption);
  for (std::size_t k = 1; k <= frames.size(); ++k) {
    const std::vector<unsigned char>& png = frames[k - 1]->png;
    // With five frames skipped, frame 1 becomes file 7 and frame 2 file 13.
    const long own = static_cast<long>(framesSkipped + 1) * static_cast<long>(k) + 1;
    const std::string name = rewindPictureName(own);
    if (!writeNewFile(dirFd, name, png.data(), png.size(), 0644, settings, problem)) return false;
    // Fills the numbers up to the frame's own file: 1 to 6 for frame 1, 8 to 12 for frame 2. The
    // sequence must have no holes, as huepilot reads it by counting.
    const long firstLink = k == 1 ? 1 : own - framesSkipped;
    for (long link = firstLink; link < own; ++link) {
      const std::string linkName = rewindPictureName(link);
      // A link that cannot be made is replaced by a full copy, so the save also works on file
      // systems without hard links.
      if (linkat(dirFd, name.c_str(), dirFd, linkName.c_str(), 0) != 0 &&
          !writeNewFile(dirFd, linkName, png.data(), png.size(), 0644, settings, problem)) {
        return false;
      }
    }
    // Comes after the frame's links, since a failed link still needs the png data. The callback
    // may release the frame, but the loop goes on reading frames.size(), so the list must keep its
    // length.
    if (settings.frameWritten != nullptr) settings.frameWritten(settings.context, k);
  }
  // The last fsync puts the directory's entries on the disk; syncing the files alone covers their
  // contents but not necessarily their names.
  return writeNewFile(dirFd, "frames.txt", text.data(), text.size(), 0644, settings, problem) &&
         writeNewFile(dirFd, "replay.sh", script.data(), script.size(), 0755, settings, problem) &&
         fsync(dirFd) == 0;
}

// Renames temporary to dir/base, or to dir/base-2, -3, ... when taken;
// an existing folder is never replaced. True with folder set.
bool giveFinalName(const std::string& temporary, const std::string& dir, const std::string& base,
                   std::string& folder, std::string& problem) {
  // The limit of 999 matches isSaveName, which accepts at most three digits; a larger suffix would
  // make folders that removeOldRewindSaves does not recognise.
  for (int suffix = 1; suffix < 1000; ++suffix) {
    folder = dir + "/" + base + (suffix == 1 ? "" : "-" + std::to_string(suffix));
    // The kernel checks and renames in one step here, so a folder that appears in the meantime is
    // not replaced.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST || errno == ENOTEMPTY) continue;
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system without the no-replace rename: look first.
    struct stat existing;
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
    if (lstat(folder.c_str(), &existing) == 0) continue;
    if (rename(temporary.c_str(), folder.c_str()) == 0) return true;
    break;
  }
  problem = errorText("rename to " + folder, errno);
  return false;
}

// Whether the save of frames leaves dir's disk its margin; problem says
// why not. A disk whose room is unknown is tried.
bool leavesDiskMargin(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                      const RewindSaveSettings& settings, const std::string& dir, std::string& problem) {
  unsigned long long freeBytes = 0, totalBytes = 0;
  if (settings.diskRoom == nullptr || !settings.diskRoom(dir, freeBytes, totalBytes)) return true;
  unsigned long long needed = 64 * 1024;  // the texts and the folder itself, generously
  // Each picture is counted once, because its hard links share the same data.
  for (const auto& frame : frames) needed += frame->png.size();
  // The larger bound wins: a 400 MB disk keeps 32 MB free since 5% is only 20 MB, while a 2000 MB
  // disk keeps 100 MB.
  const unsigned long long margin =
      std::max(rewindDiskMarginBytes, static_cast<unsigned long long>(totalBytes * rewindDiskMarginShare));
  // The first test guards the subtraction, which is unsigned and would wrap to a huge number if
  // needed exceeded freeBytes.
  if (freeBytes >= needed && freeBytes - needed >= margin) return true;
  Text text;
  text.add("%llu MB needed, %llu MB free, and a save leaves at least %llu MB of the disk free", needed / 1000000,
           freeBytes / 1000000, margin / 1000000);
  problem = text.text;
  return false;
}

// A save's folder name: rewind-YYYYMMDDTHHMMSSZ with an optional -N;
// its stamp and N (1 without) when it is one.
bool isSaveName(const std::string& name, std::string& stamp, long& suffix) {
  const std::string prefix = "rewind-";
  const std::size_t stampLength = 16;  // 20261221T073000Z
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + stampLength) return false;
  stamp = name.substr(prefix.size(), stampLength);
  for (std::size_t i = 0; i < stampLength; ++i) {
    const char c = stamp[i];
    // Position 8 must hold the T and position 15 the Z; the other fourteen must be digits.
    const bool expected = i == 8 ? c == 'T' : i == 15 ? c == 'Z' : c >= '0' && c <= '9';
    if (!expected) return false;
  }
  const std::string rest = name.substr(prefix.size() + stampLength);
  suffix = 1;
  if (rest.empty()) return true;
  // Allows a dash and one to three digits.
  if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-') return false;
  suffix = 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    suffix = suffix * 10 + (rest[i] - '0');
  }
  // giveFinalName starts its suffixes at 2, so "-0" and "-1" are not names of saves. "-12" is read
  // as 1, then 1 * 10 + 2 = 12.
  return suffix >= 2;
}

}  // namespace

bool systemDiskRoom(const std::string& dir, unsigned long long& freeBytes, unsigned long long& totalBytes) {
  struct statvfs room;
  if (statvfs(dir.c_str(), &room) != 0) return false;
  // Widened before multiplying, so that the product does not overflow where the block counts are
  // 32 bits wide.
  freeBytes = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
  totalBytes = static_cast<unsigned long long>(room.f_blocks) * room.f_frsize;
  return true;
}

// Collects all saves before deleting, because which ones are oldest is known only after sorting. A
// negative keep removes nothing and 0 removes every save found.
std::vector<std::string> removeOldRewindSaves(const std::string& dir, int keep) {
  struct Save {
    std::string stamp;
    long suffix;
    std::filesystem::path path;
  };
  std::vector<Save> saves;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dir.empty() ? "." : dir, error), end; !error && entry != end;
       entry.increment(error)) {
    Save save;
    std::error_code ignored;
    // is_directory follows links, so symbolic links are excluded separately: a link to a folder
    // elsewhere is not a save.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored) &&
        isSaveName(entry->path().filename().string(), save.stamp, save.suffix)) {
      save.path = entry->path();
      saves.push_back(save);
    }
  }
  // The stamp has a fixed width with the year first, so text order is time order. Suffixes compare
  // as numbers, which puts -10 after -2.
  std::sort(saves.begin(), saves.end(), [](const Save& a, const Save& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.suffix < b.suffix;
  });
  std::vector<std::string> removed;
  // Adding keep to i avoids subtracting from an unsigned size when there are fewer saves than
  // keep. With 10 saves and keep 8, indexes 0 and 1 go.
  for (std::size_t i = 0; keep >= 0 && i + static_cast<std::size_t>(keep) < saves.size(); ++i) {
    std::error_code ignored;
    // remove_all returns the largest value on failure; that save is left out of the result and the
    // loop goes on with the next.
    if (std::filesystem::remove_all(saves[i].path, ignored) != static_cast<std::uintmax_t>(-1)) {
      removed.push_back(saves[i].path.string());
    }
  }
  return removed;
}

RewindSaveSettings rewindSaveSettings(const std::string& dir, const std::string& refOption) {
  // umask can only be read by setting it, so the old mask is put back at once. A mask of 022 gives
  // folders the mode 0755.
  const mode_t mask = umask(022);
  umask(mask);
  RewindSaveSettings settings{dir, refOption, ::write, static_cast<mode_t>(0777 & ~mask)};
  return settings;
}

std::string rewindPictureName(long k) {
  // Six digits is the minimum width, not a limit: 1000000 becomes "1000000.png", as the pattern
  // %06d would also give.
  char name[32];
  std::snprintf(name, sizeof name, "%06ld.png", k);
  return name;
}

bool saveRewindFolder(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                      const RewindSaveSettings& settings, std::time_t now, std::string& folder,
                      std::string& problem) {
  const std::string dir = settings.dir.empty() ? "." : settings.dir;
  std::tm utc;
  char stamp[32] = "";
  if (gmtime_r(&now, &utc) != NULL) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // Built inside dir itself so that the final rename stays on one file system. mkdtemp replaces
  // the six X characters in place.
  std::string temporary = dir + "/" + temporaryPrefix + "XXXXXX";
  std::string detail;
  bool saved = false;
  // The branches run from cheapest to most costly, and each failing one has filled detail. Nothing
  // exists on the disk before mkdtemp succeeds, so the first two need no cleaning up.
  if (frames.empty()) {
    detail = "no frames kept yet";
  } else if (!leavesDiskMargin(frames, settings, dir, detail)) {
  } else if (mkdtemp(&temporary[0]) == NULL) {
    detail = errorText("create a folder", errno);
  } else {
    // mkdtemp makes it private; the folder gets the mode of any new one.
    const int dirFd = open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      detail = errorText("open " + temporary, errno);
    } else {
      // The rename must stay last: until it succeeds the directory still has its temporary name,
      // which is what the removal below relies on.
      saved = fchmod(dirFd, settings.folderMode) == 0 && writeFolderFiles(dirFd, frames, settings, stamp, detail) &&
              giveFinalName(temporary, dir, std::string("rewind-") + stamp, folder, detail);
      close(dirFd);
    }
    if (!saved) {
      std::error_code ignored;
      std::filesystem::remove_all(temporary, ignored);
    } else {
      // The new name on the disk too.
      const int parentFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // Done on a best-effort basis: the save is already complete, so a failure here does not turn
      // it into an error.
      if (parentFd >= 0) {
        fsync(parentFd);
        close(parentFd);
      }
    }
  }
  if (!saved) problem = "rewind: not saved under " + dir + ": " + detail;
  return saved;
}

// Must not run while a save into the same dir is under way, as it would delete that save's
// temporary folder too.
void removeStaleRewindSaves(const std::string& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dir.empty() ? "." : dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // The array's size includes the terminating zero, hence the minus one.
    if (name.compare(0, sizeof temporaryPrefix - 1, temporaryPrefix) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(entry->path(), ignored);
    }
  }
}
