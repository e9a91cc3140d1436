/*
 * Scans a transcript for English and Chinese cue phrases to build a meeting's standard insights,
 * and answers template questions by ranking sentences against the question with the corpus's
 * TF-IDF vectors. standard_insights lowers each sentence once, then in one pass tests it as an
 * action item (through action_in, which may look ahead at replies), a decision, an open question
 * or a figure, giving each hit a weight. best_in_time_order keeps the heaviest hits of each kind
 * and restores transcript order before the lines are formatted. answer scores every sentence and
 * hands the scores to pick_diverse, so its Corpus must be built from the same sentences in the
 * same order. The Wording from wording_for supplies every heading, separator and quote mark.
 */
#include "analysis/cues.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "analysis/terms.hpp"

namespace skivra::server::analysis {
namespace {

using namespace std::string_view_literals;

// Caps on how many lines each kind of insight lists, and on how many passages answer one question.
constexpr std::size_t kMaxActions = 25;
constexpr std::size_t kMaxDecisions = 8;
constexpr std::size_t kMaxOpenQuestions = 6;
constexpr std::size_t kMaxDatesAndNumbers = 8;
constexpr std::size_t kMaxPassages = 3;
// A passage shares at least this much with a question to answer it, and
// at least two of its words when it has more than one.
constexpr double kMinRelevance = 0.12;
constexpr std::size_t kMinSharedTerms = 2;
// Questions shorter than this many terms are chatter ("Any questions?").
constexpr std::size_t kMinQuestionTerms = 5;
// How many following sentences may hold the answer to a request.
constexpr std::size_t kReplyWindow = 2;

// Someone takes on a task themselves.
constexpr std::string_view kCommitments[] = {"i'll"sv,
                                             "i will"sv,
                                             "i'm going to"sv,
                                             "i am going to"sv,
                                             "i can take"sv,
                                             "i can prepare"sv,
                                             "i can send"sv,
                                             "i can write"sv,
                                             "i can set up"sv,
                                             "i can do"sv,
                                             "let me take"sv,
                                             "let me send"sv,
                                             "let me write"sv,
                                             "let me follow up"sv,
                                             "i'm on it"sv,
                                             "i own"sv,
                                             "leave it with me"sv,
                                             "i take the action"sv,
                                             "我来"sv,
                                             "我会"sv,
                                             "我负责"sv,
                                             "我去"sv,
                                             "交给我"sv,
                                             "我安排"sv,
                                             "我整理"sv,
                                             "我准备"sv,
                                             "我跟进"sv,
                                             "我今天"sv,
                                             "我明天"sv,
                                             "我这周"sv,
                                             "我下周"sv};
// Phrases that look like commitments and are not.
constexpr std::string_view kNotCommitments[] = {
    "i'll be honest"sv,         "i'll say"sv, "i will say"sv, "i'll admit"sv,
    "i'm going to be honest"sv, "我会觉得"sv, "我会说"sv};
// Someone asks another to do something.
constexpr std::string_view kRequests[] = {"can you"sv, "could you"sv,   "would you"sv, "will you"sv,
                                          "please"sv,  "can someone"sv, "能不能"sv,    "可不可以"sv,
                                          "麻烦"sv,    "请你"sv,        "请"sv,        "帮忙"sv,
                                          "你来"sv,    "你负责"sv};
// Work named without an owner.
constexpr std::string_view kTeamActions[] = {"action item"sv,      "next step"sv, "we need to"sv,
                                             "someone needs to"sv, "行动项"sv,    "待办"sv,
                                             "下一步"sv,           "需要有人"sv};
// How a reply accepts a request.
constexpr std::string_view kAcceptances[] = {
    "sure"sv,       "yes"sv,        "yeah"sv,       "okay"sv,     "ok"sv,   "will do"sv,
    "absolutely"sv, "of course"sv,  "no problem"sv, "i can"sv,    "i'll"sv, "on it"sv,
    "happy to"sv,   "definitely"sv, "got it"sv,     "可以"sv,     "好"sv,   "没问题"sv,
    "行"sv,         "收到"sv,       "我来"sv,       "没有问题"sv, "当然"sv};
// Cues that a sentence states a decision; a sentence's decision weight is how many of them it
// contains, so one with several cues ranks above one with a single cue.
constexpr std::string_view kDecisions[] = {"we decided"sv,
                                           "we've decided"sv,
                                           "we have decided"sv,
                                           "we agreed"sv,
                                           "we've agreed"sv,
                                           "we all agree"sv,
                                           "let's go with"sv,
                                           "we'll go with"sv,
                                           "we're going with"sv,
                                           "we will go with"sv,
                                           "the decision is"sv,
                                           "decision is"sv,
                                           "final decision"sv,
                                           "settled on"sv,
                                           "that's decided"sv,
                                           "it's decided"sv,
                                           "let's stick with"sv,
                                           "let's keep"sv,
                                           "let's not"sv,
                                           "we won't"sv,
                                           "we will not"sv,
                                           "agreed"sv,
                                           "approved"sv,
                                           "决定"sv,
                                           "定了"sv,
                                           "就这么定"sv,
                                           "确定"sv,
                                           "同意"sv,
                                           "达成一致"sv,
                                           "共识"sv,
                                           "就按"sv,
                                           "拍板"sv,
                                           "通过了"sv};
// Cues that something is still unsettled; a sentence holding one counts as an open question even
// when it is not phrased as a question, and outweighs a plain question.
constexpr std::string_view kOpenCues[] = {"open question"sv,
                                          "still unclear"sv,
                                          "not sure yet"sv,
                                          "don't know yet"sv,
                                          "tbd"sv,
                                          "to be decided"sv,
                                          "need to figure out"sv,
                                          "undecided"sv,
                                          "unresolved"sv,
                                          "not decided"sv,
                                          "haven't decided"sv,
                                          "still need to decide"sv,
                                          "remains to be seen"sv,
                                          "no answer yet"sv,
                                          "待定"sv,
                                          "还不确定"sv,
                                          "不确定"sv,
                                          "还没定"sv,
                                          "还没有定"sv,
                                          "需要讨论"sv,
                                          "再讨论"sv,
                                          "悬而未决"sv,
                                          "还要再看"sv,
                                          "没想好"sv,
                                          "有待"sv};
// Days, months, relative times, deadlines, money, percentages and amounts; each one present adds
// to a sentence's weight as a figure, and any one of them adds a point to an action item's weight.
constexpr std::string_view kDateWords[] = {"monday"sv,
                                           "tuesday"sv,
                                           "wednesday"sv,
                                           "thursday"sv,
                                           "friday"sv,
                                           "saturday"sv,
                                           "sunday"sv,
                                           "january"sv,
                                           "february"sv,
                                           "march"sv,
                                           "april"sv,
                                           "june"sv,
                                           "july"sv,
                                           "august"sv,
                                           "september"sv,
                                           "october"sv,
                                           "november"sv,
                                           "december"sv,
                                           "today"sv,
                                           "tomorrow"sv,
                                           "tonight"sv,
                                           "next week"sv,
                                           "this week"sv,
                                           "next month"sv,
                                           "end of the month"sv,
                                           "end of the quarter"sv,
                                           "end of the day"sv,
                                           "deadline"sv,
                                           "q1"sv,
                                           "q2"sv,
                                           "q3"sv,
                                           "q4"sv,
                                           "percent"sv,
                                           "%"sv,
                                           "$"sv,
                                           "€"sv,
                                           "hundred"sv,
                                           "thousand"sv,
                                           "million"sv,
                                           "billion"sv,
                                           "twenty"sv,
                                           "thirty"sv,
                                           "forty"sv,
                                           "fifty"sv,
                                           "sixty"sv,
                                           "seventy"sv,
                                           "eighty"sv,
                                           "ninety"sv,
                                           "dozen"sv,
                                           "half"sv,
                                           "周一"sv,
                                           "周二"sv,
                                           "周三"sv,
                                           "周四"sv,
                                           "周五"sv,
                                           "周六"sv,
                                           "周日"sv,
                                           "周末"sv,
                                           "星期"sv,
                                           "下周"sv,
                                           "本周"sv,
                                           "这周"sv,
                                           "下个月"sv,
                                           "月底"sv,
                                           "月初"sv,
                                           "明天"sv,
                                           "后天"sv,
                                           "今天下午"sv,
                                           "今天上午"sv,
                                           "季度"sv,
                                           "百分之"sv,
                                           "万"sv,
                                           "千"sv,
                                           "亿"sv,
                                           "截止"sv};

std::string normalized(std::string_view text) {
  std::string out = lower_ascii(text);
  for (std::size_t at = out.find("\u2019"); at != std::string::npos; at = out.find("\u2019", at)) {
    out.replace(at, 3, "'");
  }
  return out;
}

// The cues are lower case, so callers must pass text already run through normalized.
bool has_any(std::string_view lowered, std::span<const std::string_view> cues) {
  return std::ranges::any_of(cues, [&](std::string_view cue) { return has_phrase(lowered, cue); });
}

// Counts how many distinct cues of the list appear, not how often they appear; e.g. "Friday,
// Monday and Friday" counts two.
std::size_t count_of(std::string_view lowered, std::span<const std::string_view> cues) {
  return static_cast<std::size_t>(
      std::ranges::count_if(cues, [&](std::string_view cue) { return has_phrase(lowered, cue); }));
}

// Leading spaces and quote marks are skipped first, so a quoted reply still counts; an empty
// sentence, or one made only of those marks, never matches.
bool starts_with_any(std::string_view lowered, std::span<const std::string_view> cues) {
  const auto first = lowered.find_first_not_of(" \"'“”‘");
  if (first == std::string_view::npos) return false;
  const std::string_view rest = lowered.substr(first);
  return std::ranges::any_of(cues, [&](std::string_view cue) {
    // The cue must be a prefix, and has_phrase must also find it within the cue plus one following
    // byte, which confines the phrase test to the sentence's opening words.
    return rest.starts_with(cue) && has_phrase(rest.substr(0, cue.size() + 1), cue);
  });
}

// Accepts both the ASCII and the full-width question mark; callers pass the original text.
bool is_question(std::string_view text) { return text.ends_with("?") || text.ends_with("？"); }

// Counts only ASCII digits; Chinese numerals are caught by kDateWords instead.
std::size_t digit_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return c >= '0' && c <= '9'; }));
}

