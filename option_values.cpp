/*
 * Turns the text of option values into numbers, or into a camera's index or name. parseBound and
 * parseCameraSource both rely on parseDecimal to refuse blanks and trailing characters.
 */
#include "option_values.h"

#include <climits>
#include <cstdlib>

bool parseDecimal(const char* text, long long& value) {
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digits < '0' || *digits > '9') {
    return false;
  }
  char* end = NULL;
  value = std::strtoll(text, &end, 10);
  return *end == '\0';
}

bool parseBound(const char* text, unsigned int& bound) {
  long long value;
  if (!parseDecimal(text, value) || value < -2147483648LL || value > 4294967295LL) {
    return false;
  }
  // The mask keeps the low 32 bits, so -1 becomes 4294967295 and both spellings give the same
  // bound.
  bound = static_cast<unsigned int>(value & 0xFFFFFFFFLL);
  return true;
}

bool looksLikeOption(const char* arg) { return arg[0] == '-' && (arg[1] == '-' || arg[1] == 'h'); }

void parseCameraSource(const char* value, int& index, std::string& name) {
  long long number;
  if (value[0] != '-' && value[0] != '+' && parseDecimal(value, number) && number <= INT_MAX) {
    index = static_cast<int>(number);
    name.clear();
  } else {
    index = -1;
    name = value;
  }
}
