/*
 * Reads the options of several targets into TargetSettings, checks them against each other and
 * writes them out again. The readers look at one value at a time, so what depends on other
 * options, such as whether a named signature exists, waits for checkTargetSettings once all are
 * read. The report and the argument text both take zero, an empty list or the largest rule as not
 * given. The argument text goes to the rewind's replays, so it must stay in the form the readers
 * accept.
 */
#include "apps/huepilot/target_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/option_values.h"
#include "targets/colour_codes.h"
#include "track/signature_table.h"

namespace {

// The comma-separated parts of value.
std::vector<std::string> partsOf(const char* value) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(value);
  while (std::getline(in, part, ',')) parts.push_back(part);
  // getline yields no part after a final comma, and none at all for empty text; the empty part
  // added here makes "1," two parts, so the readers see the gap and can refuse it. The empty test
  // comes first because the index would otherwise fall before the text.
  if (*value == '\0' || value[std::strlen(value) - 1] == ',') parts.push_back("");
  return parts;
}

// A signature as --target-signature takes it: a code in octal.
std::string targetSignatureText(int signature) {
  // The smallest code, 11 in octal, is 9, so a number above 8 can only be a code.
  return signature > maxSignatures ? colourCodeText(signature) : std::to_string(signature);
}

std::string numbersWithCommas(const std::vector<int>& numbers) {
  std::string text;
  for (std::size_t k = 0; k < numbers.size(); ++k) text += (k ? "," : "") + std::to_string(numbers[k]);
  return text;
}

}  // namespace

bool readSignatureOption(const char* value, TargetSettings& settings, std::string& problem) {
  const std::vector<std::string> parts = partsOf(value);
  ColourWindow window = ColourWindow();
  // The count is settled before the loop, which stops at the first bound that fails, so no index
  // runs past the parts.
  bool read = parts.size() == colourWindowBoundCount;
  for (int k = 0; read && k < colourWindowBoundCount; ++k) {
    read = parseBound(parts[static_cast<std::size_t>(k)].c_str(), window.*colourWindowBounds[k].field);
  }
  if (!read) {
    problem = "--signature: not six bounds hMin,hMax,sMin,sMax,vMin,vMax: " + quoted(value);
    return false;
  }
  // The page, the kept file and MQTT take only these ranges: a window they
  // would refuse is refused here too, rather than shown as another one.
  if (const ColourWindowBound* outside = boundOutsideRange(window)) {
    problem = std::string("--signature: ") + outside->name + " is not from 0 to " + std::to_string(outside->highest) +
              ": " + quoted(value);
    return false;
  }
  // The 1 stands for the positional window: with seven windows stored, 7 + 1 reaches 8 and another
  // is refused.
  if (settings.signatures.size() + 1 >= static_cast<std::size_t>(maxSignatures)) {
    problem = "--signature: at most " + std::to_string(maxSignatures) + " windows in all, the positional one included";
    return false;
  }
  window.hueWrap = true;
  settings.signatures.push_back(window);
  return true;
}

bool readMinFullnessOption(const char* value, TargetSettings& settings, std::string& problem) {
  double fullness;
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!parseReal(value, fullness) || !(fullness >= 0 && fullness <= 1)) {
    problem = "--min-fullness: not a number from 0 to 1: " + quoted(value);
    return false;
  }
  settings.minFullness = fullness;
  return true;
}

bool readAspectOption(const char* value, TargetSettings& settings, std::string& problem) {
  const std::vector<std::string> parts = partsOf(value);
  double low = 0, high = 0;
  // The count is tested first, as both parts are indexed after it. The negated comparisons refuse
  // NaN, and testing high alone for infinity is enough, since an infinite low needs an infinite
  // high. Equal bounds such as 1,1 pass.
  if (parts.size() != 2 || !parseReal(parts[0].c_str(), low) || !parseReal(parts[1].c_str(), high) ||
      !(low > 0) || !(high >= low) || std::isinf(high)) {
    problem = "--aspect: not MIN,MAX with 0 < MIN <= MAX (box width / height): " + quoted(value);
    return false;
  }
  settings.minAspect = low;
  settings.maxAspect = high;
  return true;
}

