// Looking formats up in their table, and raw bytes' own reader and writer.
#include "image/image_formats.h"

#include <algorithm>

namespace {

// Answers questions about image formats by walking kImageFormats in order, where the first
// matching row wins. Names are matched by extension, lines by a row's own starts_record test, and
// LoadFormatOf joins the two: content first, then the name. A row whose starts_record is null
// takes no part in telling load files apart. Raw bytes are copied as they are, both ways.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the name is folded, so `ending` must be lower case already: "ROM.HEX" matches ".hex", but
// no name would match ".HEX".
bool EndsWithFolded(std::string_view name, std::string_view ending) {
  if (name.size() <= ending.size()) return false;  // ".hex" alone is a hidden file's name
  std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    if (Lower(tail[i]) != ending[i]) return false;
  }
  // A slash just before the ending means a hidden file in a folder, as in "roms/.hex", which has
  // no extension either.
  return name[name.size() - ending.size() - 1] != '/';
}

}  // namespace

LoadResult ReadRaw(std::span<const uint8_t> text, std::span<uint8_t> image,
                   const LoadTarget& target) {
  LoadResult result;
  // Checked before the copy, so content that is too long leaves `image` untouched. Shorter content
  // leaves the bytes after it as they were; result.size tells how many were filled.
  if (text.size() > target.chip_size || text.size() > image.size()) {
    result.kind = LoadResult::Kind::kBeyondChip;
    return result;
  }
  std::copy(text.begin(), text.end(), image.begin());
  result.size = static_cast<uint32_t>(text.size());
  return result;
}

std::string WriteRaw(std::span<const uint8_t> bytes, std::string_view /*name*/,
                     std::string_view /*header*/) {
  return {bytes.begin(), bytes.end()};
}

const ImageFormatRow* FormatRow(ImageFormat format) {
  for (const ImageFormatRow& row : kImageFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

const ImageFormatRow* FormatNamed(std::string_view name) {
  for (const ImageFormatRow& row : kImageFormats) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const FormatExtension* ExtensionOf(std::string_view name) {
  for (const ImageFormatRow& row : kImageFormats) {
    for (const FormatExtension& e : row.extensions) {
      if (EndsWithFolded(name, e.text)) return &e;
    }
  }
  return nullptr;
}

// Walks the table in the same order as ExtensionOf, so both settle on the same row for a name.
ImageFormat FormatOfName(std::string_view name) {
  for (const ImageFormatRow& row : kImageFormats) {
    for (const FormatExtension& e : row.extensions) {
      if (EndsWithFolded(name, e.text)) return row.format;
    }
  }
  return ImageFormat::kRaw;
}

bool StartsAnyRecord(std::string_view line) { return FormatOfLine(line) != nullptr; }

int SRecordDataType(std::string_view name) {
  // The extension's note names the record type: "S2" for .s28.
  const FormatExtension* e = ExtensionOf(name);
  // The format is checked too, since only an S-record extension's note is read as a record type.
  if (e == nullptr || e->note == nullptr || FormatOfName(name) != ImageFormat::kSrec) return 1;
  return e->note[1] - '0';
}

const ImageFormatRow& LoadFormatOf(std::span<const uint8_t> content, std::string_view name) {
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 BOM
  for (size_t at = 0; at < text.size();) {
    // A line ends at CR or LF, or at the end of the text when neither follows. CR LF yields an
    // empty line between the two, which is skipped below.
    size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    std::string_view line = text.substr(at, end - at);
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      // Lines that no format recognises are passed over, so text before the first record does not
      // decide the format.
      if (const ImageFormatRow* row = FormatOfLine(line.substr(first))) return *row;
    }
    at = end + 1;
  }
  const ImageFormatRow* by_name = FormatRow(FormatOfName(name));
  // FormatOfName gives a row's format or kRaw, so the table must keep rows for kRaw and kIhex:
  // neither lookup is checked for null. A name whose format has no record test falls back to Intel
  // HEX.
  return by_name->starts_record != nullptr ? *by_name : *FormatRow(ImageFormat::kIhex);
}

const ImageFormatRow* FormatOfLine(std::string_view line) {
  for (const ImageFormatRow& row : kImageFormats) {
    if (row.starts_record != nullptr && row.starts_record(line)) return &row;
  }
  return nullptr;
}

ImageFormat DumpFormat(ImageFormat forced, std::string_view name) {
  return forced != ImageFormat::kAuto ? forced : FormatOfName(name);
}

std::vector<std::string_view> ImageExtensions() {
  std::vector<std::string_view> texts;
  for (const ImageFormatRow& row : kImageFormats) {
    for (const FormatExtension& e : row.extensions) texts.push_back(e.text);
  }
  return texts;
}

std::vector<std::string_view> LoadFileExtensions() {
  std::vector<std::string_view> texts;
  for (const ImageFormatRow& row : kImageFormats) {
    if (row.starts_record == nullptr) continue;
    for (const FormatExtension& e : row.extensions) texts.push_back(e.text);
  }
  return texts;
}

std::string FormatChoiceList() {
  std::string list(kAutoFormatName);
  for (size_t i = 0; i < std::size(kImageFormats); ++i) {
    // The last name is joined with " or ", those before it with commas: three rows read as "auto's
    // name, first, second or third".
    list += i + 1 == std::size(kImageFormats) ? " or " : ", ";
    list += kImageFormats[i].name;
  }
  return list;
}
