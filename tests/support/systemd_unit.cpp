/*
 * Works out the arguments a systemd service passes to its program, from the text of its unit and,
 * if given, of an environment file. serviceArguments takes the settings from unitSection, gathers
 * the Environment= assignments, lets the environment file override them, and has expandCommandLine
 * split ExecStart= and put the variables in. The parsers return false with a reason in problem for
 * what they refuse, and may by then have filled part of their output.
 */
#include "support/systemd_unit.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isVariableName(const std::string& name) {
  // The casts are needed because the ctype functions are undefined for negative values, which a
  // plain char can hold.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// One C-style escape of systemd.syntax(7)'s table, text[i] being the
// backslash; i ends on its last character.
bool unescape(const std::string& text, std::size_t& i, std::string& into, std::string& problem) {
  if (i + 1 >= text.size()) {
    problem = "a backslash at the end of the value";
    return false;
  }
  const char c = text[++i];
  // The two strings run in parallel: a character's position in simple is that of its replacement
  // in meaning, so both must keep the same length and order. The final s stands for a space.
  const std::string simple = "abfnrtv\\\"'s";
  const std::string meaning = "\a\b\f\n\r\t\v\\\"' ";
  const std::size_t at = simple.find(c);
  if (at != std::string::npos) {
    into += meaning[at];
    return true;
  }
  // Exactly two hex digits: \x41 gives A, and i moves from the x to the 1.
  if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
    into += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
    i += 2;
    return true;
  }
  // Exactly three octal digits, the first being c itself: \101 gives A.
  if (c >= '0' && c <= '7' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' && text[i + 2] >= '0' &&
      text[i + 2] <= '7') {
    into += static_cast<char>(std::strtol(text.substr(i, 3).c_str(), nullptr, 8));
    i += 2;
    return true;
  }
  problem = std::string("escape \\") + c + " is not modelled";
  return false;
}

// A value split into words for "$NAME": at whitespace, quotes respected and
// removed.
bool splitValueWords(const std::string& value, std::vector<std::string>& words, std::string& problem) {
  std::size_t i = 0;
  for (;;) {
    while (i < value.size() && isBlank(value[i])) ++i;
    if (i == value.size()) return true;
    std::string word;
    // A quoted stretch joins the text around it, so a"b c"d is the single word ab cd. A bare pair
    // of quotes still yields an empty word, while a blank value yields none.
    while (i < value.size() && !isBlank(value[i])) {
      const char c = value[i++];
      if (c == '\\') {
        problem = "a backslash in a value split into words is not modelled";
        return false;
      }
      if (c != '"' && c != '\'') {
        word += c;
        continue;
      }
      const std::size_t close = value.find(c, i);
      if (close == std::string::npos) {
        problem = "an unterminated quote in a value split into words";
        return false;
      }
      word += value.substr(i, close - i);
      i = close + 1;
    }
    words.push_back(word);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> unitSection(const std::string& unitText, const std::string& section) {
  std::vector<std::pair<std::string, std::string>> settings;
  std::istringstream in(unitText);
  std::string line, current, pending;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    // Within a continued setting a leading bracket is ordinary text, so headers count only when
    // nothing is pending.
    if (pending.empty() && !text.empty() && text[0] == '[') {
      current = text.substr(1, text.find(']') - 1);
      continue;
    }
    // Blank and comment lines leave pending untouched, so a continued setting carries on after
    // them.
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.back() == '\\') {
      pending += text.substr(0, text.size() - 1) + " ";
      continue;
    }
    const std::string setting = pending + text;
    pending.clear();
    const std::size_t equals = setting.find('=');
    // Checked only after the continued lines are joined and pending is cleared, so a setting of
    // another section cannot run into the next one.
    if (current != section || equals == std::string::npos) continue;
    // Only the first equals sign splits, so the value may hold more of them. Repeated names are
    // all kept, in file order.
    settings.push_back({trimmed(setting.substr(0, equals)), trimmed(setting.substr(equals + 1))});
  }
  return settings;
}

bool splitQuotedItems(const std::string& text, std::vector<std::string>& items, std::string& problem) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) return true;
    std::string item;
    // Quotes group only when they open an item: "a b" c gives the items a b and c.
    if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i++];
      for (; i < text.size() && text[i] != quote; ++i) {
        if (text[i] != '\\') {
          item += text[i];
        } else if (!unescape(text, i, item, problem)) {
          return false;
        }
      }
      if (i == text.size()) {
        problem = "an unterminated quote";
        return false;
      }
      // Looks at the character after the closing quote; the end of the text is accepted as well as
      // a blank.
      if (++i < text.size() && !isBlank(text[i])) {
        problem = "a closing quote not followed by whitespace";
        return false;
      }
    } else {
      // A quote inside an item is an ordinary character.
      for (; i < text.size() && !isBlank(text[i]); ++i) {
        if (text[i] != '\\') {
          item += text[i];
        } else if (!unescape(text, i, item, problem)) {
          return false;
        }
      }
    }
    items.push_back(item);
  }
}