// Formats one list line as "- Speaker 2: text (start time from clock_time)"; with an empty `who`
// the label and its separator are dropped.
std::string line(const TimedSentence& sentence, const std::string& who, const Wording& wording) {
  std::string out = "- ";
  if (!who.empty()) out += who + wording.label_separator;
  return out + sentence.text + " (" + clock_time(sentence.start_ms) + ")";
}

// Puts a newline between lines and none after the last; an empty list gives an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& each : lines) out += (out.empty() ? "" : "\n") + each;
  return out;
}

// An action item's owner and, for an accepted request, the index of the sentence that accepted it.
struct Action {
  std::string owner;                       // empty when nobody took it on
  std::optional<std::size_t> accepted_in;  // the reply that took on a request
};

// Who takes on sentence `i` as a task: its speaker for a commitment, the one
// who accepts a request, nobody for work named without an owner; nothing
// when the sentence is no action item.
std::optional<Action> action_in(const std::vector<TimedSentence>& sentences,
                                const std::vector<std::string>& lowered, std::size_t i) {
  if (has_any(lowered[i], kRequests)) {
    for (std::size_t j = i + 1; j < sentences.size() && j <= i + kReplyWindow; ++j) {
      if (sentences[j].speaker == sentences[i].speaker) continue;
      if (starts_with_any(lowered[j], kAcceptances)) return Action{sentences[j].speaker, j};
      break;
    }
  }
  // Reached when a request went unaccepted or the sentence holds no request. A commitment makes
  // the speaker the owner unless a look-alike such as "i'll be honest" appears anywhere in the
  // sentence, which cancels it.
  if (has_any(lowered[i], kCommitments) && !has_any(lowered[i], kNotCommitments)) {
    return Action{sentences[i].speaker, std::nullopt};
  }
  // An unaccepted request, or work named for the team, is still listed, with an empty owner.
  if (has_any(lowered[i], kRequests) || has_any(lowered[i], kTeamActions)) return Action{};
  return std::nullopt;
}

