// The tuning page's access token: whoever has the address with it may watch
// the camera and read its pixels, so it comes from the system's random
// source and is compared in constant time.
#ifndef HUEPILOT_ACCESS_TOKEN_H
#define HUEPILOT_ACCESS_TOKEN_H

#include <string>

// Lowercase hexadecimal digits of accessTokenBytes random bytes (getrandom,
// else /dev/urandom), or an empty string when neither gives them.
const int accessTokenBytes = 16;
std::string newAccessToken();

// True when given equals expected. The time taken depends only on the
// lengths, never on where the two first differ.
bool tokenMatches(const std::string& given, const std::string& expected);

#endif