bool readTargetOption(const char* value, TargetSettings& settings, std::string& problem) {
  if (std::strcmp(value, "largest") == 0) {
    settings.choice.rule = targetLargest;
  } else if (std::strcmp(value, "sticky") == 0) {
    settings.choice.rule = targetSticky;
  } else {
    problem = "--target: not largest or sticky: " + quoted(value);
    return false;
  }
  return true;
}

// A signature 1 to 8, or a colour code as users write it: 2 to 5 octal
// digits 1 to 7, the tags' signatures ("12" is code 10). -1 for neither.
int targetSignatureOf(const std::string& part) {
  long long n;
  // The length decides the reading: one character is a signature, more can only be a code. So "8"
  // is signature 8, while "18" and "10" are neither, as 8 and 0 are not tags.
  if (part.size() == 1) return parseDecimal(part.c_str(), n) && n >= 1 && n <= maxSignatures ? static_cast<int>(n) : -1;
  if (part.size() < static_cast<std::size_t>(fewestCodeTags) || part.size() > static_cast<std::size_t>(mostCodeTags)) {
    return -1;
  }
  std::vector<int> tags;
  for (const char c : part) {
    if (c < '1' || c > '7') return -1;
    tags.push_back(c - '0');
  }
  return colourCodeNumber(tags);
}

bool readTargetSignatureOption(const char* value, TargetSettings& settings, std::string& problem) {
  std::vector<int> signatures;
  for (const std::string& part : partsOf(value)) {
    const int signature = targetSignatureOf(part);
    // Picks the message: "19" was meant as a code and gets the code's line, while "9", "x" or an
    // empty part gets the signatures' line.
    if (signature < 0 && part.size() >= 2 && std::all_of(part.begin(), part.end(), isDigit)) {
      problem = "--target-signature: not a colour code of 2 to 5 octal digits 1 to 7 such as 12: " + quoted(value);
      return false;
    }
    if (signature < 0) {
      problem = "--target-signature: not signatures 1 to " + std::to_string(maxSignatures) + " such as 2,1: " +
                quoted(value);
      return false;
    }
    signatures.push_back(signature);
  }
  // Stored once every part is read, so a refused value changes nothing; a repeated option replaces
  // the earlier list. Order and duplicates stay as typed.
  settings.choice.signatures = signatures;
  return true;
}

bool readColourCodeOption(const char* value, TargetSettings& settings, std::string& problem) {
  std::vector<int> marked;
  for (const std::string& part : partsOf(value)) {
    long long n;
    // A code's digits are octal: signature 8 cannot be a tag.
    if (!parseDecimal(part.c_str(), n) || n < 1 || n > 7) {
      problem = "--colour-code: not signatures 1 to 7 such as 1,2: " + quoted(value);
      return false;
    }
    // Marking is a set, so duplicates are dropped here and the rest sorted below: "2,1,2" becomes
    // 1,2.
    if (std::find(marked.begin(), marked.end(), n) == marked.end()) marked.push_back(static_cast<int>(n));
  }
  std::sort(marked.begin(), marked.end());
  settings.codeSignatures = marked;
  return true;
}

bool readHoldOption(const char* value, TargetSettings& settings, std::string& problem) {
  long long frames;
  // The upper limit also keeps the cast below within a 32-bit long.
  if (!parseDecimal(value, frames) || frames < 1 || frames > 1000000) {
    problem = "--hold: not a number of processed frames from 1 to 1000000: " + quoted(value);
    return false;
  }
  settings.holdFrames = static_cast<long>(frames);
  return true;
}