// The `limit` best of `ranked` (index, weight), listed in time order.
std::vector<std::size_t> best_in_time_order(std::vector<std::pair<std::size_t, double>> ranked,
                                            std::size_t limit) {
  // The stable sort keeps equal weights in transcript order because callers append entries by
  // ascending index, so on ties the earliest sentences survive the cut; the survivors are then
  // sorted by index. E.g. (0,1),(3,3),(5,1),(9,2) with limit 2 keeps 3 and 9, returned as [3, 9].
  std::ranges::stable_sort(ranked,
                           [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > limit) ranked.resize(limit);
  std::vector<std::size_t> out;
  for (const auto& entry : ranked) out.push_back(entry.first);
  std::ranges::sort(out);
  return out;
}

}  // namespace

// Chooses by a case-insensitive "zh" prefix, so "zh-TW" and "ZH" get Chinese and an empty tag gets
// English; both Wordings are function statics, so the returned reference stays valid for the
// program's life.
const Wording& wording_for(std::string_view language) {
  static const Wording kEnglish{"Action items",
                                "Decisions",
                                "Open questions",
                                "Dates and numbers",
                                "Not discussed in this meeting.",
                                ": ",
                                "\"",
                                "\"",
                                ", ",
                                " and "};
  static const Wording kChinese{
      "行动项", "决定事项", "待解决的问题", "日期与数字", "会议中没有谈到。", "：",
      "“",      "”",        "、",           "与"};
  return lower_ascii(language).starts_with("zh") ? kChinese : kEnglish;
}

