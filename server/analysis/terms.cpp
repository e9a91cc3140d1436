/*
 * Breaks transcript text into matching terms and candidate key phrases, for both space-separated
 * scripts and CJK text. tokenize decodes UTF-8 by hand into words, each with a lowered form and
 * sentence-start and punctuation flags, and into runs of adjacent CJK characters. terms() reduces
 * words to stems of content words and CJK runs to character pairs. phrases() builds spans of up to
 * three unbroken content words and CJK grams of two to four characters whose edges avoid stop
 * characters. mostly_cjk, lower_ascii and has_phrase help callers choose a script and match whole
 * words.
 */
#include "analysis/terms.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace skivra::server::analysis {
namespace {

using namespace std::string_view_literals;

// Words that carry no topic: function words and the fillers of speech.
const std::set<std::string_view>& stop_words() {
  // Compared against lowered words. The tokenizer cuts words at an apostrophe and drops the tail,
  // so contraction heads such as "don" and "isn" are listed on their own.
  static const std::set<std::string_view> words = {
      "a",        "about",    "above",  "actually",  "after",     "again",      "all",
      "almost",   "also",     "am",     "an",        "and",       "any",        "anyone",
      "anything", "are",      "aren",   "around",    "as",        "at",         "back",
      "be",       "because",  "been",   "before",    "being",     "below",      "between",
      "bit",      "both",     "but",    "by",        "can",       "could",      "couldn",
      "did",      "didn",     "do",     "does",      "doesn",     "doing",      "don",
      "done",     "down",     "during", "each",      "else",      "even",       "ever",
      "every",    "everyone", "few",    "for",       "from",      "further",    "get",
      "gets",     "getting",  "give",   "go",        "goes",      "going",      "gonna",
      "good",     "got",      "great",  "had",       "has",       "hasn",       "have",
      "haven",    "having",   "he",     "her",       "here",      "hers",       "him",
      "his",      "how",      "i",      "if",        "in",        "into",       "is",
      "isn",      "it",       "its",    "just",      "kind",      "know",       "let",
      "lets",     "like",     "ll",     "look",      "lot",       "lots",       "m",
      "made",     "make",     "many",   "may",       "maybe",     "me",         "mean",
      "might",    "more",     "most",   "much",      "must",      "my",         "need",
      "needs",    "no",       "nor",    "not",       "now",       "of",         "off",
      "oh",       "ok",       "okay",   "on",        "once",      "one",        "only",
      "or",       "other",    "our",    "ours",      "out",       "over",       "own",
      "pretty",   "probably", "quite",  "re",        "really",    "right",      "s",
      "said",     "same",     "say",    "see",       "seems",     "she",        "should",
      "shouldn",  "so",       "some",   "something", "sort",      "still",      "such",
      "sure",     "t",        "take",   "talk",      "than",      "thank",      "thanks",
      "that",     "the",      "their",  "them",      "then",      "there",      "these",
      "they",     "thing",    "things", "think",     "this",      "those",      "though",
      "through",  "to",       "too",    "uh",        "um",        "under",      "until",
      "up",       "us",       "ve",     "very",      "want",      "was",        "wasn",
      "way",      "we",       "well",   "were",      "weren",     "what",       "when",
      "where",    "which",    "while",  "who",       "whom",      "why",        "will",
      "with",     "won",      "would",  "wouldn",    "yeah",      "yes",        "yet",
      "you",      "your",     "yours",  "d",         "guess",     "everybody",  "someone",
      "sounds",   "stuff",    "anyway", "already",   "basically", "definitely", "exactly",
      "let's",    "put",      "quick",  "quickly",
  };
  return words;
}

// Characters that only bind other words (particles, pronouns, "is", "and"):
// a phrase never begins or ends with one, a term never contains a particle.
constexpr std::u32string_view kParticles = U"的了吗呢吧啊嗯呀哦着过么嘛呃们";
// Contains every character of kParticles as well as others. A CJK gram may not start or end with
// one of these, and a one-character run made of one is not a term.
constexpr std::u32string_view kEdgeStops =
    U"的了吗呢吧啊嗯呀哦着过么嘛呃我你他她它们这那就也都和与及是在把被给让很还再又而且或跟从"
    U"个有一不要会对说到得地之为以所其";
// Pairs that are one function word.
constexpr std::u32string_view kStopPairs[] = {
    U"我们", U"你们", U"他们", U"她们", U"这个", U"那个", U"就是", U"还是", U"可以", U"一下",
    U"一个", U"什么", U"怎么", U"没有", U"已经", U"因为", U"所以", U"但是", U"然后", U"如果",
    U"大家", U"现在", U"这样", U"那么", U"的话", U"比较", U"其实", U"觉得", U"应该", U"一点",
    U"一些", U"这些", U"那些", U"这边", U"那边", U"好的", U"不过", U"还有", U"这里"};

// A decoded code point and the number of bytes it took. On bad input length is 1, so a scan always
// advances.
struct Decoded {
  char32_t c;
  std::size_t length;
};

// The lead byte picks the length; e.g. "é" is C3 A9, where C3 gives 2 and keeps C3 & 0x1F = 0x03,
// and (0x03 << 6) | 0x29 = 0xE9. A stray continuation byte, a cut-off sequence or a bad follow
// byte yields U+FFFD for one byte.
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80    ? 1
                             : byte >= 0xF0 ? 4
                             : byte >= 0xE0 ? 3
                             : byte >= 0xC0 ? 2
                                            : 0;
  if (length == 0 || at + length > text.size()) return {U'\uFFFD', 1};
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {U'\uFFFD', 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

// The inverse of decode: the value's range picks 1 to 4 bytes, with 6 payload bits in each
// continuation byte.
void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) encode(c, out);
  return out;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Letters of space-separated scripts: ASCII, accented Latin, Greek,
// Cyrillic and the like.
bool is_word_letter(char32_t c) {
  // Everything from 0xC0 below 0x2000 counts as a letter, except two code points; this range never
  // overlaps is_cjk's.
  return is_ascii_alnum(c) || (c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7);
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// Strips at most one suffix, then a trailing e. Examples: "planned" becomes "plann", then "plan";
// "stories" becomes "story". "released" and "release" both reach "releas", while "status" and
// "class" keep their s.
std::string stem(std::string word) {
  auto ends = [&](std::string_view suffix) {
    return word.size() > suffix.size() && word.ends_with(suffix);
  };
  // "planned" and "planning" come back to "plan".
  auto undouble = [&] {
    const std::size_t n = word.size();
    // Only a doubled b, d, g, m, n, p, r or t is undone, and only when the word is still longer
    // than three letters.
    if (n > 3 && word[n - 1] == word[n - 2] && std::string_view("bdgmnprt").contains(word[n - 1])) {
      word.pop_back();
    }
  };
  if (word.size() > 4 && ends("ies")) {
    word.replace(word.size() - 3, 3, "y");
  } else if (word.size() > 5 && ends("ing")) {
    word.resize(word.size() - 3);
    undouble();
  } else if (word.size() > 4 && ends("ed")) {
    word.resize(word.size() - 2);
    undouble();
  } else if (word.size() > 3 && ends("s") && !ends("ss") && !ends("us") && !ends("is")) {
    word.resize(word.size() - 1);
  }
  // Dropping a final e makes "release" meet the "releas" left by "released" and "releases".
  if (word.size() > 4 && word.back() == 'e') word.pop_back();
  return word;
}

// A word of space-separated text as the tokenizer found it.
struct Word {
  std::string surface;
  std::string lowered;
  // True for the first word of the text and for the first word after ., ! or ?.
  bool sentence_initial = false;
  bool after_break = false;  // punctuation stands between it and the word before
};

// One run of neighbouring CJK characters.
using CjkRun = std::u32string;

struct Tokens {
  std::vector<Word> words;
  std::vector<CjkRun> runs;
};

Tokens tokenize(std::string_view text) {
  Tokens tokens;
  std::string word;
  CjkRun run;
  // Letters after an apostrophe inside a word are dropped until a non-letter, so "don't" yields
  // the word "don".
  bool skipping_suffix = false;  // after an apostrophe inside a word
  // Starts true, so the first word counts as after a break and as sentence-initial.
  bool pending_break = true;
  bool sentence_initial = true;
  auto end_word = [&] {
    if (!word.empty()) {
      tokens.words.push_back({word, lower_ascii(word), sentence_initial, pending_break});
      sentence_initial = false;
      pending_break = false;
    }
    word.clear();
  };
  auto end_run = [&] {
    if (!run.empty()) tokens.runs.push_back(run);
    run.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode(text, at);
    const std::string_view bytes = text.substr(at, d.length);
    at += d.length;
    // A CJK character ends any open word and extends the run. It leaves both the break and
    // sentence flags untouched.
    if (is_cjk(d.c)) {
      end_word();
      skipping_suffix = false;
      run += d.c;
      continue;
    }
    // Any other character ends the CJK run, so a space or letter splits CJK text into separate
    // runs.
    end_run();
    if (is_word_letter(d.c)) {
      if (!skipping_suffix) word += bytes;
      continue;
    }
    // An apostrophe with no open word, such as an opening quote, falls through and is handled as
    // punctuation.
    if (is_apostrophe(d.c) && !word.empty()) {
      end_word();
      skipping_suffix = true;
      continue;
    }
    skipping_suffix = false;
    end_word();
    // A plain space ends a word without a break. Any other non-letter, including a newline or
    // comma, marks the next word after_break; e.g. in "plan, then ship" "then" is after a break.
    if (d.c != U' ') pending_break = true;
    if (d.c == U'.' || d.c == U'!' || d.c == U'?') sentence_initial = true;
  }
  end_word();
  end_run();
  return tokens;
}

bool is_number(std::string_view word) {
  // ASCII digits only; an empty word passes, but is_content_word rejects it first by length.
  return std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps words of more than one byte that are not all digits and not stop words: "q3" and "api"
// stay, while "a" and "42" go.
bool is_content_word(const Word& word) {
  return word.lowered.size() > 1 && !is_number(word.lowered) &&
         !stop_words().contains(word.lowered);
}

bool has_particle(std::u32string_view gram) {
  return gram.find_first_of(kParticles) != std::u32string_view::npos;
}

bool is_stop_pair(std::u32string_view gram) {
  return std::ranges::find(kStopPairs, gram) != std::end(kStopPairs);
}

// How a word is shown in a phrase: names keep their capitals, other words
// are written lower-case.
std::string display_form(const Word& word) {
  // "API" keeps its capitals anywhere. "Kubernetes" keeps its capital mid-sentence, while
  // "Release" opening a sentence is shown lower-case.
  const bool capital = !word.surface.empty() && word.surface[0] >= 'A' && word.surface[0] <= 'Z';
  const bool all_caps = word.surface.size() > 1 && std::ranges::none_of(word.surface, [](char c) {
                          return c >= 'a' && c <= 'z';
                        });
  if (all_caps || (capital && !word.sentence_initial)) return word.surface;
  return word.lowered;
}

// Each stretch starts at a content word and grows while the next word is a content word with no
// punctuation before it. Every sub-span of up to three words becomes a phrase: four words A B C D
// give A, AB, ABC, B, BC, BCD, C, CD, D. Keys and terms use stems, while display uses
// display_form.
void add_word_phrases(const std::vector<Word>& words, std::vector<Phrase>& out) {
  constexpr std::size_t kMaxWords = 3;
  std::size_t begin = 0;
  while (begin < words.size()) {
    if (!is_content_word(words[begin])) {
      ++begin;
      continue;
    }
    std::size_t end = begin + 1;
    while (end < words.size() && is_content_word(words[end]) && !words[end].after_break) ++end;
    for (std::size_t first = begin; first < end; ++first) {
      for (std::size_t last = first; last < end && last < first + kMaxWords; ++last) {
        Phrase phrase;
        for (std::size_t i = first; i <= last; ++i) {
          const std::string word_stem = stem(words[i].lowered);
          if (i > first) {
            phrase.key += ' ';
            phrase.display += ' ';
          }
          phrase.key += word_stem;
          phrase.display += display_form(words[i]);
          phrase.terms.push_back(word_stem);
        }
        out.push_back(std::move(phrase));
      }
    }
    begin = end;
  }
}

void add_cjk_phrases(const CjkRun& run, std::vector<Phrase>& out) {
  constexpr std::size_t kMinLength = 2;
  constexpr std::size_t kMaxLength = 4;
  const std::u32string_view text = run;
  for (std::size_t first = 0; first < text.size(); ++first) {
    // A gram never starts on an edge stop character, so that start position is skipped entirely.
    if (kEdgeStops.find(text[first]) != std::u32string_view::npos) continue;
    for (std::size_t length = kMinLength; length <= kMaxLength && first + length <= text.size();
         ++length) {
      const std::u32string_view gram = text.substr(first, length);
      // Longer grams from this start would contain the particle too, so lengthening stops here.
      if (has_particle(gram)) break;
      // A bad last character or a stop pair rejects only this length; a longer gram may end well.
      if (kEdgeStops.find(gram.back()) != std::u32string_view::npos || is_stop_pair(gram)) {
        continue;
      }
      Phrase phrase;
      phrase.key = utf8(gram);
      phrase.display = phrase.key;
      // Terms are the gram's adjacent pairs that are not stop pairs, so a four-character gram
      // gives up to three terms, matching what terms() takes from a run.
      for (std::size_t i = 0; i + 1 < gram.size(); ++i) {
        if (!is_stop_pair(gram.substr(i, 2))) phrase.terms.push_back(utf8(gram.substr(i, 2)));
      }
      out.push_back(std::move(phrase));
    }
  }
}

}  // namespace

// Five code point ranges count as CJK; none overlaps is_word_letter's range, so a character is
// never both.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

// Letters include the CJK characters. For example, 10 CJK characters and 20 Latin letters give 30
// > 30, which is false; 11 and 20 give 33 > 31, which is true. Empty text is never mostly CJK.
bool mostly_cjk(std::string_view text) {
  std::size_t cjk = 0;
  std::size_t letters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode(text, at);
    at += d.length;
    if (is_cjk(d.c)) {
      ++cjk;
      ++letters;
    } else if (is_word_letter(d.c)) {
      ++letters;
    }
  }
  // A CJK character carries about as much as a short word; letters of
  // words count a third.
  return cjk * 3 > letters;
}

std::vector<std::string> terms(std::string_view sentence) {
  const Tokens tokens = tokenize(sentence);
  std::vector<std::string> out;
  for (const Word& word : tokens.words) {
    if (is_content_word(word)) out.push_back(stem(word.lowered));
  }
  for (const CjkRun& run : tokens.runs) {
    // A one-character run is its own term unless it is an edge stop; longer runs give only pairs.
    if (run.size() == 1 && kEdgeStops.find(run[0]) == std::u32string_view::npos) {
      out.push_back(utf8(run));
      continue;
    }
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
      const std::u32string_view pair = std::u32string_view(run).substr(i, 2);
      // Pairs with a particle or in kStopPairs are dropped; e.g. a three-character run gives at
      // most two pairs.
      if (!has_particle(pair) && !is_stop_pair(pair)) out.push_back(utf8(pair));
    }
  }
  return out;
}

std::vector<Phrase> phrases(std::string_view sentence) {
  const Tokens tokens = tokenize(sentence);
  std::vector<Phrase> out;
  // Word phrases come first, then CJK phrases run by run, each in text order.
  add_word_phrases(tokens.words, out);
  for (const CjkRun& run : tokens.runs) add_cjk_phrases(run, out);
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, so UTF-8 bytes of other scripts pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both arguments must already be lower-case, since only a-z, 0-9 and apostrophe count as word
// characters.
bool has_phrase(std::string_view lowered, std::string_view phrase) {
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'';
  };
  for (std::size_t at = lowered.find(phrase); at != std::string_view::npos;
       at = lowered.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    // The edge checks apply only when the phrase's own edge is a word character. So "plan" matches
    // in "the plan." but not in "planning" or "plan's", and the search retries one byte later.
    const bool starts_word = !word_char(phrase.front()) || at == 0 || !word_char(lowered[at - 1]);
    const bool ends_word =
        !word_char(phrase.back()) || end == lowered.size() || !word_char(lowered[end]);
    if (starts_word && ends_word) return true;
  }
  return false;
}

}  // namespace skivra::server::analysis