namespace {

bool marked(const TargetSettings& settings, int signature) {
  return std::find(settings.codeSignatures.begin(), settings.codeSignatures.end(), signature) !=
         settings.codeSignatures.end();
}

// A code --target-signature names is made of marked signatures alone.
bool checkTargetCode(const TargetSettings& settings, int code, std::string& problem) {
  // Takes the tags from the last octal digit to the first: code 12 is 10, so 10 % 8 gives tag 2,
  // then 10 / 8 leaves 1, the other tag, and the next division ends the loop.
  for (int rest = code; rest > 0; rest /= 8) {
    if (!marked(settings, rest % 8)) {
      problem = "--target-signature " + colourCodeText(code) + ": signature " + std::to_string(rest % 8) +
                " is not marked with --colour-code";
      return false;
    }
  }
  return true;
}

}  // namespace

bool checkTargetSettings(const TargetSettings& settings, std::string& problem) {
  // The positional window is signature 1, so one --signature makes the count 2 and signature 3 is
  // refused.
  const int count = static_cast<int>(settings.signatures.size()) + 1;
  for (const int signature : settings.choice.signatures) {
    if (signature > maxSignatures) {
      if (!checkTargetCode(settings, signature, problem)) return false;
    } else if (signature > count) {
      problem = "--target-signature " + std::to_string(signature) + ": there are " + std::to_string(count) +
                " signatures (the positional window and " + std::to_string(count - 1) + " --signature)";
      return false;
    }
  }
  // This also covers the codes accepted above: their tags are all marked, and each marked
  // signature must exist here.
  for (const int signature : settings.codeSignatures) {
    if (signature > count) {
      problem = "--colour-code " + std::to_string(signature) + ": there are " + std::to_string(count) +
                " signatures (the positional window and " + std::to_string(count - 1) + " --signature)";
      return false;
    }
  }
  return true;
}

void reportTargetSettings(std::ostream& out, const TargetSettings& settings) {
  for (std::size_t k = 0; k < settings.signatures.size(); ++k) {
    // Numbering starts at 2 because the list leaves out the positional window, signature 1.
    out << "signature " << k + 2 << ": " << colourWindowNumbers(settings.signatures[k]) << std::endl;
  }
  if (settings.minFullness > 0) out << "blob fullness: at least " << settings.minFullness << std::endl;
  if (settings.minAspect > 0) out << "blob aspect: " << settings.minAspect << " to " << settings.maxAspect << std::endl;
  if (settings.choice.rule == targetSticky) out << "target: sticky" << std::endl;
  if (!settings.choice.signatures.empty()) {
    out << "target signatures:";
    for (const int s : settings.choice.signatures) out << " " << targetSignatureText(s);
    out << std::endl;
  }
  if (!settings.codeSignatures.empty()) out << "colour code tags: signatures " << numbersWithCommas(settings.codeSignatures) << std::endl;
  if (settings.holdFrames > 0) out << "hold: " << settings.holdFrames << " frames" << std::endl;
}

std::string targetSettingsArguments(const TargetSettings& settings) {
  // Each option ends in a space, so the caller can append more directly; replayOptions does so and
  // trims the last one. A sticky target held for 3 frames gives "--target sticky --hold 3 ".
  std::string text;
  for (const ColourWindow& window : settings.signatures) text += "--signature " + colourWindowWithCommas(window) + " ";
  if (settings.minFullness > 0) text += "--min-fullness " + decimalText(settings.minFullness) + " ";
  if (settings.minAspect > 0) text += "--aspect " + decimalText(settings.minAspect) + "," + decimalText(settings.maxAspect) + " ";
  if (settings.choice.rule == targetSticky) text += "--target sticky ";
  if (!settings.choice.signatures.empty()) {
    text += "--target-signature ";
    for (std::size_t k = 0; k < settings.choice.signatures.size(); ++k) {
      // Codes go back to octal digits here: 10 in decimal would be refused when read again.
      text += (k ? "," : "") + targetSignatureText(settings.choice.signatures[k]);
    }
    text += " ";
  }
  if (!settings.codeSignatures.empty()) text += "--colour-code " + numbersWithCommas(settings.codeSignatures) + " ";
  if (settings.holdFrames > 0) text += "--hold " + std::to_string(settings.holdFrames) + " ";
  return text;
}