// Same labelling rule as the list lines, without the dash or the time.
std::string attributed(const TimedSentence& sentence, const Wording& wording) {
  return sentence.speaker.empty() ? sentence.text
                                  : sentence.speaker + wording.label_separator + sentence.text;
}

std::vector<Insight> standard_insights(const std::vector<TimedSentence>& sentences,
                                       const Wording& wording) {
  // Each sentence is normalized once here and reused by every cue test below, including
  // action_in's look-ahead at later sentences.
  std::vector<std::string> lowered;
  lowered.reserve(sentences.size());
  for (const TimedSentence& sentence : sentences) lowered.push_back(normalized(sentence.text));

  // For each kind, (sentence index, weight) pairs appended in index order, which
  // best_in_time_order relies on to break ties; owners maps an action's index to its owner, and
  // replies holds accepting replies already listed with their request.
  std::vector<std::pair<std::size_t, double>> actions;
  std::map<std::size_t, std::string> owners;
  std::set<std::size_t> replies;
  std::vector<std::pair<std::size_t, double>> decisions;
  std::vector<std::pair<std::size_t, double>> open;
  std::vector<std::pair<std::size_t, double>> figures;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string& text = lowered[i];
    // A reply that took on a request is listed with the request.
    if (auto action = action_in(sentences, lowered, i); action && !replies.contains(i)) {
      if (action->accepted_in) replies.insert(*action->accepted_in);
      const double weight =
          (action->owner.empty() ? 1.0 : 2.0) + (count_of(text, kDateWords) > 0 ? 1.0 : 0.0);
      actions.emplace_back(i, weight);
      owners[i] = action->owner;
    }
    // The kinds are tested independently, so one sentence may appear under several headings; only
    // accepting replies are kept out, and only from actions.
    if (has_any(text, kDecisions))
      decisions.emplace_back(i, static_cast<double>(count_of(text, kDecisions)));
    const std::size_t term_count = terms(sentences[i].text).size();
    // An explicit open cue weighs 2. Otherwise a question of at least kMinQuestionTerms terms
    // weighs 1, unless it is a request, since "Could you send the figures by Monday?" is a task
    // rather than an open question.
    if (has_any(text, kOpenCues)) {
      open.emplace_back(i, 2.0);
    } else if (is_question(sentences[i].text) && term_count >= kMinQuestionTerms &&
               !has_any(text, kRequests)) {
      open.emplace_back(i, 1.0);
    }
    // The weight is the number of date words present plus one for any digit; e.g. "budget is 40
    // thousand by march" has thousand, march and a digit, giving 3.
    const std::size_t figure_cues = count_of(text, kDateWords) + (digit_count(text) > 0 ? 1 : 0);
    if (figure_cues > 0) figures.emplace_back(i, static_cast<double>(figure_cues));
  }

  std::vector<Insight> out;
  // The non-action kinds are labelled with the sentence's speaker; a kind with nothing picked adds
  // no Insight.
  auto add = [&](const std::string& title, const std::vector<std::size_t>& picked) {
    std::vector<std::string> lines;
    for (std::size_t i : picked) lines.push_back(line(sentences[i], sentences[i].speaker, wording));
    if (!lines.empty()) out.push_back({title, joined_lines(lines)});
  };
  // Actions are built apart from the other kinds because their label is the owner, who for an
  // accepted request is the replier and not the speaker.
  std::vector<std::string> action_lines;
  for (std::size_t i : best_in_time_order(actions, kMaxActions)) {
    action_lines.push_back(line(sentences[i], owners[i], wording));
  }
  if (!action_lines.empty()) out.push_back({wording.actions, joined_lines(action_lines)});
  add(wording.decisions, best_in_time_order(decisions, kMaxDecisions));
  add(wording.open_questions, best_in_time_order(open, kMaxOpenQuestions));
  add(wording.dates_and_numbers, best_in_time_order(figures, kMaxDatesAndNumbers));
  return out;
}

