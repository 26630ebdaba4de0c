// Files that take lines one at a time (--blobs-out): what may be such a
// file, and lines written so that it only ever holds whole ones.
#ifndef HUEPILOT_LINE_FILE_H
#define HUEPILOT_LINE_FILE_H

#include <string>

// Why the descriptor fd, open for writing, is no place for lines, or ""
// when it is one: a regular file of a file system that keeps what is
// written, a FIFO, or a character device that opened for writing (a
// terminal, /dev/null; /dev/full too, which takes writes and fails them).
// The files of /proc, /sys and their kin are the kernel's controls, not
// storage: refused, as are block devices.
std::string lineFileRefusal(int fd);

// Writes line whole to fd; 0, or the errno of the write that failed. On a
// regular file (regular true) a line the file could not take whole (a full
// disk, a size limit) is cut back off the file, which so ends on its last
// whole line; a FIFO takes a line of up to PIPE_BUF (4096) bytes in one
// piece.
int writeWholeLine(int fd, bool regular, const std::string& line);

#endif
