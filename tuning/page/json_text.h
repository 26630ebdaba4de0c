// JSON text for the tuning server's answers, written out directly: the page
// reads a few small records of numbers and strings, and the board needs no
// JSON library for that.
#ifndef HUEPILOT_JSON_TEXT_H
#define HUEPILOT_JSON_TEXT_H

#include <string>
#include <utility>
#include <vector>

// A quoted string. Quotes, backslashes and control characters are escaped;
// a byte that does not belong to well-formed UTF-8 (a camera path need not
// be) becomes U+FFFD, so the text is always valid JSON.
std::string jsonString(const std::string& text);

std::string jsonInteger(long long value);
// Three decimals; NaN and infinities, which JSON has no numbers for, as 0.
std::string jsonNumber(double value);
std::string jsonBool(bool value);

// Members and elements as JSON text already.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members);
std::string jsonArray(const std::vector<std::string>& elements);

#endif
