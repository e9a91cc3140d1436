#pragma once
// The exported files. Each writer lays a Document out in its format straight
// into a file, so a long meeting is never held whole as file bytes in memory.

#include <filesystem>

#include "base/result.hpp"
#include "export/document.hpp"

namespace skivra::server::exports {

// Plain text: the heading, then per entry a line with the speaker and start
// time (when shown) and a line with the text, entries apart by a blank line.
base::Status write_txt(const Document& document, const std::filesystem::path& file);
// SubRip subtitles: numbered cues with start and end times; the text after
// "Name: " when speakers are shown. Subtitles carry no heading.
base::Status write_srt(const Document& document, const std::filesystem::path& file);
// A Word document (WordprocessingML in a zip). Needs the room of one more
// file beside `file` while it is written.
base::Status write_docx(const Document& document, const std::filesystem::path& file);
// An A4 PDF with selectable text in a font that covers Chinese and Japanese.
base::Status write_pdf(const Document& document, const std::filesystem::path& file);

base::Status write_document(const Document& document, Format format,
                            const std::filesystem::path& file);

}  // namespace skivra::server::exports
