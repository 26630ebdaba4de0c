// A raw 8-bit serial line, opened non-blocking, with bounded-retry transfers.
#ifndef HUEPILOT_SERIALCOMM_H
#define HUEPILOT_SERIALCOMM_H

class SerialComm {
 public:
  SerialComm();
  ~SerialComm();

  // Opens path and sets it up as a raw line at the terminal speed code speed
  // (for example B230400). Returns -1 when the open fails (errno tells why),
  // otherwise 0, even when the line settings could not be applied.
  // A descriptor already held is closed first.
  int connect(char* path, unsigned int speed);
  // Discards both queues, then closes the device.
  void disconnect();
  // Discards both queues.
  void flush();

  // One write or read call; its result unchanged.
  int simple_write(char* data, int length);
  int simple_read(char* data, int length);

  // Transfer length bytes with at most timeout/100 attempts, 100 us apart.
  // Return the number of bytes transferred.
  int writeData(char* data, int length, int timeout);
  int readData(char* data, int length, int timeout);

  // The device's descriptor; -1 until a connect succeeds and after one fails.
  // After disconnect it keeps the number of the closed descriptor.
  int fd;

 private:
  // Whether fd is a descriptor this object opened and has not closed. Every
  // operation on a line that is not open touches no descriptor, so a closed
  // number that the process has since reused is never written or closed.
  bool isOpen;
};

#endif
