/*
 * Turns roff manual source into sections keyed by heading and answers questions about their tags
 * and examples. The constructor stores each section's lines still in roff, and the query methods
 * convert them to shown text when called. A macro line passes through ShownText, which splits it
 * with MacroArguments and resolves escapes last. An unreadable file, an unknown escape or a
 * missing section throws std::runtime_error.
 */
#include "support/manual_page.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace do2zo4::support {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  // For an empty file this insertion sets failbit on the string stream, but str() still returns an
  // empty string.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The text a roff line shows, for the escapes the manual uses. Anything else is an error, so a
// new escape cannot slip past the comparisons below unread.
std::string Unescape(std::string_view roff) {
  static const std::map<std::string, std::string, std::less<>> kNamed = {
      {"aq", "'"}, {"dq", "\""}, {"ti", "~"}, {"ha", "^"}, {"mu", "\xC3\x97"}};
  std::string text;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\') {
      text += roff[i];
      continue;
    }
    // A lone backslash at the end of the line gives NUL here, which matches no branch and ends in
    // the throw.
    const char next = i + 1 < roff.size() ? roff[i + 1] : '\0';
    if (next == '-' || next == 'e') {
      text += next == '-' ? '-' : '\\';
      ++i;
    } else if (next == '~') {
      text += ' ';
      ++i;
    } else if (next == '&' || next == '%') {
      ++i;
    } else if (next == 'f' && i + 2 < roff.size()) {
      i += 2;  // a font change: \fB, \fI, \fR
    } else if (next == '(' && i + 3 < roff.size()) {
      const auto named = kNamed.find(roff.substr(i + 2, 2));
      if (named == kNamed.end())
        throw std::runtime_error("unknown escape in: " + std::string(roff));
      text += named->second;
      // With the loop's own increment this passes all four characters, as in \(aq.
      i += 3;
    } else {
      throw std::runtime_error("unknown escape in: " + std::string(roff));
    }
  }
  return text;
}

std::vector<std::string> MacroArguments(std::string_view line) {
  std::vector<std::string> words;
  // The macro name ends at the first blank; a line without one has no arguments and skips the
  // loop.
  size_t i = line.find(' ');
  while (i != std::string_view::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      // Without a closing quote, end is npos and substr clamps the huge length, so the word takes
      // the rest of the line.
      word = line.substr(i + 1, end - i - 1);
      i = end == std::string_view::npos ? end : end + 1;
    } else {
      const size_t end = line.find(' ', i);
      word = line.substr(i, end - i);
      i = end;
    }
    words.push_back(word);
  }
  return words;
}

std::string ShownText(std::string_view line) {
  if (line.empty() || line[0] != '.') return Unescape(line);
  // For ".BR a" the blank is at 3, giving "BR"; with no blank, the length clamps to the rest of
  // the line.
  const std::string macro(line.substr(1, line.find(' ') - 1));
  const std::vector<std::string> words = MacroArguments(line);
  std::string text;
  // .B and .I join their words with blanks; the alternating macros join them directly.
  const std::string separator = macro.size() == 1 ? " " : "";
  // Words are joined while still escaped, so Unescape runs exactly once: ".BR foo (1)" shows
  // "foo(1)".
  for (size_t i = 0; i < words.size(); ++i) text += (i > 0 ? separator : "") + words[i];
  return Unescape(text);
}

ManualPage::ManualPage(const std::string& roff) {
  std::string section;
  for (const std::string& line : Lines(roff)) {
    if (line.starts_with(".SH ")) {
      section.clear();
      for (const std::string& word : MacroArguments(line)) {
        section += (section.empty() ? "" : " ") + Unescape(word);
      }
      // Creates the entry even if no lines follow, so Section finds an empty section instead of
      // throwing. A repeated heading adds to the earlier lines.
      sections_[section];
    } else if (line.starts_with(".TH ")) {
      header_ = MacroArguments(line);
    } else if (!section.empty()) {
      sections_[section].push_back(line);
    }
  }
}

const std::vector<std::string>& ManualPage::Section(const std::string& name) const {
  const auto found = sections_.find(name);
  if (found == sections_.end()) throw std::runtime_error("no section " + name);
  return found->second;
}

std::vector<std::string> ManualPage::Tags(const std::string& name) const {
  const std::vector<std::string>& lines = Section(name);
  std::vector<std::string> tags;
  // Stopping one short keeps lines[i + 1] valid when a tag macro is the section's last line.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP" || lines[i] == ".TQ") tags.push_back(ShownText(lines[i + 1]));
  }
  return tags;
}

std::vector<std::string> ManualPage::IndentTags(const std::string& name) const {
  std::vector<std::string> tags;
  for (const std::string& line : Section(name)) {
    if (!line.starts_with(".IP \\fB")) continue;
    const size_t end = line.find("\\fR");
    // The prefix is 7 characters long: in ".IP \fB12\fR 4" the end is at 9, so the tag is "12".
    tags.push_back(line.substr(7, end - 7));
  }
  return tags;
}

std::vector<std::vector<std::string>> ManualPage::Examples(const std::string& name) const {
  std::vector<std::vector<std::string>> blocks;
  bool inBlock = false;
  for (const std::string& line : Section(name)) {
    if (line == ".EX") {
      blocks.emplace_back();
      inBlock = true;
    } else if (line == ".EE") {
      inBlock = false;
    } else if (inBlock) {
      // Only escapes are resolved here; a line starting with a dot is kept as text, not read as a
      // macro.
      blocks.back().push_back(Unescape(line));
    }
  }
  return blocks;
}

const ManualPage& Manual() {
  // Built on the first call; if reading or parsing throws, the next call tries again.
  static const ManualPage page(
      ReadText(std::filesystem::path(DO2ZO4_SOURCE_DIR) / "docs" / "do2zo4.1"));
  return page;
}

}  // namespace do2zo4::support
