/*
 * Makes the hexadecimal access token and checks a presented one against it. Failure to get random
 * bytes travels up as an empty string, which the comparison never accepts.
 */
#include "tuning/page/access_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace {

bool randomBytes(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop carries
    // on from what is already filled.
    const ssize_t n = getrandom(buffer + filled, size - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == size) return true;
  // Kernels without getrandom: the device gives the same bytes.
  std::FILE* device = std::fopen("/dev/urandom", "rb");
  if (device == nullptr) return false;
  // Starts again at the front of the buffer, overwriting any bytes a broken-off loop left there.
  const bool ok = std::fread(buffer, 1, size, device) == size;
  std::fclose(device);
  return ok;
}

}  // namespace

std::string newAccessToken() {
  unsigned char bytes[accessTokenBytes];
  if (!randomBytes(bytes, sizeof bytes)) return "";
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 gives digits[10] and digits[7], "a7".
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool tokenMatches(const std::string& given, const std::string& expected) {
  // Every byte of expected is looked at whatever given holds; a length
  // difference only sets the result.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    // Differences are gathered with OR, so a later matching byte cannot clear an earlier mismatch.
    difference |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0 && !expected.empty();
}
