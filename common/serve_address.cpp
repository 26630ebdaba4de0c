/*
 * Splits the --serve text into address and port, and warns about an address that means every
 * interface. Bracketed and plain forms both end in one port check. On failure address may already
 * be overwritten, while port keeps its old value.
 */
#include "common/serve_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

bool parseServeAddress(const std::string& text, std::string& address, int& port, std::string& problem) {
  std::string portText = text;
  address = defaultServeAddress;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("]:");
    // A close of 1 is "[]:80", with nothing between the brackets.
    if (close == std::string::npos || close == 1) {
      problem = "--serve: an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    address = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
      address = text.substr(0, colon);
      portText = text.substr(colon + 1);
      if (address.empty()) {
        problem = "--serve: the address before ':' is empty";
        return false;
      }
    }
  }
  // Order matters: stol throws on empty or non-numeric text, and five digits, at most 99999, fit a
  // long.
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(portText) > 65535) {
    problem = "--serve: the port must be a number from 0 to 65535";
    return false;
  }
  port = static_cast<int>(std::stol(portText));
  return true;
}

void warnOfEveryAddress(std::ostream& err, const std::string& programName, const std::string& address) {
  // Any spelling the resolver takes for the unspecified address: "0",
  // "0.0.0.0", "::", "0:0::0".
  in_addr v4;
  in6_addr v6;
  // Compared in binary form, so spelling doesn't matter; a host name parses as neither and prints
  // nothing.
  const bool every = (inet_aton(address.c_str(), &v4) != 0 && v4.s_addr == htonl(INADDR_ANY)) ||
                     (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_any, sizeof v6) == 0);
  if (!every) return;
  err << programName << ": warning: listening on every address (" << address
      << "): the page is open to every network this machine is on" << std::endl;
}
