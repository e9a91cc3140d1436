// The Word document: the body is written as XML to a file beside the result
// and packed from there, with the few fixed parts a reader needs (content
// types, relationships, styles with a font for Chinese and Japanese, and the
// title in the document properties).
#include <zip.h>

#include <fstream>
#include <memory>
#include <string>

#include "export/writers.hpp"

namespace skivra::server::exports {
namespace {

// Declares each part's type by extension or by path. The Override names must be the names that
// write_docx gives the parts, or a reader cannot find what the parts are.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
</Types>)";

// Points the reader to the main document and the core properties. The rId values only need to be
// unique within each relationships file.
constexpr std::string_view kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
</Relationships>)";

// Links the body to its styles. The body's pStyle values ("Title", "Subtitle", "SpeakerLine") must
// match styleIds in kStyles.
constexpr std::string_view kDocumentRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
</Relationships>)";

// Sizes are in half points: text 10.5 pt, labels 9 pt, the title 16 pt.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:docDefaults>
<w:rPrDefault><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="Microsoft YaHei" w:cs="Arial"/><w:sz w:val="21"/><w:szCs w:val="21"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault>
<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="288" w:lineRule="auto"/></w:pPr></w:pPrDefault>
</w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:spacing w:after="80"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/><w:szCs w:val="32"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Subtitle"><w:name w:val="Subtitle"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:spacing w:after="320"/></w:pPr><w:rPr><w:color w:val="6B7280"/><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="SpeakerLine"><w:name w:val="Speaker Line"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:keepNext/><w:spacing w:after="40"/></w:pPr><w:rPr><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr></w:style>
</w:styles>)";

// Opens the body. write_body appends the paragraphs after it, and kDocumentEnd closes it.
constexpr std::string_view kDocumentStart =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";

// A4 with 2 cm margins, in twentieths of a point.
constexpr std::string_view kDocumentEnd =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="567" w:footer="567" w:gutter="0"/></w:sectPr></w:body></w:document>)";

// Text content escaped as XML needs it. Apostrophes stay as they are: a
// numeric reference for them is valid but not understood by every reader.
std::string xml_text(std::string_view text) {
  // Escapes only &, < and >, which is enough because every caller puts the result into element
  // text, never into attribute values. Text built by build_document has already had its control
  // characters blanked, which XML 1.0 cannot carry.
  std::string xml;
  xml.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      default:
        xml.push_back(c);
    }
  }
  return xml;
}

std::string run(std::string_view text, std::string_view properties = {}) {
  std::string xml = "<w:r>";
  if (!properties.empty()) xml += "<w:rPr>" + std::string(properties) + "</w:rPr>";
  // xml:space="preserve" keeps leading and trailing blanks, such as the two spaces before a time,
  // which readers would otherwise drop.
  return xml + R"(<w:t xml:space="preserve">)" + xml_text(text) + "</w:t></w:r>";
}

std::string paragraph(std::string_view style, std::string_view runs) {
  std::string xml = "<w:p>";
  // An empty style writes no pPr, so the paragraph takes the default Normal style.
  if (!style.empty()) xml += R"(<w:pPr><w:pStyle w:val=")" + std::string(style) + R"("/></w:pPr>)";
  return xml + std::string(runs) + "</w:p>";
}

std::string core_properties(const Document& document) {
  // The core properties hold only the escaped title.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>)" +
         xml_text(document.title) + "</dc:title></cp:coreProperties>";
}

base::Status write_body(const Document& document, const std::filesystem::path& file) {
  // trunc replaces any body file left behind under the same name.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kDocumentStart << paragraph("Title", run(document.title));
  if (!document.details.empty()) out << paragraph("Subtitle", run(document.details));
  for (const Entry& entry : document.entries) {
    const std::string start = document.start_of(entry);
    // A label paragraph is written only when there is a speaker or a time. Its style has keepNext,
    // so the label stays on the same page as its text.
    if (!entry.speaker.empty() || !start.empty()) {
      std::string label;
      if (!entry.speaker.empty()) label += run(entry.speaker, "<w:b/>");
      if (!start.empty()) {
        // Two spaces separate the name from the time only when both are present, as in "Ann
        // 00:05". A time alone has no leading blanks.
        label += run((entry.speaker.empty() ? "" : "  ") + start, R"(<w:color w:val="6B7280"/>)");
      }
      out << paragraph("SpeakerLine", label);
    }
    out << paragraph("", run(entry.text));
  }
  out << kDocumentEnd;
  out.flush();
  // A stream keeps its error state, so one check after the flush covers every write above.
  if (!out) return std::unexpected("cannot write " + file.string());
  return {};
}

struct ArchiveCloser {
  // zip_discard closes the archive and drops its pending changes, so any early return before
  // zip_close leaves them unwritten.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string archive_error(zip_t* archive, std::string_view doing) {
  // zip_strerror describes the archive's most recent error.
  return "docx: cannot " + std::string(doing) + ": " + zip_strerror(archive);
}

base::Status add_part(zip_t* archive, const char* name, zip_source_t* source) {
  // A null source means the buffer or the file could not be wrapped, so there is nothing to free.
  if (source == nullptr) return std::unexpected(archive_error(archive, "read a part"));
  if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
    // A source that zip_file_add refuses still belongs to the caller and is freed here. Once
    // added, the archive owns it.
    zip_source_free(source);
    return std::unexpected(archive_error(archive, "add a part"));
  }
  return {};
}

base::Status add_text(zip_t* archive, const char* name, std::string_view text) {
  // The buffer source keeps a pointer to `text` without freeing it, so the text must outlive
  // zip_close. The constants and write_docx's local `core` do.
  return add_part(archive, name, zip_source_buffer(archive, text.data(), text.size(), 0));
}

// The body file is removed however the packing ends.
struct RemovedFile {
  std::filesystem::path path;
  // The error_code overload keeps the destructor from throwing, and a body that was never created
  // is simply not found.
  ~RemovedFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

base::Status write_docx(const Document& document, const std::filesystem::path& file) {
  // Declared before the archive, so it is destroyed after it: the archive has already let go of
  // the body file when the file is removed.
  const RemovedFile body{std::filesystem::path(file.string() + ".body.xml")};
  if (auto written = write_body(document, body.path); !written) return written;
  // Kept in a local because the buffer source for docProps/core.xml points into it until
  // zip_close.
  const std::string core = core_properties(document);

  int error = 0;
  // ZIP_TRUNCATE replaces an existing file at `file`. The libzip error code is not used in the
  // message.
  Archive archive(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) return std::unexpected("docx: cannot create " + file.string());
  const std::pair<const char*, std::string_view> fixed_parts[] = {
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kPackageRelationships},
      {"word/_rels/document.xml.rels", kDocumentRelationships},
      {"word/styles.xml", kStyles},
      {"docProps/core.xml", core},
  };
  for (const auto& [name, text] : fixed_parts) {
    // The first part that fails ends the export, and the Archive discards what was added.
    if (auto added = add_text(archive.get(), name, text); !added) return added;
  }
  // Start 0 and length -1 take the whole body file.
  if (auto added = add_part(archive.get(), "word/document.xml",
                            zip_source_file(archive.get(), body.path.c_str(), 0, -1));
      !added) {
    return added;
  }
  // zip_close writes the archive, reading the body file only now.
  if (zip_close(archive.get()) < 0) return std::unexpected(archive_error(archive.get(), "write"));
  // A successful zip_close has already freed the handle, so release keeps ArchiveCloser from
  // discarding it again.
  archive.release();
  return {};
}

}  // namespace skivra::server::exports