Insight answer(const Corpus& corpus, const std::vector<TimedSentence>& sentences,
               const Question& question, const Wording& wording) {
  const std::vector<std::string> asked_terms = terms(question.title + " " + question.description);
  const SparseVector asked = corpus.query(asked_terms);
  const std::set<std::string> distinct(asked_terms.begin(), asked_terms.end());
  // A passage must contain two distinct asked terms, or one when the question has a single
  // distinct term; e.g. a question whose terms are budget, q3 and launch needs any two of them.
  const std::size_t needed = std::min(kMinSharedTerms, distinct.size());
  std::vector<double> relevance(sentences.size(), 0.0);
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const SparseVector& said = corpus.vector(i);
    // Both vectors are sorted by term id, so each asked term is found by binary search on the id;
    // `asked` holds only terms the corpus knows, because query drops the rest.
    const auto shared = std::ranges::count_if(asked, [&](const auto& term) {
      return std::ranges::binary_search(said, term.first, {}, &SparseVector::value_type::first);
    });
    const double score = cosine(asked, said);
    // A sentence below kMinRelevance, or sharing too few terms, gets relevance 0; e.g. under the
    // three-term question above, a cosine of 0.3 with only "launch" shared still scores 0.
    relevance[i] =
        score >= kMinRelevance && static_cast<std::size_t>(shared) >= needed ? score : 0.0;
  }
  // Searches the whole transcript for up to kMaxPassages passages in time order, skipping any more
  // than 0.8 similar to one already taken, so near-repeats are not quoted twice.
  const std::vector<std::size_t> passages =
      pick_diverse(corpus, Span{0, sentences.size()}, relevance, kMaxPassages, 0.8);
  // With no passage, the question's title is kept and the body says it was not discussed.
  if (passages.empty()) return {question.title, wording.not_discussed};
  std::vector<std::string> lines;
  for (std::size_t i : passages) {
    // Each passage becomes "- [time] Speaker: “text”" with the Wording's quote marks; the label is
    // left out when the speaker is not known.
    std::string quoted = "- [" + clock_time(sentences[i].start_ms) + "] ";
    if (!sentences[i].speaker.empty()) quoted += sentences[i].speaker + wording.label_separator;
    lines.push_back(quoted + wording.open_quote + sentences[i].text + wording.close_quote);
  }
  return {question.title, joined_lines(lines)};
}

}  // namespace skivra::server::analysis
