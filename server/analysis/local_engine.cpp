/*
 * Builds extractive results from helpers over a Corpus of the sentences. chapters splits the
 * meeting, KeyPhrases titles the chapters and the whole meeting, and text_rank with pick_diverse
 * chooses sentences for the overview and for each chapter. Each method builds its own corpus from
 * the meeting it is given, so none depends on another having run. Headings and separators come
 * from the Wording chosen by the output language.
 */
#include "analysis/local_engine.hpp"

#include <algorithm>

#include "analysis/corpus.hpp"
#include "analysis/cues.hpp"
#include "analysis/key_phrases.hpp"

namespace skivra::server::analysis {
namespace {

// The overview grows by a sentence per kSentencesPerOverviewLine sentences
// of transcript, within these bounds.
constexpr std::size_t kMinOverviewLines = 3;
constexpr std::size_t kMaxOverviewLines = 10;
constexpr std::size_t kSentencesPerOverviewLine = 60;
// Sentences more alike than this say the same thing twice.
constexpr double kMaxOverlap = 0.5;
// Chapters last at least this long, and a long meeting gets at most about
// kMaxChapters of them.
constexpr std::int64_t kMinChapterMs = 90'000;
// A one-hour meeting asks for chapters of at least 3,600,000 / 15 = 240,000 ms. Any meeting under
// 22.5 minutes uses the 90 s floor.
constexpr std::int64_t kMaxChapters = 15;
constexpr std::size_t kChapterSentences = 2;
constexpr std::size_t kChapterPhrases = 2;
constexpr std::size_t kTitlePhrases = 3;

std::vector<Span> meeting_chapters(const Corpus& corpus, const MeetingText& meeting) {
  const auto& sentences = meeting.sentences;
  // Returning here keeps back() and front() off an empty vector.
  if (sentences.empty()) return {};
  const std::int64_t length = sentences.back().end_ms - sentences.front().start_ms;
  return chapters(corpus, sentences, std::max(kMinChapterMs, length / kMaxChapters));
}

// "Pricing, database migration and Northwind pilot".
std::string phrase_list(const std::vector<std::string>& phrases, const Wording& wording) {
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    // The last separator goes only before the final phrase: a, b and c are joined as a,
    // list_separator, b, last_separator, c.
    if (i > 0) out += i + 1 == phrases.size() ? wording.last_separator : wording.list_separator;
    out += phrases[i];
  }
  // Only an ASCII lowercase first byte is raised, so Chinese phrases pass through unchanged.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string lines_of(const std::vector<TimedSentence>& sentences,
                     const std::vector<std::size_t>& picked, const Wording& wording,
                     std::string_view separator) {
  std::string out;
  for (std::size_t i : picked) {
    if (!out.empty()) out += separator;
    out += attributed(sentences[i], wording);
  }
  return out;
}

}  // namespace

Result<std::string> LocalEngine::title(const MeetingText& meeting) const {
  const Corpus corpus(meeting.sentences);
  const std::vector<Span> scopes = meeting_chapters(corpus, meeting);
  const std::vector<std::string> phrases =
      KeyPhrases(meeting.sentences, scopes).best(Span{0, meeting.sentences.size()}, kTitlePhrases);
  if (phrases.empty()) return std::unexpected(std::string(analysis_error::kNoWords));
  return phrase_list(phrases, wording_for(meeting.output_language));
}

Result<std::string> LocalEngine::overview(const MeetingText& meeting) const {
  const Corpus corpus(meeting.sentences);
  const Span all{0, meeting.sentences.size()};
  // 250 sentences give 250 / 60 + 3 = 7 lines, and 600 give 13, clamped to 10. An empty meeting
  // asks for 3 lines but has nothing to pick.
  const std::size_t lines = std::clamp(all.size() / kSentencesPerOverviewLine + kMinOverviewLines,
                                       kMinOverviewLines, kMaxOverviewLines);
  const std::vector<std::size_t> picked =
      pick_diverse(corpus, all, text_rank(corpus, all), lines, kMaxOverlap);
  return lines_of(meeting.sentences, picked, wording_for(meeting.output_language), "\n");
}

Result<std::vector<OutlineItem>> LocalEngine::outline(const MeetingText& meeting) const {
  const Corpus corpus(meeting.sentences);
  const Wording& wording = wording_for(meeting.output_language);
  const std::vector<Span> parts = meeting_chapters(corpus, meeting);
  const KeyPhrases key_phrases(meeting.sentences, parts);
  std::vector<OutlineItem> out;
  for (const Span& chapter : parts) {
    const std::vector<std::size_t> picked =
        pick_diverse(corpus, chapter, text_rank(corpus, chapter), kChapterSentences, kMaxOverlap);
    OutlineItem item;
    // Chapters are taken to be non-empty, so chapter.begin names a sentence.
    item.start_ms = meeting.sentences[chapter.begin].start_ms;
    item.title = phrase_list(key_phrases.best(chapter, kChapterPhrases), wording);
    item.text = lines_of(meeting.sentences, picked, wording, " ");
    // A chapter of short replies only: its first words stand for it.
    if (item.text.empty()) item.text = attributed(meeting.sentences[chapter.begin], wording);
    // With no key phrases, the chapter is named by its start time.
    if (item.title.empty()) item.title = clock_time(item.start_ms);
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<Insight>> LocalEngine::insights(const MeetingText& meeting) const {
  const Wording& wording = wording_for(meeting.output_language);
  std::vector<Insight> out = standard_insights(meeting.sentences, wording);
  // The corpus is built only when the template asks questions.
  if (!meeting.questions.empty()) {
    const Corpus corpus(meeting.sentences);
    for (const Question& question : meeting.questions) {
      out.push_back(answer(corpus, meeting.sentences, question, wording));
    }
  }
  return out;
}

}  // namespace skivra::server::analysis