bool parseEnvironmentFile(const std::string& text, Variables& variables, std::string& problem) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && isBlank(text[i])) ++i;  // blank lines and leading blanks
    if (i == n) break;
    // On the last line find returns npos, which min turns into n. Since text[i] is not blank,
    // lineEnd is greater than i and lineEnd - 1 stays within the line.
    const std::size_t lineEnd = std::min(text.find('\n', i), n);
    if (text[i] == '#' || text[i] == ';') {
      if (text[lineEnd - 1] == '\\') {
        problem = "a comment ending in a backslash is not modelled";
        return false;
      }
      i = lineEnd;
      continue;
    }
    const std::size_t equals = text.find('=', i);
    // An equals sign beyond lineEnd belongs to a later line.
    if (equals == std::string::npos || equals > lineEnd) {  // no "=": ignored
      i = lineEnd;
      continue;
    }
    const std::string key = trimmed(text.substr(i, equals - i));
    if (!isVariableName(key)) {
      problem = "not a variable name: '" + key + "'";
      return false;
    }
    // The blanks skipped next exclude the newline; otherwise an empty value, as in A= at a line's
    // end, would take the following line as its own.
    i = equals + 1;
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    std::string value;
    if (i < n && (text[i] == '\'' || text[i] == '"')) {
      // Quoted: may span lines; the blanks after the closing quote go.
      const char quote = text[i++];
      for (; i < n && text[i] != quote; ++i) {
        // In single quotes a backslash is an ordinary character.
        if (quote == '"' && text[i] == '\\' && i + 1 < n) {
          const char next = text[++i];
          if (next == '\n') continue;  // a continuation
          // The backslash goes only before a double quote, a backslash, a backquote or a dollar
          // sign; \q keeps both characters.
          if (std::string("\"\\`$").find(next) == std::string::npos) value += '\\';
          value += next;
        } else {
          value += text[i];
        }
      }
      if (i == n) {
        problem = "an unterminated quote in the value of " + key;
        return false;
      }
      ++i;
      while (i < n && text[i] != '\n') {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
          problem = "text after the closing quote of " + key + " is not modelled";
          return false;
        }
        ++i;
      }
    } else {
      // Unquoted: to the end of the line, a backslash keeping the character
      // after it (a newline: the line goes on); trailing blanks go.
      std::size_t kept = 0;  // the value's length up to its last escaped or non-blank character
      for (; i < n && text[i] != '\n'; ++i) {
        if (text[i] == '\\' && i + 1 < n) {
          if (text[++i] == '\n') continue;
          value += text[i];
          kept = value.size();
        } else {
          value += text[i];
          if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') kept = value.size();
        }
      }
      // Drops unescaped trailing blanks: x, a backslash and three spaces leave x and one space, as
      // the escaped space set kept to 2.
      value.resize(kept);
    }
    // Replaces a value the map already held, whether from an earlier line or from the caller.
    variables[key] = value;
  }
  return true;
}

bool expandCommandLine(const std::string& execStart, const Variables& variables, std::vector<std::string>& argv,
                       std::string& problem) {
  if (execStart.find('%') != std::string::npos) {
    problem = "% specifiers are not modelled";
    return false;
  }
  std::vector<std::string> words;
  if (!splitQuotedItems(execStart, words, problem)) return false;
  if (words.empty() || std::string("@-:+!").find(words[0][0]) != std::string::npos || words[0][0] == '$') {
    problem = "the command must come first, without a prefix";
    return false;
  }
  // An unset variable counts as an empty string, not as an error.
  auto valueOf = [&](const std::string& name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
  argv.clear();
  for (const std::string& word : words) {
    // With NAME holding a b, the word $NAME becomes two arguments, and with an empty value none at
    // all. ${NAME} instead stays within its word, so x${NAME} is the one argument xa b. A $NAME
    // that is only part of a word is copied as it stands.
    if (word.size() > 1 && word[0] == '$' && isVariableName(word.substr(1))) {
      if (!splitValueWords(valueOf(word.substr(1)), argv, problem)) return false;
      continue;
    }
    std::string expanded;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '$') {
        expanded += '$';
        ++i;
      } else if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '{') {
        const std::size_t close = word.find('}', i);
        // Without a closing brace the name is empty and fails the check below, so i is never set
        // from npos.
        const std::string name = close == std::string::npos ? "" : word.substr(i + 2, close - i - 2);
        if (!isVariableName(name)) {
          problem = "not a variable reference: " + word.substr(i);
          return false;
        }
        expanded += valueOf(name);
        // Steps to the closing brace; the inserted value is not scanned again for references.
        i = close;
      } else {
        expanded += word[i];
      }
    }
    argv.push_back(expanded);
  }
  return true;
}

bool serviceArguments(const std::string& unitText, const std::string* environmentFile, std::vector<std::string>& argv,
                      std::string& problem) {
  Variables variables;
  std::string execStart;
  for (const auto& setting : unitSection(unitText, "Service")) {
    if (setting.first == "ExecStart") {
      if (!execStart.empty()) {
        problem = "more than one ExecStart=";
        return false;
      }
      // Only stored here, because Environment= lines further down also apply to the command.
      execStart = setting.second;
    } else if (setting.first == "Environment") {
      if (setting.second.find('%') != std::string::npos) {
        problem = "% specifiers are not modelled";
        return false;
      }
      std::vector<std::string> assignments;
      if (!splitQuotedItems(setting.second, assignments, problem)) return false;
      // An empty Environment= discards the assignments gathered so far.
      if (assignments.empty()) variables.clear();
      for (const std::string& assignment : assignments) {
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos || !isVariableName(assignment.substr(0, equals))) {
          problem = "not an assignment: " + assignment;
          return false;
        }
        variables[assignment.substr(0, equals)] = assignment.substr(equals + 1);
      }
    }
  }
  // Read after the whole section, so the file's values win over Environment= wherever that stands
  // in the unit. A null pointer means there is no file.
  if (environmentFile != nullptr && !parseEnvironmentFile(*environmentFile, variables, problem)) return false;
  if (execStart.empty()) {
    problem = "no ExecStart=";
    return false;
  }
  return expandCommandLine(execStart, variables, argv, problem);
}
