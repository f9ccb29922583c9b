// The program's manual page as tests read it: its sections, the tags of its tagged and indented
// paragraphs and its example blocks, as shown, for the roff the manual uses.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace do2zo4::support {

// A file's whole text; throws when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
// The lines of `text`, each without its CR.
std::vector<std::string> Lines(std::string_view text);
// The text a roff line shows; throws on an escape the manual does not use.
std::string Unescape(std::string_view roff);
// The words of a macro line's arguments, with double quotes grouping.
std::vector<std::string> MacroArguments(std::string_view line);
// What a text line or a font macro line (.B, .I, .BR, .RB, ...) shows.
std::string ShownText(std::string_view line);

class ManualPage {
 public:
  explicit ManualPage(const std::string& roff);

  const std::vector<std::string>& header() const { return header_; }
  // The lines of a section; throws when there is none of that name.
  const std::vector<std::string>& Section(const std::string& name) const;
  // The tags of a section's tagged paragraphs (.TP, and .TQ for a further tag), as shown.
  std::vector<std::string> Tags(const std::string& name) const;
  // The tags of a section's indented paragraphs with a bold tag (.IP \fBtag\fR), as shown.
  std::vector<std::string> IndentTags(const std::string& name) const;
  // The lines of each example block (.EX to .EE) of a section, as shown.
  std::vector<std::vector<std::string>> Examples(const std::string& name) const;

 private:
  std::vector<std::string> header_;
  std::map<std::string, std::vector<std::string>> sections_;
};

// The manual page of the source tree, read once.
const ManualPage& Manual();

}  // namespace do2zo4::support
