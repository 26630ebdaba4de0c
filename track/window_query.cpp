#include "track/window_query.h"

#include "common/option_values.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A leading zero ("008", "-0", "-05"), which the kept file refuses too:
// the page writes every integer in its one plain form.
bool hasLeadingZero(const std::string& text) {
  const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > digits && text[digits] == '0' && (digits == 1 || text.size() > 1);
}

}  // namespace

std::string percentDecoded(const std::string& text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

QueryFields queryFields(const std::string& query) {
  QueryFields fields;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      fields.emplace_back(percentDecoded(piece.substr(0, equals), true),
                          equals == std::string::npos ? std::string() : percentDecoded(piece.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return fields;
}

std::size_t queryFieldCount(const QueryFields& fields, const std::string& name) {
  std::size_t count = 0;
  for (const auto& field : fields) count += field.first == name ? 1 : 0;
  return count;
}

std::string queryFieldValue(const QueryFields& fields, const std::string& name) {
  for (const auto& field : fields) {
    if (field.first == name) return field.second;
  }
  return "";
}

bool queryInteger(const QueryFields& fields, const char* name, long low, long high, long& value) {
  // A bound given twice is as doubtful as one not given.
  if (queryFieldCount(fields, name) != 1) return false;
  const std::string text = queryFieldValue(fields, name);
  // The page sends plain integers: at most ten characters, no '+', no
  // leading zero and no NUL byte, which the decimal reader would stop at.
  long long number;
  if (text.size() > 10 || text[0] == '+' || hasLeadingZero(text) || text.find('\0') != std::string::npos ||
      !parseDecimal(text.c_str(), number) || number < low || number > high) {
    return false;
  }
  value = static_cast<long>(number);
  return true;
}

namespace {
const long widestBound = 65535;  // above every bound's range, within every long
}  // namespace

bool windowFromFields(const QueryFields& fields, ColourWindow& window) {
  for (const ColourWindowBound& bound : colourWindowBounds) {
    long value;
    // Any plain number a bound holds; its range is the window's one check.
    if (!queryInteger(fields, bound.name, 0, widestBound, value)) return false;
    window.*bound.field = static_cast<unsigned int>(value);
  }
  if (boundOutsideRange(window) != NULL) return false;
  // As huepilot's --hue-wrap: hMin above hMax goes round the hue circle.
  long wrap = 0;
  if (queryFieldCount(fields, "hueWrap") > 0 && !queryInteger(fields, "hueWrap", 0, 1, wrap)) return false;
  window.hueWrap = wrap == 1;
  return true;
}

bool windowFromQuery(const std::string& query, ColourWindow& window) {
  return windowFromFields(queryFields(query), window);
}

bool signatureWindowFromQuery(const std::string& query, int signatures, int& signature, ColourWindow& window) {
  const QueryFields fields = queryFields(query);
  long number = 1;
  if (queryFieldCount(fields, "signature") > 0 && !queryInteger(fields, "signature", 1, signatures, number)) {
    return false;
  }
  if (!windowFromFields(fields, window)) return false;
  if (number > 1) window.hueWrap = true;
  signature = static_cast<int>(number);
  return true;
}
